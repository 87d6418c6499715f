// The HTTP client object behind the Python type Http: connection, TLS and
// proxy settings (the connecting mix-ins), the HTTP settings with the
// standing request headers, the kept-alive connection pool, cookies, the
// disk cache, and the result of the last exchange. The exchange itself is
// in cls_http_request.cpp, authentication in http_auth.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/xstring.h"
#include "http/http_conn_pool.h"
#include "http/http_cookies.h"
#include "http/http_reader.h"
#include "http/http_request_body.h"
#include "http/http_response.h"
#include "http/oauth1_params.h"
#include "net/tcp_settings.h"

namespace varnok {

class ClsBinData;
class ClsCache;
class ClsCert;
class ClsJsonObject;
class ClsHashtable;
class ClsSecureString;
class ClsHttpRequest;
class ClsHttpResponse;
class ClsPrivateKey;
class ClsSecureString;
class HttpRequestModel;
class ClsStringBuilder;
class ClsTask;
class ProgressEvent;
class ProgressMonitor;
class SocketParams;
class UrlObject;
class HttpCacheStore;
class _vnAwsS3;
struct S3Call;
class SystemCerts;
struct HttpAuthAnswer;
struct HttpBodyRequest;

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

// Registers what lower layers reach the HTTP client through (the time-stamp
// poster of CMS signing, the fetcher of certificate revocation checks);
// module initialisation calls it once.
void registerHttpServices();

class ClsHttp : public _clsTls {
 public:
  static constexpr int kClassId = 46;
  static ClsHttp* createNewCls();
  ClsHttp();
  ~ClsHttp() override;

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
  void put_UserAgent(XString& v) { putStanding("User-Agent", v); }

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
  int get_SendBufferSize();
  void put_SendBufferSize(int n);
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
  void put_ReadTimeout(int secs) { m_readTimeoutMs = secs > 0 ? static_cast<uint32_t>(secs) * 1000 : 0; }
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
  void put_BandwidthThrottleUp(int v) override;
  void put_BandwidthThrottleDown(int v) override;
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

  // ---- S3 settings (cls_http_s3.cpp) ----
  void get_AwsAccessKey(XString& out);
  void put_AwsAccessKey(XString& v);
  void get_AwsSecretKey(XString& out);
  void put_AwsSecretKey(XString& v);
  void get_AwsRegion(XString& out);
  void put_AwsRegion(XString& v);
  int get_AwsSignatureVersion();
  void put_AwsSignatureVersion(int v);
  void get_AwsEndpoint(XString& out);
  void put_AwsEndpoint(XString& v);
  void get_AwsSubResources(XString& out);
  void put_AwsSubResources(XString& v);
  bool get_S3Ssl();
  void put_S3Ssl(bool b);

  // ---- last exchange ----
  int get_LastStatus() { return m_lastStatus; }
  void get_LastStatusText(XString& out) { out.setFromUtf8(m_lastHeader.m_statusText.c_str()); }
  void get_LastResponseHeader(XString& out) { out.setFromUtf8(m_lastHeader.m_text.c_str()); }
  void get_LastContentType(XString& out);
  void get_LastModDate(XString& out);
  void get_LastHeader(XString& out) { out.setFromUtf8(m_lastRequestHeader.c_str()); }
  void get_LastResponseBody(XString& out) { out.setFromUtf8(m_lastResponseBody.c_str()); }
  void get_FinalRedirectUrl(XString& out) { out.setFromUtf8(m_finalRedirectUrl.c_str()); }
  bool get_WasRedirected() { return m_wasRedirected; }

  // ---- methods ----
  void ClearHeaders();
  bool HasRequestHeader(XString& name);
  bool GetRequestHeader(XString& name, XString& out);
  void SetRequestHeader(XString& name, XString& value);
  void RemoveRequestHeader(XString& name);
  bool SetUrlVar(XString& name, XString& value);
  void ClearUrlVars();
  void ClearInMemoryCookies();
  bool GetCookieXml(XString& domain, XString& out);
  bool SetCookieXml(XString& domain, XString& xml);
  bool GetDomain(XString& url, XString& out);
  bool GetUrlPath(XString& url, XString& out);
  bool UrlEncode(XString& text, XString& out);
  bool UrlDecode(XString& text, XString& out);
  bool GenTimeStamp(XString& out);
  bool ExtractMetaRefreshUrl(XString& html, XString& out);
  bool CloseAllConnections(ProgressEvent* pev);
  void DnsCacheClear();
  bool RenderGet(XString& url, XString& out);
  bool SetPassword(ClsSecureString* secureString);
  bool SetSecurePassword(ClsSecureString* secureString);

  bool QuickGetStr(XString& url, XString& out, ProgressEvent* pev);
  bool QuickDeleteStr(XString& url, XString& out, ProgressEvent* pev);
  bool QuickPutStr(XString& url, XString& out, ProgressEvent* pev);
  bool QuickGetSb(XString& url, ClsStringBuilder* sb, ProgressEvent* pev);
  bool QuickGet(XString& url, DataBuffer& out, ProgressEvent* pev);
  bool QuickGetBd(XString& url, ClsBinData* bd, ProgressEvent* pev);
  bool DownloadBd(XString& url, ClsBinData* bd, ProgressEvent* pev);
  bool DownloadSb(XString& url, XString& charset, ClsStringBuilder* sb, ProgressEvent* pev);
  bool DownloadHash(XString& url, XString& alg, XString& encoding, XString& out,
                    ProgressEvent* pev);
  bool Download(XString& url, XString& path, ProgressEvent* pev);
  bool DownloadAppend(XString& url, XString& path, ProgressEvent* pev);
  bool ResumeDownload(XString& url, XString& path, ProgressEvent* pev);
  bool ResumeDownloadBd(XString& url, ClsBinData* bd, ProgressEvent* pev);

  ClsHttp* LoadTaskCaller(ClsTask* task);

  // cache members
  void AddCacheRoot(XString& dir);
  bool GetCacheRoot(int index, XString& out);

  // Request methods with bodies and the request-object roads
  // (cls_http_body_requests.cpp, cls_http_response_requests.cpp).
  bool PostBinary(XString& url, DataBuffer& bytes, XString& contentType, bool md5, bool gzip,
                  XString& out);
  bool PutBinary(XString& url, DataBuffer& bytes, XString& contentType, bool md5, bool gzip,
                 XString& out);
  bool PutText(XString& url, XString& text, XString& charset, XString& contentType, bool md5,
               bool gzip, XString& out);
  bool XmlRpc(XString& url, XString& xml, XString& out);
  bool XmlRpcPut(XString& url, XString& xml, XString& out);
  ClsHttpResponse* PText(XString& verb, XString& url, XString& text, XString& charset,
                         XString& contentType, bool md5, bool gzip);
  ClsHttpResponse* PTextSb(XString& verb, XString& url, ClsStringBuilder* sb, XString& charset,
                           XString& contentType, bool md5, bool gzip);
  ClsHttpResponse* PBinary(XString& verb, XString& url, DataBuffer& bytes, XString& contentType,
                           bool md5, bool gzip);
  ClsHttpResponse* PBinaryBd(XString& verb, XString& url, ClsBinData* bd, XString& contentType,
                             bool md5, bool gzip);
  ClsHttpResponse* PFile(XString& verb, XString& url, XString& localPath, XString& contentType,
                         bool md5, bool gzip);
  ClsHttpResponse* PostJson(XString& url, XString& json);
  ClsHttpResponse* PostJson2(XString& url, XString& contentType, XString& json);
  ClsHttpResponse* PostJson3(XString& url, XString& contentType, ClsJsonObject* json);
  ClsHttpResponse* PostXml(XString& url, XString& xml, XString& charset);
  ClsHttpResponse* PostUrlEncoded(XString& url, ClsHttpRequest* req);
  ClsHttpResponse* GetHead(XString& url);
  ClsHttpResponse* SynchronousRequest(XString& domain, int port, bool ssl, ClsHttpRequest* req);
  ClsHttpResponse* QuickGetObj(XString& url);
  ClsHttpResponse* QuickRequest(XString& verb, XString& url);
  bool G_SvcOauthAccessToken(XString& iss, XString& scope, XString& sub, int numSec, ClsCert* cert,
                             XString& out);
  bool G_SvcOauthAccessToken2(ClsHashtable* params, int numSec, ClsCert* cert, XString& out);
  ClsCert* GetServerSslCert(XString& domain, int port);

  bool CreateOcspRequest(ClsBase* requestDetails, ClsBase* ocspRequest);
  bool CreateTimestampRequest(XString& hashAlg, XString& hashVal, XString& reqPolicyOid,
                              bool addNonce, bool requestTsaCert, ClsBase* timestampToken);
  int OcspCheck(XString& domain, int port);
  int ParseOcspReply(ClsBase* ocspReply, ClsBase* replyData);
  bool S3_CreateBucket(XString& bucketName);
  bool S3_DeleteBucket(XString& bucketName);
  ClsHttpResponse* S3_DeleteMultipleObjects(XString& bucketName, ClsBase* objectNames);
  bool S3_DeleteObject(XString& bucketName, XString& objectName);
  bool S3_DownloadBd(XString& bucketName, XString& objectName, ClsBase* bd);
  bool S3_DownloadBytes(XString& bucketName, XString& objectName, DataBuffer& out);
  bool S3_DownloadFile(XString& bucketName, XString& objectName, XString& localFilePath);
  bool S3_DownloadString(XString& bucketName, XString& objectName, XString& charset, XString& out);
  int S3_FileExists(XString& bucketName, XString& objectName);
  bool S3_GenerateUrl(XString& bucketName, XString& path, ClsBase* expire, XString& out);
  bool S3_GenerateUrlV4(bool useHttps, XString& bucketName, XString& path, int numSecondsValid,
                        XString& awsService, XString& out);
  bool S3_GenPresignedUrl(XString& httpVerb, bool useHttps, XString& bucketName, XString& path,
                          int numSecondsValid, XString& awsService, XString& out);
  bool S3_ListBucketObjects(XString& bucketName, XString& out);
  bool S3_ListBuckets(XString& out);
  bool S3_UploadBd(ClsBase* bd, XString& contentType, XString& bucketName, XString& objectName);
  bool S3_UploadBytes(DataBuffer& contentBytes, XString& contentType, XString& bucketName,
                      XString& objectName);
  bool S3_UploadFile(XString& localFilePath, XString& contentType, XString& bucketName,
                     XString& objectName);
  bool S3_UploadString(XString& objectContent, XString& charset, XString& contentType,
                       XString& bucketName, XString& objectName);
  bool SetOAuthRsaKey(ClsPrivateKey* key);
  bool SetSslClientCert(ClsCert* cert);
  bool SetSslClientCertPem(XString& pemDataOrPath, XString& pemPassword);
  bool SetSslClientCertPfx(XString& pfxPath, XString& pfxPassword);
  bool SharePointOnlineAuth(XString& siteUrl, XString& username, ClsSecureString* password,
                            ClsBase* extraInfo);
  int VerifyTimestampReply(ClsBase* timestampReply, ClsBase* tsaCert);
  void SetSslCertRequirement(XString& name, XString& value);

  // ---- S3 (cls_http_s3.cpp) ----
  bool s3Prepare(S3Call& c, LogBase& log);
  bool s3Exchange(S3Call& c, HttpExchange& ex, SocketParams& sp, LogBase& log);
  bool s3TextOp(const char* method, S3Call& c, XString& out, int wantStatus);
  int s3_downloadObject(S3Call& c, DataBuffer* mem, const std::string* filePath, LogBase& log);
  bool s3_downloadToBuffer(const char* method, XString& bucket, XString& object, DataBuffer& out);
  bool s3__uploadData(S3Call& c, LogBase& log);
  bool s3UploadMemory(const char* method, const DataBuffer& bytes, XString& contentType,
                      XString& bucket, XString& object);
  std::string buildS3DeleteXml(ClsBase* objectNames, LogBase& log);
  bool s3_UploadFileInner(XString& path, XString& contentType, XString& bucket, XString& object,
                          LogBase& log);
  bool s3_GenerateUrlV4(const std::string& verb, bool https, XString& bucket, XString& path,
                        int seconds, XString& service, XString& out, LogBase& log);

  // ---- engine ----
  // Runs a request through redirects, authentication and the lost-connection
  // retry. False when no final response was read in full.
  bool httpRequest(HttpExchange& ex, SocketParams& sp, LogBase& log);
  // The body-less text requests' shared road.
  bool textRequest(const char* method, const char* verb, XString& url, XString& out,
                   ProgressEvent* pev, bool logUrl);
  bool bytesRequest(const char* method, XString& url, DataBuffer& out, ProgressEvent* pev,
                    bool failOn400);
  bool downloadToFile(const char* method, XString& url, XString& path, int mode,
                      ProgressEvent* pev);
  void bodyToText(const std::string& body, const HttpResponseHeader& h, XString& out);
  // Body requests with a text result (cls_http_body_requests.cpp).
  bool codeBody(std::string& bytes, bool md5, bool gzip, HttpBodyRequest& rq, LogBase& log);
  bool sendBodyForText(const char* verb, XString& url, std::string bytes,
                       const std::string& contentType, bool md5, bool gzip, XString& out,
                       ProgressEvent* pev);
  bool clientChainChanged(bool ok);
  bool passwordFromSecureString(const char* method, ClsSecureString* s);
  bool xmlRpcRequest(const char* method, const char* verb, XString& url, XString& xml,
                     XString& out);
  ClsHttpResponse* exchangeToResponse(HttpExchange& ex, ProgressEvent* pev, bool keepLastResult,
                                      bool& ok);
  ClsHttpResponse* bodyToResponse(const char* verb, XString& url, std::string bytes,
                                  const std::string& filePath, const std::string& contentType,
                                  bool md5, bool gzip, ProgressEvent* pev, bool& ok);
  ClsHttpResponse* modelToResponse(HttpRequestModel& model, const std::string& url,
                                   ProgressEvent* pev, bool& ok, bool addAcceptEncoding = true);
  ClsHttpResponse* quickObject(const char* method, const char* verb, XString& url,
                               ProgressEvent* pev);
  ClsHttpResponse* pTextRequest(const char* method, XString& verb, XString& url, XString& text,
                                XString& charset, XString& contentType, bool md5, bool gzip);
  ClsHttpResponse* pBinaryRequest(const char* method, XString& verb, XString& url,
                                  std::string bytes, XString& contentType, bool md5, bool gzip,
                                  XString* text = nullptr, const std::string& charset = "");
  ClsHttpResponse* postJsonText(const char* method, XString& url, const std::string& contentType,
                                const std::string& json);
  bool serviceAccountToken(const std::string& iss, const std::string& scope,
                           const std::string& sub, std::string aud, int numSec, ClsCert* cert,
                           XString& out);
  void warnIfLoginHasDomain(LogBase& log);

  const HttpResponseHeader& lastResponseHeader() const { return m_lastHeader; }
  // The standing request header of engines that own one (the archive
  // builder): a field appended (a name may repeat), and all fields removed.
  void addStandingField(const std::string& name, const std::string& value);
  void clearStandingFields();
  HttpConnPool& pool() { return m_pool; }
  CookieStore& cookies() { return m_cookies; }
  ClsCache* cache() { return m_cache; }
  // The certificate sources of OCSP and time-stamp checks (made on first use).
  SystemCerts& sysCerts();
  int ocspCheck(std::string domain, int port, LogBase& log);

 private:
  struct Target;
  struct AuthState;
  void getStanding(const char* name, XString& out);
  void putStanding(const char* name, XString& v);
  void setStandingField(const std::string& name, const std::string& value);
  void removeStandingField(const std::string& name);
  const std::string* standingField(const std::string& name) const;
  void setAuthSwitch(const char* word, bool on);
  bool substituteUrlVars(std::string& url, LogBase& log);

  bool loadTarget(const std::string& url, Target& t, LogBase& log);
  std::string poolKey(const Target& t) const;
  std::unique_ptr<HttpConnection> connect(const Target& t, SocketParams& sp, LogBase& log);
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
  void storeCookies(const Target& t, const HttpResponseHeader& h, LogBase& log);
  void cookieHeader(const Target& t, std::string& out, LogBase& log);
  // Serves a fresh cached copy (or, with serveStale, any copy) into the
  // exchange; for a stale one gives its entity tag for revalidation.
  bool cacheLookup(HttpExchange& ex, const Target& t, std::string& etag, std::string& lastMod,
                   bool serveStale, LogBase& log);
  void cacheRefresh(const Target& t, const HttpResponseHeader& h, LogBase& log);
  bool deliverCached(HttpExchange& ex, LogBase& log);
  void cacheStore(const HttpExchange& ex, const Target& t, const HttpResponseHeader& h,
                  const std::string& body, LogBase& log);

  // settings
  std::unique_ptr<_vnAwsS3> m_aws;
  std::string m_awsEndpoint = "s3.amazonaws.com";
  std::string m_awsSubResources;
  bool m_s3Ssl = true;
  friend class _s3SaveRestore;
  std::vector<HttpField> m_standing;
  std::vector<std::string> m_customNames;  // names set through SetRequestHeader
  bool m_allowGzip = true;
  bool m_allowFolding = true;
  bool m_autoHost = true;
  bool m_keepResponseBody = false;
  bool m_sendCookies = true;
  bool m_saveCookies = true;
  bool m_hasContentType = false;
  bool m_contentEncodingRemoved = false;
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
  std::shared_ptr<SystemCerts> m_sysCerts;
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
