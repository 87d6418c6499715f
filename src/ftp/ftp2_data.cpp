// _vnFtp2: data connections. Passive mode asks EPSV or PASV and connects;
// active mode listens, announces PORT or EPRT and accepts while watching the
// control channel; protected data connections resume the control
// connection's TLS session.

#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/progress_monitor.h"
#include "core/string_buffer.h"
#include "ftp/ftp2.h"
#include "ftp/ftp_text.h"
#include "net/reply_deadline.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"
#include "net/tls_hook.h"
#include "platform/ticks.h"

namespace varnok {

using namespace ftp;

namespace {

bool unroutable(const std::string& ip) {
  int n[4];
  if (scanText(ip, "%d.%d.%d.%d", n) != 4) return false;
  if (ip == "127.0.0.1") return true;
  if (startsWith(ip, "192.168.") || startsWith(ip, "10.")) return true;
  return n[0] == 172 && n[1] >= 16 && n[1] <= 31;
}

}  // namespace

bool _vnFtp2::setupDataConnection(bool quiet, _clsTls& tls, FtpDataConn& owner, bool& portRejected,
                                  SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "setupDataConnection", routine(quiet, log));
  portRejected = false;
  owner.reset();
  if (!m_controlSocket) {
    log.logError(m_notConnectedMsg);
    return false;
  }
  sp.initFlags();
  if (!m_passive) {
    if (!quiet) log.logInfo("active transfer mode");
    bool usePassive = false;
    if (setupActiveDataSocket(tls, quiet, sp, log, portRejected, usePassive)) return true;
    if (!usePassive) {
      log.logError("Failed to setup active data socket.");
      log.logError("Try using passive mode instead.");
      return false;
    }
    log.logInfo("Trying passive mode instead..");
    m_passive = true;
  } else if (!quiet) {
    log.logInfo("passive transfer mode");
  }
  Socket2* s = setupPassiveDataSocket(tls, quiet, sp, log);
  if (!s) {
    log.logError("Failed to setup passive data socket");
    return false;
  }
  owner.reset(s);
  return true;
}

Socket2* _vnFtp2::setupPassiveDataSocket(_clsTls& tls, bool quiet, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "setupPassiveDataSocket", routine(quiet, log));
  sp.initFlags();
  uint32_t start = platform::GetTickCount();
  bool hostAddrAtStart = m_passiveUseHostAddr;
  int status = 0;
  std::string reply;
  for (;;) {
    const char* cmd = m_useEpsv ? "EPSV" : "PASV";
    ReplyDeadline deadline(m_idleTimeoutMs);
    if (!sendCommand(cmd, nullptr, quiet, sp, log, &deadline)) return nullptr;
    if (!readCommandResponse(quiet, status, reply, sp, log, &deadline)) return nullptr;
    if (status == 500 && m_useEpsv) {
      m_useEpsv = false;
      continue;
    }
    if (status == 500 &&
        (containsNoCase(reply, "use the EPSV") || containsNoCase(reply, "use EPSV"))) {
      m_useEpsv = true;
      continue;
    }
    if (status == 421 && containsNoCase(reply, "Could not create socket")) {
      for (int i = 0; i < 40; ++i) {
        sleepMs(50);
        if (sp.checkAbort(&log)) return nullptr;
      }
      uint32_t limit = m_idleTimeoutMs ? m_idleTimeoutMs.load() : 30000;
      if (platform::GetTickCount() - start <= limit) continue;
      return nullptr;
    }
    if (status < 200 || status > 299) return nullptr;
    break;
  }
  std::string up = uppered(reply);
  // The server's own address: the control peer (the proxy's target when the
  // control connection is indirect).
  std::string serverAddr = m_indirectControl ? m_indirectDestIp : m_controlPeerIp;
  if (serverAddr.size() > 99) serverAddr.resize(99);
  if (m_useEpsv) {
    if (log.verbose()) log.logData("epsvReply", up.c_str());
    int port = 0, kind = 0;
    if (!parseEpsvReply(up, port, kind)) {
      static const char* texts[] = {"",
                                    "Unrecognized EPSV reply.",
                                    "Unrecognized EPSV reply..",
                                    "Unrecognized EPSV reply....",
                                    "Unrecognized EPSV reply...",
                                    "Unrecognized EPSV reply: bad delimiters or port."};
      log.logError(texts[kind]);
      log.logData("epsv_reply", up.c_str());
      return nullptr;
    }
    if (m_indirectControl && m_indirectDestIp.empty()) {
      log.logError("Unable to get indirect dest IP address");
      return nullptr;
    }
    if (log.verbose()) log.logData("epsvHostAddr", serverAddr.c_str());
    return dataConnect(serverAddr, port, false, quiet, tls, sp, log);
  }
  int nums[6];
  int kind = 0;
  if (!parsePasvReply(up, nums, kind)) {
    log.logError(kind == 3 ? "Malformed PASV reply (3)"
                           : (kind == 4 ? "Malformed PASV reply (4)"
                                        : "Malformed PASV reply: numbers out of range"));
    log.logData("ReplyText", up.c_str());
    return nullptr;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", nums[0], nums[1], nums[2], nums[3]);
  std::string pasvAddr = buf;
  int port = nums[4] * 256 + nums[5];
  if (log.verbose()) {
    log.logDataBool("passiveUseHostAddr", m_passiveUseHostAddr);
    log.logDataBool("indirectControlConnection", m_indirectControl);
    if (!quiet) log.logData("passiveHostAddr", serverAddr.c_str());
  }
  if (!m_controlSocket) {
    log.logError(m_notConnectedMsg);
    return nullptr;
  }
  uint32_t attemptsStart = platform::GetTickCount();
  Socket2* s = nullptr;
  if (m_passiveUseHostAddr) {
    // The data connection goes to the control peer only: a PASV reply
    // cannot send the client's connection to another host (RFC 2577).
    if (serverAddr.empty()) {
      log.logError("The control connection's peer address is not known.");
      return nullptr;
    }
    if (pasvAddr != serverAddr && log.verbose())
      log.logInfo("Ignoring the address of the PASV reply; using the control connection's peer.");
    s = dataConnect(serverAddr, port, false, quiet, tls, sp, log);
  } else {
    if (m_dataConnCount == 0 && !serverAddr.empty() && !m_indirectControl) {
      uint32_t saved = static_cast<uint32_t>(tls.get_ConnectTimeoutMs());
      tls.put_ConnectTimeoutMs(saved == 0 || saved > 5000 ? 5000 : static_cast<int>(saved));
      s = dataConnect(serverAddr, port, true, quiet, tls, sp, log);
      tls.put_ConnectTimeoutMs(static_cast<int>(saved));
      if (s) {
        m_passiveUseHostAddr = true;
        return s;
      }
    }
    std::string target = pasvAddr;
    if (unroutable(pasvAddr) && !serverAddr.empty() && !unroutable(serverAddr)) {
      log.logInfo("Server sent unroutable address in PASV reply.");
      log.logInfo("Using server address instead.");
      target = serverAddr;
    }
    s = dataConnect(target, port, false, quiet, tls, sp, log);
    if (!s && !serverAddr.empty() && sp.m_connectFailReason == 7 &&
        platform::GetTickCount() - attemptsStart < 200 && !hostAddrAtStart) {
      if (log.verbose())
        log.logInfo("Connection rejected quickly, retrying with opposite of PassiveUseHostAddr...");
      s = dataConnect(serverAddr, port, false, quiet, tls, sp, log);
    }
  }
  if (!s) {
    if (nums[0] == 192 && nums[1] == 168)
      log.logInfo("Try setting the PassiveUseHostAddr property = true");
    log.logError("setupPassiveDataSocket dataConnect failed.");
  }
  return s;
}

Socket2* _vnFtp2::dataConnect(const std::string& host, int port, bool probe, bool quiet,
                              _clsTls& tls, SocketParams& sp, LogBase& log) {
  bool logging = routine(quiet, log);
  LogContextExitor ctx(log, "dataConnect", logging);
  sp.initFlags();
  if (logging) {
    log.logData("hostname", host.c_str());
    log.logDataInt("port", port);
  }
  Socket2* s = Socket2::createNewSocket2();
  if (!s) return nullptr;
  s->setIdleTimeoutMs(m_readTimeoutMs);
  LogNull quietLog;
  LogBase& l = logging ? log : quietLog;
  // A data connection is always direct or through the same proxy as the
  // control connection, and never TLS from its first byte.
  bool ok = s->socket2Connect(host.c_str(), port, false, tls, m_readTimeoutMs, sp, l);
  if (!ok && quiet && !sp.m_aborted && !probe) {
    LogContextExitor retry(log, "dataConnectRetry");
    log.logData("hostname", host.c_str());
    log.logDataInt("port", port);
    ok = s->socket2Connect(host.c_str(), port, false, tls, m_readTimeoutMs, sp, l);
  }
  if (ok) {
    ++m_dataConnCount;
    if (int n = tls.sndBufToApply()) s->setSoSndBuf(n, l);
    if (int n = tls.rcvBufToApply()) s->setSoRcvBuf(n, l);
    if (logging && log.verbose()) s->tcp().logSocketOptions(log);
  } else {
    s->decRefCount();
    s = nullptr;
  }
  if (logging) log.logDataInt("dataConnectSuccess", ok ? 1 : 0);
  return s;
}

void _vnFtp2::closeListenSocket(const char* info, bool quiet, LogBase& log) {
  if (!m_dataListenSocket) return;
  if (!quiet && info) log.logInfo(info);
  LogNull q;
  m_dataListenSocket->sockClose(100, q);
  m_dataListenSocket->decRefCount();
  m_dataListenSocket = nullptr;
}

bool _vnFtp2::setupActiveDataSocket(_clsTls& /*tls*/, bool quiet, SocketParams& sp, LogBase& log,
                                    bool& portRejected, bool& usePassive) {
  LogContextExitor ctx(log, "setupActiveDataSocket", routine(quiet, log));
  sp.initFlags();
  usePassive = false;
  portRejected = false;
  if (!m_controlSocket) {
    log.logError(m_notConnectedMsg);
    return false;
  }
  StringBuffer localIp;
  int localPort = 0;
  if (!m_controlSocket->tcp().getLocalAddress(localIp, localPort, log)) {
    log.logError("Failed to get control socket's IP address. Socket may already be disconnected.");
    return false;
  }
  std::string announce;
  std::string force = m_forcePortIpAddress;
  if (force.empty())
    announce = localIp.getString();
  else if (lowered(force) == "control")
    announce = m_controlPeerIp;
  else
    announce = force;
  bool ipv6 = announce.find(':') != std::string::npos;
  int retries = 0, newPorts = 0;
  for (;;) {
    if (!(m_dataListenSocket && m_persistDataListenSocket)) {
      closeListenSocket("Closing data listen socket (1)", quiet, log);
      m_dataListenSocket = Socket2::createNewSocket2();
      if (!m_dataListenSocket) return false;
      if (!quiet) log.logInfo("Created data listen socket");
      std::string bindIp;
      if (m_bindToForcedIp && !force.empty())
        bindIp = lowered(force) == "control" ? m_controlPeerIp : force;
      else
        bindIp = localIp.getString();
      bool ok;
      int start = m_activePortRangeStart, end = m_activePortRangeEnd;
      if (start) {
        if (!quiet) {
          log.logInfo("Using application defined Active port range.");
          log.logDataInt("portRangeStart", start);
          log.logDataInt("portRangeEnd", end);
        }
        if (end && end != start) {
          int port = m_dataListenSocket->bindAndListenPortRange(start, end, 1, ipv6, bindIp.c_str(),
                                                                true, sp, log);
          ok = port > 0;
          if (ok && !quiet) log.logDataInt("selectedPort", port);
        } else {
          ok = m_dataListenSocket->bindAndListen(start, 1, ipv6, bindIp.c_str(), true, sp, log);
        }
      } else {
        if (!quiet) log.logInfo("Using ephemeral port range for Active data connection.");
        ok = m_dataListenSocket->bindAndListen(0, 1, ipv6, bindIp.c_str(), false, sp, log);
      }
      if (!ok) {
        closeListenSocket("Closing data listen socket (2)", quiet, log);
        return false;
      }
    }
    int port = m_dataListenSocket->tcp().boundPort();
    if (sp.progressMonitor) sp.progressMonitor->reportInfoInt("DataPort", port);
    if (!quiet) {
      log.logDataInt("dataPort", port);
      log.logData("portIpAddress", announce.c_str());
    }
    for (;;) {
      std::string line;
      if (!ipv6) {
        std::string a = announce;
        replaceAll(a, ".", ",");
        line = a + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
        if (!quiet) log.logData("MyIPv4", line.c_str());
      } else {
        line = "|2|" + announce + "|" + std::to_string(port) + "|";
      }
      ReplyDeadline deadline(m_idleTimeoutMs);
      if (!sendCommand(ipv6 ? "EPRT" : "PORT", line.c_str(), quiet, sp, log, &deadline)) {
        if (!m_persistDataListenSocket)
          closeListenSocket("Closing data listen socket (3)", quiet, log);
        return false;
      }
      int status = 0;
      std::string reply;
      bool read = readCommandResponse(quiet, status, reply, sp, log, &deadline);
      if (read && status >= 200 && status <= 299) return true;
      if (!ipv6 && status == 500 && reply.find("I won't open a connection") != std::string::npos &&
          reply.find("(only to") != std::string::npos) {
        std::string a = reply.substr(reply.find("(only to") + 8);
        replaceAll(a, ")", "");
        a = trimmed(a);
        int dots = 0;
        for (char c : a) dots += c == '.';
        if (dots == 3 && ++retries < 3) {
          announce = a;
          log.logInfo("Retrying PORT command.");
          continue;
        }
      }
      if (containsNoCase(reply, "command not understood") ||
          containsNoCase(reply, "Command ORT not implemented")) {
        sleepMs(1600);
        if (++retries < 8) {
          log.logInfo("Retrying PORT command.");
          continue;
        }
      }
      if (containsNoCase(reply, "Illegal PORT Command")) {
        sleepMs(1600);
        if (++newPorts < 8) {
          log.logInfo("Retrying with new port.");
          closeListenSocket(nullptr, true, log);
          break;
        }
      }
      if (status == 521) portRejected = true;
      if (status == 504) {
        log.logInfo(
            "Possible solutions: (1) try calling ClearControlChannel (if using AuthTls/AuthSsl) "
            "or (2) try using passive mode.");
        log.logInfo(
            "or.. (3) try setting the ForcePortIpAddress property equal to the keyword "
            "\"control\"");
      }
      if (status == 421) usePassive = true;
      if (!m_persistDataListenSocket)
        closeListenSocket("Closing data listen socket (4)", quiet, log);
      return false;
    }
  }
}

Socket2* _vnFtp2::acceptDataConnection(bool quiet, _clsTls& /*tls*/, SocketParams& sp,
                                       FtpAcceptReplies& r, LogBase& log) {
  LogContextExitor ctx(log, "acceptDataConnection", routine(quiet, log));
  r = FtpAcceptReplies();
  uint32_t remaining = m_idleTimeoutMs ? m_idleTimeoutMs.load() : 360000;
  uint32_t startTick = platform::GetTickCount();
  LogNull q;
  while (m_dataListenSocket) {
    uint32_t slice = remaining < 100 ? remaining : 100;
    sp.initFlags();
    Socket2* acc = m_dataListenSocket->acceptNextConnectionHB(slice, sp, q);
    if (acc) {
      // Only the control connection's peer may open the data connection;
      // another host's connection is closed and the wait goes on (RFC 2577).
      StringBuffer ip;
      int rport = 0;
      acc->tcp().getRemoteAddress(ip, rport);
      std::string from = ip.getString();
      std::string expect = m_indirectControl ? m_indirectDestIp : m_controlPeerIp;
      if (!expect.empty() && from != expect && !m_indirectControl) {
        log.logError("A data connection from another address than the server's was refused.");
        log.logData("remoteAddress", from.c_str());
        acc->sockClose(0, q);
        acc->decRefCount();
        continue;
      }
      if (!quiet) {
        log.logInfo("Data connection accepted.");
        if (log.verbose()) log.logElapsedMs("AcceptDataConnection", startTick);
      }
      if (!m_persistDataListenSocket)
        closeListenSocket("Closing data listen socket (5)", quiet, log);
      return acc;
    }
    if (sp.m_aborted || sp.m_fatalError || sp.m_connectionClosed) {
      log.logError("Failed while waiting to accept the data connection.");
      if (sp.m_aborted)
        log.logError("Aborted or timed out while waiting to accept data connection");
      return nullptr;
    }
    if (remaining <= slice) {
      log.logError("Timeout waiting to accept the active-mode FTP data connection.");
      log.logError("Failed to accept data connection");
      log.logInfo("*** Try using Passive mode instead.");
      sp.m_timedOut = true;
      return nullptr;
    }
    remaining -= slice;
    if (sp.checkAbort(&log)) {
      log.logError("Aborted or timed out while waiting to accept data connection");
      return nullptr;
    }
    if (!m_controlSocket) {
      log.logError(m_notConnectedMsg);
      return nullptr;
    }
    if (m_controlSocket->streamReadable(q)) {
      LogContextExitor cc(log, "controlChannelReply");
      for (int k = 0; k < 3; ++k) {
        if (routine(quiet, log)) log.logInfo("Reading intermediate response..");
        int status = 0;
        std::string reply;
        if (!readCommandResponse(quiet, status, reply, sp, log)) {
          log.logError("Failed to read intermediate response.");
          return nullptr;
        }
        if (log.verbose()) {
          log.logDataInt("intermediateResponseStatusCode", status);
          log.logData("intermediateReply", reply.c_str());
        }
        r.status = status;
        r.reply = reply;
        if (status < 100) break;
        if (status < 200) {
          r.sawIntermediate = true;
          if (!m_controlSocket->streamReadable(q)) break;
          continue;
        }
        if (status < 400) {
          r.sawFinal = true;
          break;
        }
        r.sawFinal = true;
        if (quiet) r.errorFinal = true;
        log.logError("Final response indicates error.");
        return nullptr;
      }
    }
  }
  return nullptr;
}

bool _vnFtp2::completeDataConnection(bool quiet, _clsTls& tls, FtpDataConn& owner,
                                     FtpAcceptReplies& r, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "completeDataConnection", !quiet);
  r = FtpAcceptReplies();
  if (!m_passive || !owner.get()) {
    if (!owner.get()) {
      Socket2* s = acceptDataConnection(quiet, tls, sp, r, log);
      if (!s) {
        log.logError("Failed to accept data connection.");
        return false;
      }
      owner.reset(s);
    }
  }
  owner.get()->setIdleTimeoutMs(m_idleTimeoutMs);
  ++m_dataConnCount;
  return true;
}

bool _vnFtp2::convertDataConnToSsl(bool quiet, int kind, _clsTls& tls, Socket2* data,
                                   SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "convertDataConnToSsl");
  if (!data || !data->isValid()) {
    log.logError("No data socket exists...");
    return false;
  }
  uint32_t start = platform::GetTickCount();
  XString savedProto;
  tls.get_SslProtocol(savedProto);
  std::string proto = lowered(trimmed(savedProto.getUtf8()));
  if (m_microsoftTlsWorkaround && m_greeting.find("Microsoft") != std::string::npos &&
      (proto.empty() || proto == "default" || proto == "tls 1.0 or higher" ||
       proto == "tls 1.1 or higher")) {
    XString p("TLS 1.0 or lower");
    tls.put_SslProtocol(p);
  }
  // Servers that check the data connection against the control connection
  // (vsftpd's require_ssl_reuse, mod_tls) need its session resumed here: it
  // is offered under the control connection's host and port, which the
  // handshake below names whatever port the data connection reached.
  // Tickets of TLS 1.3 follow the control connection's handshake: the
  // latest one it received is taken now.
  if (m_controlSocket && m_controlSocket->tlsChannel()) {
    if (auto s = m_controlSocket->tlsChannel()->currentSession()) m_tlsSession = s;
  }
  tls.setTlsSession(m_tlsSession);
  LogNull q;
  LogBase& l = (quiet || !log.verbose()) ? static_cast<LogBase&>(q) : log;
  DataBuffer none;
  sp.initFlags();
  bool ok = data->startTls(m_hostname.c_str(), m_port, tls, none, sp, l);
  tls.setTlsSession(m_tlsSession);
  tls.put_SslProtocol(savedProto);
  if (kind == 1 && !ok && sp.m_connectFailReason == 103)
    log.logError(
        "An FTP server might abort the TLS handshake if the upload targets a remote file that "
        "cannot be overwritten because it is in use or permissions prevent overwriting.");
  if (!quiet) log.logElapsedMs("ConvertToTls", start);
  if (!ok) {
    m_sessionLog.append("Failed to convert data connection to TLS.\r\n");
    log.logError("Failed to convert data connection to TLS");
    log.logDataInt("connectFailReason", sp.m_connectFailReason);
  }
  return ok;
}

bool _vnFtp2::readRepliesAfterFailedDataConn(bool quiet, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "readRepliesAfterFailedDataConn");
  uint32_t saved = m_idleTimeoutMs;
  m_idleTimeoutMs = 1000;
  int status = 0;
  bool ok = true;
  for (int i = 0; i < 8; ++i) {
    std::string reply;
    if (!m_controlSocket) {
      ok = false;
      break;
    }
    LogNull q;
    if (!m_controlSocket->streamReadable(q) && i > 0) break;
    if (!readReplyIfAny(quiet, status, reply, sp, log)) {
      if (sp.m_timedOut && i > 0) break;
      if (sp.m_timedOut) {
        // Nothing pending: the channel is in step.
        m_idleTimeoutMs = saved;
        return true;
      }
      if (m_controlSocket) {
        m_controlSocket->sockClose(500, q);
        releaseControl();
      }
      ok = false;
      break;
    }
    if (status < 100 || status > 199) break;
  }
  m_idleTimeoutMs = saved;
  return ok && status >= 200 && status <= 299;
}

}  // namespace varnok
