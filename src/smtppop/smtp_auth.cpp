// SMTP AUTH: the mechanism chosen from SmtpAuthMethod, the credentials and
// what the server announced; LOGIN, PLAIN, CRAM-MD5, XOAUTH2, NTLM (the
// library's own messages, or the security package) and MSN; the fallbacks
// and one retry after STARTTLS when the server asks for it.
#include <cstring>

#include "core/cls_global.h"
#include "core/log_base.h"
#include "core/os_helpers.h"
#include "data/last_json_data.h"
#include "net/cls_ntlm.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/varnok_sspi.h"
#include "smtppop/mail_settings.h"
#include "smtppop/smtp_conn.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

enum Mechanism { kXoauth2 = 1, kLogin, kCramMd5, kPlain };

void trimX(XString& x) {
  StringBuffer& sb = x.getUtf8SbRw();
  sb.trimWhitespace();
  XString copy;
  copy.setFromSbUtf8(sb);
  x.copyFromX(copy);
}

void base64Line(const void* p, uint32_t n, StringBuffer& out) {
  encodeBase64NoCrLf(p, n, out);
  out.removeChar('\r');
  out.removeChar('\n');
}

const char* mechanismName(int mech) {
  switch (mech) {
    case kXoauth2:
      return "XOAUTH2";
    case kLogin:
      return "LOGIN";
    case kCramMd5:
      return "CRAM-MD5";
    default:
      return "PLAIN";
  }
}

}  // namespace

void SmtpConnImpl::applyAuthMethod(LogBase& log) {
  if (!m_workingAuthMethod.length()) return;
  m_workingAuthMethod.toUpperCase();
  log.logDataSb("smtpAuthMethod", m_workingAuthMethod);
  const StringBuffer& m = m_workingAuthMethod;
  struct One {
    const char* word;
    bool SmtpCaps::*flag;
  };
  static const One kOnes[] = {{"LOGIN", &SmtpCaps::login},      {"PLAIN", &SmtpCaps::plain},
                              {"CRAM-MD5", &SmtpCaps::cramMd5}, {"NTLM", &SmtpCaps::ntlm},
                              {"MSN", &SmtpCaps::msn},          {"XOAUTH2", &SmtpCaps::xoauth2},
                              {"OAUTH2", &SmtpCaps::xoauth2}};
  if (m.equals("NONE")) {
    m_caps.clearMechanisms();
    return;
  }
  for (const One& o : kOnes) {
    if (m.equals(o.word)) {
      m_caps.clearMechanisms();
      m_caps.*(o.flag) = true;
      return;
    }
  }
}

bool SmtpConnImpl::smtpAuthenticate(_clsTls& settings, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "smtpAuthenticate");
  if (m_conn && !m_conn->isConnected(log)) {
    log.logError("Not connected.");
    return false;
  }
  if (m_authMethod.equalsUtf8("NONE")) {
    log.logInfo("Not authenticating because SmtpAuthMethod is NONE");
    updateLastJsonString(log, "smtpAuth.method", "none");
    return true;
  }
  sp.initFlags();
  m_lastStatus = 0;
  m_currentStatus = 0;
  XString login, password, domain;
  password.setSecureX(true);
  login.copyFromX(m_login);
  getSmtpPassword(password);
  domain.copyFromX(m_loginDomain);
  trimX(login);
  trimX(password);
  trimX(domain);
  if (m_workingAuthMethod.equalsNoCase("ntlm")) {
    if (login.isEmpty()) login.setFromUtf8("default");
    if (password.isEmpty()) password.setFromUtf8("default");
  }
  if (login.isEmpty()) log.logInfo("No SMTP login provided.");
  if (password.isEmpty() && m_oauth2Token.isEmpty())
    log.logInfo("No SMTP password or OAuth2 access token provided.");
  if (login.isEmpty() || (password.isEmpty() && m_oauth2Token.isEmpty())) {
    m_workingAuthMethod.setString("NONE");
    log.logInfo("Skipping SMTP authentication because no login/password provided.");
  }
  log.logDataSb("smtp_host", m_host);
  log.logDataInt("smtp_port", m_port);
  if (!domain.isEmpty()) log.logDataX("domain", domain);
  log.logData("smtp_user", login.isEmpty() ? "NULL" : login.getUtf8());
  if (m_workingAuthMethod.length()) log.logDataSb("auth-method", m_workingAuthMethod);
  if (login.equalsUtf8("default") && password.equalsUtf8("default")) {
    log.logInfo("Username/password is default/default, therefore using NTLM.");
    m_workingAuthMethod.setString("ntlm");
  }
  applyAuthMethod(log);
  m_authLogin.copyFromX(login);
  m_authPassword.setSecStringUtf8(m_secureKey, password.getUtf8(), log);
  m_authToken.copyFromX(m_oauth2Token);
  m_authDomain.copyFromX(domain);
  password.secureClear();

  SmtpReplies replies;
  bool ok = authInner(settings, replies, sp, log);
  updateLastJsonBool(log, "smtpAuth.success", ok);
  logConnectionType(log);
  m_authenticated = ok;
  return ok;
}

bool SmtpConnImpl::authInner(_clsTls& settings, SmtpReplies& replies, SocketParams& sp,
                             LogBase& log) {
  LogContextExitor ctx(log, "smtpAuthenticate");
  if (m_authMethod.equalsUtf8("NONE")) {
    log.logInfo("Not authenticating because SmtpAuthMethod is NONE");
    return true;
  }
  XString password, login;
  password.setSecureX(true);
  m_authPassword.getSecStringUtf8(m_secureKey, password, log);
  login.copyFromX(m_authLogin);
  bool havePassword = !login.isEmpty() && !password.isEmpty();
  bool haveToken = !login.isEmpty() && !m_oauth2Token.isEmpty();
  if (havePassword && !m_caps.anyMechanism() && !m_workingAuthMethod.equals("NONE")) {
    log.logInfo("This SMTP server did not list authentication methods.");
    log.logInfo("Defaulting to LOGIN authentication method.");
    m_caps.login = true;
  }

  int mech = 0;
  if ((m_caps.login || m_caps.xoauth2) && haveToken) {
    mech = kXoauth2;
  } else if (m_caps.login && havePassword) {
    mech = kLogin;
  } else if ((m_caps.ntlm || m_caps.msn) && havePassword) {
    bool ntlm = m_caps.ntlm;
    log.logData("login_method", ntlm ? "NTLM" : "MSN");
    bool unavailable = false;
    XString domain;
    domain.copyFromX(m_authDomain);
    bool ok = ntlm ? auth_ntlm(replies, domain, login, password, unavailable, sp, log)
                   : auth_msn(replies, domain, login, password, unavailable, sp, log);
    if (ok) return true;
    if (!unavailable) {
      log.logInfo(ntlm ? "Failed to login using NTLM method" : "Failed to login using MSN method");
      return false;
    }
    log.logData("alt_login_method", "LOGIN");
    LogContextExitor alt(log, "auth_login_3", !ntlm);
    replies.clear();
    ok = auth_login(replies, login, password, sp, log);
    if (!ok) log.logInfo("Failed to login using LOGIN method");
    return ok;
  } else if (m_caps.cramMd5 && havePassword) {
    mech = kCramMd5;
  } else if (m_caps.plain && havePassword) {
    mech = kPlain;
  } else if (havePassword &&
             (m_caps.digestMd5 || m_caps.gssapi || m_caps.kerberosV4 || m_caps.anonymous)) {
    const char* name = m_caps.digestMd5    ? "DIGEST-MD5"
                       : m_caps.gssapi     ? "GSSAPI"
                       : m_caps.kerberosV4 ? "Kerberos-V4"
                                           : "anonymous";
    log.logData("login_method", name);
    log.logError(m_caps.digestMd5    ? "DIGEST-MD5 login method not supported"
                 : m_caps.gssapi     ? "GSSAPI login method not supported"
                 : m_caps.kerberosV4 ? "Kerberos v4 login method not supported"
                                     : "Anonymous login method not supported");
    return false;
  } else {
    log.logData("login_method", "NONE or already authenticated");
    updateLastJsonString(log, "smtpAuth.method", "none");
    return true;
  }

  log.logData("login_method", mech == kCramMd5 ? "CRAM_MD5" : mechanismName(mech));
  bool ok = runMechanism(mech, replies, login, password, sp, log);
  if (!ok && !replies.empty() && replies.front().anyLineContainsNoCase("STARTTLS") &&
      autoStartTls(settings, sp, log)) {
    replies.clear();
    ok = runMechanism(mech, replies, login, password, sp, log);
  }
  password.secureClear();
  if (!ok) {
    StringBuffer text;
    text.append3("Failed to login using ", mechanismName(mech), " method");
    log.logInfo(text.getString());
  }
  return ok;
}

bool SmtpConnImpl::runMechanism(int mech, SmtpReplies& replies, XString& login, XString& password,
                                SocketParams& sp, LogBase& log) {
  switch (mech) {
    case kXoauth2: {
      XString token;
      token.copyFromX(m_oauth2Token);
      return auth_xoauth2(replies, login, token, sp, log);
    }
    case kLogin:
      return auth_login(replies, login, password, sp, log);
    case kCramMd5:
      return auth_cram_md5(replies, login, password, sp, log);
    default:
      return auth_plain(replies, login, password, sp, log);
  }
}

bool SmtpConnImpl::sendCredentialLine(const StringBuffer& line, SocketParams& sp, LogBase& log) {
  return sendCmdToSmtp(line.getString(), line.length(), true, sp, log);
}

// The reply that ends a mechanism: 2xx succeeds, anything else is AuthFailure.
bool SmtpConnImpl::finalAuthReply(const char* label, SocketParams& sp, LogBase& log) {
  SmtpResponse r;
  if (!readSmtpResponse(label, r, sp, log)) return false;
  updateLastJsonInt(log, "smtpAuth.statusCode", r.m_status);
  if (r.isSuccess()) return true;
  setFailReason("AuthFailure");
  updateLastJsonString(log, "smtpAuth.error", "AuthFailure");
  return false;
}

bool SmtpConnImpl::auth_login(SmtpReplies& replies, XString& login, XString& password,
                              SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "auth_login");
  updateLastJsonString(log, "smtpAuth.user", login.getUtf8());
  updateLastJsonString(log, "smtpAuth.method", "login");
  if (login.isEmpty() || password.isEmpty()) {
    setFailReason("NoCredentials");
    log.logError("Username and/or password is empty");
    return false;
  }
  if (!smtpSendGet2(replies, "AUTH LOGIN\r\n", 334, sp, log)) {
    log.logError("AUTH LOGIN failed");
    return false;
  }
  StringBuffer line;
  line.setSecure(true);
  base64Line(login.getAnsi(), login.getSizeAnsi(), line);
  line.append("\r\n");
  if (!sendCredentialLine(line, sp, log)) {
    log.logError("Failed to send login name");
    return false;
  }
  SmtpResponse r;
  if (!readSmtpResponse("AUTH LOGIN username", r, sp, log)) return false;
  if (!r.isSuccess() && r.m_status != 334) {
    setFailReason("AuthFailure");
    log.logError("SMTP authentication failed after sending username.");
    log.logError("Check your username/password or your SMTP server's auth settings");
    return false;
  }
  line.secureClear();
  base64Line(password.getAnsi(), password.getSizeAnsi(), line);
  line.append("\r\n");
  bool sent = sendCredentialLine(line, sp, log);
  line.secureClear();
  if (!sent) {
    log.logError("Failed to send login password");
    return false;
  }
  if (!readSmtpResponse("AUTH LOGIN password", r, sp, log)) return false;
  updateLastJsonInt(log, "smtpAuth.statusCode", r.m_status);
  if (r.isSuccess()) return true;
  setFailReason("AuthFailure");
  updateLastJsonString(log, "smtpAuth.error", "AuthFailure");
  log.logError("SMTP authentication failed after sending password.");
  if (mailRuleMatches(MailRule::kMfaHintHosts, m_host.getString())) {
    LogContextExitor hint(log, "multiFactorHint");
    log.logError("This account may require multi-factor authentication.");
    log.logError(
        "Single-factor (password) login must be allowed for SMTP in the account settings,");
    log.logError("or an app password created for this program.");
    log.logError("See the mail provider's documentation on SMTP authentication,");
    log.logError("and on app passwords.");
  }
  log.logError("Check your username/password or your SMTP server's auth settings");
  return false;
}

bool SmtpConnImpl::auth_plain(SmtpReplies& replies, XString& login, XString& password,
                              SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "auth_plain");
  (void)replies;
  updateLastJsonString(log, "smtpAuth.user", login.getUtf8());
  updateLastJsonString(log, "smtpAuth.method", "plain");
  if (login.isEmpty() || password.isEmpty()) {
    setFailReason("NoCredentials");
    log.logError("Username and/or password is empty");
    return false;
  }
  const char* l = login.getAnsi();
  const char* p = password.getAnsi();
  uint32_t ln = login.getSizeAnsi();
  uint32_t pn = password.getSizeAnsi();
  // A NUL would split the message differently (RFC 4616).
  if (std::memchr(l, 0, ln) || std::memchr(p, 0, pn)) {
    setFailReason("NoCredentials");
    log.logError("A PLAIN login or password may not contain a NUL byte; nothing was sent.");
    return false;
  }
  DataBuffer msg;
  msg.setSecure(true);
  msg.append(l, ln);
  msg.appendChar(0);
  msg.append(l, ln);
  msg.appendChar(0);
  msg.append(p, pn);
  StringBuffer line;
  line.setSecure(true);
  line.append("AUTH PLAIN ");
  base64Line(msg.getData(), msg.getSize(), line);
  line.append("\r\n");
  msg.secureClear();
  bool sent = sendCredentialLine(line, sp, log);
  line.secureClear();
  if (!sent) {
    log.logError("Failed to send AUTH PLAIN to SMTP server.");
    return false;
  }
  return finalAuthReply("AUTH PLAIN", sp, log);
}

bool SmtpConnImpl::auth_cram_md5(SmtpReplies& replies, XString& login, XString& password,
                                 SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "auth_cram_md5");
  updateLastJsonString(log, "smtpAuth.user", login.getUtf8());
  updateLastJsonString(log, "smtpAuth.method", "cram-md5");
  if (login.isEmpty() || password.isEmpty()) {
    setFailReason("NoCredentials");
    log.logError("Username and/or password is empty");
    return false;
  }
  if (!sendCmdToSmtp("AUTH CRAM-MD5\r\n", false, sp, log)) return false;
  StringBuffer text;
  int status = 0;
  if (!expectCommandResponseString(replies, "AUTH CRAM-MD5", 334, text, status, sp, log))
    return false;
  DataBuffer challenge;
  smtp334Payload(text, challenge);
  StringBuffer answer;
  answer.setSecure(true);
  cramMd5Response(login.getAnsi(), password.getAnsi(), challenge, answer);
  StringBuffer line;
  line.setSecure(true);
  base64Line(answer.getString(), answer.length(), line);
  line.append("\r\n");
  answer.secureClear();
  bool sent = sendCredentialLine(line, sp, log);
  line.secureClear();
  if (!sent) {
    log.logError("Failed to send CRAM-MD5 response");
    return false;
  }
  return finalAuthReply("AUTH CRAM-MD5", sp, log);
}

bool SmtpConnImpl::auth_xoauth2(SmtpReplies& replies, XString& login, XString& token,
                                SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "auth_xoauth2");
  if (login.isEmpty() || token.isEmpty()) {
    setFailReason("NoCredentials");
    log.logError("Username and/or access token is empty");
    return false;
  }
  log.logDataX("username", login);
  const char* l = login.getAnsi();
  const char* t = token.getAnsi();
  StringBuffer line;
  line.setSecure(true);
  line.append("AUTH XOAUTH2 ");
  // 0x01 separates the fields of the message.
  if (!xoauth2InitialResponse(l, t, line)) {
    setFailReason("NoCredentials");
    log.logError("An XOAUTH2 login or token may not contain the byte 0x01; nothing was sent.");
    return false;
  }
  updateLastJsonString(log, "smtpAuth.user", login.getUtf8());
  updateLastJsonString(log, "smtpAuth.method", "xoauth2");
  line.append("\r\n");
  bool sent = sendCredentialLine(line, sp, log);
  line.secureClear();
  if (!sent) {
    log.logError("Failed to send AUTH XOAUTH2 to SMTP server.");
    return false;
  }
  replies.emplace_back();
  SmtpResponse& r = replies.back();
  if (!readSmtpResponse("AUTH XOAUTH2", r, sp, log)) return false;
  if (r.m_status == 334) {
    // The server's error details; an empty line ends the exchange and the
    // final reply follows.
    StringBuffer text;
    r.getText(text);
    text.trimWhitespace();
    DataBuffer details;
    smtp334Payload(text, details);
    StringBuffer shown;
    shown.appendN(details.getData(), details.getSize());
    log.logDataSb("xoauth2Error", shown);
    if (!sendCmdToSmtp("\r\n", false, sp, log)) return false;
    return finalAuthReply("AUTH XOAUTH2", sp, log);
  }
  updateLastJsonInt(log, "smtpAuth.statusCode", r.m_status);
  if (r.isSuccess()) return true;
  setFailReason("AuthFailure");
  updateLastJsonString(log, "smtpAuth.error", "AuthFailure");
  return false;
}

bool SmtpConnImpl::auth_ntlm(SmtpReplies& replies, XString& domain, XString& login,
                             XString& password, bool& sspiUnavailable, SocketParams& sp,
                             LogBase& log) {
  LogContextExitor ctx(log, "auth_ntlm");
  sspiUnavailable = false;
  if (login.isEmpty() && password.isEmpty()) {
    setFailReason("NoCredentials");
    return false;
  }
  StringBuffer trimmedLogin;
  trimmedLogin.append(login.getUtf8());
  trimmedLogin.trimWhitespace();
  bool useSspi = trimmedLogin.length() == 0 || trimmedLogin.equalsNoCase("default");
  // The package is checked before AUTH NTLM goes out, so that the LOGIN
  // fallback starts on a clean session.
  if (useSspi) {
    log.logInfo("Using Microsoft SSPI NTLM.");
    if (!sspiPackageUsable("NTLM", login)) {
      log.logError(
          "The NTLM security package cannot log in with the logged-on user's credentials here.");
      sspiUnavailable = true;
      return false;
    }
  }
  if (!smtpSendGet2(replies, "AUTH NTLM\r\n", 334, sp, log)) {
    log.logError("AUTH NTLM failed");
    return false;
  }
  bool ok;
  if (useSspi) {
    updateLastJsonString(log, "smtpAuth.user", login.getUtf8());
    updateLastJsonString(log, "smtpAuth.domain", domain.getUtf8());
    updateLastJsonString(log, "smtpAuth.method", "ntlm");
    updateLastJsonString(log, "smtpAuth.ntlmImpl", "microsoftSspi");
    LogContextExitor sspiCtx(log, "sspiAuthenticate");
    VarnokSSPI sspi;
    ok = sspiAuthenticate(sspi, "NTLM", domain, login, password, *this, sp, log);
  } else {
    log.logInfo("Using Varnok NTLM...");
    ok = ntlmHandshake(replies, domain, login, password, sp, log);
  }
  if (ok) return true;
  setFailReason("AuthFailure");
  log.logError("NTLM authentication failed");
  return false;
}

bool SmtpConnImpl::ntlmHandshake(SmtpReplies& replies, XString& domain, XString& login,
                                 XString& password, SocketParams& sp, LogBase& log) {
  StringBuffer computer;
  NtlmHandle ntlm = ntlmForLogin(login, password, domain, computer);
  if (!ntlm) return false;
  log.logDataSb("computerName", computer);
  updateLastJsonString(log, "smtpAuth.user", login.getUtf8());
  updateLastJsonString(log, "smtpAuth.domain", domain.getUtf8());
  updateLastJsonString(log, "smtpAuth.method", "ntlm");
  updateLastJsonString(log, "smtpAuth.ntlmImpl", "varnok");
  updateLastJsonInt(log, "smtpAuth.ntlmVersion", ntlm->get_NtlmVersion());
  updateLastJsonString(log, "smtpAuth.computerName", computer.getString());

  XString type1;
  if (!ntlm->genType1(type1, log)) return false;
  StringBuffer line;
  line.append2(type1.getAnsi(), "\r\n");
  if (!sendCmdToSmtp(line.getString(), false, sp, log)) {
    log.logError("Failed to send NTLM TYPE1 message to SMTP server.");
    return false;
  }
  StringBuffer text;
  int status = 0;
  if (!expectCommandResponseString(replies, "NTLM TYPE1", 334, text, status, sp, log)) {
    log.logError("Failed to get NTLM successful TYPE1 response from SMTP server.");
    return false;
  }
  XString challenge, type3;
  challenge.appendUtf8(text.length() > 4 ? text.getString() + 4 : "");
  challenge.getUtf8SbRw().trimWhitespace();
  log.logDataX("NtlmChallenge", challenge);
  if (!ntlm->genType3(challenge, type3, log)) return false;
  StringBuffer line3;
  line3.setSecure(true);
  line3.append2(type3.getAnsi(), "\r\n");
  // The Type-3 message carries the password's responses.
  bool sent = sendCredentialLine(line3, sp, log);
  line3.secureClear();
  type3.secureClear();
  if (!sent) {
    log.logError("Failed to send NTLM TYPE3 message to SMTP server.");
    return false;
  }
  if (expectCommandResponseString(replies, "NTLM TYPE3", 235, text, status, sp, log)) {
    log.logInfo("NTLM authentication succeeded.");
    return true;
  }
  log.logDataSb("response", text);
  log.logError("Logon denied.  Check username, password, and domain");
  return false;
}

bool SmtpConnImpl::auth_msn(SmtpReplies& replies, XString& domain, XString& login,
                            XString& password, bool& sspiUnavailable, SocketParams& sp,
                            LogBase& log) {
  LogContextExitor ctx(log, "auth_msn");
  sspiUnavailable = false;
  if (login.isEmpty() && password.isEmpty()) {
    setFailReason("NoCredentials");
    return false;
  }
  if (!sspiPackageUsable("MSN", login)) {
    log.logError("The MSN security package is not available.");
    sspiUnavailable = true;
    return false;
  }
  if (!smtpSendGet2(replies, "AUTH MSN\r\n", 334, sp, log)) {
    log.logError("AUTH MSN failed");
    return false;
  }
  updateLastJsonString(log, "smtpAuth.user", login.getUtf8());
  updateLastJsonString(log, "smtpAuth.domain", domain.getUtf8());
  updateLastJsonString(log, "smtpAuth.method", "msn");
  VarnokSSPI sspi;
  if (sspiAuthenticate(sspi, "MSN", domain, login, password, *this, sp, log)) return true;
  setFailReason("AuthFailure");
  log.logError("MSN authentication failed");
  return false;
}

bool SmtpConnImpl::exchangePackage(DataBuffer& received, const DataBuffer& toSend, int,
                                   SocketParams& sp, LogBase& log) {
  StringBuffer line;
  line.setSecure(true);
  base64Line(toSend.getData(), toSend.getSize(), line);
  line.append("\r\n");
  if (!sendCredentialLine(line, sp, log)) {
    log.logError("exchangePackage: failed to send package on socket");
    return false;
  }
  SmtpReplies replies;
  StringBuffer text;
  int status = 0;
  if (!expectCommandResponseString(replies, "NtlmExchangePackage", 334, text, status, sp, log)) {
    log.logError("exchangePackage: failed to get success response");
    return false;
  }
  return smtp334Payload(text, received);
}

bool SmtpConnImpl::sendFinal(const DataBuffer& last, int, SocketParams& sp, LogBase& log) {
  StringBuffer line;
  line.setSecure(true);
  base64Line(last.getData(), last.getSize(), line);
  line.append("\r\n");
  if (!sendCredentialLine(line, sp, log)) {
    log.logError("sendFinal: failed to send package on socket");
    return false;
  }
  SmtpReplies replies;
  StringBuffer text;
  int status = 0;
  if (expectCommandResponseString(replies, "NtlmSendFinal", 235, text, status, sp, log))
    return true;
  log.logDataSb("response", text);
  log.logError("Logon denied.  Check username, password, and domain");
  return false;
}

}  // namespace varnok
