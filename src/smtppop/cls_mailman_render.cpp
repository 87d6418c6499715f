// MailMan's preparation of an e-mail for sending: the copy that goes out
// (Message-ID, the private VNX- fields, S/MIME) and its MIME rendering.
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "email/cls_email.h"
#include "email/email2.h"
#include "fileio/io_params.h"
#include "platform/ticks.h"
#include "smtppop/cls_mailman.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

bool fieldValue(const MimeMessage2& root, const char* name, StringBuffer& out, LogBase& log) {
  out.clear();
  return root.getHeaderFieldUtf8(name, out, log);
}

}  // namespace

Email2* ClsMailMan::createEmailForSending(ClsEmail* email, LogBase& log) {
  if (!email || !email->isValidObject()) return nullptr;
  LogContextExitor ctx(log, "createEmailForSending");
  Email2* orig = email->getEmail2();
  if (!orig || !orig->isValid()) {
    log.logError("Internal email is null");
    return nullptr;
  }
  if (m_autoGenMessageId) {
    log.logInfo("Auto-generating Message-ID");
    StringBuffer id;
    Email2::newMessageId(id);
    orig->root().setHeaderField("Message-ID", id.getString(), log);
  } else {
    log.logInfo("Not auto-generating Message-ID");
  }
  Email2* copy = nullptr;
  if (email->hasReplacePatterns()) {
    copy = email->cloneWithReplacements(log);
    if (!copy) log.logError("Failed to clone with replacements.");
  } else {
    copy = orig->clone_v3(log);
  }
  if (!copy) return nullptr;
  MimeMessage2& root = copy->root();
  StringBuffer v;
  if (fieldValue(root, "VNX-ReturnReceipt", v, log) && v.equals("YES")) {
    StringBuffer dnt;
    if (!fieldValue(root, "Disposition-Notification-To", dnt, log) || !dnt.length()) {
      std::vector<_vnEmailAddress> from;
      root.getAddressList("From", from, log);
      StringBuffer addr;
      if (!from.empty()) addr.setSb(from.front().m_address);
      addr.removeChar('\r');
      addr.removeChar('\n');
      StringBuffer field;
      field.append3("<", addr.getString(), ">");
      root.setHeaderField("Disposition-Notification-To", field.getString(), log);
    }
    root.removeHeaderField("VNX-ReturnReceipt", true);
  }
  if (root.header().hasField("VNX-FileDistList")) {
    log.logError(
        "Error: Found VNX-FileDistList header that should not be present at this point in the "
        "email sending process.");
    fieldValue(root, "VNX-FileDistList", v, log);
    log.logDataSb("distListFilePath", v);
    root.removeHeaderField("VNX-FileDistList", true);
  }
  root.removeHeaderField("VNX-Bounce-Address", true);
  root.removeHeaderField("Return-Path", true);
  if (fieldValue(root, "VNX-Bcc", v, log) && v.length()) {
    // Blind recipients go into the e-mail's BCC list, which is never
    // written into the message: a Bcc header field would show them to every
    // recipient.
    copy->addRecipientList(3, v.getString(), log);
  }
  root.removeHeaderField("VNX-Bcc", true);
  // Every road of this copy to a server is DATA, which carries lines (the
  // client offers no BDAT): its binary leaves go base64, for good.
  std::vector<MimeMessage2::EncodedLeaf> encoded;
  if (!root.encodeBinaryLeavesBase64(encoded, true, log)) {
    log.logError("The e-mail's binary parts cannot be sent as they are.");
    delete copy;
    return nullptr;
  }

  bool sign = email->get_SendSigned();
  bool encrypt = email->get_SendEncrypted();
  if (!sign && !encrypt) return copy;
  log.logDataInt("sendSigned", sign ? 1 : 0);
  log.logDataInt("sendEncrypted", encrypt ? 1 : 0);
  if (SysCertsPtr theirs = email->sysCerts(); theirs && theirs != m_sysCerts)
    m_sysCerts->mergeFrom(*theirs, log);
  Email2* secure = createSecureEmail(email, copy, log);
  delete copy;
  return secure;
}

Email2* ClsMailMan::createSecureEmail(ClsEmail* email, Email2* prepared, LogBase& log) {
  LogContextExitor ctx(log, "createSecureEmail");
  bool sign = email->get_SendSigned();
  bool encrypt = email->get_SendEncrypted();
  SystemCerts* certs = m_sysCerts.get();
  if (!certs) return nullptr;
  if (!sign && !encrypt) {
    log.logError("Internal error: called createSecureEmail without needing security");
    return nullptr;
  }
  bool pss = email->signingAlgPss();
  auto signCopy = [&](Email2* src) -> Email2* {
    const char* digest = hashIdToAlgName(email->signingHashAlgId());
    log.logData("digestAlgorithm", digest);
    src->root().setMicalg(digest, log);
    if (m_opaqueSigning) {
      log.logInfo("Creating opaque signed email");
      return src->createSignedData(m_embedCertChain, m_includeRootCert, pss, *this,
                                   m_p7mSigName.getUtf8(), certs, log);
    }
    log.logInfo("Creating multipart signed email");
    return src->createMultipartSigned(m_embedCertChain, m_includeRootCert, pss, *this,
                                      m_p7sSigName.getUtf8(), certs, log);
  };
  auto encryptCopy = [&](Email2* src) -> Email2* {
    return src->createPkcs7Mime(email->pkcs7CryptAlgId(), email->get_Pkcs7KeyLength(),
                                email->oaepHashId(), email->oaepMgfHashId(),
                                !email->get_OaepPadding(), m_p7mEncryptName.getUtf8(), certs, log);
  };
  if (sign && !encrypt) return signCopy(prepared);
  if (!sign) {
    log.logInfo("Creating encrypted email");
    return encryptCopy(prepared);
  }
  log.logInfo("Creating signed and encrypted email");
  Email2* signedMail = signCopy(prepared);
  if (!signedMail) return nullptr;
  log.logInfo("Email successfully signed.");
  Email2* result = encryptCopy(signedMail);
  delete signedMail;
  return result;
}

bool ClsMailMan::binaryLeavesForData(const DataBuffer& mime, DataBuffer& encoded, LogBase& log) {
  if (MimeMessage2::encodeBinaryLeavesForLines(mime, encoded, log)) return true;
  log.logError("Nothing was sent.");
  m_smtp.setFailReason("RenderFailed");
  return false;
}

Email2* ClsMailMan::renderToMime_pt1(ClsEmail* email, LogBase& log) {
  LogContextExitor ctx(log, "renderToMime_pt1");
  Email2* prepared = createEmailForSending(email, log);
  if (!prepared) {
    log.logError("Failed to prepare email");
    return nullptr;
  }
  const MimeHeader& h = prepared->root().header();
  if (h.hasField("DKIM-Signature") || h.hasField("DomainKey-Signature")) {
    log.logError(
        "Warning: DKIM/DomainKey signatures will become invalid when email is sent by calling "
        "SendEmail.");
    log.logError("DKIM signed email MUST be sent using the SendMimeBytes or SendMime methods.");
  }
  prepared->root().removeHeaderField("return-path", false);
  return prepared;
}

bool ClsMailMan::renderToMime(ClsEmail* email, DataBuffer& out, LogBase& log) {
  if (!email || !email->isValidObject()) return false;
  LogContextExitor ctx(log, "renderToMime");
  out.clear();
  uint32_t start = platform::GetTickCount();
  Email2* prepared = renderToMime_pt1(email, log);
  if (!prepared) return false;
  uint64_t want = prepared->estimateMimeSize() + 2048;
  if (want < 0xF0000000u) out.ensureBuffer(static_cast<uint32_t>(want));
  log.logDataInt64("szMimeEstimate", static_cast<int64_t>(want));
  _vnIoParams io(nullptr);
  bool ok = prepared->assembleMimeBody(out, nullptr, false, "VNX-", io, log);
  delete prepared;
  log.logElapsedMs("renderToMime", start);
  return ok;
}

bool ClsMailMan::renderPublic(const char* method, ClsEmail* email, DataBuffer& out) {
  CritSecPairExitor lock(this, email);
  LogContextExitor ctx(this, method);
  if (!checkObjectArg(email, m_log)) return false;
  bool ok = renderToMime(email, out, m_log);
  if (ok && m_log.verbose() && out.getSize() < 5000)
    logDataQPBytes(m_log, "mimeQP", out.getData(), out.getSize());
  logSuccessFailure(ok);
  return ok;
}

namespace {

// The MIME as text: 7-bit text as it is, else decoded from the e-mail's charset.
void mimeAsText(ClsEmail* email, const DataBuffer& mime, XString& out) {
  uint32_t head = mime.getSize() < 50000 ? mime.getSize() : 50000;
  bool ascii = true;
  for (uint32_t i = 0; i < head && ascii; ++i) ascii = mime.getData()[i] < 0x80;
  if (ascii) {
    out.appendUtf8N(reinterpret_cast<const char*>(mime.getData()), mime.getSize());
    return;
  }
  XString cs;
  email->get_Charset(cs);
  const char* name = cs.isEmpty() ? "ansi" : cs.getUtf8();
  XString text;
  setFromBytesInCharset(text, name, mime, nullptr);
  out.appendX(text);
}

}  // namespace

bool ClsMailMan::RenderToMime(ClsEmail* email, XString& out) {
  out.clear();
  DataBuffer mime;
  if (!renderPublic("RenderToMime", email, mime)) return false;
  CritSecExitor emailLock(email);
  mimeAsText(email, mime, out);
  return true;
}

bool ClsMailMan::RenderToMimeSb(ClsEmail* email, ClsStringBuilder* sb) {
  DataBuffer mime;
  if (!renderPublic("RenderToMimeSb", email, mime)) return false;
  XString text;
  {
    CritSecExitor emailLock(email);
    mimeAsText(email, mime, text);
  }
  CritSecExitor sbLock(sb);
  if (sb->text.isEmpty())
    sb->text.copyFromX(text);
  else
    sb->text.appendX(text);
  return true;
}

bool ClsMailMan::RenderToMimeBytes(ClsEmail* email, DataBuffer& out) {
  out.clear();
  return renderPublic("RenderToMimeBytes", email, out);
}

bool ClsMailMan::RenderToMimeBd(ClsEmail* email, ClsBinData* bd) {
  DataBuffer mime;
  if (!renderPublic("RenderToMimeBd", email, mime)) return false;
  CritSecExitor bdLock(bd);
  if (bd->data.getSize())
    bd->data.appendDb(mime);
  else
    bd->data.takeData(mime);
  return true;
}

}  // namespace varnok
