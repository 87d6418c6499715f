#include "net/dns_cache.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/cls_global.h"
#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/progress_monitor.h"
#include "core/string_buffer.h"
#include "platform/ticks.h"
#include "platform/win_socket.h"

namespace varnok {

namespace {

struct CacheRecord {
  std::string ip;
  uint32_t tick = 0;
};
using Generation = std::unordered_map<std::string, CacheRecord>;

struct DnsCache {
  std::mutex lock;
  Generation current;
  Generation previous;
  int inserts = 0;
};

DnsCache& cache() {
  static DnsCache c;
  return c;
}

constexpr int kGenerationSize = 800;

bool expired(const CacheRecord& r) {
  uint32_t ttl = static_cast<uint32_t>(g_dnsTimeToLive.load());
  if (!ttl) return false;
  uint32_t now = platform::GetTickCount();
  return now < r.tick || now - r.tick > ttl;
}

}  // namespace

bool dnsCacheLookup(const char* host, StringBuffer& ip) {
  ip.clear();
  if (!g_enableDnsCaching || !host) return false;
  DnsCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  for (Generation* gen : {&c.current, &c.previous}) {
    auto it = gen->find(host);
    if (it == gen->end()) continue;
    if (expired(it->second)) {
      gen->erase(it);
      if (gen == &c.current && c.inserts > 0) --c.inserts;
      return false;
    }
    ip.append(it->second.ip.c_str());
    return true;
  }
  return false;
}

void dnsCacheInsert(const char* host, const char* ip) {
  if (!g_enableDnsCaching) return;
  DnsCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  if (!host || !*host || c.inserts >= kGenerationSize) {
    c.previous = std::move(c.current);
    c.current = Generation();
    c.inserts = 0;
  }
  if (!host || !*host || !ip || !*ip) return;
  c.current[host] = CacheRecord{ip, platform::GetTickCount()};
  ++c.inserts;
}

void dnsCacheClear() {
  DnsCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  c.current.clear();
  c.previous.clear();
  c.inserts = 0;
}

bool clearDnsCache() {
  dnsCacheClear();
  return true;
}

bool isIpv4Literal(const char* text) {
  if (!text) return false;
  int parts = 0;
  int digits = 0;
  unsigned value = 0;
  for (const char* p = text;; ++p) {
    char ch = *p;
    if (ch >= '0' && ch <= '9') {
      value = value * 10 + static_cast<unsigned>(ch - '0');
      ++digits;
      if (value > 255) return false;
      continue;
    }
    if (ch != '.' && ch != 0) return false;
    if (!digits) return false;
    ++parts;
    if (ch == 0) return parts == 4;
    if (parts == 4) return false;
    digits = 0;
    value = 0;
  }
}

bool isIpv6Literal(const char* text) {
  if (!text || !std::strchr(text, ':')) return false;
  in6_addr a;
  return inet_pton(AF_INET6, text, &a) == 1;
}

bool cleanHostForResolve(const char* in, StringBuffer& out) {
  out.clear();
  out.append(in ? in : "");
  out.replaceFirst("http://", "", false);
  out.replaceFirst("https://", "", false);
  std::string s = out.getString();
  // An IPv6 literal keeps its colons; other names lose a port suffix.
  size_t slash = s.find('/');
  if (slash != std::string::npos) s.resize(slash);
  if (!isIpv6Literal(s.c_str())) {
    size_t colon = s.find(':');
    if (colon != std::string::npos) s.resize(colon);
  }
  out.clear();
  out.append(s.c_str());
  out.trimWhitespace();
  return out.getSize() != 0;
}

namespace {

// The state a lookup thread shares with its caller; whichever lets go last
// frees it, so a caller that gives up can leave at once.
struct Lookup {
  std::string host;
  std::string port;
  int family = 0;
  std::atomic<bool> running{true};
  int rc = 0;
  addrinfo* list = nullptr;
  ~Lookup() {
    if (list) freeaddrinfo(list);
  }
};

void runLookup(std::shared_ptr<Lookup> l) {
  addrinfo hints{};
  hints.ai_family = l->family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  if (isIpv4Literal(l->host.c_str()) || isIpv6Literal(l->host.c_str()))
    hints.ai_flags |= AI_NUMERICHOST;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(l->host.c_str(), l->port.c_str(), &hints, &res);
  l->rc = rc;
  l->list = rc == 0 ? res : nullptr;
  l->running.store(false, std::memory_order_release);
}

}  // namespace

bool resolveHost(const char* host, int port, int family, uint32_t timeoutMs, ProgressMonitor* pm,
                 LogBase& log, std::vector<ResolvedAddr>& out, bool& aborted, bool& timedOut) {
  out.clear();
  aborted = timedOut = false;
  StringBuffer clean;
  if (!cleanHostForResolve(host, clean)) {
    log.logError("Invalid hostname for resolving hostname to IP address.");
    log.logData("hostname", host ? host : "");
    return false;
  }
  if (pm) pm->reportInfo("HostnameResolve", clean.getString());
  auto l = std::make_shared<Lookup>();
  l->host = clean.getString();
  l->port = std::to_string(port);
  l->family = family;
  bool numeric = isIpv4Literal(l->host.c_str()) || isIpv6Literal(l->host.c_str());
  if (numeric) {
    runLookup(l);
  } else {
    try {
      std::thread(runLookup, l).detach();
    } catch (...) {
      log.logError("Failed to start background thread for resolving domain name.");
      return false;
    }
    uint32_t start = platform::GetTickCount();
    for (int polls = 0; l->running.load(std::memory_order_acquire); ++polls) {
      sleepMs(polls < 200 ? 2 : 10);
      if (log.abortCurrent() || (pm && pm->abortCheck(log))) {
        aborted = true;
        log.logError("DNS lookup aborted by application callback");
        return false;
      }
      if (timeoutMs && platform::GetTickCount() - start > timeoutMs) {
        timedOut = true;
        return false;
      }
    }
  }
  if (l->rc != 0) {
    platform::WSASetLastError(platform::wsaFromGaiError(l->rc));
    log.logError("Failed to get host address info. (3)");
    log.logData("hostOrIpAddr", l->host.c_str());
    log.logDataInt("port", port);
    return false;
  }
  for (addrinfo* a = l->list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    if (a->ai_socktype != SOCK_STREAM && a->ai_socktype != 0) continue;
    ResolvedAddr r;
    std::memcpy(&r.addr, a->ai_addr, a->ai_addrlen);
    r.len = a->ai_addrlen;
    r.family = a->ai_family;
    out.push_back(r);
  }
  return !out.empty();
}

bool dnsLookupIpv4(const char* host, uint32_t timeoutMs, ProgressMonitor* pm, LogBase& log,
                   StringBuffer& ipOut, bool& aborted, bool& timedOut) {
  ipOut.clear();
  aborted = timedOut = false;
  StringBuffer name;
  name.append(host ? host : "");
  name.trimWhitespace();
  if (!name.getSize()) {
    log.logError("DNS lookup failed; domain name is empty");
    return false;
  }
  if (isIpv4Literal(name.getString())) {
    ipOut.append(name.getString());
    return true;
  }
  if (name.equalsNoCase("localhost")) {
    ipOut.append("127.0.0.1");
    return true;
  }
  if (dnsCacheLookup(name.getString(), ipOut) && isIpv4Literal(ipOut.getString())) {
    log.logData("dnsCacheHit", ipOut.getString());
    return true;
  }
  ipOut.clear();
  std::vector<ResolvedAddr> addrs;
  if (resolveHost(name.getString(), 0, AF_INET, timeoutMs, pm, log, addrs, aborted, timedOut)) {
    int port = 0;
    addrToText(reinterpret_cast<const sockaddr*>(&addrs[0].addr), ipOut, port);
    dnsCacheInsert(name.getString(), ipOut.getString());
    return true;
  }
  log.logError("DNS lookup failed.");
  log.logData("domain", name.getString());
  return false;
}

void ipv6ToText(const unsigned char b[16], StringBuffer& out) {
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
  bool firstFiveZero = !g[0] && !g[1] && !g[2] && !g[3] && !g[4];
  char tail[20];
  std::snprintf(tail, sizeof tail, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
  if (firstFiveZero && g[5] == 0xffff) {
    out.append("::ffff:");
    out.append(tail);
    return;
  }
  bool allZero = firstFiveZero && !g[5] && !g[6] && !g[7];
  bool loopback = firstFiveZero && !g[5] && !g[6] && g[7] == 1;
  if (firstFiveZero && !g[5] && !allZero && !loopback) {
    out.append("::");
    out.append(tail);
    return;
  }
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i]) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && !g[j]) ++j;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  char hex[8];
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out.append("::");
      i += bestLen - 1;
      continue;
    }
    if (i && i != bestStart + bestLen) out.appendChar(':');
    std::snprintf(hex, sizeof hex, "%x", g[i]);
    out.append(hex);
  }
}

void addrToText(const sockaddr* sa, StringBuffer& out, int& port) {
  out.clear();
  port = 0;
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
    char t[20];
    std::snprintf(t, sizeof t, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    out.append(t);
    port = ntohs(in->sin_port);
  } else if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ipv6ToText(reinterpret_cast<const unsigned char*>(&in6->sin6_addr), out);
    port = ntohs(in6->sin6_port);
  }
}

void registerDnsCacheClearer() {
  setDnsCacheClearer(&clearDnsCache);
}

}  // namespace varnok
