// _vnFtp2: opening and closing the control connection, implicit and
// explicit TLS, data-channel protection (PBSZ/PROT), FEAT and SYST, the
// direct login with RFC 2289 one-time passwords and the nine proxy logins.
#include <thread>

#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "ftp/ftp2.h"
#include "ftp/ftp_text.h"
#include "net/dns_cache.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"

namespace varnok {

using namespace ftp;

bool _vnFtp2::closeControlNoQuit(uint32_t maxWaitMs, LogBase* log) {
  if (!m_controlSocket) return true;
  LogNull quiet;
  uint32_t ms = m_idleTimeoutMs;
  if (ms == 0 || ms > maxWaitMs) ms = maxWaitMs;
  const bool delivered = m_controlSocket->sockClose(ms, log ? *log : quiet);
  releaseControl();
  m_mdtmSetMethod = 0;
  m_pbszSent = false;
  return delivered;
}

// After a refused or unreadable greeting: the socket, when a failed read has
// not already released it, is closed and released. The peer's close is
// waited for only briefly: a server that never greeted would otherwise hold
// the call for one more time-out.
void _vnFtp2::closeGreetedControl() {
  closeControlNoQuit(kFailedCloseMs);
}

bool _vnFtp2::captureControlSession() {
  if (!m_controlSocket || !m_controlSocket->isTls()) {
    m_tlsSession.reset();
    return false;
  }
  return true;
}

bool _vnFtp2::connectControl(_clsTls& tls, const std::string& host, int port, SocketParams& sp,
                             LogBase& log) {
  // A fresh connection object for every connect: a closed one is not reused.
  if (m_controlSocket) {
    LogNull quiet;
    m_controlSocket->sockClose(m_idleTimeoutMs, quiet);
  }
  setControlSocket(Socket2::createNewSocket2());
  // A listing read on an earlier connection is not this one's (a new
  // connection starts in the login directory).
  m_dirCacheFresh = false;
  if (!m_controlSocket) return false;
  m_controlSocket->setIdleTimeoutMs(m_idleTimeoutMs);
  tls.setTlsSession(nullptr);
  if (!m_controlSocket->socket2Connect(host.c_str(), port, m_ssl, tls, m_idleTimeoutMs, sp, log)) {
    log.logDataInt("ConnectFailReason", sp.m_connectFailReason);
    return false;
  }
  m_tlsSession = m_ssl ? tls.tlsSession() : nullptr;
  m_controlSocket->setTcpNoDelay(true, log);
  m_controlSocket->setKeepAlive(true);
  StringBuffer ip;
  int rport = 0;
  m_controlPeerIp.clear();
  if (m_controlSocket->tcp().getRemoteAddress(ip, rport)) m_controlPeerIp = ip.getString();
  return true;
}

bool _vnFtp2::ftpConnect(_clsTls& tls, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "ftpConnect");
  sp.initFlags();
  m_connectVerified = false;
  m_mdtmSetMethod = 0;
  m_pbszSent = false;
  m_controlIsExplicitTls = false;
  LogNull quiet;
  if (m_controlSocket) m_controlSocket->sockClose(m_idleTimeoutMs, quiet);
  m_modeZActive = false;
  m_typeIsBinary = false;
  m_sessionLog.clear();
  m_dataConnCount = 0;
  log.logData("Hostname", m_hostname.c_str());
  log.logDataInt("Port", m_port);
  if (m_ssl) log.logInfo("Connecting via SSL/TLS");
  log.logDataUint32("IdleTimeoutMs", m_idleTimeoutMs);
  int status = 0;
  for (int round = 0; round < 2; ++round) {
    m_greeting.clear();
    m_tlsSession.reset();
    if (!connectControl(tls, m_hostname, m_port, sp, log)) return false;
    m_indirectControl = false;
    m_indirectDestIp.clear();
    if (sp.m_connectedViaProxy) {
      m_indirectControl = true;
      StringBuffer ip;
      bool aborted = false, timedOut = false;
      LogNull q;
      if (dnsLookupIpv4(m_hostname.c_str(), static_cast<uint32_t>(tls.get_ConnectTimeoutMs()),
                        nullptr, q, ip, aborted, timedOut))
        m_indirectDestIp = ip.getString();
      if (log.verbose()) log.logData("indirectDestIp", m_indirectDestIp.c_str());
      if (m_indirectDestIp.empty()) {
        log.logError("Missing the indirect destination IP.");
        m_indirectControl = false;
      }
    }
    // A failed read may have closed and released the control socket (a
    // reply past its bound): from here every use of it checks.
    bool ok = readCommandResponse(false, status, m_greeting, sp, log);
    if (ok && status == 221 && round == 0) {
      log.logInfo("Retrying after 221 initial response...");
      if (m_controlSocket) m_controlSocket->sockClose(m_idleTimeoutMs, quiet);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      m_sessionLog.clear();
      continue;
    }
    if (!ok || status < 200 || status > 299) {
      if (!(ok && status == 221)) {
        sp.m_connectFailReason = 200;
        log.logDataInt("initialStatus", status);
        logReplyText("initialResponse", m_greeting, log);
        if (!ok) std::string().swap(m_greeting);
        closeGreetedControl();
        return false;
      }
    }
    m_connectVerified = true;
    break;
  }
  log.logDataInt("initialStatus", status);
  logReplyText("initialResponse", m_greeting, log);
  if (containsNoCase(m_greeting, "SecurePortal2000") ||
      m_greeting.find(" TANDEM") != std::string::npos)
    m_quirkNoSizeInfo = true;
  if (containsNoCase(m_greeting, " ProFTPD ")) m_quirkProFtpd = true;
  if (containsNoCase(m_greeting, "GIS FTP Server (java -1")) {
    m_quirkSkipTypeI = true;
    log.logInfo("Skipping the TYPE I command that is normally sent after login.");
  }
  if (!m_ssl && (m_authTls || m_authSsl)) {
    log.logInfo("converting to secure connection...");
    if (!authTls(tls, log, sp)) {
      sp.m_connectFailReason = 201;
      return false;
    }
    log.logInfo("successfully converted to secure connection...");
  }
  return true;
}

bool _vnFtp2::ProxyConnect(_clsTls& tls, const std::string& host, int port, SocketParams& sp,
                           LogBase& log) {
  LogContextExitor ctx(log, "ProxyConnect");
  sp.initFlags();
  m_connectVerified = false;
  m_controlIsExplicitTls = false;
  LogNull quiet;
  if (m_controlSocket) m_controlSocket->sockClose(m_idleTimeoutMs, quiet);
  m_dataConnCount = 0;
  m_sessionLog.clear();
  m_modeZActive = false;
  m_typeIsBinary = false;
  log.logData("proxyHostname", host.c_str());
  log.logDataInt("port", port);
  if (m_ssl) log.logInfo("Connecting via SSL/TLS");
  log.logDataInt("connectTimeoutMs", tls.get_ConnectTimeoutMs());
  log.logDataUint32("idleTimeoutMs", m_idleTimeoutMs);
  if (!connectControl(tls, host, port, sp, log)) return false;
  m_indirectControl = false;
  int status = 0;
  std::string greeting;
  bool ok = readCommandResponse(false, status, greeting, sp, log);
  if (!ok || status < 200 || status > 299) {
    sp.m_connectFailReason = 200;
    closeGreetedControl();
    return false;
  }
  m_greeting = std::move(greeting);
  m_connectVerified = true;
  return true;
}

bool _vnFtp2::disconnect(bool sendQuit, LogBase& log, SocketParams& sp) {
  if (!m_controlSocket) return true;
  LogNull quiet;
  if (sendQuit && m_controlSocket->isConnected(quiet)) {
    LogContextExitor ctx(log, "Disconnect");
    uint32_t saved = m_idleTimeoutMs;
    m_idleTimeoutMs = saved == 0 ? 3000 : (saved < 3000 ? saved : 3000);
    int status = 0;
    std::string reply;
    simpleCommand("QUIT", nullptr, false, 200, 299, status, reply, sp, log);
    m_idleTimeoutMs = saved;
  }
  return closeControlNoQuit(2000, &log);
}

bool _vnFtp2::authTls(_clsTls& tls, LogBase& log, SocketParams& sp) {
  LogContextExitor ctx(log, "authTls");
  m_controlIsExplicitTls = false;
  const char* mech = m_authTls ? "TLS" : "SSL";
  int status = 0;
  std::string reply;
  if (!simpleCommand("AUTH", mech, false, 200, 399, status, reply, sp, log)) return false;
  m_tlsSession.reset();
  if (!m_controlSocket) {
    log.logError(m_notConnectedMsg);
    return false;
  }
  // Nothing may come between AUTH's reply and the handshake (RFC 4217 4):
  // bytes there would later be read as if they had come over TLS.
  if (m_controlSocket->readAhead().getViewSize()) {
    log.logError("The server sent data after its reply to AUTH; the connection is closed.");
    log.logError("Failed to convert channel to SSL/TLS");
    closeControlNoQuit();
    return false;
  }
  tls.setTlsSession(nullptr);
  DataBuffer none;
  if (!m_controlSocket->startTls(m_hostname.c_str(), m_port, tls, none, sp, log)) {
    log.logError("Failed to convert channel to SSL/TLS");
    return false;
  }
  m_tlsSession = tls.tlsSession();
  m_controlIsExplicitTls = true;
  if (!simpleCommand("PBSZ", "0", false, 0, 999, status, reply, sp, log)) {
    return status != 0;
  }
  m_pbszSent = true;
  bool ok = simpleCommand("PROT", "P", false, 0, 999, status, reply, sp, log);
  if (containsNoCase(reply, "Fallback"))
    log.logInfo("Server chooses to fallback to unencrypted channel..");
  return ok || status != 0;
}

bool _vnFtp2::pbsz_protp(bool quiet, SocketParams& sp, LogBase& log, bool& dataTls) {
  LogContextExitor ctx(log, "pbsz_protp", !quiet || log.verbose());
  m_dataTlsRefused = false;
  bool controlTls = m_ssl || m_controlIsExplicitTls;
  if (log.verbose()) {
    log.logData("dataProtection", m_dataProtection.c_str());
    log.logDataBool("control_is_implicit_tls", m_ssl);
    log.logDataBool("control_is_explicit_tls", m_controlIsExplicitTls);
  }
  dataTls = false;
  if (m_dataProtection == "control" && !controlTls) return true;
  if (m_dataProtection == "clear" && !controlTls) return true;
  dataTls = m_dataProtection != "clear";
  if (m_greeting.find("Global eXchange Services Secure FTP") != std::string::npos ||
      m_greeting.find("RBCNG FTPS") != std::string::npos ||
      m_greeting.find("EAS File Service") != std::string::npos)
    return true;
  int status = 0;
  std::string reply;
  if (!dataTls) {
    simpleCommand("PROT", "C", quiet, 0, 999, status, reply, sp, log);
    return status != 0;
  }
  if (!m_pbszSent) {
    simpleCommand("PBSZ", "0", quiet, 0, 999, status, reply, sp, log);
    if (status == 0) return false;
    m_pbszSent = true;
  }
  simpleCommand("PROT", "P", quiet, 0, 999, status, reply, sp, log);
  if (status == 0) return false;
  // Data asked to be TLS stays TLS: a refused PROT P or a "Fallback" fails
  // the transfer instead of moving the data in clear.
  if ((status >= 500 && status <= 599) || containsNoCase(reply, "Fallback")) {
    log.logError("The server refused PROT P: the data connection would not be protected.");
    log.logError("Set DataProtection to \"clear\" to allow data in clear text.");
    m_dataTlsRefused = true;
    return false;
  }
  return true;
}

bool _vnFtp2::clearControlChannel(LogBase& log, SocketParams& sp) {
  LogContextExitor ctx(log, "clearControlChannel");
  int status = 0;
  std::string reply;
  if (!simpleCommand("CCC", nullptr, false, 200, 299, status, reply, sp, log)) return false;
  if (!m_controlSocket) {
    log.logError(m_notConnectedMsg);
    return false;
  }
  return m_controlSocket->stopTls(m_idleTimeoutMs, sp, log);
}

void _vnFtp2::setFeatures(const std::string& text, bool viaProxy) {
  m_featReply = text;
  m_commandCharset = "ansi";
  m_dirListingCharset = "ansi";
  m_featMfmt = m_featMdtm = m_featMlst = m_featMlsd = m_featRestStream = m_featSize = false;
  m_featModeZ = false;
  m_featXcrc = false;
  if (containsNoCase(text, "UTF8")) {
    m_commandCharset = "utf-8";
    m_dirListingCharset = "utf-8";
    m_featUtf8 = true;
  }
  if (m_autoSetUseEpsv && text.find("EPSV") != std::string::npos && !viaProxy &&
      !m_useEpsvSetByUser)
    m_useEpsv = true;
  auto has = [&](const char* w) { return text.find(w) != std::string::npos; };
  if (has("MDTM")) m_featMdtm = true;
  if (has("MFMT")) m_featMfmt = true;
  if (has("MLST")) m_featMlst = m_featMlsd = true;
  if (has("MLSD")) m_featMlsd = true;
  if (has("XCRC")) m_featXcrc = true;
  if (has("MODE Z")) m_featModeZ = true;
  if (has("REST STREAM")) m_featRestStream = true;
  if (has("SIZE")) m_featSize = true;
}

bool _vnFtp2::feat(bool viaProxy, std::string& reply, LogBase& log, SocketParams& sp) {
  LogContextExitor ctx(log, "feat");
  reply.clear();
  if (!checkConnected(log)) return false;
  int status = 0;
  if (!simpleCommand("FEAT", nullptr, false, 200, 299, status, reply, sp, log)) return false;
  setFeatures(reply, viaProxy);
  return true;
}

bool _vnFtp2::syst(std::string& out, LogBase& log, SocketParams& sp) {
  LogContextExitor ctx(log, "syst");
  out.clear();
  m_systReply.clear();
  if (!checkConnected(log)) return false;
  int status = 0;
  std::string reply;
  if (!simpleCommand("SYST", nullptr, false, 200, 299, status, reply, sp, log)) return false;
  if (containsNoCase(reply, "UNIX Type: L8 Version: BSD-44")) m_listLocalFilter = true;
  size_t b = reply.find(' ');
  if (b != std::string::npos) {
    while (b < reply.size() && reply[b] == ' ') ++b;
    out = reply.substr(b);
  }
  m_systReply = out;
  return true;
}

bool _vnFtp2::Login(LogBase& log, SocketParams& sp) {
  LogContextExitor ctx(log, "Login");
  m_loginVerified = false;
  if (!m_username.empty() && m_commandCharset != "utf-8") {
    std::string conv, back;
    toCommandCharset(m_username, conv);
    fromCommandCharset(conv, back);
    if (back != m_username) {
      log.logInfo(
          "Auto-setting command charset to utf-8 because username cannot be converted to the "
          "command charset.");
      m_commandCharset = "utf-8";
    }
  }
  int status = 0;
  std::string reply;
  simpleCommand("USER", m_username.c_str(), false, 0, 999, status, reply, sp, log);
  if (status == 0) return false;
  if (status >= 200 && status <= 299) {
    m_loginVerified = true;
    return afterLogin(log, sp);
  }
  if (status < 300 || status > 399) return false;
  std::string pass = passwordText(log);
  bool otp = false;
  std::string alg;
  int count = 0;
  std::string seed;
  if ((containsNoCase(reply, "otp-md") || containsNoCase(reply, "otp-sha1")) &&
      containsNoCase(reply, "required for skey")) {
    size_t at = reply.find("otp-md");
    if (at == std::string::npos) at = reply.find("otp-sha1");
    if (at != std::string::npos) {
      int n[1] = {0};
      std::string words[2];
      std::string_view rest = std::string_view(reply).substr(at);
      std::string w0[1];
      if (scanText(rest, "%s", nullptr, w0) == 1) {
        std::string_view r2 = rest.substr(w0[0].size());
        std::string w1[1];
        if (scanText(r2, "%d %s", n, w1) == 2) {
          alg = w0[0];
          count = n[0];
          seed = w1[0];
          otp = true;
          log.logData("OtpAlgorithm", alg.c_str());
          log.logDataInt("OtpCount", count);
          log.logData("OtpSeed", seed.c_str());
        }
      }
    }
  }
  if (otp) {
    log.logInfo("Using OTP...");
    std::string hash = lowered(alg) == "otp-sha1"  ? "sha1"
                       : lowered(alg) == "otp-md4" ? "md4"
                                                   : "md5";
    XString x;
    x.setFromUtf8(pass.c_str());
    std::string ansi(x.getAnsi(), x.getSizeAnsi());
    std::string resp;
    if (!otpResponse(hash, count, seed, ansi, resp)) return false;
    secureZero(ansi.data(), ansi.size());
    secureZero(pass.data(), pass.size());
    pass = resp;
    secureZero(resp.data(), resp.size());
  }
  bool ok = simpleCommand("PASS", pass.c_str(), false, 0, 999, status, reply, sp, log);
  secureZero(pass.data(), pass.size());
  if (!ok && status == 0) return false;
  if (status >= 300 && status <= 399) {
    if (!simpleCommand("ACCT", m_account.c_str(), false, 200, 299, status, reply, sp, log))
      return false;
  } else if (status < 200 || status > 299) {
    return false;
  }
  m_loginVerified = true;
  return afterLogin(log, sp);
}

bool _vnFtp2::sendUserPass(const std::string& user, const std::string* pass,
                           const std::string* acct, LogBase& log, SocketParams& sp) {
  LogContextExitor ctx(log, "sendUserPass");
  m_lastReply.clear();
  int status = 0;
  std::string reply;
  simpleCommand("USER", user.c_str(), false, 0, 999, status, reply, sp, log);
  if (status >= 200 && status <= 299) return true;
  if (status < 300 || status > 399) return false;
  simpleCommand("PASS", pass ? pass->c_str() : nullptr, false, 0, 999, status, reply, sp, log);
  if (status >= 200 && status <= 299) return true;
  if (status < 300 || status > 399) return false;
  return simpleCommand("ACCT", acct ? acct->c_str() : nullptr, false, 200, 299, status, reply, sp,
                       log);
}

bool _vnFtp2::loginViaProxy(int method, const std::string& pu, const std::string& pp, LogBase& log,
                            SocketParams& sp) {
  m_loginVerified = false;
  std::string u = m_username;
  std::string p = passwordText(log);
  std::string h = m_hostname;
  std::string portOpt = m_port != 21 ? ":" + std::to_string(m_port.load()) : "";
  std::string portAlways = ":" + std::to_string(m_port.load());
  int status = 0;
  std::string reply;
  bool ok = false;
  auto siteHost = [&](const std::string& arg) { return site(arg.c_str(), sp, log); };
  switch (method) {
    case 1: {
      LogContextExitor ctx(log, "LoginProxy1");
      ok = sendUserPass(pu, &pp, nullptr, log, sp) && siteHost(h) &&
           sendUserPass(u, &p, nullptr, log, sp);
      break;
    }
    case 2: {
      LogContextExitor ctx(log, "LoginProxy2");
      ok = sendUserPass(u + "@" + h + portOpt, &p, nullptr, log, sp);
      break;
    }
    case 3: {
      LogContextExitor ctx(log, "LoginProxy3");
      ok = sendUserPass(pu, &pp, nullptr, log, sp) &&
           sendUserPass(trimmed(trimmed(u) + "@" + h + portOpt), &p, nullptr, log, sp);
      break;
    }
    case 4: {
      LogContextExitor ctx(log, "LoginProxy4");
      std::string user = trimmed(trimmed(trimmed(u) + "@" + h) + portOpt + " " + pu);
      ok = sendUserPass(user, &p, &pp, log, sp);
      break;
    }
    case 5: {
      LogContextExitor ctx(log, "LoginProxy5");
      ok = sendUserPass(pu, &pp, nullptr, log, sp) &&
           simpleCommand("OPEN", h.c_str(), false, 200, 399, status, reply, sp, log) &&
           sendUserPass(u, &p, nullptr, log, sp);
      break;
    }
    case 6: {
      LogContextExitor ctx(log, "LoginProxy6");
      ok = sendUserPass(trimmed(trimmed(pu) + "@" + h), nullptr, nullptr, log, sp) &&
           sendUserPass(u, &p, nullptr, log, sp);
      break;
    }
    case 7: {
      LogContextExitor ctx(log, "LoginProxy7");
      ok = sendUserPass(pu, &pp, nullptr, log, sp) && siteHost(h + portAlways) &&
           sendUserPass(u, &p, nullptr, log, sp);
      break;
    }
    case 8: {
      LogContextExitor ctx(log, "LoginProxy8");
      std::string both = p + "@" + pp;
      ok = sendUserPass(u + "@" + pu + "@" + h + portOpt, &both, nullptr, log, sp);
      secureZero(both.data(), both.size());
      break;
    }
    case 9: {
      LogContextExitor ctx(log, "LoginProxy9");
      ok = sendUserPass(pu, &pp, nullptr, log, sp) && sendUserPass(u, &p, nullptr, log, sp);
      break;
    }
    default:
      log.logError("Unknown proxy method.");
      ok = false;
  }
  secureZero(p.data(), p.size());
  m_loginVerified = ok;
  if (!ok) return false;
  return afterLogin(log, sp);
}

bool _vnFtp2::afterLogin(LogBase& log, SocketParams& sp) {
  log.logInfo("FTP authentication successful.");
  if (m_quirkSkipTypeI) {
    log.logInfo("Skipping mode selection, authentication is successful.");
    m_typeIsBinary = true;
    return true;
  }
  return setTransferMode(m_binaryWanted, true, true, sp, log);
}

}  // namespace varnok
