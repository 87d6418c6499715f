// The server side of SOCKS4, SOCKS4a and SOCKS5 (CONNECT only) for the
// dynamic forwarding of a tunnel: reads the client's request, and writes
// the reply once the tunnel knows whether the channel opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace varnok {

struct SocksRequest {
  int version = 0;  // 4 (also 4a) or 5
  std::string host;
  int port = 0;
};

// Reads exactly n bytes; false at the end of the stream or on a time-out.
using SocksRead = std::function<bool(uint8_t* p, size_t n)>;
using SocksWrite = std::function<bool(const uint8_t* p, size_t n)>;

// The request of one client. With a user name set, SOCKS4/4a is refused and
// SOCKS5 must choose user/password authentication (method 2) and match.
bool socksReadRequest(const SocksRead& rd, const SocksWrite& wr, const std::string& user,
                      const std::string& password, SocksRequest& req);
// The reply to a request read above: success or a general failure.
bool socksReply(const SocksWrite& wr, const SocksRequest& req, bool success);

}  // namespace varnok
