#include "fileio/buffered_output.h"

namespace varnok {

BufferedOutput::BufferedOutput() {
  m_main.ensureBuffer(5000);
}

void BufferedOutput::setTarget(_vnOutput* target) {
  if (target == m_target) return;
  m_target = target;
  m_failed = false;
}

void BufferedOutput::movePending() {
  if (m_pending == 0) return;
  if (!m_main.append(m_bytes, m_pending)) m_failed = true;
  m_pending = 0;
}

bool BufferedOutput::putByte(unsigned char b, _vnIoParams& io, LogBase* log) {
  m_bytes[m_pending++] = b;
  if (m_pending == kByteBufferSize) {
    movePending();
    if (m_main.getSize() > m_flushThreshold) flush(io, log);
  }
  ++totalWritten;
  return !m_failed;
}

uint32_t BufferedOutput::writeItems(const void* data, uint32_t size, uint32_t count,
                                    _vnIoParams& io, LogBase* log) {
  if (size == 0 || count == 0) return 0;
  movePending();
  uint64_t n = static_cast<uint64_t>(size) * count;
  if (n > 0xFFFFFFFFull || !m_main.append(data, static_cast<uint32_t>(n))) m_failed = true;
  if (m_main.getSize() > m_flushThreshold) flush(io, log);
  totalWritten += n;
  return count;
}

bool BufferedOutput::flush(_vnIoParams& io, LogBase* log) {
  bool ok = m_pending == 0 || m_main.append(m_bytes, m_pending);
  m_pending = 0;
  if (ok && m_target && m_main.getSize() > 0) ok = m_target->writeDb(m_main, io, log);
  m_main.clear();
  if (!ok) m_failed = true;
  return ok;
}

bool BufferedOutput::_writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io,
                               LogBase* log) {
  return n == 0 || writeItems(data, 1, n, io, log) == n;
}

}  // namespace varnok
