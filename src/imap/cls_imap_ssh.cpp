// Imap over SSH (a tunnel opened here or borrowed from an Ssh or Socket
// object) and the certificate sources: decryption certificates, the TLS
// client certificate and the server's certificate.
#include "certs/cls_cert.h"
#include "core/log_base.h"
#include "imap/cls_imap_frame.h"
#include "net/cls_socket.h"
#include "net/socket2.h"
#include "net/ssh_transport.h"
#include "pkcs/pkcs12.h"
#include "pkcs/vault_xml_cert_vault.h"
#include "pubkey/cls_private_key.h"

namespace varnok {

bool ClsImap::useSshFrom(ClsBase* ssh) {
  // Borrowing switches the Ssh object's StderrToStdout off; it takes the Ssh
  // object's lock alone, before this object's.
  LogNull quiet;
  SshTransport* t = SshTransport::borrowFrom(ssh, quiet);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UseSsh");
  bool ok = false;
  if (!t) {
    m_log.logError("No SSH transport exists (the SSH object was not connected to an SSH server).");
  } else {
    ok = m_imap.useSshTransport(t);
    t->decRefCount();
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::UseSshTunnel(ClsSocket* socket) {
  SshTransport* t = socket ? socket->sshTunnelRef() : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UseSshTunnel");
  if (!t) {
    m_log.logError("No SSH tunnel established in the passed-in socket.");
    logSuccessFailure(false);
    return false;
  }
  bool ok = m_imap.useSshTransport(t);
  t->decRefCount();
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::SshOpenTunnel(XString& host, int port, ProgressEvent* pev) {
  Frame f(*this, "SshOpenTunnel", pev);
  StringBuffer h(host.getUtf8());
  h.trimWhitespace();
  bool ok = m_imap.sshOpenTunnel(h.getString(), port, *this, m_log, f.sp);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::SshAuthenticatePw(XString& login, XString& password, ProgressEvent* pev) {
  password.setSecureX(true);
  Frame f(*this, "SshAuthenticatePw", pev);
  bool ok = m_imap.sshAuthenticatePw(login, password, m_log, f.sp);
  password.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::sshAuthenticatePkWith(XString& login, ClsBase* key, ProgressEvent* pev) {
  Frame f(*this, "SshAuthenticatePk", pev);
  bool ok = m_imap.sshAuthenticatePk(login, key, m_log, f.sp);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::SshCloseTunnel(ProgressEvent* pev) {
  Frame f(*this, "SshCloseTunnel", pev);
  bool ok = m_imap.sshCloseTunnel(f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::AddPfxSourceData(DataBuffer& pfx, XString& password) {
  password.setSecureX(true);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddPfxSourceData");
  bool ok =
      m_sysCerts && pfx.getSize() && addPfxSource(*m_sysCerts, pfx, password.getUtf8(), m_log);
  password.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::AddPfxSourceFile(XString& path, XString& password) {
  password.setSecureX(true);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddPfxSourceFile");
  bool ok = m_sysCerts && addPfxSourceFile(*m_sysCerts, path, password.getUtf8(), m_log);
  password.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::SetDecryptCert(ClsCert* cert) {
  CritSecPairExitor lock(this, cert);
  LogContextExitor ctx(this, "SetDecryptCert");
  bool ok = true;
  if (CertPtr c = cert->getCertificate()) m_sysCerts->addCertificate(c, m_log);
  if (SysCertsPtr src = cert->getSources(); src && src != m_sysCerts)
    ok = m_sysCerts->mergeFrom(*src, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::SetDecryptCert2(ClsCert* cert, ClsPrivateKey* key) {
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

bool ClsImap::UseCertVault(ClsXmlCertVault* vault) {
  CritSecPairExitor lock(this, vault);
  LogContextExitor ctx(this, "UseCertVault");
  std::vector<CertPtr> certs;
  bool ok = ClsXmlCertVault::certsOf(vault, certs, m_log);
  for (const CertPtr& c : certs) m_sysCerts->addCertificate(c, m_log);
  logSuccessFailure(ok);
  return ok;
}

ClsCert* ClsImap::GetSslServerCert() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetSslServerCert");
  CertPtr c = m_imap.getServerCerts(m_sysCerts.get(), m_log);
  if (!c) {
    m_log.logInfo("No SSL server certificate.  Check to make sure the connection was SSL.");
    return nullptr;
  }
  ClsCert* result = ClsCert::createFromCert(c, m_log);
  logSuccessFailure(result != nullptr);
  return result;
}

bool ClsImap::SetSslClientCert(ClsCert* cert) {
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

bool ClsImap::SetSslClientCertPem(XString& pemOrPath, XString& password) {
  password.setSecureX(true);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetSslClientCertPem");
  bool ok = loadSslClientCertPem(pemOrPath, password.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::SetSslClientCertPfx(XString& pfxPath, XString& password) {
  password.setSecureX(true);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetSslClientCertPfx");
  bool ok = loadSslClientCertPfx(pfxPath, password.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
