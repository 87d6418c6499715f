#include "platform/system_proxy.h"

#include <cctype>
#include <cstdlib>

namespace varnok::platform {

namespace {

const char* envEither(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  if (!v || !*v) v = std::getenv(upper);
  return (v && *v) ? v : nullptr;
}

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool excluded(const char* targetHost) {
  const char* np = envEither("no_proxy", "NO_PROXY");
  if (!np || !targetHost || !*targetHost) return false;
  std::string host = lowered(targetHost);
  std::string list = np;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string entry = lowered(trimmed(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
    pos = comma == std::string::npos ? list.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry[0] == '.') entry.erase(0, 1);
    if (host == entry) return true;
    if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace

bool readSystemProxy(const char* scheme, const char* targetHost, std::string& hostPort) {
  hostPort.clear();
  bool tls = scheme && std::string(scheme) == "https";
  const char* v = tls ? envEither("https_proxy", "HTTPS_PROXY") : envEither("http_proxy", "HTTP_PROXY");
  if (!v || excluded(targetHost)) return false;
  std::string s = trimmed(v);
  size_t scheme_end = s.find("://");
  if (scheme_end != std::string::npos) s.erase(0, scheme_end + 3);
  size_t slash = s.find('/');
  if (slash != std::string::npos) s.resize(slash);
  size_t at = s.rfind('@');
  if (at != std::string::npos) s.erase(0, at + 1);
  hostPort = s;
  return !hostPort.empty();
}

}  // namespace varnok::platform
