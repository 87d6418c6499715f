#include "net/dns_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/random.h"
#include "platform/ticks.h"
#include "platform/win_socket.h"

namespace varnok {

namespace wsa = platform;

namespace {

constexpr size_t kMaxUdpAnswer = 65535;

uint16_t rd16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t rd32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Reads a possibly compressed name at `pos`; `next` is the offset after it
// in the message. Pointers must go backwards, so loops cannot occur.
bool readName(const unsigned char* p, size_t n, size_t pos, std::string& name, size_t& next) {
  name.clear();
  bool jumped = false;
  size_t limit = pos;
  for (int steps = 0; steps < 128; ++steps) {
    if (pos >= n) return false;
    unsigned len = p[pos];
    if (len == 0) {
      if (!jumped) next = pos + 1;
      return true;
    }
    if ((len & 0xC0) == 0xC0) {
      if (pos + 1 >= n) return false;
      size_t target = ((len & 0x3F) << 8) | p[pos + 1];
      if (target >= limit) return false;
      if (!jumped) next = pos + 2;
      jumped = true;
      limit = target;
      pos = target;
      continue;
    }
    if (len & 0xC0) return false;
    if (pos + 1 + len > n) return false;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(p + pos + 1), len);
    if (name.size() > 1024) return false;
    pos += 1 + len;
  }
  return false;
}

int rcodeStatus(int rcode) {
  switch (rcode) {
    case 0: return kDnsOk;
    case 1: return kDnsFormatError;
    case 2: return kDnsServerFailure;
    case 3: return kDnsNameError;
    case 4: return kDnsNotImplemented;
    case 5: return kDnsRefused;
    default: return 9000 + rcode;
  }
}

bool sendRecvUdp(const DnsServer& srv, const std::string& q, uint16_t id, int timeoutMs,
                 std::string& answer) {
  int s = wsa::vnSocket(srv.addr.ss_family, SOCK_DGRAM, 0);
  if (s < 0) return false;
  bool ok = false;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&srv.addr), srv.len) == 0 &&
      ::send(s, q.data(), q.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(q.size())) {
    uint32_t start = platform::GetTickCount();
    std::string buf(kMaxUdpAnswer, '\0');
    for (;;) {
      int left = timeoutMs - static_cast<int>(platform::GetTickCount() - start);
      if (left <= 0 || wsa::waitReadable(s, left) <= 0) break;
      ssize_t k = ::recv(s, buf.data(), buf.size(), 0);
      if (k < 0) break;
      // An answer with another id is not ours (a late or forged one).
      if (k >= 12 && rd16(reinterpret_cast<unsigned char*>(buf.data())) == id) {
        answer.assign(buf.data(), static_cast<size_t>(k));
        ok = true;
        break;
      }
    }
  }
  wsa::vnCloseSocket(s);
  return ok;
}

bool readFull(int s, unsigned char* p, size_t n, uint32_t start, int timeoutMs) {
  size_t got = 0;
  while (got < n) {
    int left = timeoutMs - static_cast<int>(platform::GetTickCount() - start);
    if (left <= 0 || wsa::waitReadable(s, left) <= 0) return false;
    long k = wsa::vnRecv(s, p + got, n - got);
    if (k <= 0) {
      if (k < 0 && wsa::WSAGetLastError() == wsa::WSAEWOULDBLOCK) continue;
      return false;
    }
    got += static_cast<size_t>(k);
  }
  return true;
}

bool sendRecvTcp(const DnsServer& srv, const std::string& q, int timeoutMs, std::string& answer) {
  int s = wsa::vnSocket(srv.addr.ss_family, SOCK_STREAM, 0);
  if (s < 0) return false;
  bool ok = false;
  uint32_t start = platform::GetTickCount();
  wsa::vnSetNonBlocking(s, true);
  int rc = wsa::vnConnect(s, reinterpret_cast<const sockaddr*>(&srv.addr), srv.len);
  bool failed = false;
  int soErr = 0;
  if (rc == 0 || (wsa::WSAGetLastError() == wsa::WSAEWOULDBLOCK &&
                  wsa::waitWritable(s, timeoutMs, failed) > 0 && wsa::getSocketError(s, soErr) &&
                  soErr == 0)) {
    std::string framed;
    framed += static_cast<char>(q.size() >> 8);
    framed += static_cast<char>(q.size() & 0xFF);
    framed += q;
    size_t sent = 0;
    while (sent < framed.size()) {
      long k = wsa::vnSend(s, framed.data() + sent, framed.size() - sent);
      if (k < 0) {
        bool f = false;
        if (wsa::WSAGetLastError() != wsa::WSAEWOULDBLOCK || wsa::waitWritable(s, timeoutMs, f) <= 0)
          break;
        continue;
      }
      sent += static_cast<size_t>(k);
    }
    unsigned char len[2];
    if (sent == framed.size() && readFull(s, len, 2, start, timeoutMs)) {
      size_t n = rd16(len);
      answer.assign(n, '\0');
      ok = readFull(s, reinterpret_cast<unsigned char*>(answer.data()), n, start, timeoutMs);
    }
  }
  wsa::vnCloseSocket(s);
  return ok;
}

std::mutex& configLock() {
  static std::mutex m;
  return m;
}

}  // namespace

bool makeDnsServer(const char* ip, int port, DnsServer& out) {
  out = DnsServer{};
  auto* a4 = reinterpret_cast<sockaddr_in*>(&out.addr);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&out.addr);
  if (inet_pton(AF_INET, ip, &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    out.len = sizeof(sockaddr_in);
    return true;
  }
  if (inet_pton(AF_INET6, ip, &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    out.len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

bool readResolvConf(const char* path, DnsConfig& cfg) {
  cfg = DnsConfig{};
  std::ifstream in(path);
  std::string line;
  while (in && std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "nameserver") {
      std::string ip;
      words >> ip;
      size_t pct = ip.find('%');  // a zone suffix is not used
      if (pct != std::string::npos) ip.resize(pct);
      DnsServer srv;
      if (cfg.servers.size() < 3 && makeDnsServer(ip.c_str(), 53, srv)) cfg.servers.push_back(srv);
    } else if (key == "options") {
      std::string opt;
      while (words >> opt) {
        if (opt.compare(0, 8, "timeout:") == 0) {
          int t = std::atoi(opt.c_str() + 8);
          if (t > 0 && t <= 30) cfg.timeoutMs = t * 1000;
        } else if (opt.compare(0, 9, "attempts:") == 0) {
          int a = std::atoi(opt.c_str() + 9);
          if (a > 0 && a <= 5) cfg.attempts = a;
        }
      }
    }
  }
  if (cfg.servers.empty()) {
    DnsServer srv;
    makeDnsServer("127.0.0.1", 53, srv);
    cfg.servers.push_back(srv);
  }
  return true;
}

bool buildDnsQuery(const char* name, int type, uint16_t id, std::string& out) {
  out.clear();
  out += static_cast<char>(id >> 8);
  out += static_cast<char>(id & 0xFF);
  out += '\x01';  // recursion desired
  out += '\x00';
  out.append("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
  std::string n = name ? name : "";
  if (!n.empty() && n.back() == '.') n.pop_back();
  if (n.empty() || n.size() > 253) return false;
  size_t pos = 0;
  while (pos <= n.size()) {
    size_t dot = n.find('.', pos);
    size_t end = dot == std::string::npos ? n.size() : dot;
    size_t len = end - pos;
    if (len == 0 || len > 63) return false;
    out += static_cast<char>(len);
    out.append(n, pos, len);
    pos = end + 1;
  }
  out += '\0';
  out += static_cast<char>(type >> 8);
  out += static_cast<char>(type & 0xFF);
  out.append("\x00\x01", 2);
  return true;
}

int parseDnsResponse(const unsigned char* p, size_t n, uint16_t id, int type,
                     std::vector<DnsRecord>& out, bool& truncated) {
  out.clear();
  truncated = false;
  if (n < 12 || rd16(p) != id || !(p[2] & 0x80)) return kDnsBadPacket;
  truncated = (p[2] & 0x02) != 0;
  int rcode = p[3] & 0x0F;
  if (rcode) return rcodeStatus(rcode);
  size_t qd = rd16(p + 4), an = rd16(p + 6);
  size_t pos = 12;
  std::string name;
  for (size_t i = 0; i < qd; ++i) {
    if (!readName(p, n, pos, name, pos) || pos + 4 > n) return kDnsBadPacket;
    pos += 4;
  }
  for (size_t i = 0; i < an; ++i) {
    DnsRecord r;
    if (!readName(p, n, pos, r.name, pos) || pos + 10 > n) return truncated ? kDnsOk : kDnsBadPacket;
    r.type = rd16(p + pos);
    r.ttl = rd32(p + pos + 4);
    size_t rdlen = rd16(p + pos + 8);
    pos += 10;
    if (pos + rdlen > n) return truncated ? kDnsOk : kDnsBadPacket;
    const unsigned char* rd = p + pos;
    if (r.type == type && r.type == kDnsTypeMx) {
      size_t after = 0;
      if (rdlen < 3 || !readName(p, pos + rdlen, pos + 2, r.exchange, after)) return kDnsBadPacket;
      r.preference = rd16(rd);
      out.push_back(std::move(r));
    } else if (r.type == type && r.type == kDnsTypeTxt) {
      size_t k = 0;
      while (k < rdlen) {
        size_t len = rd[k];
        if (k + 1 + len > rdlen) return kDnsBadPacket;
        r.strings.emplace_back(reinterpret_cast<const char*>(rd + k + 1), len);
        k += 1 + len;
      }
      out.push_back(std::move(r));
    } else if (r.type == type) {
      out.push_back(std::move(r));
    }
    pos += rdlen;
  }
  return out.empty() ? kDnsNoRecords : kDnsOk;
}

int dnsQuery(const DnsConfig& cfg, const char* name, int type, std::vector<DnsRecord>& out,
             LogBase& log) {
  out.clear();
  uint16_t id = static_cast<uint16_t>(randomUint32());
  std::string q;
  if (!buildDnsQuery(name, type, id, q)) {
    log.logError("Invalid domain name for DNS query.");
    return kDnsFormatError;
  }
  int status = kDnsTimeout;
  for (int attempt = 0; attempt < cfg.attempts; ++attempt) {
    for (const DnsServer& srv : cfg.servers) {
      std::string answer;
      if (!sendRecvUdp(srv, q, id, cfg.timeoutMs, answer)) continue;
      bool truncated = false;
      status = parseDnsResponse(reinterpret_cast<const unsigned char*>(answer.data()), answer.size(),
                                id, type, out, truncated);
      if (truncated) {
        // The whole answer comes over TCP.
        if (log.verbose()) log.logInfo("DNS answer truncated, retrying over TCP.");
        std::string full;
        if (!sendRecvTcp(srv, q, cfg.timeoutMs, full)) {
          status = kDnsTimeout;
          continue;
        }
        status = parseDnsResponse(reinterpret_cast<const unsigned char*>(full.data()), full.size(),
                                  id, type, out, truncated);
      }
      if (status == kDnsServerFailure || status == kDnsRefused || status == kDnsBadPacket) continue;
      return status;
    }
  }
  return status;
}

DnsConfig& systemDnsConfig() {
  static DnsConfig cfg;
  static bool loaded = false;
  std::lock_guard<std::mutex> g(configLock());
  if (!loaded) {
    readResolvConf("/etc/resolv.conf", cfg);
    applyDnsServersSetting(std::getenv("VARNOK2_DNS_SERVERS"), cfg);
    loaded = true;
  }
  return cfg;
}

bool applyDnsServersSetting(const char* setting, DnsConfig& cfg) {
  if (!setting || !*setting) return false;
  std::vector<DnsServer> servers;
  std::string all(setting);
  size_t i = 0;
  while (i <= all.size()) {
    size_t comma = all.find(',', i);
    std::string item = all.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
    i = comma == std::string::npos ? all.size() + 1 : comma + 1;
    size_t a = item.find_first_not_of(" \t");
    size_t b = item.find_last_not_of(" \t");
    if (a == std::string::npos) continue;
    item = item.substr(a, b - a + 1);
    std::string host = item;
    int port = 53;
    if (!item.empty() && item[0] == '[') {
      size_t close = item.find(']');
      if (close == std::string::npos) continue;
      host = item.substr(1, close - 1);
      if (close + 1 < item.size() && item[close + 1] == ':') port = std::atoi(item.c_str() + close + 2);
    } else if (item.find(':') == item.rfind(':') && item.find(':') != std::string::npos) {
      size_t colon = item.find(':');
      host = item.substr(0, colon);
      port = std::atoi(item.c_str() + colon + 1);
    }
    DnsServer srv;
    if (port > 0 && port < 65536 && makeDnsServer(host.c_str(), port, srv)) servers.push_back(srv);
  }
  if (servers.empty()) return false;
  cfg.servers = std::move(servers);
  return true;
}

void setSystemDnsConfig(const DnsConfig& cfg) {
  DnsConfig& c = systemDnsConfig();
  std::lock_guard<std::mutex> g(configLock());
  c = cfg;
}

namespace {

bool lookup(const char* domain, int type, const char* failText, std::vector<DnsRecord>& out,
            LogBase& log) {
  DnsConfig cfg;
  {
    DnsConfig& sys = systemDnsConfig();
    std::lock_guard<std::mutex> g(configLock());
    cfg = sys;
  }
  int status = dnsQuery(cfg, domain, type, out, log);
  if (status == kDnsOk) return true;
  log.logError(failText);
  log.logData("domain", domain);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(status));
  log.logData("dnsQueryError", hex);
  if (status == kDnsNoRecords && type == kDnsTypeTxt) log.logError("No records found for DNS query.");
  return false;
}

}  // namespace

bool queryMxRecords(const char* domain, std::vector<DnsRecord>& out, LogBase& log) {
  return lookup(domain, kDnsTypeMx, "Failed to lookup MX record", out, log);
}

bool queryTxtRecords(const char* domain, std::vector<DnsRecord>& out, LogBase& log) {
  return lookup(domain, kDnsTypeTxt, "Failed to lookup DKIM record", out, log);
}

bool domainKeyDnsLookup(const char* domain, StringBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "domainKeyDnsLookup");
  log.logData("domain", domain);
  std::vector<DnsRecord> recs;
  if (!queryTxtRecords(domain, recs, log)) return false;
  uint32_t before = out.getSize();
  for (const DnsRecord& r : recs)
    for (const std::string& s : r.strings) out.appendN(s.data(), static_cast<uint32_t>(s.size()));
  if (out.getSize() == before) return false;
  StringBuffer shown;
  shown.append(out.getString() + before);
  shown.trimWhitespace();
  log.logData("DnsText", shown.getString());
  return true;
}

}  // namespace varnok
