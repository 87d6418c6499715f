#include "fileio/output_data_buffer.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/log_util.h"

namespace varnok {

namespace {

uint32_t grownCapacity(uint64_t need) {
  uint64_t grow = need > 99000000   ? need / 32
                  : need > 50000000 ? need / 16
                  : need > 25000000 ? need / 8
                  : need > 12000000 ? need / 4
                                    : need / 2;
  uint64_t cap = need + grow;
  return cap > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(cap);
}

}  // namespace

OutputDataBuffer::OutputDataBuffer(DataBuffer& target) : m_target(&target) {
  outputKind = 1;
  m_index = target.getSize();
}

bool OutputDataBuffer::targetValid() {
  if (m_target && !m_target->isValidObject()) m_target = nullptr;
  return m_target != nullptr;
}

bool OutputDataBuffer::reserve(uint32_t n) {
  if (!targetValid()) return true;
  return m_target->ensureBuffer(n);
}

bool OutputDataBuffer::_writeRaw(const unsigned char* data, uint32_t n, _vnIoParams&,
                                 LogBase* log) {
  if (!data || n == 0) return true;
  if (m_failed || !targetValid()) return false;
  const uint64_t need64 = static_cast<uint64_t>(m_index) + n + 8;
  if (need64 > 0xFFFFFFFFull) {
    fio::logError(log, "Failed to allocate memory for output data buffer.");
    m_failed = true;
    return false;
  }
  const uint32_t need = static_cast<uint32_t>(need64);
  if (m_target->getCapacity() < need) {
    uint32_t cap = grownCapacity(need);
    if (m_target->getSize() == 0) m_target->clearWithDeallocate();
    if (!m_target->ensureBuffer(cap) && !m_target->ensureBuffer(need + 2)) {
      fio::logError(log, "Failed to allocate memory for output data buffer.");
      fio::logDataInt64(log, "ensureSz0", need);
      fio::logDataInt64(log, "ensureSz", cap);
      fio::logDataInt64(log, "m_idx", m_index);
      fio::logDataInt64(log, "size", n);
      m_failed = true;
      return false;
    }
  }
  const uint32_t size = m_target->getSize();
  if (m_index < size) {
    uint32_t overlap = size - m_index < n ? size - m_index : n;
    std::memcpy(m_target->getData() + m_index, data, overlap);
    if (overlap < n && !m_target->append(data + overlap, n - overlap)) {
      m_failed = true;
      return false;
    }
  } else {
    if (m_index > size && !m_target->appendCharN(0, m_index - size)) {
      m_failed = true;
      return false;
    }
    if (!m_target->append(data, n)) {
      m_failed = true;
      return false;
    }
  }
  m_index += n;
  return true;
}

bool OutputDataBuffer::_seekToEnd(LogBase*) {
  if (!targetValid()) return false;
  m_index = m_target->getSize();
  return true;
}

bool OutputDataBuffer::_seekAbsolute(int64_t position, LogBase*) {
  if (m_failed || position < 0 || position > 0xFFFFFFFFLL || !targetValid()) return false;
  m_index = static_cast<uint32_t>(position);
  if (m_index >= m_target->getSize() && m_index < 0xFFFFFFFFu) {
    m_target->ensureBuffer(m_index + 1);
  }
  return true;
}

int64_t OutputDataBuffer::_getPosition() {
  return targetValid() ? m_index : 0;
}

bool OutputDataBuffer::_resetOutput(LogBase*) {
  m_index = 0;
  if (targetValid()) m_target->clear();
  return true;
}

}  // namespace varnok
