// MailMan's certificate sources (signing, decrypting), its TLS client
// certificate and the passwords set from a SecureString.
#include "certs/cls_cert.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_secure_string.h"
#include "pkcs/pkcs12.h"
#include "pkcs/vault_xml_cert_vault.h"
#include "pubkey/cls_private_key.h"
#include "smtppop/cls_mailman.h"

namespace varnok {

bool ClsMailMan::AddPfxSourceData(DataBuffer& pfx, XString& password) {
  password.setSecureX(true);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddPfxSourceData");
  bool ok = m_sysCerts && addPfxSource(*m_sysCerts, pfx, password.getUtf8(), m_log);
  password.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::AddPfxSourceFile(XString& path, XString& password) {
  password.setSecureX(true);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddPfxSourceFile");
  bool ok = m_sysCerts && addPfxSourceFile(*m_sysCerts, path, password.getUtf8(), m_log);
  password.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::SetDecryptCert(ClsCert* cert) {
  CritSecPairExitor lock(this, cert);
  LogContextExitor ctx(this, "SetDecryptCert");
  bool ok = true;
  if (CertPtr c = cert->getCertificate()) m_sysCerts->addCertificate(c, m_log);
  if (SysCertsPtr src = cert->getSources(); src && src != m_sysCerts)
    ok = m_sysCerts->mergeFrom(*src, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::SetDecryptCert2(ClsCert* cert, ClsPrivateKey* key) {
  // The key goes to the certificate (under the Cert's and the key's locks)
  // before this object's lock is taken with the Cert's.
  bool ok = cert->getCertificate() != nullptr && cert->SetPrivateKey(key);
  CritSecPairExitor lock(this, cert);
  LogContextExitor ctx(this, "SetDecryptCert2");
  if (cert->getCertificate() && !ok)
    m_log.logError("This is not the private key for this certificate.");
  if (ok) ok = m_sysCerts->addCertificate(cert->getCertificate(), m_log);
  if (SysCertsPtr src = cert->getSources(); src && src != m_sysCerts)
    m_sysCerts->mergeFrom(*src, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::UseCertVault(ClsXmlCertVault* vault) {
  CritSecPairExitor lock(this, vault);
  LogContextExitor ctx(this, "UseCertVault");
  std::vector<CertPtr> certs;
  bool ok = ClsXmlCertVault::certsOf(vault, certs, m_log);
  for (const CertPtr& c : certs) m_sysCerts->addCertificate(c, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::SetPassword(XString& which, ClsSecureString* secure) {
  XString pw;
  copySecretOf(secure, pw);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetPassword");
  if (which.containsSubstringNoCaseUtf8("pop"))
    m_pop3.setPassword(pw);
  else
    m_smtp.setSmtpPassword(pw);
  pw.secureClear();
  return true;
}

bool ClsMailMan::SetSslClientCert(ClsCert* cert) {
  CritSecPairExitor lock(this, cert);
  LogContextExitor ctx(this, "SetSslClientCert");
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  bool ok = false;
  if (!c) {
    setClientCertChain(nullptr);
    m_log.logError("No certificate.");
  } else {
    ok = buildSslClientCertChain(c, *cert->getSources(), m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::SetSslClientCertPem(XString& pemOrPath, XString& password) {
  password.setSecureX(true);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetSslClientCertPem");
  bool ok = loadSslClientCertPem(pemOrPath, password.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::SetSslClientCertPfx(XString& pfxPath, XString& password) {
  password.setSecureX(true);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetSslClientCertPfx");
  bool ok = loadSslClientCertPfx(pfxPath, password.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
