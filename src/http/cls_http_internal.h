// The per-request state shared by the exchange and its authentication and
// cache steps.
#pragma once

#include <string>

#include "http/cls_http.h"
#include "http/http_auth.h"

namespace varnok {

struct _clsHttp::Target {
  std::string url;  // without user information
  std::string scheme;
  std::string host;
  int port = 80;
  bool tls = false;
  bool ipv6 = false;
  std::string pathQuery;
  std::string path;
  std::string urlLogin;  // user information of this URL: for this origin only
  std::string urlPassword;
  bool absoluteForm = false;  // plain http through an HTTP proxy
  std::string proxyHost;
  int proxyPort = 0;
  // Every hop so far had the scheme, host and port of the URL the call was given.
  bool sameOrigin = true;
};

struct _clsHttp::AuthState {
  HttpAuthAnswer answer;
  int rounds = 0;
  int proxyRounds = 0;  // NTLM handshakes begun with the proxy
  bool buildFailed = false;  // the Authorization value could not be made
};

}  // namespace varnok
