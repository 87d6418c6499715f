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
  std::string facts, head;
  size_t bodyAt = 0;
  if (!varnok::parseHttpCacheRecord(data + off, size - off, facts, head, bodyAt)) return 0;
  if (bodyAt > size - off) __builtin_trap();
  varnok::LogNull log;
  varnok::HttpResponseHeader h;
  h.parse(head.data(), head.size(), log);
  return 0;
}
