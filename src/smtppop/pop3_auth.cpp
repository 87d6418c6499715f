// The POP3 logins: APOP, USER/PASS, XOAUTH2 in its one-line and two-step
// forms, and AUTH NTLM. Every line that carries a secret is masked in the
// session log, the method log and the traffic file; user names, passwords
// and tokens that would break the line are refused before anything is sent.
#include <cstring>

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "crypto/md5.h"
#include "net/cls_ntlm.h"
#include "net/socket_params.h"
#include "smtppop/mail_connection.h"
#include "smtppop/mail_settings.h"
#include "smtppop/package_exchange.h"
#include "smtppop/pop3.h"

namespace varnok {

bool Pop3::sendSecretLine(const StringBuffer& cmd, const char* logText, const char* placeholder,
                          SocketParams& sp, LogBase& log) {
  bool was = m_conn.suspendFileLog();
  if (was) {
    m_conn.resumeFileLog(true);
    m_conn.logData(reinterpret_cast<const unsigned char*>(placeholder),
                   static_cast<uint32_t>(std::strlen(placeholder)));
    m_conn.suspendFileLog();
  }
  bool ok = sendCommand(cmd, logText, sp, log);
  m_conn.resumeFileLog(was);
  return ok;
}

bool Pop3::pop3Authenticate(StringBuffer& lastReply, SocketParams& sp, LogBase& log) {
  lastReply.clear();
  m_transaction = false;
  bool ok;
  {
    LogContextExitor ctx(log, "Pop3Authenticate");
    log.logDataSb("username", m_userName);
    log.logDataInt("popSPA", m_spa ? 1 : 0);
    ProgressMonitor* pm = sp.progressMonitor;
    bool old = pm ? pm->m_percentPaused : false;
    if (pm) pm->m_percentPaused = true;
    if (m_spa) {
      ok = pop_ntlm(sp, log);
    } else if (m_oauth2Token.isEmpty() || m_userName.length() == 0) {
      ok = pop_login(lastReply, sp, log);
      if (!ok && mailRuleMatches(MailRule::kCaptchaHosts, m_host.getString()))
        log.logInfo(
            "This mail provider may refuse POP3 logins until the account's captcha is unlocked "
            "in its web interface.");
    } else {
      log.logDataSb("greeting", m_greeting);
      if (m_greeting.contains("Microsoft Exchange") || m_greeting.contains("Exchange POP"))
        ok = pop_office365_xoauth2(lastReply, sp, log);
      else
        ok = pop_xoauth2(lastReply, sp, log);
    }
    if (pm) pm->m_percentPaused = old;
    if (ok)
      log.logInfo("POP3 authentication success");
    else if (lastReply.containsNoCase("requires SSL"))
      log.logError("POP3 authentication requires SSL/TLS");
    else
      log.logError("POP3 authentication failed");
  }
  if (ok) {
    // A new session: what an earlier one lost stays in the log of the call
    // that lost it, and this session's end reports its own outcome only.
    m_lostMarks.clear();
    ++m_sessionCounter;
    m_transaction = true;
  }
  m_uidlsLoaded = false;
  m_sizesLoaded = false;
  m_statLoaded = false;
  return ok;
}

bool Pop3::pop_login(StringBuffer& lastReply, SocketParams& sp, LogBase& log) {
  lastReply.clear();
  XString pw;
  pw.setSecureX(true);
  getPassword(pw);
  if (m_userName.length() == 0 || pw.isEmpty()) {
    log.logError("Cannot login - username and/or password missing");
    log.logDataSb("username", m_userName);
    return false;
  }
  if (hasLineBreakOrNul(m_userName.getString(), m_userName.length()) ||
      hasLineBreakOrNul(pw.getUtf8(), pw.getSizeUtf8())) {
    log.logError(
        "The POP3 username or password contains a CR, LF or NUL character; nothing was sent.");
    return false;
  }
  // APOP is offered by a timestamp "<...@...>" in the greeting.
  StringBuffer stamp;
  const char* lt = std::strchr(m_greeting.getString(), '<');
  const char* gt = lt ? std::strchr(lt, '>') : nullptr;
  if (lt && gt) {
    stamp.appendN(lt, static_cast<uint32_t>(gt - lt + 1));
    if (!stamp.containsChar('@')) stamp.clear();
  }
  if (stamp.length()) log.logInfo("APOP is supported.");
  if (stamp.length() && m_apop) {
    log.logInfo("Using APOP authentication.");
    StringBuffer material;
    material.setSecure(true);
    material.appendSb(stamp);
    material.append(pw.getUtf8());
    uint8_t digest[16];
    _vnMd5 md5;
    md5.digestString(material, digest);
    material.secureClear();
    StringBuffer cmd, shown;
    cmd.setSecure(true);
    cmd.append3("APOP ", m_userName.getString(), " ");
    appendHexLower(digest, 16, cmd);
    cmd.append("\r\n");
    std::memset(digest, 0, sizeof digest);
    shown.append3("APOP ", m_userName.getString(), " ****");
    log.logDataSb("APOP", shown);
    bool sent = sendSecretLine(cmd, shown.getString(), "\r\n(sending APOP digest...)\r\n", sp, log);
    cmd.secureClear();
    if (!sent) return false;
    StringBuffer reply;
    return getOneLineResponse(reply, true, sp, log);
  }
  StringBuffer user;
  user.append3("USER ", m_userName.getString(), "\r\n");
  if (!sendCommand(user, nullptr, sp, log)) {
    log.logError("Failed to send USER command");
    return false;
  }
  if (!getOneLineResponse(lastReply, true, sp, log)) {
    if (lastReply.length()) log.logDataSb("USER_response", lastReply);
    return false;
  }
  StringBuffer pass;
  pass.setSecure(true);
  pass.append3("PASS ", pw.getUtf8(), "\r\n");
  pw.secureClear();
  bool sent = sendSecretLine(pass, nullptr, "\r\n(sending password...)\r\n", sp, log);
  pass.secureClear();
  if (!sent) {
    log.logError("Failed to send PASS command");
    return false;
  }
  if (getOneLineResponse(lastReply, true, sp, log)) return true;
  if (lastReply.length()) log.logDataSb("PASS_response", lastReply);
  return false;
}

bool Pop3::pop_xoauth2(StringBuffer& lastReply, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "pop_xoauth2");
  lastReply.clear();
  if (m_userName.length() == 0 || m_oauth2Token.isEmpty()) {
    log.logError("Cannot login - username and/or oauth2 access token missing");
    log.logDataSb("username", m_userName);
    return false;
  }
  StringBuffer cmd;
  cmd.setSecure(true);
  cmd.append("AUTH XOAUTH2 ");
  if (!xoauth2InitialResponse(m_userName.getString(), m_oauth2Token.getUtf8(), cmd)) {
    log.logError("An XOAUTH2 user name or token may not contain the byte 0x01; nothing was sent.");
    return false;
  }
  cmd.append("\r\n");
  bool sent = sendSecretLine(cmd, "AUTH XOAUTH2 <base64 string in XOAUTH2 format>",
                             "\r\n(sending password...)\r\n", sp, log);
  cmd.secureClear();
  if (!sent) {
    log.logError("Failed to send AUTH XOAUTH2 command");
    return false;
  }
  if (getOneLineResponse(lastReply, true, sp, log)) return true;
  if (lastReply.length()) log.logDataSb("AUTH_XOAUTH2_response", lastReply);
  return false;
}

bool Pop3::pop_office365_xoauth2(StringBuffer& lastReply, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "pop_office365_xoauth2");
  lastReply.clear();
  if (m_userName.length() == 0 || m_oauth2Token.isEmpty()) {
    log.logError("Cannot login - username and/or oauth2 access token missing");
    log.logDataSb("username", m_userName);
    return false;
  }
  StringBuffer token;
  token.setSecure(true);
  if (!xoauth2InitialResponse(m_userName.getString(), m_oauth2Token.getUtf8(), token)) {
    log.logError("An XOAUTH2 user name or token may not contain the byte 0x01; nothing was sent.");
    return false;
  }
  StringBuffer first("AUTH XOAUTH2\r\n");
  if (!sendCommand(first, nullptr, sp, log)) {
    log.logError("Failed to send AUTH XOAUTH2 command");
    return false;
  }
  if (!getOneLineResponse(lastReply, true, sp, log)) {
    if (lastReply.length()) log.logDataSb("AUTH_XOAUTH2_response", lastReply);
    return false;
  }
  log.logDataSb("auth_xoauth2_response_1", lastReply);
  token.append("\r\n");
  bool sent = sendSecretLine(token, "<base64 string in XOAUTH2 format>",
                             "\r\n(sending XOAUTH2 base64...)\r\n", sp, log);
  token.secureClear();
  if (!sent) {
    log.logError("Failed to send XOAUTH2 token");
    return false;
  }
  if (getOneLineResponse(lastReply, true, sp, log)) {
    log.logDataSb("auth_xoauth2_response_2", lastReply);
    return true;
  }
  if (lastReply.length()) log.logDataSb("AUTH_XOAUTH2_response", lastReply);
  return false;
}

bool Pop3::pop_ntlm(SocketParams& sp, LogBase& log) {
  StringBuffer cmd("AUTH NTLM\r\n");
  if (!sendCommand(cmd, nullptr, sp, log)) {
    log.logError("Failed to send AUTH NTLM command.");
    return false;
  }
  StringBuffer reply;
  if (!getOneLineResponse(reply, true, sp, log)) {
    log.logError("Failed to get AUTH NTLM response");
    return false;
  }
  log.logDataSb("AuthNtlmResponse", reply);
  XString login, pw, domain;
  pw.setSecureX(true);
  login.setFromSbUtf8(m_userName);
  getPassword(pw);
  StringBuffer computer;
  NtlmHandle ntlm = ntlmForLogin(login, pw, domain, computer);
  pw.secureClear();
  if (!ntlm) return false;
  XString type1;
  if (!ntlm->genType1(type1, log)) return false;
  StringBuffer line1;
  line1.append2(type1.getAnsi(), "\r\n");
  if (!sendCommand(line1, nullptr, sp, log)) {
    log.logError("Failed to send NTLM Type1 message.");
    return false;
  }
  if (!getOneLineResponse(reply, false, sp, log)) {
    log.logError("Failed to get NTLM Type1 response");
    return false;
  }
  if (!reply.beginsWith("+ ")) {
    log.logError("Bad NTLM Type1 response");
    return false;
  }
  XString challenge, type3;
  challenge.appendUtf8(reply.getString() + 2);
  challenge.getUtf8SbRw().trimWhitespace();
  log.logDataX("NtlmChallenge", challenge);
  if (!ntlm->genType3(challenge, type3, log)) return false;
  StringBuffer line3;
  line3.setSecure(true);
  line3.append2(type3.getAnsi(), "\r\n");
  type3.secureClear();
  // The Type-3 message carries the password's responses.
  bool sent = sendSecretLine(line3, "<NTLM Type-3 message>",
                             "\r\n(sending NTLM Type-3 message...)\r\n", sp, log);
  line3.secureClear();
  if (!sent) {
    log.logError("Failed to send NTLM Type3 message.");
    return false;
  }
  if (!getOneLineResponse(reply, true, sp, log)) {
    log.logError("Failed to get NTLM Type3 response");
    return false;
  }
  log.logInfo("NTLM authentication succeeded.");
  return true;
}

}  // namespace varnok
