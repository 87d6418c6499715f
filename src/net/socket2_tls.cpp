// TLS on a connection: the channel comes from the registered TLS engine.
#include "core/log_base.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"
#include "net/tls_hook.h"

namespace varnok {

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
  if (!ch->clientHandshake(m_tcp, leftover, host, port, *tlsSettings, m_idleTimeoutMs, sp, log))
    return false;
  m_tls = std::move(ch);
  m_connType = kTls;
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
  if (!ch->serverHandshake(m_tcp, params, *tlsSettings, m_idleTimeoutMs, sp, log)) return false;
  m_tls = std::move(ch);
  m_connType = kTls;
  return true;
}

bool Socket2::renegotiateTls(_clsTcp& settings, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "renegotiateTls");
  _clsTls* tlsSettings = dynamic_cast<_clsTls*>(&settings);
  if (m_connType != kTls || !m_tls || !tlsSettings) {
    log.logError("This is not a TLS connection.");
    return false;
  }
  // No receive may run inside the new handshake.
  CritSecExitor recv(m_recvLock);
  CritSecExitor send(m_sendLock);
  return m_tls->renegotiate(m_tcp, *tlsSettings, m_idleTimeoutMs, sp, log);
}

bool Socket2::stopTls(uint32_t maxWaitMs, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "stopTls");
  if (m_connType != kTls || !m_tls) {
    log.logError("The connection is not TLS.");
    return false;
  }
  bool ok = m_tls->sendCloseNotify(m_tcp, maxWaitMs, log);
  // Whatever the peer sent before its close_notify is kept for the caller.
  DataBuffer rest;
  uint32_t waitMs = maxWaitMs ? maxWaitMs : 2000;
  while (ok && !m_tls->closeNotifyReceived()) {
    if (!m_tls->receiveData(m_tcp, rest, waitMs, sp, log)) break;
  }
  if (!m_tls->closeNotifyReceived()) {
    log.logError("The peer did not answer with its close-notify.");
    ok = false;
  }
  m_tls->takePendingInput(rest);
  if (rest.getSize()) m_readAhead.appendDb(rest);
  m_tls.reset();
  m_connType = kPlainTcp;
  return ok;
}

}  // namespace varnok
