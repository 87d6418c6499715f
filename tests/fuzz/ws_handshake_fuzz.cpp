// Arbitrary server replies to the WebSocket client's handshake check: the
// input is split at NUL bytes into the status digits, the Accept, Upgrade,
// Connection, Extensions and Protocol values, the client key and what the
// request offered. A reply the check passes must have the status 101 and
// the Accept value of the key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "web/ws_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> f(9);
  size_t k = 0;
  for (size_t i = 0; i < size && k < f.size(); ++i) {
    if (data[i] == 0)
      ++k;
    else
      f[k] += static_cast<char>(data[i]);
  }
  varnok::WsHandshakeReply r;
  r.status = f[0].empty() ? 101 : static_cast<int>(static_cast<unsigned char>(f[0][0])) + 50;
  r.hasAccept = !f[1].empty();
  r.accept = f[1];
  r.upgrade = f[2];
  r.connection = f[3];
  r.extensions = f[4];
  r.protocol = f[5];
  std::string expected, error;
  bool ok = varnok::wsCheckHandshake(r, f[6], f[7], f[8], expected, error);
  if (ok && (r.status != 101 || r.accept != expected)) __builtin_trap();
  // The Accept of the key it was given always passes with the other fields right.
  if (!expected.empty()) {
    r.status = 101;
    r.hasAccept = true;
    r.accept = expected;
    r.upgrade = "websocket";
    r.connection = "Upgrade";
    r.extensions.clear();
    r.protocol.clear();
    std::string e2, err2;
    if (!varnok::wsCheckHandshake(r, f[6], f[7], f[8], e2, err2)) __builtin_trap();
  }
  return 0;
}
