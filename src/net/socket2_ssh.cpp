// The SSH tunnel of a connection: the transport is set up, shared and
// released here; the SSH protocol itself lives behind SshTransport.
#include <new>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/ssh_transport.h"
#include "net/tcp_settings.h"
#include "net/tls_hook.h"

namespace varnok {

namespace {
constexpr uint32_t kTunnelKeepAliveMs = 20000;
constexpr uint32_t kChannelCloseWaitMs = 500;
constexpr uint32_t kConnectMaxPacket = 0x8000;
}  // namespace

bool Socket2::sshChannelReady(LogBase& log) const {
  if (!m_sshTransport) {
    log.logError("No SSH connection established!");
    return false;
  }
  if (m_sshChannelNum < 0) {
    log.logError("No SSH channel is open.");
    return false;
  }
  return true;
}

void Socket2::setSshTransport(SshTransport* t, int channel) {
  if (!t) return;
  t->incRefCount();
  dropSshTransport();
  m_sshTransport = t;
  m_sshChannelNum = channel;
  m_connType = kSshChannel;
}

SshTransport* Socket2::takeSshTransport() {
  SshTransport* t = m_sshTransport;
  m_sshTransport = nullptr;
  m_sshChannelNum = -1;
  return t;
}

void Socket2::dropSshTransport() {
  if (m_sshTransport) m_sshTransport->decRefCount();
  m_sshTransport = nullptr;
  m_sshChannelNum = -1;
}

void Socket2::releaseSshTransport(SocketParams& sp, LogBase& log) {
  if (m_sshTransport && m_sshTransport->getRefCount() == 1) {
    m_sshTransport->sendDisconnect(sp, log);
    m_sshTransport->endConnection(kChannelCloseWaitMs, log);
  }
  dropSshTransport();
}

bool Socket2::sshTunnel(const char* host, int port, _clsTcp& settings, LogBase& log,
                        SocketParams& sp) {
  LogContextExitor ctx(log, "sshTunnel");
  StringBuffer h;
  h.append(host ? host : "");
  h.trimWhitespace();
  releaseSshTransport(sp, log);
  m_connType = kPlainTcp;
  SshTransport* t = SshTransport::createNewObject();
  if (!t) {
    log.logError("SSH is not available in this build.");
    log.logError("Failed to allocate memory for SSH transport");
    return false;
  }
  m_sshTransport = t;
  t->setKeepAliveIntervalMs(kTunnelKeepAliveMs);
  log.logDataUint32("tunnelIdleTimeoutMs", m_idleTimeoutMs);
  log.logDataInt("tunnelConnectTimeoutMs", settings.get_ConnectTimeoutMs());
  t->setIdleTimeoutMs(m_idleTimeoutMs);
  t->setHostPort(h.getString(), port);
  if (!t->connect(settings, sp, log)) {
    dropSshTransport();
    return false;
  }
  if (m_tcpNoDelay) t->setTcpNoDelay(true, log);
  m_connType = kSshChannel;
  return t->sendIgnore(sp, log);
}

bool Socket2::sshOpenChannel(const char* host, int port, uint32_t maxPacket, SocketParams& sp,
                             LogBase& log) {
  LogContextExitor ctx(log, "sshOpenChannel");
  StringBuffer h;
  h.append(host ? host : "");
  h.trimWhitespace();
  if (!m_sshTransport) {
    log.logError("No SSH connection established!");
    return false;
  }
  if (m_sshChannelNum >= 0) {
    log.logInfo("Closing SSH Channel. (SSH tunnel remains open.)");
    endTlsInTunnel(kChannelCloseWaitMs, log);
    bool disconnected = false;
    m_sshTransport->closeChannel(m_sshChannelNum, disconnected, sp, log);
    m_sshChannelNum = -1;
  }
  if (log.verbose()) log.logInfo("Opening new SSH channel within SSH tunnel.");
  int channel = -1;
  int failCode = 0;
  StringBuffer failReason;
  bool disconnected = false;
  if (!m_sshTransport->openDirectTcpip(h.getString(), port, maxPacket, channel, failCode,
                                       failReason, disconnected, sp, log)) {
    m_sshChannelNum = -1;
    log.logError("Failed to open direct-tcpip channel");
    log.logDataInt("failCode", failCode);
    log.logDataSb("failReason", failReason);
    if (disconnected) {
      log.logError("SSH server disconnected.");
      releaseSshTransport(sp, log);
      m_connType = kPlainTcp;
    }
    return false;
  }
  m_sshChannelNum = channel;
  m_connType = kSshChannel;
  log.logDataInt("clientChannelNum", channel);
  return true;
}

bool Socket2::connectThroughTunnel(const char* host, int port, bool tls, _clsTcp& settings,
                                   SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "connectThroughTunnel");
  if (!sshOpenChannel(host, port, kConnectMaxPacket, sp, log)) return false;
  m_hostname.clear();
  m_hostname.append(host ? host : "");
  m_port = port;
  DataBuffer none;
  if (tls && !startTls(host, port, settings, none, sp, log)) {
    SocketParams closeSp(nullptr);
    sshCloseChannel(closeSp, log);
    return false;
  }
  return true;
}

bool Socket2::sshCloseChannel(SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "sshCloseChannel");
  if (!m_sshTransport) {
    log.logError("No SSH connection exists.");
    return false;
  }
  if (m_sshChannelNum < 0) return true;
  endTlsInTunnel(kChannelCloseWaitMs, log);
  bool disconnected = false;
  bool ok = m_sshTransport->closeChannel(m_sshChannelNum, disconnected, sp, log);
  m_sshChannelNum = -1;
  if (disconnected) {
    log.logError("SSH server disconnected.");
    releaseSshTransport(sp, log);
    m_connType = kPlainTcp;
  }
  return ok;
}

bool Socket2::sshCloseTunnel(SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "sshCloseTunnel");
  if (m_sshChannelNum >= 0) endTlsInTunnel(kChannelCloseWaitMs, log);
  m_tls.reset();
  releaseSshTransport(sp, log);
  m_connType = kPlainTcp;
  return true;
}

Socket2* Socket2::cloneForNewSshChannel(LogBase& log) {
  LogContextExitor ctx(log, "cloneForNewSshChannel");
  if (!m_sshTransport) {
    log.logError("Not an SSH tunnel..");
    return nullptr;
  }
  if (m_connType != kSshChannel || m_tls) {
    log.logError("Not an SSH tunnel.");
    return nullptr;
  }
  Socket2* s = createNewSocket2();
  if (!s) return nullptr;
  s->m_idleTimeoutMs = m_idleTimeoutMs;
  s->m_tcpNoDelay = m_tcpNoDelay;
  s->setSshTransport(m_sshTransport, -1);
  return s;
}

}  // namespace varnok
