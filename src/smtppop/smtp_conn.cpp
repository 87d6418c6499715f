// The SMTP connection: reuse of the kept connection, connect, greeting,
// EHLO/HELO, STARTTLS, the command and reply layer with its bounds, RSET,
// NOOP, QUIT, raw commands, closing and the SSH tunnel.
#include "smtppop/smtp_conn.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "certs/system_certs.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "data/last_json_data.h"
#include "net/reply_deadline.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/ssh_transport.h"
#include "net/tcp_settings.h"
#include "net/tls_hook.h"
#include "platform/ticks.h"
#include "smtppop/mail_connection.h"
#include "smtppop/mail_settings.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

constexpr uint32_t kIdleReconnectMs = 60000;
constexpr uint32_t kSixHoursMs = 21600000;

// The local host name for EHLO: bytes of 0x80 and above and '_' dropped.
void localHeloName(StringBuffer& out) {
  static StringBuffer cached;
  static bool have = false;
  if (!have) {
    char name[256] = {0};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) std::strcpy(name, "localhost");
    if (std::strlen(name) < 200) {
      cached.append(name);
      have = true;
    } else {
      out.append("localhost");
      return;
    }
  }
  for (uint32_t i = 0; i < cached.length(); ++i) {
    unsigned char c = cached.charAt(i);
    if (c >= 0x80 || c == '_') continue;
    out.appendChar(static_cast<char>(c));
  }
  if (!out.length()) out.append("localhost");
}

void normalizedHost(const StringBuffer& in, StringBuffer& out) {
  out.setSb(in);
  out.trimWhitespace();
  out.toLowerCase();
}

}  // namespace

SmtpConnImpl::SmtpConnImpl() {
  m_failReason.append("Success");
  m_host.append("localhost");
}

SmtpConnImpl::~SmtpConnImpl() {
  if (m_conn) {
    LogNull quiet;
    if (m_conn->isConnected(quiet)) {
      int t = m_readTimeoutMs;
      if (t == 0 || t > 5000) m_readTimeoutMs = 5000;
      SocketParams sp(nullptr);
      sendQuit(sp, quiet);
    }
    if (m_conn) m_conn->decRefCount();
    m_conn = nullptr;
  }
  m_password.secureClear();
  m_authPassword.secureClear();
}

uint32_t SmtpConnImpl::readTimeout() const {
  int t = m_readTimeoutMs;
  return t <= 0 ? kSixHoursMs : static_cast<uint32_t>(t);
}

void SmtpConnImpl::updateFailReason(bool success) {
  if (success)
    m_failReason.setString("Success");
  else if (m_failReason.equals("Success"))
    m_failReason.setString("Failed");
}

void SmtpConnImpl::setDsnParams(const char* notify, const char* envid, const char* ret) {
  m_dsnNotify.setString(notify);
  m_dsnNotify.trimWhitespace();
  m_dsnEnvid.setString(envid);
  m_dsnEnvid.trimWhitespace();
  m_dsnRet.setString(ret);
  m_dsnRet.trimWhitespace();
}

bool SmtpConnImpl::getSmtpPassword(XString& out) {
  LogNull quiet;
  return m_password.getSecStringUtf8(m_secureKey, out, quiet);
}

bool SmtpConnImpl::setSmtpPassword(XString& pw) {
  LogNull quiet;
  pw.setSecureX(true);
  return m_password.setSecStringUtf8(m_secureKey, pw.getUtf8(), quiet);
}

void SmtpConnImpl::failReasonFromIo(SocketParams& sp) {
  if (sp.m_timedOut)
    setFailReason("Timeout");
  else if (sp.m_aborted)
    setFailReason("Aborted");
  else
    setFailReason("ConnectionLost");
}

void SmtpConnImpl::forgetIdentity() {
  m_authenticated = false;
  m_connectedHost.clear();
  m_connectedPort = 25;
  m_authLogin.clear();
  m_authToken.clear();
  m_authDomain.clear();
  m_authPassword.secureClear();
}

// ---------------------------------------------------------------- connect

bool SmtpConnImpl::smtpConnect(_clsTls& settings, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "smtpConnect");
  sp.initFlags();
  m_lastStatus = 0;
  m_currentStatus = 0;
  m_host.trimWhitespace();
  if (!m_host.length()) {
    setFailReason("NoSmtpHostname");
    log.logError("Application did not provide an SMTP hostname.");
    return false;
  }
  if (hasLineBreakOrNul(m_heloName.getString(), m_heloName.length())) {
    setFailReason("GreetingError");
    log.logError("HeloHostname may not contain CR, LF or NUL; nothing was sent.");
    return false;
  }
  log.logDataSb("smtpHostname", m_host);
  log.logDataInt("smtpPort", m_port);

  if (connectionIsReady(sp, log)) {
    uint32_t now = platform::GetTickCount();
    bool idle = now > m_lastUseTick && now - m_lastUseTick >= kIdleReconnectMs;
    m_lastUseTick = now;
    if (!idle) {
      logConnectionType(log);
      return true;
    }
    log.logInfo("Reconnecting because the connection has been idle for too long.");
  }

  m_authenticated = false;
  m_sessionLog.clear();
  normalizedHost(m_host, m_connectedHost);
  m_connectedPort = m_port;
  m_lastUseTick = platform::GetTickCount();
  m_caps.clear();

  if (!smtpSocketConnect(settings, sp, log)) {
    setFailReason("ConnectFailed");
    return false;
  }
  SmtpReplies replies;
  if (!smtpGreeting(replies, sp, log)) {
    if (sp.m_aborted) {
      setFailReason("Aborted");
      return false;
    }
    log.logError("Failed to get initial SMTP response..");
    // A server that let the greeting time out is not waited for again.
    if (sp.m_timedOut) {
      setFailReason("Timeout");
      return false;
    }
    log.logInfo("Will re-try one time...");
    if (!smtpSocketConnect(settings, sp, log)) {
      setFailReason("ConnectFailed");
      return false;
    }
    replies.clear();
    if (!smtpGreeting(replies, sp, log)) {
      log.logError("Failed to get initial SMTP response again.");
      return false;
    }
  }

  if (m_explicitTls) {
    bool rejected = false;
    if (!startTLS(settings, false, replies, rejected, sp, log)) {
      if (rejected) closeQuietly();
      return false;
    }
  }
  m_workingAuthMethod.setString(m_authMethod.getUtf8());
  m_workingAuthMethod.trimWhitespace();
  bool useHelo = false;
  if (!ehloWithFallback(useHelo, sp, log)) return false;

  if (m_conn && !m_conn->isTls() && !m_conn->isSshTunnel() && m_caps.startTls &&
      m_opportunisticTls) {
    log.logInfo("This SMTP server supports STARTTLS.  Automatically doing STARTTLS...");
    replies.clear();
    bool rejected = false;
    if (startTLS(settings, true, replies, rejected, sp, log)) {
      // What the plain EHLO announced is forgotten (RFC 3207 4.2).
      m_caps.clear();
      m_workingAuthMethod.setString(m_authMethod.getUtf8());
      m_workingAuthMethod.trimWhitespace();
    } else if (!rejected) {
      return false;
    }
    if (!ehloWithFallback(useHelo, sp, log)) return false;
  }
  return true;
}

bool SmtpConnImpl::smtpConnectAndAuthenticate(bool connectOnly, _clsTls& settings, SocketParams& sp,
                                              LogBase& log) {
  if (!smtpConnect(settings, sp, log)) return false;
  if (connectOnly || m_authMethod.equalsUtf8("NONE")) return true;
  return smtpAuthenticate(settings, sp, log);
}

bool SmtpConnImpl::connectionIsReady(SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "connectionIsReady");
  StringBuffer want;
  normalizedHost(m_host, want);
  bool differs = !want.equalsSb(m_connectedHost) || m_connectedPort != m_port ||
                 !m_authLogin.equalsX(m_login) || !m_authToken.equalsX(m_oauth2Token) ||
                 !m_authDomain.equalsX(m_loginDomain);
  if (!differs) {
    XString a, b;
    a.setSecureX(true);
    b.setSecureX(true);
    LogNull quiet;
    m_password.getSecStringUtf8(m_secureKey, a, quiet);
    m_authPassword.getSecStringUtf8(m_secureKey, b, quiet);
    differs = !a.equalsX(b);
    a.secureClear();
    b.secureClear();
  }
  bool up = m_conn && m_conn->isConnected(log);
  if (up && !differs && (m_implicitTls || m_explicitTls) && !m_conn->isTls()) differs = true;
  if (differs) {
    if (up || m_conn) log.logInfo("Need new SMTP connection");
    closeQuietly();
    return false;
  }
  if (!up) {
    log.logInfo("No connection, need new SMTP connection.");
    return false;
  }
  if (!m_autoRset) {
    log.logInfo("Using existing/open SMTP connection to send email.");
    return true;
  }
  LogContextExitor reset(log, "autoReset");
  if (!sendCmdToSmtp("RSET\r\n", false, sp, log)) return false;
  SmtpResponse r;
  if (!readSmtpResponse("RSET\r\n", r, sp, log)) return false;
  if (!r.isSuccess()) {
    log.logError("Non-success RSET response.");
    closeQuietly();
    return false;
  }
  log.logInfo("Using existing/open SMTP connection to send email.");
  return true;
}

bool SmtpConnImpl::smtpSocketConnect(_clsTls& settings, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "smtpSocketConnect");
  closeQuietly();
  if (!m_conn) {
    m_conn = Socket2::createNewSocket2();
    if (!m_conn) return false;
  }
  m_tlsVerified = false;
  if (!m_conn->socket2Connect(m_host.getString(), m_port, m_implicitTls, settings, readTimeout(),
                              sp, log)) {
    setFailReason("ConnectFailed");
    log.logError("Failed to connect to SMTP server..");
    if (!m_conn->isSshTunnel()) {
      m_conn->decRefCount();
      m_conn = nullptr;
    }
    return false;
  }
  m_tlsVerified = m_implicitTls && settings.get_RequireSslCertVerify();
  m_conn->setTcpNoDelay(true, log);
  m_conn->setKeepAlive(true);
  if (int n = settings.rcvBufToApply()) m_conn->setSoRcvBuf(n, log);
  if (int n = settings.sndBufToApply()) m_conn->setSoSndBuf(n, log);
  if (log.verbose()) m_conn->tcp().logSocketOptions(log);
  return true;
}

bool SmtpConnImpl::smtpGreeting(SmtpReplies& replies, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "smtpGreeting");
  replies.emplace_back();
  if (!readSmtpResponse("greeting", replies.back(), sp, log)) {
    replies.pop_back();
    return false;
  }
  if (replies.back().isSuccess()) return true;
  log.logError("Failed SMTP greeting response code.");
  return false;
}

void SmtpConnImpl::heloCommand(bool helo, StringBuffer& cmd) {
  cmd.clear();
  cmd.append(helo ? "HELO " : "EHLO ");
  if (m_heloName.length())
    cmd.appendSb(m_heloName);
  else
    localHeloName(cmd);
  cmd.append("\r\n");
}

bool SmtpConnImpl::ehloCommand(bool helo, int& status, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, helo ? "heloCommand" : "ehloCommand");
  status = 0;
  StringBuffer cmd;
  heloCommand(helo, cmd);
  if (!sendCmdToSmtp(cmd.getString(), false, sp, log)) {
    log.logError("Failed to send EHLO");
    return false;
  }
  SmtpResponse r;
  if (!readSmtpResponse(cmd.getString(), r, sp, log)) return false;
  status = r.m_status;
  if (!r.isSuccess()) {
    log.logError("Non-success EHLO response.");
    setFailReason("GreetingError");
    return false;
  }
  for (const std::string& line : r.m_lines)
    parseEhloLine(line.data(), static_cast<uint32_t>(line.size()), m_caps, m_workingAuthMethod,
                  log);
  return true;
}

bool SmtpConnImpl::ehloWithFallback(bool& useHelo, SocketParams& sp, LogBase& log) {
  int status = 0;
  if (ehloCommand(useHelo, status, sp, log)) return true;
  // No reply code: a session goes on only while its connection stands (a
  // timed-out or lost EHLO leaves none).
  if (status == 0) return m_conn != nullptr;
  if (useHelo) return false;
  useHelo = true;
  return ehloCommand(true, status, sp, log);
}

bool SmtpConnImpl::startTLS(_clsTls& settings, bool skipEhlo, SmtpReplies& replies, bool& rejected,
                            SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "startTLS");
  rejected = false;
  if (!skipEhlo) {
    StringBuffer cmd;
    heloCommand(false, cmd);
    if (!sendCmdToSmtp(cmd.getString(), false, sp, log)) return false;
    SmtpResponse r;
    if (!readSmtpResponse(cmd.getString(), r, sp, log)) return false;
    if (!r.isSuccess()) {
      log.logError("Non-success EHLO response.");
      closeQuietly();
      setFailReason("GreetingError");
      return false;
    }
  }
  if (!sendCmdToSmtp("STARTTLS\r\n", false, sp, log)) return false;
  replies.emplace_back();
  if (!readSmtpResponse("STARTTLS\r\n", replies.back(), sp, log)) return false;
  if (!replies.back().isSuccess()) {
    log.logError("Non-success STARTTLS response.");
    rejected = true;
    return false;
  }
  if (!m_conn) return false;
  // Nothing may come between the reply and the handshake (RFC 3207 5): such
  // bytes would otherwise be read later as if they came over TLS.
  if (m_conn->readAhead().getViewSize()) {
    log.logError("The server sent data after its reply to STARTTLS.");
    setFailReason("StartTlsFailed");
    log.logError("Failed to establish TLS connection.");
    closeQuietly();
    return false;
  }
  DataBuffer none;
  if (!m_conn->startTls(m_host.getString(), m_port, settings, none, sp, log)) {
    setFailReason("StartTlsFailed");
    log.logError("Failed to establish TLS connection.");
    closeQuietly();
    return false;
  }
  m_tlsVerified = settings.get_RequireSslCertVerify();
  log.logInfo("TLS connection established.");
  return true;
}

bool SmtpConnImpl::autoStartTls(_clsTls& settings, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "autoStartTls");
  if (m_explicitTls) return false;
  m_explicitTls = true;
  SmtpReplies replies;
  bool rejected = false;
  if (startTLS(settings, false, replies, rejected, sp, log)) {
    m_caps.clear();
    m_workingAuthMethod.setString(m_authMethod.getUtf8());
    m_workingAuthMethod.trimWhitespace();
    bool useHelo = false;
    if (ehloWithFallback(useHelo, sp, log) && isConnected(log)) return true;
  }
  if (rejected) closeQuietly();
  m_explicitTls = false;
  return false;
}

// ---------------------------------------------------------------- commands and replies

namespace {

// 1: a line up to and including CRLF; 0: the read failed; -1: no CRLF
// within the longest line allowed.
int readBoundedLine(Socket2& s, StringBuffer& line, const ReplyDeadline& deadline, SocketParams& sp,
                    LogBase& log) {
  line.clear();
  DataBufferView& view = s.readAhead();
  uint32_t searched = 0;
  for (;;) {
    {
      CritSecExitor lock(view);
      const unsigned char* p = view.getViewData();
      uint32_t n = view.getViewSize();
      uint32_t limit = n < kSmtpMaxLineLen ? n : kSmtpMaxLineLen;
      uint32_t from = searched ? searched - 1 : 0;
      for (uint32_t i = from; i + 1 < limit; ++i) {
        if (p[i] == '\r' && p[i + 1] == '\n') {
          line.appendN(p, i + 2);
          view.addToViewIdx(i + 2);
          return 1;
        }
      }
      if (n >= kSmtpMaxLineLen) return -1;
      searched = n;
    }
    if (deadline.passed()) {
      log.logError("The reply took longer than the read time-out in total.");
      sp.m_timedOut = true;
      return 0;
    }
    DataBuffer chunk;
    if (!s.receiveBytes(chunk, 16384, deadline.leftMs(), sp, log)) {
      // The last wait ends with the time: that is the reason then.
      if (sp.m_timedOut && deadline.passed())
        log.logError("The reply took longer than the read time-out in total.");
      return 0;
    }
    CritSecExitor lock(view);
    view.append(chunk.getData(), chunk.getSize());
  }
}

// Hints for two hosted-mail refusals, when the reply carries a configured
// trigger text (VARNOK2_MAIL_554_HINT, VARNOK2_MAIL_535_HINT).
void providerHints(int status, const SmtpResponse& r, LogBase& log) {
  if (status != 554 && status != 535) return;
  StringBuffer text;
  r.getText(text);
  if (status == 554 && mailRuleMatches(MailRule::kSendAsHint, text.getString())) {
    LogContextExitor ctx(log, "sendAsDeniedHint");
    log.logError("The account may need the right to send on behalf of another user.");
    log.logError("This happens when the login address differs from the From address.");
    log.logError("Give the login account the send-as right for the From address,");
    log.logError("or send with a From address that the login account owns.");
  }
  if (status == 535 && mailRuleMatches(MailRule::kBadCredentialsHint, text.getString())) {
    LogContextExitor ctx(log, "passwordLoginHint");
    log.logError("Password login may need the account's less-secure-apps setting.");
    log.logError("Without it the server refuses SMTP password authentication.");
    log.logError("OAuth2 authentication is the alternative:");
    log.logError("set OAuth2AccessToken with a token the account's provider issued.");
  }
}

}  // namespace

bool SmtpConnImpl::readSmtpResponse(const char* label, SmtpResponse& out, SocketParams& sp,
                                    LogBase& log) {
  LogContextExitor ctx(log, "readSmtpResponse");
  sp.initFlags();
  out.m_status = 0;
  out.m_lines.clear();
  StringBuffer lb(label);
  lb.trimWhitespace();
  out.m_label.assign(lb.getString(), lb.length());
  m_currentStatus = 0;
  uint32_t total = 0;
  StringBuffer line;
  ProgressMonitor* pm = sp.progressMonitor;
  // All the lines of one reply share one deadline.
  ReplyDeadline deadline(readTimeout());
  for (;;) {
    if (!m_conn) return false;
    int r = readBoundedLine(*m_conn, line, deadline, sp, log);
    if (r == 0) {
      sp.logSocketResults("readSmtpResponse", log);
      if (sp.m_timedOut) {
        setFailReason("Timeout");
        log.logDataInt("idleTimeoutMs", m_readTimeoutMs);
      } else {
        setFailReason(sp.m_aborted ? "Aborted" : "ConnectionLost");
      }
      closeQuietly();
      return false;
    }
    if (r < 0) {
      log.logError("Unrecognized response from SMTP server");
      log.logError("A reply line is longer than 8192 bytes.");
      setFailReason("ConnectionLost");
      closeQuietly();
      return false;
    }
    total += line.length();
    m_sessionLog.appendSb(line);
    if (pm) pm->reportInfo("SmtpCmdResp", line.getString());
    StringBuffer shown;
    shown.appendSb(line);
    shown.trimWhitespace();
    log.logDataSb("SmtpCmdResp", shown);
    if (shown.length()) updateLastJsonString(log, "smtp.lastResponse", shown.getString());
    if (line.contains("501 Syntax error - line too long")) {
      log.logInfo("Try sending this email using the quoted-printable or base64 transfer encoding.");
      log.logInfo(
          "Do this by:  emailObject.AddHeaderField(\"Content-Transfer-Encoding\", "
          "\"quoted-printable\")");
    }
    out.m_lines.emplace_back(line.getString(), line.length());
    if (out.m_lines.size() > kSmtpMaxReplyLines || total > kSmtpMaxReplyBytes) {
      log.logError("Unrecognized response from SMTP server");
      log.logError("The reply has more lines or bytes than an SMTP reply may have.");
      setFailReason("ConnectionLost");
      closeQuietly();
      return false;
    }
    int status = 0;
    SmtpLineKind kind = classifySmtpLine(line.getString(), line.length(), status);
    if (kind == SmtpLineKind::Continue) continue;
    if (kind == SmtpLineKind::Bad) {
      log.logError("Unrecognized response from SMTP server");
      log.logDataSb("responseLine", shown);
      closeQuietly();
      return false;
    }
    m_currentStatus = status;
    if (log.verbose()) log.logDataInt("smtpStatusCode", status);
    providerHints(status, out, log);
    if (status <= 0) return false;
    out.m_status = status;
    updateLastJsonInt(log, "smtp.lastStatus", status);
    m_lastStatus = status;
    return true;
  }
}

bool SmtpConnImpl::sendCmdToSmtp(const char* cmd, bool credentials, SocketParams& sp,
                                 LogBase& log) {
  return sendCmdToSmtp(cmd, static_cast<uint32_t>(std::strlen(cmd)), credentials, sp, log);
}

bool SmtpConnImpl::sendCmdToSmtp(const char* cmd, uint32_t n, bool credentials, SocketParams& sp,
                                 LogBase& log) {
  LogContextExitor ctx(log, "sendCmdToSmtp");
  if (!m_conn) {
    log.logError("no connection.");
    return false;
  }
  StringBuffer copy;
  if (credentials)
    copy.append("{PasswordOrCredentials}");
  else
    copy.appendN(cmd, n);
  // One line per command, also for a pipelined group sent as one write.
  copy.replaceAll("\r\n", "<CRLF>\n");
  if (copy.lastChar() != '\n') copy.appendChar('\n');
  m_sessionLog.appendSb(copy);
  bool sent;
  {
    PercentPause pause(sp);
    uint32_t t = readTimeout();
    if (t < 3000) t = 3000;
    uint32_t count = 0;
    sent =
        m_conn->sendBytes(reinterpret_cast<const unsigned char*>(cmd), n, 2048, t, count, sp, log);
  }
  ProgressMonitor* pm = sp.progressMonitor;
  if (pm && pm->abortCheck(log)) {
    sp.m_aborted = true;
    log.logError("Aborted by application callback.");
    setFailReason("Aborted");
    closeQuietly();
    return false;
  }
  StringBuffer shown;
  shown.appendSb(copy);
  shown.trimWhitespace();
  if (sent) {
    if (pm) pm->reportInfo("SmtpCmdSent", copy.getString());
    log.logDataSb("SmtpCmdSent", shown);
    return true;
  }
  if (pm) pm->reportInfo("SmtpCmdSendFailed", copy.getString());
  log.logDataSb("SmtpCmdSendFailed", shown);
  setFailReason(sp.m_timedOut ? "Timeout" : "ConnectionLost");
  return false;
}

bool SmtpConnImpl::smtpSendGet2(SmtpReplies& replies, const char* cmd, int expected,
                                SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "smtpSendGet2");
  if (!sendCmdToSmtp(cmd, false, sp, log)) return false;
  SmtpResponse r;
  if (!readSmtpResponse(cmd, r, sp, log)) return false;
  replies.push_back(std::move(r));
  const SmtpResponse& got = replies.back();
  return got.isSuccess() || got.m_status == expected;
}

bool SmtpConnImpl::expectCommandResponseString(SmtpReplies& replies, const char* label,
                                               int expected, StringBuffer& outText, int& outStatus,
                                               SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "expectCommandResponseString");
  if (log.verbose()) log.logDataInt("expectedNumber", expected);
  sp.initFlags();
  outText.clear();
  outStatus = -1;
  SmtpResponse r;
  if (!readSmtpResponse(label, r, sp, log)) return false;
  outStatus = r.m_status;
  r.getText(outText);
  outText.trimWhitespace();
  bool ok = r.isSuccess() || r.m_status == expected;
  replies.push_back(std::move(r));
  return ok;
}

bool SmtpConnImpl::smtpRset(SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "smtpRset");
  StringBuffer reason;
  reason.setSb(m_failReason);
  int status = m_lastStatus;
  log.logInfo("Sending RSET command.");
  SmtpReplies replies;
  bool ok = smtpSendGet2(replies, "RSET\r\n", 250, sp, log);
  if (!ok) closeQuietly();
  m_failReason.setSb(reason);
  m_lastStatus = status;
  return ok;
}

bool SmtpConnImpl::smtpNoop(SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "smtpNoop");
  SmtpReplies replies;
  bool ok = smtpSendGet2(replies, "NOOP\r\n", 250, sp, log);
  if (!ok) closeQuietly();
  return ok;
}

bool SmtpConnImpl::sendQuit(SocketParams& sp, LogBase& log) {
  if (!sendCmdToSmtp("QUIT\r\n", false, sp, log)) return false;
  SmtpResponse r;
  if (!readSmtpResponse("QUIT\r\n", r, sp, log)) return false;
  return r.isSuccess();
}

bool SmtpConnImpl::smtpRawCommand(XString& command, const char* charset, bool base64,
                                  XString& outReply, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "smtpRawCommand");
  outReply.clear();
  XString cmd;
  cmd.copyFromX(command);
  if (cmd.endsWithUtf8Exact("\r\n")) cmd.getUtf8SbRw().shorten(2);
  DataBuffer bytes;
  cmd.getConvertedByName(charset && *charset ? charset : "utf-8", false, bytes);
  if (!bytes.getSize()) {
    log.logError("Zero-length command!");
    return false;
  }
  if (hasLineBreakOrNul(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize())) {
    log.logError("A raw command may not contain CR, LF or NUL; nothing was sent.");
    return false;
  }
  StringBuffer line;
  if (base64)
    encodeBase64NoCrLf(bytes.getData(), bytes.getSize(), line);
  else
    line.appendN(bytes.getData(), bytes.getSize());
  line.append("\r\n");
  SmtpReplies replies;
  smtpSendGet2(replies, line.getString(), 250, sp, log);
  if (replies.empty()) return false;
  StringBuffer text;
  replies.back().getText(text);
  outReply.appendSbUtf8(text);
  return true;
}

// ---------------------------------------------------------------- closing

bool SmtpConnImpl::closeSmtpConnection(SocketParams& sp, LogBase& log) {
  if (!m_conn) return true;
  forgetIdentity();
  if (m_conn->isSshTunnel() && m_conn->sshTransport()) {
    bool ok = m_conn->sshCloseChannel(sp, log);
    if (!m_conn->sshTransport()) {
      m_conn->sockClose(60, log);
      m_conn->decRefCount();
      m_conn = nullptr;
    }
    return ok;
  }
  // False when the close could not hand the server all we sent (the log says so).
  const bool delivered = m_conn->sockClose(60, log);
  m_conn->decRefCount();
  m_conn = nullptr;
  return delivered;
}

void SmtpConnImpl::closeQuietly() {
  LogNull quiet;
  SocketParams sp(nullptr);
  closeSmtpConnection(sp, quiet);
}

void SmtpConnImpl::dropConnection() {
  forgetIdentity();
  if (m_conn) m_conn->decRefCount();
  m_conn = nullptr;
}

bool SmtpConnImpl::isConnected(LogBase& log) {
  return m_conn && m_conn->isConnected(log);
}

bool SmtpConnImpl::isTlsConnection() const {
  return m_conn && m_conn->isTls();
}

bool SmtpConnImpl::serverCertVerified(LogBase& log) {
  return isConnected(log) && m_conn->isTls() && m_tlsVerified;
}

CertPtr SmtpConnImpl::getServerCert(SystemCerts* sources, LogBase& log) {
  return serverCertOf(m_conn, sources, log);
}

void SmtpConnImpl::applySoSndBuf(int size, LogBase& log) {
  if (m_conn && size) m_conn->setSoSndBuf(size, log);
}

void SmtpConnImpl::applySoRcvBuf(int size, LogBase& log) {
  if (m_conn && size) m_conn->setSoRcvBuf(size, log);
}

void SmtpConnImpl::logConnectionType(LogBase& log) {
  logConnectionTypeOf(m_conn, log);
}

// ---------------------------------------------------------------- SSH tunnel

bool SmtpConnImpl::sshOpenTunnel(const char* host, int port, _clsTls& settings, SocketParams& sp,
                                 LogBase& log) {
  dropConnection();
  m_conn = Socket2::createNewSocket2();
  if (!m_conn) return false;
  m_conn->setIdleTimeoutMs(readTimeout());
  return m_conn->sshTunnel(host, port, settings, log, sp);
}

bool SmtpConnImpl::sshAuthenticatePw(XString& login, XString& password, SocketParams& sp,
                                     LogBase& log) {
  return sshAuthenticateOn(m_conn, login, &password, nullptr, sp, log);
}

bool SmtpConnImpl::sshAuthenticatePk(XString& login, ClsBase* key, SocketParams& sp, LogBase& log) {
  return sshAuthenticateOn(m_conn, login, nullptr, key, sp, log);
}

bool SmtpConnImpl::sshCloseTunnel(SocketParams& sp, LogBase& log) {
  if (!m_conn) {
    if (log.verbose())
      log.logInfo("No SMTP socket connection exists (no SSH tunnel to be closed).");
    return true;
  }
  forgetIdentity();
  return m_conn->sshCloseTunnel(sp, log);
}

SshTransport* SmtpConnImpl::getSshTransport() {
  SshTransport* t = m_conn ? m_conn->sshTransport() : nullptr;
  if (t) t->incRefCount();
  return t;
}

bool SmtpConnImpl::useSshTransport(SshTransport* t) {
  if (!t) return false;
  dropConnection();
  m_conn = Socket2::createNewSocket2();
  if (!m_conn) return false;
  m_conn->setIdleTimeoutMs(readTimeout());
  m_conn->setSshTransport(t, -1);
  return true;
}

void SmtpConnImpl::setConnection(Socket2* s) {
  dropConnection();
  m_conn = s;
}

bool SmtpConnImpl::isSshTunnel() const {
  return m_conn && m_conn->sshTransport();
}

}  // namespace varnok
