// DataBufferView: a byte buffer read from the front through a read index,
// with its own lock around every operation. Connections and streams keep
// the bytes they received but nobody consumed yet in one, so that the next
// read sees them first.
#pragma once

#include <cstdint>

#include "core/crit_sec.h"
#include "core/data_buffer.h"

namespace varnok {

class DataBufferView : public VarnokCritSec {
 public:
  DataBufferView() = default;
  ~DataBufferView() override = default;
  DataBufferView(const DataBufferView&) = delete;
  DataBufferView& operator=(const DataBufferView&) = delete;

  // The number of unread bytes.
  uint32_t getViewSize();
  // The first unread byte, or null when none is left. The pointer is valid
  // only while no other thread changes the view.
  const unsigned char* getViewData();
  // Consumes n bytes; the buffer is emptied once everything is consumed.
  void addToViewIdx(uint32_t n);
  // Appends n unread bytes to out and consumes them; false (nothing taken)
  // when fewer are unread.
  bool takeNBytes(uint32_t n, DataBuffer& out);
  // Copies up to n unread bytes to dst and consumes them; the count copied.
  uint32_t takeUpTo(uint32_t n, void* dst);
  // Appends every unread byte to out and empties the view.
  bool takeAll(DataBuffer& out);
  // Appends every unread byte to out without consuming them.
  bool appendUnreadTo(DataBuffer& out);
  void clear();
  // Appends after the unread bytes.
  bool append(const void* p, uint32_t n);
  bool appendDb(const DataBuffer& db);

 private:
  void compactIfConsumed();

  DataBuffer m_data;
  uint32_t m_viewIdx = 0;
};

}  // namespace varnok
