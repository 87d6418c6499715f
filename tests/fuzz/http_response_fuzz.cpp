// Reads arbitrary bytes as an HTTP response: the header block up to its
// blank line, the fields a request consults, then the rest through the
// chunked decoder in pieces of a size taken from the first byte.
#include <cstddef>
#include <cstdint>

#include "core/log_base.h"
#include "http/http_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = data[0] % 32 + 1;
  ++data;
  --size;
  varnok::LogNull log;
  size_t end = varnok::findHeaderEnd(data, size);
  size_t headerLen = end ? end : size;
  varnok::HttpResponseHeader h;
  if (h.parse(reinterpret_cast<const char*>(data), headerLen, log)) {
    h.field("Content-Length");
    h.hasToken("Connection", "close");
    std::vector<std::string> v;
    h.fieldsNamed("Set-Cookie", v);
  }
  varnok::ChunkedDecoder dec([](const unsigned char*, size_t) { return true; });
  const uint8_t* p = data + headerLen;
  size_t left = size - headerLen;
  while (left && !dec.done()) {
    size_t n = left < piece ? left : piece;
    size_t used = 0;
    if (!dec.feed(p, n, used, log)) break;
    if (used > n) __builtin_trap();
    p += used;
    left -= used;
    if (used == 0) break;
  }
  return 0;
}
