// Reads arbitrary bytes as a SOCKS4/4a/5 client's request to the tunnel's
// server side, without and with credentials.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ssh/ssh_socks_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const char* user : {"", "user"}) {
    size_t pos = 0;
    varnok::SocksRead rd = [&](uint8_t* p, size_t n) {
      if (size - pos < n) return false;
      std::memcpy(p, data + pos, n);
      pos += n;
      return true;
    };
    varnok::SocksWrite wr = [](const uint8_t*, size_t) { return true; };
    varnok::SocksRequest req;
    if (varnok::socksReadRequest(rd, wr, user, "pass", req)) varnok::socksReply(wr, req, true);
  }
  return 0;
}
