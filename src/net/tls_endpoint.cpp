#include "net/tls_endpoint.h"

#include <new>

#include "core/crit_sec.h"
#include "core/data_buffer_view.h"
#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/progress_monitor.h"
#include "core/string_buffer.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/varnok_socket.h"

namespace varnok {

class TlsEndpoint::Use {
 public:
  explicit Use(TlsEndpoint& e) : m_e(e) { m_e.incUseCount(); }
  ~Use() { m_e.decUseCount(); }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  TlsEndpoint& m_e;
};

TlsEndpoint::TlsEndpoint() = default;

TlsEndpoint::~TlsEndpoint() { clearEndpoint(); }

VarnokSocket* TlsEndpoint::getSocket() {
  if (m_own) return m_own.get();
  if (m_inner) return &m_inner->tcp();
  m_own.reset(new (std::nothrow) VarnokSocket());
  return m_own.get();
}

void TlsEndpoint::setInnerSocket2(Socket2* s) {
  if (s == m_inner) return;
  clearEndpoint();
  if (s) s->incRefCount();
  m_inner = s;
}

Socket2* TlsEndpoint::takeInnerSocket2() {
  Socket2* s = m_inner;
  m_inner = nullptr;
  return s;
}

void TlsEndpoint::clearEndpoint() {
  for (int tries = 0;; ++tries) {
    enterCriticalSection();
    if (getUseCount() == 0 || tries >= 499) break;
    leaveCriticalSection();
    sleepMs(20);
  }
  m_carry.clear();
  m_own.reset();
  if (m_inner) m_inner->decRefCount();
  m_inner = nullptr;
  leaveCriticalSection();
}

bool TlsEndpoint::getLocalAddress(StringBuffer& ip, int& port, LogBase& log) {
  Use u(*this);
  if (m_own) return m_own->getLocalAddress(ip, port, log);
  return m_inner && m_inner->tcp().getLocalAddress(ip, port, log);
}

bool TlsEndpoint::getRemoteAddress(StringBuffer& ip, int& port) {
  Use u(*this);
  if (m_own) return m_own->getRemoteAddress(ip, port);
  return m_inner && m_inner->tcp().getRemoteAddress(ip, port);
}

bool TlsEndpoint::isConnected(LogBase& log) {
  Use u(*this);
  if (m_own) return m_own->isConnected(log);
  return m_inner && m_inner->isConnected(log);
}

bool TlsEndpoint::isSocketInvalid() {
  Use u(*this);
  if (m_own) return m_own->isInvalid();
  return !m_inner || m_inner->socketHandle() < 0;
}

bool TlsEndpoint::setKeepAlive(bool on) {
  Use u(*this);
  if (m_own) return m_own->setKeepAlive(on);
  return m_inner && m_inner->setKeepAlive(on);
}

void TlsEndpoint::setTcpNoDelay(bool on, LogBase& log) {
  Use u(*this);
  if (m_own) m_own->setTcpNoDelay(on, log);
  else if (m_inner) m_inner->setTcpNoDelay(on, log);
}

void TlsEndpoint::setSendRateLimit(int bps) {
  Use u(*this);
  if (m_own) m_own->setSendRateLimit(bps);
  else if (m_inner) m_inner->setSendRateLimit(bps);
}

void TlsEndpoint::setRecvRateLimit(int bps) {
  Use u(*this);
  if (m_own) m_own->setRecvRateLimit(bps);
  else if (m_inner) m_inner->setRecvRateLimit(bps);
}

bool TlsEndpoint::sendFinOnly(LogBase& log) {
  Use u(*this);
  return m_own ? m_own->sendFinOnly(log) : true;
}

bool TlsEndpoint::terminateEndpoint(uint32_t ms, LogBase& log, bool quick) {
  Use u(*this);
  bool ok = true;
  if (m_own) ok = m_own->terminateConnection(quick, ms, log);
  else if (m_inner) ok = m_inner->sockClose(ms, log);
  m_carry.clear();
  return ok;
}

bool TlsEndpoint::pollDataAvailable(SocketParams& sp, LogBase& log) {
  Use u(*this);
  if (m_carry.getSize()) return true;
  if (m_own) return m_own->pollReadable(sp, log);
  return m_inner && m_inner->pollDataAvailable(sp, log);
}

bool TlsEndpoint::sendBytes(const unsigned char* p, uint32_t n, uint32_t chunk, uint32_t ms,
                            uint32_t& sent, LogBase& log, SocketParams& sp) {
  Use u(*this);
  sp.m_connKind = 2;
  sent = 0;
  if (m_own) return m_own->sendBytes(p, n, chunk, ms, sent, sp, log);
  if (m_inner) return m_inner->sendBytes(p, n, chunk, ms, sent, sp, log);
  return false;
}

bool TlsEndpoint::readExactInner(uint32_t n, DataBuffer& out, bool poll, uint32_t ms,
                                 SocketParams& sp, LogBase& log) {
  if (poll) ms = kPollOnce;
  if (!out.ensureBuffer(out.getSize() + n + 1024)) {
    log.logError("Out of memory for receive buffer..");
    log.logDataUint32("numBytesRequested", n);
    return false;
  }
  // Bytes kept from an earlier read, then the inner connection's read-ahead.
  uint32_t need = n;
  uint32_t k = m_carry.getSize() < need ? m_carry.getSize() : need;
  if (k) {
    out.append(m_carry.getData(), k);
    m_carry.removeHead(k);
    need -= k;
  }
  DataBufferView& ra = m_inner->readAhead();
  k = ra.getViewSize() < need ? ra.getViewSize() : need;
  if (k) {
    out.append(ra.getViewData(), k);
    ra.addToViewIdx(k);
    need -= k;
  }
  while (need) {
    uint32_t before = out.getSize();
    if (!m_inner->receiveBytes(out, need, ms, sp, log)) return false;
    uint32_t got = out.getSize() - before;
    need -= got < need ? got : need;
  }
  return true;
}

bool TlsEndpoint::receiveN(uint32_t n, DataBuffer& out, bool poll, uint32_t ms, SocketParams& sp,
                           LogBase& log, uint32_t& received) {
  Use u(*this);
  received = 0;
  if (!n) return true;
  if (ms == kPollOnce) {
    ms = 5;
    poll = true;
  }
  uint32_t before = out.getSize();
  bool ok = false;
  if (m_own) {
    ok = true;
    while (ok && out.getSize() - before < n) {
      uint32_t want = n - (out.getSize() - before);
      ok = m_own->receiveBytes(out, want, poll ? kPollOnce : ms, sp, log);
      poll = false;
    }
  } else if (m_inner) {
    ok = readExactInner(n, out, poll, ms, sp, log);
  }
  received = out.getSize() - before;
  return ok;
}

bool TlsEndpoint::readLine(DataBuffer& out, uint32_t ms, LogBase& log, SocketParams& sp) {
  sp.initFlags();
  for (;;) {
    if (sp.progressMonitor && sp.progressMonitor->abortCheck(log)) return false;
    uint32_t got = 0;
    if (!receiveN(1, out, false, ms, sp, log, got)) return false;
    if (out.lastByte() == '\n') return true;
  }
}

}  // namespace varnok
