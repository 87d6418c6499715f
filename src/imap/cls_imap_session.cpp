// Imap session methods: connecting (with the AutoFix corrections and the
// port checks), logging in and out, NOOP, CAPABILITY and raw commands.
#include <strings.h>

#include <cstring>

#include "core/log_base.h"
#include "data/cls_secure_string.h"
#include "imap/cls_imap_frame.h"
#include "imap/imap_provider_rules.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

bool hostContains(const std::string& host, const char* fragment) {
  if (!fragment[0]) return false;
  StringBuffer h(host.c_str());
  return h.containsNoCase(fragment);
}

bool hostEndsWith(const std::string& host, const char* suffix) {
  if (!suffix[0]) return false;
  StringBuffer h(host.c_str());
  return h.endsWithNoCase(suffix);
}

const char kNoAutoFix[] = "To prevent auto-fix, set the AutoFix property = False/0";

std::string trimmedStr(const char* s) {
  StringBuffer sb(s);
  sb.trimWhitespace();
  return std::string(sb.getString(), sb.length());
}

}  // namespace

void ClsImap::autoFix(const std::string& host, LogBase& log) {
  if (!m_autoFix) return;
  if (m_port == 995) {
    log.logInfo(
        "AutoFix: Port 995 is for POP3 over SSL/TLS.  Using standard IMAP SSL/TLS port 993.");
    log.logInfo(kNoAutoFix);
    m_port = 993;
  }
  if (m_port == 110) {
    log.logInfo("AutoFix: Port 110 is for POP3.  Using standard IMAP port 143.");
    log.logInfo(kNoAutoFix);
    m_port = 143;
  }
  if (m_port == 993) {
    if (!m_imap.m_ssl || m_imap.m_startTls) {
      log.logInfo("AutoFix: IMAP port 993 is traditionally for implicit SSL/TLS.");
      log.logInfo(kNoAutoFix);
    }
    m_imap.m_ssl = true;
    m_imap.m_startTls = false;
  }
  if (m_port == 143) {
    if (m_imap.m_ssl) {
      log.logInfo("AutoFix: IMAP port 143 is traditionally NOT for implicit SSL/TLS.");
      log.logInfo(kNoAutoFix);
    }
    m_imap.m_ssl = false;
  }
  if (imap_rules::kTlsOnlyHost[0] && strcasecmp(host.c_str(), imap_rules::kTlsOnlyHost) == 0 &&
      m_port == 143) {
    log.logError("This server does not allow unencrypted connections: switching to TLS on 993.");
    log.logInfo(kNoAutoFix);
    m_port = 993;
    m_imap.m_ssl = true;
    m_imap.m_startTls = false;
  }
}

bool ClsImap::connectInner(const std::string& host, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "connectInner");
  m_imap.m_lastCommand.clear();
  m_imap.m_lastIntermediateResponse.clear();
  m_imap.m_lastAppendedMime.clear();
  autoFix(host, log);
  if (m_everConnected) m_imap.disconnectIfConnected(sp);
  m_everConnected = true;
  const char* portError = nullptr;
  switch (m_port) {
    case 587:
      portError = "Port 587 is the SMTP port, not IMAP.";
      break;
    case 25:
      portError = "Port 25 is the SMTP port, not IMAP.";
      break;
    case 110:
      portError = "Port 110 is the POP3 port, not IMAP.";
      break;
    case 995:
      portError = "Port 995 is the POP3 SSL/TLS port, not IMAP.";
      break;
    case 465:
      portError = "Port 465 is the SMTP SSL/TLS port, not IMAP.";
      break;
    default:
      break;
  }
  if (portError) {
    log.logError(portError);
    log.logError(
        "An IMAP client must connect to the IMAP service.  (The client and server must speak "
        "the same protocol.)");
    setLastResponse(std::string());
    return false;
  }
  if (m_port == 993 && !m_imap.m_ssl) {
    if (hostContains(host, imap_rules::kSlashSeparatorDomain))
      m_imap.m_ssl = true;
    else
      log.logInfo("Warning: Port 993 is normally SSL. Set the imap.Ssl property = True");
  }
  if (hostContains(host, imap_rules::kSlashSeparatorDomain)) m_separatorChar = "/";
  m_greeting.clear();
  bool ok = m_imap.connectToImapServer(host.c_str(), m_port, m_greeting, *this, sp, log);
  if (ok)
    m_connectedToHost = host;
  else
    log.logError("connect failed.");
  setLastResponse(std::string(m_greeting.getString(), m_greeting.length()));
  // The greeting is kept without its line end.
  while (!m_lastResponse.empty() &&
         (m_lastResponse.back() == '\n' || m_lastResponse.back() == '\r'))
    m_lastResponse.pop_back();
  return ok;
}

bool ClsImap::Connect(XString& host, ProgressEvent* pev) {
  Frame f(*this, "Connect_Imap", pev);
  bool ok = connectInner(trimmedStr(host.getUtf8()), f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::Disconnect(ProgressEvent* pev) {
  Frame f(*this, "Disconnect", pev);
  m_mailboxSelected = false;
  m_selectedMailbox.clear();
  m_uidNext = 0;
  m_uidValidity = 0;
  m_connectedToHost.clear();
  const bool delivered = m_imap.disconnect(m_log, f.sp);
  m_loggedInUser.clear();
  return delivered;
}

bool ClsImap::Logout(ProgressEvent* pev) {
  Frame f(*this, "Logout", pev);
  m_mailboxSelected = false;
  m_selectedMailbox.clear();
  m_uidNext = 0;
  m_uidValidity = 0;
  m_loggedInUser.clear();
  m_authReply2.clear();
  bool ok = m_imap.logout(m_authReply2, f.sp, m_log);
  std::string r(m_authReply2.getString(), m_authReply2.length());
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  setLastResponse(r);
  return ok;
}

bool ClsImap::Noop(ProgressEvent* pev) {
  Frame f(*this, "Noop", pev);
  if (!ensureAuthenticated(m_log)) return false;
  ImapResultSet set;
  bool ok = m_imap.sendRawCommand("NOOP", set, f.sp, m_log);
  setLastResponseLines(set.lines);
  if (ok && !set.isOK(true, m_log)) {
    m_log.logData("imapNoopResponse", m_lastResponse.c_str());
    explainInvalidState(m_log);
    ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::IsConnected(ProgressEvent*) {
  CritSecExitor lock(this);
  LogNull quiet;
  return m_imap.isConnected(quiet);
}

bool ClsImap::Capability(XString& out, ProgressEvent* pev) {
  Frame f(*this, "Capability", pev);
  out.clear();
  ImapResultSet set;
  bool ok = m_imap.sendSimpleCommand("CAPABILITY", set, f.sp, m_log);
  setLastResponseLines(set.lines);
  if (!ok || set.isOK(true, m_log)) {
    if (ok) out.setFromUtf8N(m_lastResponse.data(), static_cast<uint32_t>(m_lastResponse.size()));
  } else {
    m_log.logData("imapCapabilityResponse", m_lastResponse.c_str());
    explainInvalidState(m_log);
    ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::HasCapability(XString& name, XString& response) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "HasCapability");
  if (m_log.verbose()) {
    m_log.logDataX("name", name);
    m_log.logDataX("capabilityResponse", response);
  }
  StringBuffer r(response.getUtf8());
  r.trimWhitespace();
  r.replaceChar('\r', ' ');
  r.replaceChar('\n', ' ');
  const char* want = name.getUtf8();
  const char* p = r.getString();
  while (*p) {
    while (*p == ' ') ++p;
    const char* e = p;
    while (*e && *e != ' ') ++e;
    if (e > p && static_cast<size_t>(e - p) == std::strlen(want) &&
        strncasecmp(p, want, static_cast<size_t>(e - p)) == 0)
      return true;
    p = e;
  }
  return false;
}

bool ClsImap::sendRawCommandInner(const std::string& command, bool& ok, SocketParams& sp,
                                  LogBase& log) {
  m_lastResponse.clear();
  m_lastResponseCode.clear();
  bool auth = command.compare(0, 4, "AUTH") == 0;
  if (auth) log.logInfo("Looks like an authenticate command...");
  ImapResultSet set;
  bool sent = m_imap.sendRawCommand(command.c_str(), set, sp, log);
  setLastResponseLines(set.lines);
  if (sent) ok = set.isOK(true, log);
  if (auth) {
    if (m_lastResponse.find(" OK") != std::string::npos) {
      log.logInfo("Looks like authentication was successful..");
      m_loggedInWithoutUser = true;
    } else {
      log.logInfo("Looks like authentication was NOT successful..");
      m_loggedInWithoutUser = false;
    }
  }
  return sent;
}

namespace {
// The raw command as the log may show it.
std::string shownRaw(const char* cmd) {
  std::string c = trimmedStr(cmd);
  size_t sp = c.find_first_of(" \t");
  std::string word = c.substr(0, sp);
  if (strcasecmp(word.c_str(), "LOGIN") == 0) {
    size_t a = sp == std::string::npos ? sp : c.find_first_not_of(" \t", sp);
    size_t b = a == std::string::npos ? a : c.find_first_of(" \t", a);
    std::string user =
        a == std::string::npos ? "" : c.substr(a, b == std::string::npos ? b : b - a);
    return word + " " + user + " {PasswordOrCredentials}";
  }
  if (strcasecmp(word.c_str(), "AUTHENTICATE") == 0) return word + " {PasswordOrCredentials}";
  return c;
}
}  // namespace

bool ClsImap::SendRawCommand(XString& command, XString& out, ProgressEvent* pev) {
  Frame f(*this, "SendRawCommand", pev, false);
  out.clear();
  m_lastResponse.clear();
  m_lastResponseCode.clear();
  std::string shown = shownRaw(command.getUtf8());
  m_log.logData("command_utf8", shown.c_str());
  logDataQP(m_log, "command_utf8_qp", shown.c_str());
  bool ok = false;
  bool sent = sendRawCommandInner(command.getUtf8(), ok, f.sp, m_log);
  if (sent) out.setFromUtf8N(m_lastResponse.data(), static_cast<uint32_t>(m_lastResponse.size()));
  logSuccessFailure(sent);
  return sent;
}

bool ClsImap::SendRawCommandB(XString& command, DataBuffer& out, ProgressEvent* pev) {
  Frame f(*this, "SendRawCommandB", pev, false);
  out.clear();
  bool ok = false;
  bool sent = sendRawCommandInner(command.getUtf8(), ok, f.sp, m_log);
  if (sent) out.append(m_lastResponse.data(), static_cast<uint32_t>(m_lastResponse.size()));
  logSuccessFailure(sent);
  return sent;
}

bool ClsImap::SendRawCommandC(DataBuffer& command, DataBuffer& out, ProgressEvent* pev) {
  Frame f(*this, "SendRawCommandC", pev, false);
  out.clear();
  m_lastResponse.clear();
  m_lastResponseCode.clear();
  ImapResultSet set;
  bool sent = m_imap.sendRawCommandBytes(command, set, f.sp, m_log);
  setLastResponseLines(set.lines);
  if (sent) out.append(m_lastResponse.data(), static_cast<uint32_t>(m_lastResponse.size()));
  logSuccessFailure(sent);
  return sent;
}

// ---------------------------------------------------------------- login

namespace {
enum Mech { kLogin, kPlain, kCram, kDigest, kXoauth2, kNtlm };
const char* kStepNames[] = {"authenticateLogin",     "authenticatePlain",   "authenticateCramMd5",
                            "authenticateDigestMd5", "authenticateXOAuth2", "authenticateNTLM"};
}  // namespace

// A refused SASL login shows the server's tagged reply in the log, as a
// refused LOGIN does.
void ClsImap::logAuthReply(bool ok, LogBase& log) {
  if (!ok && m_authReply.length()) log.logData("serverResponse", m_authReply.getString());
}

bool ClsImap::loginStep(int mech, XString& user, XString& password, SocketParams& sp,
                        LogBase& log) {
  LogContextExitor ctx(log, kStepNames[mech]);
  password.setSecureX(true);
  m_authReply.clear();
  m_authReply2.clear();
  m_loggedInUser = user.getUtf8();
  bool ok = false;
  if (mech == kLogin || mech == kPlain || mech == kXoauth2) {
    ImapResultSet set;
    if (mech == kLogin)
      ok = m_imap.loginImap(user, password, set, sp, log);
    else if (mech == kPlain)
      ok = m_imap.authenticatePlain(m_authzId, user, password, set, sp, log);
    else
      ok = m_imap.xoauth2Imap(user, password, set, sp, log);
    setLastResponseLines(set.lines);
    if (ok) ok = set.isOK(true, log);
    m_authReply.append(m_lastResponse.c_str());
  } else if (mech == kCram || mech == kDigest) {
    ok = mech == kCram ? m_imap.authenticateCramMd5(user, password, m_authReply, sp, log)
                       : m_imap.authenticateDigestMd5(user, password, m_authReply, sp, log);
    setLastResponse(std::string(m_authReply.getString(), m_authReply.length()));
    logAuthReply(ok, log);
  }
  if (!ok) m_loggedInUser.clear();
  return ok;
}

bool ClsImap::authenticateLogin(XString& user, XString& password, SocketParams& sp, LogBase& log) {
  return loginStep(kLogin, user, password, sp, log);
}

bool ClsImap::loginX(XString& user, XString& password, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "loginX");
  password.setSecureX(true);
  if (log.verbose()) log.logDataX("login", user);
  log.logData("greeting", trimmedStr(m_greeting.getString()).c_str());
  std::string pw = password.getUtf8();
  if (hostEndsWith(m_connectedToHost, imap_rules::kLoginAsPlainHostSuffix) &&
      pw.find_first_of("\"\\") != std::string::npos &&
      strcasecmp(m_authMethod.c_str(), "LOGIN") == 0)
    m_authMethod = "PLAIN";
  for (char& c : pw) c = 0;
  m_loggedInWithoutUser = false;
  const char* m = m_authMethod.c_str();
  bool ok = false;
  if (strcasecmp(m, "NONE") == 0) {
    log.logInfo("The app chose to bypass authentication...");
    log.logInfo("(This means your app must've set the Imap.AuthMethod property equal to NONE)");
    m_loggedInWithoutUser = true;
    ok = true;
  } else if (strcasecmp(m, "CRAM-MD5") == 0) {
    ok = loginStep(kCram, user, password, sp, log);
  } else if (strcasecmp(m, "DIGEST-MD5") == 0) {
    ok = loginStep(kDigest, user, password, sp, log);
  } else if (strcasecmp(m, "PLAIN") == 0) {
    ok = loginStep(kPlain, user, password, sp, log);
  } else if (StringBuffer(m).containsNoCase("OAUTH2")) {
    ok = loginStep(kXoauth2, user, password, sp, log);
  } else if (strcasecmp(m, "NTLM") == 0) {
    LogContextExitor nctx(log, "authenticateNTLM");
    m_authReply.clear();
    m_authReply2.clear();
    m_loggedInUser = user.getUtf8();
    std::string u = trimmedStr(user.getUtf8());
    bool missing = false;
    if (u.empty() || strcasecmp(u.c_str(), "default") == 0) {
      log.logInfo("Using MS SSPI NTLM...");
      ok = m_imap.authenticateSspiNtlm(user, password, m_domain, m_authReply, missing, sp, log);
    } else {
      ok = m_imap.authenticateNTLM(user, password, m_domain, m_authReply, sp, log);
    }
    setLastResponse(std::string(m_authReply.getString(), m_authReply.length()));
    logAuthReply(ok, log);
    if (ok && m_loggedInUser.empty()) m_loggedInUser = "NTLM_default";
    if (!ok) m_loggedInUser.clear();
    if (!ok && missing) {
      // The fallback sends a password: only over TLS.
      if (!m_imap.isTlsConnection()) {
        log.logError("Not falling back to LOGIN: the connection is not encrypted.");
      } else {
        log.logInfo("Re-trying with LOGIN method...");
        ok = authenticateLogin(user, password, sp, log);
        if (ok)
          log.logInfo("LOGIN method successful.");
        else
          log.logError("LOGIN method failed.");
      }
    }
  } else {
    ok = authenticateLogin(user, password, sp, log);
  }
  password.secureClear();
  return ok;
}

bool ClsImap::Login(XString& user, XString& password, ProgressEvent* pev) {
  password.setSecureX(true);
  Frame f(*this, "Login", pev);
  XString pw;
  pw.setSecureX(true);
  pw.copyFromX(password);
  password.secureClear();
  bool ok = loginX(user, pw, f.sp, m_log);
  pw.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::LoginSecure(ClsSecureString* user, ClsSecureString* password, ProgressEvent* pev) {
  XString u, pw;
  copySecretOf(user, u);
  copySecretOf(password, pw);
  Frame f(*this, "LoginSecure", pev);
  bool ok = loginX(u, pw, f.sp, m_log);
  u.secureClear();
  pw.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::CheckConnection() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CheckConnection");
  LogNull quiet;
  bool ok = m_imap.isConnected(quiet);
  m_log.logInfo(ok ? "Connected" : "Not connected");
  return ok;
}

void ClsImap::ClearSessionLog() {
  CritSecExitor lock(this);
  m_imap.clearSessionLog();
}

}  // namespace varnok
