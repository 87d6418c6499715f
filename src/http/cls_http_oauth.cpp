// The OAuth 1.0a members of Http: the signing settings, the RSA key, the
// Authorization value of a signed request, and the SharePoint Online
// sign-in, which the identity layer above registers.
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_secure_string.h"
#include "http/cls_http.h"
#include "http/cls_http_internal.h"
#include "http/sharepoint_hook.h"
#include "pubkey/cls_private_key.h"

namespace varnok {

namespace {

SharePointSignInFn g_sharePointSignIn = nullptr;

}  // namespace

void setSharePointSignIn(SharePointSignInFn fn) { g_sharePointSignIn = fn; }

#define VARNOK_HTTP_OAUTH_TEXT(Name, field)                \
  void ClsHttp::get_##Name(XString& out) {                 \
    CritSecExitor lock(this);                              \
    out.setFromSbUtf8(m_oauth1.field);                     \
  }                                                        \
  void ClsHttp::put_##Name(XString& v) {                   \
    CritSecExitor lock(this);                              \
    m_oauth1.field.setSb(v.getUtf8Sb());                   \
  }
VARNOK_HTTP_OAUTH_TEXT(OAuthCallback, m_callback)
VARNOK_HTTP_OAUTH_TEXT(OAuthConsumerKey, m_consumerKey)
VARNOK_HTTP_OAUTH_TEXT(OAuthConsumerSecret, m_consumerSecret)
VARNOK_HTTP_OAUTH_TEXT(OAuthRealm, m_realm)
VARNOK_HTTP_OAUTH_TEXT(OAuthSigMethod, m_signatureMethod)
VARNOK_HTTP_OAUTH_TEXT(OAuthToken, m_token)
VARNOK_HTTP_OAUTH_TEXT(OAuthTokenSecret, m_tokenSecret)
VARNOK_HTTP_OAUTH_TEXT(OAuthVerifier, m_verifier)
#undef VARNOK_HTTP_OAUTH_TEXT

bool ClsHttp::SetOAuthRsaKey(ClsPrivateKey* key) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetOAuthRsaKey");
  m_oauth1.m_rsaKeyDer.secureClear();
  m_oauth1.m_rsaKeyDer.setSecure(true);
  bool ok;
  {
    CritSecExitor keyLock(key);
    ok = key->getPkcs1Der(m_oauth1.m_rsaKeyDer, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

std::string ClsHttp::oauth1Authorization(const HttpExchange& ex, const Target& t, AuthState& auth,
                                         LogBase& log) {
  std::string value;
  if (!oauth1HttpAuthorization(m_oauth1, t.url, ex.verb, nullptr, value, log)) {
    log.logError("Failed to build request header.");
    auth.buildFailed = true;
    value.clear();
  }
  return value;
}

bool ClsHttp::SharePointOnlineAuth(XString& siteUrl, XString& username, ClsSecureString* password,
                                   ClsBase* extraInfo) {
  (void)extraInfo;  // accepted and not read
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SharePointOnlineAuth");
  if (!g_sharePointSignIn) {
    m_log.logError("This method is not available in this build: the SharePoint sign-in waits for the request bodies of the HTTP client.");
    logSuccessFailure(false);
    return false;
  }
  XString pw;
  pw.setSecureX(true);
  if (!password || !password->getSecStr(pw, m_log)) {
    m_log.logError("A SecureString password is required.");
    logSuccessFailure(false);
    return false;
  }
  bool ok = g_sharePointSignIn(*this, m_sessionLog, siteUrl.getUtf8(), username.getUtf8(), pw, nullptr,
                               m_log);
  pw.secureClear();
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
