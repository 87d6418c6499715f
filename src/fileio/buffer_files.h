// Whole-file loading and saving for the core buffers (DataBuffer, StringBuffer, XString).
// They live with the file layer because they open files; the buffers stay in core.
// Paths are UTF-8 unless the name says otherwise.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;
class StringBuffer;
struct TargetStart;
class XString;

// ---- DataBuffer (src/fileio/data_buffer_files.cpp) ----
// Replaces the content with the whole file; a loaded file is followed by at least 32 zero
// bytes inside the block. A failed load leaves the buffer empty.
bool loadFileX(DataBuffer& db, const XString& path, LogBase& log);
bool loadFileUtf8(DataBuffer& db, const char* path, LogBase* log);
// Replaces the content with up to n bytes of the file from offset.
bool loadFileChunk(DataBuffer& db, const char* path, int64_t offset, uint32_t n, LogBase& log);
// `start`: the look made when a call that writes once its work is done
// began (OutputFile::lookAtStart of `path`), where the file is then written.
bool saveToFileUtf8(const DataBuffer& db, const char* path, LogBase* log,
                    const TargetStart* start = nullptr);
// A cache file (a 4-byte little-endian header length counting itself, the header block,
// the body): header block into header, body into db.
bool loadCacheFile(DataBuffer& db, const char* path, DataBuffer& header, uint32_t maxHeader,
                   LogBase* log);
// Appends only the header block of a cache file to db.
bool loadCacheFileHeader(DataBuffer& db, const char* path, uint32_t maxHeader, LogBase* log);

// ---- StringBuffer (src/fileio/string_buffer_files.cpp) ----
// Appends the whole file; into an empty buffer a UTF-16 byte-order mark converts the text
// to UTF-8 and a UTF-8 one is dropped.
bool loadFromFile(StringBuffer& sb, const XString& path, LogBase* log);
bool loadFromFileAnsiPath(StringBuffer& sb, const char* path, LogBase* log);
bool saveToFile(const StringBuffer& sb, const char* path, LogBase* log);
// A new heap StringBuffer holding the file ("file:///" URLs accepted); null on failure.
StringBuffer* createFromFile(const XString& path, LogBase* log);
StringBuffer* createFromFileUtf8(const char* path, LogBase* log);

// ---- XString (src/fileio/xstring_files.cpp) ----
// Replaces the text with the file's bytes decoded from charsetName; a "-verify" suffix
// first checks that the bytes are valid in that charset.
bool loadFromFile(XString& xs, const char* path, const char* charsetName, LogBase& log);
bool readFile(XString& xs, const char* path, const char* charsetName, LogBase& log);
// `start`: as for saveToFileUtf8.
bool saveToFile(XString& xs, const char* path, const char* charsetName, bool withBom,
                const TargetStart* start = nullptr);
bool saveToFileWithBom(XString& xs, const char* path, const char* charsetName);
// Writes only when the file's bytes differ from the text's.
bool saveToFileIfChanged(XString& xs, const char* path, const char* charsetName, bool withBom);
bool saveToFileCharsetX(XString& xs, const XString& path, const XString& charsetName, LogBase* log);

}  // namespace varnok
