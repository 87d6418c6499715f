// _clsHttp: what makes a connecting object an HTTP client. On top of the
// connection, TLS and proxy settings it holds the HTTP settings with the
// standing request headers, the kept-alive connection pool, cookies, the disk
// cache and the result of the latest exchange, and runs the one request road
// (httpRequest, with httpRequestStr and httpRequestBody over it) that Http,
// Atom, Rss, Spider and the archive builder all send through. The exchange is
// in cls_http_request.cpp, authentication and the cache steps in
// cls_http_auth.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/xstring.h"
#include "http/cls_cache.h"
#include "http/http_conn_pool.h"
#include "http/http_cookies.h"
#include "http/http_reader.h"
#include "http/http_request_body.h"
#include "http/http_response.h"
#include "http/oauth1_params.h"
#include "net/tcp_settings.h"

namespace varnok {

class ClsCache;
class ClsPrivateKey;
class ClsSecureString;
class ProgressEvent;
class ProgressMonitor;
class SocketParams;
struct HttpAuthAnswer;

// One request of the engine and what came back.
struct HttpExchange {
  std::string verb = "GET";
  std::string url;
  int64_t rangeStart = -1;  // a "Range: bytes=N-" request when 0 or more
  // Chooses the sink of the final response's body (a download picks it once
  // the final response header is known, so that an error page never touches
  // the file); null keeps it in `body`.
  std::function<HttpBodySink*(const HttpResponseHeader&, LogBase&)> chooseSink;
  std::string body;  // the final body when no sink took it (decoded)
  bool bodyToSink = false;
  bool sinkFailed = false;
  // The body did not decode: `body` holds it as it was received.
  bool decodeFailed = false;
  // Without its own Accept-Encoding a prepared head gets the AllowGzip one
  // (a SynchronousRequest sends what its request holds).
  bool addAcceptEncoding = true;
  bool completed = false;  // a final response was read in full
  bool fromCache = false;
  bool cachedAuthorized = false;  // the cached copy answered a request with credentials
  // The request's own header fields, sent after the standing headers in
  // their order; a name given here replaces the standing field of that name.
  // Host, Content-Length and Transfer-Encoding are the engine's own.
  std::vector<HttpField> headers;
  // The body, sent by every verb but GET and HEAD with its Content-Length
  // (null: none). Content-Type goes with it when not empty.
  HttpRequestBody* reqBody = nullptr;
  std::string contentType;
  // The final response came before the whole body had gone out (an early
  // refusal, or a final status in place of 100 Continue).
  bool answeredEarly = false;
  // A head prepared by the request model: `headers` are written as they
  // stand (Content-Type and Content-Length included), the Cookie line at
  // `cookieSlot`, no standing header; `target` replaces the URL's path and
  // query, `hostValue` (when set) the Host value.
  bool prepared = false;
  std::string target;
  std::string hostValue;
  std::string httpVersion = "1.1";
  size_t cookieSlot = 0;
};

// What one body-less request of httpRequestBody came to.
struct HttpRequestOutcome {
  bool completed = false;  // a final response was read in full
  bool fromCache = false;
  int status = 0;
};

class _clsHttp : public _clsTls {
 public:
  _clsHttp();
  ~_clsHttp() override;

  // ---- standing headers and simple settings ----
  void get_Accept(XString& out) { getStanding("Accept", out); }
  void put_Accept(XString& v) { putStanding("Accept", v); }
  void get_AcceptCharset(XString& out) { getStanding("Accept-Charset", out); }
  void put_AcceptCharset(XString& v) { putStanding("Accept-Charset", v); }
  void get_AcceptLanguage(XString& out) { getStanding("Accept-Language", out); }
  void put_AcceptLanguage(XString& v) { putStanding("Accept-Language", v); }
  void get_Connection(XString& out) { getStanding("Connection", out); }
  void put_Connection(XString& v) { putStanding("Connection", v); }
  void get_Referer(XString& out) { getStanding("Referer", out); }
  void put_Referer(XString& v) { putStanding("Referer", v); }
  void get_UserAgent(XString& out) { getStanding("User-Agent", out); }
  virtual void put_UserAgent(XString& v) { putStanding("User-Agent", v); }

  bool get_AllowGzip() { return m_allowGzip; }
  void put_AllowGzip(bool b) { m_allowGzip = b; }
  bool get_AllowHeaderFolding() { return m_allowFolding; }
  void put_AllowHeaderFolding(bool b) { m_allowFolding = b; }
  bool get_AutoAddHostHeader() { return m_autoHost; }
  void put_AutoAddHostHeader(bool b);
  bool get_KeepResponseBody() { return m_keepResponseBody; }
  void put_KeepResponseBody(bool b) { m_keepResponseBody = b; }
  bool get_SendCookies() { return m_sendCookies; }
  void put_SendCookies(bool b) { m_sendCookies = b; }
  bool get_SaveCookies() { return m_saveCookies; }
  void put_SaveCookies(bool b) { m_saveCookies = b; }
  void get_CookieDir(XString& out) { out.setFromUtf8(m_cookieDir.c_str()); }
  void put_CookieDir(XString& v) { m_cookieDir = v.getUtf8(); }
  void get_RedirectVerb(XString& out) { out.setFromUtf8(m_redirectVerb.c_str()); }
  void put_RedirectVerb(XString& v) { m_redirectVerb = v.getUtf8(); }
  void get_RequiredContentType(XString& out) { out.setFromUtf8(m_requiredContentType.c_str()); }
  void put_RequiredContentType(XString& v);
  void get_StreamResponseBodyPath(XString& out) { out.setFromUtf8(m_streamPath.c_str()); }
  void put_StreamResponseBodyPath(XString& v) { m_streamPath = v.getUtf8(); }
  void get_SessionLogFilename(XString& out) { out.setFromUtf8(m_sessionLog.c_str()); }
  void put_SessionLogFilename(XString& v) {
    m_sessionLog = v.getUtf8();
    m_pool.setSessionLog(m_sessionLog);
  }
  int get_MaxConnections() { return m_pool.max(); }
  void put_MaxConnections(int n) { m_pool.setMax(n); }
  bool get_BasicAuth() { return m_authMethod == "basic"; }
  void put_BasicAuth(bool b) { setAuthSwitch("basic", b); }
  bool get_DigestAuth() { return m_authMethod == "digest"; }
  void put_DigestAuth(bool b) { setAuthSwitch("digest", b); }
  bool get_NtlmAuth() { return m_authMethod == "ntlm"; }
  void put_NtlmAuth(bool b) { setAuthSwitch("ntlm", b); }
  bool get_NegotiateAuth() { return m_authMethod == "negotiate"; }
  void put_NegotiateAuth(bool b) { setAuthSwitch("negotiate", b); }
  bool get_OAuth1() { return m_authMethod == "oauth1"; }
  void put_OAuth1(bool b) { setAuthSwitch("oauth1", b); }
  bool get_IgnoreNoCache() { return m_ignoreNoCache; }
  void put_IgnoreNoCache(bool b) { m_ignoreNoCache = b; }
  bool get_IgnoreMustRevalidate() { return m_ignoreMustRevalidate; }
  void put_IgnoreMustRevalidate(bool b) { m_ignoreMustRevalidate = b; }
  int get_DefaultFreshPeriod() { return m_defaultFreshPeriod; }
  void put_DefaultFreshPeriod(int v) { m_defaultFreshPeriod = v; }
  int get_FreshnessAlgorithm() { return m_freshnessAlgorithm; }
  void put_FreshnessAlgorithm(int v) { m_freshnessAlgorithm = v; }
  int get_LMFactor() { return m_lmFactor; }
  void put_LMFactor(int v) { m_lmFactor = v; }
  int get_MaxFreshPeriod() { return m_maxFreshPeriod; }
  void put_MaxFreshPeriod(int v) { m_maxFreshPeriod = v < 1 ? 1 : v; }
  int get_MinFreshPeriod() { return m_minFreshPeriod; }
  void put_MinFreshPeriod(int v) { m_minFreshPeriod = v < 1 ? 1 : v; }
  bool get_FetchFromCache() { return m_fetchFromCache; }
  void put_FetchFromCache(bool b) { m_fetchFromCache = b; }
  bool get_UpdateCache() { return m_updateCache; }
  void put_UpdateCache(bool b) { m_updateCache = b; }
  int get_NumCacheLevels();
  void put_NumCacheLevels(int n);
  int get_NumCacheRoots();
  bool get_FollowRedirects() { return m_followRedirects; }
  void put_FollowRedirects(bool b) { m_followRedirects = b; }
  unsigned get_MaxResponseSize() { return m_maxResponseSize; }
  void put_MaxResponseSize(unsigned v) { m_maxResponseSize = v; }
  int get_MaxUrlLen() { return m_maxUrlLen; }
  void put_MaxUrlLen(int v) { m_maxUrlLen = v; }
  bool get_MimicFireFox() { return m_mimicFireFox; }
  void put_MimicFireFox(bool b);
  bool get_MimicIE() { return m_mimicIE; }
  void put_MimicIE(bool b);
  int get_ReadTimeout() { return static_cast<int>(m_readTimeoutMs / 1000); }
  void put_ReadTimeout(int secs) {
    m_readTimeoutMs = secs > 0 ? static_cast<uint32_t>(secs) * 1000 : 0;
  }
  void get_AuthToken(XString& out) { out.copyFromX(m_authToken); }
  void put_AuthToken(XString& v);
  void get_Login(XString& out) { out.copyFromX(m_login); }
  void put_Login(XString& v) { m_login.copyFromX(v); }
  void get_LoginDomain(XString& out) { out.copyFromX(m_loginDomain); }
  void put_LoginDomain(XString& v) { m_loginDomain.copyFromX(v); }
  void get_Password(XString& out) { out.copyFromX(m_password); }
  void put_Password(XString& v);
  void get_ProxyLoginDomain(XString& out) { get_HttpProxyDomain(out); }
  void put_ProxyLoginDomain(XString& v) { put_HttpProxyDomain(v); }
  // OAuth 1.0a settings (cls_http_oauth.cpp), under the object lock.
#define VARNOK_HTTP_OAUTH_TEXT(Name) \
  void get_##Name(XString& out);     \
  void put_##Name(XString& v);
  VARNOK_HTTP_OAUTH_TEXT(OAuthCallback)
  VARNOK_HTTP_OAUTH_TEXT(OAuthConsumerKey)
  VARNOK_HTTP_OAUTH_TEXT(OAuthConsumerSecret)
  VARNOK_HTTP_OAUTH_TEXT(OAuthRealm)
  VARNOK_HTTP_OAUTH_TEXT(OAuthSigMethod)
  VARNOK_HTTP_OAUTH_TEXT(OAuthToken)
  VARNOK_HTTP_OAUTH_TEXT(OAuthTokenSecret)
  VARNOK_HTTP_OAUTH_TEXT(OAuthVerifier)
#undef VARNOK_HTTP_OAUTH_TEXT

  // ---- latest exchange ----
  int get_LastStatus() {
    return m_lastStatus;
  }
  void get_LastStatusText(XString& out) {
    out.setFromUtf8(m_lastHeader.m_statusText.c_str());
  }
  void get_LastResponseHeader(XString& out) {
    out.setFromUtf8(m_lastHeader.m_text.c_str());
  }
  void get_LastContentType(XString& out);
  void get_LastModDate(XString& out);
  void get_LastHeader(XString& out) {
    out.setFromUtf8(m_lastRequestHeader.c_str());
  }
  void get_LastResponseBody(XString& out) {
    out.setFromUtf8(m_lastResponseBody.c_str());
  }
  void get_FinalRedirectUrl(XString& out) {
    out.setFromUtf8(m_finalRedirectUrl.c_str());
  }
  bool get_WasRedirected() {
    return m_wasRedirected;
  }

  // ---- methods of every HTTP object ----
  void AddCacheRoot(XString& dir);
  bool GetCacheRoot(int index, XString& out);
  bool SetPassword(ClsSecureString* secureString);
  bool SetSecurePassword(ClsSecureString* secureString);
  bool SetOAuthRsaKey(ClsPrivateKey* key);

  // ---- the request road ----
  // Runs a request through redirects, authentication and the lost-connection
  // retry. False when no final response was read in full.
  bool httpRequest(HttpExchange& ex, SocketParams& sp, LogBase& log);
  // One body-less request (verb GET, PUT, DELETE ...): the body as text by the
  // response charset, kept as LastResponseBody when KeepResponseBody is set or
  // it is at most 64 KiB. False without a full response or with a status of
  // 400 or more (the body is still given). `outcome`, `maxBody` as for
  // httpRequestBody.
  bool httpRequestStr(const char* verb, XString& url, XString& outText, ProgressMonitor* pm,
                      LogBase& log, HttpRequestOutcome* outcome = nullptr, unsigned maxBody = 0);
  // One body-less request, the body as received (un-gzipped). `maxBody`
  // bounds the body after un-gzip for this request (0: MaxResponseSize).
  // False without a full response (the body is then empty) or with a status
  // of 400 or more.
  bool httpRequestBody(const char* verb, const std::string& url, std::string& body,
                       ProgressMonitor* pm, LogBase& log, HttpRequestOutcome* outcome = nullptr,
                       unsigned maxBody = 0);
  void bodyToText(const std::string& body, const HttpResponseHeader& h, XString& out);
  void warnIfLoginHasDomain(LogBase& log);
  bool passwordFromSecureString(const char* method, ClsSecureString* s);

  const HttpResponseHeader& lastResponseHeader() const {
    return m_lastHeader;
  }
  // A standing request header set (the first field of the name updated, else
  // appended); an empty value removes every field of the name.
  void setStandingHeader(const std::string& name, const std::string& value);
  // A standing field appended (a name may repeat), and all fields removed:
  // the archive builder's own header lines.
  void addStandingField(const std::string& name, const std::string& value);
  void clearStandingFields();
  HttpConnPool& pool() {
    return m_pool;
  }
  CookieStore& cookies() {
    return m_cookies;
  }
  ClsCache* cache() {
    return m_cache;
  }
  // The cookie folder (and the first host's jar in it), the cache roots
  // (and the first URL's entry) and the session-log file of one call,
  // resolved when the call begins and held to its end: Set-Cookie answers
  // and fetched responses are saved there, and the traffic logged there,
  // whatever the paths name by then. httpRequest holds them for its
  // request; a call of several requests holds them from its start. A hold
  // made while one is held leaves that one in force.
  class CallFiles {
   public:
    CallFiles(_clsHttp& http, const std::string& host, const std::string& url);
    ~CallFiles();
    CallFiles(const CallFiles&) = delete;
    CallFiles& operator=(const CallFiles&) = delete;

   private:
    CookieStore::Call m_cookies;
    std::unique_ptr<ClsCache::Hold> m_cache;
    HttpConnPool::LogHold m_sessionLog;
  };
  std::unique_ptr<CallFiles> holdCallFiles(const std::string& url);

 protected:
  struct Target;
  struct AuthState;
  // Whether a redirect to `url` (absolute) is followed; a class that keeps
  // its requests to some origins refuses the others, and the redirect is
  // then the response.
  virtual bool mayFollowRedirect(const std::string& url, LogBase& log) {
    (void)url;
    (void)log;
    return true;
  }
  void getStanding(const char* name, XString& out);
  void putStanding(const char* name, XString& v);
  void setStandingField(const std::string& name, const std::string& value);
  void removeStandingField(const std::string& name);
  const std::string* standingField(const std::string& name) const;
  void setAuthSwitch(const char* word, bool on);
  bool substituteUrlVars(std::string& url, LogBase& log);

  bool loadTarget(const std::string& url, Target& t, LogBase& log);
  std::string poolKey(const Target& t);
  std::unique_ptr<HttpConnection> connect(const Target& t, const std::string& key, SocketParams& sp,
                                          LogBase& log);
  bool buildHead(const HttpExchange& ex, const Target& t, const std::string& authorization,
                 const std::string& proxyAuth, const std::string& cookieLine,
                 const std::string& conditional, std::string& out, LogBase& log);
  bool oneExchange(HttpExchange& ex, const Target& t, AuthState& auth, HttpResponseHeader& h,
                   bool& retryable, SocketParams& sp, LogBase& log);
  std::string authorizationFor(const HttpExchange& ex, const Target& t, AuthState& auth,
                               LogBase& log);
  bool answerChallenge(const HttpExchange& ex, const Target& t, const HttpResponseHeader& h,
                       AuthState& auth, LogBase& log);
  std::string proxyAuthorization(const Target& t, const HttpResponseHeader* h, LogBase& log);
  bool answerProxyChallenge(const Target& t, const HttpResponseHeader& h, AuthState& auth,
                            LogBase& log);
  // The OAuth 1.0a Authorization value for the request; empty with
  // auth.buildFailed set when it cannot be made.
  std::string oauth1Authorization(const HttpExchange& ex, const Target& t, AuthState& auth,
                                  LogBase& log);
  void storeCookies(const Target& t, const HttpResponseHeader& h, const OpenWait& wait,
                    LogBase& log);
  void cookieHeader(const Target& t, std::string& out, LogBase& log);
  // Serves a fresh cached copy (or, with serveStale, any copy) into the
  // exchange when it was stored for a request like `reqHead` (its Vary
  // fields); for a stale one gives its entity tag for revalidation.
  bool cacheLookup(HttpExchange& ex, const Target& t, const std::string& reqHead, std::string& etag,
                   bool serveStale, LogBase& log);
  void cacheRefresh(const Target& t, const HttpResponseHeader& notModified,
                    const HttpResponseHeader& stored, bool authorized, LogBase& log);
  bool deliverCached(HttpExchange& ex, LogBase& log);
  // Keeps a final response as a shared cache may: `authorized` when the
  // request carried credentials (a header or an authenticated connection).
  void cacheStore(const std::string& reqHead, bool authorized, const Target& t,
                  const HttpResponseHeader& h, const std::string& body, const OpenWait& wait,
                  LogBase& log);
  int64_t cacheFreshSeconds(const HttpResponseHeader& h, bool authorized) const;

  // settings
  std::vector<HttpField> m_standing;
  bool m_allowGzip = true;
  bool m_allowFolding = true;
  bool m_autoHost = true;
  bool m_keepResponseBody = false;
  bool m_sendCookies = true;
  bool m_saveCookies = true;
  bool m_hasContentType = false;
  std::string m_cookieDir;
  std::string m_redirectVerb = "GET";
  std::string m_requiredContentType;
  std::string m_streamPath;
  std::string m_sessionLog;
  std::string m_authMethod;
  bool m_ignoreNoCache = false;
  bool m_ignoreMustRevalidate = false;
  int m_defaultFreshPeriod = 10080;
  int m_freshnessAlgorithm = 1;
  int m_lmFactor = 25;
  int m_maxFreshPeriod = 525600;
  int m_minFreshPeriod = 30;
  bool m_fetchFromCache = false;
  bool m_updateCache = false;
  bool m_followRedirects = true;
  unsigned m_maxResponseSize = 0;
  int m_maxUrlLen = 2000;
  bool m_mimicFireFox = false;
  bool m_mimicIE = false;
  uint32_t m_readTimeoutMs = 60000;
  XString m_authToken;
  XString m_login;
  XString m_loginDomain;
  XString m_password;
  OAuth1Params m_oauth1;
  std::map<std::string, std::string> m_urlVars;

  // state
  HttpConnPool m_pool;
  CookieStore m_cookies;
  ClsCache* m_cache = nullptr;
  // A Digest challenge answered before, reused with the next nonce count so
  // that later requests to its origin need no 401 each; and the answer under
  // way to a proxy's NTLM challenge.
  struct DigestReuse;
  std::shared_ptr<DigestReuse> m_digestReuse;
  std::shared_ptr<HttpAuthAnswer> m_proxyAnswer;
  // The TLS settings the kept TLS session was made under.
  std::string m_keptTlsGeneration;
  int m_lastStatus = 0;
  HttpResponseHeader m_lastHeader;
  std::string m_lastRequestHeader;
  std::string m_lastResponseBody;
  std::string m_finalRedirectUrl;
  bool m_wasRedirected = false;
  bool m_renderOnly = false;
  std::string m_rendered;
};

}  // namespace varnok
