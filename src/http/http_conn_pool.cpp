#include "http/http_conn_pool.h"

#include "core/log_base.h"
#include "net/socket2.h"
#include "net/socket_params.h"

namespace varnok {

HttpConnection::~HttpConnection() {
  if (!m_sock) return;
  LogNull log;
  m_sock->sockClose(50, log);
  m_sock->decRefCount();
}

void HttpConnection::consume(size_t n) {
  m_pos += n;
  if (m_pos >= m_buf.getSize()) {
    m_buf.clear();
    m_pos = 0;
  }
}

bool HttpConnection::fill(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  if (m_pos > 0) {
    m_buf.removeHead(static_cast<uint32_t>(m_pos));
    m_pos = 0;
  }
  DataBufferView& ahead = m_sock->readAhead();
  if (ahead.getViewSize()) {
    uint32_t n = ahead.getViewSize();
    m_buf.append(ahead.getViewData(), n);
    ahead.clear();
    return true;
  }
  uint32_t before = m_buf.getSize();
  bool ok = m_sock->receiveBytes(m_buf, 256 * 1024, timeoutMs, sp, log);
  return ok && m_buf.getSize() > before;
}

bool HttpConnection::sendAll(const std::string& bytes, uint32_t timeoutMs, SocketParams& sp,
                             LogBase& log, uint32_t& sent) {
  sent = 0;
  return m_sock->sendBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()), 0x40000, timeoutMs, sent, sp, log);
}

bool HttpConnection::stillOpen(LogBase& log) {
  if (!m_sock->isConnected(log)) return false;
  // A kept connection has nothing to read between exchanges: readable
  // means the server closed it (or sent something unasked).
  if (avail()) return false;
  SocketParams sp(nullptr);
  return !m_sock->pollDataAvailable(sp, log);
}

void HttpConnection::close(LogBase& log) {
  if (!m_sock) return;
  m_sock->sockClose(100, log);
}

std::unique_ptr<HttpConnection> HttpConnPool::take(const std::string& key, LogBase& log) {
  CritSecExitor lock(m_lock);
  for (size_t i = 0; i < m_conns.size(); ++i) {
    if (m_conns[i]->m_key != key) continue;
    std::unique_ptr<HttpConnection> c = std::move(m_conns[i]);
    m_conns.erase(m_conns.begin() + static_cast<long>(i));
    if (c->stillOpen(log)) return c;
    --i;  // dropped: the server closed it meanwhile
  }
  return nullptr;
}

void HttpConnPool::give(std::unique_ptr<HttpConnection> c, LogBase& log) {
  (void)log;
  CritSecExitor lock(m_lock);
  if (m_max <= 0) return;
  c->m_lastUse = ++m_clock;
  while (m_conns.size() >= static_cast<size_t>(m_max)) {
    size_t oldest = 0;
    for (size_t i = 1; i < m_conns.size(); ++i)
      if (m_conns[i]->m_lastUse < m_conns[oldest]->m_lastUse) oldest = i;
    m_conns.erase(m_conns.begin() + static_cast<long>(oldest));
  }
  m_conns.push_back(std::move(c));
}

void HttpConnPool::closeAll(LogBase& log) {
  CritSecExitor lock(m_lock);
  for (auto& c : m_conns) c->close(log);
  m_conns.clear();
}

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

void HttpConnPool::setSendLimit(int bps) {
  CritSecExitor lock(m_lock);
  for (auto& c : m_conns) c->sock()->setSendRateLimit(bps);
}

void HttpConnPool::setRecvLimit(int bps) {
  CritSecExitor lock(m_lock);
  for (auto& c : m_conns) c->sock()->setRecvRateLimit(bps);
}

}  // namespace varnok
