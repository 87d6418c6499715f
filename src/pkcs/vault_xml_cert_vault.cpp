#include "pkcs/vault_xml_cert_vault.h"

#include <new>

#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/buffer_files.h"
#include "pkcs/cls_pem.h"
#include "pkcs/cls_pfx.h"
#include "pkcs/pkcs12.h"
#include "text/text_ops.h"

namespace varnok {

#define VN_FRAME(name)      \
  CritSecExitor lock(this); \
  LogContextExitor ctx(this, name)

ClsXmlCertVault* ClsXmlCertVault::createNewCls() { return new (std::nothrow) ClsXmlCertVault(); }

ClsXmlCertVault::ClsXmlCertVault() { m_classId = kClassId; }

ClsXmlCertVault::~ClsXmlCertVault() = default;

CertMgrPtr ClsXmlCertVault::getCertMgr() {
  CritSecExitor lock(this);
  if (!m_mgr) m_mgr = std::make_shared<CertMgr>();
  return m_mgr;
}

bool ClsXmlCertVault::getSerialized(XString& out) {
  std::string xml;
  getCertMgr()->getXml(xml);
  out.setFromUtf8(xml.c_str());
  return true;
}

void ClsXmlCertVault::get_MasterPassword(XString& out) {
  std::string pw;
  getCertMgr()->getMasterPassword(pw);
  out.setSecureX(true);
  out.setFromUtf8(pw.c_str());
}

void ClsXmlCertVault::put_MasterPassword(XString& password) {
  password.setSecureX(true);
  getCertMgr()->setMasterPassword(password.getUtf8());
}

bool ClsXmlCertVault::addCertificate1(const CertPtr& cert) {
  LogContextExitor ctx(m_log, "addCertificate_1");
  if (!cert) {
    m_log.logError("no certificate.");
    return false;
  }
  bool ok = getCertMgr()->importCertificate(*cert, m_log);
  if (m_log.verbose()) m_log.logDataInt("success", ok ? 1 : 0);
  return ok;
}

bool ClsXmlCertVault::addCertBytes(const DataBuffer& bytes) {
  ClsCert* c = ClsCert::createNewCls();
  bool ok = c && c->loadFromBinary(bytes, m_log) && addCertificate1(c->getCertificate());
  if (c) c->decRefCount();
  return ok;
}

bool ClsXmlCertVault::AddCert(ClsCert* cert) {
  // Both objects' locks at once: the certificate's UseCertVault(vault) takes
  // them too.
  CritSecPairExitor locks(this, cert);
  VN_FRAME("AddCert");
  bool ok = cert && addCertificate1(cert->getCertificate());
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::AddCertBinary(DataBuffer& der) {
  VN_FRAME("AddCertBinary");
  bool ok = addCertBytes(der);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::AddCertString(XString& text) {
  VN_FRAME("AddCertString");
  DataBuffer bytes;
  bytes.append(text.getUtf8(), text.getSizeUtf8());
  bool ok = addCertBytes(bytes);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::AddCertEncoded(XString& encoded, XString& encoding) {
  VN_FRAME("AddCertEncoded");
  DataBuffer bytes;
  appendEncoded(bytes, encoded.getUtf8(), encoding.getUtf8());
  bool ok = bytes.getSize() > 0;
  if (!ok) {
    m_log.logDataX("encoding", encoding);
    m_log.logError("0 bytes after decoding..");
  }
  ok = ok && addCertBytes(bytes);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::AddCertFile(XString& path) {
  VN_FRAME("AddCertFile");
  m_log.logDataX("path", path);
  DataBuffer bytes;
  bool ok = loadFileX(bytes, path, m_log) && addCertBytes(bytes);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::AddCertChain(ClsCertChain* chain) {
  CritSecPairExitor argLock(this, chain);
  VN_FRAME("AddCertChain");
  bool ok = chain != nullptr;
  if (chain) {
    std::vector<CertPtr> certs = chain->certs();
    m_log.logDataInt("numCerts", static_cast<int>(certs.size()));
    for (const CertPtr& c : certs) ok = addCertificate1(c) && ok;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::waits(const char* method, const char* what) {
  VN_FRAME(method);
  StringBuffer reason("This method is not available in this build: it waits for ");
  reason.append(what);
  reason.appendChar('.');
  m_log.logError(reason.getString());
  logSuccessFailure(false);
  return false;
}

bool ClsXmlCertVault::AddPemFile(XString& path, XString& password) {
  password.setSecureX(true);
  VN_FRAME("AddPemFile");
  m_log.logDataX("path", path);
  LogContextExitor inner(m_log, "importPemFile");
  // A text without a PEM header is a path; a path that does not read is the text itself.
  std::string text = path.getUtf8();
  if (text.find("-----BEGIN") == std::string::npos) {
    DataBuffer bytes;
    LogNull quiet;
    if (loadFileUtf8(bytes, text.c_str(), &quiet))
      text.assign(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  }
  ClsPem* pem = ClsPem::createNewCls();
  ClsPfx* keyed = ClsPfx::createNewCls();
  bool ok = pem && keyed && pem->loadPemText(text.c_str(), password, m_log);
  if (ok) {
    // The keys go with their certificates; every other certificate alone.
    keyed->loadPemItems(pem->items(), m_log);
    std::vector<CertPtr> certs;
    for (const auto& c : keyed->pkcs12().certs()) certs.push_back(c->cert);
    for (const Pkcs12Cert& c : pem->items().certs) {
      bool held = false;
      for (const CertPtr& k : certs) held = held || k->x509().der().equals(c.cert->x509().der());
      if (!held) certs.push_back(c.cert);
    }
    ok = getCertMgr()->importCerts(certs, password.getUtf8(), m_log);
  }
  if (pem) pem->decRefCount();
  if (keyed) keyed->decRefCount();
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::importPfxData(const DataBuffer& pfx, XString& password) {
  LogContextExitor ctx(m_log, "importPfxData");
  Pkcs12 p12;
  if (!p12.pkcs12FromDb(pfx, password.getUtf8(), m_log)) return false;
  std::vector<CertPtr> certs;
  for (const auto& c : p12.certs()) certs.push_back(c->cert);
  return getCertMgr()->importCerts(certs, password.getUtf8(), m_log);
}

bool ClsXmlCertVault::AddPfx(ClsPfx* pfx) {
  // Both objects' locks at once: the Pfx's UseCertVault(vault) takes them too.
  CritSecPairExitor locks(this, pfx);
  VN_FRAME("AddPfx");
  bool ok = pfx != nullptr;
  if (ok) {
    std::vector<CertPtr> certs;
    for (const auto& c : pfx->pkcs12().certs()) certs.push_back(c->cert);
    ok = getCertMgr()->importCerts(certs, std::string(), m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::AddPfxBinary(DataBuffer& pfx, XString& password) {
  password.setSecureX(true);
  VN_FRAME("AddPfxBinary");
  bool ok = importPfxData(pfx, password);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::AddPfxEncoded(XString& encoded, XString& encoding, XString& password) {
  password.setSecureX(true);
  VN_FRAME("AddPfxEncoded");
  DataBuffer bytes;
  appendEncoded(bytes, encoded.getUtf8(), encoding.getUtf8());
  bool ok = bytes.getSize() > 0;
  if (!ok) {
    m_log.logDataX("encoding", encoding);
    m_log.logError("0 bytes after decoding..");
  }
  ok = ok && importPfxData(bytes, password);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::AddPfxFile(XString& path, XString& password) {
  password.setSecureX(true);
  VN_FRAME("AddPfxFile");
  DataBuffer bytes;
  bool ok = loadFileX(bytes, path, m_log) && importPfxData(bytes, password);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::GetXml(XString& out) {
  VN_FRAME("GetXml");
  std::string xml;
  getCertMgr()->getXml(xml);
  out.setFromUtf8(xml.c_str());
  logSuccessFailure(true);
  return true;
}

bool ClsXmlCertVault::LoadXml(XString& xml) {
  VN_FRAME("LoadXml");
  bool ok = getCertMgr()->loadXml(xml.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::LoadXmlFile(XString& path) {
  VN_FRAME("LoadXmlFile");
  bool ok = getCertMgr()->loadXmlFile(path.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::SaveXml(XString& path) {
  VN_FRAME("SaveXml");
  bool ok = getCertMgr()->saveXml(path.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlCertVault::certsOf(ClsBase* obj, std::vector<CertPtr>& out, LogBase& log) {
  if (!obj || obj->m_classId != kClassId) return false;
  auto* vault = static_cast<ClsXmlCertVault*>(obj);
  CertMgrPtr mgr;
  {
    CritSecExitor lock(vault);
    mgr = vault->m_mgr;
  }
  if (!mgr) return false;
  mgr->allCerts(out, log);
  return true;
}

}  // namespace varnok
