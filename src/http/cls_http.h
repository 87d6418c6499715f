// The HTTP client object behind the Python type Http: the HTTP object of
// cls_http_base.h with the members only Http has (the quick and download
// requests, body requests, request objects, header and URL-variable
// methods, cookies XML, S3, OCSP and time-stamp requests).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/cls_http_base.h"

namespace varnok {

// Adds the caller-facing requests and the S3, OCSP and time-stamp operations to _clsHttp, whose
// exchange machinery they inherit. In that base, authorizationFor supplies the credentials of a
// request, answerChallenge prepares a new answer after a refusal, cacheLookup may serve a stored
// response and cacheStore keeps one. Their state lives in the object, so a request can leave a
// Digest nonce, a proxy logon and a last status behind for the next. The types below are only
// named here, because the class reaches them through pointers, references and smart pointers; a
// source file that uses their members needs the full definitions.
class ClsBinData;
// With no cache object, or one without roots, cacheStore and cacheLookup return at once. The
// expiry of an entry comes from the response: "s-maxage=10, max-age=60" gives now + 10, since
// s-maxage is looked for first, while no-cache gives 0 fresh seconds and is stored as now - 1,
// unless m_ignoreNoCache is set. An expired entry is not served unless serveStale is set, but its
// ETag is handed back to the caller.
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
// Tracks how far one authentication exchange has come. pending is a header value that the next
// request takes and clears, so it is sent once. sspiStep becomes 1 when the first NTLM or
// Negotiate token is ready and 2 when the server's token has been answered; both legs must travel
// on the same connection. Assigning a fresh HttpAuthAnswer() starts the exchange over.
struct HttpAuthAnswer;
struct HttpBodyRequest;

// Registers what lower layers reach the HTTP client through (the time-stamp
// poster of CMS signing, the fetcher of certificate revocation checks);
// module initialisation calls it once.
void registerHttpServices();

// One Digest challenge is remembered per object, so a challenge answered for a second origin
// replaces that of the first. The first answer uses nonce count 1 and the next request to the same
// scheme, host, port and user sends 2 without waiting for a 401. A nonce obtained on port 443 is
// therefore not offered on port 8443 of the same host. If the server refuses the reused nonce, it
// is dropped and the new challenge is answered once.
class ClsHttp : public _clsHttp {
 public:
  static constexpr int kClassId = 46;
  static ClsHttp* createNewCls();
  ClsHttp();
  // Must be defined in a source file where _vnAwsS3 is complete, because destroying m_aws deletes
  // that type. The same holds for the constructor, which has to be able to destroy the members
  // already built if it throws.
  ~ClsHttp() override;

  int get_SendBufferSize();
  void put_SendBufferSize(int n);
  // Overrides a virtual of the base, so a call through a _clsHttp pointer lands here too.
  void put_BandwidthThrottleUp(int v) override;
  void put_BandwidthThrottleDown(int v) override;

  // ---- S3 settings (cls_http_s3.cpp) ----
  void get_AwsAccessKey(XString& out);
  // The text parameter is a non-const reference, as in the other setters, so a caller needs a
  // named XString and cannot pass a temporary.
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

  // ---- methods ----
  void ClearHeaders();
  bool HasRequestHeader(XString& name);
  bool GetRequestHeader(XString& name, XString& out);
  // A header that reaches the request head also affects caching. An Authorization field there
  // makes cacheStore treat the request as one with credentials even when no Login is set, and a
  // field named by the response's Vary must have the same value, or be absent again, before the
  // stored copy is served.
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
  // NTLM logons belong to a connection. After the second proxy leg proxyAuthorization sends
  // nothing more, so a request that meets a 407 on a new connection makes answerProxyChallenge
  // begin again with the first token.
  bool CloseAllConnections(ProgressEvent* pev);
  void DnsCacheClear();
  bool RenderGet(XString& url, XString& out);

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
  // md5 and gzip are neighbouring bools here and in the other body requests, so swapped arguments
  // compile without a warning.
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

  // The objects are passed as ClsBase*, so the compiler accepts any class derived from it and does
  // not catch an object of the wrong kind at the call.
  bool CreateOcspRequest(ClsBase* requestDetails, ClsBase* ocspRequest);
  bool CreateTimestampRequest(XString& hashAlg, XString& hashVal, XString& reqPolicyOid,
                              bool addNonce, bool requestTsaCert, ClsBase* timestampToken);
  // Returns int, like ParseOcspReply, S3_FileExists and VerifyTimestampReply, so a plain truth
  // test would lump every non-zero result together, negative ones included.
  int OcspCheck(XString& domain, int port);
  int ParseOcspReply(ClsBase* ocspReply, ClsBase* replyData);
  bool S3_CreateBucket(XString& bucketName);
  bool S3_DeleteBucket(XString& bucketName);
  ClsHttpResponse* S3_DeleteMultipleObjects(XString& bucketName, ClsBase* objectNames);
  bool S3_DeleteObject(XString& bucketName, XString& objectName);
  // Takes ClsBase* where DownloadBd takes ClsBinData*, so the kind of the object is not checked at
  // compile time.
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
  bool SetSslClientCert(ClsCert* cert);
  bool SetSslClientCertPem(XString& pemDataOrPath, XString& pemPassword);
  bool SetSslClientCertPfx(XString& pfxPath, XString& pfxPassword);
  bool SharePointOnlineAuth(XString& siteUrl, XString& username, ClsSecureString* password,
                            ClsBase* extraInfo);
  int VerifyTimestampReply(ClsBase* timestampReply, ClsBase* tsaCert);
  void SetSslCertRequirement(XString& name, XString& value);

  // ---- S3 (cls_http_s3.cpp) ----
  bool s3Prepare(S3Call& c, LogBase& log);
  // Shares a non-const S3Call with s3Prepare, s3TextOp, s3_downloadObject and s3__uploadData, so
  // what one step changes in it is seen by the next.
  bool s3Exchange(S3Call& c, HttpExchange& ex, SocketParams& sp, LogBase& log);
  bool s3TextOp(const char* method, S3Call& c, XString& out, int wantStatus);
  int s3_downloadObject(S3Call& c, DataBuffer* mem, const std::string* filePath, LogBase& log);
  bool s3_downloadToBuffer(const char* method, XString& bucket, XString& object, DataBuffer& out);
  bool s3__uploadData(S3Call& c, LogBase& log);
  bool s3UploadMemory(const char* method, const DataBuffer& bytes, XString& contentType,
                      XString& bucket, XString& object);
  // The request body of S3_DeleteMultipleObjects, read under the names' lock alone.
  std::string buildS3DeleteXml(ClsBase* objectNames);
  bool s3_UploadFileInner(XString& path, XString& contentType, XString& bucket, XString& object,
                          LogBase& log);
  // Differs from S3_GenerateUrlV4 only in the case of the first letter; this one also takes the
  // verb and the log.
  bool s3_GenerateUrlV4(const std::string& verb, bool https, XString& bucket, XString& path,
                        int seconds, XString& service, XString& out, LogBase& log);

  // ---- Http's request paths ----
  // The body-less text requests' shared road.
  bool textRequest(const char* method, const char* verb, XString& url, XString& out,
                   ProgressEvent* pev, bool logUrl);
  bool bytesRequest(const char* method, XString& url, DataBuffer& out, ProgressEvent* pev,
                    bool failOn400);
  // mode is a plain int, so callers and implementation must agree on its values without help from
  // the compiler.
  bool downloadToFile(const char* method, XString& url, XString& path, int mode,
                      ProgressEvent* pev);
  // Body requests with a text result (cls_http_body_requests.cpp).
  bool codeBody(std::string& bytes, bool md5, bool gzip, HttpBodyRequest& rq, LogBase& log);
  // bytes is taken by value, so a caller that is done with a large body can move it in instead of
  // copying it. codeBody takes a reference instead and can change the caller's string.
  bool sendBodyForText(const char* verb, XString& url, std::string bytes,
                       const std::string& contentType, bool md5, bool gzip, XString& out,
                       ProgressEvent* pev);
  bool clientChainChanged(bool ok);
  // method and verb are adjacent const char* parameters, so exchanging them still compiles.
  bool xmlRpcRequest(const char* method, const char* verb, XString& url, XString& xml,
                     XString& out);
  // The pointer and ok are separate results; a null test on the pointer does not tell what ok
  // says.
  ClsHttpResponse* exchangeToResponse(HttpExchange& ex, ProgressEvent* pev, bool keepLastResult,
                                      bool& ok);
  ClsHttpResponse* bodyToResponse(const char* verb, XString& url, std::string bytes,
                                  const std::string& filePath, const std::string& contentType,
                                  bool md5, bool gzip, ProgressEvent* pev, bool& ok);
  // Leaving out the last argument means true. The choice matters to the cache when a response has
  // "Vary: Accept-Encoding": a request that sent the field is recorded with a digest of its value,
  // one without it with "-", and neither is served the other's copy.
  ClsHttpResponse* modelToResponse(HttpRequestModel& model, const std::string& url,
                                   ProgressEvent* pev, bool& ok, bool addAcceptEncoding = true);
  ClsHttpResponse* quickObject(const char* method, const char* verb, XString& url,
                               ProgressEvent* pev);
  ClsHttpResponse* pTextRequest(const char* method, XString& verb, XString& url, XString& text,
                                XString& charset, XString& contentType, bool md5, bool gzip);
  // The default charset is a temporary that lives until the end of the calling expression, so its
  // reference must not be kept beyond the call.
  ClsHttpResponse* pBinaryRequest(const char* method, XString& verb, XString& url,
                                  std::string bytes, XString& contentType, bool md5, bool gzip,
                                  XString* text = nullptr, const std::string& charset = "");
  ClsHttpResponse* postJsonText(const char* method, XString& url, const std::string& contentType,
                                const std::string& json);
  bool serviceAccountToken(const std::string& iss, const std::string& scope,
                           const std::string& sub, std::string aud, int numSec, ClsCert* cert,
                           XString& out);

  // The certificate sources of OCSP and time-stamp checks (made on first use).
  SystemCerts& sysCerts();
  int ocspCheck(std::string domain, int port, LogBase& log);

 private:
  // Sole owner of its object, which makes ClsHttp non-copyable; the declared destructor also keeps
  // the compiler from supplying a move.
  std::unique_ptr<_vnAwsS3> m_aws;
  // A bare host name without scheme or path, so code that forms a URL has to add both.
  std::string m_awsEndpoint = "s3.amazonaws.com";
  std::string m_awsSubResources;
  bool m_s3Ssl = true;
  // Gives that class access to the private members, so renaming or retyping an S3 field here can
  // require a change there.
  friend class _s3SaveRestore;
  // A vector neither removes duplicates nor ignores case. HTTP field names are case-insensitive,
  // so "Accept" and "accept" must be matched with a comparison such as equalsNoCase, not with ==.
  std::vector<std::string> m_customNames;  // names set through SetRequestHeader
  bool m_contentEncodingRemoved = false;
  // Null until sysCerts() is first needed. A reference from sysCerts() does not keep the object
  // alive; a copy of this pointer does. Unlike m_aws, a shared_ptr can be destroyed where its type
  // is incomplete.
  std::shared_ptr<SystemCerts> m_sysCerts;
};

}  // namespace varnok
