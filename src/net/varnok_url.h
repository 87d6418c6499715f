// The static URL operations of the crawler, feed and archive code: a
// tolerant splitter of URL texts (no URL is refused: odd input gives odd
// parts), host and path extraction, the crawler's normal form, link
// resolution against a page, the registrable part of a host name, and the
// canonical form with the host's DNS name. UrlObject is the parser of URLs
// that are connected to; these work on the texts found in pages.
#pragma once

#include <string>

namespace varnok {

class LogBase;

struct CrackedUrl {
  std::string host;
  int port = 80;
  bool ipv6 = false;
  std::string path;
  std::string query;
  std::string fragment;
  std::string login;
  std::string password;
};

class VarnokUrl {
 public:
  static bool crackUrl(const std::string& url, CrackedUrl& out);
  static bool getHostFromUrl(const std::string& url, std::string& host);
  static bool getPathFromUrl(const std::string& url, std::string& path);
  static std::string normalizeUrl(const std::string& url);
  static std::string resolveUrl(const std::string& base, const std::string& link);
  static std::string getBaseDomain(const std::string& host);
  // Segment removal of the crawler's URLs: never climbs above a scheme's "//".
  static std::string removeDotSegments(std::string s);
  static std::string joinUrlPath(const std::string& base, const std::string& rel);
};

// The official name of the host (an IPv4 lookup); false when it fails.
bool getDnsCanonicalName(const std::string& host, std::string& out);
// The crawler's canonical form of a URL (index pages as "/", the host's DNS
// name, no default port, no user information or fragment). `keepIndexHosts`
// lists host fragments whose index pages keep their names.
std::string canonicalizeUrl(const std::string& url, const std::string& keepIndexHosts);

}  // namespace varnok
