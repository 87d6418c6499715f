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
#include "text/url_coding.h"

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
  esc.jsonEscape();
  out.appendChar('"');
  out.appendSb(esc);
  out.appendChar('"');
}

void appendFormParam(StringBuffer& out, const char* name, const StringBuffer& value) {
  if (out.length()) out.appendChar('&');
  out.append(name);
  out.appendChar('=');
  urlEncodeUnreserved(value.getString(), value.length(), out);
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

bool failWaitingForHttp(ClsBase* obj, LogBase& log) {
  log.logError("This method is not available in this build: it waits for the HTTP client.");
  obj->logSuccessFailure(false);
  return false;
}

// ---------------------------------------------------------------- AzureAD

ClsAuthAzureAD* ClsAuthAzureAD::createNewCls() { return new (std::nothrow) ClsAuthAzureAD(); }

ClsAuthAzureAD::ClsAuthAzureAD() {
  m_clientSecret.setSecureX(true);
  m_accessToken.setSecureX(true);
}

int ClsAuthAzureAD::get_NumSecondsRemaining() { return remaining(m_valid, m_obtained, m_lifetime); }

bool ClsAuthAzureAD::buildTokenRequest(StringBuffer& path, StringBuffer& form, LogBase& log) {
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
  appendFormParam(form, "client_id", m_clientId.getUtf8Sb());
  appendFormParam(form, "client_secret", m_clientSecret.getUtf8Sb());
  appendFormParam(form, "resource", m_resource.getUtf8Sb());
  appendFormParam(form, "grant_type", StringBuffer("client_credentials"));
  return true;
}

bool ClsAuthAzureAD::ObtainAccessToken(ClsSocket* connection) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ObtainAccessToken");
  (void)connection;
  m_valid = false;
  m_obtained = 0;
  m_accessToken.clear();
  StringBuffer path, form;
  if (!buildTokenRequest(path, form, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  form.secureClear();
  return failWaitingForHttp(this, m_log);
}

ClsAuthAzureAD* ClsAuthAzureAD::LoadTaskCaller(ClsTask* task) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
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
  (void)connection;
  m_valid = false;
  m_obtained = 0;
  m_accessToken.clear();
  StringBuffer assertion;
  if (!buildAssertion(auth::googleTokenUrl().c_str(), nowSeconds(), assertion, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  assertion.secureClear();
  return failWaitingForHttp(this, m_log);
}

ClsAuthGoogle* ClsAuthGoogle::LoadTaskCaller(ClsTask* task) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsAuthGoogle*>(caller);
}

}  // namespace varnok
