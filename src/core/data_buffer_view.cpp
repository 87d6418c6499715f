#include "core/data_buffer_view.h"

#include <algorithm>
#include <cstring>

namespace varnok {

uint32_t DataBufferView::getViewSize() {
  CritSecExitor lock(this);
  return m_data.getSize() - m_viewIdx;
}

const unsigned char* DataBufferView::getViewData() {
  CritSecExitor lock(this);
  return m_viewIdx < m_data.getSize() ? m_data.getData() + m_viewIdx : nullptr;
}

void DataBufferView::compactIfConsumed() {
  if (m_viewIdx < m_data.getSize()) return;
  m_data.clear();
  m_viewIdx = 0;
}

void DataBufferView::addToViewIdx(uint32_t n) {
  CritSecExitor lock(this);
  m_viewIdx += std::min(n, m_data.getSize() - m_viewIdx);
  compactIfConsumed();
}

bool DataBufferView::takeNBytes(uint32_t n, DataBuffer& out) {
  CritSecExitor lock(this);
  if (m_data.getSize() - m_viewIdx < n) return false;
  if (!out.append(m_data.getData() + m_viewIdx, n)) return false;
  m_viewIdx += n;
  compactIfConsumed();
  return true;
}

uint32_t DataBufferView::takeUpTo(uint32_t n, void* dst) {
  CritSecExitor lock(this);
  uint32_t k = std::min(n, m_data.getSize() - m_viewIdx);
  if (k == 0 || !dst) return 0;
  std::memcpy(dst, m_data.getData() + m_viewIdx, k);
  m_viewIdx += k;
  compactIfConsumed();
  return k;
}

bool DataBufferView::takeAll(DataBuffer& out) {
  CritSecExitor lock(this);
  uint32_t unread = m_data.getSize() - m_viewIdx;
  if (unread == 0) return true;
  if (m_viewIdx == 0 && out.getSize() == 0) {
    out.takeData(m_data);
    return true;
  }
  if (!out.append(m_data.getData() + m_viewIdx, unread)) return false;
  m_data.clear();
  m_viewIdx = 0;
  return true;
}

bool DataBufferView::appendUnreadTo(DataBuffer& out) {
  CritSecExitor lock(this);
  uint32_t unread = m_data.getSize() - m_viewIdx;
  return unread == 0 || out.append(m_data.getData() + m_viewIdx, unread);
}

void DataBufferView::clear() {
  CritSecExitor lock(this);
  m_data.clear();
  m_viewIdx = 0;
}

bool DataBufferView::append(const void* p, uint32_t n) {
  CritSecExitor lock(this);
  return m_data.append(p, n);
}

bool DataBufferView::appendDb(const DataBuffer& db) {
  return append(db.getData(), db.getSize());
}

bool DataBuffer::appendView(DataBufferView& view) {
  return view.appendUnreadTo(*this);
}

}  // namespace varnok
