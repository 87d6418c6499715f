// Replays arbitrary bytes as the replies of a SOCKS4 and a SOCKS5 server,
// with and without credentials.
#include <cstddef>
#include <cstdint>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "net/proxy_client.h"
#include "net/socket_params.h"

// Runs three client handshakes in turn, each with its own channel over the same input, so none
// depends on what an earlier one consumed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::LogNull log;
  uint32_t n = static_cast<uint32_t>(size);
  {
    varnok::MemoryProxyChannel ch(data, n);
    varnok::SocketParams sp(nullptr);
    varnok::StringBuffer bound;
    int port = 0;
    varnok::socks5Handshake(ch, "target.test", 443, "user", "pass", bound, port, sp, log);
  }
  {
    varnok::MemoryProxyChannel ch(data, n);
    varnok::SocketParams sp(nullptr);
    varnok::StringBuffer bound;
    int port = 0;
    // The target is a dotted IPv4 literal here, a host name in the run before.
    varnok::socks5Handshake(ch, "10.1.2.3", 80, "", "", bound, port, sp, log);
  }
  {
    varnok::MemoryProxyChannel ch(data, n);
    varnok::SocketParams sp(nullptr);
    // SOCKS4 carries the target as four raw address bytes, and a user id without a password.
    const unsigned char ip[4] = {127, 0, 0, 1};
    varnok::socks4Handshake(ch, ip, 80, "user", sp, log);
  }
  return 0;
}
