// MailMan's send roads: an Email, MIME text or bytes, a bundle, one e-mail
// to a distribution list; the TLS-mode rule and the one retry on a new
// connection.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/os_helpers.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_array.h"
#include "email/cls_email.h"
#include "email/cls_email_bundle.h"
#include "mime/email_address.h"
#include "smtppop/cls_mailman_frame.h"
#include "smtppop/smtp_send.h"

namespace varnok {

namespace {

const char kNoRecipients1[] =
    "You have not added any TO, CC, or BCC recipients.  Make sure to call email.AddTo, AddCC, or "
    "AddBcc at least once.";
const char kNoRecipients2[] =
    "There is no point in trying to send an email if there are no recipients.";

std::string messageIdOf(ClsEmail* email) {
  StringBuffer v;
  Email2* e = email ? email->getEmail2() : nullptr;
  if (e && e->isValid()) e->root().header().getFieldValue("Message-ID", v);
  return std::string(v.getString(), v.length());
}

// A send runs on a private copy of its e-mail argument, taken under the
// e-mail's lock alone, so that it never holds the e-mail while it waits for
// the server. Afterwards, under the e-mail's lock alone, the e-mail gets the
// Message-ID the send generated: it replaces one another thread set
// meanwhile, as the send itself overwrites the field, for the message went
// out under it. The recipients a distribution-list send puts into its
// working copy stay there: the e-mail keeps its own.
class SendCopy {
 public:
  explicit SendCopy(ClsEmail* email)
      : m_email(email), m_copy(copyEmailOf(email)), m_before(messageIdOf(m_copy)) {}
  ~SendCopy() {
    if (m_copy) m_copy->decRefCount();
  }
  SendCopy(const SendCopy&) = delete;
  SendCopy& operator=(const SendCopy&) = delete;

  ClsEmail* get() const { return m_copy; }
  // Call with no lock held.
  void giveBack() {
    const std::string id = messageIdOf(m_copy);
    if (!m_copy || id == m_before) return;
    withEmailTree(m_email, [&](MimeMessage2& root, LogBase& log) {
      root.setHeaderField("Message-ID", id.c_str(), log);
    });
  }

 private:
  ClsEmail* m_email;
  ClsEmail* m_copy;
  std::string m_before;
};

}  // namespace

bool ClsMailMan::emailArgument(ClsEmail* email) {
  if (!checkObjectArg(email, m_log)) {
    m_smtp.setFailReason("InternalFailure");
    logSuccessFailure(false);
    return false;
  }
  m_badAddrs.clear();
  m_sentToAddrs.clear();
  return true;
}

void ClsMailMan::applyTlsModeRule() {
  if (!m_smtp.m_implicitTls || !m_smtp.m_explicitTls) return;
  if (m_smtp.m_port == 465)
    m_smtp.m_explicitTls = false;
  else
    m_smtp.m_implicitTls = false;
}

bool ClsMailMan::parseRecipients(XString& recipients, std::vector<std::string>& out, LogBase& log) {
  // A line break could smuggle a command into the envelope: the whole list is
  // refused, so that no part of it is sent to.
  const char* raw = recipients.getUtf8();
  if (std::strpbrk(raw, "\r\n")) {
    log.logError("The recipient list contains CR or LF; nothing was sent.");
    return false;
  }
  // Text that names no mailbox ("a@x; b@y") refuses the list too: sending to
  // the mailboxes before it would drop an address the caller meant unseen.
  std::vector<_vnEmailAddress> list;
  bool skipped = false;
  _vnEmailAddress::parseEmailAddressList(std::string_view(raw), list, 0, log, &skipped);
  if (skipped) {
    log.logError("Text after a mailbox, up to the next comma, names no mailbox; nothing was sent.");
    log.logData("recipients", raw);
    return false;
  }
  for (const _vnEmailAddress& a : list)
    if (a.m_address.length()) out.emplace_back(a.m_address.getString(), a.m_address.length());
  return !out.empty();
}

bool ClsMailMan::retryAfterFailure(SmtpSend& send, SocketParams& sp, LogBase& log) {
  log.logInfo("Reconnecting to the SMTP server and retrying...");
  send.m_retry = false;
  // The retry goes to a new connection, whatever state the old one is in.
  m_smtp.closeQuietly();
  ProgressMonitor* pm = sp.progressMonitor;
  sleepWithAbortCheck(500, pm, log);
  auto aborted = [&] { return pm && pm->isAborted(log); };
  if (aborted()) return false;
  if (!ensureSmtpSession(sp, log)) return false;
  if (aborted()) return false;
  return m_smtp.sendSmtpEmail(send, sp, log);
}

bool ClsMailMan::sendMimeInner(SmtpSend& send, bool wantTotal, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "sendMimeInner");
  sp.initFlags();
  ProgressMonitor* pm = sp.progressMonitor;
  if (pm && wantTotal) {
    int64_t size = send.m_assembler ? send.m_streamedSize : send.m_mime.getSize();
    send.m_progressTotal = size + 80 * static_cast<int64_t>(send.m_recipients.size()) + 180;
    if (log.verbose()) log.logDataInt64("progressTotal", send.m_progressTotal);
    pm->progressReset(send.m_progressTotal, log);
  }
  applyTlsModeRule();
  if (!smtpAddressAcceptable(std::string_view(send.m_sender.getString(), send.m_sender.length()),
                             log)) {
    m_smtp.setFailReason("FromFailure");
    log.logError("The sender is refused; nothing was sent.");
    return false;
  }
  if (!ensureSmtpSession(sp, log)) return false;
  auto abortPath = [&] {
    m_smtp.setFailReason("Aborted");
    sp.m_aborted = true;
    log.logError("SMTP send aborted by application callback");
    return false;
  };
  if (sp.m_aborted || (pm && pm->abortCheck(log))) return abortPath();
  send.m_pipeliningAllowed = m_smtpPipelining;
  bool ok = m_smtp.sendSmtpEmail(send, sp, log);
  if (!ok && send.m_retry) {
    ok = retryAfterFailure(send, sp, log);
    if (!ok && pm && pm->isAborted(log)) abortPath();
  }
  takeAddressLists(send);
  return ok;
}

bool ClsMailMan::sendEmailInner(ClsEmail* email, bool wantTotal, SocketParams& sp, LogBase& log) {
  if (!email || !email->isValidObject()) {
    m_smtp.setFailReason("InternalFailure");
    return false;
  }
  LogContextExitor ctx(log, "sendEmailInner");
  SmtpSend send;
  send.m_pipeliningAllowed = m_smtpPipelining;
  email->getSmtpReversePath(send.m_sender, log);
  email->getAllRecipientAddresses(send.m_recipients, log);
  Email2* prepared = renderToMime_pt1(email, log);
  if (!prepared) {
    log.logError("Failed to render to mime (1)");
    m_smtp.setFailReason("RenderFailed");
    return false;
  }
  send.m_streamedSize = static_cast<int64_t>(prepared->estimateMimeSize());
  setAssemblerEmail(prepared);
  send.m_assembler = this;
  bool ok = sendMimeInner(send, wantTotal, sp, log);
  freeAssemblerEmail();
  return ok;
}

bool ClsMailMan::SendEmail(ClsEmail* email, ProgressEvent* pev) {
  SendCopy copy(email);
  bool ok = sendEmailCopy(copy.get(), pev);
  copy.giveBack();
  return ok;
}

bool ClsMailMan::sendEmailCopy(ClsEmail* email, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kSentMailLog, "SendEmail", pev, true, email);
  if (m_log.hasUncommonOption("SendQ")) {
    if (!checkObjectArg(email, m_log)) return false;
    return sendQ(email, nullptr, false, m_log);
  }
  if (!emailArgument(email)) return false;
  bool ok = false;
  Email2* e = email->getEmail2();
  StringBuffer distList;
  if (e && e->isValid() && e->root().getHeaderFieldUtf8("VNX-FileDistList", distList, m_log)) {
    ClsStringArray* list = ClsStringArray::createNewCls();
    ok = list && list->loadFromFilePath(distList.getString(), m_log);
    if (ok) {
      e->root().removeHeaderField("VNX-FileDistList", true);
      ok = sendToDL(list, email, f.sp, m_log);
      if ((e = email->getEmail2()))
        e->root().setHeaderField("VNX-FileDistList", distList.getString(), m_log);
    }
    if (list) list->decRefCount();
  } else {
    ok = sendEmailInner(email, true, f.sp, m_log);
  }
  m_smtp.updateFailReason(ok);
  if (ok && f.pm()) f.pm()->consumeRemaining(m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::SendMime(XString& from, XString& recipients, XString& mime, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kSentMailLog, "SendMime", pev);
  m_badAddrs.clear();
  m_sentToAddrs.clear();
  bool ok = false;
  SmtpSend send;
  if (recipients.isEmpty()) {
    m_smtp.setFailReason("NoRecipients");
    m_log.logError("No email recipients");
  } else if (!parseRecipients(recipients, send.m_recipients, m_log)) {
    m_smtp.setFailReason("NoRecipients");
    m_log.logError("No valid email recipients");
  } else {
    send.m_pipeliningAllowed = m_smtpPipelining;
    send.m_sender.setString(from.getUtf8());
    DataBuffer text, encoded;
    text.borrowData(mime.getUtf8(), mime.getSizeUtf8());
    if (binaryLeavesForData(text, encoded, m_log)) {
      const DataBuffer& data = encoded.getSize() ? encoded : text;
      send.m_mime.borrowData(data.getData(), data.getSize());
      ok = sendMimeInner(send, true, f.sp, m_log);
    }
  }
  m_smtp.updateFailReason(ok);
  if (ok && f.pm()) f.pm()->consumeRemaining(m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::sendMimeBytesInner(const char* method, XString& from, XString& recipients,
                                    const DataBuffer& mime, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kSentMailLog, method, pev);
  LogBase& log = m_log;
  if (from.isEmpty() && recipients.isEmpty() &&
      mime.containsSubstring("x-SENDROVE-Version", 200000)) {
    log.logInfo("Found SENDROVE headers...");
    bool handled = false;
    bool ok = sendrove_send(mime, handled, f.sp, log);
    if (handled) logSuccessFailure(ok);
    return ok;
  }
  if (recipients.isEmpty()) {
    m_smtp.setFailReason("NoRecipients");
    log.logError("No SMTP recipients..");
    log.logError(kNoRecipients1);
    log.logError(kNoRecipients2);
    log.logError("Aborting before any SMTP communications.");
    StringBuffer header;
    header.appendN(mime.getData(), mime.getSize() < 65536 ? mime.getSize() : 65536);
    header.toCRLF();
    header.truncateAtStr("\r\n\r\n", false);
    log.logDataSb("MIME_header", header);
    logSuccessFailure(false);
    return false;
  }
  applyTlsModeRule();
  m_badAddrs.clear();
  m_sentToAddrs.clear();
  SmtpSend send;
  send.m_pipeliningAllowed = m_smtpPipelining;
  bool ok = false;
  ProgressMonitor* pm = f.pm();
  auto aborted = [&] {
    m_smtp.setFailReason("Aborted");
    log.logError("Mail sending aborted by application");
    return false;
  };
  if (!parseRecipients(recipients, send.m_recipients, log)) {
    m_smtp.setFailReason("NoRecipients");
    log.logError("No valid SMTP recipients");
  } else {
    if (pm)
      pm->progressReset(static_cast<int64_t>(mime.getSize()) +
                            50 * static_cast<int64_t>(send.m_recipients.size()) + 100,
                        log);
    send.m_sender.setString(from.getUtf8());
    if (pm && pm->consumeProgress(200, log)) {
      aborted();
    } else if (!smtpAddressAcceptable(
                   std::string_view(send.m_sender.getString(), send.m_sender.length()), log)) {
      m_smtp.setFailReason("FromFailure");
      log.logError("The sender is refused; nothing was sent.");
    } else {
      ok = deliverBytes(send, mime, f.sp, log);
    }
  }
  m_smtp.updateFailReason(ok);
  if (ok && pm) pm->consumeRemaining(log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::deliverBytes(SmtpSend& send, const DataBuffer& mime, SocketParams& sp,
                              LogBase& log) {
  if (!ensureSmtpSession(sp, log)) return false;
  ProgressMonitor* pm = sp.progressMonitor;
  auto aborted = [&] {
    m_smtp.setFailReason("Aborted");
    log.logError("Mail sending aborted by application");
    return false;
  };
  if (pm && pm->consumeProgress(200, log)) return aborted();
  DataBuffer encoded;
  if (!binaryLeavesForData(mime, encoded, log)) return false;
  const DataBuffer& data = encoded.getSize() ? encoded : mime;
  send.m_mime.borrowData(data.getData(), data.getSize());
  bool ok = m_smtp.sendSmtpEmail(send, sp, log);
  if (!ok && send.m_retry) {
    log.logInfo("Reconnecting to the SMTP server and retrying...");
    send.m_retry = false;
    m_smtp.closeQuietly();
    if (sleepWithAbortCheck(500, pm, log)) {
      sp.m_aborted = true;
      aborted();
    } else if (ensureSmtpSession(sp, log)) {
      if (pm && pm->isAborted(log))
        log.logError("Aborted by application callback.");
      else
        ok = m_smtp.sendSmtpEmail(send, sp, log);
    }
  }
  takeAddressLists(send);
  return ok;
}

bool ClsMailMan::SendMimeBytes(XString& from, XString& recipients, DataBuffer& mime,
                               ProgressEvent* pev) {
  return sendMimeBytesInner("SendMimeBytes", from, recipients, mime, pev);
}

bool ClsMailMan::SendMimeBd(XString& from, XString& recipients, ClsBinData* bd,
                            ProgressEvent* pev) {
  // The bytes are copied, so the BinData's lock is not held across the send.
  DataBuffer mime;
  {
    CritSecExitor lock(bd);
    mime.appendDb(bd->data);
  }
  return sendMimeBytesInner("SendMimeBd", from, recipients, mime, pev);
}

bool ClsMailMan::sendMimeToDistList(ClsStringArray* list, const char* from, const DataBuffer& mime,
                                    SocketParams& sp, LogBase& log) {
  int n = list->get_Count();
  if (n == 0) {
    log.logError("The distribution list is empty.");
    return true;
  }
  if (ProgressMonitor* pm = sp.progressMonitor) {
    int64_t total = (static_cast<int64_t>(mime.getSize()) + 180) * ((n + 99) / 100) + 80 * n;
    log.logDataInt64("progressTotal", total);
    pm->progressReset(total, log);
  }
  DataBuffer encoded;
  if (!binaryLeavesForData(mime, encoded, log)) return false;
  const DataBuffer& data = encoded.getSize() ? encoded : mime;
  SmtpSend send;
  send.m_sender.setString(from);
  send.m_mime.borrowData(data.getData(), data.getSize());
  send.m_pipeliningAllowed = m_smtpPipelining;
  bool ok = true;
  auto flush = [&]() -> bool {
    if (send.m_recipients.empty()) return true;
    ok = m_smtp.sendSmtpEmail(send, sp, log);
    send.m_recipients.clear();
    if (!ok && (sp.m_aborted || sp.m_timedOut || sp.m_fatalError)) {
      sp.logSocketResults("sendMimeToDistList", log);
      return false;
    }
    return true;
  };
  for (int i = 0; i < n; ++i) {
    const char* a = list->stringAt(i);
    if (a && *a) send.m_recipients.emplace_back(a);
    if ((i + 1) % 100 == 0 && !flush()) {
      takeAddressLists(send);
      return false;
    }
  }
  if (!flush()) ok = false;
  takeAddressLists(send);
  return ok;
}

bool ClsMailMan::SendMimeToList(XString& from, XString& distListPath, XString& mime,
                                ProgressEvent* pev) {
  m_badAddrs.clear();
  m_sentToAddrs.clear();
  SmtpFrame f(*this, SmtpFrame::kSentMailLog, "SendMimeToList", pev);
  applyTlsModeRule();
  DataBuffer bytes;
  bytes.append(mime.getAnsi(), mime.getSizeAnsi());
  ClsStringArray* list = ClsStringArray::createNewCls();
  bool ok = false;
  if (list) {
    list->put_Unique(true);
    list->put_Trim(true);
  }
  if (!list || !list->loadFromFilePath(distListPath.getUtf8(), m_log)) {
    m_smtp.setFailReason("Failed");
  } else if (ensureSmtpSession(f.sp, m_log)) {
    ok = sendMimeToDistList(list, from.getUtf8(), bytes, f.sp, m_log);
  }
  if (list) list->decRefCount();
  m_smtp.updateFailReason(ok);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::sendToDL(ClsStringArray* list, ClsEmail* email, SocketParams& sp, LogBase& log) {
  if (!email || !email->isValidObject()) return false;
  LogContextExitor ctx(log, "sendToDL");
  int n = list->get_Count();
  if (n == 0) {
    log.logError("The distribution list is empty");
    return true;
  }
  sp.initFlags();
  email->ClearTo();
  email->ClearCC();
  email->ClearBcc();
  SmtpSend send;
  send.m_pipeliningAllowed = m_smtpPipelining;
  email->getSmtpReversePath(send.m_sender, log);
  bool savedAllOrNone = m_smtp.m_allOrNone;
  m_smtp.m_allOrNone = false;
  bool individual = m_sendIndividual;
  bool ok = true;
  auto sendOne = [&](const char* failText, const char* socketTag) -> int {
    DataBuffer mime;
    if (!renderToMime(email, mime, log)) {
      log.logError("Failed to render email object to MIME");
      return -1;
    }
    send.m_recipients.clear();
    email->getAllRecipientAddresses(send.m_recipients, log);
    send.m_mime.clear();
    send.m_mime.takeData(mime);
    send.m_assembler = nullptr;
    ok = sendMimeInner(send, false, sp, log);
    if (ok) return 1;
    if (sp.m_aborted || sp.m_timedOut || sp.m_fatalError) {
      sp.logSocketResults(socketTag, log);
      log.logError(failText);
      return -1;
    }
    return m_smtp.m_failReason.equals("NoValidRecipients") ? 0 : -1;
  };
  bool stopped = false;
  for (int i = 0; i < n && !stopped; ++i) {
    XString entry;
    list->getStringX(i, entry);
    if (individual) {
      email->ClearTo();
      email->ClearCC();
      email->ClearBcc();
      email->AddMultipleTo(entry);
      stopped =
          sendOne("Failed to send to email address in distribution list.", "sendToDistList") < 0;
    } else {
      email->AddMultipleBcc(entry);
      if ((i + 1) % 100 == 0) {
        stopped = sendOne("Failed to send to email address in distribution list (BCC)",
                          "sendToDistListBcc") < 0;
        email->ClearBcc();
      }
    }
  }
  if (!stopped && !individual && n % 100)
    stopped = sendOne("Failed to send to email address in distribution list (BCC)",
                      "sendToDistListBcc") < 0;
  m_smtp.m_allOrNone = savedAllOrNone;
  takeAddressLists(send);
  return stopped ? false : ok;
}

bool ClsMailMan::SendToDistributionList(ClsEmail* email, ClsStringArray* list, ProgressEvent* pev) {
  // The e-mail and the list are copied, each under its own lock alone, so
  // the send holds neither.
  SendCopy copy(email);
  ClsStringArray* names = list && list->isValidObject() ? ClsStringArray::createNewCls() : nullptr;
  _clsOwner ownNames(names);
  if (names)
    for (const std::string& a : copyStringsOf(list))
      names->appendUtf8N(a.data(), static_cast<uint32_t>(a.size()));
  bool ok = false;
  {
    SmtpFrame f(*this, SmtpFrame::kSentMailLog, "SendToDistributionList", pev, true, copy.get(),
                names);
    if (!emailArgument(copy.get())) return false;
    autoFixSmtpSettings(m_log);
    if (!names || names->get_Count() == 0) {
      m_smtp.setFailReason("Failed");
      m_log.logError("Distribution list is empty.");
    } else {
      ok = sendToDL(names, copy.get(), f.sp, m_log);
    }
    m_smtp.updateFailReason(ok);
    logSuccessFailure(ok);
  }
  copy.giveBack();
  return ok;
}

bool ClsMailMan::SendBundle(ClsEmailBundle* bundle, ProgressEvent* pev) {
  // The bundle's e-mails are taken under the bundle's lock alone, then each
  // is copied under its lock (SendCopy; a bundle's e-mails lock as the
  // bundle), so the send holds none of them; each gets its Message-ID back
  // afterwards under that same lock.
  std::vector<ClsEmail*> emails;
  if (bundle && bundle->isValidObject()) {
    CritSecExitor bundleLock(static_cast<ClsBase*>(bundle));
    LogNull quiet;
    const int n = bundle->get_MessageCount();
    for (int i = 0; i < n; ++i) emails.push_back(bundle->getEmailReference(i, quiet));
  }
  std::vector<std::unique_ptr<SendCopy>> copies;
  for (ClsEmail* e : emails) {
    copies.push_back(e ? std::make_unique<SendCopy>(e) : nullptr);
  }
  bool ok = true;
  {
    SmtpFrame f(*this, SmtpFrame::kSentMailLog, "SendBundle", pev);
    m_badAddrs.clear();
    m_sentToAddrs.clear();
    const int n = static_cast<int>(copies.size());
    m_log.logDataInt("MessageCount", n);
    if (ProgressMonitor* pm = f.pm()) {
      int64_t total = 200;
      for (const auto& c : copies)
        if (c && c->get()) total += c->get()->estimateSendSize();
      pm->progressReset(total, m_log);
    }
    for (int i = 0; i < n && ok; ++i) {
      ClsEmail* e =
          copies[static_cast<size_t>(i)] ? copies[static_cast<size_t>(i)]->get() : nullptr;
      if (!e) continue;
      LogContextExitor ctx(m_log, "sendEmail");
      m_log.logDataInt("emailIndexInBundle", i);
      CritSecExitor emailLock(e);  // a private copy: never waited for
      ok = sendEmailInner(e, false, f.sp, m_log);
    }
    m_smtp.updateFailReason(ok);
    logSuccessFailure(ok);
  }
  for (auto& c : copies)
    if (c) c->giveBack();
  for (ClsEmail* e : emails)
    if (e) e->decRefCount();
  return ok;
}

bool ClsMailMan::QuickSend(XString& from, XString& to, XString& subject, XString& body,
                           XString& smtpHost, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kSentMailLog, "QuickSend", pev);
  ClsEmail* email = ClsEmail::createNewCls();
  if (!email) return false;
  email->put_Subject(subject);
  XString type;
  type.setFromUtf8("text/plain");
  email->SetTextBody(body, type);
  email->AddMultipleTo(to);
  email->put_From(from);
  StringBuffer savedHost;
  savedHost.setSb(m_smtp.m_host);
  put_SmtpHost(smtpHost);
  bool ok = sendEmailInner(email, true, f.sp, m_log);
  m_smtp.m_host.setSb(savedHost);
  email->decRefCount();
  m_smtp.updateFailReason(ok);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::VerifyRecips(ClsEmail* email, ClsStringArray* badAddrs, ProgressEvent* pev) {
  // The e-mail is read from a private copy and the rejected addresses given
  // to `badAddrs` afterwards, each under its own lock alone: the exchange
  // holds neither. The list gets what the server rejected, replacing what it
  // held, as it does when no other thread changes it.
  SendCopy copy(email);
  std::vector<std::string> bad;
  bool give = false;
  bool ok = verifyRecipsCopy(copy.get(), bad, give, pev);
  if (give && badAddrs && badAddrs->isValidObject()) {
    CritSecExitor lock(badAddrs);
    badAddrs->Clear();
    for (const std::string& a : bad) badAddrs->appendUtf8(a.c_str());
  }
  return ok;
}

bool ClsMailMan::verifyRecipsCopy(ClsEmail* email, std::vector<std::string>& bad, bool& give,
                                  ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kNoLogs, "VerifyRecipients", pev, true, email);
  if (!checkObjectArg(email, m_log)) {
    m_smtp.setFailReason("InternalFailure");
    logSuccessFailure(false);
    return false;
  }
  give = true;
  if (!ensureSmtpSession(f.sp, m_log)) {
    m_log.logError("Failed to connect to SMTP server.");
    logSuccessFailure(false);
    return false;
  }
  SmtpSend send;
  send.m_pipeliningAllowed = m_smtpPipelining;
  send.m_recipientsOnly = true;
  email->getSmtpReversePath(send.m_sender, m_log);
  email->getAllRecipientAddresses(send.m_recipients, m_log);
  bool ok = m_smtp.sendSmtpEmail(send, f.sp, m_log);
  takeAddressLists(send);
  bad = m_badAddrs;
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
