// The OAuth 1.0a members of Http: the signing settings, the RSA key, the
// Authorization value of a signed request, and the SharePoint Online
// sign-in, which the identity layer above registers.
#include <atomic>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_secure_string.h"
#include "http/cls_http.h"
#include "http/cls_http_internal.h"
#include "http/sharepoint_hook.h"
#include "pubkey/cls_private_key.h"
#include "text/url_coding.h"

namespace varnok {

namespace {

// Set once at start (wireSeams), read by every sign-in.
std::atomic<SharePointSignInFn> g_sharePointSignIn{nullptr};

}  // namespace

void setSharePointSignIn(SharePointSignInFn fn) {
  g_sharePointSignIn.store(fn);
}

SharePointSignInFn sharePointSignIn() {
  return g_sharePointSignIn.load();
}

#define VARNOK_HTTP_OAUTH_TEXT(Name, field)                \
  void _clsHttp::get_##Name(XString& out) {                 \
    CritSecExitor lock(this);                              \
    out.setFromSbUtf8(m_oauth1.field);                     \
  }                                                        \
  void _clsHttp::put_##Name(XString& v) {                   \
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

bool _clsHttp::SetOAuthRsaKey(ClsPrivateKey* key) {
  // The key is read under its lock, taken with this one.
  CritSecPairExitor lock(this, key);
  LogContextExitor ctx(this, "SetOAuthRsaKey");
  m_oauth1.m_rsaKeyDer.secureClear();
  m_oauth1.m_rsaKeyDer.setSecure(true);
  bool ok = key->getPkcs1Der(m_oauth1.m_rsaKeyDer, m_log);
  logSuccessFailure(ok);
  return ok;
}

namespace {

// The Content-Type of the exchange: its own, else (a prepared head) the
// field among its headers.
std::string contentTypeOf(const HttpExchange& ex) {
  if (!ex.contentType.empty()) return ex.contentType;
  for (const HttpField& f : ex.headers)
    if (equalsNoCase(f.name, "Content-Type")) return f.value;
  return std::string();
}

// The parameters of a form body ('+' is a space), signed beside the
// oauth_ ones (RFC 5849 section 3.4.1.3.1).
bool formParams(const HttpExchange& ex, std::vector<std::pair<std::string, std::string>>& out,
                LogBase& log) {
  out.clear();
  if (!ex.reqBody || ex.reqBody->empty() ||
      !containsNoCase(contentTypeOf(ex), "application/x-www-form-urlencoded")) {
    log.logInfo(ex.reqBody ? "Request is not application/x-www-form-urlencoded"
                           : "No HTTP request entity-body params...");
    return false;
  }
  std::string body;
  if (!ex.reqBody->readAll(body, log)) return false;
  LogContextExitor ctx(log, "entityBodyParams");
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    std::string item = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (!item.empty()) {
      for (char& c : item)
        if (c == '+') c = ' ';
      size_t eq = item.find('=');
      DataBuffer n, v;
      urlDecode(item.substr(0, eq).c_str(), n);
      urlDecode(eq == std::string::npos ? "" : item.substr(eq + 1).c_str(), v);
      out.emplace_back(std::string(reinterpret_cast<const char*>(n.getData()), n.getSize()),
                       std::string(reinterpret_cast<const char*>(v.getData()), v.getSize()));
      if (log.verbose()) log.logData("paramName", out.back().first.c_str());
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return true;
}

}  // namespace

std::string _clsHttp::oauth1Authorization(const HttpExchange& ex, const Target& t, AuthState& auth,
                                         LogBase& log) {
  std::string value;
  std::vector<std::pair<std::string, std::string>> form;
  bool hasForm = formParams(ex, form, log);
  // A prepared head sends its own target: that is the URL signed.
  std::string url = t.url;
  if (ex.prepared && !ex.target.empty() && ex.target[0] == '/')
    url = t.scheme + "://" + (t.ipv6 ? "[" + t.host + "]" : t.host) + ":" + std::to_string(t.port) + ex.target;
  if (!oauth1HttpAuthorization(m_oauth1, url, ex.verb, hasForm ? &form : nullptr, value, log)) {
    log.logError("Failed to build request header.");
    auth.buildFailed = true;
    value.clear();
  }
  return value;
}

bool ClsHttp::SharePointOnlineAuth(XString& siteUrl, XString& username, ClsSecureString* password,
                                   ClsBase* extraInfo) {
  (void)extraInfo;  // accepted and not read
  XString pw;
  const bool havePassword = copySecretOf(password, pw);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SharePointOnlineAuth");
  const SharePointSignInFn signIn = g_sharePointSignIn.load();
  if (!signIn) {
    m_log.logError("This method is not available in this build: the SharePoint sign-in waits for the request bodies of the HTTP client.");
    logSuccessFailure(false);
    return false;
  }
  if (!havePassword) {
    m_log.logError("A SecureString password is required.");
    logSuccessFailure(false);
    return false;
  }
  bool ok = signIn(*this, m_sessionLog, siteUrl.getUtf8(), username.getUtf8(), pw, nullptr, m_log);
  pw.secureClear();
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
