/*
 * Reads a gzip member header field by field and leaves the source at the compressed data behind
 * it. Every read goes through tarReadFull, which hides short reads, and no byte is taken beyond
 * the field being read.
 */
#include "archive/tar_gzip_header.h"

#include <string>

#include "core/log_base.h"
#include "fileio/data_source.h"
#include "fileio/io_params.h"

namespace varnok {

uint32_t tarReadFull(_vnDataSource& src, void* buf, uint32_t n, uint32_t timeoutMs, LogBase& log) {
  _vnIoParams io(nullptr);
  auto* p = static_cast<unsigned char*>(buf);
  uint32_t got = 0;
  // A failed read and the end of the data both stop the loop, so callers compare the count with n.
  // If a source gives 4 bytes and then 6, a request for 10 returns 10.
  while (got < n) {
    uint32_t k = 0;
    bool end = false;
    if (!src.readSource(p + got, n - got, &k, &end, io, timeoutMs, &log) || k == 0) break;
    got += k;
  }
  return got;
}

namespace {

bool readZeroTerminated(_vnDataSource& src, std::string& out, LogBase& log) {
  for (;;) {
    unsigned char c = 0;
    // Reading single bytes keeps the data after the NUL in the source for the next field.
    if (tarReadFull(src, &c, 1, 30000, log) != 1) return false;
    if (c == 0) return true;
    out.push_back(static_cast<char>(c));
  }
}

bool fail(const char* prefix, const char* text, LogBase& log) {
  log.logError((std::string(prefix) + text).c_str());
  return false;
}

}  // namespace

bool readGzipMemberHeader(_vnDataSource& src, const char* msgPrefix, GzipHeaderFields& out,
                          LogBase& log) {
  unsigned char h[10];
  if (tarReadFull(src, h, 10, 30000, log) != 10)
    return fail(msgPrefix, "Failed to get gzip signature", log);
  if (h[0] != 0x1f || h[1] != 0x8b) return fail(msgPrefix, "Invalid GZip ID", log);
  if (h[2] != 8) return fail(msgPrefix, "Invalid GZip compression method", log);
  const unsigned char flags = h[3];
  // The optional fields must be read in this order: extra, name, comment, CRC.
  if (flags & 4) {
    unsigned char xlen[2];
    if (tarReadFull(src, xlen, 2, 30000, log) != 2)
      return fail(msgPrefix, "Failed to get extra length", log);
    // Low byte first: 0x10 0x01 gives 272.
    uint32_t n = xlen[0] | (static_cast<uint32_t>(xlen[1]) << 8);
    out.extra.resize(n);
    if (n && tarReadFull(src, out.extra.data(), n, 30000, log) != n)
      return fail(msgPrefix, "Failed to get extra data", log);
  }
  if ((flags & 8) && !readZeroTerminated(src, out.name, log))
    return fail(msgPrefix, "Failed to get filename", log);
  if ((flags & 16) && !readZeroTerminated(src, out.comment, log))
    return fail(msgPrefix, "Failed to get comment", log);
  unsigned char crc[2];
  if ((flags & 2) && tarReadFull(src, crc, 2, 30000, log) != 2)
    return fail(msgPrefix, "Failed to get CRC", log);
  return true;
}

}  // namespace varnok
