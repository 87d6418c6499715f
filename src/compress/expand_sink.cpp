#include "compress/expand_sink.h"

#include <cstring>

#include "core/data_buffer.h"

namespace varnok {

ExpandSink::ExpandSink(DataBuffer& out, uint64_t limit)
    : m_out(out), m_start(out.getSize()), m_room(limit) {
  const uint64_t most = 0xFFFFFFFFull - m_start - 1;
  if (m_room > most) m_room = most;
}

unsigned char* ExpandSink::reserve(uint32_t n) {
  const uint64_t size = m_out.getSize();
  if (size + n + 1 > m_out.getCapacity()) {
    // Doubling keeps large outputs linear; the limit keeps the block no larger
    // than the declared size allows.
    uint64_t want = size * 2 > size + n + 1 ? size * 2 : size + n + 1;
    if (want < 65536) want = 65536;
    const uint64_t cap = m_start + m_written + m_room + 1;
    if (want > cap) want = cap;
    if (want < size + n + 1) want = size + n + 1;
    if (!m_out.ensureBuffer(static_cast<uint32_t>(want))) return nullptr;
  }
  return m_out.getAppendPtr(n);
}

bool ExpandSink::put(const unsigned char* p, uint32_t n) {
  if (n > m_room) n = static_cast<uint32_t>(m_room);
  if (n == 0) return true;
  unsigned char* dst = reserve(n);
  if (!dst) return false;
  std::memcpy(dst, p, n);
  m_out.addToSize(n);
  m_room -= n;
  m_written += n;
  return true;
}

bool ExpandSink::copyMatch(uint32_t distance, uint32_t n) {
  if (n > m_room) n = static_cast<uint32_t>(m_room);
  if (n == 0) return true;
  unsigned char* dst = reserve(n);
  if (!dst) return false;
  uint32_t i = 0;
  // The part of the match that lies before this sink's first byte is zeros.
  for (; i < n && distance > m_written + i; ++i) dst[i] = 0;
  const unsigned char* src = dst - distance;
  for (; i < n; ++i) dst[i] = src[i];
  m_out.addToSize(n);
  m_room -= n;
  m_written += n;
  return true;
}

}  // namespace varnok
