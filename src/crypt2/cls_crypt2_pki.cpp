// Public-key encryption ("pki"): CMS EnvelopedData for the encryption
// certificates, opened with the decrypt certificate or with the keys of the
// object's certificate sources; and the members that feed those sources.
#include "certs/cls_cert.h"
#include "certs/varnok_x509.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypt2/cls_crypt2.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "fileio/buffer_files.h"
#include "pkcs/cms_env.h"
#include "pkcs/pkcs12.h"
#include "pkcs/pkcs7.h"
#include "pkcs/vault_xml_cert_vault.h"
#include "pubkey/cls_private_key.h"

namespace varnok {

// Encrypts data into a CMS envelope for a list of recipient certificates and opens such envelopes
// again. With a decrypt certificate set, decryptPkcs7 uses that certificate and its key alone;
// otherwise it searches m_sysCerts, the pool fed by the PFX and vault members and by the sources
// of the certificates passed in. The certificate that opened a message is kept for GetDecryptCert
// until the next decryption. encryptPki and decryptPkcs7 take no lock themselves, whereas the
// members that change the certificates do.
#define VN_FRAME(name)      \
  CritSecExitor lock(this); \
  LogContextExitor ctx(this, name)

void ClsCrypt2::mergeCertSources(ClsCert* cert) {
  // A certificate may share this object's own pool; the pointer test keeps the pool from being
  // merged into itself.
  if (SysCertsPtr src = cert->getSources(); src && src != m_sysCerts)
    m_sysCerts->mergeFrom(*src, m_log);
}

bool ClsCrypt2::encryptPki(const DataBuffer& in, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "encryptPki");
  if (log.verbose()) log.logData("algorithm", "pki");
  if (m_encryptCerts.empty()) {
    log.logError("No encryption certificates were specified.");
    return false;
  }
  // The option only adds a log line; the same call below does the work either way.
  if (log.hasUncommonOption("MsLegacyEncrypt")) {
    log.logInfo("The platform's legacy CMS encryption is not available here; the library's own is used.");
  }
  // The padding flag is passed inverted: the argument is true when OAEP is off.
  return createPkcs7Enveloped(in, m_pkcs7CryptAlg, m_sym.m_keyLength, m_encryptCerts,
                              m_oaepHashId, m_oaepMgfHashId, !m_oaepPadding, out, log);
}

bool ClsCrypt2::decryptPkcs7(const DataBuffer& in, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "decryptPkcs7");
  out.setSecure(true);
  // out is wiped before in is read, so the two must be different buffers.
  out.secureClear();
  if (log.verbose()) log.logData("algorithm", "pki");
  // Reset at the start, so that after a failure GetDecryptCert does not return the certificate of
  // an earlier message.
  m_lastDecryptCert.reset();
  DataBuffer keyDer;
  keyDer.setSecure(true);
  std::string serialHex, issuerCN;
  if (m_decryptCert) {
    log.logInfo("Using specific decrypt certificate.");
    const VarnokX509& x = m_decryptCert->x509();
    StringBuffer serial, cn;
    x.getSerialNumber(serial);
    x.getNamePart(false, "2.5.4.3", cn);
    serialHex = serial.getString();
    issuerCN = cn.getString();
    log.logData("certSerialNumber", serialHex.c_str());
    log.logData("certIssuerCN", issuerCN.c_str());
    // A key given through SetDecryptCert2 has priority; the certificate's own key is fetched only
    // when none was given. This check comes before the message is examined, so a certificate
    // without a key fails the call whatever the message holds.
    if (m_decryptKey.getSize() == 0) {
      log.logInfo("Getting pre-installed private key.");
      if (!m_decryptCert->getPrivateKeyDer(keyDer) || keyDer.getSize() == 0) {
        log.logError("Certificate does not have a private key installed.");
        return false;
      }
    } else {
      log.logInfo("Using pre-specified private key.");
      keyDer.appendDb(m_decryptKey);
    }
  }
  // An opaque SignedData gives its content back, unverified.
  if (CmsEnvelopedData::isOtherContentType(in.getData(), in.getSize())) {
    Pkcs7 p7;
    if (p7.loadPkcs7Der(in.getData(), in.getSize(), Pkcs7::kEnveloped, m_sysCerts.get(), log) &&
        p7.type() == Pkcs7::kSignedData) {
      p7.takeContent(out);
      return true;
    }
  }
  CmsEnvelopedData env;
  if (!env.load(in.getData(), in.getSize(), log)) {
    log.logError("Not PKCS7 DER");
    return false;
  }
  bool ok = false;
  if (m_decryptCert) {
    ok = env.unEnvelopeWithKey(serialHex, issuerCN, keyDer, out, log);
    if (ok) m_lastDecryptCert = m_decryptCert;
  } else {
    log.logInfo("Will search for matching PFX and pre-installed certificates for PKCS7 unenvelope.");
    log.logData("pkcs7_type", "EnvelopedData");
    CertPtr matched;
    ok = env.unEnvelopeEncrypted(*m_sysCerts, out, matched, log);
    if (ok) m_lastDecryptCert = matched;
  }
  if (!ok) {
    // Whatever the failed attempt may have written is wiped, so the caller gets no partial
    // plaintext.
    out.secureClear();
    log.logError("Failed to unenvelope PKCS7 message");
  }
  return ok;
}

bool ClsCrypt2::SetEncryptCert(ClsCert* cert) {
  CritSecPairExitor argLock(this, cert);
  VN_FRAME("SetEncryptCert");
  // The list is emptied before the new certificate is looked at, so a failed call leaves no
  // recipients and encryptPki then refuses to run.
  m_encryptCerts.clear();
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  if (c) {
    mergeCertSources(cert);
    m_encryptCerts.push_back(c);
  } else {
    m_log.logError("The Cert object holds no certificate.");
  }
  logSuccessFailure(c != nullptr);
  return c != nullptr;
}

void ClsCrypt2::AddEncryptCert(ClsCert* cert) {
  CritSecPairExitor argLock(this, cert);
  VN_FRAME("AddEncryptCert");
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  // Without a certificate the list stays as it was and nothing is logged. The call appends, so
  // adding the same certificate twice lists it twice.
  if (!c) return;
  mergeCertSources(cert);
  m_encryptCerts.push_back(c);
}

void ClsCrypt2::ClearEncryptCerts() {
  CritSecExitor lock(this);
  m_encryptCerts.clear();
}

bool ClsCrypt2::SetDecryptCert(ClsCert* cert) {
  CritSecPairExitor argLock(this, cert);
  VN_FRAME("SetDecryptCert");
  m_decryptCert.reset();
  // A key from an earlier SetDecryptCert2 belongs to the former certificate. Were it kept,
  // decryptPkcs7 would prefer it over the new certificate's own key.
  m_decryptKey.secureClear();
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  if (c) {
    m_decryptCert = c;
    mergeCertSources(cert);
  } else {
    m_log.logError("The Cert object holds no certificate.");
  }
  logSuccessFailure(c != nullptr);
  return c != nullptr;
}

bool ClsCrypt2::SetDecryptCert2(ClsCert* cert, ClsPrivateKey* key) {
  CritSecSetExitor argLocks(this, cert, key);
  VN_FRAME("SetDecryptCert2");
  m_decryptCert.reset();
  m_decryptKey.secureClear();
  m_decryptKey.setSecure(true);
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  if (!c) {
    m_log.logError("The Cert object holds no certificate.");
    logSuccessFailure(false);
    return false;
  }
  m_decryptCert = c;
  mergeCertSources(cert);
  bool ok = key && key->getPkcs1Der(m_decryptKey, m_log) && m_decryptKey.getSize() > 0;
  if (!ok) {
    // The certificate stays set even though the call fails. With m_decryptKey empty, decryptPkcs7
    // then turns to the certificate's own private key.
    m_decryptKey.secureClear();
    m_log.logError("Failed to get the private key DER.");
  }
  logSuccessFailure(ok);
  return ok;
}

ClsCert* ClsCrypt2::GetDecryptCert() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetDecryptCert");
  if (!m_lastDecryptCert) return nullptr;
  return ClsCert::createFromCert(m_lastDecryptCert, m_log);
}

bool ClsCrypt2::addPfxSource(const DataBuffer& pfx, XString& password) {
  Pkcs12 p12;
  if (!p12.pkcs12FromDb(pfx, password.getUtf8(), m_log)) {
    m_log.logError("Failed to load and parse PCKS12.");
    return false;
  }
  // The contents are added to the pool, so several PFX sources can be loaded one after another and
  // are searched together.
  for (const auto& c : p12.certs()) m_sysCerts->addCertificate(c->cert, m_log);
  m_log.logDataInt("numPfxCerts", p12.numCerts());
  return true;
}

bool ClsCrypt2::AddPfxSourceFile(XString& path, XString& password) {
  password.setSecureX(true);
  VN_FRAME("AddPfxSourceFile");
  DataBuffer bytes;
  bool ok = loadFileX(bytes, path, m_log) && addPfxSource(bytes, password);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::AddPfxSourceData(DataBuffer& pfx, XString& password) {
  password.setSecureX(true);
  VN_FRAME("AddPfxSourceData");
  bool ok = addPfxSource(pfx, password);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::UseCertVault(ClsXmlCertVault* vault) {
  CritSecPairExitor both(this, vault);
  VN_FRAME("UseCertVault");
  std::vector<CertPtr> certs;
  bool ok = vault && ClsXmlCertVault::certsOf(vault, certs, m_log);
  if (!ok) m_log.logError("The vault has no certificates yet.");
  // With a null vault the list is empty and nothing is added.
  for (const CertPtr& c : certs) m_sysCerts->addCertificate(c, m_log);
  if (ok) m_log.logDataInt("numVaultCerts", static_cast<int>(certs.size()));
  logSuccessFailure(ok);
  return ok;
}

void ClsCrypt2::SetTsaHttpObj(ClsBase* http) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetTsaHttpObj");
  // Class id 46 is Http: time-stamp requests are posted through it.
  if (http && http->m_classId != 46) {
    m_log.logError("The argument must be an Http object.");
    return;
  }
  ClsBase* old = static_cast<ClsBase*>(m_cms.m_tsaHttp);
  // Setting the object already held returns before the counts are touched. Otherwise the new
  // object's count is raised before the old one is released, and null just releases the old one.
  if (http == old) return;
  if (http) http->incRefCount();
  m_cms.m_tsaHttp = http;
  if (old) old->decRefCount();
}

void ClsCrypt2::get_Pkcs7CryptAlg(XString& out) {
  CritSecExitor lock(this);
  StringBuffer name;
  cipherIdToName(m_pkcs7CryptAlg, name);
  out.setFromSbUtf8(name);
}

void ClsCrypt2::put_Pkcs7CryptAlg(XString& name) {
  CritSecExitor lock(this);
  bool found = false;
  int id = cipherIdFromName(name.getUtf8(), found);
  // An unknown name leaves the current cipher in place, without an error.
  if (found) m_pkcs7CryptAlg = id;
}

void ClsCrypt2::get_OaepHash(XString& out) {
  out.setFromUtf8(hashIdToAlgName(m_oaepHashId));
}

void ClsCrypt2::put_OaepHash(XString& name) {
  int id = hashIdFromAlgName(name.getUtf8());
  // Id 0 means the name was not recognised. The setting then becomes SHA-1 rather than keeping its
  // former value, unlike put_Pkcs7CryptAlg.
  m_oaepHashId = id ? id : kHashSha1;
}

void ClsCrypt2::get_OaepMgfHash(XString& out) {
  out.setFromUtf8(hashIdToAlgName(m_oaepMgfHashId));
}

void ClsCrypt2::put_OaepMgfHash(XString& name) {
  int id = hashIdFromAlgName(name.getUtf8());
  // Follows the same rule as put_OaepHash, but for the mask generation hash. The two are set
  // separately, so changing one does not change the other.
  m_oaepMgfHashId = id ? id : kHashSha1;
}

}  // namespace varnok
