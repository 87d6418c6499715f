/*
 * Keeps HTTP connections between requests and carries their bytes to and from the socket. A
 * request takes a connection by key, sends through it, fills and consumes its buffer, and gives it
 * back; in between the pool holds no pointer to it, so the pool lock does not cover its use.
 * Traffic is masked and appended to a log file that the pool and its connections share for the
 * length of one LogHold. Dropping a connection that still has its own socket closes that socket,
 * so erasing it from the pool is enough to end it.
 */
#include "http/http_conn_pool.h"

#include <cstring>
#include <memory>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/view_ops.h"
#include "net/proxy_client.h"
#include "net/socket2.h"
#include "net/socket_params.h"

namespace varnok {

namespace {

// Indexed by logTraffic's direction, so the order must match the values of m_logMarker.
const char* const kMarkers[] = {"", "\r\n---- Sending ----\r\n", "\r\n---- Received ----\r\n",
                                "\r\n---- Not Connected ----\r\n"};

// Text with a NUL is returned unmasked: it passes through a C string here, which would end at the
// first NUL.
std::string masked(const std::string& text) {
  if (text.find('\0') != std::string::npos) return text;
  StringBuffer in, out;
  in.append(text.c_str());
  maskAuthHeaders(in, out);
  in.secureClear();
  return std::string(out.getString(), out.getSize());
}

}  // namespace

HttpConnection::~HttpConnection() {
  if (!m_sock) return;
  if (m_borrowed) {
    release()->decRefCount();
    return;
  }
  LogNull log;
  m_sock->sockClose(50, log);
  m_sock->decRefCount();
  logTraffic(3, nullptr, 0);
}

// Unread bytes go back while m_sock is still set; the null left behind makes the destructor do
// nothing more.
Socket2* HttpConnection::release() {
  putBackUnread();
  Socket2* s = m_sock;
  m_sock = nullptr;
  return s;
}

// The buffered bytes were received before whatever the read-ahead now holds, so they go in front
// of it to keep the stream in order.
void HttpConnection::putBackUnread() {
  if (m_sock && avail())
    fio::viewPutFront(m_sock->readAhead(), data(), static_cast<uint32_t>(avail()));
  m_buf.clear();
  m_pos = 0;
}

void HttpConnection::setSessionLog(const std::string& path) {
  if (path != m_logPath) {
    flushHeldBack();
    m_logMarker = 0;
  }
  m_logPath = path;
}

// The held line is flushed before the switch, while m_logFile is still the file it was received
// under.
void HttpConnection::useLogFile(std::shared_ptr<HeldLogFile> f) {
  if (f == m_logFile) return;
  flushHeldBack();
  m_logFile = std::move(f);
}

void HttpConnection::flushHeldBack() {
  if (m_heldBack.empty()) return;
  if (!m_logPath.empty() && m_logFile) {
    const std::string m = masked(m_heldBack);
    m_logFile->write(m.data(), static_cast<uint32_t>(m.size()));
  }
  m_heldBack.clear();
}

void HttpConnection::logTraffic(int direction, const unsigned char* p, size_t n) {
  if (m_logPath.empty()) return;
  std::string out;
  if (direction != m_logMarker) {
    flushHeldBack();
    // A connection that never logged any traffic gets no closing marker.
    if (direction != 3 || m_logMarker != 0) out = kMarkers[direction];
    m_logMarker = direction;
  }
  std::string text = m_heldBack + std::string(reinterpret_cast<const char*>(p), n);
  m_heldBack.clear();
  // A header line split between two receives is masked once it is whole.
  size_t eol = text.rfind('\n');
  if (direction == 2 && text.find('\0') == std::string::npos) {
    size_t tail = eol == std::string::npos ? 0 : eol + 1;
    // After "A: 1\r\nCook" the tail "Cook" waits and is joined to the next receive. A tail of 8192
    // bytes or more is written at once, which bounds what is held.
    if (text.size() - tail < 8192) {
      m_heldBack = text.substr(tail);
      text.erase(tail);
    }
  }
  out += masked(text);
  if (m_logFile) m_logFile->write(out.data(), static_cast<uint32_t>(out.size()));
}

void HttpConnection::consume(size_t n) {
  m_pos += n;
  if (m_pos >= m_buf.getSize()) {
    m_buf.clear();
    m_pos = 0;
  }
}

// Consumed bytes are dropped first, so pointers from data() are invalid after this call. With 100
// bytes buffered and 60 consumed, 40 remain and new bytes start at offset 40.
bool HttpConnection::fill(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  if (m_pos > 0) {
    m_buf.removeHead(static_cast<uint32_t>(m_pos));
    m_pos = 0;
  }
  uint32_t before = m_buf.getSize();
  // Bytes already in the socket's read-ahead are served without touching the network, so timeoutMs
  // plays no part then.
  DataBufferView& ahead = m_sock->readAhead();
  if (ahead.getViewSize()) {
    uint32_t n = ahead.getViewSize();
    m_buf.append(ahead.getViewData(), n);
    ahead.clear();
    logTraffic(2, m_buf.getData() + before, n);
    return true;
  }
  bool ok = m_sock->receiveBytes(m_buf, 256 * 1024, timeoutMs, sp, log);
  if (m_buf.getSize() > before) logTraffic(2, m_buf.getData() + before, m_buf.getSize() - before);
  return ok && m_buf.getSize() > before;
}

bool HttpConnection::sendAll(const unsigned char* p, size_t n, uint32_t timeoutMs, SocketParams& sp,
                             LogBase& log, uint32_t& sent) {
  sent = 0;
  logTraffic(1, p, n);
  while (n) {
    // The socket call takes a 32-bit size, so a larger buffer goes out in pieces of at most 1 GiB:
    // 2.5 GiB becomes 1, 1 and 0.5.
    uint32_t piece = n > 0x40000000 ? 0x40000000 : static_cast<uint32_t>(n);
    uint32_t done = 0;
    bool ok = m_sock->sendBytes(p, piece, 0x40000, timeoutMs, done, sp, log);
    sent += done;
    if (!ok) return false;
    p += piece;
    n -= piece;
  }
  return true;
}

bool HttpConnection::stillOpen(LogBase& log) {
  if (!m_sock->isConnected(log)) return false;
  // A kept connection has nothing to read between exchanges: readable
  // means the server closed it (or sent something unasked).
  if (avail()) return false;
  SocketParams sp(nullptr);
  return !m_sock->pollDataAvailable(sp, log);
}

bool HttpConnection::close(LogBase& log) {
  if (!m_sock) return true;
  const bool delivered = m_sock->sockClose(100, log);
  logTraffic(3, nullptr, 0);
  return delivered;
}

void HttpConnPool::setSessionLog(const std::string& path) {
  CritSecExitor lock(m_lock);
  m_sessionLog = path;
  for (auto& c : m_conns) c->setSessionLog(path);
}

std::unique_ptr<HttpConnection> HttpConnPool::take(const std::string& key, LogBase& log) {
  CritSecExitor lock(m_lock);
  for (size_t i = 0; i < m_conns.size(); ++i) {
    if (m_conns[i]->m_key != key) continue;
    std::unique_ptr<HttpConnection> c = std::move(m_conns[i]);
    m_conns.erase(m_conns.begin() + static_cast<long>(i));
    // Set before the check, so that a connection dropped here writes its closing marker to the
    // running call's file.
    c->useLogFile(m_heldLog);
    if (c->stillOpen(log)) return c;
    // At index 0 the unsigned decrement wraps and the loop's increment brings it back to 0, where
    // the next connection now sits.
    --i;  // dropped: the server closed it meanwhile
  }
  return nullptr;
}

void HttpConnPool::give(std::unique_ptr<HttpConnection> c, LogBase& log) {
  (void)log;
  CritSecExitor lock(m_lock);
  if (m_max <= 0) return;
  c->m_lastUse = ++m_clock;
  c->useLogFile(m_heldLog);
  // A loop, because setMax may have lowered the limit: with 10 kept and a new limit of 3, eight go
  // before this one is added.
  while (m_conns.size() >= static_cast<size_t>(m_max)) {
    size_t oldest = 0;
    for (size_t i = 1; i < m_conns.size(); ++i)
      if (m_conns[i]->m_lastUse < m_conns[oldest]->m_lastUse) oldest = i;
    m_conns.erase(m_conns.begin() + static_cast<long>(oldest));
  }
  m_conns.push_back(std::move(c));
}

bool HttpConnPool::closeAll(LogBase& log) {
  // Declared before the lock, so it is destroyed after the lock is released and takes the lock
  // itself.
  const LogHold held(*this);
  CritSecExitor lock(m_lock);
  bool delivered = true;
  // close stands first in the condition so that it runs for every connection even after one has
  // failed.
  for (auto& c : m_conns) delivered = c->close(log) && delivered;
  m_conns.clear();
  return delivered;
}

HttpConnPool::LogHold::LogHold(HttpConnPool& pool) : m_pool(pool) {
  CritSecExitor lock(pool.m_lock);
  // A nested hold leaves m_holds false, and its destructor then leaves the outer call's file in
  // place.
  if (pool.m_holding || pool.m_sessionLog.empty()) return;
  pool.m_holding = m_holds = true;
  pool.m_heldLog = std::make_shared<HeldLogFile>();
  pool.m_heldLog->open(pool.m_sessionLog.c_str());
  for (auto& c : pool.m_conns) c->useLogFile(pool.m_heldLog);
}

HttpConnPool::LogHold::LogHold(HttpConnPool& pool, std::shared_ptr<HeldLogFile> held)
    : m_pool(pool) {
  CritSecExitor lock(pool.m_lock);
  if (pool.m_holding) return;
  // Held even when null: the requests made meanwhile open no file of their own.
  pool.m_holding = m_holds = true;
  pool.m_heldLog = std::move(held);
  for (auto& c : pool.m_conns) c->useLogFile(pool.m_heldLog);
}

HttpConnPool::LogHold::~LogHold() {
  if (!m_holds) return;
  CritSecExitor lock(m_pool.m_lock);
  // What the kept connections held back goes to this call's file.
  for (auto& c : m_pool.m_conns) c->useLogFile(nullptr);
  m_pool.m_heldLog.reset();
  m_pool.m_holding = false;
}

std::shared_ptr<HeldLogFile> HttpConnPool::heldLog() {
  CritSecExitor lock(m_lock);
  return m_heldLog;
}

// The index advances only past a kept connection, since an erase moves the next one into the same
// slot.
void HttpConnPool::removeDisconnected(LogBase& log) {
  CritSecExitor lock(m_lock);
  for (size_t i = 0; i < m_conns.size();) {
    if (m_conns[i]->sock()->isConnected(log)) {
      ++i;
      continue;
    }
    m_conns.erase(m_conns.begin() + static_cast<long>(i));
  }
}

// Reaches only the connections in the pool now; the limit is not stored for those taken out or
// made later.
void HttpConnPool::setSendLimit(int bps) {
  CritSecExitor lock(m_lock);
  for (auto& c : m_conns) c->sock()->setSendRateLimit(bps);
}

void HttpConnPool::setRecvLimit(int bps) {
  CritSecExitor lock(m_lock);
  for (auto& c : m_conns) c->sock()->setRecvRateLimit(bps);
}

}  // namespace varnok
