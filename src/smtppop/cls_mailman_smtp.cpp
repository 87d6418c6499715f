// MailMan's SMTP session: AutoFix, the connect and login steps every SMTP
// method goes through, the session methods, and MX lookups.
#include "certs/cls_cert.h"
#include "data/cls_string_array.h"
#include "data/last_json_data.h"
#include "net/socket2.h"
#include "smtppop/cls_mailman_frame.h"
#include "smtppop/mail_settings.h"
#include "smtppop/ms_mx.h"
#include "smtppop/smtp_send.h"

namespace varnok {

namespace {

const char kNoAutoFix[] = "To prevent auto-fix, set the AutoFix property = False/0";

}  // namespace

void ClsMailMan::autoFixSmtpSettings(LogBase& log) {
  if (!m_autoFix) return;
  int port = m_smtp.m_port;
  if (port == 110 || port == 143) {
    log.logInfo(port == 110 ? "AutoFix: Port 110 is for POP3.  Using port 25 for SMTP."
                            : "AutoFix: Port 143 is for IMAP.  Using port 25 for SMTP.");
    log.logInfo(kNoAutoFix);
    m_smtp.m_port = 25;
    port = 25;
  }
  if (port == 465) {
    if (m_smtp.m_explicitTls || !m_smtp.m_implicitTls) {
      log.logInfo("AutoFix: SMTP port 465 is typically for implicit SSL/TLS.");
      log.logInfo(kNoAutoFix);
    }
    m_smtp.m_explicitTls = false;
    m_smtp.m_implicitTls = true;
    return;
  }
  if (port == 25) {
    if (m_smtp.m_implicitTls) {
      log.logInfo("AutoFix: SMTP port 25 is typically for unencrypted or explicit SSL/TLS.");
      log.logInfo(kNoAutoFix);
      m_smtp.m_implicitTls = false;
      // The TLS asked for is kept, as STARTTLS (a plain connection would
      // drop it).
      m_smtp.m_explicitTls = true;
    }
    return;
  }
  if (port == 587 && mailRuleMatches(MailRule::kAutoFix587Hosts, m_smtp.m_host.getString())) {
    if (m_smtp.m_implicitTls || !m_smtp.m_explicitTls) {
      log.logInfo("AutoFix: SMTP port 587 requires explicit SSL/TLS for this mail server.");
      log.logInfo(kNoAutoFix);
    }
    m_smtp.m_explicitTls = true;
    m_smtp.m_implicitTls = false;
  }
}

bool ClsMailMan::ensureSmtpConnection(SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "ensureSmtpConnection");
  sp.initFlags();
  ProgressMonitor* pm = sp.progressMonitor;
  bool old = pm ? pm->m_percentPaused : false;
  if (pm) pm->m_percentPaused = true;
  {
    LogContextExitor params(log, "smtpParams");
    log.logDataSb("SmtpHost", m_smtp.m_host);
    log.logDataInt("SmtpPort", m_smtp.m_port);
    if (m_smtp.m_port == 443)
      log.logError(
          "Warning: Port 443 is the HTTPS port.  MailMan expects to be talking to an SMTP server "
          "using the SMTP protocol, not an HTTP server using the HTTP protocol.");
    log.logDataX("SmtpUsername", m_smtp.m_login);
    log.logDataBool("SmtpSsl", m_smtp.m_implicitTls);
    if (m_autoFix && !m_smtp.m_implicitTls && !m_smtp.m_explicitTls && m_smtp.m_port == 25 &&
        mailRuleMatches(MailRule::kStartTls25Domains, m_smtp.m_host.getString()))
      m_smtp.m_explicitTls = true;
    log.logDataBool("StartTLS", m_smtp.m_explicitTls);
    if (m_smtp.m_port == 587 && m_smtp.m_implicitTls)
      log.logInfo(
          "Port 587 is the customary explicit SSL/TLS SMTP port.  For explicit SSL/TLS, set "
          "SmtpSsl equal to 0/false, and set StartTLS equal to 1/true");
    std::string newer = mailLegacyHostAdvice(m_smtp.m_host.getString());
    if (!newer.empty()) {
      StringBuffer hint;
      hint.append3("This SMTP host name is outdated: use ", newer.c_str(), " instead.");
      log.logInfo(hint.getString());
    }
  }
  autoFixSmtpSettings(log);
  m_smtp.setDsnParams(m_dsnNotify.getString(), m_dsnEnvid.getString(), m_dsnRet.getString());
  bool ok = m_smtp.smtpConnect(*this, sp, log);
  m_connectFailReason = sp.m_connectFailReason;
  if (pm) pm->m_percentPaused = old;
  return ok;
}

bool ClsMailMan::ensureSmtpAuthenticated(SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "ensureSmtpAuthenticated");
  sp.initFlags();
  ProgressMonitor* pm = sp.progressMonitor;
  bool old = pm ? pm->m_percentPaused : false;
  if (pm) pm->m_percentPaused = true;
  if (!m_smtp.m_authMethod.isEmpty()) log.logDataX("SmtpAuthMethod", m_smtp.m_authMethod);
  bool ok = true;
  if (!m_smtp.m_authenticated) {
    ok = m_smtp.smtpAuthenticate(*this, sp, log);
    updateLastJsonBool(log, "smtpAuth.success", ok);
  } else if (!m_smtp.isConnected(log)) {
    ok = ensureSmtpConnection(sp, log);
    if (ok) {
      ok = m_smtp.smtpAuthenticate(*this, sp, log);
      updateLastJsonBool(log, "smtpAuth.success", ok);
    }
  }
  if (pm) pm->m_percentPaused = old;
  return ok;
}

bool ClsMailMan::ensureSmtpSession(SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "ensureSmtpSession");
  if (!ensureSmtpConnection(sp, log)) return false;
  if (m_smtp.m_authenticated) return true;
  return ensureSmtpAuthenticated(sp, log);
}

void ClsMailMan::takeAddressLists(SmtpSend& send) {
  m_badAddrs = send.m_rejected;
  m_sentToAddrs = send.m_accepted;
}

bool ClsMailMan::SmtpConnect(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kNoLogs, "SmtpConnect", pev);
  bool ok = ensureSmtpConnection(f.sp, m_log);
  logSuccessFailure(ok);
  m_smtp.updateFailReason(ok);
  return ok;
}

bool ClsMailMan::SmtpAuthenticate(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kNoLogs, "SmtpAuthenticate", pev);
  bool ok = ensureSmtpAuthenticated(f.sp, m_log);
  logSuccessFailure(ok);
  m_smtp.updateFailReason(ok);
  return ok;
}

bool ClsMailMan::OpenSmtpConnection(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kNoLogs, "OpenSmtpConnection", pev);
  bool ok = ensureSmtpSession(f.sp, m_log);
  if (!ok) m_log.logError("Failed to connect to SMTP server");
  logSuccessFailure(ok);
  m_smtp.updateFailReason(ok);
  return ok;
}

bool ClsMailMan::SmtpNoop(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kNoLogs, "SmtpNoop", pev);
  if (!ensureSmtpSession(f.sp, m_log)) {
    m_log.logError("Failed to connect to SMTP server");
    return false;
  }
  bool ok = m_smtp.smtpNoop(f.sp, m_log);
  m_smtp.updateFailReason(ok);
  return ok;
}

bool ClsMailMan::SmtpReset(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kNoLogs, "SmtpReset", pev);
  if (!ensureSmtpSession(f.sp, m_log)) {
    m_log.logError("Failed to connect to SMTP server");
    return false;
  }
  bool ok = m_smtp.smtpRset(f.sp, m_log);
  m_smtp.updateFailReason(ok);
  return ok;
}

bool ClsMailMan::SmtpSendRawCommand(XString& command, XString& charset, bool base64, XString& out,
                                    ProgressEvent* pev) {
  out.clear();
  SmtpFrame f(*this, SmtpFrame::kNoLogs, "SmtpSendRawCommand", pev);
  if (!ensureSmtpSession(f.sp, m_log)) {
    m_log.logError("Failed to connect to SMTP server");
    return false;
  }
  bool ok = m_smtp.smtpRawCommand(command, charset.getUtf8(), base64, out, f.sp, m_log);
  m_log.logDataInt("smtpStatus", m_smtp.m_currentStatus);
  m_log.logDataX("smtpResponse", out);
  logSuccessFailure(ok);
  m_smtp.updateFailReason(ok);
  return ok;
}

bool ClsMailMan::CloseSmtpConnection(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kNoLogs, "CloseSmtpConnection", pev);
  if (m_smtp.isConnected(m_log)) m_smtp.sendQuit(f.sp, m_log);
  return m_smtp.closeSmtpConnection(f.sp, m_log);
}

bool ClsMailMan::initSmtp(const char* method, bool connectOnly, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kNoLogs, method, pev, false);
  autoFixSmtpSettings(m_log);
  SmtpConnImpl trial;
  trial.m_allOrNone = m_smtp.m_allOrNone.load();
  trial.m_explicitTls = m_smtp.m_explicitTls.load();
  trial.m_readTimeoutMs = m_smtp.m_readTimeoutMs.load();
  trial.m_opportunisticTls = m_smtp.m_opportunisticTls.load();
  trial.m_port = m_smtp.m_port.load();
  trial.m_implicitTls = m_smtp.m_implicitTls.load();
  trial.m_host.setSb(m_smtp.m_host);
  if (!connectOnly) {
    trial.m_login.copyFromX(m_smtp.m_login);
    XString pw;
    pw.setSecureX(true);
    m_smtp.getSmtpPassword(pw);
    trial.setSmtpPassword(pw);
    pw.secureClear();
    trial.m_oauth2Token.copyFromX(m_smtp.m_oauth2Token);
    trial.m_loginDomain.copyFromX(m_smtp.m_loginDomain);
    trial.m_authMethod.copyFromX(m_smtp.m_authMethod);
  }
  if (m_smtp.m_heloName.length()) trial.m_heloName.setSb(m_smtp.m_heloName);
  bool ok = trial.smtpConnectAndAuthenticate(connectOnly, *this, f.sp, m_log);
  m_connectFailReason = f.sp.m_connectFailReason;
  if (!ok) f.sp.logSocketResults("initSmtp", m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::VerifySmtpConnection(ProgressEvent* pev) {
  return initSmtp("VerifySmtpConnection", true, pev);
}

bool ClsMailMan::VerifySmtpLogin(ProgressEvent* pev) {
  return initSmtp("VerifySmtpLogin", false, pev);
}

bool ClsMailMan::IsSmtpDsnCapable(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kNoLogs, "IsSmtpDsnCapable", pev);
  autoFixSmtpSettings(m_log);
  m_smtp.smtpConnectAndAuthenticate(true, *this, f.sp, m_log);
  return m_smtp.m_caps.dsn;
}

ClsCert* ClsMailMan::GetSmtpSslServerCert() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetSmtpSslServerCert");
  CertPtr c = m_smtp.getServerCert(m_sysCerts.get(), m_log);
  ClsCert* result = c ? ClsCert::createFromCert(c, m_log) : nullptr;
  logSuccessFailure(result != nullptr);
  return result;
}

ClsStringArray* ClsMailMan::addressArray(const char* method, const std::vector<std::string>& list) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  ClsStringArray* a = ClsStringArray::createNewCls();
  if (!a) return nullptr;
  a->put_Unique(true);
  for (const std::string& s : list) a->appendUtf8(s.c_str());
  return a;
}

ClsStringArray* ClsMailMan::GetBadEmailAddrs() {
  return addressArray("GetBadEmailAddrs", m_badAddrs);
}

ClsStringArray* ClsMailMan::GetSentToEmailAddrs() {
  return addressArray("GetSentToEmailAddrs", m_sentToAddrs);
}

void ClsMailMan::ClearBadEmailAddresses() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ClearBadEmailAddresses");
  m_badAddrs.clear();
}

void ClsMailMan::ClearSmtpSessionLog() {
  CritSecExitor lock(this);
  m_smtp.m_sessionLog.clear();
}

bool ClsMailMan::MxLookup(XString& address, XString& outHost) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "MxLookup");
  m_log.logDataX("emailAddr", address);
  outHost.clear();
  StringBuffer host;
  bool ok = MsMx::getBestMx(address.getUtf8(), host, m_log);
  if (ok) {
    m_log.logDataSb("hostname", host);
    outHost.appendSbUtf8(host);
  }
  logSuccessFailure(ok);
  return ok;
}

ClsStringArray* ClsMailMan::MxLookupAll(XString& address) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "MxLookupAll");
  m_log.logDataX("emailAddr", address);
  ScoredStrings all;
  ClsStringArray* a = nullptr;
  if (MsMx::getAllMx(address.getUtf8(), all, m_log)) {
    a = ClsStringArray::createNewCls();
    if (a) {
      all.sortByScore(true);
      for (size_t i = 0; i < all.size(); ++i) a->appendUtf8(all.at(i).m_str.c_str());
    }
  }
  logSuccessFailure(a != nullptr);
  return a;
}

}  // namespace varnok
