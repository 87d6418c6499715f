// DataBufferView: a locked byte queue. One side appends while the other
// consumes from the front through a read index; the consumed prefix is
// compacted away only when it has grown large, so reading a big body in
// small pieces costs no quadratic copying.
#pragma once

#include <cstdint>

#include "core/crit_sec.h"
#include "core/data_buffer.h"

namespace varnok {

class DataBufferView : public VarnokCritSec {
 public:
  DataBufferView() = default;
  // Waits for a running operation to finish before the buffer goes.
  ~DataBufferView() override;
  DataBufferView(const DataBufferView&) = delete;
  DataBufferView& operator=(const DataBufferView&) = delete;

  bool append(const void* p, uint32_t n);
  bool appendDb(const DataBuffer& db);
  // The first unread byte (valid until the next append or consume), or null.
  const unsigned char* getViewData();
  uint32_t getViewSize();
  void addToViewIdx(uint32_t n);
  void optimizeView();
  // Copies and consumes the first n unread bytes; false (nothing consumed)
  // when fewer are unread or dst is null.
  bool takeNBytes(uint32_t n, unsigned char* dst);
  void replaceChar(unsigned char a, unsigned char b);
  void clear();

 private:
  void compact();  // the rule of optimizeView, lock held

  DataBuffer m_buffer;
  uint32_t m_readIndex = 0;
};

}  // namespace varnok
