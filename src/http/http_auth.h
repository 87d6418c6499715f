// Answers to HTTP authentication challenges: Basic, Digest (RFC 7616: MD5,
// SHA-256 and their -sess forms, qop auth) and the connection-bound NTLM
// and Negotiate exchanges through the SSPI stand-in.
#pragma once

#include <memory>
#include <string>

#include "http/http_response.h"

namespace varnok {

class LogBase;
class VarnokSSPI;

struct HttpAuthAnswer {
  HttpAuthAnswer();
  ~HttpAuthAnswer();
  HttpAuthAnswer(HttpAuthAnswer&&) noexcept;
  HttpAuthAnswer& operator=(HttpAuthAnswer&&) noexcept;

  std::string pending;   // the Authorization value of the next request
  std::string answered;  // the scheme already answered ("" before any)
  std::unique_ptr<VarnokSSPI> sspi;
  int sspiStep = 0;
  bool reused = false;  // a Digest answer sent before any challenge of this request
};

// Authorization, Proxy-Authorization, Cookie and Set-Cookie: never logged.
bool sensitiveHeaderName(const std::string& name);
// A header with those fields' values masked.
std::string maskedHeader(const std::string& text);

std::string basicAuthValue(const std::string& user, const std::string& password);

// The Authorization value for a Digest challenge; empty (logged) for an
// algorithm or qop that cannot be answered.
std::string digestAuthValue(const HttpChallenge& ch, const std::string& user,
                            const std::string& password, const std::string& method,
                            const std::string& uri, const std::string& cnonce, unsigned nc,
                            LogBase& log);

}  // namespace varnok
