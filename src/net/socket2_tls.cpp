// TLS on a connection: the channel comes from the registered TLS engine and
// runs over the TCP socket or, in an SSH tunnel, over the connection's channel.
#include "core/log_base.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/ssh_transport.h"
#include "net/tcp_settings.h"
#include "net/tls_hook.h"

namespace varnok {

bool Socket2::RawStream::streamReceive(DataBuffer& out, uint32_t maxN, uint32_t timeoutMs,
                                       SocketParams& sp, LogBase& log) {
  if (m_s.m_connType != kSshChannel) return m_s.m_tcp.receiveBytes(out, maxN, timeoutMs, sp, log);
  return m_s.m_sshTransport && m_s.m_sshChannelNum >= 0 &&
         m_s.m_sshTransport->channelRead(m_s.m_sshChannelNum, out, timeoutMs, sp, log);
}

bool Socket2::RawStream::streamSend(const unsigned char* p, uint32_t n, uint32_t timeoutMs,
                                    SocketParams& sp, LogBase& log) {
  if (m_s.m_connType != kSshChannel) {
    uint32_t sent = 0;
    return m_s.m_tcp.sendBytes(p, n, 0x10000, timeoutMs, sent, sp, log);
  }
  return m_s.m_sshTransport && m_s.m_sshChannelNum >= 0 &&
         m_s.m_sshTransport->channelSend(m_s.m_sshChannelNum, p, n, timeoutMs, sp, log);
}

bool Socket2::RawStream::streamReadable(LogBase& log) {
  if (m_s.m_connType != kSshChannel) {
    SocketParams sp(nullptr);
    return m_s.m_tcp.pollReadable(sp, log);
  }
  SocketParams sp(nullptr);
  return m_s.m_sshTransport && m_s.m_sshChannelNum >= 0 &&
         m_s.m_sshTransport->channelDataAvailable(m_s.m_sshChannelNum, sp, log);
}

void Socket2::endTlsInTunnel(uint32_t maxWaitMs, LogBase& log) {
  if (!m_tls) return;
  m_tls->sendCloseNotify(m_raw, maxWaitMs, log);
  m_tls.reset();
}

// The peer has ended TLS and a read found nothing more before its
// close_notify: ours answers it and the connection closes (RFC 5246 7.2.1,
// RFC 8446 6.1), so the socket reads as disconnected instead of failing every
// read while it looks connected. A read that brings data along with the alert
// returns the data and leaves the connection as it is (a caller may still go
// back to plain TCP); the next read ends here. Inside an SSH tunnel only the
// answer goes out: the channel belongs to the tunnel's owner.
void Socket2::closeAfterPeerCloseNotify(LogBase& log) {
  const bool tcp = m_connType == kTls;
  if (tcp && m_tcp.isInvalid()) return;
  {
    CritSecExitor send(m_sendLock);
    m_tls->sendCloseNotify(m_raw, 50, log);
  }
  if (tcp) m_tcp.terminateConnection(false, 50, log);
}

// The connection type after a TLS handshake: TLS over TCP, or still an SSH
// channel that now carries TLS.
static int typeWithTls(int type) {
  return type == Socket2::kSshChannel ? type : Socket2::kTls;
}

bool Socket2::startTls(const char* host, int port, _clsTcp& settings, const DataBuffer& leftover,
                       SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "startTls");
  _clsTls* tlsSettings = dynamic_cast<_clsTls*>(&settings);
  std::unique_ptr<TlsChannel> ch = createTlsChannel();
  if (!ch || !tlsSettings) {
    log.logError(ch ? "This connection has no TLS settings."
                    : "TLS is not available in this build.");
    sp.m_connectFailReason = 100;
    return false;
  }
  if (m_connType == kSshChannel && !sshChannelReady(log)) return false;
  if (!ch->clientHandshake(m_raw, leftover, host, port, *tlsSettings, m_idleTimeoutMs, sp, log))
    return false;
  m_tls = std::move(ch);
  m_connType = typeWithTls(m_connType);
  return true;
}

bool Socket2::startTlsServer(const TlsServerParams& params, _clsTcp& settings, SocketParams& sp,
                             LogBase& log) {
  LogContextExitor ctx(log, "startTlsServer");
  _clsTls* tlsSettings = dynamic_cast<_clsTls*>(&settings);
  std::unique_ptr<TlsChannel> ch = createTlsChannel();
  if (!ch || !tlsSettings) {
    log.logError(ch ? "This connection has no TLS settings."
                    : "TLS is not available in this build.");
    sp.m_connectFailReason = 100;
    return false;
  }
  if (!ch->serverHandshake(m_raw, params, *tlsSettings, m_idleTimeoutMs, sp, log)) return false;
  m_tls = std::move(ch);
  m_connType = typeWithTls(m_connType);
  return true;
}

bool Socket2::renegotiateTls(_clsTcp& settings, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "renegotiateTls");
  _clsTls* tlsSettings = dynamic_cast<_clsTls*>(&settings);
  if (!m_tls || !tlsSettings) {
    log.logError("This is not a TLS connection.");
    return false;
  }
  // No receive may run inside the new handshake.
  CritSecExitor recv(m_recvLock);
  CritSecExitor send(m_sendLock);
  return m_tls->renegotiate(m_raw, *tlsSettings, m_idleTimeoutMs, sp, log);
}

bool Socket2::stopTls(uint32_t maxWaitMs, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "stopTls");
  if (!m_tls) {
    log.logError("The connection is not TLS.");
    return false;
  }
  bool ok = m_tls->sendCloseNotify(m_raw, maxWaitMs, log);
  // Whatever the peer sent before its close_notify is kept for the caller.
  DataBuffer rest;
  uint32_t waitMs = maxWaitMs ? maxWaitMs : 2000;
  while (ok && !m_tls->closeNotifyReceived()) {
    if (!m_tls->receiveData(m_raw, rest, waitMs, sp, log)) break;
  }
  if (!m_tls->closeNotifyReceived()) {
    log.logError("The peer did not answer with its close-notify.");
    ok = false;
  }
  m_tls->takePendingInput(rest);
  if (rest.getSize()) m_readAhead.appendDb(rest);
  m_tls.reset();
  if (m_connType == kTls) m_connType = kPlainTcp;
  return ok;
}

}  // namespace varnok
