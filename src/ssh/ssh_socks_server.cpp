#include "ssh/ssh_socks_server.h"

#include <cstring>

namespace varnok {

namespace {

constexpr size_t kMaxField = 255;

// A NUL-terminated field of SOCKS4 (user id, 4a host name).
bool readCString(const SocksRead& rd, std::string& out) {
  out.clear();
  for (size_t i = 0; i <= kMaxField; ++i) {
    uint8_t c;
    if (!rd(&c, 1)) return false;
    if (c == 0) return true;
    out.push_back(char(c));
  }
  return false;
}

bool readSocks4(const SocksRead& rd, const SocksWrite& wr, bool credentialsSet, SocksRequest& req) {
  uint8_t h[7];  // command, port, IPv4 address (the version byte is read)
  std::string userId;
  if (!rd(h, 7) || !readCString(rd, userId)) return false;
  req.version = 4;
  req.port = (h[1] << 8) | h[2];
  if (h[3] == 0 && h[4] == 0 && h[5] == 0 && h[6] != 0) {
    if (!readCString(rd, req.host) || req.host.empty()) return false;
  } else {
    req.host = std::to_string(h[3]) + "." + std::to_string(h[4]) + "." + std::to_string(h[5]) + "." +
               std::to_string(h[6]);
  }
  if (h[0] != 1 || credentialsSet) {
    // Only CONNECT, and no SOCKS4 where a password is required.
    socksReply(wr, req, false);
    return false;
  }
  return true;
}

bool readSocks5(const SocksRead& rd, const SocksWrite& wr, const std::string& user, const std::string& password,
                SocksRequest& req) {
  uint8_t n;
  uint8_t methods[255];
  if (!rd(&n, 1) || n == 0 || !rd(methods, n)) return false;
  const uint8_t want = user.empty() ? 0 : 2;
  if (!std::memchr(methods, want, n)) {
    const uint8_t none[2] = {5, 0xff};
    wr(none, 2);
    return false;
  }
  const uint8_t chosen[2] = {5, want};
  if (!wr(chosen, 2)) return false;
  if (want == 2) {
    // RFC 1929: version 1, user, password.
    uint8_t v, len;
    char u[256], p[256];
    if (!rd(&v, 1) || v != 1 || !rd(&len, 1) || !rd(reinterpret_cast<uint8_t*>(u), len)) return false;
    const std::string gotUser(u, len);
    if (!rd(&len, 1) || !rd(reinterpret_cast<uint8_t*>(p), len)) return false;
    const std::string gotPass(p, len);
    const bool ok = gotUser == user && gotPass == password;
    const uint8_t status[2] = {1, uint8_t(ok ? 0 : 1)};
    wr(status, 2);
    if (!ok) return false;
  }
  uint8_t h[4];
  if (!rd(h, 4) || h[0] != 5) return false;
  req.version = 5;
  if (h[3] == 1) {
    uint8_t a[4];
    if (!rd(a, 4)) return false;
    req.host = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
  } else if (h[3] == 3) {
    uint8_t len;
    char name[256];
    if (!rd(&len, 1) || len == 0 || !rd(reinterpret_cast<uint8_t*>(name), len)) return false;
    req.host.assign(name, len);
  } else if (h[3] == 4) {
    uint8_t a[16];
    if (!rd(a, 16)) return false;
    static const char* hex = "0123456789abcdef";
    req.host.clear();
    for (int i = 0; i < 16; i += 2) {
      if (i) req.host.push_back(':');
      for (int k = i; k < i + 2; ++k) {
        req.host.push_back(hex[a[k] >> 4]);
        req.host.push_back(hex[a[k] & 15]);
      }
    }
  } else {
    return false;
  }
  uint8_t pb[2];
  if (!rd(pb, 2)) return false;
  req.port = (pb[0] << 8) | pb[1];
  if (h[1] != 1) {
    socksReply(wr, req, false);
    return false;
  }
  return true;
}

}  // namespace

bool socksReadRequest(const SocksRead& rd, const SocksWrite& wr, const std::string& user,
                      const std::string& password, SocksRequest& req) {
  uint8_t v;
  if (!rd(&v, 1)) return false;
  if (v == 4) return readSocks4(rd, wr, !user.empty(), req);
  if (v == 5) return readSocks5(rd, wr, user, password, req);
  return false;
}

bool socksReply(const SocksWrite& wr, const SocksRequest& req, bool success) {
  if (req.version == 4) {
    const uint8_t r[8] = {0, uint8_t(success ? 0x5a : 0x5b), 0, 0, 0, 0, 0, 0};
    return wr(r, 8);
  }
  const uint8_t r[10] = {5, uint8_t(success ? 0 : 1), 0, 1, 0, 0, 0, 0, 0, 0};
  return wr(r, 10);
}

}  // namespace varnok
