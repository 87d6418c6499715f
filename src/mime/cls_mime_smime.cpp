// ClsMime: S/MIME. Detached (multipart/signed) and opaque signatures,
// encryption for one or more recipients, decryption, verification and the
// unwrapping of every security layer of a part, with the certificate and key
// sources they use and the results they leave (signer certificates, signing
// times, decryption certificates). Verification checks signatures and
// digests, not trust: GetSignerCertChain gives the chain to judge.
#include <memory>
#include <string>
#include <vector>

#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "certs/system_certs.h"
#include "certs/varnok_x509.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "crypto/random.h"
#include "fileio/buffer_files.h"
#include "fileio/memory_data_source.h"
#include "mime/cls_mime.h"
#include "mime/cls_mime_lock.h"
#include "mime/mime_message.h"
#include "mime/shared_mime.h"
#include "pkcs/cms_env.h"
#include "pkcs/cms_sign.h"
#include "pkcs/last_signer_certs.h"
#include "pkcs/pkcs12.h"
#include "pkcs/vault_xml_cert_vault.h"
#include "pubkey/cls_private_key.h"
#include "text/date_parser.h"
#include "text/sys_time.h"

namespace varnok {

// Both objects live to the end of the enclosing block, so a method uses this once and gives
// nothing else in that block the names lock or ctx. Several methods take a pair or set lock on the
// same object first and then enter it again here, so the object lock has to be re-entrant for one
// thread.
#define VN_FRAME(name)      \
  CritSecExitor lock(this); \
  LogContextExitor ctx(this, name)

namespace {

const char kCertEmpty[] = "Certificate is empty.";

// UnwrapSecurity strips these names before it writes its own summary. A summary field added there
// has to be listed here too, or a copy that came in with the message would stay on the part.
const char* const kSummaryFields[] = {"X-NumPartsSigned", "X-SignaturesValid",
                                      "X-NumPartsEncrypted", "X-Decrypted"};

}  // namespace

// ---- Sources ----

bool ClsMime::mergeSources(ClsCert* cert) {
  if (!cert) return false;
  SysCertsPtr src = cert->getSources();
  // A cert with no sources, or one that already shares m_sysCerts, counts as merged; the pointer
  // comparison keeps the pool from being merged into itself. The certificate is added below even
  // when the merge failed, and the result speaks of the merge only.
  bool ok = !src || src == m_sysCerts || m_sysCerts->mergeFrom(*src, m_log);
  if (CertPtr c = cert->getCertificate()) m_sysCerts->addCertificate(c, m_log);
  return ok;
}

// The password is wiped whether or not the PFX opened, so the caller's XString is spent after one
// call. What was read stays in m_sysCerts and serves later signing, decryption and chain building.
bool ClsMime::addPfxSource(const DataBuffer& pfx, XString& password) {
  bool ok = varnok::addPfxSource(*m_sysCerts, pfx, password.getUtf8(), m_log);
  password.secureClear();
  return ok;
}

bool ClsMime::AddPfxSourceFile(XString& path, XString& password) {
  password.setSecureX(true);
  VN_FRAME("AddPfxSourceFile");
  DataBuffer bytes;
  bytes.setSecure(true);
  bool ok = loadFileX(bytes, path, m_log) && addPfxSource(bytes, password);
  // addPfxSource wipes the password itself, but the && skips it when the file cannot be loaded.
  // This call covers that path.
  password.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::AddPfxSourceData(DataBuffer& pfx, XString& password) {
  password.setSecureX(true);
  VN_FRAME("AddPfxSourceData");
  bool ok = addPfxSource(pfx, password);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::UseCertVault(ClsXmlCertVault* vault) {
  CritSecPairExitor both(this, vault);
  VN_FRAME("UseCertVault");
  std::vector<CertPtr> certs;
  bool ok = ClsXmlCertVault::certsOf(vault, certs, m_log);
  // Runs whatever certsOf returned, so the certificates it did collect are added even when the
  // call reports failure.
  for (const CertPtr& c : certs) m_sysCerts->addCertificate(c, m_log);
  logSuccessFailure(ok);
  return ok;
}

// Only queues a recipient for EncryptN; Encrypt takes its one recipient as an argument and does
// not look at this list. Duplicates are not filtered: a certificate added twice stands in the list
// twice.
bool ClsMime::AddEncryptCert(ClsCert* cert) {
  CritSecPairExitor argLock(this, cert);
  VN_FRAME("AddEncryptCert");
  mergeSources(cert);
  CertPtr c = cert->getCertificate();
  if (c)
    m_encryptCerts.push_back(c);
  else
    m_log.logError(kCertEmpty);
  logSuccessFailure(c != nullptr);
  return c != nullptr;
}

void ClsMime::ClearEncryptCerts() {
  CritSecExitor lock(this);
  m_encryptCerts.clear();
}

ClsCert* ClsMime::FindIssuer(ClsCert* cert) {
  CritSecPairExitor argLock(this, cert);
  VN_FRAME("FindIssuer");
  mergeSources(cert);
  CertPtr c = cert->getCertificate();
  ClsCert* result = nullptr;
  if (!c) {
    m_log.logError(kCertEmpty);
  } else {
    m_log.logData("subjectDN", c->x509().dnWithNames(true).c_str());
    if (c->x509().isSelfIssued()) {
      // A self-issued certificate is its own issuer, so the argument itself is returned. The added
      // reference is the caller's, who can then treat this result like a newly created one.
      cert->incRefCount();
      result = cert;
    } else if (CertPtr issuer = m_sysCerts->sysCertsFindIssuer(c, m_log)) {
      result = ClsCert::createFromCert(issuer, m_log);
      // The result shares this object's pool, so passing it back to FindIssuer merges nothing new
      // and climbs one level further up the chain.
      if (result) result->setSources(m_sysCerts);
    }
  }
  logSuccessFailure(result != nullptr);
  return result;
}

bool ClsMime::AddDecryptCert(ClsCert* cert) {
  CritSecPairExitor argLock(this, cert);
  VN_FRAME("AddDecryptCert");
  // The certificate goes into the pool that decryptMime searches; nothing is decrypted here. The
  // order of the && keeps mergeSources from running for an empty cert.
  bool ok = cert->getCertificate() != nullptr && mergeSources(cert);
  if (!cert->getCertificate()) m_log.logError(kCertEmpty);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::SetVerifyCert(ClsCert* cert) {
  CritSecPairExitor argLock(this, cert);
  VN_FRAME("SetVerifyCert");
  bool ok = cert->getCertificate() != nullptr && mergeSources(cert);
  if (!cert->getCertificate()) m_log.logError(kCertEmpty);
  logSuccessFailure(ok);
  return ok;
}

// ---- Signing ----

CertPtr ClsMime::signerCertAndKey(ClsCert* cert, ClsPrivateKey* key, bool detached) {
  mergeSources(cert);
  CertPtr c = cert->getCertificate();
  if (!c) {
    m_log.logError(kCertEmpty);
    return nullptr;
  }
  if (key && detached && m_log.verbose()) m_log.logInfo("A passed-in private key is available.");
  // The passed key counts only when the certificate has none of its own; otherwise the
  // certificate's key is the one that signs.
  if (key && !c->hasPrivateKey()) {
    if (detached && m_log.verbose())
      m_log.logInfo("The cert object does not yet have a private key.");
    if (!cert->SetPrivateKey(key)) {
      m_log.logError("This is not the private key for this certificate.");
      return nullptr;
    }
    // mergeSources put the certificate into the pool before it had this key, so it is fetched
    // again and added once more with the key attached.
    c = cert->getCertificate();
    m_sysCerts->addCertificate(c, m_log);
  }
  return c;
}

// m_unwrapResults says that the lists hold what a decryption or verification found. The first
// signing after that clears them and later ones add to them: if Verify found 2 signers, one new
// signature leaves 1 entry and a second leaves 2.
void ClsMime::noteSigner(const CertPtr& signer) {
  if (m_unwrapResults) {
    m_unwrapResults = false;
    m_unwrap.clearLists();
  }
  m_unwrap.m_signerCerts.push_back(signer);
  // The empty text keeps m_signingTimes in step with m_signerCerts, so that one index serves both
  // lists. signingTimeAt reads it as a signature without a timestamp.
  m_unwrap.m_signingTimes.emplace_back();
}

bool ClsMime::signBytes(const DataBuffer& bytes, bool detached, const CertPtr& signer,
                        DataBuffer& sig) {
  m_log.logData("digestAlgorithm", hashIdToAlgName(m_signingHashAlg));
  _vnMemoryDataSource src;
  // The source borrows the bytes, so they must stay alive and unchanged until createPkcs7Signature
  // has returned.
  src.borrowData(bytes.getData(), bytes.getSize());
  std::vector<CertPtr> signers{signer};
  return createPkcs7Signature(src, detached, m_signingAlgPss, m_signingHashAlg, true, true, m_cades,
                              signers, m_sysCerts.get(), sig, m_log, &m_keyCache);
}

// "----=_NextPart_" and pieces of a random UUID.
void ClsMime::generateNextPartBoundary(StringBuffer& out) {
  StringBuffer u;
  generateUuid(u);
  std::string s = u.getString();
  // substr throws when its start lies past the end, and the last piece starts at 24, so a short
  // text is first padded to the 36 characters of a UUID.
  if (s.size() < 36) s.resize(36, '0');
  out.clear();
  out.append("----=_NextPart_");
  // The UUID 01234567-89ab-cdef-0123-456789abcdef gives ----=_NextPart_012_3456_89abcdef.456789ab;
  // the pieces are cut so that none of its hyphens is taken along.
  out.append((s.substr(0, 3) + "_" + s.substr(3, 4) + "_" + s.substr(9, 4) + s.substr(14, 4) + "." +
              s.substr(24, 8))
                 .c_str());
}

// Works in two stages. Under the first PartLock the signed text, its signature and a copy of the
// tree are made from the current document. Then the handle moves to a new document, whose root
// becomes multipart/signed with the copy and the signature as its children. The move comes only
// once the signature exists.
bool ClsMime::addDetachedSignature(ClsCert* cert, ClsPrivateKey* key, bool transferHeaders) {
  LogContextExitor ctx(m_log, "addDetachedSignature");
  m_log.logDataInt("transferHeaders", transferHeaders ? 1 : 0);
  CertPtr signer = signerCertAndKey(cert, key, true);
  if (!signer) return false;
  std::vector<std::pair<std::string, std::string>> moved;
  DataBuffer signedBytes, sig;
  // The content part: a copy of the part as it was signed (the other handles
  // keep the old document), which writes out as exactly the signed bytes,
  // its CRLF form.
  std::unique_ptr<MimeMessage2> content(MimeMessage2::createNewObject());
  if (!content) return false;
  {
    PartLock p(*this);
    if (!p) return false;
    MimeHeader& h = p->header();
    if (transferHeaders) {
      if (m_log.verbose()) m_log.logInfo("Transferring headers...");
      // Fields are collected here and removed after the loop, since a removal would shift the
      // indexes that getFieldAt works with. The three content fields stay behind because they
      // describe the body being signed; without them a receiver could not decode the content part.
      for (int i = 0; i < h.getNumFields(); ++i) {
        MimeField* f = h.getFieldAt(i);
        if (!f) continue;
        const CompactText& n = f->name();
        if (n.equalsNoCase("content-type") || n.equalsNoCase("content-disposition") ||
            n.equalsNoCase("content-transfer-encoding"))
          continue;
        moved.emplace_back(n.getString(), f->value().getString());
      }
      // Done before the canonical text is taken, so the moved fields lie outside the signed bytes
      // and are absent from the content part.
      for (const auto& [name, value] : moved) h.removeField(name.c_str(), true);
    }
    {
      // Binary leaves go base64 in the signed bytes and in the copy that
      // writes them, so that the receiver gets back the sender's bytes.
      BinaryLeavesEncoded encoded(*p.part(), m_log);
      if (!encoded.ok() || !p->getCanonicalMimeText(signedBytes, m_log)) return false;
      // Copied while encoded is still in scope, so the copy holds the same base64 leaves as
      // signedBytes.
      content->copyTreeFrom(*p.part(), m_log);
    }
    if (!signBytes(signedBytes, true, signer, sig)) {
      m_log.logError("createPkcs7Signature failed.");
      m_log.logError("Failed to create detached signature");
      return false;
    }
  }
  if (m_log.verbose())
    m_log.logInfo("The PCKS7 signature was created.  Now constructing the S/MIME...");
  StringBuffer boundary;
  generateNextPartBoundary(boundary);
  // The block above has ended its PartLock, so the old document is no longer locked when this
  // handle lets go of it. The next PartLock resolves to the root of the new document.
  releaseDocument();
  attachNewDocument();
  PartLock p(*this);
  if (!p) return false;
  MimeMessage2* root = p.part();
  const char* sigType =
      m_useXPkcs7 ? "application/x-pkcs7-signature" : "application/pkcs7-signature";
  // A multipart/signed names the type of its signature part as protocol and the digest as micalg.
  // sigType is used both here and on sigPart below, so that the two agree.
  root->setContentTypeFields("multipart/signed", nullptr, sigType,
                             hashIdToAlgName(m_signingHashAlg), boundary.getString(), nullptr,
                             nullptr, m_log);
  MimeMessage2* sigPart = MimeMessage2::createNewObject();
  if (!sigPart) return false;
  sigPart->setTransferEncoding("base64", m_log);
  sigPart->setContentTypeFields(sigType, "smime.p7s", nullptr, nullptr, nullptr, nullptr, nullptr,
                                m_log);
  sigPart->setDisposition("attachment", "smime.p7s", m_log);
  sigPart->setBodyBytes(sig.getData(), sig.getSize(), sigPart->charset(), false, m_log);
  // The content part has to go out as the very bytes that were hashed. Writing it from its tree
  // could fold or encode something differently, and one changed byte breaks the digest.
  content->setRawText(signedBytes.getData(), signedBytes.getSize());
  for (const auto& [name, value] : moved)
    root->header().appendNewField(name.c_str(), value.c_str(), m_log);
  // Content first and signature second is the order multipart/signed demands. release() hands the
  // content over to root; sigPart stays a plain pointer, as no path returns between its null check
  // and here.
  root->appendPart(content.release());
  root->appendPart(sigPart);
  // Comes last, so a failed signing leaves the result lists as they were.
  noteSigner(signer);
  return true;
}

bool ClsMime::AddDetachedSignature(ClsCert* cert) {
  CritSecPairExitor both(this, cert);
  VN_FRAME("AddDetachedSignature");
  bool ok = addDetachedSignature(cert, nullptr, false);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::AddDetachedSignature2(ClsCert* cert, bool transferHeaderFields) {
  CritSecPairExitor both(this, cert);
  VN_FRAME("AddDetachedSignature2");
  bool ok = addDetachedSignature(cert, nullptr, transferHeaderFields);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::AddDetachedSignaturePk(ClsCert* cert, ClsPrivateKey* key) {
  CritSecSetExitor both(this, cert, key);
  VN_FRAME("AddDetachedSignaturePk");
  bool ok = addDetachedSignature(cert, key, false);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::AddDetachedSignaturePk2(ClsCert* cert, ClsPrivateKey* key,
                                      bool transferHeaderFields) {
  CritSecSetExitor both(this, cert, key);
  VN_FRAME("AddDetachedSignaturePk2");
  bool ok = addDetachedSignature(cert, key, transferHeaderFields);
  logSuccessFailure(ok);
  return ok;
}

// The part rebuilt in place as application/pkcs7-mime around CMS bytes.
void ClsMime::rebuildAsPkcs7Mime(MimeMessage2& part, const DataBuffer& der, const char* smimeType) {
  // Only the content fields and the body are replaced; the part's other header fields, such as
  // Subject or From, stay outside the new layer. The CMS bytes must already have been made from
  // this part, since its old body and children are gone afterwards.
  part.setDisposition("attachment", "smime.p7m", m_log);
  part.setTransferEncoding("base64", m_log);
  part.clearCharset(m_log);
  part.setContentTypeFields(m_useXPkcs7 ? "application/x-pkcs7-mime" : "application/pkcs7-mime",
                            "smime.p7m", "", "", nullptr, smimeType, nullptr, m_log);
  part.setBodyBytes(der.getData(), der.getSize(), part.charset(), false, m_log);
  // The children are already inside the CMS bytes, and a pkcs7-mime part is a leaf with a body of
  // its own.
  part.deleteAllParts();
}

// Unlike the detached form, this edits the part in place, within the same document. The rebuild
// comes after signing, so a failed signature leaves the old body and children standing.
bool ClsMime::convertToSigned(ClsCert* cert, ClsPrivateKey* key) {
  LogContextExitor ctx(m_log, "convertToSigned");
  CertPtr signer = signerCertAndKey(cert, key, false);
  if (!signer) return false;
  DataBuffer bytes, der;
  {
    PartLock p(*this);
    if (!p || !p->getCanonicalMimeTextEncoded(bytes, m_log)) return false;
  }
  if (!signBytes(bytes, false, signer, der)) {
    m_log.logError("Failed to create opaque signature.");
    return false;
  }
  PartLock p(*this);
  if (!p) return false;
  rebuildAsPkcs7Mime(*p.edit(), der, "signed-data");
  noteSigner(signer);
  return true;
}

bool ClsMime::ConvertToSigned(ClsCert* cert) {
  CritSecPairExitor both(this, cert);
  VN_FRAME("ConvertToSigned");
  bool ok = convertToSigned(cert, nullptr);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::ConvertToSignedPk(ClsCert* cert, ClsPrivateKey* key) {
  CritSecSetExitor both(this, cert, key);
  VN_FRAME("ConvertToSignedPk");
  bool ok = convertToSigned(cert, key);
  logSuccessFailure(ok);
  return ok;
}

// ---- Encryption ----

bool ClsMime::encryptFor(const std::vector<CertPtr>& recipients) {
  DataBuffer bytes, der;
  bytes.setSecure(true);
  {
    PartLock p(*this);
    if (!p || !p->getCanonicalMimeTextEncoded(bytes, m_log)) return false;
  }
  // With this option set the call ends here and the part stays unencrypted; there is no fallback
  // to the CMS code below.
  if (m_log.hasUncommonOption("MsLegacyEncrypt")) {
    m_log.logInfo("Using MS Legacy Crypto API for encryption...");
    m_log.logError("The platform's legacy message encryption is not available here.");
    return false;
  }
  bool ok = createPkcs7Enveloped(bytes, m_pkcs7CryptAlg, m_pkcs7KeyLength, recipients, m_oaepHash,
                                 m_oaepMgfHash, !m_oaepPadding, der, m_log);
  // The plain text is wiped before the result is looked at, so a failed encryption clears it as
  // well.
  bytes.secureClear();
  if (!ok) return false;
  PartLock p(*this);
  if (!p) return false;
  rebuildAsPkcs7Mime(*p.edit(), der, "enveloped-data");
  // Recipients go into the list where a decryption leaves its certificates, so GetEncryptCert
  // serves both. Earlier unwrap results are dropped once, after which recipients add up: EncryptN
  // for 3 certificates and then Encrypt for one leave 4 entries. Signers noted by a signing just
  // before stay listed.
  if (m_unwrapResults) {
    m_unwrapResults = false;
    m_unwrap.clearLists();
  }
  for (const CertPtr& c : recipients) m_unwrap.m_decryptCerts.push_back(c);
  return true;
}

bool ClsMime::Encrypt(ClsCert* cert) {
  CritSecPairExitor argLock(this, cert);
  VN_FRAME("Encrypt");
  mergeSources(cert);
  CertPtr c = cert->getCertificate();
  bool ok = false;
  if (!c)
    m_log.logError(kCertEmpty);
  else
    ok = encryptFor({c});
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::EncryptN() {
  VN_FRAME("EncryptN");
  if (m_encryptCerts.empty()) {
    m_log.logError("Must first add certificates by calling AddEncryptCert one or more times.");
    logSuccessFailure(false);
    return false;
  }
  // The queued list is not emptied by use: a second EncryptN addresses the same recipients until
  // ClearEncryptCerts is called.
  std::vector<CertPtr> recipients = m_encryptCerts;
  bool ok = encryptFor(recipients);
  if (ok) logSuccessFailure(true);
  return ok;
}

// ---- Decryption ----

bool ClsMime::decryptMime() {
  LogContextExitor ctx(m_log, "decryptMime");
  // The keys come from m_sysCerts alone, so the public forms that take a certificate, key or PFX
  // put it there before they call this. Clearing first makes the lists and counts describe this
  // run only.
  m_unwrap.clearLists();
  m_unwrap.resetResults();
  bool ok = false;
  {
    PartLock p(*this);
    if (!p) return false;
    // Signed layers are passed over in this walk. The flag lives in m_unwrap, which outlasts the
    // call, so it is set back right after.
    m_unwrap.m_skipSigned = true;
    bool wasSigned = false;
    p->unwrapMime(m_unwrap, m_cades, *m_sysCerts, wasSigned, m_log);
    m_unwrap.m_skipSigned = false;
    // With no layer found the part is not marked as edited, and so is not switched to being
    // written from the tree.
    if (m_unwrap.m_layerFound) p.edit();
  }
  if (m_unwrap.m_numEncrypted == 0) m_log.logError("Not an encrypted message");
  // The count is tested besides the flags, so a message without an encrypted layer is a failure,
  // not an empty success.
  ok = m_unwrap.m_layerFound && m_unwrap.m_decrypted && m_unwrap.m_numEncrypted > 0;
  m_unwrapResults = true;
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::Decrypt() {
  VN_FRAME("Decrypt");
  bool ok = decryptMime();
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::Decrypt2(ClsCert* cert, ClsPrivateKey* key) {
  CritSecSetExitor argLocks(this, cert, key);
  VN_FRAME("Decrypt2");
  bool ok = false;
  CertPtr c = cert->getCertificate();
  if (!c) {
    m_log.logError(kCertEmpty);
  } else if (!cert->SetPrivateKey(key)) {
    m_log.logError("This is not the private key for this certificate.");
  } else {
    // The certificate is read again because SetPrivateKey has just given it the key. It has to be
    // in the pool before decryptMime, which is told of neither cert nor key.
    m_sysCerts->addCertificate(cert->getCertificate(), m_log);
    ok = decryptMime();
  }
  // Runs on all three paths. The cert's other sources join the pool after the attempt, so they
  // serve later calls.
  mergeSources(cert);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::DecryptUsingCert(ClsCert* cert) {
  CritSecPairExitor argLock(this, cert);
  VN_FRAME("DecryptUsingCert");
  // The certificate just joins the pool: the walk is given all of m_sysCerts, not this certificate
  // alone.
  mergeSources(cert);
  bool ok = false;
  if (!cert->getCertificate())
    m_log.logError(kCertEmpty);
  else
    ok = decryptMime();
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::decryptUsingPfx(const DataBuffer& pfx, XString& password) {
  LogContextExitor ctx(m_log, "decryptUsingPfx");
  // When the PFX cannot be opened, decryptMime is not run and the results of the previous run
  // stay. Keys that were loaded remain in the pool for later calls.
  return addPfxSource(pfx, password) && decryptMime();
}

bool ClsMime::DecryptUsingPfxData(DataBuffer& pfx, XString& password) {
  password.setSecureX(true);
  VN_FRAME("DecryptUsingPfxData");
  bool ok = decryptUsingPfx(pfx, password);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::DecryptUsingPfxFile(XString& path, XString& password) {
  password.setSecureX(true);
  VN_FRAME("DecryptUsingPfxFile");
  m_log.logData("pfxPath", path.getUtf8());
  DataBuffer bytes;
  bytes.setSecure(true);
  bool ok = loadFileX(bytes, path, m_log) && decryptUsingPfx(bytes, password);
  // As in AddPfxSourceFile, this is for a file that could not be loaded, where addPfxSource was
  // not reached.
  password.secureClear();
  logSuccessFailure(ok);
  return ok;
}

// ---- Verification and unwrapping ----

bool ClsMime::Verify() {
  VN_FRAME("Verify");
  m_unwrap.clearLists();
  m_unwrap.resetResults();
  m_unwrap.m_skipSigned = false;
  {
    PartLock p(*this);
    if (!p) return false;
    // The mirror of decryptMime: encrypted layers are passed over, so a signature inside an
    // encrypted layer is not reached here. UnwrapSecurity is the call that handles both kinds.
    m_unwrap.m_skipEncrypted = true;
    p->unwrapSignedNoRecursion(m_unwrap, m_cades, *m_sysCerts, m_log);
    m_unwrap.m_skipEncrypted = false;
    if (m_unwrap.m_layerFound) p.edit();
  }
  if (m_unwrap.m_numSigned == 0) m_log.logError("Not a signed message");
  m_unwrapResults = true;
  return m_unwrap.m_layerFound && m_unwrap.m_signaturesValid && m_unwrap.m_numSigned > 0;
}

bool ClsMime::UnwrapSecurity() {
  VN_FRAME("UnwrapSecurity");
  m_unwrap.clearLists();
  m_unwrap.m_skipEncrypted = false;
  m_unwrap.m_skipSigned = false;
  // Stays true when no security layer is found: a plain message unwraps successfully, where Verify
  // and Decrypt report failure.
  bool ok = true;
  {
    PartLock p(*this);
    if (!p) return false;
    MimeMessage2* part = p.part();
    part->unwrapSecurityLayers(m_unwrap, m_cades, *m_sysCerts, m_log);
    const UnwrapInfo& u = m_unwrap;
    // Only this walk's own summary stands on the part, never a sender's claim.
    bool claimed = false;
    for (const char* f : kSummaryFields) {
      claimed = claimed || part->header().hasField(f);
      part->removeHeaderField(f, true);
    }
    // Taking out a claimed field is an edit too. Unmarked, a message without layers would still be
    // written from its earlier text, the field included.
    if (u.m_layerFound || claimed) p.edit();
    if (u.m_layerFound) {
      // One valid signature inside one opened encryption gives X-NumPartsSigned: 1,
      // X-SignaturesValid: yes, X-NumPartsEncrypted: 1 and X-Decrypted: yes. A kind whose count is
      // zero writes neither of its two fields.
      if (m_unwrapExtras && u.m_numSigned > 0) {
        part->setHeaderField("X-NumPartsSigned", std::to_string(u.m_numSigned).c_str(), m_log);
        part->setHeaderField("X-SignaturesValid", u.m_signaturesValid ? "yes" : "no", m_log);
      }
      if (m_unwrapExtras && u.m_numEncrypted > 0) {
        part->setHeaderField("X-NumPartsEncrypted", std::to_string(u.m_numEncrypted).c_str(),
                             m_log);
        part->setHeaderField("X-Decrypted", u.m_decrypted ? "yes" : "no", m_log);
      }
      if (u.m_numSigned > 0 && u.m_numEncrypted > 0)
        m_log.logInfo("This message was signed and encrypted");
      else if (u.m_numSigned > 0)
        m_log.logInfo("This message was signed, but not encrypted");
      else if (u.m_numEncrypted > 0)
        m_log.logInfo("This message was encrypted, but not signed");
      // The flag is tested ahead of the count, so a false flag is logged as an error even with a
      // count of zero, while the success line needs at least one signature. The decryption
      // messages below follow the same pattern.
      if (!u.m_signaturesValid)
        m_log.logError("Not all signatures were valid");
      else if (u.m_numSigned > 0)
        m_log.logInfo("All signatures are valid");
      if (!u.m_decrypted)
        m_log.logError("Not all data was decrypted");
      else if (u.m_numEncrypted > 0)
        m_log.logInfo("All data successfully decrypted");
      if (u.m_numSigned > 0) m_log.logDataInt("num_parts_signed", u.m_numSigned);
      if (u.m_numEncrypted > 0) m_log.logDataInt("num_parts_encrypted", u.m_numEncrypted);
      ok = u.m_signaturesValid && u.m_decrypted;
    }
  }
  m_unwrapResults = true;
  logSuccessFailure(ok);
  return ok;
}

// ---- Results ----

int ClsMime::get_NumSignerCerts() {
  CritSecExitor lock(this);
  return static_cast<int>(m_unwrap.m_signerCerts.size());
}

// Counts the recipients of an encryption or the certificates of a decryption, not the certificates
// queued by AddEncryptCert.
int ClsMime::get_NumEncryptCerts() {
  CritSecExitor lock(this);
  return static_cast<int>(m_unwrap.m_decryptCerts.size());
}

// An index below 0, an index equal to the list size or beyond, and an empty entry all give null. A
// hit makes a new object on each call and hands it the shared pool, so that issuers can be looked
// up from it.
ClsCert* ClsMime::certResult(const std::vector<CertPtr>& list, int index) {
  m_log.logDataInt("index", index);
  ClsCert* c = nullptr;
  if (index >= 0 && index < static_cast<int>(list.size()) && list[index]) {
    c = ClsCert::createFromCert(list[index], m_log);
    if (c) c->setSources(m_sysCerts);
  }
  logSuccessFailure(c != nullptr);
  return c;
}

ClsCert* ClsMime::GetSignerCert(int index) {
  VN_FRAME("GetSignerCert");
  return certResult(m_unwrap.m_signerCerts, index);
}

ClsCert* ClsMime::GetEncryptCert(int index) {
  VN_FRAME("GetEncryptCert");
  return certResult(m_unwrap.m_decryptCerts, index);
}

ClsCertChain* ClsMime::GetSignerCertChain(int index) {
  VN_FRAME("GetSignerCertChain");
  m_log.logDataInt("index", index);
  const auto& list = m_unwrap.m_signerCerts;
  if (index < 0 || index >= static_cast<int>(list.size()) || !list[index]) {
    m_log.logError("No signer cert at the given index.");
    logSuccessFailure(false);
    return nullptr;
  }
  std::vector<CertPtr> chain;
  ClsCertChain* result = nullptr;
  // The chain is drawn from m_sysCerts, so certificates added as sources beforehand can help to
  // complete it. When none can be built the result is null.
  if (constructCertChain(list[index], *m_sysCerts, true, true, chain, m_log)) {
    result = ClsCertChain::createNewCls();
    if (result) result->injectChain(std::move(chain));
  }
  logSuccessFailure(result != nullptr);
  return result;
}

// The signing-time text at an index; false (with its reason) when there is none.
bool ClsMime::signingTimeAt(int index, std::string& out) {
  m_log.logDataInt("index", index);
  const auto& times = m_unwrap.m_signingTimes;
  if (index < 0 || index >= static_cast<int>(times.size())) {
    m_log.logError("Index out of range.");
    return false;
  }
  if (times[index].empty()) {
    m_log.logError("No timestamp included in digital signature.");
    return false;
  }
  out = times[index];
  m_log.logData("timestamp", out.c_str());
  return true;
}

bool ClsMime::HasSignatureSigningTime(int index) {
  VN_FRAME("HasSignatureSigningTime");
  std::string t;
  // False stands both for an index out of range and for a signature without a time; the log tells
  // which.
  bool ok = signingTimeAt(index, t);
  m_log.logDataInt("hasSignatureTimestamp", ok ? 1 : 0);
  return ok;
}

bool ClsMime::GetSignatureSigningTimeStr(int index, XString& out) {
  VN_FRAME("GetSignatureSigningTimeStr");
  out.clear();
  bool ok = false;
  {
    LogContextExitor inner(m_log, "GetSignatureSigningTime");
    VarnokSysTime t;
    // The current time is just a starting value. out was emptied above and is filled only when the
    // text was found and parsed, so a failure leaves it empty and not holding the present date.
    t.setCurrentGmt();
    std::string text;
    ok = signingTimeAt(index, text) && cmsSigningTimeToSysTime(text, t);
    if (ok) {
      StringBuffer sb;
      t.getRfc822Sb(sb);
      out.appendSbUtf8(sb);
    }
  }
  logSuccessFailure(ok);
  return ok;
}

// ---- Settings that belong to the signing options ----

void ClsMime::get_CmsOptions(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  out.appendUtf8(m_cades.m_cmsOptions.c_str());
}

void ClsMime::put_CmsOptions(XString& v) {
  CritSecExitor lock(this);
  StringBuffer s(v.getUtf8());
  s.trimWhitespace();
  // The options travel in m_cades, which goes to signing and to the unwrap walks alike, so a
  // change affects both from the next call on.
  m_cades.m_cmsOptions = s.getString();
}

}  // namespace varnok
