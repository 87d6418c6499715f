// Text made from bytes in a named charset, as the FileAccess, BinData and
// StringBuilder members use it.
#pragma once

namespace varnok {

class DataBuffer;
class LogBase;
class XString;

namespace fio {

// Sets (or, with append, extends) the text from bytes in a charset: quotes
// are removed from the name and white space trimmed, an empty name is
// "utf-8"; "utf-8" takes the bytes as UTF-8 (a leading byte-order mark
// skipped), "ansi" as the process ANSI code page, other charsets are
// converted, and a name that is not a known charset reads as UTF-8.
bool takeTextFromEncodedBytes(const DataBuffer& bytes, const char* charset, XString& out,
                              LogBase* log, bool append = false);

}  // namespace fio
}  // namespace varnok
