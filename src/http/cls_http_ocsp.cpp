// The OCSP and RFC 3161 time-stamp members of Http: the request writers and
// reply readers over the certificate and CMS code, and OcspCheck, which asks
// the OCSP responder of a server's certificate.
#include <memory>

#include "certs/cls_cert.h"
#include "certs/ocsp.h"
#include "certs/system_certs.h"
#include "core/log_base.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "http/cls_http.h"
#include "pkcs/cms_timestamp.h"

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
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CreateOcspRequest");
  auto* json = argOf<ClsJsonObject>(jsonArg, "The first argument must be a JsonObject.", m_log);
  auto* out = argOf<ClsBinData>(outArg, "The second argument must be a BinData.", m_log);
  bool ok = false;
  if (json && out) {
    DataBuffer der;
    ok = createOcspRequest(*json, der, m_log);
    if (ok) out->data.takeData(der);
  }
  logSuccessFailure(ok);
  return ok;
}

int ClsHttp::ParseOcspReply(ClsBase* replyArg, ClsBase* jsonArg) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ParseOcspReply");
  auto* reply = argOf<ClsBinData>(replyArg, "The first argument must be a BinData.", m_log);
  auto* json = argOf<ClsJsonObject>(jsonArg, "The second argument must be a JsonObject.", m_log);
  int r = -1;
  if (reply && json)
    r = parseOcspReply(reply->data.getData(), reply->data.getSize(), *json, m_log);
  logSuccessFailure(r >= 0);
  return r;
}

bool ClsHttp::CreateTimestampRequest(XString& hashAlg, XString& hashVal, XString& policyOid,
                                     bool addNonce, bool reqTsaCert, ClsBase* outArg) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CreateTimestampRequest");
  auto* out = argOf<ClsBinData>(outArg, "The last argument must be a BinData.", m_log);
  bool ok = false;
  if (out) {
    DataBuffer der;
    ok = createTimestampRequest(hashAlg.getUtf8(), hashVal.getUtf8(), policyOid.getUtf8(),
                                addNonce, reqTsaCert, der, m_log);
    if (ok) out->data.takeData(der);
  }
  logSuccessFailure(ok);
  return ok;
}

int ClsHttp::VerifyTimestampReply(ClsBase* replyArg, ClsBase* certArg) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "VerifyTimestampReply");
  m_log.clearLastJsonData();
  auto* reply = argOf<ClsBinData>(replyArg, "The first argument must be a BinData.", m_log);
  auto* cert = argOf<ClsCert>(certArg, "The second argument must be a Cert.", m_log);
  int r = -1;
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  if (cert && !c) m_log.logError("The Cert object holds no certificate.");
  if (reply && c) {
    DataBuffer token;
    r = verifyTimestampReply(reply->data.getData(), reply->data.getSize(), c->x509Ptr(),
                             &sysCerts(), token, m_log);
  }
  m_log.logDataInt("retval", r);
  logSuccessFailure(r == 0 || r == 1);
  return r;
}

}  // namespace varnok
