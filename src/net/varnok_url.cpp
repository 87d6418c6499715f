#include "net/varnok_url.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace varnok {

namespace {

bool startsNoCase(const std::string& s, const char* p) {
  size_t n = std::strlen(p);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) !=
        std::tolower(static_cast<unsigned char>(p[i])))
      return false;
  return true;
}

std::string trimmedWs(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

void cutAt(std::string& s, char c) {
  size_t p = s.find(c);
  if (p != std::string::npos) s.erase(p);
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  size_t p = 0;
  while ((p = s.find(from, p)) != std::string::npos) {
    s.replace(p, from.size(), to);
    p += to.size();
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool VarnokUrl::crackUrl(const std::string& url, CrackedUrl& out) {
  out = CrackedUrl();
  if (url.empty()) return false;
  static const struct {
    const char* prefix;
    int port;
  } kSchemes[] = {{"http://", 80}, {"https://", 443}, {"file:///", 80},
                  {"ftp://", 80},  {"ws://", 80},     {"wss://", 443}};
  std::string r = url;
  for (const auto& s : kSchemes) {
    if (startsNoCase(url, s.prefix)) {
      r = url.substr(std::strlen(s.prefix));
      out.port = s.port;
      break;
    }
  }
  std::string userInfo;
  size_t at = r.find('@');
  if (at != std::string::npos) {
    size_t slash = r.find('/');
    if ((slash == std::string::npos || slash > at) && r.find('/', at) != std::string::npos) {
      userInfo = r.substr(0, at);
      r = r.substr(at + 1);
    }
  }
  size_t kStart = 0;
  if (!r.empty() && r[0] == '[') {
    out.ipv6 = true;
    size_t close = r.find(']');
    kStart = close == std::string::npos ? 0 : close;
  }
  size_t k = r.find(':', kStart);
  size_t s = r.find('/');
  size_t q = r.find('?');
  if (k != std::string::npos && s != std::string::npos && k > s) k = std::string::npos;
  bool pathSet = false;
  size_t pathStart = s;
  if (s == std::string::npos && (q != std::string::npos || k != std::string::npos)) {
    out.path = "/";
    pathSet = true;
  }
  std::string rest;  // P: the text from the path start
  if (k != std::string::npos) {
    if (k != 1) {
      out.host = r.substr(0, k);
      long port = std::strtol(r.c_str() + k + 1, nullptr, 10);
      if (port > 0 && port <= 0x7fffffff) out.port = static_cast<int>(port);
    }
    if (s != std::string::npos)
      rest = r.substr(s);
    else if (q != std::string::npos)
      rest = r.substr(q);
  } else if (s != std::string::npos) {
    out.host = r.substr(0, s);
    rest = r.substr(s);
  } else if (q != std::string::npos) {
    out.host = r.substr(0, q);
    rest = r.substr(q);
  } else {
    out.host = r;
  }
  (void)pathStart;
  size_t qm = rest.find('?');
  if (qm != std::string::npos) {
    if (!pathSet) out.path = rest.substr(0, qm);
    out.query = rest.substr(qm + 1);
    size_t hash = out.query.rfind('#');
    size_t amp = out.query.rfind('&');
    if (hash != std::string::npos && (amp == std::string::npos || hash > amp)) {
      out.fragment = out.query.substr(hash + 1);
      out.query.erase(hash);
    }
  } else if (!pathSet) {
    out.path = rest;
    size_t hash = out.path.rfind('#');
    if (hash != std::string::npos) {
      out.fragment = out.path.substr(hash + 1);
      out.path.erase(hash);
    }
  }
  size_t colon = userInfo.find(':');
  if (colon != std::string::npos) {
    out.login = userInfo.substr(0, colon);
    out.password = userInfo.substr(colon + 1);
  }
  std::string h = out.host;
  if (out.ipv6) {
    replaceAll(h, "[", "");
    replaceAll(h, "]", "");
  }
  h = trimmedWs(lower(h));
  if (!out.ipv6) cutAt(h, ':');
  for (char c : {'%', '&', '?', '=', ' '}) cutAt(h, c);
  out.host = trimmedWs(h);
  out.path = trimmedWs(out.path);
  return true;
}

bool VarnokUrl::getHostFromUrl(const std::string& url, std::string& host) {
  CrackedUrl c;
  bool ok = crackUrl(url, c);
  host = c.host;
  return ok;
}

bool VarnokUrl::getPathFromUrl(const std::string& url, std::string& path) {
  CrackedUrl c;
  bool ok = crackUrl(url, c);
  path = c.path;
  return ok;
}

std::string VarnokUrl::removeDotSegments(std::string s) {
  replaceAll(s, "/./", "/");
  for (int removals = 0;; ++removals) {
    size_t p = s.find("/../");
    if (p == std::string::npos || p == 0) break;
    if (removals >= 100) {
      replaceAll(s, "/../", "/");
      break;
    }
    size_t prev = s.rfind('/', p - 1);
    if (prev == std::string::npos) prev = 0;
    if (prev > 0 && s[prev - 1] == '/') {
      replaceAll(s, "/../", "/");
      break;
    }
    s.erase(prev, p + 3 - prev);
  }
  return s;
}

std::string VarnokUrl::normalizeUrl(const std::string& url) {
  CrackedUrl c;
  crackUrl(url, c);
  bool https = startsNoCase(url, "https:");
  std::string out = https ? "https://" : "http://";
  out += c.host;
  if (c.port != (https ? 443 : 80)) out += ":" + std::to_string(c.port);
  out += c.path.empty() ? "/" : c.path;
  out = removeDotSegments(out);
  if (!c.query.empty()) out += "?" + c.query;
  return out;
}

std::string VarnokUrl::joinUrlPath(const std::string& base, const std::string& rel) {
  std::string b = base;
  size_t slash = b.rfind('/');
  if (slash != std::string::npos) b.erase(slash);
  if (b.empty() || b.back() != '/') b += '/';
  size_t i = 0;
  while (i < rel.size() && rel[i] == '/') ++i;
  return b + rel.substr(i);
}

std::string VarnokUrl::resolveUrl(const std::string& base, const std::string& linkIn) {
  std::string link = trimmedWs(linkIn);
  if (base.empty()) return link;
  if (link.empty()) return base;
  if (startsNoCase(link, "http:") || startsNoCase(link, "https:")) return link;
  CrackedUrl c;
  crackUrl(base, c);
  std::string path = link[0] == '/' ? link : joinUrlPath(c.path, link);
  bool https = startsNoCase(base, "https:");
  std::string out = https ? "https://" : "http://";
  out += c.host;
  if (c.port != (https ? 443 : 80)) out += ":" + std::to_string(c.port);
  out += path.empty() ? "/" : path;
  return removeDotSegments(out);
}

std::string VarnokUrl::getBaseDomain(const std::string& hostIn) {
  std::string h = trimmedWs(hostIn);
  for (char c : {'%', '&', '?', '=', ' '}) cutAt(h, c);
  h = trimmedWs(h);
  std::vector<std::string> labels;
  size_t start = 0;
  for (;;) {
    size_t dot = h.find('.', start);
    labels.push_back(h.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  size_t n = labels.size();
  if (h.find('.') == std::string::npos || n < 2) return h;
  const std::string& l1 = labels[n - 1];
  const std::string& l2 = labels[n - 2];
  const std::string l3 = n >= 3 ? labels[n - 3] : std::string();
  static const char* const kGeneric[] = {"com",  "org",  "edu",  "net",  "mil",   "biz",
                                         "info", "coop", "name", "aero", "museum"};
  // Second-level names under com or net whose sub-domains belong to different owners.
  static const char* const kHosting[] = {"blogspot", "wordpress", "tumblr", "github", "herokuapp",
                                         "netlify",  "appspot",   "weebly", "wixsite"};
  bool generic = false;
  for (const char* g : kGeneric) generic = generic || l1 == g;
  if (n == 2 || generic) {
    if (n == 3 && (l1 == "com" || l1 == "net")) {
      for (const char* k : kHosting)
        if (l2 == k) return l3 + "." + l2 + "." + l1;
    }
    return l2 + "." + l1;
  }
  if (l1 == "us") {
    if (l2.size() == 2 || l2 == "dni" || l2 == "fed") {
      std::string out = h;
      if (out.compare(0, 4, "www.") == 0) out.erase(0, 4);
      return out;
    }
    return l2 + "." + l1;
  }
  if (l2 == "co" || l2 == "com" || l2 == "edu" || l2 == "org" || l2 == "net" ||
      (l2 == "gov" && l1.size() == 2 && !l3.empty()))
    return l3 + "." + l2 + "." + l1;
  return l2 + "." + l1;
}

bool getDnsCanonicalName(const std::string& host, std::string& out) {
  out.clear();
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  if (res->ai_canonname) out = res->ai_canonname;
  freeaddrinfo(res);
  return !out.empty();
}

std::string canonicalizeUrl(const std::string& url, const std::string& keepIndexHosts) {
  CrackedUrl c;
  VarnokUrl::crackUrl(url, c);
  std::string lp = lower(c.path);
  if (lp.compare(0, 9, "/default.") == 0 || lp.compare(0, 7, "/index.") == 0) {
    bool keep = false;
    size_t start = 0;
    while (start <= keepIndexHosts.size()) {
      size_t comma = keepIndexHosts.find(',', start);
      std::string word = trimmedWs(keepIndexHosts.substr(start, comma - start));
      if (!word.empty() && lower(c.host).find(lower(word)) != std::string::npos) keep = true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!keep) c.path = "/";
  }
  std::string canon;
  if (getDnsCanonicalName(c.host, canon) && c.host.size() >= canon.size() &&
      c.host.compare(c.host.size() - canon.size(), canon.size(), canon) == 0)
    c.host = canon;
  std::string out = startsNoCase(url, "https") ? "https://" : "http://";
  out += c.host;
  if (c.port != 80 && c.port != 443) out += ":" + std::to_string(c.port);
  out += c.path;
  if (!c.query.empty()) out += "?" + c.query;
  return out;
}

}  // namespace varnok
