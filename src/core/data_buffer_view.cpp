/*
 * Appends go to the end of m_buffer, while consuming only advances m_readIndex; the bytes between
 * that index and the buffer's size are the unread ones. Public methods that touch this state hold
 * the object's lock, and consuming ends in compact, which may move the bytes and reset the index.
 */
#include "core/data_buffer_view.h"

#include <cstring>

namespace varnok {

DataBufferView::~DataBufferView() {
  CritSecExitor lock(this);
}

bool DataBufferView::append(const void* p, uint32_t n) {
  if (!p || n == 0) return true;
  CritSecExitor lock(this);
  return m_buffer.append(p, n);
}

bool DataBufferView::appendDb(const DataBuffer& db) {
  return append(db.getData(), db.getSize());
}

const unsigned char* DataBufferView::getViewData() {
  CritSecExitor lock(this);
  if (!m_buffer.getData() || m_readIndex >= m_buffer.getSize()) return nullptr;
  return m_buffer.getData() + m_readIndex;
}

uint32_t DataBufferView::getViewSize() {
  CritSecExitor lock(this);
  return m_readIndex < m_buffer.getSize() ? m_buffer.getSize() - m_readIndex : 0;
}

void DataBufferView::compact() {
  const uint32_t s = m_buffer.getSize(), i = m_readIndex;
  if (i >= s) {
    m_buffer.clear();
    m_readIndex = 0;
    return;
  }
  // Up to 20000 bytes, a consumed prefix stays until everything is read. At 30000 bytes, an index
  // of 19900 changes nothing, but 19901 moves the remaining 10099 bytes to the front.
  uint32_t threshold = s > 2000000 ? 1990000 : s > 200000 ? 199000 : s > 20000 ? 19900 : 0;
  if (threshold == 0 || i <= threshold) return;
  m_buffer.keepTail(s - i);
  m_readIndex = 0;
}

void DataBufferView::addToViewIdx(uint32_t n) {
  CritSecExitor lock(this);
  // The sum saturates instead of wrapping, so consuming too much just empties the queue in
  // compact.
  m_readIndex = n > 0xFFFFFFFFu - m_readIndex ? 0xFFFFFFFFu : m_readIndex + n;
  compact();
}

void DataBufferView::optimizeView() {
  CritSecExitor lock(this);
  compact();
}

bool DataBufferView::takeNBytes(uint32_t n, unsigned char* dst) {
  CritSecExitor lock(this);
  if (!dst) return false;
  uint32_t unread = m_readIndex < m_buffer.getSize() ? m_buffer.getSize() - m_readIndex : 0;
  if (unread < n) return false;
  // Must come before compact, which can move or clear these bytes.
  if (n) std::memcpy(dst, m_buffer.getData() + m_readIndex, n);
  m_readIndex += n;
  compact();
  return true;
}

void DataBufferView::replaceChar(unsigned char a, unsigned char b) {
  CritSecExitor lock(this);
  unsigned char* p = m_buffer.getData();
  for (uint32_t k = m_readIndex; p && k < m_buffer.getSize(); ++k)
    if (p[k] == a) p[k] = b;
}

void DataBufferView::clear() {
  CritSecExitor lock(this);
  m_buffer.clear();
  m_readIndex = 0;
}

// Copies the unread bytes without consuming them; an empty view counts as success.
bool DataBuffer::appendView(DataBufferView& view) {
  uint32_t n = view.getViewSize();
  const unsigned char* p = view.getViewData();
  return !p || append(p, n);
}

}  // namespace varnok
