// The library's own DNS client for the record types the socket resolvers
// cannot fetch (MX and TXT): queries over UDP, repeated over TCP when the
// answer comes back truncated, sent to the name servers of the system's
// resolver configuration (/etc/resolv.conf).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace varnok {

class LogBase;
class StringBuffer;

constexpr int kDnsTypeA = 1;
constexpr int kDnsTypeCname = 5;
constexpr int kDnsTypeMx = 15;
constexpr int kDnsTypeTxt = 16;

// Status numbers in the DNS API's numbering.
constexpr int kDnsOk = 0;
constexpr int kDnsFormatError = 9001;
constexpr int kDnsServerFailure = 9002;
constexpr int kDnsNameError = 9003;
constexpr int kDnsNotImplemented = 9004;
constexpr int kDnsRefused = 9005;
constexpr int kDnsBadPacket = 9502;
constexpr int kDnsNoRecords = 9501;
constexpr int kDnsTimeout = 1460;

struct DnsRecord {
  int type = 0;
  std::string name;
  uint32_t ttl = 0;
  int preference = 0;             // MX
  std::string exchange;           // MX
  std::vector<std::string> strings;  // TXT, in order
};

struct DnsServer {
  sockaddr_storage addr{};
  uint32_t len = 0;
};

struct DnsConfig {
  std::vector<DnsServer> servers;
  int timeoutMs = 5000;
  int attempts = 2;
};

// Reads "nameserver" and "options timeout:/attempts:" lines; no servers
// means 127.0.0.1 (as the system resolver assumes).
bool readResolvConf(const char* path, DnsConfig& cfg);
// An address and port as a server ("127.0.0.1", 5353).
bool makeDnsServer(const char* ip, int port, DnsServer& out);

// The query message for one name and type, without EDNS.
bool buildDnsQuery(const char* name, int type, uint16_t id, std::string& out);
// Reads an answer to a query of (id, type): the records of that type in the
// answer section. Returns a status; `truncated` reports the TC bit.
int parseDnsResponse(const unsigned char* p, size_t n, uint16_t id, int type,
                     std::vector<DnsRecord>& out, bool& truncated);

// One query through the servers of the configuration.
int dnsQuery(const DnsConfig& cfg, const char* name, int type, std::vector<DnsRecord>& out,
             LogBase& log);

// The process's resolver configuration: /etc/resolv.conf, read on first use;
// the environment setting VARNOK2_DNS_SERVERS ("127.0.0.1:5353", several
// comma-separated, a port defaulting to 53, IPv6 as "[::1]:5353") replaces
// its servers. Tests replace it with their own servers.
DnsConfig& systemDnsConfig();
void setSystemDnsConfig(const DnsConfig& cfg);
// The servers of a VARNOK2_DNS_SERVERS text into cfg; false (cfg unchanged)
// when it names none.
bool applyDnsServersSetting(const char* setting, DnsConfig& cfg);

// The lookups of the mail code.
bool queryMxRecords(const char* domain, std::vector<DnsRecord>& out, LogBase& log);
bool queryTxtRecords(const char* domain, std::vector<DnsRecord>& out, LogBase& log);
// Every string of every TXT record, joined without separator, appended to out.
bool domainKeyDnsLookup(const char* domain, StringBuffer& out, LogBase& log);

}  // namespace varnok
