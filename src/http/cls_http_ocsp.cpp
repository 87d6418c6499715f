// The OCSP and RFC 3161 time-stamp members of Http: the request writers and
// reply readers over the certificate and CMS code, and OcspCheck, which asks
// the OCSP responder of a server's certificate.
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "certs/certificate.h"
#include "certs/cls_cert.h"
#include "certs/ocsp.h"
#include "certs/revocation.h"
#include "certs/system_certs.h"
#include "certs/varnok_x509.h"
#include "core/document_lock.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "crypto/hash_ids.h"
#include "crypto/random.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "http/cls_http.h"
#include "http/http_auth.h"
#include "http/http_body_request.h"
#include "http/http_client.h"
#include "http/http_conn_pool.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tls_hook.h"
#include "net/url_object.h"
#include "pkcs/cms_timestamp.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

template <class T>
T* argOf(ClsBase* obj, const char* what, LogBase& log) {
  T* t = dynamic_cast<T*>(obj);
  if (!t) log.logError(what);
  return t;
}

}  // namespace

SystemCerts& ClsHttp::sysCerts() {
  if (!m_sysCerts) m_sysCerts = std::make_shared<SystemCerts>();
  return *m_sysCerts;
}

bool ClsHttp::CreateOcspRequest(ClsBase* jsonArg, ClsBase* outArg) {
  DataBuffer der;
  bool ok = false;
  {
    // This object and the request details together; the request goes into
    // the BinData under its lock alone, after.
    CritSecPairExitor locks(this, jsonArg);
    LogContextExitor ctx(this, "CreateOcspRequest");
    auto* json = argOf<ClsJsonObject>(jsonArg, "The first argument must be a JsonObject.", m_log);
    auto* out = argOf<ClsBinData>(outArg, "The second argument must be a BinData.", m_log);
    if (json && out) {
      DocumentExitor doc(json->documentLock());
      ok = createOcspRequest(*json, der, m_log);
    }
    logSuccessFailure(ok);
  }
  if (ok) giveBytesTo(dynamic_cast<ClsBinData*>(outArg), der, false);
  return ok;
}

int ClsHttp::ParseOcspReply(ClsBase* replyArg, ClsBase* jsonArg) {
  // The reply's bytes are copied under its lock alone; then this object and
  // the JSON that receives the result are locked together.
  DataBuffer bytes;
  copyBytesOf(dynamic_cast<ClsBinData*>(replyArg), bytes);
  CritSecPairExitor locks(this, jsonArg);
  LogContextExitor ctx(this, "ParseOcspReply");
  auto* reply = argOf<ClsBinData>(replyArg, "The first argument must be a BinData.", m_log);
  auto* json = argOf<ClsJsonObject>(jsonArg, "The second argument must be a JsonObject.", m_log);
  int r = -1;
  if (reply && json) {
    DocumentExitor doc(json->documentLock());
    r = parseOcspReply(bytes.getData(), bytes.getSize(), *json, m_log);
  }
  logSuccessFailure(r >= 0);
  return r;
}

bool ClsHttp::CreateTimestampRequest(XString& hashAlg, XString& hashVal, XString& policyOid,
                                     bool addNonce, bool reqTsaCert, ClsBase* outArg) {
  DataBuffer der;
  bool ok = false;
  {
    CritSecExitor lock(this);
    LogContextExitor ctx(this, "CreateTimestampRequest");
    auto* out = argOf<ClsBinData>(outArg, "The last argument must be a BinData.", m_log);
    if (out)
      ok = createTimestampRequest(hashAlg.getUtf8(), hashVal.getUtf8(), policyOid.getUtf8(),
                                  addNonce, reqTsaCert, der, m_log);
    logSuccessFailure(ok);
  }
  // The request goes into the BinData under its lock alone.
  if (ok) giveBytesTo(dynamic_cast<ClsBinData*>(outArg), der, false);
  return ok;
}

int ClsHttp::VerifyTimestampReply(ClsBase* replyArg, ClsBase* certArg) {
  // What the call needs of its arguments is copied under each one's lock
  // alone, before this object's lock.
  DataBuffer bytes;
  copyBytesOf(dynamic_cast<ClsBinData*>(replyArg), bytes);
  auto* certObj = dynamic_cast<ClsCert*>(certArg);
  CertPtr c = certObj ? certObj->getCertificate() : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "VerifyTimestampReply");
  m_log.clearLastJsonData();
  auto* reply = argOf<ClsBinData>(replyArg, "The first argument must be a BinData.", m_log);
  auto* cert = argOf<ClsCert>(certArg, "The second argument must be a Cert.", m_log);
  int r = -1;
  if (cert && !c) m_log.logError("The Cert object holds no certificate.");
  if (reply && c) {
    DataBuffer token;
    r = verifyTimestampReply(bytes.getData(), bytes.getSize(), c->x509Ptr(),
                             &sysCerts(), token, m_log);
  }
  m_log.logDataInt("retval", r);
  logSuccessFailure(r == 0 || r == 1);
  return r;
}

namespace {

// Posts a body through the object's engine and returns the reply body;
// false only when no HTTP status came back.
bool postBytes(ClsHttp& http, const std::string& url, const char* contentType, const DataBuffer& body,
               const std::vector<HttpField>& headers, std::string& reply, int& status, SocketParams& sp,
               LogBase& log) {
  HttpBodyRequest rq;
  rq.verb = "POST";
  rq.url = url;
  rq.contentType = contentType;
  rq.headers = headers;
  rq.body.assign(reinterpret_cast<const char*>(body.getData()), body.getSize());
  HttpBodyResponse out;
  bool ok = httpBodyRequest(http, rq, out, sp, log);
  status = out.status;
  reply = std::move(out.body);
  return ok || status != 0;
}

}  // namespace

int ClsHttp::OcspCheck(XString& domainArg, int port) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "OcspCheck");
  int r = ocspCheck(domainArg.getUtf8(), port, m_log);
  logSuccessFailure(r >= 0);
  return r;
}

int ClsHttp::ocspCheck(std::string domain, int port, LogBase& log) {
  for (const char* scheme : {"https://", "http://", "wss://", "ws://"}) {
    if (domain.compare(0, std::strlen(scheme), scheme) != 0) continue;
    log.logError("The 1st arg SHOULD be a domain.  It should NOT be a URL.");
    log.logData("arg1", domain.c_str());
    UrlObject u;
    if (!u.loadUrl(domain.c_str(), log) || u.m_host.getSize() == 0) {
      log.logError("Sorry, unable to parse the malformed URL that was passed in arg1.");
      return -1;
    }
    domain = u.m_host.getString();
    log.logData("extractedDomain", domain.c_str());
    break;
  }
  log.logData("domain", domain.c_str());
  log.logDataInt("port", port);
  ProgressMonitorPtr pmp(nullptr, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  X509Ptr leaf;
  {
    HttpConnectSpec spec;
    spec.host = domain;
    spec.port = port;
    spec.tls = true;
    spec.idleMs = m_readTimeoutMs;
    httpCheckTlsSession(*this, m_keptTlsGeneration);
    std::unique_ptr<HttpConnection> conn = openHttpConnection(*this, spec, sp, log);
    if (!conn) {
      m_connectFailReason = sp.m_connectFailReason;
      return -1;
    }
    TlsChannel* ch = conn->sock()->tlsChannel();
    int n = ch ? ch->numServerCerts() : 0;
    for (int i = 0; i < n; ++i) {
      DataBuffer der;
      if (!ch->serverCertDer(i, der)) continue;
      sysCerts().addCertDer(der.getData(), der.getSize(), log);
      if (i == 0) leaf = VarnokX509::loadDer(der, log);
    }
  }  // the connection closes here, without waiting for the server's close_notify
  if (!leaf) {
    log.logError("No SSL certificate.");
    return -1;
  }
  log.logData("serverCertSubjectDN", leaf->dnWithNames(true).c_str());
  StringBuffer url;
  if (!leaf->getOcspUrl(url, log) || url.getSize() == 0) {
    log.logError("Cert has no OCSP URL.");
    return -1;
  }
  X509Ptr issuer;
  if (leaf->isSelfIssued()) {
    log.logInfo("The server's certificate is self-issued.");
    issuer = leaf;
  } else {
    CertPtr found = sysCerts().sysCertsFindIssuer(std::make_shared<Certificate>(leaf), log);
    if (found) issuer = found->x509Ptr();
  }
  if (!issuer) {
    log.logError("Failed to get issuer cert.");
    return -1;
  }
  DataBuffer nonce, request;
  if (!ocspRequestForCert(*leaf, *issuer, nonce, request, log)) return -1;
  std::string reply;
  int status = 0;
  if (!postBytes(*this, url.getString(), "application/ocsp-request", request, {}, reply, status, sp,
                 log)) {
    // An unreachable responder proves nothing about the certificate.
    log.logError("POST to OCSP URL failed.");
    log.logDataInt("certStatus", kOcspUnknown);
    return kOcspUnknown;
  }
  const uint8_t* rp = reinterpret_cast<const uint8_t*>(reply.data());
  uint32_t rn = static_cast<uint32_t>(reply.size());
  {
    ClsJsonObject* json = ClsJsonObject::createNewCls();
    if (json) {
      int parsed = parseOcspReply(rp, rn, *json, log);
      log.logDataInt("ocspStatus", parsed);
      json->put_EmitCompact(false);
      XString pretty;
      json->Emit(pretty);
      log.logData("sbReplyJson", pretty.getUtf8());
      json->decRefCount();
      if (parsed < 0) log.logError("Invalid OCSP reply");
    }
  }
  // The status counts only from a reply that is trustworthy for this
  // certificate; anything else is "unknown".
  int certStatus = ocspCertStatus(rp, rn, *leaf, *issuer, &nonce,
                                  static_cast<int64_t>(std::time(nullptr)), log);
  log.logDataInt("certStatus", certStatus);
  return certStatus;
}

// The time-stamp poster of CMS signing: posts through the Http object set on
// the signing options, or a temporary one.
static bool postTimestampRequest(void* httpObj, const std::string& url, const DataBuffer& request,
                                 const std::string& user, const std::string& password,
                                 DataBuffer& reply, LogBase& log) {
  LogContextExitor ctx(log, "tsaHttpPost");
  ClsHttp* http = dynamic_cast<ClsHttp*>(static_cast<ClsBase*>(httpObj));
  ClsHttp* temp = nullptr;
  if (!http) http = temp = ClsHttp::createNewCls();
  if (!http) return false;
  std::vector<HttpField> headers;
  if (!user.empty()) headers.push_back({"Authorization", basicAuthValue(user, password)});
  std::string body;
  int status = 0;
  ProgressMonitorPtr pmp(nullptr, 0, 100, 0);
  SocketParams sp(pmp.getPm());
  bool ok = postBytes(*http, url, "application/timestamp-query", request, headers, body, status, sp,
                      log);
  for (HttpField& f : headers) f.value.assign(f.value.size(), '\0');
  if (temp) temp->decRefCount();
  if (!ok) {
    log.logError("Failed to POST the time-stamp request to the TSA.");
    return false;
  }
  log.logDataInt("tsaHttpStatus", status);
  if (status != 200) {
    log.logError("The TSA did not answer 200.");
    return false;
  }
  reply.append(body.data(), static_cast<uint32_t>(body.size()));
  return true;
}

// The fetcher of certificate revocation checks: a fresh Http object with the
// time bound asked, no credentials, no cookies and no redirects.
static bool fetchForRevocation(const std::string& url, const char* contentType,
                               const DataBuffer* body, int timeoutMs, DataBuffer& reply,
                               LogBase& log) {
  LogContextExitor ctx(log, "revocationFetch");
  ClsHttp* http = ClsHttp::createNewCls();
  if (!http) return false;
  http->put_ConnectTimeoutMs(timeoutMs);
  http->put_ReadTimeout((timeoutMs + 999) / 1000);
  http->put_FollowRedirects(false);
  HttpBodyRequest rq;
  rq.url = url;
  if (contentType) {
    rq.contentType = contentType;
    if (body) rq.body.assign(reinterpret_cast<const char*>(body->getData()), body->getSize());
  } else {
    rq.verb = "GET";
  }
  HttpBodyResponse out;
  ProgressMonitorPtr pmp(nullptr, 0, 100, 0);
  SocketParams sp(pmp.getPm());
  bool ok = httpBodyRequest(*http, rq, out, sp, log);
  http->decRefCount();
  log.logDataInt("httpStatus", out.status);
  if (!ok || out.status != 200) {
    if (ok) log.logError("The revocation source did not answer 200.");
    return false;
  }
  reply.append(out.body.data(), static_cast<uint32_t>(out.body.size()));
  return true;
}

void registerHttpServices() {
  setTsaPoster(&postTimestampRequest);
  setRevocationFetcher(&fetchForRevocation);
}

}  // namespace varnok
