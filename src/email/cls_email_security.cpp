// Email: the certificate and key sources that reading decrypts and verifies
// with, and what the S/MIME layers of the message read last held.
#include <memory>
#include <mutex>
#include <vector>

#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "certs/varnok_x509.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "email/cls_email.h"
#include "pkcs/pkcs12.h"
#include "pkcs/vault_xml_cert_vault.h"
#include "pubkey/cls_private_key.h"

namespace varnok {

namespace {

// Feeds certificates and keys into m_sysCerts, the pool this object searches for keys, issuers and
// chains, and hands back the certificates found in the message or chosen for sending. Public
// methods take this object's lock, mostly together with that of the Cert, key or vault passed in.
// The certificate lists, the send flags and the read results sit in m_common under its own mutex,
// which is taken after the object lock and held briefly. Algorithm choices are single atomic
// values instead, so most of their accessors take no lock.
const char kNoCert[] = "The Cert object holds no certificate.";

}  // namespace

// Puts the certificate into m_sysCerts and then merges in whatever sources the Cert object
// carries. The result depends only on whether the Cert object held a certificate.
bool ClsEmail::SetDecryptCert(ClsCert* cert) {
  CritSecPairExitor lock(this, cert);
  LogContextExitor ctx(this, "SetDecryptCert");
  CertPtr c = cert->getCertificate();
  if (c) {
    m_sysCerts->addCertificate(c, m_log);
    // A Cert handed out by GetSignedByCert or its siblings was given m_sysCerts as its own
    // sources, so passing it back here would otherwise merge the pool into itself.
    if (SysCertsPtr src = cert->getSources(); src && src != m_sysCerts)
      m_sysCerts->mergeFrom(*src, m_log);
  } else {
    m_log.logError(kNoCert);
  }
  logSuccessFailure(c != nullptr);
  return c != nullptr;
}

bool ClsEmail::SetDecryptCert2(ClsCert* cert, ClsPrivateKey* key) {
  // The key goes to the certificate (under the Cert's and the key's locks)
  // before this object's lock is taken with the Cert's.
  bool ok = cert->getCertificate() != nullptr && cert->SetPrivateKey(key);
  CritSecPairExitor lock(this, cert);
  LogContextExitor ctx(this, "SetDecryptCert2");
  // The order of the tests picks the message: ok is false in both cases, and only when a
  // certificate is present can the key be the reason.
  if (!cert->getCertificate())
    m_log.logError(kNoCert);
  else if (!ok)
    m_log.logError("This is not the private key for this certificate.");
  if (ok) {
    // The certificate goes in after SetPrivateKey has succeeded, so a mismatched key leaves
    // m_sysCerts as it was.
    m_sysCerts->addCertificate(cert->getCertificate(), m_log);
    if (SysCertsPtr src = cert->getSources(); src && src != m_sysCerts)
      m_sysCerts->mergeFrom(*src, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

// The password comes in by reference and is wiped after the import whether it worked or not, so a
// caller who wants to try again must set it anew.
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
  // Without a pool the call fails here and the file is not opened, but the password below is still
  // wiped.
  bool ok = m_sysCerts && addPfxSourceFile(*m_sysCerts, path, password.getUtf8(), m_log);
  password.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::UseCertVault(ClsXmlCertVault* vault) {
  CritSecPairExitor lock(this, vault);
  LogContextExitor ctx(this, "UseCertVault");
  std::vector<CertPtr> certs;
  bool ok = ClsXmlCertVault::certsOf(vault, certs, m_log);
  // The loop does not look at ok: certificates that certsOf delivered before reporting a failure
  // are added all the same.
  for (const CertPtr& c : certs) m_sysCerts->addCertificate(c, m_log);
  logSuccessFailure(ok);
  return ok;
}

// Returns a Cert for the issuer, or null when cert is empty or the pool has no match. The caller
// owns one reference to the result in either successful case.
ClsCert* ClsEmail::FindIssuer(ClsCert* cert) {
  CritSecPairExitor lock(this, cert);
  LogContextExitor ctx(this, "FindIssuer");
  CertPtr c = cert->getCertificate();
  // The merge comes before the search so that an issuer known only to the Cert's own sources can
  // be found.
  if (SysCertsPtr src = cert->getSources(); src && src != m_sysCerts)
    m_sysCerts->mergeFrom(*src, m_log);
  ClsCert* result = nullptr;
  if (!c) {
    m_log.logError(kNoCert);
  } else if (c->x509().isSelfIssued()) {
    // A self-issued certificate is its own issuer, so the same object is returned. The extra
    // reference lets the caller release the result just as it would a newly created Cert, without
    // taking away the reference it already had.
    cert->incRefCount();
    result = cert;
  } else if (CertPtr issuer = m_sysCerts->sysCertsFindIssuer(c, m_log)) {
    result = ClsCert::createFromCert(issuer, m_log);
  }
  logSuccessFailure(result != nullptr);
  return result;
}

// Takes the mutex of m_common itself, so a caller must not already hold it: std::mutex cannot be
// locked twice by one thread. The returned CertPtr is a copy that keeps the certificate alive
// after the mutex is released, and it is null when the list is empty.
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
  // The new Cert gets this e-mail's pool as its sources, so that lookups made through it can use
  // the certificates gathered here.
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

// Builds the chain from the first signer certificate and the contents of m_sysCerts. Null comes
// back when there is no e-mail, no signer, or no chain could be built.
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

// Leaves out empty when no signer certificate is recorded, and logs nothing in that case.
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

// ---- Signing and encryption certificates ----

namespace {

// Accepts a null cert or one without sources as nothing to do. The pointer comparison keeps a pool
// from being merged into itself.
void mergeSourcesOf(ClsCert* cert, SystemCerts& mine, LogBase& log) {
  SysCertsPtr src = cert ? cert->getSources() : nullptr;
  if (src && src.get() != &mine) mine.mergeFrom(*src, log);
}

// A new Cert for a certificate, searching this object's sources.
ClsCert* certOut(const CertPtr& c, const SysCertsPtr& sources, LogBase& log) {
  ClsCert* out = c ? ClsCert::createFromCert(c, log) : nullptr;
  if (out) out->setSources(sources);
  return out;
}

}  // namespace

// Shared by both public setters and takes no object lock, so the caller must hold the locks of
// this object and of cert. The merge runs first, which means the pool gains the Cert's sources
// even when the certificate is then refused.
bool ClsEmail::setSigningCert(ClsCert* cert) {
  mergeSourcesOf(cert, *m_sysCerts, m_log);
  CertPtr c = cert->getCertificate();
  if (!m_email || !c) {
    if (!c) m_log.logError(kNoCert);
    return false;
  }
  {
    // The inner scope releases the mutex before addCertificate runs, so work on the pool does not
    // hold up other users of m_common.
    std::lock_guard<std::mutex> g(m_common->mutex());
    m_common->m_signingCert = c;
  }
  return m_sysCerts->addCertificate(c, m_log);
}

bool ClsEmail::SetSigningCert(ClsCert* cert) {
  CritSecPairExitor lock(this, cert);
  LogContextExitor ctx(this, "SetSigningCert");
  bool ok = guard() && setSigningCert(cert);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::SetSigningCert2(ClsCert* cert, ClsPrivateKey* key) {
  // All three objects are locked together because the key is read, the certificate is changed and
  // this e-mail is updated in one step.
  CritSecSetExitor lock(this, cert, key);
  LogContextExitor ctx(this, "SetSigningCert2");
  bool ok = guard() != nullptr;
  if (ok) {
    // A key object that holds only a public key is turned away before it can reach the
    // certificate.
    if (!key->m_pubKey.isPrivateKey()) {
      m_log.logError("Invalid private key.");
      ok = false;
    }
  }
  if (ok) {
    if (!cert->SetPrivateKey(key))
      m_log.logError("This is not the private key for this certificate.");
    ok = setSigningCert(cert);
  }
  logSuccessFailure(ok);
  return ok;
}

ClsCert* ClsEmail::GetSigningCert() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetSigningCert");
  CertPtr c;
  if (guard()) {
    // Only the pointer is copied under the mutex; the Cert object is created after it has been
    // released.
    std::lock_guard<std::mutex> g(m_common->mutex());
    c = m_common->m_signingCert;
  }
  // The message is limited to the case where an e-mail exists, since otherwise a missing
  // certificate is not the cause of the failure.
  if (m_email && !c) m_log.logError("No signing certificate has been set for this email.");
  ClsCert* out = certOut(c, m_sysCerts, m_log);
  logSuccessFailure(out != nullptr);
  return out;
}

// Replaces the whole list of recipient certificates, while AddEncryptCert appends to it. Setting
// A, then adding B and A again gives A, B, A, as duplicates are not filtered; setting C afterwards
// leaves just C.
bool ClsEmail::SetEncryptCert(ClsCert* cert) {
  CritSecPairExitor lock(this, cert);
  LogContextExitor ctx(this, "SetEncryptCert");
  bool ok = guard() != nullptr;
  CertPtr c = cert->getCertificate();
  if (ok) {
    mergeSourcesOf(cert, *m_sysCerts, m_log);
    if (!c) m_log.logError(kNoCert);
    // On failure the earlier list stays in force, because the assignment below is reached only
    // with a certificate in hand.
    ok = c != nullptr;
  }
  if (ok) {
    m_log.logData("DN", c->x509().dnWithNames(true).c_str());
    std::lock_guard<std::mutex> g(m_common->mutex());
    m_common->m_encryptCerts.assign(1, c);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::AddEncryptCert(ClsCert* cert) {
  CritSecPairExitor lock(this, cert);
  LogContextExitor ctx(this, "AddEncryptCert");
  CertPtr c = cert->getCertificate();
  mergeSourcesOf(cert, *m_sysCerts, m_log);
  // The sources were merged before this test, so they stay in the pool even if the certificate
  // itself is not added.
  bool ok = c && guard();
  if (!c) m_log.logError(kNoCert);
  if (ok) {
    std::lock_guard<std::mutex> g(m_common->mutex());
    m_common->m_encryptCerts.push_back(c);
  }
  logSuccessFailure(ok);
  return ok;
}

// Empties only the list of recipients. Sources that were merged into m_sysCerts along with those
// certificates remain there.
void ClsEmail::ClearEncryptCerts() {
  CritSecExitor lock(this);
  if (!m_email) return;
  std::lock_guard<std::mutex> g(m_common->mutex());
  m_common->m_encryptCerts.clear();
}

ClsCert* ClsEmail::GetEncryptCert() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetEncryptCert");
  CertPtr c;
  if (guard()) {
    std::lock_guard<std::mutex> g(m_common->mutex());
    // Only the first entry can be fetched this way; certificates appended by AddEncryptCert after
    // it are used but not returned here.
    if (!m_common->m_encryptCerts.empty()) c = m_common->m_encryptCerts.front();
  }
  if (m_email && !c) m_log.logError("No encrypt certificate has been set for this email.");
  ClsCert* out = certOut(c, m_sysCerts, m_log);
  logSuccessFailure(out != nullptr);
  return out;
}

// ---- AES of all bodies ----

bool ClsEmail::aesRun(XString& password, bool encrypt) {
  // The caller must hold the object lock. Both directions share this setup, so they derive the
  // same key and settings from the same password.
  Email2* e = guard();
  if (!e) return false;
  std::unique_ptr<_vnCrypt> crypt = _vnCrypt::createCrypt(kCipherAes);
  if (!crypt) return false;
  _vnSymSettings settings;
  settings.m_cipherMode = kModeCbc;
  settings.m_paddingScheme = 0;
  // 128 bits are 16 bytes, the length of an MD5 digest, so the key length and the derivation below
  // must change together.
  settings.setKeyLength(128, kCipherAes);
  settings.m_strictPadding = true;
  // The key is the MD5 of the password in the ANSI code page (the first 16
  // of the 32 bytes the password gives).
  DataBuffer pw;
  pw.setSecure(true);
  password.getConvertedByName("ansi", false, pw);
  // setKeyFromPassword receives a bare character pointer without a length, so the converted bytes
  // need a terminating zero.
  pw.appendChar(0);
  settings.setKeyFromPassword(reinterpret_cast<const char*>(pw.getData()));
  // Both copies of the password are wiped as soon as the key exists. The caller's string is among
  // them, so encrypting and then decrypting means supplying the password twice.
  pw.secureClear();
  password.secureClear();
  bool ok;
  if (encrypt) {
    ok = e->aesEncryptBodies(*crypt, settings, m_log);
  } else {
    // The option affects decryption only; encryption has no legacy form here.
    bool legacy = m_log.hasUncommonOption("LEGACY_AES_DECRYPT");
    if (legacy) m_log.logInfo("Using legacy AES decrypt for email.");
    ok = e->aesDecryptBodies(*crypt, legacy, settings, m_log);
  }
  settings.m_key.secureClear();
  // Set even when the run failed, as cached attachment data may no longer agree with the bodies.
  m_attachCacheValid = false;
  return ok;
}

bool ClsEmail::AesEncrypt(XString& password) {
  password.setSecureX(true);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AesEncrypt");
  bool ok = aesRun(password, true);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::AesDecrypt(XString& password) {
  password.setSecureX(true);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AesDecrypt");
  bool ok = aesRun(password, false);
  logSuccessFailure(ok);
  return ok;
}

// ---- Sending settings and the results of a read ----

bool ClsEmail::get_SendSigned() {
  CritSecExitor lock(this);
  // With no e-mail the flag reads as false, and the matching setter drops the value without a log
  // entry.
  if (!m_email) return false;
  std::lock_guard<std::mutex> g(m_common->mutex());
  return m_common->m_sendSigned;
}

void ClsEmail::put_SendSigned(bool b) {
  CritSecExitor lock(this);
  if (!m_email) return;
  std::lock_guard<std::mutex> g(m_common->mutex());
  m_common->m_sendSigned = b;
}

bool ClsEmail::get_SendEncrypted() {
  CritSecExitor lock(this);
  if (!m_email) return false;
  std::lock_guard<std::mutex> g(m_common->mutex());
  return m_common->m_sendEncrypted;
}

void ClsEmail::put_SendEncrypted(bool b) {
  CritSecExitor lock(this);
  if (!m_email) return;
  std::lock_guard<std::mutex> g(m_common->mutex());
  m_common->m_sendEncrypted = b;
}

namespace {

// An id of 0 means the name was not recognised; it is replaced by 1, SHA-1, so the settings below
// never store 0.
int hashIdOrSha1(XString& v) {
  int id = hashIdFromAlgName(v.getUtf8());
  return id ? id : 1;
}

void hashName(int id, XString& out) {
  out.clear();
  out.appendUtf8(hashIdToAlgName(id));
}

}  // namespace

void ClsEmail::get_Pkcs7CryptAlg(XString& out) {
  out.clear();
  StringBuffer name;
  cipherIdToName(m_pkcs7CryptAlg.load(std::memory_order_relaxed), name);
  out.appendSbUtf8(name);
}

// An unrecognised name is no error: it selects AES and overwrites the earlier choice. Relaxed
// ordering is enough because the value stands alone and no other data is published through it.
void ClsEmail::put_Pkcs7CryptAlg(XString& v) {
  bool found = false;
  int id = cipherIdFromName(v.getUtf8(), found);
  m_pkcs7CryptAlg.store(found ? id : kCipherAes, std::memory_order_relaxed);
}

void ClsEmail::get_SigningHashAlg(XString& out) {
  hashName(m_signingHashAlg.load(std::memory_order_relaxed), out);
}

// Unlike the other algorithm setters this one takes the lock, because it also changes the message:
// the micalg value of the root header has to name the same hash as the setting. The name is
// written from the stored id, so an unknown input appears there as SHA-1 too.
void ClsEmail::put_SigningHashAlg(XString& v) {
  CritSecExitor lock(this);
  int id = hashIdOrSha1(v);
  m_signingHashAlg.store(id, std::memory_order_relaxed);
  if (m_email && m_email->isValid()) m_email->root().setMicalg(hashIdToAlgName(id), m_log);
}

void ClsEmail::get_SigningAlg(XString& out) {
  out.clear();
  out.appendUtf8(m_signingAlgPss.load(std::memory_order_relaxed) ? "RSASSA-PSS" : "PKCS1-V1_5");
}

// Any text containing "pss" in any case selects PSS, and everything else means PKCS #1 v1.5.
// Setting "pss" therefore reads back as "RSASSA-PSS".
void ClsEmail::put_SigningAlg(XString& v) {
  m_signingAlgPss.store(StringBuffer(v.getUtf8()).containsNoCase("pss"), std::memory_order_relaxed);
}

void ClsEmail::get_OaepHash(XString& out) {
  hashName(m_oaepHash.load(std::memory_order_relaxed), out);
}
// The OAEP hash and the MGF hash are independent settings; changing one does not move the other.
void ClsEmail::put_OaepHash(XString& v) {
  m_oaepHash.store(hashIdOrSha1(v), std::memory_order_relaxed);
}
void ClsEmail::get_OaepMgfHash(XString& out) {
  hashName(m_oaepMgfHash.load(std::memory_order_relaxed), out);
}
void ClsEmail::put_OaepMgfHash(XString& v) {
  m_oaepMgfHash.store(hashIdOrSha1(v), std::memory_order_relaxed);
}

bool ClsEmail::get_ReceivedSigned() {
  CritSecExitor lock(this);
  if (!m_email || !m_email->isValid()) return false;
  const CompactText& t = m_email->root().getContentType();
  std::lock_guard<std::mutex> g(m_common->mutex());
  // Two signs count: layers recorded in m_common, or a root content type that still announces a
  // signature. The second covers a message whose layers have not been counted.
  return m_common->m_signedLayers > 0 || t.containsNoCase("pkcs7-signature") ||
         t.equalsNoCase("application/pkcs7");
}

bool ClsEmail::get_ReceivedEncrypted() {
  CritSecExitor lock(this);
  if (!m_email || !m_email->isValid()) return false;
  const CompactText& t = m_email->root().getContentType();
  std::lock_guard<std::mutex> g(m_common->mutex());
  // The substring test also accepts the older "application/x-pkcs7-mime" spelling.
  return m_common->m_encryptedLayers >= 1 || t.containsNoCase("pkcs7-mime");
}

// Reports the flag kept in m_common and verifies nothing itself.
bool ClsEmail::get_SignaturesValid() {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  return m_common->m_signaturesValid;
}

bool ClsEmail::get_Decrypted() {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  return m_common->m_decrypted;
}

}  // namespace varnok
