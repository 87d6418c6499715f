// Uuencoding lines: the data lines of one file, and the decoding of the
// lines that follow a "begin" header.
#pragma once

#include <cstddef>
#include <string>

#include "text/byte_sink.h"

namespace varnok {

// Data lines of up to 45 bytes (length character, groups of four
// characters, "`" for the value 0, CR LF); nothing for no bytes.
bool uuEncodeLines(const unsigned char* in, size_t n, ByteSink& out);

// One line (without its LF; CR characters already removed or ignored) of a
// uuencoded body. Returns false when the line ends the data (a zero count);
// missing characters of a short line read as 0.
bool uuDecodeLine(const char* line, size_t n, ByteSink& out, bool* sinkOk);

// Parses a header line "begin <octal mode> <name>" (the word in lower case,
// blanks between). The mode is written back in octal without leading zeros.
// requireName: the name must be present. False for a header that does not
// parse.
bool uuParseHeader(const char* line, size_t n, bool requireName, std::string& mode,
                   std::string& name);

// Whether the line starts with "begin " in any case.
bool uuIsHeaderLine(const char* line, size_t n);

}  // namespace varnok
