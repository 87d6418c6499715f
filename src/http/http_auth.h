// Answers to HTTP authentication challenges: Basic, Digest (RFC 7616: MD5,
// SHA-256 and their -sess forms, qop auth) and the connection-bound NTLM
// and Negotiate exchanges through the SSPI stand-in.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The Amazon MWS query signature: `params` gets the current UTC time as its
// "Timestamp" (replacing one before, with "Signature") and is sorted by name;
// `signature` is the base64 HMAC-SHA256, under the secret key, of the verb,
// domain, path and the parameters, names and values percent-encoded keeping
// only letters, digits and - . _ ~ (an empty value as the name and "=" alone).
bool mwsSignature(const std::string& verb, const std::string& domain, const std::string& path,
                  std::vector<std::pair<std::string, std::string>>& params,
                  const std::string& secretKey, std::string& signature, LogBase& log);

// The Authorization value for a Digest challenge; empty (logged) for an
// algorithm or qop that cannot be answered.
std::string digestAuthValue(const HttpChallenge& ch, const std::string& user,
                            const std::string& password, const std::string& method,
                            const std::string& uri, const std::string& cnonce, unsigned nc,
                            LogBase& log);

}  // namespace varnok
