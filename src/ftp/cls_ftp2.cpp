// ClsFtp2: settings, the method frame, connection and login, single
// commands, the listing faces and the remote file information.
#include "ftp/cls_ftp2.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "certs/cls_cert.h"
#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "data/cls_secure_string.h"
#include "ftp/cls_ftp2_frame.h"
#include "ftp/ftp_text.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tls_hook.h"
#include "smtppop/mail_connection.h"
#include "text/cls_date_time.h"
#include "text/sys_time.h"
#include "text/text_ops.h"

namespace varnok {

using namespace ftp;

ClsFtp2::ClsFtp2() {
  // FTP is not HTTP: through an HTTP proxy every connection is a CONNECT tunnel.
  put_HttpProxyForHttp(false);
  // LoadTaskCaller asks a task for its caller by this same id, so the id set here and the one used
  // there must stay equal.
  m_classId = kClassId;
}

ClsFtp2::~ClsFtp2() = default;

ClsFtp2* ClsFtp2::createNewCls() {
  // Allocation uses nothrow, so a lack of memory gives a null pointer, not an exception, and the
  // caller has to test for it.
  return new (std::nothrow) ClsFtp2();
}

void ClsFtp2::resetContent() {
  // An object that fails the validity check is left untouched. Otherwise the control connection is
  // closed with a throwaway log, so the last error text of the object is not overwritten.
  if (!isValidObject()) return;
  LogNull q;
  SocketParams sp(nullptr);
  m_ftp.disconnect(false, q, sp);
}

ClsFtp2* ClsFtp2::LoadTaskCaller(ClsTask* task) {
  // The static_cast below has no runtime check of its own. It relies on the caller object being
  // looked up with kClassId. A null task gives null.
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  return static_cast<ClsFtp2*>(caller);
}

// ---------------------------------------------------------------- settings

void ClsFtp2::put_Account(XString& v) {
  // A new account, like a new user name, cancels the remembered login check but not the remembered
  // connect check, because the host is unchanged. put_Hostname cancels both.
  m_ftp.m_account = utf8(v);
  m_ftp.m_loginVerified = false;
}

void ClsFtp2::put_Username(XString& v) {
  m_ftp.m_username = utf8(v);
  m_ftp.m_loginVerified = false;
}

void ClsFtp2::put_Hostname(XString& v) {
  // Clean-up is done only when the first 200 bytes are plain ASCII; a name with a byte of 0x80 or
  // more there is stored exactly as given.
  std::string s = utf8(v);
  bool ascii = true;
  for (size_t i = 0; i < s.size() && i < 200; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) ascii = false;
  if (ascii) {
    s = trimmed(s);
    replaceAll(s, "/", "");
    s = lowered(s);
    if (startsWith(s, "ftp:")) replaceAll(s, "ftp:", "");
  }
  m_ftp.m_hostname = s;
  m_ftp.m_connectVerified = false;
  m_ftp.m_loginVerified = false;
}

void ClsFtp2::put_ProxyHostname(XString& v) {
  std::string s = lowered(utf8(v));
  replaceAll(s, "http://", "");
  replaceAll(s, "https://", "");
  replaceAll(s, "/", "");
  m_proxyHostname = s;
}

void ClsFtp2::put_CommandCharset(XString& v) {
  std::string s = trimmed(lowered(utf8(v)));
  // Both spellings end up as one stored form: " UTF8 " becomes "utf8" and then "utf-8", the same
  // text that a successful OPTS UTF8 ON stores.
  if (s == "utf8") s = "utf-8";
  m_ftp.m_commandCharset = s;
}

void ClsFtp2::put_DataProtection(XString& v) {
  std::string s = lowered(trimmed(utf8(v)));
  // Only these three words are accepted. With other text the earlier value stays in force and no
  // error is reported, so a caller who must be sure has to read the property back.
  if (s == "control" || s == "clear" || s == "private") m_ftp.m_dataProtection = s;
}

void ClsFtp2::put_ForcePortIpAddress(XString& v) {
  std::string s = utf8(v);
  // The prefix "bind-" carries a second setting inside the same string. Its five characters are
  // cut off before the address is stored, and a value without it switches binding off again.
  if (startsWith(s, "bind-")) {
    m_ftp.m_forcePortIpAddress = s.substr(5);
    m_ftp.m_bindToForcedIp = true;
  } else {
    m_ftp.m_forcePortIpAddress = s;
    m_ftp.m_bindToForcedIp = false;
  }
}

void ClsFtp2::get_LastReply(XString& out) {
  StringBuffer sb;
  m_ftp.m_lastReply.appendToSb(sb);
  out.setFromSbUtf8(sb);
}

void ClsFtp2::get_SessionLog(XString& out) {
  StringBuffer sb;
  m_ftp.m_sessionLog.appendToSb(sb);
  out.setFromSbUtf8(sb);
}

void ClsFtp2::get_SyncedFiles(XString& out) {
  // The trimmed text is written back to the member, so this getter changes the object's state as
  // well as returning it.
  m_syncedFiles = trimmed(m_syncedFiles);
  out.setFromUtf8(m_syncedFiles.c_str());
}

void ClsFtp2::get_Password(XString& out) {
  LogNull q;
  std::string p = m_ftp.passwordText(q);
  // The output is marked secure before the password goes in. The local plain copy is overwritten
  // afterwards, so this function does not leave a readable password behind in its own buffer.
  out.setSecureX(true);
  out.setFromUtf8(p.c_str());
  secureZero(p.data(), p.size());
}

void ClsFtp2::put_Password(XString& v) {
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "put_Password");
  logVersion(m_log);
  v.setSecureX(true);
  m_ftp.setPassword(v.getUtf8(), m_log);
}

void ClsFtp2::get_ProxyPassword(XString& out) {
  LogNull q;
  StringBuffer sb;
  // The proxy password is held apart from the FTP password, in a secure string opened with
  // m_proxyPasswordKey. Setter and getter must use the same key member or the text cannot be
  // recovered.
  m_proxyPassword.getSecStringSb(m_proxyPasswordKey, sb, q);
  out.setSecureX(true);
  out.setFromSbUtf8(sb);
  sb.secureClear();
}

void ClsFtp2::put_ProxyPassword(XString& v) {
  LogNull q;
  v.setSecureX(true);
  m_proxyPassword.setSecStringUtf8(m_proxyPasswordKey, v.getUtf8(), q);
}

int ClsFtp2::get_ProgressMonSize() {
  // The stored value has 64 bits and the property 32. A negative value or one above 2147483647 is
  // reported as -1 and is not cut down to its low bits.
  int64_t v = m_ftp.m_progressMonSize;
  if (v < 0 || v > INT32_MAX) return -1;
  return static_cast<int>(v);
}

bool ClsFtp2::get_IsConnected() {
  return CheckConnection();
}

bool ClsFtp2::CheckConnection() {
  // No object lock: a running method may hold it. Only the socket layer's
  // view is asked; the release of a dead socket is left to the next method.
  return m_ftp.controlSocketAlive();
}

bool ClsFtp2::get_SslServerCertVerified() {
  Socket2* s = m_ftp.controlSocket();
  return s && s->isTls() && get_RequireSslCertVerify();
}

int ClsFtp2::get_NumFilesAndDirs() {
  LogNull q;
  SocketParams sp(nullptr);
  // The answer is -1 without a live connection and also when the listing fails, so 0 means a
  // directory that was read and has no entries.
  if (!m_ftp.isConnected(false, false, sp, q)) return -1;
  // A property read should not block for long, so both timeouts are capped at 5000 ms for this one
  // listing. Zero is treated like a value that is too large: 0 and 30000 both become 5000, while
  // 2000 stays 2000.
  uint32_t idle = m_ftp.m_idleTimeoutMs, rd = m_ftp.m_readTimeoutMs;
  m_ftp.m_idleTimeoutMs = (idle == 0 || idle > 5000) ? 5000 : idle;
  m_ftp.m_readTimeoutMs = (rd == 0 || rd > 5000) ? 5000 : rd;
  bool allow = m_allowMlsd;
  int n = -1;
  if (m_ftp.ensureDirCache(allow, *this, true, sp, q)) n = m_ftp.numDirEntries();
  // The call can change the flag, and writing it back lets later listings start from the changed
  // value. There must be no early return between the cap and the lines below, or the shortened
  // timeouts would stay in place.
  m_allowMlsd = allow;
  m_ftp.m_idleTimeoutMs = idle;
  m_ftp.m_readTimeoutMs = rd;
  return n;
}

void ClsFtp2::ClearSessionLog() {
  CritSecExitor lock(this);
  m_ftp.clearSessionLog();
}

void ClsFtp2::ClearDirCache() {
  CritSecExitor lock(this);
  m_ftp.clearDirCache();
}

bool ClsFtp2::SetOption(XString& option) {
  FTP_FRAME_FULL("SetOption");
  // The option is matched in lower case but is not trimmed, so a surrounding blank makes it
  // unknown. An unknown option changes nothing and returns false.
  std::string o = lowered(utf8(option));
  if (o == "microsoft-tls-1.2-workaround") {
    m_ftp.m_microsoftTlsWorkaround = true;
    return true;
  }
  if (o == "no-microsoft-tls-1.2-workaround") {
    m_ftp.m_microsoftTlsWorkaround = false;
    return true;
  }
  return false;
}

// The password from a secure string's copy (read before the frame takes this
// object's lock), wiped afterwards.
bool ClsFtp2::passwordFrom(XString& password) {
  m_ftp.setPassword(password.getUtf8(), m_log);
  password.secureClear();
  return true;
}

bool ClsFtp2::SetPassword(ClsSecureString* password) {
  XString s;
  // The secret is copied before the frame is opened, so the lock of the secure string and the lock
  // of this object are not held together.
  copySecretOf(password, s);
  FTP_FRAME_FULL("SetPassword");
  return passwordFrom(s);
}

bool ClsFtp2::SetSecurePassword(ClsSecureString* password) {
  XString s;
  copySecretOf(password, s);
  FTP_FRAME_FULL("SetSecurePassword");
  return passwordFrom(s);
}

void ClsFtp2::SetSslCertRequirement(XString& name, XString& value) {
  CritSecExitor lock(this);
  setSslCertRequirement(name, value);
}

bool ClsFtp2::SetSslClientCert(ClsCert* cert) {
  // Both objects are locked in one step, because the certificate and its sources are read from the
  // other object while this one is being changed.
  CritSecPairExitor both(this, cert);
  FTP_FRAME_FULL("SetSslClientCert");
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  bool ok = false;
  if (!c) {
    // A null argument, or an object without a certificate, removes the client certificate set
    // earlier. The call still returns false, so a caller cannot take the removal for a successful
    // set.
    setClientCertChain(nullptr);
    m_log.logError("No certificate.");
  } else {
    ok = buildSslClientCertChain(c, *cert->getSources(), m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::SetSslClientCertPem(XString& pemOrPath, XString& password) {
  // The password is marked secure before the frame and the loading start, so it already has that
  // mark when its text is read.
  password.setSecureX(true);
  FTP_FRAME_FULL("SetSslClientCertPem");
  bool ok = loadSslClientCertPem(pemOrPath, password.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::SetSslClientCertPfx(XString& pfxPath, XString& password) {
  password.setSecureX(true);
  FTP_FRAME_FULL("SetSslClientCertPfx");
  bool ok = loadSslClientCertPfx(pfxPath, password.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- shared steps

void ClsFtp2::forcePassiveForHttpProxy(LogBase& log) {
  // In active mode the server opens the data connection back to the client, which an HTTP CONNECT
  // tunnel cannot carry. The proxy counts only when it has both a host name and a nonzero port.
  // The switch is stored in the setting itself and is not undone after the transfer.
  XString host;
  get_HttpProxyHostname(host);
  if (!m_ftp.m_passive && !host.isEmpty() && get_HttpProxyPort() != 0) {
    log.logInfo("Forcing passive mode because an HTTP proxy is used.");
    m_ftp.m_passive = true;
  }
}

void ClsFtp2::logProgressMonitoring(LogBase& log) {
  LogContextExitor ctx(log, "ProgressMonitoring");
  log.logData("enabled", "no");
  log.logDataInt("heartbeatMs", m_heartbeatMs);
  log.logDataUint32("sendBufferSize", m_ftp.m_sendChunkSize);
}

void ClsFtp2::ftpServerInfo(LogBase& log) {
  LogContextExitor ctx(log, "ftpServerInfo");
  if (!m_ftp.m_greeting.empty()) log.logData("greeting", m_ftp.m_greeting.c_str());
  if (!m_ftp.m_featReply.empty()) log.logData("features", m_ftp.m_featReply.c_str());
  if (!m_ftp.m_systReply.empty()) log.logData("syst", m_ftp.m_systReply.c_str());
}

void ClsFtp2::applyAutoFix(LogBase& log) {
  // This has to run before the connection is made, since it rewrites the TLS flags that the
  // connect step uses. Ports other than 990 and 21 are left as the caller set them.
  if (!m_autoFix) return;
  if (m_ftp.m_port == 990) {
    // The messages are written only if a flag will really change; the three assignments below are
    // harmless when the flags already say implicit TLS.
    if (m_ftp.m_authTls || m_ftp.m_authSsl || !m_ftp.m_ssl) {
      log.logInfo("AutoFix: Using implicit SSL/TLS because port is 990.");
      log.logInfo("To prevent auto-fix, set the AutoFix property = False/0");
    }
    m_ftp.m_authTls = false;
    m_ftp.m_authSsl = false;
    m_ftp.m_ssl = true;
  } else if (m_ftp.m_port == 21 && m_ftp.m_ssl) {
    log.logInfo("AutoFix: Port is 21, thefore should not be implicit SSL/TLS.");
    log.logInfo("To prevent auto-fix, set the AutoFix property = False/0");
    m_ftp.m_ssl = false;
    // TLS asked stays TLS: explicit TLS on the plain port.
    if (!m_ftp.m_authSsl) m_ftp.m_authTls = true;
  }
}

bool ClsFtp2::argsClean(std::initializer_list<XString*> args) {
  for (XString* a : args) {
    // The length is passed along with the pointer, so a NUL inside the text is seen and does not
    // simply end the check. Null entries in the list are skipped. On the FTP control connection a
    // line break ends a command, so a break inside an argument would start a second one.
    if (a && hasLineBreakOrNul(std::string_view(a->getUtf8(), a->getSizeUtf8()))) {
      m_log.logError("An argument holds CR, LF or NUL; nothing was sent.");
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- connect

bool ClsFtp2::connectAndLoginInner(bool connect, bool login, SocketParams& sp) {
  LogBase& log = m_log;
  if (connect) m_ftp.m_controlIsExplicitTls = false;
  XString opts;
  get_UncommonOptions(opts);
  std::string o = lowered(utf8(opts));
  // The longer word must be tested first: "nopersistdatalistensocket" contains
  // "persistdatalistensocket", so the other order would turn the option on when it was meant to be
  // turned off. With neither word present the current setting stays.
  if (o.find("nopersistdatalistensocket") != std::string::npos)
    m_ftp.m_persistDataListenSocket = false;
  else if (o.find("persistdatalistensocket") != std::string::npos)
    m_ftp.m_persistDataListenSocket = true;
  logProgressMonitoring(log);
  // The login texts are checked before any connection is opened, so a bad setting fails without
  // network traffic. The proxy name and password are checked even if no proxy method is chosen.
  if (login) {
    std::string pass = m_ftp.passwordText(log);
    StringBuffer pp;
    m_proxyPassword.getSecStringSb(m_proxyPasswordKey, pp, log);
    bool bad = hasLineBreakOrNul(m_ftp.m_username) || hasLineBreakOrNul(pass) ||
               hasLineBreakOrNul(m_ftp.m_account) || hasLineBreakOrNul(m_proxyUsername) ||
               hasLineBreakOrNul(std::string_view(pp.getString(), pp.length()));
    // Both plain copies are wiped before the result is tested, so the early return below cannot
    // skip the wiping.
    secureZero(pass.data(), pass.size());
    pp.secureClear();
    if (bad) {
      log.logError("A login setting holds CR, LF or NUL; nothing was sent.");
      return false;
    }
  }
  if (connect) {
    // The flags are logged only after this call, so the log shows the values that the connect
    // really uses.
    applyAutoFix(log);
    m_connectFailReason = 0;
    if (m_ftp.m_ssl) log.logInfo("Using Implicit SSL");
    log.logDataInt("ImplicitSsl", m_ftp.m_ssl ? 1 : 0);
    log.logDataInt("AuthTls", m_ftp.m_authTls ? 1 : 0);
    log.logDataInt("AuthSsl", m_ftp.m_authSsl ? 1 : 0);
    XString cip;
    get_ClientIpAddress(cip);
    if (!cip.isEmpty()) log.logDataX("ClientIpAddr", cip);
    bool ok = m_proxyMethod != 0 ? m_ftp.ProxyConnect(*this, m_proxyHostname, m_proxyPort, sp, log)
                                 : m_ftp.ftpConnect(*this, sp, log);
    // The reason is taken over before the result is tested, because a failed connect is the case
    // in which the caller wants to read it.
    m_connectFailReason = sp.m_connectFailReason;
    if (!ok) {
      log.logError(m_proxyMethod != 0 ? "Failed to connect to FTP proxy."
                                      : "Failed to connect to FTP server.");
      return false;
    }
    // ConnectOnly ends here. Login, SYST, FEAT and OPTS are then done by LoginAfterConnectOnly,
    // which enters this method with connect set to false.
    if (!login) return true;
  }
  std::string user = lowered(trimmed(m_ftp.m_username));
  // This user name is a switch and not an account. It is compared without regard to case or outer
  // blanks, and the result of SITE AUTH becomes the result of the whole login, with no SYST, FEAT
  // or OPTS afterwards.
  if (user == "site-auth") {
    log.logInfo("Sending SITE AUTH ");
    int status = 0;
    std::string reply;
    return m_ftp.simpleCommand("SITE", "AUTH", false, 200, 299, status, reply, sp, log);
  }
  if (m_proxyMethod != 0) {
    log.logDataInt("ProxyMethod", m_proxyMethod);
    log.logData("ProxyUsername", m_proxyUsername.c_str());
    StringBuffer pp;
    m_proxyPassword.getSecStringSb(m_proxyPasswordKey, pp, log);
    // The password now exists in two buffers. The first is cleared at once, and the second is
    // wiped before the login result is tested, so both are gone on failure too.
    std::string ppass(pp.getString(), pp.length());
    pp.secureClear();
    bool ok = m_ftp.loginViaProxy(m_proxyMethod, m_proxyUsername, ppass, log, sp);
    secureZero(ppass.data(), ppass.size());
    if (!ok) {
      // A refused proxy login and a refused direct login give the same reason, 301. It replaces
      // the value left by the connect step, so callers can tell a login failure from a connect
      // failure.
      m_connectFailReason = 301;
      return false;
    }
  } else if (m_ftp.m_username.empty()) {
    // An empty user name is not an error. The method goes on to SYST, FEAT and OPTS as it does
    // after a real login.
    log.logInfo("Skipping authentication, no username");
  } else {
    log.logInfo("Logging in...");
    if (!m_ftp.Login(log, sp)) {
      m_connectFailReason = 301;
      // A server that let a reply time out is not waited for once more.
      m_ftp.closeControlNoQuit(sp.m_timedOut ? _vnFtp2::kFailedCloseMs : 2000);
      return false;
    }
  }
  log.logInfo("Login successful.");
  std::string out;
  if (m_ftp.m_autoSyst) {
    if (m_ftp.syst(out, log, sp)) {
      log.logData("Syst", out.c_str());
      if (out.find("MVS z/OS") != std::string::npos) {
        log.logInfo("FEAT command not supported on this type of FTP server.");
        // This clears the setting itself and not a local copy, so FEAT is skipped below and also
        // on later connects of this object until the setting is turned on again.
        m_ftp.m_autoFeat = false;
      }
    } else {
      // A failed SYST, like a failed FEAT below, is only logged. The login stands unless the
      // control connection is gone, which is checked at the end.
      log.logError("SYST command failed");
    }
  } else {
    log.logInfo("Did not automatically send SYST command after connect.");
  }
  if (m_ftp.m_autoFeat) {
    if (!m_ftp.feat(m_proxyMethod != 0, out, log, sp)) log.logError("FEAT command failed");
  } else {
    log.logInfo("Did not automatically send FEAT command after connect.");
  }
  // The server's UTF-8 feature flag is read only after the FEAT step, so that this connection's
  // FEAT has had its turn before the choice is made.
  if (m_ftp.m_autoOptsUtf8 && m_ftp.m_featUtf8) {
    log.logInfo("Sending OPTS UTF8 ON");
    int status = 0;
    std::string reply;
    // A server that merely refuses the command keeps the login, and the command charset stays as
    // it was. The login fails only if the exchange was aborted, hit a fatal error or lost the
    // connection.
    if (m_ftp.simpleCommand("OPTS", "UTF8 ON", false, 200, 299, status, reply, sp, log))
      m_ftp.m_commandCharset = "utf-8";
    else if (sp.m_aborted || sp.m_fatalError || sp.m_connectionClosed)
      return false;
  }
  // A SYST or FEAT reply that was cut off closed the connection.
  if (!m_ftp.controlSocket()) {
    log.logError("The control connection was closed after login; the connect fails.");
    return false;
  }
  return true;
}

bool ClsFtp2::connectAndLogin(const char* logName, bool connect, bool login) {
  bool ok;
  {
    Frame frame(this, m_log, logName);
    // Each attempt gets its own SocketParams, so abort, timeout and error flags from a first try
    // cannot affect the retry in Connect.
    SocketParams sp(nullptr);
    ok = connectAndLoginInner(connect, login, sp);
    logSuccessFailure(ok);
  }
  return ok;
}

bool ClsFtp2::Connect(ProgressEvent*) {
  // The lock is held over both attempts and the pause between them, so another method that takes
  // it cannot get in halfway. The frame inside takes the same lock again on this thread.
  CritSecExitor lock(this);
  if (connectAndLogin("Connect_Ftp2", true, true)) return true;
  XString xml;
  get_LastErrorXml(xml);
  std::string x = utf8(xml);
  // The retry is decided from the text of the log: a socket error together with an empty initial
  // response, meaning that no greeting was read. Renaming either log tag would silently turn the
  // retry off. Other failures, such as a refused login, are returned at once.
  if (x.find("SOCKET_ERROR") != std::string::npos &&
      x.find("<initialResponse></initialResponse>") != std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // There is one retry only, after half a second; its result is final, and its log is the one
    // the caller sees.
    return connectAndLogin("Connect_Ftp2", true, true);
  }
  return false;
}

bool ClsFtp2::ConnectOnly(ProgressEvent*) {
  CritSecExitor lock(this);
  return connectAndLogin("ConnectOnly_Ftp2", true, false);
}

bool ClsFtp2::LoginAfterConnectOnly(ProgressEvent*) {
  // With connect set to false, the explicit TLS flag and the connect fail reason from ConnectOnly
  // are kept. Only a failed login overwrites the reason, with 301.
  return connectAndLogin("LoginAfterConnectOnly", false, true);
}

bool ClsFtp2::Disconnect(ProgressEvent*) {
  FTP_FRAME("Disconnect");
  SocketParams sp(nullptr);
  const bool delivered = m_ftp.disconnect(true, m_log, sp);
  logSuccessFailure(delivered);
  return delivered;
}

bool ClsFtp2::SendCommand(XString& command, XString& out, ProgressEvent*) {
  FTP_FRAME_FULL("SendCommand");
  out.clear();
  std::string c = utf8(command);
  // This is a local command that never reaches the server. "NextDownloadStartLoc 1000" stores 1000
  // as the start of the next download and answers "OK". The word is matched with its exact upper
  // and lower case and only at the very start.
  if (startsWith(c, "NextDownloadStartLoc")) {
    c.erase(0, std::strlen("NextDownloadStartLoc"));
    int64_t v = 0;
    readInt64(trimmed(c), v);
    m_ftp.m_nextDownloadStart = v;
    m_ftp.m_nextDownloadStartSet = true;
    out.setFromUtf8("OK");
    return true;
  }
  while (!c.empty() && (c.back() == '\r' || c.back() == '\n')) c.pop_back();
  // Line ends at the end of the text have been removed by now, so a caller may pass a complete
  // command line. For PASS and ACCT the argument is kept out of the log: "pass abc" is logged as
  // "PASS *". PASV does not match and is logged in full.
  bool secret = startsWith(uppered(trimmed(c)), "PASS") || startsWith(uppered(trimmed(c)), "ACCT");
  m_log.logData("command", secret ? (uppered(trimmed(c)).substr(0, 4) + " *").c_str() : c.c_str());
  // Only breaks inside the text can still be found here. They are refused, since the server would
  // read what follows as another command.
  if (hasLineBreakOrNul(c)) {
    m_log.logError("The command holds CR, LF or NUL; nothing was sent.");
    logSuccessFailure(false);
    return false;
  }
  SocketParams sp(nullptr);
  int status = 0;
  std::string reply;
  // Only replies from 200 to 299 count as success, so an intermediate 331 returns false. The reply
  // text is handed out in both cases, letting the caller read why a command failed.
  bool ok = m_ftp.simpleCommand("QUOTE", c.c_str(), false, 200, 299, status, reply, sp, m_log);
  out.setFromUtf8(reply.c_str());
  m_log.logDataInt("statusCode", status);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::Quote(XString& command, ProgressEvent*) {
  FTP_FRAME("Quote");
  std::string c = utf8(command);
  while (!c.empty() && (c.back() == '\r' || c.back() == '\n')) c.pop_back();
  // The trimmed upper-case copy serves only the test and the log. The command is sent from c, with
  // its own case and blanks.
  std::string u = uppered(trimmed(c));
  bool secret = startsWith(u, "PASS") || startsWith(u, "ACCT");
  m_log.logData("cmd", secret ? (u.substr(0, 4) + " *").c_str() : c.c_str());
  if (hasLineBreakOrNul(c)) {
    m_log.logError("The command holds CR, LF or NUL; nothing was sent.");
    logSuccessFailure(false);
    return false;
  }
  SocketParams sp(nullptr);
  bool ok = m_ftp.quote(c.c_str(), sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::Site(XString& params, ProgressEvent*) {
  FTP_FRAME("Site");
  bool ok = false;
  // A refused argument leaves ok false, so the failure is logged in the same place as a failure
  // reported by the server.
  if (argsClean({&params})) {
    SocketParams sp(nullptr);
    ok = m_ftp.site(params.getUtf8(), sp, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::Syst(XString& out, ProgressEvent*) {
  FTP_FRAME("Syst");
  SocketParams sp(nullptr);
  std::string s;
  bool ok = m_ftp.syst(s, m_log, sp);
  out.setFromUtf8(s.c_str());
  return ok;
}

bool ClsFtp2::Feat(XString& out, ProgressEvent*) {
  FTP_FRAME("Feat");
  SocketParams sp(nullptr);
  std::string s;
  // The first argument tells whether an FTP proxy is in use, just as the automatic FEAT after
  // login does. The output is set even on failure.
  bool ok = m_ftp.feat(m_proxyMethod != 0, s, m_log, sp);
  out.setFromUtf8(s.c_str());
  return ok;
}

bool ClsFtp2::Stat(XString& out, ProgressEvent*) {
  FTP_FRAME("Stat");
  SocketParams sp(nullptr);
  std::string s;
  bool ok = m_ftp.stat(s, sp, m_log);
  out.setFromUtf8(s.c_str());
  return ok;
}

bool ClsFtp2::Noop(ProgressEvent*) {
  FTP_FRAME("Noop");
  SocketParams sp(nullptr);
  return m_ftp.noop(sp, m_log);
}

bool ClsFtp2::ClearControlChannel(ProgressEvent*) {
  FTP_FRAME("ClearControlChannel");
  SocketParams sp(nullptr);
  bool ok = m_ftp.clearControlChannel(m_log, sp);
  if (ok) m_log.logInfo("Success.");
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::ConvertToTls(ProgressEvent*) {
  FTP_FRAME("ConvertToTls");
  logProgressMonitoring(m_log);
  SocketParams sp(nullptr);
  // The order matters: the TLS request is made only if the connection check passed, since the &&
  // stops at the first false.
  bool ok = m_ftp.checkConnected(m_log) && m_ftp.authTls(*this, m_log, sp);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::GetCurrentRemoteDir(XString& out, ProgressEvent*) {
  FTP_FRAME("GetCurrentRemoteDir");
  SocketParams sp(nullptr);
  std::string d;
  bool ok = m_ftp.pwd(false, d, sp, m_log);
  // On failure the caller gets an empty string, so a partly read directory name is never handed
  // out.
  out.setFromUtf8(ok ? d.c_str() : "");
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::pathCommand(XString& path, PathOp op) {
  bool ok = false;
  if (argsClean({&path})) {
    SocketParams sp(nullptr);
    // The operation arrives as a pointer to a member function, which lets four public methods
    // share the argument check and the result logging. The caller must have opened the frame
    // already, because the log is written here.
    ok = (m_ftp.*op)(utf8(path), false, sp, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::ChangeRemoteDir(XString& dir, ProgressEvent*) {
  FTP_FRAME("ChangeRemoteDir");
  m_log.logDataX("dir", dir);
  return pathCommand(dir, &_vnFtp2::changeRemoteDir);
}

bool ClsFtp2::CreateRemoteDir(XString& dir, ProgressEvent*) {
  FTP_FRAME("CreateRemoteDir");
  m_log.logDataX("dir", dir);
  return pathCommand(dir, &_vnFtp2::createRemoteDir);
}

bool ClsFtp2::RemoveRemoteDir(XString& dir, ProgressEvent*) {
  FTP_FRAME("RemoveRemoteDir");
  m_log.logDataBracketed("dir", dir.getUtf8());
  return pathCommand(dir, &_vnFtp2::removeRemoteDir);
}

bool ClsFtp2::DeleteRemoteFile(XString& filename, ProgressEvent*) {
  FTP_FRAME("DeleteRemoteFile");
  m_log.logDataBracketed("filename", filename.getUtf8());
  return pathCommand(filename, &_vnFtp2::deleteFile);
}

bool ClsFtp2::RenameRemoteFile(XString& existing, XString& newName, ProgressEvent*) {
  FTP_FRAME("RenameRemoteFile");
  m_log.logDataX("existingFilename", existing);
  m_log.logDataX("newFilename", newName);
  bool ok = false;
  if (argsClean({&existing, &newName})) {
    SocketParams sp(nullptr);
    ok = m_ftp.renameFile(utf8(existing), utf8(newName), sp, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::SetTypeBinary(ProgressEvent*) {
  FTP_FRAME("SetTypeBinary");
  SocketParams sp(nullptr);
  return m_ftp.setTransferMode(true, true, false, sp, m_log);
}

bool ClsFtp2::SetTypeAscii(ProgressEvent*) {
  FTP_FRAME("SetTypeAscii");
  SocketParams sp(nullptr);
  return m_ftp.setTransferMode(false, true, false, sp, m_log);
}

bool ClsFtp2::SetModeZ(ProgressEvent*) {
  FTP_FRAME("SetModeZ");
  SocketParams sp(nullptr);
  bool ok = m_ftp.setMode("Z", m_log, sp);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::NlstXml(XString& pattern, XString& out, ProgressEvent*) {
  FTP_FRAME("NlstXml");
  out.clear();
  logProgressMonitoring(m_log);
  // This must come before the fetch, because the listing travels over a data connection and the
  // mode is chosen when that is set up.
  forcePassiveForHttpProxy(m_log);
  SocketParams sp(nullptr);
  std::string x;
  bool ok = m_ftp.fetchNlstXml(utf8(pattern), x, *this, false, m_log, sp);
  if (ok && m_log.verbose()) logDataQP(m_log, "xmlListingQP", x.c_str());
  out.setFromUtf8(x.c_str());
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::GetXmlDirListing(XString& pattern, XString& out, ProgressEvent*) {
  FTP_FRAME_FULL("GetXmlDirListing");
  out.clear();
  ftpServerInfo(m_log);
  logProgressMonitoring(m_log);
  forcePassiveForHttpProxy(m_log);
  m_log.logData("dirListingCharset", m_ftp.m_dirListingCharset.c_str());
  m_log.logDataX("pattern", pattern);
  SocketParams sp(nullptr);
  std::string x;
  bool allow = m_allowMlsd;
  bool ok = m_ftp.buildXmlDirListing(utf8(pattern), allow, x, *this, false, m_log, sp);
  // The flag is written back even if the listing failed, so a change made during the failed
  // attempt is kept for the next one.
  m_allowMlsd = allow;
  // The listing is copied into the log only in verbose mode and below 32768 bytes, so a large
  // directory does not swell the log. The caller's output has no such limit.
  if (ok && m_log.verbose() && x.size() < 32768) logDataQP(m_log, "xmlListingQP", x.c_str());
  out.setFromUtf8(x.c_str());
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::GetTextDirListing(XString& pattern, XString& out, ProgressEvent*) {
  FTP_FRAME("GetTextDirListing");
  out.clear();
  ftpServerInfo(m_log);
  logProgressMonitoring(m_log);
  forcePassiveForHttpProxy(m_log);
  m_log.logData("dirListingCharset", m_ftp.m_dirListingCharset.c_str());
  SocketParams sp(nullptr);
  std::string t;
  bool ok = m_ftp.fetchTextDirListing(utf8(pattern), t, *this, false, m_log, sp);
  if (ok && m_log.verbose() && t.size() < 32768) logDataQP(m_log, "textListingQP", t.c_str());
  out.setFromUtf8(t.c_str());
  logSuccessFailure(ok);
  return ok;
}

ClsCert* ClsFtp2::GetSslServerCert() {
  FTP_FRAME_FULL("GetSslServerCert");
  Socket2* s = m_ftp.controlSocket();
  // Null is returned for three different reasons: no connection, no server certificate, or no
  // object created. Only the log tells them apart.
  if (!s) {
    m_log.logError("Must be connected to get the server cert.");
    logSuccessFailure(false);
    return nullptr;
  }
  CertPtr c = serverCertOf(s, m_sysCerts.get(), m_log);
  if (!c) {
    m_log.logError("Failed to get remote server cert.");
    logSuccessFailure(false);
    return nullptr;
  }
  ClsCert* cert = ClsCert::createFromCert(c, m_log);
  if (!cert) m_log.logError("Failed to create cert.");
  logSuccessFailure(cert != nullptr);
  return cert;
}

// ---------------------------------------------------------------- file information

bool ClsFtp2::listingReady(SocketParams& sp) {
  // The index getters call this first. It makes sure there is a directory listing before an index
  // is looked up, so the first getter may cause network traffic and fail for network reasons,
  // while later ones can use the cache.
  forcePassiveForHttpProxy(m_log);
  bool allow = m_allowMlsd;
  bool ok = m_ftp.ensureDirCache(allow, *this, false, sp, m_log);
  m_allowMlsd = allow;
  if (!ok) m_log.logError("Failed to get directory contents");
  return ok;
}

int ClsFtp2::getDirCount(bool quiet, SocketParams& sp) {
  forcePassiveForHttpProxy(m_log);
  bool allow = m_allowMlsd;
  bool ok = m_ftp.ensureDirCache(allow, *this, quiet, sp, m_log);
  m_allowMlsd = allow;
  // -1 stands for a failed listing, so that an empty directory can be reported as 0.
  return ok ? m_ftp.numDirEntries() : -1;
}

// The text getters differ only in the FtpEntry member they read, which must offer c_str(). The
// method name is also turned into the name used in the log. An index without an entry returns
// false with empty output, the same as a failed listing.
#define INDEX_TEXT(Method, field)                 \
  bool ClsFtp2::Method(int index, XString& out) { \
    FTP_FRAME(#Method);                           \
    out.clear();                                  \
    SocketParams sp(nullptr);                     \
    if (!listingReady(sp)) {                      \
      logSuccessFailure(false);                   \
      return false;                               \
    }                                             \
    const FtpEntry* e = m_ftp.entry(index);       \
    if (e) out.setFromUtf8(e->field.c_str());     \
    logSuccessFailure(e != nullptr);              \
    return e != nullptr;                          \
  }

INDEX_TEXT(GetFilename, name)
INDEX_TEXT(GetPermType, permType)
INDEX_TEXT(GetPermissions, permissions)
INDEX_TEXT(GetOwner, owner)
INDEX_TEXT(GetGroup, group)

bool ClsFtp2::GetIsDirectory(int index) {
  FTP_FRAME("GetIsDirectory");
  SocketParams sp(nullptr);
  // False can mean a plain file or a listing that failed; the log holds the difference.
  if (!listingReady(sp)) return false;
  return m_ftp.getIsDirectory(index, sp, m_log);
}

bool ClsFtp2::GetIsSymbolicLink(int index) {
  FTP_FRAME("GetIsSymbolicLink");
  SocketParams sp(nullptr);
  if (!listingReady(sp)) return false;
  const FtpEntry* e = m_ftp.entry(index);
  return e && e->isSymlink;
}

int64_t ClsFtp2::GetSize64(int index) {
  FTP_FRAME("GetSize64");
  logProgressMonitoring(m_log);
  SocketParams sp(nullptr);
  if (!listingReady(sp)) return -1;
  const FtpEntry* e = m_ftp.entry(index);
  // The two failures give different values: -1 if the listing could not be read, 0 if the index
  // has no entry. A caller therefore cannot tell a bad index from an empty file.
  return e ? e->size : 0;
}

int ClsFtp2::GetSize(int index) {
  FTP_FRAME("GetSize");
  logProgressMonitoring(m_log);
  SocketParams sp(nullptr);
  if (!listingReady(sp)) return -1;
  const FtpEntry* e = m_ftp.entry(index);
  int64_t v = e ? e->size : 0;
  // The sign is tested before the cast, since a negative number would turn into a huge unsigned
  // one. 5000000000 has bits above the low 32 and stops here. 3000000000 passes this test and is
  // stopped by the next, because it exceeds 2147483647.
  if (v < 0 || (static_cast<uint64_t>(v) >> 32)) {
    m_log.logError("Size to large for 32-bits");
    return -1;
  }
  if (v > INT32_MAX) {
    m_log.logError("Size to large for 32-bits.");
    return -1;
  }
  return static_cast<int>(v);
}

bool ClsFtp2::GetSizeStr(int index, XString& out) {
  FTP_FRAME("GetSizeStr");
  out.clear();
  SocketParams sp(nullptr);
  if (!listingReady(sp)) return false;
  const FtpEntry* e = m_ftp.entry(index);
  // The size is written as 64-bit decimal text, so files too large for GetSize still work. An
  // index without an entry gives "0" and true.
  out.appendInt64(e ? e->size : 0);
  m_log.logDataX("retval", out);
  return true;
}

bool ClsFtp2::timeAt(int index, bool create, VarnokSysTime& out) {
  const FtpEntry* e = m_ftp.entry(index);
  if (!e) return false;
  out.setFromUnixTime64(true, create ? e->createTime : e->lastModTime);
  // A Unix time cannot say how exact it is. Listings often show a date alone, so these two flags
  // are taken from the entry, and after the conversion, so that the entry has the last word.
  out.hasTimeOfDay = e->hasTime;
  out.hasSeconds = e->hasSeconds;
  return true;
}

static ClsDateTime* dateObject(const VarnokSysTime& t) {
  // The new object is handed on with the reference it was created with, so whoever receives it has
  // to release it. The result is null if it could not be created.
  ClsDateTime* d = ClsDateTime::createNewCls();
  if (d) d->setFromSysTime(t);
  return d;
}

// The RFC 822 text of a time that was found.
static bool rfc822Of(bool found, VarnokSysTime& t, XString& out) {
  if (found) t.getRfc822String(out);
  return found;
}

bool ClsFtp2::listedTime(int index, bool create, VarnokSysTime& out) {
  SocketParams sp(nullptr);
  if (!listingReady(sp)) return false;
  if (timeAt(index, create, out)) return true;
  // The numbers tell the cases apart in a log: 9 and 14 are lookups by index, 11 and 13 lookups by
  // name, for creation and modification time in that order.
  m_log.logError(create ? "Failed to get directory information (9)"
                        : "Failed to get directory information (14)");
  m_log.logDataInt("index", index);
  return false;
}

ClsDateTime* ClsFtp2::GetCreateDt(int index) {
  FTP_FRAME("GetCreateDt");
  VarnokSysTime t;
  return listedTime(index, true, t) ? dateObject(t) : nullptr;
}

bool ClsFtp2::GetCreateTimeStr(int index, XString& out) {
  FTP_FRAME("GetCreateTimeStr");
  out.clear();
  VarnokSysTime t;
  // The time is passed by reference, so it has been filled by the time rfc822Of starts, whatever
  // the order in which the arguments are evaluated. The same holds for the other text getters for
  // times.
  return rfc822Of(listedTime(index, true, t), t, out);
}

ClsDateTime* ClsFtp2::GetLastModDt(int index) {
  FTP_FRAME("GetLastModDt");
  VarnokSysTime t;
  return listedTime(index, false, t) ? dateObject(t) : nullptr;
}

bool ClsFtp2::GetLastModifiedTimeStr(int index, XString& out) {
  FTP_FRAME("GetLastModifiedTimeStr");
  out.clear();
  VarnokSysTime t;
  return rfc822Of(listedTime(index, false, t), t, out);
}

int ClsFtp2::GetDirCount(ProgressEvent*) {
  FTP_FRAME("GetDirCount");
  m_log.logData("listPattern", m_ftp.listPattern().c_str());
  SocketParams sp(nullptr);
  int n = getDirCount(false, sp);
  m_log.logDataInt("N", n);
  if (n != -1) logSuccessFailure(true);
  return n;
}

int64_t ClsFtp2::getSize64ByName(const std::string& name, SocketParams& sp) {
  LogContextExitor ctx(m_log, "getSize64ByName");
  forcePassiveForHttpProxy(m_log);
  // Sizes are sought in order of cost: a fresh cached listing, then SIZE, then a new listing. A
  // name missing from the cache is not yet a failure and falls through to the next step.
  if (m_ftp.isDirCacheFresh()) {
    int64_t v = m_ftp.getSizeByName(name);
    if (v >= 0) {
      if (m_log.verbose()) m_log.logInfo("Size information is already cached.");
      return v;
    }
  }
  if (m_ftp.m_featSize) {
    if (m_log.verbose()) m_log.logInfo("Getting size via SIZE command.");
    std::string s;
    // If the server offers SIZE, its answer is final. A failed command or an unreadable number
    // gives -1, and no listing is tried.
    if (!m_ftp.sizeCmd(true, true, name, s, sp, m_log)) return -1;
    int64_t v = 0;
    return readInt64(s, v) ? v : -1;
  }
  if (m_log.verbose()) m_log.logInfo("Fetching directory listing for file size information..");
  // The caller's pattern could hide the file, for example "*.txt" when a .zip is asked for, so all
  // names are listed this once. The saved pattern is restored on success and on failure alike, so
  // no return may be added in between.
  std::string saved = m_ftp.listPattern();
  m_ftp.resetListPattern("*");
  bool allow = m_allowMlsd;
  bool ok = m_ftp.ensureDirCache(allow, *this, true, sp, m_log);
  m_allowMlsd = allow;
  int64_t v = ok ? m_ftp.getSizeByName(name) : -1;
  if (!ok) m_log.logError("Failed to get directory contents");
  m_ftp.setListPattern(saved);
  return v;
}

int ClsFtp2::GetSizeByName(XString& name, ProgressEvent*) {
  FTP_FRAME("GetSizeByName");
  m_log.logDataX("fileName", name);
  m_log.logData("commandCharset", m_ftp.m_commandCharset.c_str());
  if (!argsClean({&name})) return -1;
  SocketParams sp(nullptr);
  int64_t v = getSize64ByName(utf8(name), sp);
  // A negative size means not found or failed and ends quietly here. The two range tests below
  // then sort out sizes that do not fit, in the same way as GetSize.
  if (v < 0) return -1;
  if (static_cast<uint64_t>(v) >> 32) {
    m_log.logError("Size to large for 32-bits");
    return -1;
  }
  if (v > INT32_MAX) {
    m_log.logError("Size to large for 32-bits.");
    return -1;
  }
  m_log.logDataInt64("sizeInBytes", v);
  logSuccessFailure(true);
  return static_cast<int>(v);
}

int64_t ClsFtp2::GetSizeByName64(XString& name, ProgressEvent*) {
  FTP_FRAME("GetSizeByName");
  m_log.logDataX("filePath", name);
  m_log.logData("commandCharset", m_ftp.m_commandCharset.c_str());
  if (!argsClean({&name})) return -1;
  SocketParams sp(nullptr);
  int64_t v = getSize64ByName(utf8(name), sp);
  m_log.logDataInt64("sizeInBytes", v);
  // A failure still passes through here: -1 is logged as the size and returned, and only the
  // success line is left out.
  if (v >= 0) logSuccessFailure(true);
  return v;
}

bool ClsFtp2::GetSizeStrByName(XString& name, XString& out, ProgressEvent*) {
  FTP_FRAME("GetSizeStrByName");
  out.clear();
  m_log.logDataX("fileName", name);
  m_log.logData("commandCharset", m_ftp.m_commandCharset.c_str());
  if (!argsClean({&name})) return false;
  SocketParams sp(nullptr);
  int64_t v = getSize64ByName(utf8(name), sp);
  if (v < 0) return false;
  out.appendInt64(v);
  return true;
}

bool ClsFtp2::timeByName(const std::string& name, bool create, VarnokSysTime& out,
                         SocketParams& sp) {
  // MDTM reports the modification time only, so a creation time is always taken from the listing.
  // If MDTM fails, the listing is used for the modification time as well.
  if (!create && m_ftp.m_featMdtm) {
    int p[6];
    if (m_ftp.getMdtm(name, p, sp, m_log)) {
      struct tm tm {};
      // struct tm counts years from 1900 and months from 0, so 2024, 3, 15 becomes 124, 2, 15.
      // timegm reads the fields as UTC, which is what MDTM sends; mktime would shift the result by
      // the local time zone.
      tm.tm_year = p[0] - 1900;
      tm.tm_mon = p[1] - 1;
      tm.tm_mday = p[2];
      tm.tm_hour = p[3];
      tm.tm_min = p[4];
      tm.tm_sec = p[5];
      out.setFromUnixTime64(true, static_cast<int64_t>(timegm(&tm)));
      return true;
    }
  }
  if (!listingReady(sp)) return false;
  // A negative index means that the name is not in the listing. It is caught here so that the log
  // can name the file.
  int i = m_ftp.findDirEntryIndex(name);
  if (i < 0) {
    m_log.logError(create ? "Failed to get directory information (11)"
                          : "Failed to get directory information (13)");
    m_log.logData("filename", name.c_str());
    return false;
  }
  return timeAt(i, create, out);
}

bool ClsFtp2::namedTime(XString& name, bool create, bool logCharset, VarnokSysTime& out) {
  m_log.logDataX("fileName", name);
  // The flag changes only what is logged; the lookup is the same for the object getters and the
  // text getters.
  if (logCharset) m_log.logData("commandCharset", m_ftp.m_commandCharset.c_str());
  if (!argsClean({&name})) return false;
  SocketParams sp(nullptr);
  return timeByName(utf8(name), create, out, sp);
}

ClsDateTime* ClsFtp2::GetCreateDtByName(XString& name, ProgressEvent*) {
  FTP_FRAME("GetCreateTimeByName");
  VarnokSysTime t;
  return namedTime(name, true, true, t) ? dateObject(t) : nullptr;
}

bool ClsFtp2::GetCreateTimeByNameStr(XString& name, XString& out, ProgressEvent*) {
  FTP_FRAME("GetCreateTimeByName");
  out.clear();
  VarnokSysTime t;
  return rfc822Of(namedTime(name, true, false, t), t, out);
}

ClsDateTime* ClsFtp2::GetLastModDtByName(XString& name, ProgressEvent*) {
  FTP_FRAME("GetLastModifiedTimeByName");
  VarnokSysTime t;
  return namedTime(name, false, true, t) ? dateObject(t) : nullptr;
}

bool ClsFtp2::GetLastModifiedTimeByNameStr(XString& name, XString& out, ProgressEvent*) {
  FTP_FRAME("GetLastModifiedTimeByName");
  out.clear();
  VarnokSysTime t;
  return rfc822Of(namedTime(name, false, false, t), t, out);
}

bool ClsFtp2::SetRemoteFileDt(ClsDateTime* date, XString& name, ProgressEvent*) {
  // The time is copied under the DateTime's lock alone before this object's.
  VarnokSysTime t;
  if (date) {
    CritSecExitor dateLock(date);
    t = date->getSysTime();
  }
  FTP_FRAME("SetRemoteFileDateTime");
  ftpServerInfo(m_log);
  bool ok = false;
  // With a null date nothing is sent, and the call is logged and returned as a failure.
  if (date && argsClean({&name})) {
    t.logToContext("DateTime", m_log);
    // FTP file times are in UTC, so a local time is converted before its fields are taken out. The
    // array order is year, month, day, hour, minute, second, with the month as it stands in the
    // time object.
    if (t.isLocal) t.toGmt();
    int u[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
    SocketParams sp(nullptr);
    ok = m_ftp.setRemoteFileDateTime(u, utf8(name), sp, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::SetRemoteFileDateTimeStr(XString& dateText, XString& name, ProgressEvent* ev) {
  VarnokSysTime t;
  {
    // This block closes the frame, and with it the lock on this object, before SetRemoteFileDt
    // runs. That method needs to take the date's lock first and alone, and it opens a frame of its
    // own.
    FTP_FRAME("SetRemoteFileDateTimeStr");
    if (!t.setFromRfc822(dateText.getUtf8(), m_log)) return false;
  }
  ClsDateTime* d = ClsDateTime::createNewCls();
  if (!d) return false;
  d->setFromSysTime(t);
  bool ok = SetRemoteFileDt(d, name, ev);
  // The temporary date object is released here whatever the result, as SetRemoteFileDt has only
  // copied the time out of it.
  d->decRefCount();
  return ok;
}

void ClsFtp2::SetOldestDateStr(XString& dateText) {
  FTP_FRAME("SetOldestDateStr");
  VarnokSysTime t;
  // The limit is stored as Unix seconds, and only if the text could be parsed. With unreadable
  // text the previous limit stays in force.
  if (t.setFromRfc822(dateText.getUtf8(), m_log)) m_oldestDate = t.toUnixTime64();
}

}  // namespace varnok
