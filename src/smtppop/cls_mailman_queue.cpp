// MailMan's queue files for the Sendrove service: the writers (SendQ,
// SendQ2, SendMimeQ, SendMimeBytesQ and SendEmail's "SendQ" mode), the
// reader LoadQueuedEmail, and sendrove_send, which sends a queue file's
// message at once (SendMimeBytes and SendMimeBd of a queue file).
#include <strings.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "core/os_helpers.h"
#include "email/cls_email.h"
#include "email/email2.h"
#include "fileio/file_sys.h"
#include "mime/email_address.h"
#include "mime/mime_field.h"
#include "mime/mime_message.h"
#include "smtppop/cls_mailman_frame.h"
#include "smtppop/mail_queue.h"
#include "smtppop/smtp_conn.h"
#include "smtppop/smtp_send.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

const char kQueueCompany[] = "Varnok";
const char kQueueProduct[] = "Sendrove";

const char* yesNo(bool b) {
  return b ? "yes" : "no";
}

void setField(MimeMessage2& m, const char* name, const char* value, LogBase& log) {
  if (value && *value) m.setHeaderField(name, value, log);
}

void setIntField(MimeMessage2& m, const char* name, int v, LogBase& log) {
  StringBuffer s;
  s.appendInt(v);
  m.setHeaderField(name, s.getString(), log);
}

// A setting enciphered into a field (nothing when empty).
void setSecretField(MimeMessage2& m, const char* name, const char* value, LogBase& log) {
  StringBuffer v;
  v.setSecure(true);
  v.append(value ? value : "");
  if (!v.length()) return;
  encipherQueueValue(v);
  m.setHeaderField(name, v.getString(), log);
}

void fieldOf(const MimeMessage2& m, const char* name, StringBuffer& out, LogBase& log) {
  out.clear();
  m.getHeaderFieldUtf8(name, out, log);
}

// The sender as Email's FromAddress reads it: the addresses of the field's own
// bytes (an encoded word decodes only a name, never into an address).
void bareFromAddress(Email2& e, StringBuffer& out, LogBase& log) {
  out.clear();
  std::vector<_vnEmailAddress> list;
  e.root().getAddressList("From", list, log);
  if (!list.empty()) out.appendSb(list[0].m_address);
  out.removeChar('\r');
  out.removeChar('\n');
}

}  // namespace

bool ClsMailMan::getSendroveQueueDir(StringBuffer& out, LogBase& log) {
  out.clear();
  readProductValue(kQueueCompany, kQueueProduct, "QueueDir", out, &log);
  out.trimWhitespace();
  if (out.length() == 0) {
    log.logError(
        "Varnok sendRove may not be installed on this computer, or your application may need "
        "administrative privileges to access the registry.");
    return false;
  }
  log.logDataSb("QueueDir", out);
  return true;
}

void ClsMailMan::addSendroveHeadersM(MimeMessage2& h, LogBase& log) {
  LogContextExitor ctx(log, "addSendroveHeadersM");
  setSecretField(h, "x-smtpPort", std::to_string(m_smtp.m_port.load()).c_str(), log);
  setSecretField(h, "x-smtpHost", m_smtp.m_host.getString(), log);
  setSecretField(h, "x-smtpUsername", m_smtp.m_login.getUtf8(), log);
  {
    XString pw;
    pw.setSecureX(true);
    m_smtp.getSmtpPassword(pw);
    setSecretField(h, "x-smtpPassword", pw.getUtf8(), log);
    pw.secureClear();
  }
  setSecretField(h, "x-smtpDomain", m_smtp.m_loginDomain.getUtf8(), log);
  setSecretField(h, "x-smtpAuthMethod", m_smtp.m_authMethod.getUtf8(), log);
  h.setHeaderField("x-sendIndividual", yesNo(m_sendIndividual), log);
  h.setHeaderField("x-startTls", yesNo(m_smtp.m_explicitTls), log);
  h.setHeaderField("x-ssl", yesNo(m_smtp.m_implicitTls), log);
  h.setHeaderField("x-autoGenMsgId", yesNo(m_autoGenMessageId), log);
  XString v;
  get_ClientIpAddress(v);
  setField(h, "x-clientIpAddr", v.getUtf8(), log);
  setField(h, "x-heloHostname", m_smtp.m_heloName.getString(), log);
  setField(h, "x-dsnNotify", m_dsnNotify.getString(), log);
  setField(h, "x-dsnEnvid", m_dsnEnvid.getString(), log);
  setField(h, "x-dsnRet", m_dsnRet.getString(), log);
  if (get_SocksVersion() != 0) {
    setIntField(h, "x-socksVersion", get_SocksVersion(), log);
    setIntField(h, "x-socksPort", get_SocksPort(), log);
    get_SocksUsername(v);
    setField(h, "x-socksUsername", v.getUtf8(), log);
    XString pw;
    pw.setSecureX(true);
    get_SocksPassword(pw);
    setSecretField(h, "x-socksPassword", pw.getUtf8(), log);
    pw.secureClear();
    get_SocksHostname(v);
    setField(h, "x-socksHostname", v.getUtf8(), log);
  }
  XString proxyHost;
  get_HttpProxyHostname(proxyHost);
  if (!proxyHost.isEmpty() && get_HttpProxyPort() != 0) {
    setIntField(h, "x-httpProxyPort", get_HttpProxyPort(), log);
    get_HttpProxyAuthMethod(v);
    setField(h, "x-httpProxyAuthMethod", v.getUtf8(), log);
    get_HttpProxyUsername(v);
    setField(h, "x-httpProxyUsername", v.getUtf8(), log);
    h.setHeaderField("x-httpProxyHostname", proxyHost.getUtf8(), log);
    XString pw;
    pw.setSecureX(true);
    get_HttpProxyPassword(pw);
    setSecretField(h, "x-httpProxyPassword", pw.getUtf8(), log);
    pw.secureClear();
  }
  XString version;
  get_Version(version);
  h.setHeaderField("x-SENDROVE-Version", version.getUtf8(), log);
}

bool ClsMailMan::sendMimeBytesQ(const char* from, const char* bounce, const char* recipients,
                                const char* target, const DataBuffer& mime, LogBase& log) {
  LogContextExitor ctx(log, "sendMimeBytesQ");
  autoFixSmtpSettings(log);
  log.logData("smtp_from", from);
  log.logData("smtp_recipients", recipients);
  // The list is read as the queue's sender will read it: one it would refuse
  // is refused now, while the caller can still be told.
  XString rx;
  rx.setFromUtf8(recipients ? recipients : "");
  std::vector<std::string> parsed;
  if (!parseRecipients(rx, parsed, log)) {
    log.logError("The recipient list names no mailbox it can be sent to; nothing was queued.");
    return false;
  }
  // The queue file's fields are read back with their encoded words decoded:
  // an address holding one would come back as another address.
  for (const char* v : {from, bounce, recipients}) {
    StringBuffer decoded(v ? v : "");
    if (hasEncodedWords(decoded) && QB_DecodeToUtf8(decoded, log) && !decoded.equals(v)) {
      log.logError("An envelope address holding an encoded word cannot be queued.");
      log.logData("address", v);
      return false;
    }
  }
  log.logDataSb("SmtpHost", m_smtp.m_host);
  log.logDataInt("SmtpPort", m_smtp.m_port);
  log.logDataBool("SmtpSsl", m_smtp.m_implicitTls);
  log.logDataBool("StartTLS", m_smtp.m_explicitTls);
  log.logDataBool("StartTLSifPossible", m_smtp.m_opportunisticTls);
  m_lastSendQFilename.clear();
  applyTlsModeRule();
  StringBuffer dir;
  if (target) {
    dir.append(target);
  } else if (!getSendroveQueueDir(dir, log)) {
    return false;
  }
  // The queue's sender sends the file over DATA.
  DataBuffer encoded;
  if (!binaryLeavesForData(mime, encoded, log)) return false;
  const DataBuffer& message = encoded.getSize() ? encoded : mime;
  std::unique_ptr<MimeMessage2> h(MimeMessage2::createNewObject());
  if (!h) return false;
  h->setHeaderField("x-sendMime", "yes", log);
  setField(*h, "x-from", from, log);
  setField(*h, "x-bounceAddr", bounce, log);
  setField(*h, "x-recipients", recipients, log);
  addSendroveHeadersM(*h, log);
  StringBuffer text;
  h->getHeaderText(text, log);
  {
    // The enciphered fields are as good as plain (their key is a constant
    // of the format), so the log shows none of them.
    std::unique_ptr<MimeMessage2> shown(MimeMessage2::createNewObject());
    shown->loadMimeSb(text, log, true);
    static const char* const kSecret[] = {
        "x-smtpPort",   "x-smtpHost",       "x-smtpUsername",  "x-smtpPassword",
        "x-smtpDomain", "x-smtpAuthMethod", "x-socksPassword", "x-httpProxyPassword"};
    for (const char* name : kSecret) {
      StringBuffer v;
      if (shown->getHeaderFieldUtf8(name, v, log) && v.length())
        shown->setHeaderField(name, "****", log);
    }
    StringBuffer logged;
    shown->getHeaderText(logged, log);
    log.logDataSb("SendroveHeaders", logged);
  }
  text.append("\r\n");
  // Directory or file: a target ending in "/" or naming a directory gets a
  // generated file name.
  StringBuffer path;
  path.append(dir.getString());
  path.trimWhitespace();
  XString px;
  px.setFromSbUtf8(path);
  bool isDir = path.lastChar() == '/' || FileSys::isDirectory(px, nullptr, nullptr);
  if (isDir) {
    if (path.lastChar() != '/') path.appendChar('/');
    makeQueueFileName(path);
  }
  m_lastSendQFilename.setSb(path);
  log.logDataSb("SendQFilename", path);
  DataBuffer head;
  head.append(text.getString(), text.length());
  text.secureClear();
  if (!writeQueueFile(path.getString(), head, message, isDir, log)) {
    log.logError("Failed to write EML file.");
    return false;
  }
  log.logInfo("Successfully wrote .eml to queue directory");
  return true;
}

bool ClsMailMan::sendQ(ClsEmail* email, const char* target, bool q2, LogBase& log) {
  LogContextExitor ctx(log, "sendQ");
  std::unique_ptr<Email2> prepared(createEmailForSending(email, log));
  if (!prepared) {
    log.logError(q2 ? "Failed to prepare email for sending. (1)"
                    : "Failed to prepare email for SendQ");
    return false;
  }
  DataBuffer mime;
  prepared->assembleMimeBody(mime, false, log);
  StringBuffer from, bounce, recipients;
  bareFromAddress(*prepared, from, log);
  if (q2) log.logDataSb("fromAddress", from);
  XString b;
  email->get_BounceAddress(b);
  bounce.append(b.isEmpty() ? from.getString() : b.getUtf8());
  if (q2) log.logDataSb("bounceAddress", bounce);
  // The envelope takes what a direct send would: a sender it refuses stops
  // the queueing, a recipient it refuses is left out (a NUL would otherwise
  // end the queue file's field there, with the recipients after it).
  if (!smtpAddressAcceptable(std::string_view(bounce.getString(), bounce.length()), log)) {
    log.logError("The sender is refused; nothing was queued.");
    return false;
  }
  for (int kind = 1; kind <= 3; ++kind) {
    std::vector<_vnEmailAddress> list;
    prepared->getRecipients(kind, list, log);
    for (const _vnEmailAddress& a : list) {
      if (!a.m_address.length()) continue;
      if (!smtpAddressAcceptable(std::string_view(a.m_address.getString(), a.m_address.length()),
                                 log))
        continue;
      if (recipients.length()) recipients.appendChar(',');
      recipients.appendSb(a.m_address);
    }
  }
  recipients.trimWhitespace();
  if (q2) log.logDataSb("sbRecipients", recipients);
  if (recipients.length() == 0) {
    log.logError(q2 ? "The email has no TO, CC, or BCC recipients.."
                    : "The email has no TO, CC, or BCC recipients.");
    return false;
  }
  return sendMimeBytesQ(from.getString(), bounce.getString(), recipients.getString(), target, mime,
                        log);
}

bool ClsMailMan::SendQ(ClsEmail* email) {
  CritSecPairExitor lock(this, email);
  LogContextExitor ctx(this, "SendQ");
  if (!checkObjectArg(email, m_log)) return false;
  return sendQ(email, nullptr, false, m_log);
}

bool ClsMailMan::SendQ2(ClsEmail* email, XString& queueDir) {
  CritSecPairExitor lock(this, email);
  LogContextExitor ctx(this, "SendQ2");
  if (!checkObjectArg(email, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  bool ok = sendQ(email, queueDir.getUtf8(), true, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::SendMimeQ(XString& from, XString& recipients, XString& mime) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendMimeQ");
  DataBuffer bytes;
  bytes.append(mime.getUtf8(), mime.getSizeUtf8());
  bool ok =
      sendMimeBytesQ(from.getUtf8(), from.getUtf8(), recipients.getUtf8(), nullptr, bytes, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::SendMimeBytesQ(XString& from, XString& recipients, DataBuffer& mime) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendMimeBytesQ");
  bool ok =
      sendMimeBytesQ(from.getUtf8(), from.getUtf8(), recipients.getUtf8(), nullptr, mime, m_log);
  logSuccessFailure(ok);
  return ok;
}

ClsEmail* ClsMailMan::LoadQueuedEmail(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadQueuedEmail");
  ClsEmail* c = loadEmlFile(path.getUtf8(), m_log);
  if (!c) return nullptr;
  Email2* e = c->getEmail2();
  MimeMessage2& m = e->root();
  LogBase& log = m_log;
  m.removeHeaderField("x-sendMime", true);
  m.removeHeaderField("x-from", true);
  StringBuffer recipients;
  fieldOf(m, "x-recipients", recipients, log);
  m.removeHeaderField("x-recipients", true);
  StringBuffer host, port, login, pw, domain, method, bounce;
  pw.setSecure(true);
  fieldOf(m, "x-smtpHost", host, log);
  fieldOf(m, "x-smtpPort", port, log);
  fieldOf(m, "x-smtpUsername", login, log);
  fieldOf(m, "x-smtpPassword", pw, log);
  fieldOf(m, "x-smtpDomain", domain, log);
  fieldOf(m, "x-smtpAuthMethod", method, log);
  fieldOf(m, "x-bounceAddr", bounce, log);
  log.logDataSb("SmtpHost", host);
  log.logDataSb("SmtpPort", port);
  log.logDataSb("SmtpLogin", login);
  log.logDataSb("SmtpDomain", domain);
  for (StringBuffer* v : {&host, &port, &login, &pw, &domain, &method}) decipherQueueValue(*v);
  log.logDataSb("SmtpHost", host);
  log.logDataSb("SmtpPort", port);
  log.logDataSb("SmtpLogin", login);
  log.logDataSb("SmtpDomain", domain);
  StringBuffer v;
  fieldOf(m, "x-startTls", v, log);
  if (v.equals("yes")) m_smtp.m_explicitTls = true;
  fieldOf(m, "x-ssl", v, log);
  if (v.equals("yes")) m_smtp.m_implicitTls = true;
  fieldOf(m, "x-autoGenMsgId", v, log);
  if (v.equals("no")) m_autoGenMessageId = false;
  if (bounce.length()) {
    XString bx;
    bx.setFromSbUtf8(bounce);
    c->put_BounceAddress(bx);
  }
  for (const char* name : {"x-smtpHost", "x-smtpPort", "x-smtpUsername", "x-smtpPassword",
                           "x-smtpDomain", "x-smtpAuthMethod", "x-sendIndividual", "x-bounceAddr",
                           "x-startTls", "x-ssl", "x-autoGenMsgId"})
    m.removeHeaderField(name, true);
  XString x;
  x.setFromSbUtf8(host);
  put_SmtpHost(x);
  if (int p = port.intValue()) m_smtp.m_port = p;
  x.setFromSbUtf8(method);
  put_SmtpAuthMethod(x);
  x.setFromSbUtf8(login);
  put_SmtpUsername(x);
  XString px;
  px.setSecureX(true);
  px.setFromSbUtf8(pw);
  pw.secureClear();
  put_SmtpPassword(px);
  px.secureClear();
  x.setFromSbUtf8(domain);
  put_SmtpLoginDomain(x);
  log.logDataSb("SmtpLogin", login);
  // Blind copies are in the envelope only: back into the e-mail's BCC list.
  // The queue's list is read by the one address parser: a quoted local part
  // may hold a comma.
  std::vector<_vnEmailAddress> all;
  _vnEmailAddress::parseEmailAddressList(
      std::string_view(recipients.getString(), recipients.length()), all, 0, log);
  std::vector<_vnEmailAddress> have;
  for (int kind = 1; kind <= 3; ++kind) {
    std::vector<_vnEmailAddress> list;
    e->getRecipients(kind, list, log);
    for (auto& a : list) have.push_back(a);
  }
  for (const _vnEmailAddress& r : all) {
    const char* addr = r.m_address.getString();
    bool found = false;
    for (const _vnEmailAddress& a : have)
      if (strcasecmp(a.m_address.getString(), addr) == 0) found = true;
    if (found) continue;
    if (log.verbose()) log.logData("restoreBcc", addr);
    e->addRecipient(3, "", addr, log, true);
  }
  return c;
}

bool ClsMailMan::sendrove_send(const DataBuffer& bytes, bool& handled, SocketParams&,
                               LogBase& log) {
  LogContextExitor ctx(log, "sendrove_send");
  handled = false;
  m_smtp.setFailReason("Failed");
  const unsigned char* d = bytes.getData();
  uint32_t n = bytes.getSize();
  const void* at = memmem(d, n, "x-SENDROVE-Version", 18);
  if (!at) return false;
  const unsigned char* lf = static_cast<const unsigned char*>(
      std::memchr(at, '\n', n - static_cast<uint32_t>(static_cast<const unsigned char*>(at) - d)));
  if (!lf) return false;
  uint32_t headLen = static_cast<uint32_t>(lf - d) + 1;
  if (n - headLen < 20) return false;
  handled = true;
  StringBuffer headText;
  headText.appendN(d, headLen);
  headText.append("\r\n");
  std::unique_ptr<MimeMessage2> h(MimeMessage2::createNewObject());
  if (!h || !h->loadMimeSb(headText, log, true)) return false;
  StringBuffer from, recipients, bounce;
  fieldOf(*h, "x-from", from, log);
  fieldOf(*h, "x-recipients", recipients, log);
  fieldOf(*h, "x-bounceAddr", bounce, log);
  if (!bounce.length()) bounce.setSb(from);
  log.logDataSb("sbFrom", from);
  log.logDataSb("sbRecipients", recipients);
  log.logDataSb("sbBounceAddr", bounce);
  StringBuffer v;
  XString x;
  // `put` keeps the type of the class that declares it (most are the connection settings'
  // base): called on `this` converted to that class, never through a member pointer
  // converted to ClsMailMan, which names the wrong object type for a base's member.
  auto setX = [&](const char* field, auto put, bool secret) {
    fieldOf(*h, field, v, log);
    if (secret) decipherQueueValue(v);
    x.setFromSbUtf8(v);
    (this->*put)(x);
    v.secureClear();
    x.secureClear();
  };
  fieldOf(*h, "x-httpProxyHostname", v, log);
  if (v.length()) {
    setX("x-httpProxyHostname", &ClsMailMan::put_HttpProxyHostname, false);
    fieldOf(*h, "x-httpProxyPort", v, log);
    put_HttpProxyPort(v.intValue());
    setX("x-httpProxyAuthMethod", &ClsMailMan::put_HttpProxyAuthMethod, false);
    setX("x-httpProxyUsername", &ClsMailMan::put_HttpProxyUsername, false);
    setX("x-httpProxyPassword", &ClsMailMan::put_HttpProxyPassword, true);
  } else {
    x.clear();
    put_HttpProxyHostname(x);
    put_HttpProxyAuthMethod(x);
    put_HttpProxyPassword(x);
    put_HttpProxyPort(0);
  }
  fieldOf(*h, "x-socksVersion", v, log);
  if (v.length()) {
    int version = v.intValue();
    setX("x-socksHostname", &ClsMailMan::put_SocksHostname, false);
    setX("x-socksUsername", &ClsMailMan::put_SocksUsername, false);
    setX("x-socksPassword", &ClsMailMan::put_SocksPassword, true);
    fieldOf(*h, "x-socksPort", v, log);
    put_SocksPort(v.intValue());
    put_SocksVersion(version);
  } else {
    x.clear();
    put_SocksHostname(x);
    put_SocksUsername(x);
    put_SocksPassword(x);
    put_SocksPort(0);
    put_SocksVersion(0);
  }
  StringBuffer host, port, login, pw, domain, method;
  pw.setSecure(true);
  fieldOf(*h, "x-smtpHost", host, log);
  fieldOf(*h, "x-smtpPort", port, log);
  fieldOf(*h, "x-smtpUsername", login, log);
  fieldOf(*h, "x-smtpPassword", pw, log);
  fieldOf(*h, "x-smtpDomain", domain, log);
  fieldOf(*h, "x-smtpAuthMethod", method, log);
  for (StringBuffer* s : {&host, &port, &login, &pw, &domain, &method}) decipherQueueValue(*s);
  log.logDataSb("sbHost", host);
  log.logDataSb("sbPort", port);
  log.logDataSb("sbLogin", login);
  x.setFromSbUtf8(host);
  put_SmtpHost(x);
  m_smtp.m_port = port.intValue();
  fieldOf(*h, "x-startTls", v, log);
  m_smtp.m_explicitTls = v.equals("yes");
  fieldOf(*h, "x-ssl", v, log);
  m_smtp.m_implicitTls = v.equals("yes");
  setX("x-clientIpAddr", &ClsMailMan::put_ClientIpAddress, false);
  fieldOf(*h, "x-heloHostname", m_smtp.m_heloName, log);
  fieldOf(*h, "x-dsnNotify", m_dsnNotify, log);
  fieldOf(*h, "x-dsnEnvid", m_dsnEnvid, log);
  fieldOf(*h, "x-dsnRet", m_dsnRet, log);
  XString px;
  px.setSecureX(true);
  px.setFromSbUtf8(pw);
  pw.secureClear();
  m_smtp.setSmtpPassword(px);
  px.secureClear();
  m_smtp.m_login.setFromSbUtf8(login);
  m_smtp.m_authMethod.setFromSbUtf8(method);
  m_smtp.m_loginDomain.setFromSbUtf8(domain);

  m_badAddrs.clear();
  m_sentToAddrs.clear();
  SmtpSend send;
  send.m_pipeliningAllowed = m_smtpPipelining;
  bool bounceDiffers = bounce.length() && !bounce.equalsSbNoCase(from);
  send.m_sender.setSb(bounceDiffers ? bounce : from);
  log.logDataSb("mail_from", send.m_sender);
  log.logDataSb("rcpt_recipients", recipients);
  XString rx;
  rx.setFromSbUtf8(recipients);
  if (!parseRecipients(rx, send.m_recipients, log)) {
    m_smtp.setFailReason("NoRecipients");
    log.logError("No valid SMTP recipients");
    return false;
  }
  DataBuffer message;
  message.borrowData(d + headLen, n - headLen);
  // The queue road sends without the caller's progress monitor.
  SocketParams plain(nullptr);
  bool ok = deliverBytes(send, message, plain, log);
  m_smtp.updateFailReason(ok);
  return ok;
}

}  // namespace varnok
