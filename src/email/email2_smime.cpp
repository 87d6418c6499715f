// The S/MIME forms of an e-mail that the sender builds: opaque signed
// (application/pkcs7-mime, signed-data), detached (multipart/signed) and
// enveloped (application/pkcs7-mime, enveloped-data). The content is the
// e-mail with only its content fields on the root; the CMS structures come
// from the CMS engines. Certificates by address come from the object's
// sources, then the certificate store stand-in.
#include <mutex>
#include <string>
#include <vector>

#include "certs/cert_store.h"
#include "certs/system_certs.h"
#include "certs/varnok_x509.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "email/email2.h"
#include "fileio/memory_data_source.h"
#include "mime/mime_field.h"
#include "mime/mime_header.h"
#include "mime/mime_message.h"
#include "pkcs/cms_env.h"
#include "pkcs/cms_sign.h"

namespace varnok {

namespace {

const char kEcRecipient[] =
    "Encryption for a certificate with an EC key (key agreement) is not supported: S/MIME "
    "envelopes use RSA key transport.";

// Splits the root's header between two messages: assembleContentOnly keeps these fields in the
// signed or encrypted content, and newResultFrom copies all the others to the outer message.
bool isContentOnlyField(const CompactText& name) {
  return name.equalsNoCase("Content-Type") || name.equalsNoCase("Content-Transfer-Encoding") ||
         name.equalsNoCase("Content-Disposition");
}

// The first address of an address field, bare.
std::string firstAddress(const MimeMessage2& root, const char* field, LogBase& log) {
  std::vector<_vnEmailAddress> list;
  root.getAddressList(field, list, log);
  // Entries without an address are passed over, so the result can come from a later entry of the
  // list. An empty string means that none had one.
  for (const _vnEmailAddress& a : list)
    if (a.m_address.length()) return a.m_address.getString();
  return std::string();
}

// A certificate whose e-mail address (subject or rfc822Name) is the address.
CertPtr findCertByAddress(SystemCerts* certs, const std::string& address, LogBase& log) {
  if (address.empty()) return nullptr;
  // The caller's certificates win over the stores. The stores are searched only when certs is null
  // or has no match.
  if (certs)
    if (CertPtr c = certs->findByEmailAddr(address, log)) return c;
  StringBuffer wanted(address.c_str());
  CertPtr c = standInStoresFind([&wanted](const VarnokX509& x) {
    StringBuffer v;
    LogNull quiet;
    return x.getEmailAddress(v, quiet) && v.equalsNoCase(wanted.getString());
  });
  // A certificate found in the stores is added to the caller's set, where later code working with
  // that set can reach it.
  if (c && certs) certs->addCertificate(c, log);
  return c;
}

// The identifier is id-ecPublicKey, the key algorithm of elliptic curve certificates.
// createPkcs7Mime uses this test to refuse them.
bool isEcKey(const Certificate& c) {
  return c.x509().keyAlgOid() == "1.2.840.10045.2.1";
}

// A result message under the shared state: the source's header fields
// (without the content fields, which the caller rewrites) and Bcc list.
Email2* newResultFrom(const Email2& src, _vnEmailCommon* common,
                      const std::vector<_vnEmailAddress>& bcc, LogBase& log) {
  // The result is built on the same shared state as the source and belongs to the caller.
  auto* e = new Email2(common);
  MimeMessage2& dst = e->root();
  const MimeHeader& h = src.root().header();
  for (int i = 0; i < h.getNumFields(); ++i) {
    MimeField* f = h.getFieldAt(i);
    if (f && !isContentOnlyField(f->name()))
      dst.header().appendNewField(f->name().getString(), f->value().getString(), log);
  }
  // The fields were appended directly to the header object, so the values the part caches from its
  // header are brought up to date here.
  dst.refreshCachedFields(log);
  e->bccList() = bcc;
  return e;
}

// Turns p into the single body part of an opaque signed or enveloped message. The DER bytes are
// stored raw, with base64 named as the transfer encoding. fileName affects only the disposition:
// null or empty gives smime.p7m, and the name in the content type is smime.p7m in either case.
void setPkcs7MimeBody(MimeMessage2& p, const DataBuffer& der, const char* fileName,
                      const char* micalg, const char* smimeType, LogBase& log) {
  p.setDisposition("attachment", fileName && *fileName ? fileName : "smime.p7m", log);
  p.setTransferEncoding("base64", log);
  p.clearCharset(log);
  p.setContentTypeFields("application/pkcs7-mime", "smime.p7m", nullptr, micalg, nullptr, smimeType,
                         nullptr, log);
  p.updateContentTypeHeader(log);
  p.setBodyRaw(der.getData(), der.getSize());
}

}  // namespace

int Email2::signingHashId(LogBase& log) const {
  const CompactText& micalg = m_root->contentType().m_micalg;
  log.logData("micalg", micalg.getString());
  int id = hashIdFromAlgName(micalg.getString());
  // A lookup result of 0 means that micalg named no known hash; id 1 is then used so that signing
  // still has one.
  return id ? id : 1;
}

void Email2::copyHeaderForSigning(MimeMessage2& dst, const MimeHeader& src, LogBase& log) {
  for (int i = 0; i < src.getNumFields(); ++i) {
    MimeField* f = src.getFieldAt(i);
    if (!f) continue;
    const CompactText& n = f->name();
    // The transfer encoding and disposition describe the old body, which moves into the first
    // child, so they must not stay on the outer message. These are prefix tests, so longer names
    // with the same beginning are dropped too.
    if (n.beginsWithNoCase("Disposition-Notification-To") ||
        n.beginsWithNoCase("Content-Transfer-Encoding") ||
        n.beginsWithNoCase("Content-Disposition"))
      continue;
    // These fields are set by name, while the rest are appended one by one, so that repeated
    // fields such as Received all survive in their order. The Content-Type copied here is still
    // the old one; createMultipartSigned overwrites it afterwards.
    if (n.equalsNoCase("Date") || n.equalsNoCase("From") || n.equalsNoCase("Reply-To") ||
        n.equalsNoCase("Content-ID") || n.equalsNoCase("Content-Type"))
      dst.setHeaderField(n.getString(), f->value().getString(), log);
    else
      dst.header().appendNewField(n.getString(), f->value().getString(), log);
  }
  dst.refreshCachedFields(log);
}

// Writes the tree as MIME text with only the content fields on the root. A non-null skipPrefix
// also removes the fields whose names begin with it, on the root and in the parts below. The tree
// is altered while this runs, so nothing else may read it at the same time.
bool Email2::assembleContentOnly(DataBuffer& out, const char* skipPrefix, LogBase& log) {
  // Must come before the headers are copied, or the restore at the end would undo any header
  // change made here.
  encodeLongLines(log);
  // The header fields left out are set aside and put back afterwards, so the
  // tree is written once, in place.
  struct Saved {
    MimeMessage2* part;
    std::unique_ptr<MimeHeader> header;
  };
  std::vector<Saved> saved;
  auto strip = [&](MimeMessage2& p, bool root) {
    MimeHeader& h = p.header();
    // Names are collected first and removed later, because removing a field inside the index loop
    // would shift the fields still to be visited. With the prefix "VNX-", a root holding From,
    // Content-Type and VNX-A loses From and VNX-A, while a child holding the same three loses only
    // VNX-A.
    std::vector<std::string> drop;
    for (int i = 0; i < h.getNumFields(); ++i) {
      MimeField* f = h.getFieldAt(i);
      if (!f) continue;
      bool skip = skipPrefix && f->name().beginsWithNoCase(skipPrefix);
      if (skip || (root && !isContentOnlyField(f->name()))) drop.push_back(f->name().getString());
    }
    // A part that loses nothing is neither copied nor restored.
    if (drop.empty()) return;
    auto copy = std::make_unique<MimeHeader>();
    copy->copyFrom(h);
    for (const std::string& n : drop) h.removeField(n.c_str(), true);
    saved.push_back({&p, std::move(copy)});
  };
  strip(*m_root, true);
  if (skipPrefix) {
    // The parts are walked with an explicit list instead of recursion, so deep nesting does not
    // use up the call stack. Their order does not matter, as each part is stripped on its own.
    std::vector<MimeMessage2*> work;
    for (int i = 0; i < m_root->getNumParts(); ++i) work.push_back(m_root->getPart(i));
    while (!work.empty()) {
      MimeMessage2* p = work.back();
      work.pop_back();
      if (!p) continue;
      strip(*p, false);
      for (int i = 0; i < p->getNumParts(); ++i) work.push_back(p->getPart(i));
    }
  }
  // The estimate only sizes the buffer in advance. The limit keeps the cast to 32 bits from
  // cutting the value; above it the reservation is skipped.
  uint64_t want = estimateMimeSize();
  if (want < 0xF0000000u) out.ensureBuffer(static_cast<uint32_t>(want));
  bool ok = m_root->getCanonicalMimeTextEncoded(out, log);
  // Runs whether or not the writing succeeded. A return added between the stripping and this line
  // would leave the e-mail without its From, To and Subject.
  for (Saved& s : saved) s.part->header().copyFrom(*s.header);
  return ok;
}

namespace {

// The shared signing certificate, else one found by the From address (then
// remembered in the shared state).
CertPtr signingCertFor(_vnEmailCommon* common, SystemCerts* certs, const std::string& from,
                       bool logChoice, LogBase& log) {
  {
    // The lock covers only the read here and the store below. It is not held during the search,
    // which may go through whole stores.
    std::lock_guard<std::mutex> g(common->mutex());
    if (common->m_signingCert) {
      if (logChoice) log.logInfo("Using pre-specified certificate.");
      return common->m_signingCert;
    }
  }
  if (logChoice) log.logInfo("Searching for certificate based on email address..");
  CertPtr c = findCertByAddress(certs, from, log);
  if (c) {
    std::lock_guard<std::mutex> g(common->mutex());
    // Only a hit is remembered, so after a miss the next signing searches again. Once stored, the
    // certificate is used for later signings under this shared state without looking at the From
    // address.
    common->m_signingCert = c;
  }
  return c;
}

}  // namespace

// The signing step shared by the opaque and the detached form, which differ in opt.detached and in
// the text logged when no certificate is found. opt.cades is dereferenced and must not be null. On
// success der holds the CMS structure; on failure the reason is logged and false returned.
bool Email2::signContent(const DataBuffer& content, const std::string& from, const SignOptions& opt,
                         const char* noCertText, DataBuffer& der, LogBase& log) const {
  CertPtr signer = signingCertFor(m_common.get(), opt.certs, from, opt.detached, log);
  if (!signer) {
    log.logError(noCertText);
    log.logData("email_address", from.c_str());
    return false;
  }
  int hashId = signingHashId(log);
  _vnMemoryDataSource src;
  src.borrowData(content.getData(), content.getSize());
  if (!createPkcs7Signature(src, opt.detached, opt.usePss, hashId, opt.includeChain,
                            opt.includeRoot, *opt.cades, {signer}, opt.certs, der, log)) {
    log.logError("Failed to create digitally signed email.");
    return false;
  }
  return true;
}

// Signs the content and puts the CMS structure, with the content inside it, in the body of a new
// message that carries the other header fields. Null is returned when the e-mail is invalid, its
// content cannot be written or signing fails; otherwise the caller owns the result.
Email2* Email2::createSignedData(bool includeChain, bool includeRoot, bool usePss,
                                 const _clsCades& cades, const char* fileName, SystemCerts* certs,
                                 LogBase& log) {
  LogContextExitor ctx(log, "createSignedData");
  if (!isValid() || !m_common.get()) return nullptr;
  DataBuffer content;
  if (!assembleContentOnly(content, nullptr, log)) return nullptr;
  std::string from = firstAddress(*m_root, "From", log);
  DataBuffer der;
  // The leading false is the detached flag: the signature embeds the content, as the new message
  // has no other part to hold it.
  SignOptions opt{false, includeChain, includeRoot, usePss, &cades, certs};
  if (!signContent(content, from, opt, "Failed to find certificate for digital signature", der,
                   log))
    return nullptr;
  Email2* e = newResultFrom(*this, m_common.get(), m_bcc, log);
  const CompactText& micalg = m_root->contentType().m_micalg;
  setPkcs7MimeBody(e->root(), der, fileName, micalg.length() ? micalg.getString() : "sha1",
                   "signed-data", log);
  return e;
}

// Builds a two-part message of the content and its detached signature. The same content buffer is
// both signed and sent, and everything that can fail in signing is done before the result object
// is created.
Email2* Email2::createMultipartSigned(bool includeChain, bool includeRoot, bool usePss,
                                      const _clsCades& cades, const char* fileName,
                                      SystemCerts* certs, LogBase& log) {
  LogContextExitor ctx(log, "createMultipartSigned");
  if (!isValid() || !m_common.get()) return nullptr;
  std::vector<MimeMessage2*> attachments;
  collectAttachments(attachments);
  std::string from = firstAddress(*m_root, "From", log);
  log.logData("fromEmailAddress", from.c_str());
  DataBuffer content;
  if (!assembleContentOnly(content, "VNX-", log)) return nullptr;

  // The first child holds the signed bytes and writes out exactly them.
  std::unique_ptr<MimeMessage2> first(MimeMessage2::createNewObject());
  if (!first || !first->loadMimeDb(content, log)) return nullptr;
  // The signature covers these exact bytes. If the parsed part were written anew, a different
  // header folding or line break would be enough to make verification fail.
  first->setRawText(content.getData(), content.getSize());

  DataBuffer der;
  SignOptions opt{true, includeChain, includeRoot, usePss, &cades, certs};
  if (!signContent(content, from, opt, "Failed to find certificate for detached digital signature",
                   der, log))
    return nullptr;

  auto* e = new Email2(m_common.get());
  e->m_bcc = m_bcc;
  MimeMessage2& c = e->root();
  // The VNX- fields removed from the signed content are not skipped here, so those of the root
  // still reach the outer header.
  copyHeaderForSigning(c, m_root->header(), log);
  StringBuffer boundary;
  generateBoundary(boundary);
  const CompactText& micalg = m_root->contentType().m_micalg;
  // Replaces the copied Content-Type. Its micalg tells the receiver which hash to compute and
  // falls back to sha1 when the source names none.
  c.setContentTypeFields("multipart/signed", "", "application/pkcs7-signature",
                         micalg.length() ? micalg.getString() : "sha1", boundary.getString(), "",
                         "", log);
  c.setCharset(m_root->charset(), log);
  c.updateContentTypeHeader(log);

  MimeMessage2* sig = MimeMessage2::createNewObject();
  if (!sig) {
    // The result is a raw pointer and has to be freed by hand on this path; the first child is
    // still held by its unique_ptr.
    delete e;
    return nullptr;
  }
  sig->setContentTypeFields("application/pkcs7-signature", "smime.p7s", nullptr, nullptr, nullptr,
                            nullptr, nullptr, log);
  sig->updateContentTypeHeader(log);
  sig->setTransferEncoding("base64", log);
  sig->setDisposition("attachment", fileName && *fileName ? fileName : "smime.p7s", log);
  sig->setBodyRaw(der.getData(), der.getSize());
  // The order is fixed by multipart/signed: the signed content comes first and the signature
  // second.
  c.appendPart(first.release());
  c.appendPart(sig);
  // The list was taken from the original tree, so the signature part just added does not count as
  // an attachment.
  if (!attachments.empty()) c.setHeaderField("X-MS-Has-Attach", "yes", log);
  return e;
}

// Encrypts the content for all recipients into one enveloped message. Explicit certificates from
// the shared state replace the address search entirely; without them, every To, Cc and Bcc address
// must have a certificate.
Email2* Email2::createPkcs7Mime(int cipherId, int keyBits, int oaepHashId, int mgfHashId,
                                bool pkcs15, const char* fileName, SystemCerts* certs,
                                LogBase& log) {
  LogContextExitor ctx(log, "createPkcs7Mime");
  if (!isValid() || !m_common.get()) return nullptr;
  DataBuffer content;
  // The buffer will hold the whole message in plain form, so it is marked before anything is
  // written to it.
  content.setSecure(true);
  if (!assembleContentOnly(content, nullptr, log)) return nullptr;

  std::vector<CertPtr> recipients;
  bool explicitCerts;
  {
    std::lock_guard<std::mutex> g(m_common->mutex());
    // The list is copied under the lock, so the slow encryption below works on its own copy
    // without holding the mutex.
    recipients = m_common->m_encryptCerts;
    explicitCerts = !recipients.empty();
  }
  if (explicitCerts) {
    log.logInfo("Using explicit certificates for encryption.");
  } else {
    log.logInfo("Searching for encryption certificates based on recipient email addresses.");
    // A miss does not end the search, so the log names every address without a certificate before
    // the whole operation fails. Going on with the others would produce a message that some
    // recipients could not open.
    bool missed = false;
    const char* names[][2] = {
        {"toAddr", "to_certDN"}, {"ccAddr", "cc_certDN"}, {"bccAddr", "bcc_certDN"}};
    // The kinds count from 1 and the name table from 0: kind 2, the Cc list, logs with names[1].
    for (int kind = 1; kind <= 3; ++kind) {
      std::vector<_vnEmailAddress> list;
      getRecipients(kind, list, log);
      for (const _vnEmailAddress& a : list) {
        if (!a.m_address.length()) continue;
        log.logData(names[kind - 1][0], a.m_address.getString());
        CertPtr c = findCertByAddress(certs, a.m_address.getString(), log);
        if (!c) {
          log.logData("NoCertificateFound", a.m_address.getString());
          missed = true;
          continue;
        }
        log.logData(names[kind - 1][1], c->x509().dnWithNames(true).c_str());
        recipients.push_back(c);
      }
    }
    if (missed) {
      log.logError("Failed to find one or more certificates for encryption");
      return nullptr;
    }
  }
  // Reached when no explicit certificates were set and none of the three lists holds an address.
  if (recipients.empty()) {
    log.logError("No recipients for encryption.");
    return nullptr;
  }
  if (log.hasUncommonOption("MsLegacyEncrypt")) {
    log.logInfo("Using MS Crypto API for encryption...");
    log.logError("The platform's legacy message encryption is not available here.");
    return nullptr;
  }
  // One EC certificate refuses the whole message, and the check comes before any encryption.
  for (const CertPtr& c : recipients)
    if (c && isEcKey(*c)) {
      log.logError(kEcRecipient);
      log.logData("certDN", c->x509().dnWithNames(true).c_str());
      return nullptr;
    }
  if (explicitCerts) log.logInfo("Using explicitly specified certificates...");
  DataBuffer der;
  if (!createPkcs7Enveloped(content, cipherId, keyBits, recipients, oaepHashId, mgfHashId, pkcs15,
                            der, log)) {
    log.logError("Failed to encrypt message");
    return nullptr;
  }
  Email2* e = newResultFrom(*this, m_common.get(), m_bcc, log);
  // No micalg is passed, since an envelope carries no signature hash.
  setPkcs7MimeBody(e->root(), der, fileName, nullptr, "enveloped-data", log);
  return e;
}

}  // namespace varnok
