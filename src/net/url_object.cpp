#include "net/url_object.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/log_base.h"

namespace varnok {

namespace {

int defaultPort(const std::string& scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  if (scheme == "ftps") return 990;
  return 80;
}

}  // namespace

void UrlObject::clear() {
  m_scheme.clear();
  m_login.clear();
  m_password.secureClear();
  m_host.clear();
  m_port = 0;
  m_ssl = false;
  m_path.clear();
  m_query.clear();
  m_fragment.clear();
  m_urlText.clear();
  m_ipv6 = false;
}

void UrlObject::getPathWithQuery(StringBuffer& out) const {
  out.appendSb(m_path);
  if (m_query.length() == 0) return;
  out.appendChar('?');
  out.appendSb(m_query);
}

bool UrlObject::loadUrl(const char* url, LogBase& log) {
  clear();
  std::string s = url ? url : "";
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
  for (size_t i = s.find(' '); i != std::string::npos; i = s.find(' ', i)) s.replace(i, 1, "%20");
  if (s.empty()) {
    log.logError("Unable to parse URL");
    return false;
  }
  std::string text = s;
  std::string scheme = "http";
  size_t sep = s.find("://");
  if (sep != std::string::npos) {
    scheme = s.substr(0, sep);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    s.erase(0, sep + 3);
  }
  size_t hash = s.find('#');
  if (hash != std::string::npos) {
    m_fragment.append(s.substr(hash + 1).c_str());
    s.resize(hash);
  }
  size_t q = s.find('?');
  std::string rest;
  if (q != std::string::npos) {
    m_query.append(s.substr(q + 1).c_str());
    s.resize(q);
  }
  size_t slash = s.find('/');
  std::string authority = s.substr(0, slash);
  m_path.append(slash == std::string::npos ? "/" : s.substr(slash).c_str());
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    std::string user = authority.substr(0, at);
    size_t u = text.find(user + "@");
    if (u != std::string::npos) text.erase(u, at + 1);
    authority.erase(0, at + 1);
    size_t colon = user.find(':');
    m_login.append(user.substr(0, colon).c_str());
    if (colon != std::string::npos) m_password.append(user.substr(colon + 1).c_str());
  }
  std::string host = authority, port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) {
      log.logError("Invalid IPv6 address in URL.");
      return false;
    }
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    m_ipv6 = true;
    if (!port.empty() && port[0] != ':') {
      log.logError("Invalid URL authority.");
      return false;
    }
    if (!port.empty()) port.erase(0, 1);
  } else {
    size_t colon = host.find(':');
    if (colon != std::string::npos) {
      port = host.substr(colon + 1);
      host.resize(colon);
    }
  }
  if (host.empty()) {
    log.logError("URL has no host.");
    return false;
  }
  for (unsigned char c : host) {
    if (c <= 0x20 || c == '\\' || c == '<' || c == '>' || c == '"') {
      log.logError("Invalid character in URL host.");
      return false;
    }
  }
  m_port = defaultPort(scheme);
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
      log.logError("Invalid port in URL.");
      return false;
    }
    m_port = std::stoi(port);
    if (m_port < 1 || m_port > 65535) {
      log.logError("Invalid port in URL.");
      return false;
    }
  }
  m_scheme.append(scheme.c_str());
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  m_host.append(host.c_str());
  m_urlText.append(text.c_str());
  m_ssl = scheme == "https" || scheme == "wss" || scheme == "ftps";
  return true;
}

}  // namespace varnok
