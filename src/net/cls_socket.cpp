#include "net/cls_socket.h"

#include <atomic>
#include <ctime>
#include <new>

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "net/dns_cache.h"
#include "net/socket2.h"
#include "net/socket_frame.h"
#include "net/socket_params.h"
#include "net/ssh_transport.h"
#include "net/tls_hook.h"
#include "net/url_object.h"
#include "net/varnok_socket.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// Sockets are made on threads that do not hold the interpreter lock (clones, accepts).
std::atomic<int> g_nextObjectId{1};

}  // namespace

// ---------------------------------------------------------------- life cycle

ClsSocket* ClsSocket::createNewCls() { return new (std::nothrow) ClsSocket(); }

ClsSocket::ClsSocket() : m_objectId(g_nextObjectId.fetch_add(1, std::memory_order_relaxed)) {
  m_classId = 21;
  m_stringCharset.setFromUtf8("ansi");
}

ClsSocket::ClsSocket(Socket2* accepted) : m_inner(accepted), m_objectId(g_nextObjectId.fetch_add(1, std::memory_order_relaxed)) {
  m_classId = 21;
  m_stringCharset.setFromUtf8("ansi");
  if (m_inner) m_inner->setObjectId(m_objectId);
}

ClsSocket::ClsSocket(ClsSocket& src, int) : m_objectId(g_nextObjectId.fetch_add(1, std::memory_order_relaxed)) {
  m_classId = 21;
  CritSecExitor lock(&src);
  m_inner = src.m_inner;
  if (m_inner) m_inner->incRefCount();
  m_maxReadIdleMs = src.m_maxReadIdleMs;
  m_maxSendIdleMs = src.m_maxSendIdleMs;
  m_heartbeatMs = src.m_heartbeatMs;
  m_sendPacketSize = src.m_sendPacketSize;
  m_receivePacketSize = src.m_receivePacketSize;
  m_ssl = src.m_ssl;
  m_keepSessionLog = src.m_keepSessionLog;
  m_soSndBuf = src.m_soSndBuf;
  m_soRcvBuf = src.m_soRcvBuf;
  m_sndBufSet = src.m_sndBufSet;
  m_rcvBufSet = src.m_rcvBufSet;
  m_tcpNoDelay = src.m_tcpNoDelay;
  m_soReuseAddr = src.m_soReuseAddr;
  m_keepAlive = src.m_keepAlive;
  m_bigEndian = src.m_bigEndian;
  m_timingStart = src.m_timingStart;
  copyTlsSettings(src);
  m_stringCharset.copyFromX(src.m_stringCharset);
  m_sessionLogEncoding = src.m_sessionLogEncoding;
  m_listenPort = src.m_listenPort;
  m_listenBacklog = src.m_listenBacklog;
  m_lastConnectHost = src.m_lastConnectHost;
  m_lastConnectPort = src.m_lastConnectPort;
  m_lastConnectTls = src.m_lastConnectTls;
}

ClsSocket::~ClsSocket() {
  if (!isValidObject()) return;
  m_stamp = 0;
  CritSecExitor lock(this);
  releaseInner();
  for (ClsSocket* c : m_children) c->decRefCount();
  m_children.clear();
}

void ClsSocket::releaseInner() {
  if (!m_inner) return;
  m_inner->decRefCount();
  m_inner = nullptr;
}

bool ClsSocket::innerValid() {
  if (m_inner && !m_inner->isValid()) m_inner = nullptr;  // forgotten, not released
  return m_inner != nullptr;
}

bool ClsSocket::checkRecreate(LogBase& log, bool keepSshTunnel) {
  if (m_inner) {
    if (m_innerUse) {
      log.logError("Cannot recreate socket because it is in use.");
      return false;
    }
    // A tunnel is kept for the next connection through it: only its channel closes.
    if (keepSshTunnel && m_inner->isSshTunnel() && m_inner->sshTransport()) {
      SocketParams sp(nullptr);
      m_inner->sshCloseChannel(sp, log);
      if (m_inner->isSshTunnel()) return true;
    }
    releaseInner();
  }
  m_listenPort = 0;
  m_listenBacklog = 0;
  return ensureSocket(log);
}

bool ClsSocket::ensureSocket(LogBase& log) {
  if (m_inner) return true;
  m_inner = Socket2::createNewSocket2();
  if (!m_inner) {
    log.logError("Failed to create socket object.");
    return false;
  }
  m_inner->setObjectId(m_objectId);
  if (sndBufToApply()) m_inner->setSoSndBuf(sndBufToApply(), log);
  if (rcvBufToApply()) m_inner->setSoRcvBuf(rcvBufToApply(), log);
  m_inner->setIdleTimeoutMs(static_cast<uint32_t>(m_maxReadIdleMs));
  return true;
}

void ClsSocket::releaseIfDisconnected(SocketParams& sp, LogBase& log) {
  if (m_innerUse || !m_inner || m_inner->isSshTunnel()) return;
  LogNull quiet;
  (void)log;
  if (sp.m_connectionClosed || !m_inner->isConnected(quiet)) releaseInner();
}

int ClsSocket::mappedReason(SocketParams& sp) {
  if (sp.m_timedOut) return 5;
  if (sp.m_aborted) return 6;
  if (sp.m_socketErrorKind == kSockErrReset) return 7;
  if (sp.m_socketErrorKind == kSockErrAborted) return 8;
  if (sp.m_fatalError && !sp.m_connectionClosed) return 9;
  if (sp.m_connectionClosed) return 10;
  return 0;
}

void ClsSocket::setReceiveFailReason(SocketParams& sp) {
  if (int r = mappedReason(sp)) m_receiveFailReason = r;
}
void ClsSocket::setSendFailReason(SocketParams& sp) {
  if (int r = mappedReason(sp)) m_sendFailReason = r;
}
void ClsSocket::setAcceptFailReason(SocketParams& sp) {
  int r = mappedReason(sp);
  m_acceptFailReason = r ? r : sp.m_connectFailReason;
}

bool ClsSocket::checkConnectedForReceive(LogBase& log) {
  if (innerValid()) return true;
  log.logError("No connection is established");
  m_receiveFailReason = 2;
  return false;
}

bool ClsSocket::checkConnectedForSend(LogBase& log) {
  if (innerValid()) return true;
  log.logError("No connection is established");
  m_sendFailReason = 2;
  return false;
}

void ClsSocket::record(const char* label, const unsigned char* p, uint32_t n) {
  if (m_keepSessionLog) m_sessionLog.appendData(label, p, n, 0);
}

uint32_t ClsSocket::readIdle() const { return static_cast<uint32_t>(m_maxReadIdleMs); }
uint32_t ClsSocket::sendIdle() const { return static_cast<uint32_t>(m_maxSendIdleMs); }

ClsSocket* ClsSocket::getSelectedSocket() {
  CritSecExitor lock(this);
  if (m_children.empty()) return nullptr;
  ClsSocket* found = nullptr;
  if (m_selectorIndex >= 0) {
    if (static_cast<size_t>(m_selectorIndex) < m_children.size())
      found = m_children[static_cast<size_t>(m_selectorIndex)];
  } else if (!m_readReady.empty() && m_selectorReadIndex >= 0) {
    if (static_cast<size_t>(m_selectorReadIndex) < m_readReady.size())
      found = findChildByObjectId(m_readReady[static_cast<size_t>(m_selectorReadIndex)]);
  } else if (!m_writeReady.empty() && m_selectorWriteIndex >= 0) {
    if (static_cast<size_t>(m_selectorWriteIndex) < m_writeReady.size())
      found = findChildByObjectId(m_writeReady[static_cast<size_t>(m_selectorWriteIndex)]);
  }
  if (found == this) return nullptr;
  if (found) found->incRefCount();
  return found;
}

ClsSocket* ClsSocket::findChildByObjectId(int id) {
  for (ClsSocket* c : m_children)
    if (c->m_objectId == id) return c;
  return nullptr;
}

Socket2* ClsSocket::getSocket2() {
  CritSecExitor lock(this);
  if (!innerValid()) return nullptr;
  m_inner->incRefCount();
  return m_inner;
}

SshTransport* ClsSocket::sshTunnelRef() {
  CritSecExitor lock(this);
  SshTransport* t = nullptr;
  if (Socket2* s = getSocket2()) {
    t = s->sshTransport();
    if (t) t->incRefCount();
    s->decRefCount();
  }
  return t;
}

// ---------------------------------------------------------------- connect

bool ClsSocket::Connect(XString& hostname, int port, bool ssl, int maxWaitMs, ProgressEvent* pev) {
  VARNOK_SOCKET_FORWARD(Connect(hostname, port, ssl, maxWaitMs, pev));
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "Connect_Socket");
  logVersion(m_log);
  ProgressMonitorPtr pmp(pev, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  if (port == 0)
    m_log.logError("Warning: Trying to connect to port 0 will likely cause the error: WSAEADDRNOTAVAIL Cannot assign requested address");
  uint32_t wait = static_cast<uint32_t>(maxWaitMs);
  if (wait >= 1 && wait <= 99) maxWaitMs = 100;
  bool ok = clsSocketConnect(hostname, port, ssl, maxWaitMs, sp, m_log);
  if (ok && m_inner) m_inner->setRateMonitoring(true);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSocket::clsSocketConnect(XString& hostname, int port, bool ssl, int maxWaitMs,
                                 SocketParams& sp, LogBase& log) {
  CritSecExitor lock(this);
  LogContextExitor ctx(log, "clsSocketConnect");
  m_lastConnectHost = hostname.getUtf8();
  m_lastConnectPort = port;
  m_lastConnectTls = ssl;
  m_lastMethodFailed = false;
  BusyFlag busy(m_busyConnecting);
  m_connectFailReason = 0;
  XString host;
  host.copyFromX(hostname);
  if (beginsWithUtf8(host, "https://", false) || beginsWithUtf8(host, "http://", false) ||
      beginsWithUtf8(host, "wss://", false) || beginsWithUtf8(host, "ws://", false)) {
    log.logError("The 1st arg SHOULD be a hostname (i.e. a domain name or IP address).  It should NOT be a URL.");
    log.logDataX("arg1", hostname);
    UrlObject url;
    if (!url.loadUrl(hostname.getUtf8(), log)) {
      log.logError("Sorry, unable to parse the malformed URL that was passed in arg1.");
      m_connectFailReason = 8;
      m_lastMethodFailed = true;
      logSuccessFailureToLog(false, log);
      return false;
    }
    host.setFromUtf8(url.m_host.getString());
    log.logDataX("extractedHostname", host);
  }
  log.logDataX("hostname", host);
  log.logDataInt("port", port);
  log.logData("tls", ssl ? "True" : "False");
  log.logDataInt("maxWaitMs", maxWaitMs);
  if (!checkRecreate(log, true)) {
    m_connectFailReason = 5;
    m_lastMethodFailed = true;
    logSuccessFailureToLog(false, log);
    return false;
  }
  m_inner->setIdleTimeoutMs(readIdle());
  m_connectTimeoutMs = static_cast<uint32_t>(maxWaitMs);
  if (log.verbose()) log.logDataInt("maxReadIdleMs", m_maxReadIdleMs);
  // While MaxReadIdleMs sets no limit, a TLS handshake and a proxy's replies
  // wait for the peer no longer than maxWaitMs (0 keeps no limit); the
  // connection then reads with MaxReadIdleMs again.
  uint32_t idle = readIdle();
  bool viaProxy = get_SocksVersion() != 0 || hasHttpProxy();
  uint32_t handshakeIdle =
      (ssl || viaProxy) && idle == 0 && maxWaitMs > 0 ? static_cast<uint32_t>(maxWaitMs) : idle;
  bool ok;
  {
    InnerUse use(*this);
    ok = m_inner->socket2Connect(host.getUtf8(), port, ssl, *this, handshakeIdle, sp, log);
  }
  if (handshakeIdle != idle && m_inner) m_inner->setIdleTimeoutMs(idle);
  if (ok && m_inner->isSshTunnel()) {
    m_lastConnectedHost = host.getUtf8();
  } else if (ok) {
    if (m_tcpNoDelay) m_inner->setTcpNoDelay(true, log);
    if (m_keepAlive) m_inner->setKeepAlive(true);
    m_lastConnectedHost = host.getUtf8();
    if (sndBufToApply()) m_inner->setSoSndBuf(sndBufToApply(), log);
    if (rcvBufToApply()) m_inner->setSoRcvBuf(rcvBufToApply(), log);
    m_inner->tcp().logSocketOptions(log);
  } else {
    // A tunnel stays for the next Connect; any other connection is let go.
    if (!m_innerUse && !m_inner->isSshTunnel()) releaseInner();
    m_lastMethodFailed = true;
    if (!m_connectFailReason) m_connectFailReason = sp.m_connectFailReason;
  }
  logSuccessFailureToLog(ok, log);
  return ok;
}

// ---------------------------------------------------------------- listen, accept, close

bool ClsSocket::BindAndListen(int port, int backlog, ProgressEvent* pev) {
  VARNOK_SOCKET_FORWARD(BindAndListen(port, backlog, pev));
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor outer(m_log, "BindAndListen");
  logVersion(m_log);
  LogContextExitor ctx(m_log, "bindAndListen");
  m_lastMethodFailed = false;
  m_log.logDataInt("port", port);
  m_log.logDataInt("backlog", backlog);
  releaseInner();
  bool ok = checkRecreate(m_log);
  if (ok) {
    ProgressMonitorPtr pmp(pev, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams sp(pmp.getPm());
    InnerUse use(*this);
    ok = m_inner->bindAndListen(port, backlog, m_preferIpv6, m_clientIpAddress.getString(),
                                m_soReuseAddr, sp, m_log);
    if (ok) {
      m_listenPort = m_inner->tcp().boundPort();
      m_listenBacklog = backlog;
      if (m_keepAlive) m_inner->setKeepAlive(true);
      m_log.logDataInt("listenPort", m_listenPort);
    }
  }
  if (!ok) m_lastMethodFailed = true;
  logSuccessFailureToLog(ok, m_log);
  return ok;
}

int ClsSocket::BindAndListenPortRange(int startPort, int endPort, int backlog, ProgressEvent* pev) {
  VARNOK_SOCKET_FORWARD(BindAndListenPortRange(startPort, endPort, backlog, pev));
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor outer(m_log, "BindAndListenPortRange");
  logVersion(m_log);
  LogContextExitor ctx(m_log, "bindAndListenPortRange");
  m_lastMethodFailed = false;
  m_log.logDataInt("startPort", startPort);
  m_log.logDataInt("endPort", endPort);
  m_log.logDataInt("backlog", backlog);
  releaseInner();
  int port = -1;
  if (!checkRecreate(m_log)) {
    m_log.logError("checkRecreate failed.");
  } else {
    ProgressMonitorPtr pmp(pev, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams sp(pmp.getPm());
    InnerUse use(*this);
    port = m_inner->bindAndListenPortRange(startPort, endPort, backlog, m_preferIpv6,
                                           m_clientIpAddress.getString(), m_soReuseAddr, sp, m_log);
  }
  if (port > 0) {
    m_listenPort = port;
    m_listenBacklog = backlog;
  } else {
    m_lastMethodFailed = true;
  }
  m_log.logDataInt("retval", port);
  logSuccessFailureToLog(port > 0, m_log);
  return port;
}

ClsSocket* ClsSocket::AcceptNextConnection(int maxWaitMs, ProgressEvent* pev) {
  VARNOK_SOCKET_FORWARD(AcceptNextConnection(maxWaitMs, pev));
  BusyClaim baseBusy(m_baseBusy);
  if (!baseBusy.held()) return nullptr;
  CritSecExitor lock(this);
  m_acceptFailReason = 0;
  m_lastMethodFailed = false;
  BusyFlag accepting(m_busyAccepting);
  ProgressMonitorPtr pmp(pev, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  m_log.clearLog();
  LogContextExitor ctx(m_log, "AcceptNextConnection");
  logVersion(m_log);
  m_log.logDataInt("listenPort", m_listenPort);
  ClsSocket* result = nullptr;
  if (!innerValid() || !m_listenPort) {
    m_log.logError("Need to first Listen on a port");
    m_acceptFailReason = 20;
  } else if (m_ssl && !m_serverReady) {
    m_log.logError("Ssl is true but no server certificate is set: call InitSslServer first.");
    m_acceptFailReason = 3;
  } else {
    m_inner->setIdleTimeoutMs(readIdle());
    Socket2* conn;
    {
      InnerUse use(*this);
      conn = m_inner->acceptNextConnectionHB(static_cast<uint32_t>(maxWaitMs), sp, m_log);
    }
    if (!conn) {
      setAcceptFailReason(sp);
    } else {
      conn->tcp().logSocketOptions(m_log);
      result = new (std::nothrow) ClsSocket(conn);
      if (!result) {
        conn->decRefCount();
        m_acceptFailReason = 3;
      } else {
        if (m_sndBufSet) result->put_SoSndBuf(m_soSndBuf);
        if (m_rcvBufSet) result->put_SoRcvBuf(m_soRcvBuf);
        result->put_TcpNoDelay(m_tcpNoDelay);
        result->m_preferIpv6 = m_preferIpv6;
        result->copyTlsSettings(*this);
        conn->setRateMonitoring(true);
        if (m_ssl) {
          TlsServerParams params;
          params.chain = m_serverChain;
          params.acceptableCaDns = m_serverCaDns;
          SocketParams tsp(pmp.getPm());
          // The handshake waits for the client no longer than the accept would.
          conn->setIdleTimeoutMs(maxWaitMs > 0 ? static_cast<uint32_t>(maxWaitMs) : 30000);
          bool ok;
          {
            InnerUse use(*this);
            ok = conn->startTlsServer(params, *result, tsp, m_log);
          }
          if (!ok) {
            m_log.logDataInt("connectFailReason", tsp.m_connectFailReason);
            result->decRefCount();
            result = nullptr;
            m_acceptFailReason = 3;
          }
        }
      }
    }
  }
  bool ok = result != nullptr;
  logSuccessFailureToLog(ok, m_log);
  if (ok) {
    m_acceptFailReason = 0;
  } else {
    m_lastMethodFailed = true;
    if (!m_acceptFailReason) m_acceptFailReason = 3;
  }
  return result;
}

bool ClsSocket::Close(int maxWaitMs, ProgressEvent* pev) {
  (void)pev;
  if (ClsSocket* sel = getSelectedSocket()) {
    const bool delivered = sel->Close(maxWaitMs, nullptr);
    {
      CritSecExitor lock(this);
      for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i] != sel) continue;
        m_children.erase(m_children.begin() + static_cast<long>(i));
        sel->decRefCount();
        break;
      }
    }
    sel->decRefCount();
    return delivered;
  }
  BusyClaim baseBusy(m_baseBusy);
  if (!baseBusy.held()) return false;
  CritSecExitor lock(this);
  m_lastMethodFailed = false;
  BusyFlag closing(m_busyClosing);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "Close");
  bool delivered = true;
  logVersion(m_log);
  if (innerValid() && m_inner->isSshTunnel()) {
    // Only the channel (and TLS inside it) ends; the tunnel serves the next Connect.
    SocketParams sp(nullptr);
    {
      InnerUse use(*this);
      m_inner->sshCloseChannel(sp, m_log);
    }
    m_log.logInfo("The SSH tunnel remains open for new tunneled connections...");
    m_listenPort = 0;
    m_listenBacklog = 0;
  } else if (innerValid()) {
    {
      InnerUse use(*this);
      // False when the peer had not taken all we sent and kept sending: the
      // connection then ends with a reset, and the log names the bytes.
      delivered = m_inner->sockClose(static_cast<uint32_t>(maxWaitMs), m_log);
    }
    if (!m_innerUse) releaseInner();
    m_listenPort = 0;
    m_listenBacklog = 0;
  } else {
    m_log.logError("No connection to close");
  }
  if (!delivered) m_lastMethodFailed = true;
  return delivered;
}

// ---------------------------------------------------------------- connection properties

bool ClsSocket::get_IsConnected() {
  VARNOK_SOCKET_FORWARD(get_IsConnected());
  if (!m_inner || !m_inner->isValid()) return false;
  LogNull quiet;
  return m_inner->isConnected(quiet);
}

void ClsSocket::get_RemoteIpAddress(XString& out) {
  out.clear();
  if (ClsSocket* sel = getSelectedSocket()) {
    sel->get_RemoteIpAddress(out);
    sel->decRefCount();
    return;
  }
  CritSecExitor lock(this);
  if (!innerValid()) return;
  StringBuffer ip;
  int port = 0;
  if (m_inner->tcp().getRemoteAddress(ip, port)) out.setFromSbUtf8(ip);
}

int ClsSocket::get_RemotePort() {
  VARNOK_SOCKET_FORWARD(get_RemotePort());
  CritSecExitor lock(this);
  if (!innerValid()) return 0;
  StringBuffer ip;
  int port = 0;
  m_inner->tcp().getRemoteAddress(ip, port);
  return port;
}

void ClsSocket::get_LocalIpAddress(XString& out) {
  out.clear();
  if (ClsSocket* sel = getSelectedSocket()) {
    sel->get_LocalIpAddress(out);
    sel->decRefCount();
    return;
  }
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "LocalIpAddress");
  if (!innerValid()) return;
  StringBuffer ip;
  int port = 0;
  if (m_inner->tcp().getLocalAddress(ip, port, m_log)) out.setFromSbUtf8(ip);
}

int ClsSocket::get_LocalPort() {
  VARNOK_SOCKET_FORWARD(get_LocalPort());
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "LocalPort");
  if (!innerValid()) return 0;
  StringBuffer ip;
  int port = 0;
  m_inner->tcp().getLocalAddress(ip, port, m_log);
  return port;
}

bool ClsSocket::get_KeepAlive() {
  VARNOK_SOCKET_FORWARD(get_KeepAlive());
  return m_keepAlive;
}

void ClsSocket::put_KeepAlive(bool b) {
  VARNOK_SOCKET_FORWARD_VOID(put_KeepAlive(b));
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "KeepAlive");
  m_keepAlive = b;
  if (innerValid()) m_inner->setKeepAlive(b);
}

bool ClsSocket::get_SocketTcpNoDelay() {
  VARNOK_SOCKET_FORWARD(get_SocketTcpNoDelay());
  return m_tcpNoDelay;
}

void ClsSocket::put_TcpNoDelay(bool b) {
  VARNOK_SOCKET_FORWARD_VOID(put_TcpNoDelay(b));
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "TcpNoDelay");
  m_tcpNoDelay = b;
  if (innerValid()) m_inner->setTcpNoDelay(b, m_log);
}

void ClsSocket::put_SoSndBuf(int v) {
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "SoSndBuf");
  m_soSndBuf = v;
  m_sndBufSet = true;
  if (v && innerValid()) m_inner->setSoSndBuf(v, m_log);
}

void ClsSocket::put_SoRcvBuf(int v) {
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "SoRcvBuf");
  m_soRcvBuf = v;
  m_rcvBufSet = true;
  if (v && innerValid()) m_inner->setSoRcvBuf(v, m_log);
}

int ClsSocket::get_SocketBandwidthThrottleUp() { return m_throttleUp; }
int ClsSocket::get_SocketBandwidthThrottleDown() { return m_throttleDown; }

void ClsSocket::put_BandwidthThrottleUp(int v) {
  VARNOK_SOCKET_FORWARD_VOID(put_BandwidthThrottleUp(v));
  CritSecExitor lock(this);
  m_throttleUp = v;
  if (innerValid()) m_inner->setSendRateLimit(v);
}

void ClsSocket::put_BandwidthThrottleDown(int v) {
  VARNOK_SOCKET_FORWARD_VOID(put_BandwidthThrottleDown(v));
  CritSecExitor lock(this);
  m_throttleDown = v;
  if (innerValid()) m_inner->setRecvRateLimit(v);
}

}  // namespace varnok
