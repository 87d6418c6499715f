// Taking bytes out of a DataBufferView into a DataBuffer, each under the
// view's lock so that the look and the consume are one step.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/data_buffer_view.h"

namespace varnok::fio {

// Appends n unread bytes to out and consumes them; false (nothing taken)
// when fewer are unread.
inline bool viewTakeN(DataBufferView& view, uint32_t n, DataBuffer& out) {
  CritSecExitor lock(view);
  if (view.getViewSize() < n) return false;
  if (n > 0 && !out.append(view.getViewData(), n)) return false;
  view.addToViewIdx(n);
  return true;
}

// Appends every unread byte to out and empties the view.
inline bool viewTakeAll(DataBufferView& view, DataBuffer& out) {
  CritSecExitor lock(view);
  if (!out.appendView(view)) return false;
  view.clear();
  return true;
}

// Copies up to n unread bytes to dst and consumes them; the count copied.
inline uint32_t viewTakeUpTo(DataBufferView& view, uint32_t n, unsigned char* dst) {
  CritSecExitor lock(view);
  uint32_t k = std::min(n, view.getViewSize());
  return k > 0 && view.takeNBytes(k, dst) ? k : 0;
}

// Puts n bytes back in front of the unread ones, as if never taken.
inline bool viewPutFront(DataBufferView& view, const unsigned char* p, uint32_t n) {
  if (n == 0) return true;
  CritSecExitor lock(view);
  DataBuffer keep;
  if (!keep.append(p, n) || !keep.appendView(view)) return false;
  view.clear();
  return view.appendDb(keep);
}

}  // namespace varnok::fio
