#include "net/socket2.h"

#include <new>

#include "core/log_base.h"
#include "net/proxy_client.h"
#include "net/socket_params.h"
#include "net/ssh_transport.h"
#include "net/tcp_settings.h"
#include "net/tls_hook.h"

namespace varnok {

Socket2* Socket2::createNewSocket2() {
  Socket2* s = new (std::nothrow) Socket2();
  if (s) s->incRefCount();
  return s;
}

Socket2::Socket2() = default;

Socket2::~Socket2() {
  dropSshTransport();
  m_stamp = 0;
}

void Socket2::setTcpNoDelay(bool on, LogBase& log) {
  m_tcpNoDelay = on;
  m_tcp.setTcpNoDelay(on, log);
}

bool Socket2::connectDirect(const char* host, int port, _clsTcp& settings, SocketParams& sp,
                            LogBase& log) {
  LogContextExitor ctx(log, "connect2");
  TcpConnectSettings cs;
  settings.fillConnectSettings(cs);
  m_hostname.clear();
  m_hostname.append(host);
  m_port = port;
  m_connType = kPlainTcp;
  if (!m_tcp.connectSocket(host, port, cs, sp, log)) {
    logConnectFailReason(sp.m_connectFailReason, log);
    return false;
  }
  if (m_tcpNoDelay) m_tcp.setTcpNoDelay(true, log);
  return true;
}

bool Socket2::socket2Connect(const char* host, int port, bool tls, _clsTcp& settings,
                             uint32_t idleMs, SocketParams& sp, LogBase& log) {
  if (!isValid()) return false;
  LogContextExitor ctx(log, "socket2Connect");
  m_hostname.clear();
  m_port = 0;
  m_proxiedConnect = false;
  m_idleTimeoutMs = idleMs;
  m_readAhead.clear();
  if (m_connType == kSshChannel && m_sshTransport)
    return connectThroughTunnel(host, port, tls, settings, sp, log);
  m_tcpNoDelay = settings.get_TcpNoDelay();
  auto applyThrottles = [&]() {
    if (settings.get_BandwidthThrottleDown())
      setRecvRateLimit(settings.get_BandwidthThrottleDown());
    if (settings.get_BandwidthThrottleUp()) setSendRateLimit(settings.get_BandwidthThrottleUp());
  };
  applyThrottles();
  m_tls.reset();
  DataBuffer leftover;
  bool proxied = false;
  bool ok = false;
  int socksVersion = settings.get_SocksVersion();
  bool useConnect = !settings.get_ProxyDirectTls() &&
                    (tls || !settings.get_HttpProxyForHttp() || settings.isChallengeAuthMethod());
  StringBuffer proxyHost;
  int proxyPort = 0;
  if (!socksVersion) settings.getEffectiveHttpProxy(tls, host, proxyHost, proxyPort, log);
  bool haveProxy = proxyHost.getSize() && proxyPort;
  sp.m_connectedViaProxy = false;
  sp.m_proxyTargetHost.clear();
  if (socksVersion == 4) {
    ok = socks4Connect(m_tcp, host, port, m_idleTimeoutMs, settings, leftover, sp, log);
    proxied = true;
  } else if (socksVersion == 5) {
    ok = socks5Connect(m_tcp, host, port, m_idleTimeoutMs, settings, leftover, sp, log);
    proxied = true;
  } else if (haveProxy && useConnect) {
    if (log.verbose()) log.logInfo("Using HTTP proxy CONNECT...");
    ok = httpProxyConnect(tls, m_tcp, host, port, m_idleTimeoutMs, settings, leftover, sp, log);
    proxied = true;
  } else if (haveProxy) {
    if (log.verbose()) log.logInfo("Using HTTP proxy without CONNECT...");
    ok = connectDirect(proxyHost.getString(), proxyPort, settings, sp, log);
  } else {
    ok = connectDirect(host, port, settings, sp, log);
  }
  if (!ok) return false;
  if (proxied) {
    sp.m_connectedViaProxy = true;
    sp.m_proxyTargetHost.append(host);
    sp.m_proxyTargetPort = port;
    m_hostname.clear();
    m_hostname.append(host);
    m_port = port;
    m_proxiedConnect = true;
    m_connType = kPlainTcp;
    if (m_tcpNoDelay) m_tcp.setTcpNoDelay(true, log);
    if (leftover.getSize() && !tls) m_readAhead.appendDb(leftover);
  }
  applyThrottles();
  if (tls && !startTls(host, port, settings, leftover, sp, log)) {
    m_tcp.terminateConnection(true, 0, log);
    return false;
  }
  return true;
}

bool Socket2::sendBytes(const unsigned char* p, uint32_t n, uint32_t chunk, uint32_t idleMs,
                        uint32_t& sent, SocketParams& sp, LogBase& log) {
  CritSecExitor lock(m_sendLock);
  sp.m_connKind = m_connType;
  if (m_tls) {
    sent = 0;
    if (m_connType == kSshChannel && !sshChannelReady(log)) return false;
    if (!m_tls->sendData(m_raw, p, n, idleMs, sp, log)) return false;
    sent = n;
    return true;
  }
  if (m_connType == kSshChannel) {
    sent = 0;
    if (!sshChannelReady(log)) return false;
    if (!m_sshTransport->channelSend(m_sshChannelNum, p, n, idleMs, sp, log)) return false;
    sent = n;
    return true;
  }
  return m_tcp.sendBytes(p, n, chunk, idleMs, sent, sp, log);
}

bool Socket2::receiveBytes(DataBuffer& out, uint32_t maxN, uint32_t timeoutMs, SocketParams& sp,
                           LogBase& log) {
  CritSecExitor lock(m_recvLock);
  uint32_t before = out.getSize();
  bool ok = false;
  if (m_tls) {
    ok = (m_connType != kSshChannel || sshChannelReady(log)) &&
         m_tls->receiveData(m_raw, out, timeoutMs, sp, log);
    if (!ok && m_tls->closeNotifyReceived()) closeAfterPeerCloseNotify(log);
  } else if (m_connType == kSshChannel) {
    ok = sshChannelReady(log) &&
         m_sshTransport->channelRead(m_sshChannelNum, out, timeoutMs, sp, log);
  } else {
    ok = m_tcp.receiveBytes(out, maxN, timeoutMs, sp, log);
  }
  m_receivedCount += out.getSize() - before;
  return ok;
}

bool Socket2::rumReceiveBytes(DataBuffer& out, uint32_t maxBytes, uint32_t timeoutMs,
                              bool& endOfStream, _vnIoParams& io, LogBase& log) {
  endOfStream = false;
  if (!io.isSocketParams) {
    log.logError("Internal error: Socket/IO params not valid.");
    return false;
  }
  SocketParams& sp = static_cast<SocketParams&>(io);
  if (timeoutMs == kRumPollTimeout) timeoutMs = kPollOnce;
  bool ok = receiveBytes(out, maxBytes ? maxBytes : 4096, timeoutMs, sp, log);
  if (!ok && sp.m_connectionClosed) endOfStream = true;
  return ok;
}

bool Socket2::streamReceive(DataBuffer& out, uint32_t maxN, uint32_t timeoutMs, SocketParams& sp,
                            LogBase& log) {
  if (m_readAhead.getViewSize()) {
    sp.initFlags();
    out.append(m_readAhead.getViewData(), m_readAhead.getViewSize());
    m_receivedCount += m_readAhead.getViewSize();
    m_readAhead.clear();
    return true;
  }
  return receiveBytes(out, maxN, timeoutMs, sp, log);
}

bool Socket2::streamSend(const unsigned char* p, uint32_t n, uint32_t timeoutMs, SocketParams& sp,
                         LogBase& log) {
  uint32_t sent = 0;
  return sendBytes(p, n, 0x10000, timeoutMs, sent, sp, log);
}

bool Socket2::streamReadable(LogBase& log) {
  if (m_readAhead.getViewSize()) return true;
  if (m_tls) return tlsReadable(log);
  return m_raw.streamReadable(log);
}

// Bytes on a TLS connection may be records that carry no data (TLS 1.3
// sends its session tickets after the handshake): they are taken and handled
// here, so that they do not read as a reply that a receive would then wait
// for. While another thread receives, the buffered and raw state answer.
bool Socket2::tlsReadable(LogBase& log) {
  CritSecTryExitor lock(&m_recvLock);
  if (lock.busy()) return m_tls->hasBufferedData() || m_raw.streamReadable(log);
  if (!m_tls->hasBufferedData() && !m_raw.streamReadable(log)) return false;
  LogNull quiet;
  return m_tls->pollPlaintext(m_raw, m_idleTimeoutMs ? m_idleTimeoutMs : 2000, quiet);
}

Socket2::ReceiveClaim::Ref::Ref(Socket2* held) : s(held) {
  if (s) s->incRefCount();
}

Socket2::ReceiveClaim::Ref::~Ref() {
  if (s) s->decRefCount();
}

Socket2::ReceiveClaim::ReceiveClaim(Socket2* s) : m_ref(s), m_lock(s ? &s->m_recvLock : nullptr) {}

bool Socket2::lookForData(uint32_t maxN, uint32_t timeoutMs, DataBuffer* got, bool& busy,
                          SocketParams& sp, LogBase& log) {
  CritSecTryExitor claim(&m_recvLock);
  busy = claim.busy();
  if (busy) return false;
  if (uint32_t n = m_readAhead.getViewSize()) {
    if (log.verbose()) log.logDataUint32("numBytesAlreadyBuffered", n);
    return true;
  }
  log.logInfo("Checking to see if data is available on the socket...");
  if (!pollDataAvailable(sp, log)) {
    if (!sp.isTimeoutOnly()) sp.logSocketResults("pollSocketForReading", log);
    return false;
  }
  DataBuffer b;
  receiveBytes(b, maxN, timeoutMs, sp, log);
  if (!b.getSize()) return false;
  if (got) got->append(b.getData(), b.getSize());
  m_readAhead.appendDb(b);
  return true;
}

int Socket2::streamWaitHandle() {
  if (m_connType == kSshChannel) return m_sshTransport ? m_sshTransport->waitHandle() : -1;
  return m_tcp.handle();
}

bool Socket2::isConnected(LogBase& log) {
  // A tunnel counts as connected while it holds a channel.
  if (m_connType == kSshChannel)
    return m_sshTransport && m_sshChannelNum >= 0 && m_sshTransport->isConnected(log);
  return m_tcp.isConnected(log);
}

bool Socket2::peekConnected(LogBase& log) {
  if (m_connType == kSshChannel) return isConnected(log);
  return m_tcp.peekConnected();
}

bool Socket2::sockClose(uint32_t maxWaitMs, LogBase& log) {
  {
    // A receive of another object inside the connection owns the bytes read
    // ahead; the next connect clears them.
    CritSecTryExitor recv(&m_recvLock);
    if (!recv.busy()) m_readAhead.clear();
  }
  if (m_connType == kSshChannel) {
    SocketParams sp(nullptr);
    bool ok = sshCloseChannel(sp, log);
    sshCloseTunnel(sp, log);
    return ok;
  }
  // A connection another object holds too (a clone, a WebSocket beside its
  // Rest) is not drained until the peer's end: that would wait on a peer
  // that keeps sending. The close sends its end and waits only until the
  // peer has taken what was sent; what the peer sent that no one read is
  // dropped at the final close, so the close resets nothing and the system
  // delivers what the peer has not taken yet. A receive or send of another
  // object inside the connection ends it at once: the call holding the
  // socket is woken and the last use out closes it.
  const bool held = getRefCount() > 1;
  bool othersInside;
  {
    CritSecTryExitor recv(&m_recvLock);
    CritSecTryExitor send(&m_sendLock);
    othersInside = recv.busy() || send.busy();
  }
  if ((othersInside || held) && log.verbose())
    log.logInfo("Another object uses this connection: it is closed without draining.");
  if (m_connType != kTls || !m_tls)
    return m_tcp.terminateConnection(othersInside, maxWaitMs, log, !held);
  {
    // A send inside the channel owns its write side; the close then goes
    // without close_notify. On a connection already gone (the peer reset it)
    // the send would fail and close the socket, and the close below would
    // not see what the reset threw away.
    CritSecTryExitor send(&m_sendLock);
    if (!send.busy() && !m_tcp.connectionGone())
      m_tls->sendCloseNotify(m_raw, maxWaitMs < 1000 ? maxWaitMs : 1000, log);
  }
  const bool ok = m_tcp.terminateConnection(othersInside, maxWaitMs, log, !held);
  // A receive or send of another object on this connection may be inside
  // the channel (the close woke it): the channel then stays, over the
  // closed socket, until the next connect replaces it.
  CritSecTryExitor recv(&m_recvLock);
  CritSecTryExitor send(&m_sendLock);
  if (!recv.busy() && !send.busy()) {
    m_tls.reset();
    m_connType = kPlainTcp;
  }
  return ok;
}

bool Socket2::bindAndListen(int port, int backlog, bool ipv6, const char* bindIp, bool reuseAddr,
                            SocketParams& sp, LogBase& log) {
  if (m_connType == kSshChannel) {
    log.logError("Cannot bind and listen on an SSH connection.");
    return false;
  }
  return m_tcp.bindAndListen(port, backlog, ipv6, bindIp, reuseAddr, sp, log);
}

int Socket2::bindAndListenPortRange(int start, int end, int backlog, bool ipv6, const char* bindIp,
                                    bool reuseAddr, SocketParams& sp, LogBase& log) {
  if (start < 1 || end < start || end > 65535) {
    log.logError("Invalid port range.");
    return -1;
  }
  LogNull quiet;
  for (int port = start; port <= end; ++port) {
    if (bindAndListen(port, backlog, ipv6, bindIp, reuseAddr, sp, quiet)) return port;
  }
  log.logError("No free port in the range.");
  return -1;
}

Socket2* Socket2::acceptNextConnectionHB(uint32_t maxWaitMs, SocketParams& sp, LogBase& log) {
  if (maxWaitMs && maxWaitMs < 100) {
    log.logError("Warning: The maxWaitMs is very small.");
    log.logError("The maxWaitMs is in milliseconds.");
  }
  std::unique_ptr<VarnokSocket> accepted = m_tcp.acceptConnection(maxWaitMs, sp, log);
  if (!accepted) return nullptr;
  Socket2* s = createNewSocket2();
  if (!s) return nullptr;
  s->m_tcp.takeOverSocket(*accepted);
  s->m_tcp.m_connected = true;
  return s;
}

bool Socket2::pollDataAvailable(SocketParams& sp, LogBase& log) {
  if (m_readAhead.getViewSize()) return true;
  if (m_tls) {
    sp.initFlags();
    if (tlsReadable(log)) return true;
    sp.m_timedOut = true;
    return false;
  }
  if (m_connType == kSshChannel) {
    return sshChannelReady(log) && m_sshTransport->channelDataAvailable(m_sshChannelNum, sp, log);
  }
  return m_tcp.pollReadable(sp, log);
}

}  // namespace varnok
