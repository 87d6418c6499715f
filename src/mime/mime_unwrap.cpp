// S/MIME layers of a part tree: multipart/signed parts, opaque signed data
// and enveloped data are verified or decrypted and each replaced, in place,
// by the MIME content it carried, until no layer is left. The walk keeps its
// own work list, so nesting depth never reaches the call stack. A layer that
// can be neither verified nor replaced clears the result flag of its kind and
// ends the passes on its part: nothing unverified is reported valid.
#include <cstring>
#include <string>
#include <vector>

#include "certs/der_reader.h"
#include "certs/system_certs.h"
#include "certs/varnok_x509.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/memory_data_source.h"
#include "mime/mime_message.h"
#include "mime/mime_unwrap_info.h"
#include "pkcs/cms_cades.h"
#include "pkcs/cms_env.h"
#include "pkcs/pkcs7.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

// Counted per work-list entry, not per message: pass 30 still runs, and the attempt to start pass
// 31 ends the loop for that part.
constexpr int kMaxPasses = 30;
const char kAuthEnvelopedOid[] = "1.2.840.113549.1.9.16.1.23";

bool isSignatureType(const CompactText& t) {
  return t.equalsNoCase("application/x-pkcs7-signature") ||
         t.equalsNoCase("application/pkcs7-signature");
}

// The content-type OID of a ContentInfo, empty for bare content or bytes
// that do not start as one.
std::string contentInfoOid(const DataBuffer& der) {
  DerReader r(der.getData(), der.getSize());
  DerTlv root, oid;
  // A ContentInfo is a SEQUENCE whose first element is an OID. A bare SignedData or EnvelopedData
  // is also a SEQUENCE but starts with an INTEGER version, so it passes this test, fails at the
  // OID step below and also yields the empty string.
  if (!r.next(root) || root.tag != kDerSequence) return std::string();
  DerReader c(root);
  if (!c.expect(kDerOid, oid)) return std::string();
  return derOidText(oid);
}

// Called for the bytes as stored and, if that fails, possibly again for their CRLF form. Each call
// gets a source of its own, so the second check reads from the start.
bool verifyDetachedOver(Pkcs7& p7, const DataBuffer& bytes, const _clsCades& cades,
                        SystemCerts& certs, LogBase& log) {
  _vnMemoryDataSource src;
  src.borrowData(bytes.getData(), bytes.getSize());
  return p7.verifyDetachedSignature(src, cades, certs, log);
}

// True when a part of the tree is declared binary: its CR and LF bytes are
// data, which no CRLF form may stand in for.
bool holdsBinaryPart(const MimeMessage2& root) {
  // The root itself is tested too, so a single binary part without children is found.
  std::vector<const MimeMessage2*> work{&root};
  while (!work.empty()) {
    const MimeMessage2* p = work.back();
    work.pop_back();
    if (!p) continue;
    if (p->getTransferEncoding().equalsNoCase("binary")) return true;
    for (int i = 0; i < p->getNumParts(); ++i) work.push_back(p->getPart(i));
  }
  return false;
}

// The argument of dnWithNames picks the name: false gives the issuer, true the subject. The
// pointer is not tested here, so the caller must pass a non-null certificate.
void logCert(const CertPtr& c, LogBase& log) {
  log.logData("cert_issuer", c->x509().dnWithNames(false).c_str());
  log.logData("cert_subject", c->x509().dnWithNames(true).c_str());
}

}  // namespace

// Callers run this whether or not verification succeeded, so an entry tells who is named as
// signer, not that the signature holds. That answer is in m_signaturesValid.
void MimeMessage2::addSignerCerts(const Pkcs7& p7, UnwrapInfo& info, LogBase& log) {
  (void)log;
  for (int i = 0; i < p7.numSignerCerts(); ++i) {
    X509Ptr x = p7.getSignerCert(i);
    // Skipping before either push keeps m_signerCerts and m_signingTimes parallel: entry n of one
    // belongs to entry n of the other. For the same reason the time is pushed even when it is
    // empty.
    if (!x) continue;
    std::string t;
    p7.getSigningTime(i, t);
    info.m_signerCerts.push_back(std::make_shared<Certificate>(x));
    info.m_signingTimes.push_back(t);
  }
}

// Moves the children, body and header fields of content into this part and then deletes content,
// so the caller hands over ownership and must not use the pointer afterwards. A null content
// leaves this part as it was. The object itself stays, so its place in the tree and pointers to it
// remain good.
void MimeMessage2::replaceWithContentPart(MimeMessage2* content, LogBase& log) {
  if (!content) return;
  while (content->getNumParts() > 0) appendPart(content->detachPartAt(0));
  m_body.clear();
  m_body.takeData(content->m_body);
  // These three describe the old wrapper and must go even if the content has no such field;
  // otherwise plain text could keep the attachment name or base64 encoding of the signature blob.
  // Other fields, such as Subject, stay unless the content carries one of the same name.
  m_header.removeField("Content-Disposition", true);
  m_header.removeField("Content-Type", true);
  m_header.removeField("Content-Transfer-Encoding", true);
  // The first field of a name replaces this part's own; later fields of the
  // same name are appended, so repeated fields are all kept.
  std::vector<std::string> seen;
  for (int i = 0; i < content->m_header.getNumFields(); ++i) {
    MimeField* f = content->m_header.getFieldAt(i);
    if (!f) continue;
    std::string lname = f->name().getString();
    // Field names compare without case, so "Received" and "received" count as a repeat. The cast
    // to unsigned char is needed because tolower is undefined for negative char values.
    for (char& ch : lname) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    bool again = false;
    for (const std::string& s : seen) again = again || s == lname;
    if (again) {
      m_header.appendNewField(f->name().getString(), f->value().getString(), log);
    } else {
      seen.push_back(lname);
      m_header.replaceField(f->name().getString(), f->value().getString(), log);
    }
  }
  // The stored text is that of the wrapper and no longer matches the new header and body, so it is
  // dropped before the cached fields are rebuilt. The delete comes last because the loop above
  // reads fields owned by content.
  m_rawText.reset();
  refreshCachedFields(log);
  delete content;
}

// Results are reset once here, and the steps below add to shared counts, lists and flags.
bool MimeMessage2::unwrapSecurityLayers(UnwrapInfo& info, const _clsCades& cades,
                                        SystemCerts& certs, LogBase& log) {
  info.resetResults();
  return unwrapInner2(info, cades, certs, log);
}

// The return value does not report signature or decryption failures; those are in info. It turns
// false when the pass limit is hit on the starting part, or on the content that replaced its
// multipart/signed layer.
bool MimeMessage2::unwrapInner2(UnwrapInfo& info, const _clsCades& cades, SystemCerts& certs,
                                LogBase& log) {
  LogContextExitor ctx(log, "unwrapInner2");
  struct Job {
    uint64_t id;
    bool root;
  };
  MimeMessage2* top = this;
  std::vector<Job> work{{getId(), true}};
  bool result = true;
  while (!work.empty()) {
    Job job = work.back();
    work.pop_back();
    // Jobs hold ids, not pointers, because unwrapping a part can delete or move others. An id that
    // is no longer in the tree is skipped.
    MimeMessage2* p = lookupId(job.id, top->getRootPart());
    if (!p) continue;
    StringBuffer mailer;
    p->m_header.getFieldValue("X-Mailer", mailer);
    bool groupWise = mailer.containsNoCase("GroupWise");
    if (groupWise) log.logInfo("X-Mailer is GroupWise...");
    // Matters for GroupWise mail: once unwrapMime has been tried on a part that still looks
    // enveloped, the next pass goes to unwrapSignedData instead, which hands back through
    // notSigned if the body is enveloped after all.
    bool envelopeTried = false;
    bool done = false;
    int pass = 0;
    while (!done) {
      if (++pass > kMaxPasses) {
        if (job.root) result = false;
        break;
      }
      if (p->isMultipartSigned(log)) {
        log.logInfo("Unwrapping multipart/signed...");
        bool replaced = p->unwrapMultipartSigned(info, cades, certs, log);
        // The content now in this part gets a walk of its own.
        if (replaced) work.push_back({p->getId(), job.root});
        done = true;
      } else if (p->isEnvelopedData(log) && !(groupWise && envelopeTried)) {
        envelopeTried = true;
        log.logInfo("Unwrapping enveloped (encrypted or signed)...");
        bool wasSigned = false;
        bool unwrapped = p->unwrapMime(info, cades, certs, wasSigned, log);
        // unwrapMime may find signed data under an enveloped label, so wasSigned picks the flag
        // that tells whether this layer succeeded. On success the loop runs again on the same
        // part, which now holds the inner content.
        bool flag = wasSigned ? info.m_signaturesValid : info.m_decrypted;
        done = !unwrapped || !flag;
      } else if (p->isSignedData(log) || (groupWise && envelopeTried && p->isEnvelopedData(log))) {
        bool notSigned = false;
        if (p->unwrapSignedData(info, cades, certs, notSigned, log)) {
          done = !info.m_signaturesValid;
        } else if (notSigned) {
          // The body was labelled signed but its OID says enveloped, so it is decrypted in the
          // same pass.
          bool wasSigned = false;
          bool unwrapped = p->unwrapMime(info, cades, certs, wasSigned, log);
          done = !unwrapped || !info.m_decrypted;
        } else {
          done = true;
        }
      } else {
        done = true;
        // done is already set; the break leaves the pass loop before the children are queued, so
        // the parts of a multipart/mixed stay wrapped.
        if (info.m_stopAtMixed && p->isMultipartMixed()) break;
        // Pushed last to first because the list is popped from the back: parts 0, 1, 2 are then
        // handled in that order, with the descendants of part 0 before part 1.
        for (int i = p->getNumParts() - 1; i >= 0; --i)
          if (MimeMessage2* sub = p->getPart(i)) work.push_back({sub->getId(), false});
      }
    }
  }
  return result;
}

// True means the part was replaced by its content, even if the signature failed; false means the
// structure was unusable and the part is left as it was. Either failure clears m_signaturesValid.
bool MimeMessage2::unwrapMultipartSigned(UnwrapInfo& info, const _clsCades& cades,
                                         SystemCerts& certs, LogBase& log) {
  LogContextExitor ctx(log, "unwrapMultipartSigned");
  info.m_numSigned++;
  info.m_layerFound = true;
  if (getNumParts() != 2) {
    log.logError("unwrap multipart/signed: number of parts is not equal to 2");
    log.logDataInt("num_parts", getNumParts());
    info.m_signaturesValid = false;
    return false;
  }
  int contentIdx = 0, sigIdx = 1;
  MimeMessage2* content = getPart(0);
  MimeMessage2* sig = getPart(1);
  if (!content || !sig) {
    log.logError("unwrap multipart/signed -- missing subparts");
    info.m_signaturesValid = false;
    return false;
  }
  // Accepts the two parts in either order. With the signature first, contentIdx becomes 1, which
  // the detach at the end relies on.
  if (isSignatureType(content->getContentType())) {
    std::swap(content, sig);
    std::swap(contentIdx, sigIdx);
  }
  if (!isSignatureType(sig->getContentType())) {
    log.logError("unwrap multipart/signed: unexpected content type");
    log.logData("content_type", sig->getContentType().getString());
    info.m_signaturesValid = false;
    return false;
  }
  // The signed bytes are those that stood in the parsed text; a part built
  // here without them is written out as it would be sent.
  DataBuffer written;
  const DataBuffer* signedBytes = &content->getRawText();
  if (signedBytes->getSize() == 0) {
    content->getMimeTextDb(written, false, log);
    signedBytes = &written;
  }
  bool verified = false;
  if (log.hasUncommonOption("MsLegacyVerify")) {
    log.logError("The platform's legacy signature check is not available here.");
  } else {
    Pkcs7 p7;
    const DataBuffer& der = sig->getBodyBuffer();
    // The type is tested as well because a successful load does not by itself mean signed data;
    // unwrapSignedData makes the same check.
    if (!p7.loadPkcs7Der(der.getData(), der.getSize(), Pkcs7::kSignedData, &certs, log) ||
        p7.type() != Pkcs7::kSignedData) {
      log.logError("Failed to create PKCS7 from DER.");
      info.m_signaturesValid = false;
      return false;
    }
    verified = verifyDetachedOver(p7, *signedBytes, cades, certs, log);
    // Signers sign the canonical form (CRLF line ends) of content that may
    // have been stored with bare LFs or CRs since.
    bool binary = !verified && signedBytes->hasBareLineEnd() && holdsBinaryPart(*content);
    if (binary)
      log.logError("The signed content holds a binary part, whose line ends are not changed.");
    // Second attempt: content stored as "a\nb" is checked as "a\r\nb". The converted copy is used
    // for verification and then dropped, so the kept part retains its stored line ends.
    if (!verified && !binary && signedBytes->hasBareLineEnd()) {
      log.logInfo("Checking the signature over the content with CRLF line endings...");
      DataBuffer canon;
      verified = canon.appendCrlfForm(signedBytes->getData(), signedBytes->getSize()) &&
                 verifyDetachedOver(p7, canon, cades, certs, log);
    }
    addSignerCerts(p7, info, log);
  }
  if (!verified) {
    log.logError("Failed to verify detached digital signature");
    info.m_signaturesValid = false;
  }
  // The content must be detached before deleteAllParts, which would otherwise destroy it with the
  // signature part. This also has to follow verification, since signedBytes may point into the
  // content part.
  MimeMessage2* kept = detachPartAt(contentIdx);
  deleteAllParts();
  replaceWithContentPart(kept, log);
  return true;
}

// False with notSigned set means the body is enveloped and the caller should try unwrapMime; false
// without it means the body could not be loaded. True does not mean verified: callers must read
// m_signaturesValid.
bool MimeMessage2::unwrapSignedData(UnwrapInfo& info, const _clsCades& cades, SystemCerts& certs,
                                    bool& notSigned, LogBase& log) {
  LogContextExitor ctx(log, "unwrapSignedData");
  notSigned = false;
  info.m_numSigned++;
  info.m_layerFound = true;
  if (log.hasUncommonOption("MsLegacyVerify")) {
    log.logError("The platform's legacy signature check is not available here.");
    log.logError("Failed to verify signature (Unwrap Signed Data)");
    info.m_signaturesValid = false;
    return true;
  }
  // A reference to this part's own body, which replaceWithContentPart clears and refills. After
  // that call it no longer names the PKCS7 bytes.
  const DataBuffer& der = m_body;
  if (contentInfoOid(der) == "1.2.840.113549.1.7.3") {
    // Takes back the count made on entry, as unwrapMime does its own counting: m_numSigned goes
    // from 0 to 1 and back to 0, then m_numEncrypted becomes 1 once the data is processed there.
    info.m_numSigned--;
    notSigned = true;
    log.logInfo("This is not actually signed-data.  Auto-recovering to try unenveloping...");
    return false;
  }
  Pkcs7 p7;
  if (!p7.loadPkcs7Der(der.getData(), der.getSize(), Pkcs7::kSignedData, &certs, log)) {
    log.logError("Failed to create PKCS7 from DER..");
    info.m_signaturesValid = false;
    return false;
  }
  if (p7.type() != Pkcs7::kSignedData) {
    log.logError("Do not have PKCS7_SIGNED_DATA.");
    info.m_signaturesValid = false;
    return true;
  }
  DataBuffer content;
  bool verified = p7.verifyOpaque(cades, certs, content, log);
  addSignerCerts(p7, info, log);
  MimeMessage2* inner = MimeMessage2::createNewObject();
  if (inner) {
    // The content is put in place even when verification failed, so it stays readable while
    // m_signaturesValid is cleared below.
    inner->loadMimeDb(content, log);
    replaceWithContentPart(inner, log);
  }
  if (!verified) {
    log.logError("Failed to verify signature (Unwrap Signed Data)");
    info.m_signaturesValid = false;
  }
  return true;
}

// Chooses the reader by the OID in the body rather than by the declared type. wasSigned becomes
// true once signed data has been through verification, and tells the caller which result flag this
// layer belongs to.
bool MimeMessage2::unwrapMime(UnwrapInfo& info, const _clsCades& cades, SystemCerts& certs,
                              bool& wasSigned, LogBase& log) {
  LogContextExitor ctx(log, "unwrapMime");
  wasSigned = false;
  info.m_layerFound = true;
  const DataBuffer& der = m_body;
  std::string oid = contentInfoOid(der);
  // A declared S/MIME layer that cannot be read still counts as one.
  const bool declared = getContentType().containsNoCase("pkcs7-mime");
  if (oid == kAuthEnvelopedOid) {
    log.logError("Authenticated enveloped data (AES-GCM) is not supported.");
    log.logError("Not PKCS7 DER");
    if (declared) info.m_numEncrypted++;
    info.m_decrypted = false;
    return false;
  }
  // An empty OID is first tried as enveloped data, and if that load fails, as signed data below.
  // Any other OID goes straight to the PKCS7 reader.
  bool enveloped = oid.empty() || oid == "1.2.840.113549.1.7.3";
  CmsEnvelopedData env;
  Pkcs7 p7;
  bool loaded = enveloped
                    ? env.load(der.getData(), der.getSize(), log)
                    : p7.loadPkcs7Der(der.getData(), der.getSize(), Pkcs7::kEnveloped, &certs, log);
  if (!loaded && oid.empty()) {
    // BER without a readable ContentInfo prefix: the signed-data reader may know it.
    enveloped = false;
    loaded = p7.loadPkcs7Der(der.getData(), der.getSize(), Pkcs7::kEnveloped, &certs, log);
  }
  if (!loaded) {
    log.logError("Not PKCS7 DER");
    if (declared) info.m_numEncrypted++;
    info.m_decrypted = false;
    return false;
  }
  if (!enveloped && p7.type() != Pkcs7::kSignedData) {
    log.logError("Unexpected PKCS7 content type.");
    if (declared) info.m_numEncrypted++;
    info.m_decrypted = false;
    return false;
  }
  // A skipped kind is left wrapped and uncounted, though m_layerFound is already set and the
  // return value is true.
  if (enveloped ? info.m_skipEncrypted : info.m_skipSigned) return true;
  DataBuffer content;
  content.setSecure(true);
  CertPtr recipient;
  bool ok;
  if (enveloped) {
    ok = env.unEnvelopeEncrypted(certs, content, recipient, log);
    info.m_numEncrypted++;
  } else {
    ok = p7.verifyOpaque(cades, certs, content, log);
    wasSigned = true;
    addSignerCerts(p7, info, log);
    info.m_numSigned++;
  }
  if (!ok) log.logError("Failed to unenvelope message");
  // recipient is filled by the decrypting branch alone, so signed data adds nothing to
  // m_decryptCerts.
  if (ok && recipient) {
    logCert(recipient, log);
    info.m_decryptCerts.push_back(recipient);
  }
  bool& flag = wasSigned ? info.m_signaturesValid : info.m_decrypted;
  // Unlike unwrapSignedData, a failure here leaves the part with its original body; whatever was
  // written to content is dropped.
  if (!ok) {
    flag = false;
    return false;
  }
  log.logDataUint32("unenvelopedDataSize", content.getSize());
  {
    LogContextExitor inner(log, "replaceWithUnenveloped");
    replaceWithUnenveloped(content, info, cades, certs, log);
  }
  flag = true;
  return true;
}

// Decides whether the bytes are a MIME entity or a bare file. The name attribute "report.pdf.p7m"
// becomes "report.pdf", whose extension gives a type, so the bytes are wrapped as an attachment;
// "smime.p7m" becomes "smime", has no dot, and the bytes are parsed as MIME.
bool MimeMessage2::replaceWithUnenveloped(const DataBuffer& content, UnwrapInfo& info,
                                          const _clsCades& cades, SystemCerts& certs,
                                          LogBase& log) {
  StringBuffer name;
  m_header.getFieldAttribute("Content-Type", "name", name, log);
  if (name.endsWithNoCase(".p7m")) name.replaceAllNoCase(".p7m", "");
  const DataBuffer* mime = &content;
  DataBuffer wrapped;
  if (name.containsChar('.')) {
    StringBuffer type;
    contentTypeFromFilename(name.getString(), type);
    // Types containing "mime", such as application/pkcs7-mime, are not wrapped, so a nested
    // security layer is still parsed as one.
    if (type.length() > 0 && !type.containsNoCase("mime")) {
      log.logInfo("Unwrapped non-MIME document.");
      log.logData("name", name.getString());
      log.logData("contentType", type.getString());
      StringBuffer head;
      head.append("Content-Type: ");
      head.appendSb(type);
      head.append(
          "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
          "filename=\"");
      head.appendSb(name);
      head.append("\"\r\n\r\n");
      // Builds a small MIME text, header then base64 body, so that both cases go through the same
      // loadMimeDb call. wrapped is declared outside this block because mime points to it
      // afterwards.
      wrapped.append(head.getString(), head.length());
      StringBuffer b64;
      ContentCoding coder;
      coder.encodeBase64(content.getData(), content.getSize(), b64);
      wrapped.append(b64.getString(), b64.length());
      mime = &wrapped;
    }
  }
  MimeMessage2* inner = MimeMessage2::createNewObject();
  if (!inner) return false;
  inner->loadMimeDb(*mime, log);
  // Signed data directly inside the envelope is opened while still in the temporary part, so this
  // part receives the innermost content in one step. A bad signature is recorded in
  // m_signaturesValid.
  if (inner->isSignedData(log) && !info.m_skipSigned) {
    bool notSigned = false;
    inner->unwrapSignedData(info, cades, certs, notSigned, log);
  }
  replaceWithContentPart(inner, log);
  return true;
}

// Handles the layer on this part without walking its children or looping. info is not reset, so
// counts and certificates add to what it already holds.
void MimeMessage2::unwrapSignedNoRecursion(UnwrapInfo& info, const _clsCades& cades,
                                           SystemCerts& certs, LogBase& log) {
  LogContextExitor ctx(log, "unwrapSignedNoRecursion");
  log.logData("contentType", getContentType().getString());
  if (isMultipartSigned(log)) {
    if (log.verbose()) log.logInfo("multipart signed...");
    unwrapMultipartSigned(info, cades, certs, log);
  } else if (isSignedData(log)) {
    if (log.verbose()) log.logInfo("signed data...");
    bool notSigned = false;
    // The retry is for a mislabelled envelope; other failures have already cleared
    // m_signaturesValid.
    if (!unwrapSignedData(info, cades, certs, notSigned, log) && notSigned) {
      bool wasSigned = false;
      unwrapMime(info, cades, certs, wasSigned, log);
    }
  } else if (isEnvelopedData(log) && !isEncrypted(log)) {
    if (log.verbose()) log.logInfo("enveloped data...");
    // The branch condition leaves out parts that isEncrypted reports, so those stay as they are.
    bool wasSigned = false;
    unwrapMime(info, cades, certs, wasSigned, log);
  }
}

}  // namespace varnok
