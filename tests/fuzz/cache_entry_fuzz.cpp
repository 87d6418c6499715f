// Reads arbitrary bytes as a disk cache entry file: the header, then the
// response record the HTTP client keeps in its body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "http/cls_cache.h"
#include "http/http_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  double expire = 0;
  std::string etag;
  size_t off = 0;
  if (!varnok::ClsCache::parseEntry(data, size, expire, etag, off)) return 0;
  if (off > size) __builtin_trap();
  const uint8_t* p = data + off;
  size_t n = size - off;
  if (n < 4) return 0;
  uint32_t hl = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  if (hl > n - 4) return 0;
  varnok::LogNull log;
  varnok::HttpResponseHeader h;
  h.parse(reinterpret_cast<const char*>(p + 4), hl, log);
  return 0;
}
