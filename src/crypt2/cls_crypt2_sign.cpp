// CMS signing and verification: detached and opaque signatures over bytes,
// text, StringBuilder and BinData content and files, their verification, and
// the signers of the last verification. The work is done by the CMS engine
// (pkcs/cms_signing.h); these members convert their inputs and outputs.
#include <algorithm>

#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypt2/cls_crypt2.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/buffer_files.h"
#include "fileio/output_file.h"
#include "pkcs/cms_sign.h"
#include "pubkey/cls_private_key.h"
#include "text/content_coding.h"
#include "text/date_parser.h"
#include "text/sys_time.h"

namespace varnok {

// Signs and verifies content through the engine in m_cms, with m_sysCerts as the certificate pool.
// The signing members bring their input to signMemory or signText, or hand a path to the engine's
// signFile, and encode or save the result. The verifying members do the reverse and leave the
// signer details in m_cms, where GetSignerCert, GetSignerCertChain, GetLastCert and the signing
// time members read them. Those calls therefore belong after a verification on the same object,
// and the signing certificates must be set before a signature is made.
#define VN_FRAME(name)      \
  CritSecExitor lock(this); \
  LogContextExitor ctx(this, name)

// ---------------------------------------------------------------------------
// Cores

bool ClsCrypt2::signMemory(const DataBuffer& data, bool detached, DataBuffer& out) {
  if (!checkHashId(m_log)) return false;
  return m_cms.signBytes(data.getData(), data.getSize(), detached, m_hashId, m_sysCerts.get(), out,
                         m_log);
}

bool ClsCrypt2::signText(XString& text, bool detached, DataBuffer& out) {
  DataBuffer bytes;
  // verifyText converts with the same arguments. The two must stay alike, because a signature
  // covers bytes: a different charset or line ending on one side would make a good signature fail.
  if (!textToBytes(text, bytes, false)) return false;
  return signMemory(bytes, detached, out);
}

bool ClsCrypt2::verifyMemory(const DataBuffer& data, const DataBuffer& sig) {
  return m_cms.verifyDetachedBytes(data.getData(), data.getSize(), sig, m_sysCerts.get(), m_log);
}

bool ClsCrypt2::verifyText(XString& text, const DataBuffer& sig) {
  // Cleared before the conversion, because a text that cannot be converted returns without
  // reaching the engine and would otherwise leave the signers of an earlier message on show.
  m_cms.clearLastSigningCertInfo(m_log);
  DataBuffer bytes;
  if (!textToBytes(text, bytes, false)) return false;
  return verifyMemory(bytes, sig);
}

bool ClsCrypt2::verifyOpaqueMemory(const DataBuffer& msg, DataBuffer& out) {
  return m_cms.verifyOpaque(msg, m_sysCerts.get(), out, m_log);
}

// An encoded opaque message: PEM armour removed, then decoded from EncodingMode.
bool ClsCrypt2::opaqueEncodedInput(XString& p7m, DataBuffer& der) {
  // The armour is removed from a copy, so the caller's string is not changed.
  std::string text = p7m.getUtf8();
  cmsStripPkcs7Armour(text);
  XString stripped;
  stripped.setFromUtf8(text.c_str());
  return decodeInput(stripped, der);
}

bool ClsCrypt2::addSigningCertInner(ClsCert* cert) {
  if (!cert) return false;
  // The certificate's sources join the pool before it becomes a signer, so that signMemory can
  // hand the engine the certificates that came with it. The pointer test avoids merging the pool
  // into itself.
  if (SysCertsPtr src = cert->getSources(); src && src != m_sysCerts)
    m_sysCerts->mergeFrom(*src, m_log);
  return m_cms.addSigningCert(cert->getCertificate(), m_log);
}

// ---------------------------------------------------------------------------
// Detached signatures

bool ClsCrypt2::SignBytes(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("SignBytes");
  bool ok = signMemory(data, true, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::SignBytesENC(DataBuffer& data, XString& out) {
  VN_FRAME("SignBytesENC");
  DataBuffer sig;
  // The signature stays in a local buffer until it is complete, so a failed signing does not touch
  // out.
  bool ok = signMemory(data, true, sig) && encodeBinary(sig, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::SignString(XString& text, DataBuffer& out) {
  VN_FRAME("SignString");
  bool ok = signText(text, true, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::SignStringENC(XString& text, XString& out) {
  VN_FRAME("SignStringENC");
  DataBuffer sig;
  bool ok = signText(text, true, sig) && encodeBinary(sig, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::SignSbENC(ClsStringBuilder* sb, XString& out) {
  XString text;
  // The text is copied before this object's lock is taken, and the signature is made over that
  // copy. A later change to the StringBuilder does not affect it.
  copyTextOf(sb, text);
  VN_FRAME("SignSbENC");
  if (!sb) return false;
  DataBuffer sig;
  bool ok = signText(text, true, sig) && encodeBinary(sig, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::SignBdENC(ClsBinData* bd, XString& out) {
  // Holds the locks of both objects, since the BinData content is read in place rather than
  // copied.
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("SignBdENC");
  if (!bd) return false;
  DataBuffer sig;
  bool ok = signMemory(bd->data, true, sig) && encodeBinary(sig, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::CreateDetachedSignature(XString& inPath, XString& sigPath) {
  VN_FRAME("CreateDetachedSignature");
  // The target is looked at before any signing, and that first look is handed to the save at the
  // end. Keep it ahead of signFile, so that it describes the path as it was when the call began.
  const TargetStart start = OutputFile::lookAtStart(sigPath.getUtf8());
  DataBuffer sig;
  // The chain stops at the first failure, so nothing is saved to sigPath unless the signature was
  // made.
  bool ok = checkHashId(m_log) &&
            m_cms.signFile(inPath.getUtf8(), true, m_hashId, m_sysCerts.get(), sig, m_log) &&
            saveToFileUtf8(sig, sigPath.getUtf8(), &m_log, &start);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::CreateP7S(XString& inPath, XString& p7sPath) {
  VN_FRAME("CreateP7S");
  m_log.logData("inFilename", inPath.getUtf8());
  m_log.logData("outFilename", p7sPath.getUtf8());
  const TargetStart start = OutputFile::lookAtStart(p7sPath.getUtf8());
  DataBuffer sig;
  // Makes the same detached signature as CreateDetachedSignature; the difference lies in what is
  // logged.
  bool ok = checkHashId(m_log) &&
            m_cms.signFile(inPath.getUtf8(), true, m_hashId, m_sysCerts.get(), sig, m_log) &&
            saveToFileUtf8(sig, p7sPath.getUtf8(), &m_log, &start);
  if (ok) m_log.logDataUint32("sigSize", sig.getSize());
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Opaque signatures

bool ClsCrypt2::OpaqueSignBytes(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("OpaqueSignBytes");
  // The false flag puts the content inside the signature, so the receiver needs no separate copy.
  // OpaqueVerifyBytes gives it back.
  bool ok = signMemory(data, false, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::OpaqueSignBytesENC(DataBuffer& data, XString& out) {
  VN_FRAME("OpaqueSignBytesENC");
  DataBuffer sig;
  bool ok = signMemory(data, false, sig) && encodeBinary(sig, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::OpaqueSignString(XString& text, DataBuffer& out) {
  VN_FRAME("OpaqueSignString");
  bool ok = signText(text, false, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::OpaqueSignStringENC(XString& text, XString& out) {
  VN_FRAME("OpaqueSignStringENC");
  DataBuffer sig;
  bool ok = signText(text, false, sig) && encodeBinary(sig, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::OpaqueSignBd(ClsBinData* bd) {
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("OpaqueSignBd");
  if (!bd) return false;
  DataBuffer sig;
  bool ok = signMemory(bd->data, false, sig);
  // The BinData content is replaced by the signed message, and only on success. Signing into a
  // separate buffer keeps the original whole when signing fails.
  if (ok) bd->data.takeData(sig);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::CreateP7M(XString& inPath, XString& p7mPath) {
  VN_FRAME("CreateP7M");
  m_log.logData("inPath", inPath.getUtf8());
  m_log.logData("outPath", p7mPath.getUtf8());
  const TargetStart start = OutputFile::lookAtStart(p7mPath.getUtf8());
  DataBuffer sig;
  bool ok = checkHashId(m_log) &&
            m_cms.signFile(inPath.getUtf8(), false, m_hashId, m_sysCerts.get(), sig, m_log) &&
            saveToFileUtf8(sig, p7mPath.getUtf8(), &m_log, &start);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Detached verification

bool ClsCrypt2::VerifyBytes(DataBuffer& data, DataBuffer& sig) {
  VN_FRAME("VerifyBytes");
  bool ok = verifyMemory(data, sig);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::VerifyBytesENC(DataBuffer& data, XString& encodedSig) {
  VN_FRAME("VerifyBytesENC");
  // Decoding can fail before the engine is reached, so the earlier signers are cleared first.
  // VerifyBytes has no such step and goes directly to the engine.
  m_cms.clearLastSigningCertInfo(m_log);
  DataBuffer sig;
  bool ok = decodeInput(encodedSig, sig) && verifyMemory(data, sig);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::VerifyString(XString& text, DataBuffer& sig) {
  VN_FRAME("VerifyString");
  // No clearing is needed here, because verifyText does it before its own conversion.
  bool ok = verifyText(text, sig);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::VerifyStringENC(XString& text, XString& encodedSig) {
  VN_FRAME("VerifyStringENC");
  m_cms.clearLastSigningCertInfo(m_log);
  DataBuffer sig;
  bool ok = decodeInput(encodedSig, sig) && verifyText(text, sig);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::VerifySbENC(ClsStringBuilder* sb, XString& encodedSig) {
  XString text;
  // As in SignSbENC, the text is copied before this object's lock is taken, and the check runs on
  // that copy.
  copyTextOf(sb, text);
  VN_FRAME("VerifySbENC");
  if (!sb) return false;
  m_cms.clearLastSigningCertInfo(m_log);
  DataBuffer sig;
  bool ok = decodeInput(encodedSig, sig) && verifyText(text, sig);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::VerifyBdENC(ClsBinData* bd, XString& encodedSig) {
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("VerifyBdENC");
  if (!bd) return false;
  m_cms.clearLastSigningCertInfo(m_log);
  DataBuffer sig;
  // The content is checked in place and not altered, unlike OpaqueVerifyBd, which replaces it.
  bool ok = decodeInput(encodedSig, sig) && verifyMemory(bd->data, sig);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::VerifyDetachedSignature(XString& inPath, XString& sigPath) {
  VN_FRAME("VerifyDetachedSignature");
  m_cms.clearLastSigningCertInfo(m_log);
  DataBuffer sig;
  // Only the signature is loaded into a buffer here; the content goes to the engine as a path. A
  // false result can mean an unreadable signature file as well as a signature that does not match.
  bool ok = loadFileUtf8(sig, sigPath.getUtf8(), &m_log) &&
            m_cms.verifyDetachedFile(inPath.getUtf8(), sig, m_sysCerts.get(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::VerifyP7S(XString& inPath, XString& p7sPath) {
  VN_FRAME("VerifyP7S");
  m_cms.clearLastSigningCertInfo(m_log);
  DataBuffer sig;
  bool ok = loadFileUtf8(sig, p7sPath.getUtf8(), &m_log);
  // Tells Base64 text from binary DER by its bytes. A DER structure of 128 bytes or more has a
  // length byte with the high bit set, as in 30 82, while Base64 text stays below 0x80. An empty
  // file skips the test, since all_of is true for an empty range.
  if (ok && sig.getSize() > 0 &&
      std::all_of(sig.getData(), sig.getData() + sig.getSize(),
                  [](unsigned char c) { return c < 0x80; })) {
    m_log.logInfo("Signature file contains only 7bit bytes, perhaps this is Base64 encoded data?");
    DataBuffer decoded;
    decodeBase64(reinterpret_cast<const char*>(sig.getData()), sig.getSize(), decoded);
    m_log.logDataUint32("NumBytesAfterBase64Decoding", decoded.getSize());
    // The decoded bytes replace the file's text, so the verification below handles both forms
    // alike.
    sig.takeData(decoded);
  }
  ok = ok && m_cms.verifyDetachedFile(inPath.getUtf8(), sig, m_sysCerts.get(), m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Opaque verification

bool ClsCrypt2::OpaqueVerifyBytes(DataBuffer& p7m, DataBuffer& out) {
  VN_FRAME("OpaqueVerifyBytes");
  bool ok = verifyOpaqueMemory(p7m, out);
  // The engine writes into the caller's buffer directly, so it is emptied on failure to keep
  // unverified content from being used.
  if (!ok) out.clear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::OpaqueVerifyBytesENC(XString& p7m, DataBuffer& out) {
  VN_FRAME("OpaqueVerifyBytesENC");
  m_cms.clearLastSigningCertInfo(m_log);
  DataBuffer der;
  bool ok = opaqueEncodedInput(p7m, der) && verifyOpaqueMemory(der, out);
  // Also covers a message that could not be decoded: out is then empty rather than holding what
  // the caller had in it.
  if (!ok) out.clear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::OpaqueVerifyString(DataBuffer& p7m, XString& out) {
  VN_FRAME("OpaqueVerifyString");
  DataBuffer content;
  bool ok = verifyOpaqueMemory(p7m, content);
  // The content is converted to text only after it has verified. On failure out is not touched, so
  // the caller must go by the return value and not by an empty string.
  if (ok) plainToText(content, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::OpaqueVerifyStringENC(XString& p7m, XString& out) {
  VN_FRAME("OpaqueVerifyStringENC");
  m_cms.clearLastSigningCertInfo(m_log);
  DataBuffer der, content;
  bool ok = opaqueEncodedInput(p7m, der) && verifyOpaqueMemory(der, content);
  if (ok)
    plainToText(content, out);
  else
    m_log.logError("Failed to verify opaque signature.");
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::OpaqueVerifyBd(ClsBinData* bd) {
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("OpaqueVerifyBd");
  if (!bd) return false;
  DataBuffer content;
  bool ok = verifyOpaqueMemory(bd->data, content);
  // The signed message is replaced by its content, and only when it verified. After a failure the
  // BinData still holds the message, and after a success a second call would no longer find a
  // signature around it.
  if (ok) bd->data.takeData(content);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::VerifyP7M(XString& p7mPath, XString& outPath) {
  VN_FRAME("VerifyP7M");
  m_cms.clearLastSigningCertInfo(m_log);
  const TargetStart start = OutputFile::lookAtStart(outPath.getUtf8());
  DataBuffer msg, content;
  // The order of the chain keeps unverified content off the disk: the save runs only after the
  // signature has verified. False can also mean that the load or the save failed.
  bool ok = loadFileUtf8(msg, p7mPath.getUtf8(), &m_log) && verifyOpaqueMemory(msg, content) &&
            saveToFileUtf8(content, outPath.getUtf8(), &m_log, &start);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Signing certificates and the signers of the last verification

bool ClsCrypt2::SetSigningCert(ClsCert* cert) {
  CritSecPairExitor both(this, cert);
  VN_FRAME("SetSigningCert");
  // The old signers go before the new certificate is tried, so a failed call leaves none set.
  // AddSigningCert keeps them, which is how a message gets more than one signer.
  m_cms.clearSigningCerts();
  bool ok = addSigningCertInner(cert);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::SetSigningCert2(ClsCert* cert, ClsPrivateKey* key) {
  // The key goes to the certificate (under the Cert's and the key's locks)
  // before this object's lock is taken with the Cert's.
  if (cert && key) cert->SetPrivateKey(key);
  CritSecPairExitor argLock(this, cert);
  VN_FRAME("SetSigningCert2");
  // Replaces the signers as SetSigningCert does; by this point the certificate has been offered
  // the key.
  m_cms.clearSigningCerts();
  bool ok = addSigningCertInner(cert);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::AddSigningCert(ClsCert* cert) {
  CritSecPairExitor argLock(this, cert);
  VN_FRAME("AddSigningCert");
  bool ok = addSigningCertInner(cert);
  logSuccessFailure(ok);
  return ok;
}

void ClsCrypt2::ClearSigningCerts() {
  VN_FRAME("ClearSigningCerts");
  m_cms.clearSigningCerts();
}

bool ClsCrypt2::SetVerifyCert(ClsCert* cert) {
  CritSecPairExitor argLock(this, cert);
  VN_FRAME("SetVerifyCert");
  bool ok = false;
  if (cert) {
    CertPtr c = cert->getCertificate();
    SysCertsPtr src = cert->getSources();
    // The sources count as taken when they are already this object's pool or when the merge works.
    // With no certificate the && stops at once and nothing is merged.
    ok = c && (src == m_sysCerts || (src && m_sysCerts->mergeFrom(*src, m_log)));
    // addCertificate stands on the left of || on purpose: the other way round, a successful merge
    // would skip adding the certificate itself. Either step succeeding makes the call succeed.
    if (c) ok = m_sysCerts->addCertificate(c, m_log) || ok;
  }
  logSuccessFailure(ok);
  return ok;
}

ClsCert* ClsCrypt2::GetSignerCert(int index) {
  VN_FRAME("GetSignerCert");
  return m_cms.getSignerCert(index, m_log);
}

ClsCertChain* ClsCrypt2::GetSignerCertChain(int index) {
  VN_FRAME("GetSignerCertChain");
  // The chain is built from the pool, so the certificates merged or added earlier determine how
  // far it can reach.
  ClsCertChain* chain = m_cms.getSignerCertChain(index, *m_sysCerts, m_log);
  logSuccessFailure(chain != nullptr);
  return chain;
}

ClsCert* ClsCrypt2::GetLastCert() {
  VN_FRAME("GetLastCert");
  // The same lookup as GetSignerCert with index 0, the first signer.
  return m_cms.getSignerCert(0, m_log);
}

bool ClsCrypt2::HasSignatureSigningTime(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(m_log, "HasSignatureSigningTime");
  return m_cms.hasSignatureTimestamp(index, m_log);
}

bool ClsCrypt2::GetSignatureSigningTimeStr(int index, XString& out) {
  VN_FRAME("GetSignatureSigningTimeStr");
  // Cleared first, so a missing signing time or one that cannot be formatted gives an empty string
  // along with false.
  out.clear();
  VarnokSysTime t;
  StringBuffer text;
  bool ok = m_cms.getSigningTime(index, t, m_log) && _vnDateParser::formatRfc822(t, text);
  if (ok) out.setFromUtf8(text.getString());
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::Pkcs7ExtractDigest(int signerIndex, XString& pkcs7, XString& out) {
  VN_FRAME("Pkcs7ExtractDigest");
  out.clear();
  DataBuffer der, value;
  // The input and the digest both use the object's own encoding. An empty result counts as a
  // failure, so true means that out holds a value.
  bool ok = decodeInput(pkcs7, der) &&
            m_cms.extractDigest(signerIndex, der, m_sysCerts.get(), value, m_log) &&
            encodeBinary(value, out, false, m_log) && !out.isEmpty();
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::GetSignedAttributes(int signerIndex, ClsBinData* pkcs7Der,
                                    ClsStringBuilder* sbJson) {
  CritSecSetExitor argLocks(this, pkcs7Der, sbJson);
  VN_FRAME("GetSignedAttributes");
  if (!pkcs7Der || !sbJson) return false;
  std::string json;
  bool ok = getSignedAttributes(signerIndex, pkcs7Der->data.getData(), pkcs7Der->data.getSize(),
                                json, m_log);
  // The JSON is appended, so text already in the StringBuilder stays in front of it; pass an empty
  // one to get the JSON alone. On failure nothing is added.
  if (ok) sbJson->text.appendUtf8(json.c_str());
  return ok;
}

// ---------------------------------------------------------------------------
// Settings

void ClsCrypt2::get_SigningAlg(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_cms.signingAlg());
}

void ClsCrypt2::put_SigningAlg(XString& alg) {
  CritSecExitor lock(this);
  // The name goes to the engine's setter, and no result comes back from here. Reading the property
  // afterwards shows what is in force.
  m_cms.setSigningAlg(alg.getUtf8());
}

void ClsCrypt2::get_CadesSigPolicyHash(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_cms.m_policyHash.c_str());
}

void ClsCrypt2::put_CadesSigPolicyHash(XString& v) {
  CritSecExitor lock(this);
  // Stored as given, with no check of its form in this setter.
  m_cms.m_policyHash = v.getUtf8();
}

void ClsCrypt2::get_CadesSigPolicyId(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_cms.m_policyId.c_str());
}

void ClsCrypt2::put_CadesSigPolicyId(XString& v) {
  CritSecExitor lock(this);
  m_cms.m_policyId = v.getUtf8();
}

void ClsCrypt2::get_CadesSigPolicyUri(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_cms.m_policyUri.c_str());
}

void ClsCrypt2::put_CadesSigPolicyUri(XString& v) {
  CritSecExitor lock(this);
  // Goes through an engine method, unlike the policy hash and id, which are assigned directly.
  // Keep the call when making these setters uniform.
  m_cms.setPolicyUri(v.getUtf8());
}

void ClsCrypt2::get_CmsOptions(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_cms.m_cmsOptions.c_str());
}

void ClsCrypt2::put_CmsOptions(XString& v) {
  CritSecExitor lock(this);
  StringBuffer text(v.getUtf8());
  // Outer white space is dropped before storing, so the getter can return a shorter text than was
  // set, and a blank value is stored as an empty one.
  text.trimWhitespace();
  m_cms.m_cmsOptions = text.getString();
}

void ClsCrypt2::get_SigningAttributes(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_cms.m_signingAttributes.c_str());
}

void ClsCrypt2::put_SigningAttributes(XString& v) {
  CritSecExitor lock(this);
  // The text is kept as it is, neither trimmed nor parsed, so a malformed value is not reported by
  // this setter.
  m_cms.m_signingAttributes = v.getUtf8();
}

}  // namespace varnok
