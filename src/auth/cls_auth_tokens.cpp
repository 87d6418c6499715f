#include "auth/cls_auth_tokens.h"

#include <ctime>
#include <new>

#include "auth/auth_hosts.h"
#include "auth/jose_util.h"
#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_json_object.h"
#include "pkcs/cls_pfx.h"
#include "pubkey/cls_private_key.h"
#include "text/text_ops.h"
#include "text/url_coding.h"
#include "web/cls_rest.h"

namespace varnok {

namespace {

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int remaining(bool valid, int64_t obtained, int lifetime) {
  int64_t now = nowSeconds();
  if (!valid || obtained == 0 || now < obtained) return 0;
  int64_t left = lifetime - (now - obtained);
  return left > 0 ? static_cast<int>(left) : 0;
}

void appendJsonString(StringBuffer& out, const StringBuffer& value) {
  StringBuffer esc;
  esc.appendSb(value);
  jsonEscape(esc);
  out.appendChar('"');
  out.appendSb(esc);
  out.appendChar('"');
}

// The host of an absolute URL ("https://host[:port]/path"), and its path.
void splitUrl(const std::string& url, std::string& host, std::string& path) {
  size_t s = url.find("://");
  size_t start = s == std::string::npos ? 0 : s + 3;
  size_t slash = url.find('/', start);
  host = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  path = slash == std::string::npos ? "/" : url.substr(slash);
}

// The token request of both service-account types over the caller's
// connection: the form POSTed, the access token read from a 200 answer.
// sendError and readError are the method's own messages.
bool postTokenFormTo(ClsSocket* connection, bool verbose, const std::string& host, const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& form, const char* sendError,
                     const char* readError, int64_t& obtained, StringBuffer& token, LogBase& log) {
  ClsRest* rest = ClsRest::createNewCls();
  if (!rest) return false;
  _clsBaseHolder hold;
  hold.holdReference(rest);
  rest->put_VerboseLogging(verbose);
  if (!connection || !rest->UseConnection(connection, false)) {
    log.logError("Unable to use the connection.");
    return false;
  }
  for (const auto& p : form) rest->addQueryParam(p.first, p.second);
  rest->put_Host(host);
  XString verb, target, reply;
  verb.setFromUtf8("POST");
  target.setFromUtf8(path.c_str());
  reply.setSecureX(true);
  bool ok = rest->FullRequestFormUrlEncoded(verb, target, reply, nullptr);
  std::string body = reply.getUtf8();
  reply.secureClear();
  rest->clearQueryParams();
  if (!ok && rest->get_ResponseStatusCode() == 0) {
    log.logError(sendError);
    return false;
  }
  obtained = static_cast<int64_t>(std::time(nullptr));
  int status = rest->get_ResponseStatusCode();
  log.logDataInt("responseCode", status);
  if (!ok) {
    log.logError(readError);
    obtained = 0;
    return false;
  }
  if (status != 200) {
    // A successful answer holds the token and is never logged.
    if (verbose) log.logData("responseBody", body.c_str());
    log.logError("non-success response status code.");
    obtained = 0;
    return false;
  }
  bool found = tokenFromResponse(body.data(), static_cast<uint32_t>(body.size()), token, log);
  std::fill(body.begin(), body.end(), '\0');
  if (!found) obtained = 0;
  return found;
}

// The same with the form's values wiped afterwards and, on success, the
// object's token and validity set.
bool postTokenForm(ClsSocket* connection, bool verbose, const std::string& host, const std::string& path,
                   std::vector<std::pair<std::string, std::string>>& form, const char* sendError,
                   const char* readError, int64_t& obtained, XString& accessToken, bool& valid,
                   LogBase& log) {
  StringBuffer token;
  token.setSecure(true);
  bool ok = postTokenFormTo(connection, verbose, host, path, form, sendError, readError, obtained, token, log);
  for (auto& p : form) std::fill(p.second.begin(), p.second.end(), '\0');
  if (ok) {
    accessToken.setFromSbUtf8(token);
    valid = true;
  }
  token.secureClear();
  return ok;
}

}  // namespace

bool tokenFromResponse(const char* body, uint32_t n, StringBuffer& token, LogBase& log) {
  token.clear();
  ClsJsonObject* json = ClsJsonObject::createNewCls();
  if (!json) return false;
  _clsBaseHolder hold;
  hold.holdReference(json);
  XString path("access_token");
  if (!jose::parseObject(body, n, *json, log) || json->JsonTypeOf(path) != 1 ||
      !json->stringOfPath("access_token", token, log)) {
    token.clear();
    log.logError("access_token not found.");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- AzureAD

ClsAuthAzureAD* ClsAuthAzureAD::createNewCls() { return new (std::nothrow) ClsAuthAzureAD(); }

ClsAuthAzureAD::ClsAuthAzureAD() {
  m_clientSecret.setSecureX(true);
  m_accessToken.setSecureX(true);
}

int ClsAuthAzureAD::get_NumSecondsRemaining() { return remaining(m_valid, m_obtained, m_lifetime); }

bool ClsAuthAzureAD::buildTokenRequest(StringBuffer& path,
                                       std::vector<std::pair<std::string, std::string>>& form,
                                       LogBase& log) {
  bool ok = true;
  if (m_clientId.isEmpty()) log.logError("Missing client id."), ok = false;
  if (m_clientSecret.isEmpty()) log.logError("Missing client secret."), ok = false;
  if (m_resource.isEmpty()) log.logError("Resource property is empty."), ok = false;
  if (m_tenantId.isEmpty()) log.logError("Missing tenant ID."), ok = false;
  if (!ok) {
    log.logError("Missing one or more required property settings.");
    return false;
  }
  if (log.verbose()) {
    log.logDataX("tenantId", m_tenantId);
    log.logDataX("clientId", m_clientId);
    log.logDataX("resource", m_resource);
  }
  path.setString("/");
  StringBuffer tenant(m_tenantId.getUtf8());
  urlEncode(tenant.getString(), tenant.length(), path);
  path.append("/oauth2/token");
  if (log.verbose()) log.logData("tokenHost", auth::azureAdHost().c_str());
  form.clear();
  form.emplace_back("client_id", m_clientId.getUtf8());
  form.emplace_back("client_secret", m_clientSecret.getUtf8());
  form.emplace_back("resource", m_resource.getUtf8());
  form.emplace_back("grant_type", "client_credentials");
  return true;
}

bool ClsAuthAzureAD::ObtainAccessToken(ClsSocket* connection) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ObtainAccessToken");
  m_valid = false;
  m_obtained = 0;
  m_accessToken.clear();
  StringBuffer path;
  std::vector<std::pair<std::string, std::string>> form;
  if (!buildTokenRequest(path, form, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  bool ok = postTokenForm(connection, m_log.verbose(), auth::azureAdHost(), path.getString(), form,
                          "Failed to send HTTP request to get Azure AD access token.",
                          "Failed to get the HTTP response for the Azure AD access token.", m_obtained,
                          m_accessToken, m_valid, m_log);
  logSuccessFailure(ok);
  return ok;
}

ClsAuthAzureAD* ClsAuthAzureAD::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsAuthAzureAD*>(caller);
}

// ---------------------------------------------------------------- Google

ClsAuthGoogle* ClsAuthGoogle::createNewCls() { return new (std::nothrow) ClsAuthGoogle(); }

ClsAuthGoogle::ClsAuthGoogle() {
  m_jsonKey.setSecureX(true);
  m_accessToken.setSecureX(true);
}

#define VARNOK_LOCKED_TEXT(Name, field)            \
  void ClsAuthGoogle::get_##Name(XString& out) {  \
    CritSecExitor lock(this);                      \
    out.copyFromX(field);                          \
  }                                                \
  void ClsAuthGoogle::put_##Name(XString& v) {    \
    CritSecExitor lock(this);                      \
    field.copyFromX(v);                            \
  }
VARNOK_LOCKED_TEXT(AccessToken, m_accessToken)
VARNOK_LOCKED_TEXT(EmailAddress, m_email)
VARNOK_LOCKED_TEXT(SubEmailAddress, m_subEmail)
VARNOK_LOCKED_TEXT(Scope, m_scope)
VARNOK_LOCKED_TEXT(JsonKey, m_jsonKey)
#undef VARNOK_LOCKED_TEXT

ClsAuthGoogle::~ClsAuthGoogle() {
  if (m_p12) m_p12->decRefCount();
}

bool ClsAuthGoogle::SetP12(ClsPfx* pfx) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetP12");
  if (pfx != m_p12) {
    pfx->incRefCount();
    if (m_p12) m_p12->decRefCount();
    m_p12 = pfx;
  }
  logSuccessFailure(true);
  return true;
}

ClsPfx* ClsAuthGoogle::GetP12() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetP12");
  if (m_p12) m_p12->incRefCount();
  logSuccessFailure(m_p12 != nullptr);
  return m_p12;
}

int ClsAuthGoogle::get_NumSecondsRemaining() { return remaining(m_valid, m_obtained, m_expireNumSeconds); }

ClsPrivateKey* ClsAuthGoogle::getAuthPrivateKey(StringBuffer& issuer, LogBase& log) {
  LogContextExitor ctx(log, "getAuthPrivateKey");
  issuer.clear();
  if (m_jsonKey.isEmpty() && m_p12) {
    LogContextExitor pctx(log, "usingP12");
    ClsPrivateKey* key = m_p12->GetPrivateKey(0);
    if (!key) log.logError("The P12 container holds no private key.");
    return key;
  }
  if (m_jsonKey.isEmpty()) {
    log.logError("Neither the JSON nor P12 key was set.");
    return nullptr;
  }
  LogContextExitor jctx(log, "usingJsonKey");
  ClsJsonObject* json = ClsJsonObject::createNewCls();
  if (!json) return nullptr;
  _clsBaseHolder hold;
  hold.holdReference(json);
  const StringBuffer& text = m_jsonKey.getUtf8Sb();
  if (!jose::parseObject(text.getString(), text.length(), *json, log)) return nullptr;
  StringBuffer pem;
  json->stringOfPath("private_key", pem, log);
  json->stringOfPath("client_email", issuer, log);
  if (pem.length() == 0) {
    log.logError("Did not find private_key in JSON key.");
    return nullptr;
  }
  ClsPrivateKey* key = ClsPrivateKey::createNewCls();
  if (!key) return nullptr;
  XString pemX;
  pemX.setSecureX(true);
  pemX.setFromSbUtf8(pem);
  pem.secureClear();
  if (!key->loadPrivateKeyPem(pemX, log)) {
    key->decRefCount();
    return nullptr;
  }
  return key;
}

bool ClsAuthGoogle::buildAssertion(const char* audience, int64_t now, StringBuffer& out, LogBase& log) {
  out.clear();
  StringBuffer issuer;
  ClsPrivateKey* key = getAuthPrivateKey(issuer, log);
  if (!key) return false;
  _clsBaseHolder hold;
  hold.holdReference(key);
  if (!key->m_pubKey.isRsa()) {
    log.logError("Failed to use private key.");
    return false;
  }
  if (issuer.length() == 0) issuer.setString(m_email.getUtf8());
  StringBuffer scope(m_scope.getUtf8()), sub(m_subEmail.getUtf8()), aud(audience);
  issuer.trimWhitespace();
  scope.trimWhitespace();
  sub.trimWhitespace();
  bool ok = true;
  if (issuer.length() == 0) log.logError("Missing client email address"), ok = false;
  if (scope.length() == 0) log.logError("Missing scope"), ok = false;
  if (!ok) {
    log.logError("Missing one or more required property settings.");
    return false;
  }
  if (log.verbose()) {
    log.logDataSb("iss", issuer);
    log.logDataSb("scope", scope);
    log.logDataSb("sub", sub);
    log.logDataSb("aud", aud);
  }
  int64_t iat = m_iat != 0 ? m_iat : now;
  StringBuffer claims;
  claims.append("{\"iss\":");
  appendJsonString(claims, issuer);
  claims.append(",\"scope\":");
  appendJsonString(claims, scope);
  claims.append(",\"aud\":");
  appendJsonString(claims, aud);
  if (sub.length()) {
    claims.append(",\"sub\":");
    appendJsonString(claims, sub);
  }
  claims.append(",\"exp\":");
  claims.appendInt64(iat + m_expireNumSeconds);
  claims.append(",\"iat\":");
  claims.appendInt64(iat);
  claims.appendChar('}');
  if (log.verbose()) log.logDataSb("jwtClaimSet", claims);
  static const char kHeader[] = "{\"alg\":\"RS256\",\"typ\":\"JWT\"}";
  jose::b64uEncode(kHeader, sizeof(kHeader) - 1, out);
  out.appendChar('.');
  jose::b64uEncode(claims.getString(), claims.length(), out);
  DataBuffer sig;
  if (!jose::pkSign(jose::algByExactName("rs256"), key->m_pubKey, out.getString(), out.length(), sig, log)) {
    log.logError("Failed to sign string.");
    out.clear();
    return false;
  }
  out.appendChar('.');
  return jose::b64uEncode(sig.getData(), sig.getSize(), out);
}

bool ClsAuthGoogle::ObtainAccessToken(ClsSocket* connection) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ObtainAccessToken");
  m_valid = false;
  m_obtained = 0;
  m_accessToken.clear();
  std::string tokenUrl = auth::googleTokenUrl();
  StringBuffer assertion;
  assertion.setSecure(true);
  if (!buildAssertion(tokenUrl.c_str(), nowSeconds(), assertion, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  std::string host, path;
  splitUrl(tokenUrl, host, path);
  std::vector<std::pair<std::string, std::string>> form = {
      {"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", assertion.getString()}};
  assertion.secureClear();
  bool ok = postTokenForm(connection, m_log.verbose(), host, path, form,
                          "Failed to send HTTP request to get access token.",
                          "Failed to get the HTTP response for the access token.", m_obtained, m_accessToken,
                          m_valid, m_log);
  logSuccessFailure(ok);
  return ok;
}

ClsAuthGoogle* ClsAuthGoogle::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsAuthGoogle*>(caller);
}

}  // namespace varnok
