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
  bool loadUrl(const char* url, LogBase& log);
  void clear();

  StringBuffer m_scheme;  // lower case
  StringBuffer m_login;
  StringBuffer m_password;
  StringBuffer m_host;  // an IPv6 literal without its brackets
  int m_port = 0;       // the scheme's default when the URL has none
  bool m_ssl = false;   // https, wss, ftps
  StringBuffer m_path;  // at least "/"
  StringBuffer m_query;
  StringBuffer m_fragment;
};

}  // namespace varnok
