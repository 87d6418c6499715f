// Reading a gzip member header (RFC 1952) in front of a TAR stream.
#pragma once

#include <cstdint>
#include <string>

namespace varnok {

class LogBase;
class _vnDataSource;

// Reads up to n bytes, as many reads as it takes; the count read.
uint32_t tarReadFull(_vnDataSource& src, void* buf, uint32_t n, uint32_t timeoutMs, LogBase& log);

struct GzipHeaderFields {
  std::string extra;
  std::string name;
  std::string comment;
};

// Reads and checks the header; errors are logged with `msgPrefix` in front
// ("Failed to get gzip signature", "Invalid GZip ID", ...).
bool readGzipMemberHeader(_vnDataSource& src, const char* msgPrefix, GzipHeaderFields& out,
                          LogBase& log);

}  // namespace varnok
