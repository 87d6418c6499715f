// ClsAuthAzureAD and ClsAuthGoogle: the public classes of the Python types
// AuthAzureAD and AuthGoogle, which obtain OAuth2 access tokens for
// server-to-server use (the client-credentials grant, and the JWT-bearer
// grant with a service account's RSA key).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/cls_base.h"
#include "core/xstring.h"
#include "web/rest_auth.h"

namespace varnok {

class ClsPfx;
class ClsPrivateKey;
class ClsSocket;
class ClsTask;
class StringBuffer;

// The "access_token" string of a token response, read with the JSON parser;
// false ("access_token not found.") when the body is not a JSON object or
// has no such string member.
bool tokenFromResponse(const char* body, uint32_t n, StringBuffer& token, LogBase& log);

class ClsAuthAzureAD : public ClsBase, public RestBearerSource {
 public:
  static constexpr int kClassId = 54;
  static ClsAuthAzureAD* createNewCls();
  ClsAuthAzureAD();
  ~ClsAuthAzureAD() override = default;

  void get_AccessToken(XString& out) { out.copyFromX(m_accessToken); }
  void put_AccessToken(XString& v) { m_accessToken.copyFromX(v); }
  void get_ClientId(XString& out) { out.copyFromX(m_clientId); }
  void put_ClientId(XString& v) { m_clientId.copyFromX(v); }
  void get_ClientSecret(XString& out) { out.copyFromX(m_clientSecret); }
  void put_ClientSecret(XString& v) { m_clientSecret.copyFromX(v); }
  void get_Resource(XString& out) { out.copyFromX(m_resource); }
  void put_Resource(XString& v) { m_resource.copyFromX(v); }
  void get_TenantId(XString& out) { out.copyFromX(m_tenantId); }
  void put_TenantId(XString& v) { m_tenantId.copyFromX(v); }
  bool get_Valid() { return m_valid; }
  int get_NumSecondsRemaining();

  bool ObtainAccessToken(ClsSocket* connection);
  ClsAuthAzureAD* LoadTaskCaller(ClsTask* task);

  // Checks the settings and builds the form body of the token request;
  // false with the missing settings logged.
  bool buildTokenRequest(StringBuffer& path, std::vector<std::pair<std::string, std::string>>& form,
                         LogBase& log);

  // ---- for the REST client ----
  void restHold() override { incRefCount(); }
  void restDrop() override { decRefCount(); }
  void restAccessToken(StringBuffer& token, StringBuffer& tokenType) override;

 private:
  XString m_tenantId, m_clientId, m_clientSecret, m_resource, m_accessToken;
  bool m_valid = false;
  int m_lifetime = 0;
  int64_t m_obtained = 0;
};

class ClsAuthGoogle : public ClsBase, public RestBearerSource {
 public:
  static constexpr int kClassId = 53;
  static ClsAuthGoogle* createNewCls();
  ClsAuthGoogle();
  ~ClsAuthGoogle() override;

  void get_AccessToken(XString& out);
  void put_AccessToken(XString& v);
  void get_EmailAddress(XString& out);
  void put_EmailAddress(XString& v);
  void get_SubEmailAddress(XString& out);
  void put_SubEmailAddress(XString& v);
  void get_Scope(XString& out);
  void put_Scope(XString& v);
  void get_JsonKey(XString& out);
  void put_JsonKey(XString& v);
  int get_ExpireNumSeconds() { return m_expireNumSeconds; }
  // Kept between 1 and 3600.
  void put_ExpireNumSeconds(int v) { m_expireNumSeconds = v > 3600 ? 3600 : v < 1 ? 1 : v; }
  int64_t get_Iat() { return m_iat; }
  void put_Iat(int64_t v) { m_iat = v; }
  bool get_Valid() { return m_valid; }
  int get_NumSecondsRemaining();

  bool ObtainAccessToken(ClsSocket* connection);
  ClsAuthGoogle* LoadTaskCaller(ClsTask* task);
  // Holds a reference to a PKCS#12 container (releasing one held before).
  bool SetP12(ClsPfx* pfx);
  // The held container (a new reference), or null.
  ClsPfx* GetP12();

  // The RSA key to sign with and the issuer the JSON key names; null with
  // the reason logged.
  ClsPrivateKey* getAuthPrivateKey(StringBuffer& issuer, LogBase& log);
  // The RS256 JWT assertion of the JWT-bearer grant for the given audience
  // (the token endpoint's URL); claims are JSON-escaped.
  bool buildAssertion(const char* audience, int64_t now, StringBuffer& out, LogBase& log);

  // ---- for the REST client ----
  void restHold() override { incRefCount(); }
  void restDrop() override { decRefCount(); }
  void restAccessToken(StringBuffer& token, StringBuffer& tokenType) override;

 private:
  XString m_email, m_subEmail, m_scope, m_accessToken, m_jsonKey;
  int m_expireNumSeconds = 3600;
  int64_t m_iat = 0;
  bool m_valid = false;
  int64_t m_obtained = 0;
  ClsPfx* m_p12 = nullptr;
};

}  // namespace varnok
