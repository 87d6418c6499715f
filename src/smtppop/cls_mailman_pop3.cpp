// MailMan's POP3 methods: AutoFix, the session, statistics, listing, UIDL
// and delete methods, and the retrieval loops (headers, whole e-mails, MIME
// and transfers) with MaxCount, SizeLimit and Filter.
#include <cstring>
#include <memory>

#include "certs/cls_cert.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_array.h"
#include "email/cls_email.h"
#include "email/cls_email_bundle.h"
#include "email/email2.h"
#include "email/expression.h"
#include "platform/ticks.h"
#include "smtppop/cls_mailman_frame.h"
#include "smtppop/pop3_parse.h"
#include "text/text_ops.h"
#include "xml/attribute_set.h"

namespace varnok {

namespace {

const char kNoAutoFix[] = "To prevent auto-fix, set the AutoFix property = False/0";
const char kNoSession[] = "Must have a POP3 session already established.";
const char kNoEnsure[] = "Failed to ensure transaction state.";

// Sets both progress steps of the engine for a scope and clears them after.
class Steps {
 public:
  Steps(Pop3& p, int step) : m_p(p) { m_p.setProgressSteps(step); }
  ~Steps() { m_p.setProgressSteps(0); }
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;

 private:
  Pop3& m_p;
};

// An attribute value with the XML layer's escapes.
void appendXmlAttr(const std::string& s, StringBuffer& out) {
  for (char c : s) {
    const char* esc = attrEscapeFor(static_cast<unsigned char>(c));
    if (esc)
      out.append(esc);
    else
      out.appendChar(c);
  }
}

// The e-mail's trimmed X-UIDL value (empty when it has none).
// An e-mail argument's X-UIDL (trimmed) and Message-ID, read together under
// its lock alone; empty for null.
void fieldsOfEmail(ClsEmail* email, StringBuffer& uidl, StringBuffer& messageId) {
  uidl.clear();
  messageId.clear();
  withEmailTree(email, [&](MimeMessage2& root, LogBase&) {
    root.header().getFieldValue("X-UIDL", uidl);
    root.header().getFieldValue("message-id", messageId);
  });
  uidl.trimWhitespace();
}

}  // namespace

void ClsMailMan::autoFixPop3Settings(LogBase& log) {
  if (!m_autoFix) return;
  Pop3& p = m_pop3;
  if (p.m_port == 993) {
    log.logInfo("AutoFix: Port 993 is for IMAP using implicit SSL/TLS.  Using POP3 port 995.");
    log.logInfo(kNoAutoFix);
    p.m_port = 995;
  } else if (p.m_port == 143) {
    log.logInfo("AutoFix: Port 143 is the standard IMAP port.  Using standard POP3 port 110.");
    log.logInfo(kNoAutoFix);
    p.m_port = 110;
  } else if (p.m_port == 25) {
    log.logInfo("AutoFix: Port 25 is the standard SMTP port.  Using standard POP3 port 110.");
    log.logInfo(kNoAutoFix);
    p.m_port = 110;
  }
  if (p.m_port == 995) {
    if (!p.m_implicitTls) {
      log.logInfo("AutoFix: Port 995 is the standard implicit SSL/TLS POP3 port.");
      log.logInfo(kNoAutoFix);
    }
    p.m_implicitTls = true;
  } else if (p.m_port == 110 && p.m_implicitTls) {
    log.logInfo("AutoFix: Port 110 is for unencrypted POP3 or explicit SSL/TLS.");
    log.logInfo(kNoAutoFix);
    p.m_implicitTls = false;
    // The TLS asked for is kept, as STLS (a plain connection would drop it).
    p.m_stls = true;
    return;
  }
  if (p.m_stls && p.m_implicitTls) {
    log.logInfo(
        "AutoFix: Application is requesting both implicit and explicit SSL/TLS.  Must choose "
        "one...");
    log.logInfo(
        "(The Pop3Stls property is for explicit SSL/TLS.  The PopSsl property is for implicit "
        "SSL/TLS.)");
    if (p.m_port == 995) {
      log.logInfo("AutoFix: Port 995 is for POP3 implicit SSL/TLS.  Turning off Pop3Stls.");
      p.m_stls = false;
    } else {
      log.logInfo("AutoFix: Choosing Pop3Stls for this non-standard POP3 port.");
      p.m_implicitTls = false;
    }
    log.logInfo(kNoAutoFix);
  }
}

bool ClsMailMan::pop3Session(SocketParams& sp, LogBase& log) {
  autoFixPop3Settings(log);
  bool ok = m_pop3.ensureTransactionState(*this, sp, log);
  m_connectFailReason = sp.m_connectFailReason;
  return ok;
}

// ---- Session methods ----

bool ClsMailMan::Pop3Connect(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "Pop3Connect", pev);
  autoFixPop3Settings(m_log);
  m_pop3.dropMarks();
  bool ok = m_pop3.pop3OpenConnection(*this, f.sp, m_log);
  m_connectFailReason = f.sp.m_connectFailReason;
  if (!ok && m_smtp.m_failReason.equals("Success")) m_smtp.setFailReason("Failed");
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::Pop3Authenticate(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "Pop3Authenticate", pev);
  StringBuffer reply;
  bool ok = m_pop3.pop3Authenticate(reply, f.sp, m_log);
  if (!ok && m_smtp.m_failReason.equals("Success")) m_smtp.setFailReason("Failed");
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::Pop3BeginSession(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "Pop3BeginSession", pev, false);
  bool ok = pop3Session(f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::endPop3Session(const char* method, bool sendQuit, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, method, pev, false);
  // The QUIT a caller ends the session with commits its deletions: the end
  // of a session that lost them without QUIT fails, once, and so does a QUIT
  // of its own without +OK. What another call's QUIT left unknown that call
  // reported.
  const bool reportLost = sendQuit && m_pop3.hasLostMarks();
  bool ok = true;
  StringBuffer maybeRemoved;
  if (!m_pop3.inTransactionState()) {
    if (!reportLost)
      m_log.logInfo(
          "Not in a POP3 session, therefore there is nothing to end. (this is not an error)");
  } else if (sendQuit) {
    ok = m_pop3.quit(f.sp, m_log, nullptr, &maybeRemoved);
    if (!ok) m_log.logError("Failed to send QUIT");
  } else {
    m_log.logInfo("Closing POP3 connection.  If an SSH tunnel exists, it remains open.");
    m_pop3.dropMarks();
    m_pop3.closePopConnection(m_log);
  }
  if (maybeRemoved.getSize()) {
    m_log.logError(
        "A POP3 session sent QUIT but got no +OK: the server may or may not have removed the "
        "messages it had marked for deletion.");
    // Numbers of the session that marked them, with their UIDLs.
    m_log.logDataSb("messagesMaybeDeleted", maybeRemoved);
    ok = false;
  }
  if (sendQuit && m_pop3.hasLostMarks()) {
    StringBuffer lost;
    m_pop3.takeLostMarks(lost);
    m_log.logError(
        "A POP3 session ended without QUIT, so its deletions were not committed: the messages it "
        "had marked stay on the server.");
    m_log.logDataSb("messagesNotDeleted", lost);
    ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::Pop3EndSession(ProgressEvent* pev) {
  return endPop3Session("Pop3EndSession", true, pev);
}

bool ClsMailMan::Pop3EndSessionNoQuit(ProgressEvent* pev) {
  return endPop3Session("Pop3EndSessionNoQuit", false, pev);
}

bool ClsMailMan::pop3SessionOrLog(bool closing, SocketParams& sp) {
  if (pop3Session(sp, m_log)) return true;
  m_log.logError("Not in transaction state");
  if (closing) logSuccessFailure(false);
  return false;
}

bool ClsMailMan::Pop3Noop(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "Pop3Noop", pev, false);
  if (!pop3SessionOrLog(true, f.sp)) return false;
  bool ok = m_pop3.noop(f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::Pop3Reset(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "Pop3Reset", pev, false);
  if (!pop3SessionOrLog(true, f.sp)) return false;
  bool ok = m_pop3.rset(f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::Pop3SendRawCommand(XString& command, XString& charset, XString& out,
                                    ProgressEvent* pev) {
  out.clear();
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "Pop3SendRawCommand", pev, false);
  m_log.logDataX("rawCommand", command);
  if (!pop3SessionOrLog(true, f.sp)) return false;
  bool ok = m_pop3.sendRawCommand(command, charset.getUtf8(), out, f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

void ClsMailMan::logVerifyStart() {
  m_log.logDataInt("idleTimeoutMs", m_pop3.m_readTimeoutMs);
  m_log.logDataInt("connectTimeoutMs", get_ConnectTimeoutMs());
  if (m_pop3.inTransactionState() && m_pop3.hasDeleteMarks())
    m_log.logInfo("Messages marked for deletion in the existing POP3 session will not be deleted.");
}

bool ClsMailMan::VerifyPopConnection(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "VerifyPopConnection", pev, false);
  logVerifyStart();
  m_pop3.dropMarks();
  bool ok = m_pop3.pop3OpenConnection(*this, f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::VerifyPopLogin(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "VerifyPopLogin", pev, false);
  uint32_t start = platform::GetTickCount();
  logVerifyStart();
  logTimestampN(m_log, 1);
  m_pop3.dropMarks();
  m_pop3.closePopConnection(m_log);
  logTimestampN(m_log, 2);
  bool ok = pop3Session(f.sp, m_log);
  logTimestampN(m_log, 3);
  m_log.logElapsedMs("verifyPopLogin", start);
  logSuccessFailure(ok);
  return ok;
}

// ---- Mailbox statistics ----

int ClsMailMan::mailboxCount(const char* method, bool closing, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, method, pev, false);
  if (!pop3SessionOrLog(closing, f.sp)) return -1;
  int n = m_pop3.getMailboxCount(f.sp, m_log);
  if (closing) logSuccessFailure(n >= 0);
  return n;
}

int ClsMailMan::CheckMail(ProgressEvent* pev) {
  return mailboxCount("CheckMail", true, pev);
}

int ClsMailMan::GetMailboxCount(ProgressEvent* pev) {
  return mailboxCount("GetMailboxCount", false, pev);
}

unsigned ClsMailMan::GetMailboxSize(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "GetMailboxSize", pev, false);
  if (!pop3SessionOrLog(false, f.sp)) return 0;
  return m_pop3.getMailboxSize(f.sp, m_log);
}

bool ClsMailMan::GetMailboxInfoXml(XString& out, ProgressEvent* pev) {
  out.clear();
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "GetMailboxInfoXml", pev, false);
  if (!pop3Session(f.sp, m_log)) return false;
  Steps steps(m_pop3, 10);
  if (m_pop3.needStat() && !m_pop3.stat(f.sp, m_log)) {
    m_log.logError("Failed to get mailbox stats");
    return false;
  }
  if (m_pop3.needSizes() && !m_pop3.listAll(f.sp, m_log)) {
    m_log.logError("Failed to get messsage sizes");
    return false;
  }
  if (m_pop3.needUidls()) {
    bool unsupported = false;
    if (!m_pop3.pop3_getAllUidls(unsupported, nullptr, f.sp, m_log) && !unsupported) {
      m_log.logError("Failed to get UIDLs");
      return false;
    }
  }
  StringBuffer x;
  x.append("<mailbox count=\"");
  x.appendInt(m_pop3.m_statCount);
  x.append("\" size=\"");
  x.appendUint32(m_pop3.m_statSize);
  x.append("\">\r\n");
  for (int i = 1; i <= m_pop3.m_statCount; ++i) {
    int size = m_pop3.sizeOfMsgNum(i);
    auto it = m_pop3.m_uidls.find(i);
    if (size < 0 || it == m_pop3.m_uidls.end() || it->second.empty()) continue;
    const std::string& u = it->second;
    x.append("<email uidl=\"");
    appendXmlAttr(u, x);
    x.append("\" size=\"");
    x.appendInt(size);
    x.append("\" />\r\n");
  }
  x.append("</mailbox>");
  out.appendSbUtf8(x);
  return true;
}

ClsStringArray* ClsMailMan::GetUidls(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "GetUidls", pev, false);
  if (!pop3Session(f.sp, m_log)) return nullptr;
  bool unsupported = false;
  StringBuffer text;
  ClsStringArray* a = nullptr;
  if (m_pop3.pop3_getAllUidls(unsupported, &text, f.sp, m_log)) {
    a = ClsStringArray::createNewCls();
    if (a) {
      a->put_Unique(true);
      if (!a->appendLines(text, m_log)) {
        m_log.logError("Failed to load response into StringArray.");
        a->decRefCount();
        a = nullptr;
      }
    }
  }
  logSuccessFailure(a != nullptr);
  return a;
}

int ClsMailMan::GetSizeByUidl(XString& uidl, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "GetSizeByUidl", pev, false);
  m_log.logDataX("uidl", uidl);
  if (!pop3Session(f.sp, m_log)) return 0;
  bool fetched = false;
  int n = m_pop3.lookupMsgNum(uidl.getUtf8(), fetched, f.sp, m_log);
  if (n < 0) {
    m_log.logError("Failed to lookup message number.");
    return 0;
  }
  int s = m_pop3.getSizeByMsgnum(n, f.sp, m_log);
  return s < 0 ? 0 : s;
}

// ---- Deleting ----

bool ClsMailMan::deleteByUidlInner(const char* uidl, bool nothingIsSuccess, SocketParams& sp) {
  if (!pop3Session(sp, m_log)) {
    m_log.logError(kNoEnsure);
    return false;
  }
  Steps steps(m_pop3, 10);
  int n = m_pop3.msgNumOfUidl(uidl);
  if (nothingIsSuccess) m_log.logDataInt("msgNum", n);
  if (n < 0) {
    bool fetched = false;
    n = m_pop3.lookupMsgNum(uidl, fetched, sp, m_log);
    if (n < 0) {
      if (fetched && nothingIsSuccess) {
        m_log.logInfo("Nothing to delete, that UIDL is not in the mailbox.");
        return true;
      }
      m_log.logError("Failed to get message number by UIDL");
      return false;
    }
  }
  if (!m_pop3.markForDelete(n, sp, m_log)) return false;
  if (!m_immediateDelete) return true;
  if (nothingIsSuccess)
    m_log.logInfo("ImmediateDelete is true, sending QUIT command to end session.");
  return m_pop3.quit(sp, m_log);
}

bool ClsMailMan::DeleteEmail(ClsEmail* email, ProgressEvent* pev) {
  // The e-mail's fields are read under its lock alone, before this object's.
  StringBuffer uidl, mid;
  fieldsOfEmail(email, uidl, mid);
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "DeleteEmail", pev, false);
  if (!checkObjectArg(email, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  if (uidl.length() == 0) {
    m_log.logError("No X-UIDL header found");
    if (mid.length()) m_log.logDataSb("Message-ID", mid);
    logSuccessFailure(false);
    return false;
  }
  m_log.logDataSb("uidl", uidl);
  bool ok = deleteByUidlInner(uidl.getString(), true, f.sp);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::DeleteByUidl(XString& uidl, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "DeleteByUidl", pev, false);
  m_log.logDataX("uidl", uidl);
  bool ok = deleteByUidlInner(uidl.getUtf8(), false, f.sp);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::deleteUidlList(const std::vector<std::string>& uidls,
                                const std::vector<std::string>& messageIds, SocketParams& sp) {
  if (!pop3Session(sp, m_log)) {
    m_log.logError(kNoEnsure);
    return false;
  }
  Steps steps(m_pop3, 10);
  if (m_pop3.needUidls()) {
    bool unsupported = false;
    if (!m_pop3.pop3_getAllUidls(unsupported, nullptr, sp, m_log) && !unsupported) return false;
  }
  for (size_t i = 0; i < uidls.size(); ++i) {
    const std::string& u = uidls[i];
    if (u.empty()) {
      if (i < messageIds.size() && !messageIds[i].empty())
        m_log.logData("noUidlForMsgId", messageIds[i].c_str());
      else
        m_log.logError("No X-UIDL header found");
      continue;
    }
    int n = m_pop3.msgNumOfUidl(u.c_str());
    if (n < 1) {
      m_log.logData("uidlNotOnServer", u.c_str());
      continue;
    }
    if (!m_pop3.markForDelete(n, sp, m_log)) return false;
  }
  if (!m_immediateDelete) return true;
  return m_pop3.quit(sp, m_log);
}

bool ClsMailMan::DeleteBundle(ClsEmailBundle* bundle, ProgressEvent* pev) {
  // The e-mails' fields are read before this object's lock, each under its
  // own lock alone.
  std::vector<std::string> uidls, ids;
  const int count = bundle && bundle->isValidObject() ? bundle->get_MessageCount() : 0;
  for (int i = 0; i < count; ++i) {
    ClsEmail* e = bundle->GetEmail(i);
    StringBuffer u, mid;
    if (e) {
      fieldsOfEmail(e, u, mid);
      if (u.length()) mid.clear();
      e->decRefCount();
    }
    uidls.emplace_back(u.getString());
    ids.emplace_back(mid.getString());
  }
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "DeleteBundle", pev, false);
  if (!checkObjectArg(bundle, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  bool ok = deleteUidlList(uidls, ids, f.sp);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::DeleteMultiple(ClsStringArray* list, ProgressEvent* pev) {
  const std::vector<std::string> uidls = copyStringsOf(list);  // before this object's lock
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "DeleteMultiple", pev, false);
  if (!checkObjectArg(list, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  bool ok = deleteUidlList(uidls, {}, f.sp);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::DeleteByMsgnum(int msgnum, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "DeleteByMsgnum", pev, false);
  m_log.logDataInt("msgnum", msgnum);
  if (!m_pop3.inTransactionState()) {
    m_log.logError(kNoSession);
    return false;
  }
  Steps steps(m_pop3, 10);
  bool ok = m_pop3.markForDelete(msgnum, f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

ClsCert* ClsMailMan::GetPop3SslServerCert(ProgressEvent*) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetPop3SslServerCert");
  CertPtr c = m_pop3.getServerCert(m_sysCerts.get(), m_log);
  ClsCert* result = c ? ClsCert::createFromCert(c, m_log) : nullptr;
  logSuccessFailure(result != nullptr);
  return result;
}

void ClsMailMan::ClearPop3SessionLog() {
  CritSecExitor lock(this);
  m_pop3.clearSessionLog();
}

// ---- Retrieval ----

bool ClsMailMan::keepByFilter(ClsEmail* email, _vnExpression* expr) {
  if (!expr) return true;
  Email2* e = email->getEmail2();
  return e && expr->evaluate(e, m_log);
}

bool ClsMailMan::finishLoop(Pop3LoopEnd& end, bool del, SocketParams& sp) {
  end.logEarly(m_log);
  if (!del) return true;
  if (end.early()) {
    m_pop3.disownMarks(end.marked);
    // Closing without QUIT deletes nothing; marks of earlier calls in the
    // session are noted as lost.
    m_pop3.closePopConnection(m_log);
    m_log.logError(
        "The transfer does not count: the session ended without its QUIT, so the server "
        "deleted none of its messages and none is returned.");
    return false;
  }
  // Without ImmediateDelete the marks wait in the session for Pop3EndSession.
  if (!m_immediateDelete || (end.marked.empty() && !end.quitUnmarked)) return true;
  bool sent = false;
  if (m_pop3.quit(sp, m_log, &sent) || end.marked.empty()) return true;
  // The call reports its own marks: the session's end does not name them again.
  m_pop3.disownMarks(end.marked);
  if (!sent) {
    m_log.logError(
        "The transfer does not count: its QUIT could not be sent, so the server deleted none of "
        "its messages and none is returned.");
    return false;
  }
  end.quitUnanswered = true;
  m_log.logError(
      "The transfer returns every message it fetched, and fails: QUIT got no +OK, so the server "
      "may or may not have removed them.");
  return true;
}

int ClsMailMan::listedMsgNum(const std::string& uidl, Pop3LoopEnd& end, SocketParams& sp) {
  int n = m_pop3.msgNumOfUidl(uidl.c_str());
  if (n >= 0) return n;
  m_log.logData("UidlNotFound", uidl.c_str());
  --end.wanted;
  if (sp.abortCheck(m_log)) end.why = "aborted";
  return -1;
}

ClsEmailBundle* ClsMailMan::fetchHeaders(int bodyLines, int first, int last, Pop3LoopEnd& end,
                                         SocketParams& sp) {
  LogContextExitor ctx(m_log, "fetchHeaders");
  if (first < 1) first = 1;
  if (last < first) last = first;
  end.wanted = last - first + 1;
  Steps steps(m_pop3, 10);
  if (m_pop3.needSizes() && !m_pop3.listAll(sp, m_log)) return nullptr;
  if (m_pop3.needUidls()) {
    bool unsupported = false;
    if (!m_pop3.pop3_getAllUidls(unsupported, nullptr, sp, m_log) && !unsupported) return nullptr;
  }
  std::unique_ptr<_vnExpression> expr;
  if (m_filter.length()) {
    m_log.logDataSb("filter", m_filter);
    expr = std::make_unique<_vnExpression>(m_filter.getString());
  } else {
    m_log.logInfo("No filter applied.");
  }
  ClsEmailBundle* bundle = ClsEmailBundle::createNewCls();
  if (!bundle) return nullptr;
  for (int n = first; n <= last; ++n) {
    ClsEmail* e = m_pop3.fetchSingleHeader(bodyLines, n, sp, m_log);
    if (!e) {
      end.why = "the header of message " + std::to_string(n) + " could not be fetched";
      break;
    }
    ++end.fetched;
    if (keepByFilter(e, expr.get()))
      bundle->appendEmail(e);
    else
      e->decRefCount();
  }
  finishLoop(end, false, sp);
  return bundle;
}

ClsEmailBundle* ClsMailMan::fetchFullEmails(int first, int last, bool del, Pop3LoopEnd& end,
                                            SocketParams& sp) {
  LogContextExitor ctx(m_log, "fetchFullEmails");
  if (first < 1) first = 1;
  if (last < first) last = first;
  end.wanted = last - first + 1;
  end.quitUnmarked = del;
  if (m_pop3.needSizes() && !m_pop3.listAll(sp, m_log)) return nullptr;
  {
    Steps steps(m_pop3, 10);
    if (m_pop3.needUidls()) {
      bool unsupported = false;
      if (!m_pop3.pop3_getAllUidls(unsupported, nullptr, sp, m_log)) {
        if (!unsupported) return nullptr;
        m_log.logInfo("UIDL is not supported, continuing onward...");
      }
    }
  }
  std::unique_ptr<_vnExpression> expr;
  if (m_filter.length()) {
    m_log.logDataSb("filter", m_filter);
    expr = std::make_unique<_vnExpression>(m_filter.getString());
  }
  ClsEmailBundle* bundle = ClsEmailBundle::createNewCls();
  if (!bundle) return nullptr;
  Steps steps(m_pop3, 10);
  int limit = m_sizeLimit;
  for (int n = first; n <= last; ++n) {
    int size = m_pop3.sizeOfMsgNum(n);
    // A size the listing did not give (or gave out of range) counts as above
    // the limit, so a lying listing cannot slip a message past it.
    if (limit && (size < 0 || size > limit)) {
      m_log.logDataInt("aboveSizeLimit", n);
      --end.wanted;
      continue;
    }
    const std::string num = std::to_string(n);
    ClsEmail* e = m_pop3.fetchSingleFull(n, m_autoUnwrapSecurity, m_sysCerts.get(), sp, m_log);
    // A copy tries a failed message once more on a new session. A transfer
    // does not: a new session has lost the marks of this one.
    if (!e && !sp.m_aborted && !del) {
      m_pop3.closePopConnection(m_log);
      if (!pop3Session(sp, m_log)) {
        end.why = "message " + num + " failed and a new session could not be begun";
        break;
      }
      e = m_pop3.fetchSingleFull(n, m_autoUnwrapSecurity, m_sysCerts.get(), sp, m_log);
    }
    if (!e) {
      end.why =
          sp.m_aborted ? "aborted at message " + num : "message " + num + " could not be fetched";
      break;
    }
    ++end.fetched;
    if (!keepByFilter(e, expr.get())) {
      e->decRefCount();
      continue;
    }
    bundle->appendEmail(e);
    if (!del) continue;
    if (!m_pop3.markForDelete(n, sp, m_log)) {
      end.why = "message " + num + " could not be marked for deletion";
      break;
    }
    end.marked.push_back(n);
  }
  if (!finishLoop(end, del, sp)) {
    bundle->decRefCount();
    return nullptr;
  }
  return bundle;
}

ClsEmailBundle* ClsMailMan::GetAllHeaders(int numBodyLines, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "GetAllHeaders", pev, false);
  m_log.logDataInt("numBodyLines", numBodyLines);
  uint32_t t = platform::GetTickCount();
  if (!pop3Session(f.sp, m_log)) {
    m_log.logError(kNoEnsure);
    logSuccessFailure(false);
    return nullptr;
  }
  m_log.logElapsedMs("ensureTransactionState", t);
  t = platform::GetTickCount();
  if (!m_pop3.stat(f.sp, m_log)) {
    logSuccessFailure(false);
    return nullptr;
  }
  m_log.logElapsedMs("getNumMessages", t);
  int count = m_pop3.m_statCount;
  m_log.logDataInt("numMessagesOnPopServer", count);
  m_log.logDataInt("maxCountProperty", m_maxCount);
  int n = count;
  if (m_maxCount && m_maxCount < n) n = m_maxCount;
  ClsEmailBundle* b;
  Pop3LoopEnd end;
  if (n <= 0) {
    b = ClsEmailBundle::createNewCls();
  } else {
    t = platform::GetTickCount();
    b = fetchHeaders(numBodyLines, 1, n, end, f.sp);
    m_log.logElapsedMs("fetchHeaders", t);
  }
  end.result(*this, b != nullptr, true);
  return b;
}

ClsEmailBundle* ClsMailMan::GetHeaders(int numBodyLines, int fromIndex, int toIndex,
                                       ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "GetHeaders", pev, false);
  m_log.logDataSb("popHostname", m_pop3.m_host);
  if (!pop3Session(f.sp, m_log)) {
    m_log.logError(kNoEnsure);
    return nullptr;
  }
  if (!m_pop3.stat(f.sp, m_log)) return nullptr;
  int count = m_pop3.m_statCount;
  m_lastMethodSuccess = true;
  if (count < 1) return ClsEmailBundle::createNewCls();
  auto clamp = [count](int v) { return v < 0 ? 0 : (v > count - 1 ? count - 1 : v); };
  int first = clamp(fromIndex);
  int last = clamp(toIndex);
  if (last < first) last = first;
  Pop3LoopEnd end;
  ClsEmailBundle* b = fetchHeaders(numBodyLines, first + 1, last + 1, end, f.sp);
  end.result(*this, b != nullptr, false);
  return b;
}

ClsEmailBundle* ClsMailMan::copyOrTransfer(const char* method, bool del, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, method, pev, false);
  if (!del) m_log.logDataSb("popHostname", m_pop3.m_host);
  if (!pop3Session(f.sp, m_log)) {
    m_log.logError(kNoEnsure);
    if (!del) logSuccessFailure(false);
    return nullptr;
  }
  if (!m_pop3.stat(f.sp, m_log)) {
    if (!del) logSuccessFailure(false);
    return nullptr;
  }
  int count = m_pop3.m_statCount;
  if (!del) m_log.logDataInt("numMessages", count);
  int first = 1;
  if (m_maxCount && m_maxCount < count) {
    StringBuffer info;
    info.append("Downloading last ");
    info.appendInt(m_maxCount);
    info.append(" messages according to MaxCount");
    m_log.logInfo(info.getString());
    m_log.logDataInt("maxCount", m_maxCount);
    first = count - m_maxCount + 1;
  }
  ClsEmailBundle* b;
  Pop3LoopEnd end;
  if (count == 0)
    b = ClsEmailBundle::createNewCls();
  else
    b = fetchFullEmails(first, count, del, end, f.sp);
  end.result(*this, b != nullptr, !del);
  return b;
}

ClsEmailBundle* ClsMailMan::CopyMail(ProgressEvent* pev) {
  return copyOrTransfer("CopyMail", false, pev);
}

ClsEmailBundle* ClsMailMan::TransferMail(ProgressEvent* pev) {
  return copyOrTransfer("TransferMail", true, pev);
}

bool ClsMailMan::uidlListSession(ClsStringArray* list, SocketParams& sp) {
  if (!checkObjectArg(list, m_log)) return false;
  if (!pop3Session(sp, m_log)) {
    m_log.logError(kNoEnsure);
    return false;
  }
  return m_pop3.stat(sp, m_log);
}

bool ClsMailMan::loadListings(bool anyUidlFailure, SocketParams& sp) {
  if (m_pop3.needSizes() && !m_pop3.listAll(sp, m_log)) return false;
  if (m_pop3.needUidls()) {
    bool unsupported = false;
    if (!m_pop3.pop3_getAllUidls(unsupported, nullptr, sp, m_log) &&
        (anyUidlFailure || !unsupported))
      return false;
  }
  return true;
}

ClsEmailBundle* ClsMailMan::FetchMultipleHeaders(ClsStringArray* list, int numBodyLines,
                                                 ProgressEvent* pev) {
  const std::vector<std::string> uidls = copyStringsOf(list);  // before this object's lock
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "FetchMultipleHeaders", pev, false);
  ClsEmailBundle* b = nullptr;
  Pop3LoopEnd end;
  if (uidlListSession(list, f.sp)) {
    LogContextExitor ctx(m_log, "fetchHeadersByUidl");
    Steps steps(m_pop3, 10);
    end.wanted = static_cast<int>(uidls.size());
    if (loadListings(true, f.sp)) b = ClsEmailBundle::createNewCls();
    for (size_t i = 0; b && i < uidls.size(); ++i) {
      int n = listedMsgNum(uidls[i], end, f.sp);
      if (end.early()) break;
      if (n < 0) continue;
      ClsEmail* e = m_pop3.fetchSingleHeader(numBodyLines, n, f.sp, m_log);
      if (!e) {
        end.why = "the header of " + uidls[i] + " could not be fetched";
        break;
      }
      ++end.fetched;
      b->appendEmail(e);
    }
    if (b) finishLoop(end, false, f.sp);
  }
  end.result(*this, b != nullptr, true);
  return b;
}

ClsEmailBundle* ClsMailMan::FetchMultiple(ClsStringArray* list, ProgressEvent* pev) {
  const std::vector<std::string> uidls = copyStringsOf(list);  // before this object's lock
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "FetchMultiple", pev, false);
  if (!uidlListSession(list, f.sp)) return nullptr;
  LogContextExitor ctx(m_log, "fetchFullEmailsByUidl");
  m_log.logDataInt("NumEmailsToFetch", static_cast<int>(uidls.size()));
  if (m_pop3.needSizes()) m_log.logInfo("Downloading message numbers and sizes...");
  if (m_pop3.needUidls()) m_log.logInfo("Checking UIDLs...");
  if (!loadListings(true, f.sp)) return nullptr;
  ClsEmailBundle* b = ClsEmailBundle::createNewCls();
  Pop3LoopEnd end;
  end.wanted = static_cast<int>(uidls.size());
  for (size_t i = 0; b && i < uidls.size(); ++i) {
    int n = listedMsgNum(uidls[i], end, f.sp);
    if (end.early()) break;
    if (n < 0) continue;
    ClsEmail* e = m_pop3.fetchSingleFull(n, m_autoUnwrapSecurity, m_sysCerts.get(), f.sp, m_log);
    if (!e) {
      end.why = uidls[i] + " could not be fetched";
      break;
    }
    ++end.fetched;
    b->appendEmail(e);
  }
  if (b) finishLoop(end, false, f.sp);
  end.result(*this, b != nullptr, false);
  return b;
}

ClsStringArray* ClsMailMan::fetchFullMimeByUidl(const char* method, ClsStringArray* list, bool del,
                                                ProgressEvent* pev) {
  const std::vector<std::string> uidls = copyStringsOf(list);  // before this object's lock
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, method, pev, false);
  ClsStringArray* a = nullptr;
  Pop3LoopEnd end;
  if (uidlListSession(list, f.sp)) {
    LogContextExitor ctx(m_log, "fetchFullMimeByUidl");
    end.wanted = static_cast<int>(uidls.size());
    if (loadListings(true, f.sp)) a = ClsStringArray::createNewCls();
    DataBuffer mime;
    for (size_t i = 0; a && i < uidls.size(); ++i) {
      int n = listedMsgNum(uidls[i], end, f.sp);
      if (end.early()) break;
      if (n < 0) continue;
      if (!m_pop3.fetchSingleMime(n, mime, f.sp, m_log)) {
        end.why = uidls[i] + " could not be fetched";
        break;
      }
      ++end.fetched;
      a->appendUtf8N(reinterpret_cast<const char*>(mime.getData()), mime.getSize());
      if (!del) continue;
      if (!m_pop3.markForDelete(n, f.sp, m_log)) {
        end.why = uidls[i] + " could not be marked for deletion";
        break;
      }
      end.marked.push_back(n);
    }
    if (a && !finishLoop(end, del, f.sp)) {
      a->decRefCount();
      a = nullptr;
    }
  }
  end.result(*this, a != nullptr, true);
  return a;
}

ClsStringArray* ClsMailMan::FetchMultipleMime(ClsStringArray* list, ProgressEvent* pev) {
  return fetchFullMimeByUidl("FetchMultipleMime", list, false, pev);
}

ClsStringArray* ClsMailMan::TransferMultipleMime(ClsStringArray* list, ProgressEvent* pev) {
  return fetchFullMimeByUidl("TransferMultipleMime", list, true, pev);
}

bool ClsMailMan::fetchMimeByUidl(XString& uidl, DataBuffer& out, SocketParams& sp) {
  out.clear();
  m_log.logDataX("uidl", uidl);
  if (!pop3Session(sp, m_log)) {
    m_log.logError(kNoEnsure);
    return false;
  }
  int n = m_pop3.msgNumOfUidl(uidl.getUtf8());
  if (n < 0) {
    bool fetched = false;
    n = m_pop3.lookupMsgNum(uidl.getUtf8(), fetched, sp, m_log);
    if (n < 0) {
      m_log.logError("Failed to get message number by UIDL");
      return false;
    }
  }
  if (m_pop3.sizeOfMsgNum(n) < 0) {
    if (!m_pop3.listMessage(n, sp, m_log)) return false;
    if (m_pop3.sizeOfMsgNum(n) < 0) {
      m_log.logError("Failed to lookup message size (1)");
      m_log.logDataInt("msgNum", n);
      return false;
    }
  }
  return m_pop3.fetchSingleMime(n, out, sp, m_log);
}

bool ClsMailMan::FetchMime(XString& uidl, DataBuffer& out, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "FetchMime", pev, false);
  bool ok = fetchMimeByUidl(uidl, out, f.sp);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::FetchMimeBd(XString& uidl, ClsBinData* bd, ProgressEvent* pev) {
  // The message replaces the BinData's bytes after this object's lock,
  // under the BinData's lock alone.
  DataBuffer got;
  bool ok;
  {
    SmtpFrame f(*this, SmtpFrame::kTrafficLog, "FetchMimeBd", pev, false);
    if (!checkObjectArg(bd, m_log)) {
      logSuccessFailure(false);
      return false;
    }
    ok = fetchMimeByUidl(uidl, got, f.sp);
    logSuccessFailure(ok);
  }
  giveBytesTo(bd, got, false);
  return ok;
}

ClsEmail* ClsMailMan::FetchSingleHeader(int numBodyLines, int msgnum, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "FetchSingleHeader", pev, false);
  m_log.logDataInt("msgNum", msgnum);
  ClsEmail* e = nullptr;
  if (pop3Session(f.sp, m_log)) {
    Steps steps(m_pop3, 10);
    StringBuffer u;
    bool ok = true;
    if (m_pop3.sizeOfMsgNum(msgnum) < 0) ok = m_pop3.listMessage(msgnum, f.sp, m_log);
    if (ok && !m_pop3.uidlOfMsgNum(msgnum, u)) ok = m_pop3.uidlMessage(msgnum, f.sp, m_log);
    if (ok) e = m_pop3.fetchSingleHeader(numBodyLines, msgnum, f.sp, m_log);
  }
  logSuccessFailure(e != nullptr);
  return e;
}

ClsEmail* ClsMailMan::FetchSingleHeaderByUidl(int numBodyLines, XString& uidl, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "FetchSingleHeaderByUidl", pev, false);
  m_log.logDataX("uidl", uidl);
  ClsEmail* e = nullptr;
  if (!pop3Session(f.sp, m_log)) {
    m_log.logError(kNoEnsure);
  } else {
    Steps steps(m_pop3, 10);
    int n = m_pop3.msgNumOfUidl(uidl.getUtf8());
    bool fetched = false;
    if (n < 0) n = m_pop3.lookupMsgNum(uidl.getUtf8(), fetched, f.sp, m_log);
    if (n < 0) {
      m_log.logError("Failed to get message number by UIDL");
    } else if (m_pop3.sizeOfMsgNum(n) >= 0 || m_pop3.listMessage(n, f.sp, m_log)) {
      e = m_pop3.fetchSingleHeader(numBodyLines, n, f.sp, m_log);
    }
  }
  logSuccessFailure(e != nullptr);
  return e;
}

ClsEmail* ClsMailMan::fetchEmailByUidl(const char* uidl, SocketParams& sp) {
  m_log.logData("uidl", uidl);
  for (int round = 1; round <= 2; ++round) {
    if (!pop3Session(sp, m_log)) {
      m_log.logError(kNoEnsure);
      return nullptr;
    }
    int n = m_pop3.msgNumOfUidl(uidl);
    if (n < 0) {
      bool fetched = false;
      n = m_pop3.lookupMsgNum(uidl, fetched, sp, m_log);
    }
    if (n < 0) {
      if (round == 2) {
        m_log.logError("Failed to get message number by UIDL");
        return nullptr;
      }
      m_pop3.closePopConnection(m_log);
      continue;
    }
    if (m_pop3.sizeOfMsgNum(n) < 0) {
      if (m_pop3.listMessage(n, sp, m_log)) {
        if (m_pop3.sizeOfMsgNum(n) < 0) {
          m_log.logError("Failed to lookup message size (2)");
          m_log.logDataInt("msgNum", n);
          return nullptr;
        }
      } else {
        if (round == 2) {
          m_log.logError("Failed to get message size.");
          m_log.logDataInt("msgNum", n);
          return nullptr;
        }
        m_pop3.closePopConnection(m_log);
        continue;
      }
    }
    return m_pop3.fetchSingleFull(n, m_autoUnwrapSecurity, m_sysCerts.get(), sp, m_log);
  }
  return nullptr;
}

ClsEmail* ClsMailMan::FetchEmail(XString& uidl, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "FetchEmail", pev, false);
  ClsEmail* e = fetchEmailByUidl(uidl.getUtf8(), f.sp);
  logSuccessFailure(e != nullptr);
  return e;
}

ClsEmail* ClsMailMan::GetFullEmail(ClsEmail* email, ProgressEvent* pev) {
  // The e-mail's UIDL is read under its lock alone, before this object's.
  StringBuffer uidl, mid;
  fieldsOfEmail(email, uidl, mid);
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "GetFullEmail", pev, false);
  if (!checkObjectArg(email, m_log)) {
    logSuccessFailure(false);
    return nullptr;
  }
  m_log.logDataSb("popHostname", m_pop3.m_host);
  if (uidl.length() == 0) {
    m_log.logError("No X-UIDL header found");
    m_log.logInfo(
        "GetFullEmail finds the message on the server by the X-UIDL field that a header fetch "
        "adds; an e-mail from another source has none.");
    logSuccessFailure(false);
    return nullptr;
  }
  ClsEmail* e = fetchEmailByUidl(uidl.getString(), f.sp);
  logSuccessFailure(e != nullptr);
  return e;
}

bool ClsMailMan::fetchByMsgnumInner(int msgnum, bool mime, DataBuffer* out, ClsEmail** email,
                                    SocketParams& sp) {
  m_log.logDataInt("msgnum", msgnum);
  if (!m_pop3.inTransactionState()) {
    m_log.logError(kNoSession);
    return false;
  }
  if (m_pop3.sizeOfMsgNum(msgnum) < 0 && m_pop3.listMessage(msgnum, sp, m_log) &&
      m_pop3.sizeOfMsgNum(msgnum) < 0) {
    m_log.logError(mime ? "Failed to get message size..." : "Failed to get message size..");
    m_log.logDataInt("msgNum", msgnum);
    return false;
  }
  if (mime) return m_pop3.fetchSingleMime(msgnum, *out, sp, m_log);
  *email = m_pop3.fetchSingleFull(msgnum, m_autoUnwrapSecurity, m_sysCerts.get(), sp, m_log);
  return *email != nullptr;
}

ClsEmail* ClsMailMan::FetchByMsgnum(int msgnum, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "FetchByMsgnum", pev, false);
  ClsEmail* e = nullptr;
  bool ok = fetchByMsgnumInner(msgnum, false, nullptr, &e, f.sp);
  logSuccessFailure(ok);
  return e;
}

bool ClsMailMan::FetchMimeByMsgnum(int msgnum, DataBuffer& out, ProgressEvent* pev) {
  out.clear();
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "FetchMimeByMsgnum", pev, false);
  bool ok = fetchByMsgnumInner(msgnum, true, &out, nullptr, f.sp);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
