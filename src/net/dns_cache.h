// Host-name resolution: the process-wide DNS cache (two generations of at
// most 800 insertions each, entries optionally expiring after the global
// DnsTimeToLive) and the resolver that runs getaddrinfo on a short-lived
// thread of its own while the caller polls for its time-out and abort.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace varnok {

class LogBase;
class ProgressMonitor;
class StringBuffer;
class XString;

bool dnsCacheLookup(const char* host, StringBuffer& ip);
void dnsCacheInsert(const char* host, const char* ip);
void dnsCacheClear();
bool clearDnsCache();
// Gives the core's DnsClearCache this cache to empty (called from wireSeams).
void registerDnsCacheClearer();

// True when the text is a dotted IPv4 address of four decimal parts.
bool isIpv4Literal(const char* text);
bool isIpv6Literal(const char* text);

// One resolved address.
struct ResolvedAddr {
  sockaddr_storage addr{};
  uint32_t len = 0;
  int family = 0;
};

// Removes "http://", "https://", a path and a port from a name for the
// resolver; false when nothing is left.
bool cleanHostForResolve(const char* in, StringBuffer& out);

// Resolves a host to its addresses (family 0 any, AF_INET, AF_INET6) on a
// resolver thread, polling every 2 ms (the first 200 polls) then 10 ms,
// honouring the time-out (0 = none) and an abort through the log or the
// monitor. On failure aborted or timedOut tell why.
bool resolveHost(const char* host, int port, int family, uint32_t timeoutMs, ProgressMonitor* pm,
                 LogBase& log, std::vector<ResolvedAddr>& out, bool& aborted, bool& timedOut);

// Name to IPv4 text: a literal stays, "localhost" is 127.0.0.1, anything else
// is resolved (through the cache when caching is on).
bool dnsLookupIpv4(const char* host, uint32_t timeoutMs, ProgressMonitor* pm, LogBase& log,
                   StringBuffer& ipOut, bool& aborted, bool& timedOut);

// The text form of an address, IPv4 dotted or IPv6 in its shortest form.
void addrToText(const sockaddr* sa, StringBuffer& out, int& port);
void ipv6ToText(const unsigned char bytes[16], StringBuffer& out);

}  // namespace varnok
