// Email: the certificate and key sources that reading decrypts and verifies
// with, and what the S/MIME layers of the message read last held.
#include <mutex>
#include <vector>

#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "certs/varnok_x509.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "email/cls_email.h"
#include "pkcs/pkcs12.h"
#include "pkcs/vault_xml_cert_vault.h"
#include "pubkey/cls_private_key.h"

namespace varnok {

namespace {

const char kNoCert[] = "The Cert object holds no certificate.";

}  // namespace

bool ClsEmail::SetDecryptCert(ClsCert* cert) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetDecryptCert");
  CertPtr c = cert->getCertificate();
  if (c) {
    m_sysCerts->addCertificate(c, m_log);
    if (SysCertsPtr src = cert->getSources(); src && src != m_sysCerts)
      m_sysCerts->mergeFrom(*src, m_log);
  } else {
    m_log.logError(kNoCert);
  }
  logSuccessFailure(c != nullptr);
  return c != nullptr;
}

bool ClsEmail::SetDecryptCert2(ClsCert* cert, ClsPrivateKey* key) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetDecryptCert2");
  bool ok = cert->getCertificate() != nullptr && cert->SetPrivateKey(key);
  if (!cert->getCertificate())
    m_log.logError(kNoCert);
  else if (!ok)
    m_log.logError("This is not the private key for this certificate.");
  if (ok) {
    m_sysCerts->addCertificate(cert->getCertificate(), m_log);
    if (SysCertsPtr src = cert->getSources(); src && src != m_sysCerts)
      m_sysCerts->mergeFrom(*src, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::AddPfxSourceData(DataBuffer& pfx, XString& password) {
  password.setSecureX(true);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddPfxSourceData");
  bool ok = addPfxSource(*m_sysCerts, pfx, password.getUtf8(), m_log);
  password.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::AddPfxSourceFile(XString& path, XString& password) {
  password.setSecureX(true);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddPfxSourceFile");
  m_log.logData("path", path.getUtf8());
  DataBuffer bytes;
  bytes.setSecure(true);
  bool ok =
      bytes.loadFileX(path, m_log) && addPfxSource(*m_sysCerts, bytes, password.getUtf8(), m_log);
  password.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::UseCertVault(ClsXmlCertVault* vault) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UseCertVault");
  std::vector<CertPtr> certs;
  bool ok = ClsXmlCertVault::certsOf(vault, certs, m_log);
  for (const CertPtr& c : certs) m_sysCerts->addCertificate(c, m_log);
  logSuccessFailure(ok);
  return ok;
}

ClsCert* ClsEmail::FindIssuer(ClsCert* cert) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "FindIssuer");
  CertPtr c = cert->getCertificate();
  if (SysCertsPtr src = cert->getSources(); src && src != m_sysCerts)
    m_sysCerts->mergeFrom(*src, m_log);
  ClsCert* result = nullptr;
  if (!c) {
    m_log.logError(kNoCert);
  } else if (c->x509().isSelfIssued()) {
    cert->incRefCount();
    result = cert;
  } else if (CertPtr issuer = m_sysCerts->sysCertsFindIssuer(c, m_log)) {
    result = ClsCert::createFromCert(issuer, m_log);
  }
  logSuccessFailure(result != nullptr);
  return result;
}

CertPtr ClsEmail::firstCert(bool signer) {
  std::lock_guard<std::mutex> g(m_common->mutex());
  const std::vector<CertPtr>& list = signer ? m_common->m_signerCerts : m_common->m_decryptCerts;
  return list.empty() ? nullptr : list.front();
}

ClsCert* ClsEmail::GetSignedByCert() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetSignedByCert");
  CertPtr c = guard() ? firstCert(true) : nullptr;
  ClsCert* out = c ? ClsCert::createFromCert(c, m_log) : nullptr;
  if (out) out->setSources(m_sysCerts);
  logSuccessFailure(out != nullptr);
  return out;
}

ClsCert* ClsEmail::GetEncryptedByCert() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetEncryptedByCert");
  CertPtr c = guard() ? firstCert(false) : nullptr;
  ClsCert* out = c ? ClsCert::createFromCert(c, m_log) : nullptr;
  if (out) out->setSources(m_sysCerts);
  logSuccessFailure(out != nullptr);
  return out;
}

ClsCertChain* ClsEmail::GetSignedByCertChain() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetSignedByCertChain");
  CertPtr c = m_email ? firstCert(true) : nullptr;
  ClsCertChain* out = nullptr;
  std::vector<CertPtr> chain;
  if (c && constructCertChain(c, *m_sysCerts, true, true, chain, m_log)) {
    out = ClsCertChain::createNewCls();
    if (out) out->injectChain(std::move(chain));
  }
  logSuccessFailure(out != nullptr);
  return out;
}

void ClsEmail::get_SignedBy(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (CertPtr c = firstCert(true)) out.appendUtf8(c->x509().dnWithNames(true).c_str());
}

void ClsEmail::get_EncryptedBy(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (CertPtr c = firstCert(false)) out.appendUtf8(c->x509().dnWithNames(true).c_str());
}

}  // namespace varnok
