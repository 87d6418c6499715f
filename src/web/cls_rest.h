// ClsRest: the REST client behind the Python type Rest. It drives one
// connection of its own (Connect) or a Socket's (UseConnection) over the
// HTTP engine of src/http: request state (headers, query and path
// parameters, multipart parts, authorization objects), the request head with
// its authorization (rest_head.cpp), bodies and senders (rest_send.cpp),
// response reading and event streams (rest_read.cpp) and the full requests
// with their reconnection (rest_requests.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/data_buffer.h"
#include "core/secure_data.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "http/http_reader.h"
#include "http/http_response.h"
#include "mime/mime_header.h"
#include "net/tcp_settings.h"
#include "web/rest_auth.h"

namespace varnok {

class ClsBinData;
class ClsSecureString;
class ClsSocket;
class ClsStream;
class ClsStringBuilder;
class ClsTask;
class ClsUrl;
class HttpBodyWriter;
class HttpConnection;
class ProgressEvent;
class ProgressMonitorPtr;
class Socket2;
class SocketParams;

using RestParams = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart request (and its sub-parts).
class RestRequestPart {
 public:
  // Body sources: 2 form parameters, 3 bytes (a new part), 4 text, 5 stream.
  static constexpr int kForm = 2, kBytes = 3, kText = 4, kStream = 5;
  RestRequestPart();
  ~RestRequestPart();
  RestRequestPart(const RestRequestPart&) = delete;
  RestRequestPart& operator=(const RestRequestPart&) = delete;

  // The sub-part at a 0-based index (created when missing; null outside 0 to 1000).
  RestRequestPart* getCreatePart(int index, LogBase& log);
  RestRequestPart* getRelativeSelected(const std::string& path, LogBase& log);
  void setStream(ClsStream* s);
  bool isMultipart() const;
  bool hasStreamPart() const;            // some part at any depth has a stream body
  bool streamPartWithoutLength() const;  // a stream part is missing or of unknown length

  MimeHeader header;
  int bodySource = kBytes;
  RestParams params;
  DataBuffer binBody;
  XString textBody;
  ClsStream* stream = nullptr;
  std::vector<std::unique_ptr<RestRequestPart>> parts;
};

class ClsRest : public _clsTls {
 public:
  static constexpr int kClassId = 41;
  static ClsRest* createNewCls();
  ClsRest();
  ~ClsRest() override;

  // ---- connection ----
  bool Connect(XString& host, int port, bool tls, bool autoReconnect, ProgressEvent* pev);
  bool UseConnection(ClsSocket* socket, bool autoReconnect);
  bool Disconnect(int maxWaitMs);
  bool disconnect(int maxWaitMs, SocketParams& sp, LogBase& log);
  bool checkEstablishConnection(SocketParams& sp, LogBase& log);
  // The connection with a new counted reference (the shared Socket's when
  // there is none of its own), or null; unread bytes go back to it first.
  Socket2* getConnection();
  // A field of the request header (locked), for the WebSocket handshake.
  std::string requestHeaderValue(const char* name);

  // ---- request header fields ----
  bool AddHeader(XString& name, XString& value);
  bool RemoveHeader(XString& name);
  bool ClearAllHeaders();
  bool addHeaderField(const char* name, const char* value, bool allowDuplicates);
  void addHeader(const std::string& name, const std::string& value);
  void get_Host(XString& out);
  void put_Host(XString& v);
  void put_Host(const std::string& v);
  void get_Authorization(XString& out);
  void put_Authorization(XString& v);

  // ---- query and path parameters ----
  bool AddQueryParam(XString& name, XString& value);
  bool AddQueryParamSb(XString& name, ClsStringBuilder* sb);
  bool AddQueryParams(XString& queryString);
  bool RemoveQueryParam(XString& name);
  bool ClearAllQueryParams();
  void addQueryParam(const std::string& name, const std::string& value);
  void clearQueryParams();
  bool AddPathParam(XString& name, XString& value);
  bool ClearAllPathParams();

  // ---- parts ----
  bool ClearAllParts();
  void get_PartSelector(XString& out);
  void put_PartSelector(XString& v);
  RestRequestPart* getSelectedPart(LogBase& log);
  RestRequestPart* getCreatePart(int index, LogBase& log);
  bool SetMultipartBodyBinary(DataBuffer& bytes);
  bool SetMultipartBodyBd(ClsBinData* bd);
  bool SetMultipartBodyString(XString& text);
  bool SetMultipartBodySb(ClsStringBuilder* sb);
  bool SetMultipartBodyStream(ClsStream* stream);

  // ---- authorization ----
  bool SetAuthAws(RestAwsSource* aws);
  bool SetAuthAzureAD(RestBearerSource* ad);
  bool SetAuthAzureSas(RestSasSource* sas);
  bool SetAuthAzureStorage(RestAzureStorageSource* storage);
  bool SetAuthGoogle(RestBearerSource* google);
  bool SetAuthOAuth2(RestBearerSource* oauth2);
  bool SetAuthOAuth1(RestOAuth1Signer* oauth1, bool useQueryParams);
  bool SetAuthBasic(XString& username, XString& password);
  bool SetAuthBasicSecure(ClsSecureString* username, ClsSecureString* password);
  void SetAuthBasic(const std::string& username, const std::string& password);
  bool ClearAuth();
  void clearAuthSettings();
  bool AddMwsSignature(XString& httpVerb, XString& uriPath, XString& domain, XString& mwsSecretKey);

  // ---- response header ----
  bool ResponseHdrName(int index, XString& out);
  bool ResponseHdrValue(int index, XString& out);
  bool ResponseHdrByName(XString& name, XString& out);
  bool getResponseHeaderField(const char* name, StringBuffer& out, LogBase& log);
  int get_NumResponseHeaders();
  int get_ResponseStatusCode();
  void get_ResponseStatusText(XString& out);
  void get_ResponseHeader(XString& out);

  // ---- sending only ----
  bool SendReqNoBody(XString& verb, XString& path, ProgressEvent* pev);
  bool SendReqStringBody(XString& verb, XString& path, XString& body, ProgressEvent* pev);
  bool SendReqSb(XString& verb, XString& path, ClsStringBuilder* body, ProgressEvent* pev);
  bool SendReqBinaryBody(XString& verb, XString& path, DataBuffer& body, ProgressEvent* pev);
  bool SendReqBd(XString& verb, XString& path, ClsBinData* body, ProgressEvent* pev);
  bool SendReqFormUrlEncoded(XString& verb, XString& path, ProgressEvent* pev);
  bool SendReqMultipart(XString& verb, XString& path, ProgressEvent* pev);
  bool SendReqStreamBody(XString& verb, XString& path, ClsStream* stream, ProgressEvent* pev);

  // ---- full requests ----
  bool FullRequestNoBody(XString& verb, XString& path, XString& out, ProgressEvent* pev);
  bool FullRequestString(XString& verb, XString& path, XString& body, XString& out,
                         ProgressEvent* pev);
  bool FullRequestSb(XString& verb, XString& path, ClsStringBuilder* body,
                     ClsStringBuilder* response, ProgressEvent* pev);
  bool FullRequestBinary(XString& verb, XString& path, DataBuffer& body, XString& out,
                         ProgressEvent* pev);
  bool FullRequestBd(XString& verb, XString& path, ClsBinData* body, ClsStringBuilder* response,
                     ProgressEvent* pev);
  bool FullRequestNoBodySb(XString& verb, XString& path, ClsStringBuilder* response,
                           ProgressEvent* pev);
  bool FullRequestNoBodyBd(XString& verb, XString& path, ClsBinData* response, ProgressEvent* pev);
  bool FullRequestFormUrlEncoded(XString& verb, XString& path, XString& out, ProgressEvent* pev);
  bool FullRequestMultipart(XString& verb, XString& path, XString& out, ProgressEvent* pev);
  bool FullRequestStream(XString& verb, XString& path, ClsStream* stream, XString& out,
                         ProgressEvent* pev);

  // ---- reading ----
  int ReadResponseHeader(ProgressEvent* pev);
  bool ReadRespBodyString(XString& out, ProgressEvent* pev);
  bool ReadRespSb(ClsStringBuilder* sb, ProgressEvent* pev);
  bool ReadRespBodyBinary(DataBuffer& out, ProgressEvent* pev);
  bool ReadRespBd(ClsBinData* bd, ProgressEvent* pev);
  bool ReadRespBodyStream(ClsStream* stream, bool autoSetStreamCharset, ProgressEvent* pev);
  bool SetResponseBodyStream(int expectedStatus, bool autoSetStreamCharset, ClsStream* stream);
  void ClearResponseBodyStream();
  ClsUrl* RedirectUrl();

  // ---- other ----
  bool GetLastDebugRequest(ClsBinData* bd);
  ClsRest* LoadTaskCaller(ClsTask* task);

  // ---- the operations other subsystems call ----
  bool sendReqFormUrlEncoded(XString& verb, const std::string& path, SocketParams& sp,
                             LogBase& log);
  int readResponseHeader(SocketParams& sp, LogBase& log, bool interimWanted = false);
  bool readRespBodyString(XString& out, ProgressMonitorPtr& pmp, LogBase& log);
  bool fullRequestGetResponse(bool headOnly, XString& out, SocketParams& sp, LogBase& log);
  const HttpResponseHeader* response() const { return m_response.get(); }

  // ---- properties ----
  bool get_AllowHeaderFolding() { return m_allowHeaderFolding; }
  void put_AllowHeaderFolding(bool b) { m_allowHeaderFolding = b; }
  bool get_AllowHeaderQB() { return m_allowHeaderQB; }
  void put_AllowHeaderQB(bool b) { m_allowHeaderQB = b; }
  bool get_DebugMode() { return m_debugMode; }
  void put_DebugMode(bool b) { m_debugMode = b; }
  int get_IdleTimeoutMs() { return m_idleTimeoutMs; }
  void put_IdleTimeoutMs(int v) { m_idleTimeoutMs = v; }
  bool get_PercentDoneOnSend() { return m_percentDoneOnSend; }
  void put_PercentDoneOnSend(bool b) { m_percentDoneOnSend = b; }
  bool get_StreamNonChunked() { return m_streamNonChunked; }
  void put_StreamNonChunked(bool b) { m_streamNonChunked = b; }
  void get_LastRequestHeader(XString& out);
  void get_LastRequestStartLine(XString& out);

 private:
  friend class RestCall;
  friend class RestWire;
  struct OmitFlags {
    bool contentLength = false, contentType = false, expect = false, transferEncoding = false,
         contentEncoding = false, contentTransferEncoding = false;
  };
  enum class Step { kIdle, kAwaitingResponse, kBodyPending };

  uint32_t idleMs() const {
    return m_idleTimeoutMs > 0 ? static_cast<uint32_t>(m_idleTimeoutMs) : 0;
  }
  MimeHeader& selectedHeader(LogBase& log);
  void dropConnection();
  void abandonConnection(LogBase& log);
  bool connectOwn(bool reconnect, SocketParams& sp, LogBase& log);
  bool sharedSocketConnection(LogBase& log);
  bool adoptSharedConnection(Socket2* s, bool viaHttpProxy);
  void checkAwsConsistency(const std::string& host, LogBase& log);
  void validateAwsRegionConsistency(const std::string& host, LogBase& log);
  void validateAwsServiceConsistency(const std::string& host, LogBase& log);
  // The AWS step of the head (rest_head.cpp): signs `target` into the
  // request header; bodyDigest is the payload hash (V4) or Content-MD5 (V2).
  bool sendReqStreamAws(const std::string& verb, const std::string& path, ClsStream& stream,
                        SocketParams& sp, LogBase& log);
  bool addAuthAws(const std::string& verb, const std::string& target, StringBuffer& bodyDigest,
                  LogBase& log);
  // The body digest the AWS signer needs for these bytes (empty without AWS).
  void awsBodyDigest(const DataBuffer& body, StringBuffer& digest);
  bool pathWithParams(XString& path, std::string& out);
  std::string remoteHostName();
  int remotePort();
  bool connectionTls();

  // ---- the head (rest_head.cpp) ----
  bool sendReqHeader2(const std::string& verb, const std::string& path, StringBuffer& bodyDigest,
                      SocketParams& sp, int64_t bodyLength, bool setProgressTotal, LogBase& log);
  bool sendReqHeader(const std::string& verb, const std::string& path, StringBuffer& bodyDigest,
                     int64_t bodyLength, bool setProgressTotal, SocketParams& sp, LogBase& log);
  bool headInputsOk(const std::string& verb, const std::string& path, LogBase& log);
  void constructStartLine(const std::string& verb, const std::string& target, std::string& out);
  void appendQueryParamsToPath(std::string& path);
  bool ensureHostHeader(LogBase& log);
  void getRequestHeaderText(StringBuffer& out, LogBase& log);
  void applyBasic(LogBase& log);
  bool addOAuth1Authorization(const std::string& verb, const std::string& path, LogBase& log);
  bool addAuthAzureStorage(const std::string& verb, const std::string& target, int64_t bodyLength,
                           StringBuffer& contentMd5, LogBase& log);
  void azureCRS(const std::string& account, bool lite, const std::string& target, std::string& out,
                LogBase& log);
  void buildAzureCanonicalizedHeaders(std::string& out, LogBase& log);
  std::string headerValue(const char* name);
  std::string requestUrlJoin(const std::string& ref);
  bool connectionHandedOver() const;

  // ---- the wire ----
  bool wireSend(const unsigned char* p, size_t n, SocketParams& sp, LogBase& log);
  bool wireSend(const std::string& s, SocketParams& sp, LogBase& log) {
    return wireSend(reinterpret_cast<const unsigned char*>(s.data()), s.size(), sp, log);
  }
  bool wireFlush(SocketParams& sp, LogBase& log);

  // ---- bodies and senders (rest_send.cpp) ----
  bool textBodyToBinary(MimeHeader& h, XString& text, DataBuffer& out, LogBase& log);
  bool checkCompressBody(MimeHeader& h, DataBuffer& in, DataBuffer& out, LogBase& log);
  bool checkEncodeBody(MimeHeader& h, DataBuffer& in, DataBuffer& out, LogBase& log);
  bool transformBody(MimeHeader& h, DataBuffer& bytes, bool encode, LogBase& log);
  void genFormUrlEncodedBody(MimeHeader& h, const RestParams& params, StringBuffer& out,
                             LogBase& log);
  bool expects100Continue(LogBase& log);
  bool reconnectCondition(SocketParams& sp);
  void retryLabel(const char* label, SocketParams& sp, LogBase& log);
  bool sendSequence(const std::string& verb, const std::string& path, StringBuffer& digest,
                    int64_t bodyLength, bool setProgressTotal, const char* const labels[3],
                    const char* staleMessage, SocketParams& sp, LogBase& log);
  bool sendBodyBytes(const DataBuffer& body, SocketParams& sp, LogBase& log);
  bool sendReqNoBody(XString& verb, const std::string& path, SocketParams& sp, LogBase& log);
  bool sendReqBody(const std::string& verb, const std::string& path, bool omitCte, bool rawBody,
                   DataBuffer& bytes, SocketParams& sp, LogBase& log);
  bool sendReqStringBody(const std::string& verb, const std::string& path, XString& text,
                         SocketParams& sp, LogBase& log);
  bool sendReqMultipart(const std::string& verb, const std::string& path, SocketParams& sp,
                        LogBase& log);
  bool sendMultipartChunked(const std::string& verb, const std::string& path, SocketParams& sp,
                            LogBase& log);
  bool sendMultipartNonChunked(const std::string& verb, const std::string& path, SocketParams& sp,
                               LogBase& log);
  bool sendReqStreamBody(const std::string& verb, const std::string& path, ClsStream* stream,
                         SocketParams& sp, LogBase& log);
  bool sendReqStreamNC(const std::string& verb, const std::string& path, ClsStream& stream,
                       SocketParams& sp, LogBase& log);
  bool sendReqStreamNonChunked(const std::string& verb, const std::string& path, ClsStream& stream,
                               int64_t size, SocketParams& sp, LogBase& log);
  bool streamBodyChunked(ClsStream& stream, HttpCoding compression, SocketParams& sp, LogBase& log);
  bool streamBodyNonChunked(ClsStream& stream, int64_t size, SocketParams& sp, LogBase& log);
  bool streamToDataBuffer(ClsStream& stream, HttpCoding compression, DataBuffer& out,
                          SocketParams& sp, LogBase& log);
  bool renderMultipartBody(DataBuffer& out, LogBase& log);
  bool renderPart(RestRequestPart& part, DataBuffer& out, LogBase& log);
  bool renderBody(RestRequestPart& part, DataBuffer& out, LogBase& log);
  void partHeaderText(RestRequestPart& part, StringBuffer& out, LogBase& log);
  bool streamPartNonChunked(RestRequestPart& part, bool count, uint64_t& size, SocketParams& sp,
                            LogBase& log);
  bool sendMultipartNonChunkedBody(bool count, uint64_t& size, SocketParams& sp, LogBase& log);
  bool streamPartInChunks(RestRequestPart& part, HttpBodyWriter& w, SocketParams& sp, LogBase& log);

  // ---- reading (rest_read.cpp) ----
  bool readResponseBody(DataBuffer* out, ClsStream* stream, SocketParams& sp, LogBase& log);
  bool readEventStream(ClsStream* stream, SocketParams& sp, LogBase& log);
  bool isConnectionClose();
  void closeIfConnectionClose(LogBase& log);
  bool getResponseCharset(std::string& out, LogBase& log);
  bool responseBodyToText(DataBuffer& body, XString& out, LogBase& log);
  bool readResponseToStream(ClsStream& stream, bool autoSetCharset, SocketParams& sp, LogBase& log);
  bool readExpect100ResponseBody(XString& out, SocketParams& sp, LogBase& log);
  bool fullResponseHead(bool headOnly, bool text, bool& more, SocketParams& sp, LogBase& log);
  bool fullRequestGetBinaryResponse(bool headOnly, DataBuffer& out, SocketParams& sp, LogBase& log);
  bool bodyStreamApplies();
  bool readBodyCounted(DataBuffer* out, ClsStream* stream, bool autoSetCharset, ProgressEvent* pev);
  void progressTotal(SocketParams& sp, int64_t total, LogBase& log);

  // ---- full requests (rest_requests.cpp) ----
  bool fullRequestBody(const std::string& verb, const std::string& path, DataBuffer& bytes,
                       XString& out, SocketParams& sp, LogBase& log);
  bool fullRequestBodyBinary(const std::string& verb, const std::string& path, DataBuffer& bytes,
                             DataBuffer& out, SocketParams& sp, LogBase& log);
  bool sendBodyOrNot(const std::string& verb, const std::string& path, DataBuffer& bytes,
                     SocketParams& sp, LogBase& log);

  // fields, in the order the object keeps them
  bool m_debugMode = false;
  DataBuffer m_debugRequest;
  StringBuffer m_lastFormBody;
  std::string m_connectHost;
  int m_connectPort = 443;
  bool m_connectTls = true;
  bool m_autoReconnect = false;
  std::string m_keptTlsGeneration;
  bool m_fullRequestActive = false;
  bool m_percentDoneOnSend = false;
  bool m_allowHeaderQB = true;
  bool m_allowHeaderFolding = true;
  bool m_streamNonChunked = true;
  ClsSocket* m_sharedSocket = nullptr;
  std::unique_ptr<HttpConnection> m_conn;
  bool m_viaHttpProxy = false;
  int m_idleTimeoutMs = 30000;
  int m_expectLow = 0, m_expectHigh = 0;
  bool m_autoSetStreamCharset = true;
  ClsStream* m_responseBodyStream = nullptr;
  RestAuthRef<RestAwsSource> m_authAws;
  RestAuthRef<RestBearerSource> m_authGoogle;
  RestAuthRef<RestAzureStorageSource> m_authAzureStorage;
  RestAuthRef<RestBearerSource> m_authAzureAD;
  RestAuthRef<RestSasSource> m_authAzureSas;
  DataBuffer m_credentialKey;
  vnSecureString m_basicLogin;
  vnSecureString m_basicPassword;
  bool m_oauth1InQuery = false;
  RestAuthRef<RestOAuth1Signer> m_oauth1;
  RestAuthRef<RestBearerSource> m_oauth2;
  RestParams m_queryParams;
  RestParams m_pathParams;
  MimeHeader m_requestHeader;
  bool m_haveParts = false;
  std::vector<std::unique_ptr<RestRequestPart>> m_parts;
  std::unique_ptr<std::string> m_partSelector;
  std::unique_ptr<HttpResponseHeader> m_response;
  int m_statusCode = 0;
  std::string m_statusText;
  StringBuffer m_lastStartLine;
  StringBuffer m_lastRequestHeader;
  OmitFlags m_omit;
  StringBuffer m_sentHeads;
  // The exchange on the connection: a head while the last body is unread,
  // or after a 101, finds the connection out of step and drops it first.
  Step m_step = Step::kIdle;
  bool m_lastVerbHead = false;
  std::string m_held;  // a head waiting to go out with its body
  ClsStream* m_eventWatch = nullptr;  // the stream an application reads events from
};

}  // namespace varnok
