// What the REST client needs of the authorization objects it is given. The
// identity layer (src/auth) sits above this one: its public classes
// implement these interfaces, and the Rest type's Python glue hands them to
// ClsRest. Each object is held by counted reference (restHold/restDrop
// raise and lower its reference count) and locks itself while it is read.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/string_buffer.h"

namespace varnok {

class LogBase;

class RestCounted {
 public:
  virtual void restHold() = 0;
  virtual void restDrop() = 0;

 protected:
  virtual ~RestCounted() = default;
};

// An OAuth2 access token (OAuth2), or a bearer token (AuthGoogle,
// AuthAzureAD, whose type is empty).
class RestBearerSource : public RestCounted {
 public:
  virtual void restAccessToken(StringBuffer& token, StringBuffer& tokenType) = 0;
};

// The shared access signature of AuthAzureSAS; false (logged) when it
// cannot be made.
class RestSasSource : public RestCounted {
 public:
  virtual bool restSasToken(StringBuffer& token, LogBase& log) = 0;
};

struct RestAzureStorageSettings {
  std::string account, scheme, service, xMsVersion;
  StringBuffer accessKey;  // base64, secure: wiped by its holder
};

class RestAzureStorageSource : public RestCounted {
 public:
  virtual void restAzureStorage(RestAzureStorageSettings& out) = 0;
};

// The OAuth 1.0a values of one signed request.
struct RestOAuth1Values {
  std::string realm, callback, consumerKey, nonce, signature, signatureMethod, timestamp, token,
      verifier, version;
};

class RestOAuth1Signer : public RestCounted {
 public:
  // A new nonce and timestamp, the verb, the URL and the request's own
  // parameters, then the signature (false, logged, when it cannot be made).
  virtual bool restOAuth1Sign(const std::string& verb, const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& params,
                              RestOAuth1Values& out, LogBase& log) = 0;
};

// The settings of one AWS-signed request.
struct RestAwsSettings {
  std::string accessKey, region, service, precomputedMd5, precomputedSha256, resourceV2;
  StringBuffer secretKey;  // secure: wiped by its holder
  int signatureVersion = 4;
};

// The AWS settings a REST object signs with and checks against the host it
// talks to.
class RestAwsSource : public RestCounted {
 public:
  virtual void restAws(RestAwsSettings& out) = 0;
  virtual std::string restAwsRegion() = 0;
  virtual void restSetAwsRegion(const std::string& region) = 0;
  virtual std::string restAwsServiceName() = 0;
  virtual void restSetAwsServiceName(const std::string& name) = 0;
};

// A counted reference to one of the interfaces above.
template <class T>
class RestAuthRef {
 public:
  RestAuthRef() = default;
  ~RestAuthRef() { reset(nullptr); }
  RestAuthRef(const RestAuthRef&) = delete;
  RestAuthRef& operator=(const RestAuthRef&) = delete;
  // Setting the object already held changes nothing.
  void reset(T* p) {
    if (p == m_p) return;
    if (p) p->restHold();
    T* old = m_p;
    m_p = p;
    if (old) old->restDrop();
  }
  T* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  T* operator->() const { return m_p; }

 private:
  T* m_p = nullptr;
};

}  // namespace varnok
