#include "fileio/read_ahead.h"

#include <algorithm>
#include <cstring>

#include "fileio/data_source.h"
#include "fileio/io_params.h"

namespace varnok {

BufferedSource::BufferedSource() {
  m_buffer.ensureBuffer(5000);
}

void BufferedSource::setSource(_vnDataSource* source) {
  if (source == m_source) return;
  m_source = source;
  m_endReached = false;
  m_failed = false;
}

bool BufferedSource::fillBuffer(LogBase* log, ProgressMonitor* pm) {
  if (!m_source) {
    m_failed = true;
    return false;
  }
  if (!m_buffer.ensureBuffer(m_readSize + 32)) {
    m_failed = true;
    return false;
  }
  uint32_t got = 0;
  if (!m_source->readSourcePM(m_buffer.getData(), m_readSize, &got, pm, log)) {
    m_failed = true;
    return false;
  }
  if (got == 0) return false;
  m_buffer.setSize(got);
  m_readIndex = 0;
  return true;
}

int BufferedSource::getByte(LogBase* log, _vnIoParams* io) {
  if (m_readIndex >= m_buffer.getSize() && !fillBuffer(log, io ? io->progressMonitor : nullptr)) {
    m_endReached = true;
    return -1;
  }
  ++m_byteCount;
  return m_buffer.getData()[m_readIndex++];
}

bool BufferedSource::readBytes(unsigned char* buf, uint32_t n, uint32_t* count, bool* endOfStream,
                               _vnIoParams& io, LogBase* log) {
  if (count) *count = 0;
  if (endOfStream) *endOfStream = false;
  if (!buf) return false;
  if (n == 0) return true;
  uint32_t copied = 0;
  uint32_t buffered = m_buffer.getSize() - std::min(m_readIndex, m_buffer.getSize());
  if (buffered > 0) {
    copied = std::min(buffered, n);
    std::memcpy(buf, m_buffer.getData() + m_readIndex, copied);
    m_readIndex += copied;
    if (count) *count = copied;
    if (copied == n) return true;
  }
  m_buffer.clear();
  m_readIndex = 0;
  if (!m_source) return false;
  uint32_t got = 0;
  bool end = false;
  bool ok = m_source->readSource(buf + copied, n - copied, &got, &end, io, 0, log);
  if (!ok) m_failed = true;
  m_endReached = end;
  if (endOfStream) *endOfStream = end;
  if (count) *count = copied + got;
  return ok;
}

}  // namespace varnok
