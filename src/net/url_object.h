// A parsed URL: scheme, user information, host, port, path, query and
// fragment. The least the connecting code needs; the HTTP layer builds on it.
#pragma once

#include "core/string_buffer.h"

namespace varnok {

class LogBase;

class UrlObject {
 public:
  UrlObject() = default;
  UrlObject(const UrlObject&) = delete;
  UrlObject& operator=(const UrlObject&) = delete;

  // Parses an absolute URL ("scheme://[user[:password]@]host[:port][/path][?query][#frag]");
  // a text without "://" is read as http. False with a logged reason when
  // the host or port is malformed.
  // The authority ends at the first "/", "?" or "#"; user information is
  // what comes before its last "@". Blanks around the URL are trimmed and
  // every space inside becomes "%20".
  bool loadUrl(const char* url, LogBase& log);
  void clear();
  // Appends the path and, when there is a query, "?" and the query.
  void getPathWithQuery(StringBuffer& out) const;

  StringBuffer m_scheme;  // lower case
  StringBuffer m_login;
  StringBuffer m_password;
  StringBuffer m_host;  // lower case; an IPv6 literal without its brackets
  bool m_ipv6 = false;  // the host was a bracketed literal
  int m_port = 0;       // the scheme's default when the URL has none
  bool m_ssl = false;   // https, wss, ftps
  StringBuffer m_path;  // at least "/"
  StringBuffer m_query;
  StringBuffer m_fragment;
  StringBuffer m_urlText;  // the URL as loaded, without its user information
};

}  // namespace varnok
