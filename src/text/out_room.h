// Direct writing into the spare capacity of a DataBuffer: a converter asks
// for room for a chunk's worst case, writes there and commits what it wrote.
// The buffer grows geometrically, so a long conversion costs few
// reallocations and no copy through a staging block.
#pragma once

#include <cstdint>

#include "core/data_buffer.h"

namespace varnok {

// A pointer to at least n writable bytes at the end of out's data, or null
// when the buffer cannot grow that far (32-bit sizes).
inline unsigned char* outRoom(DataBuffer& out, uint32_t n) {
  uint64_t size = out.getSize();
  uint64_t need = size + n + 1;
  if (need > UINT32_MAX) return nullptr;
  if (out.isBorrowed() || out.getCapacity() < need) {
    uint64_t want = need + size / 2;
    if (want > UINT32_MAX) want = UINT32_MAX;
    if (!out.ensureBuffer(static_cast<uint32_t>(want)) &&
        !out.ensureBuffer(static_cast<uint32_t>(need)))
      return nullptr;
    if (out.isBorrowed() || out.getCapacity() < need) return nullptr;
  }
  return out.getData() + size;
}

// Reserves room for an expected amount more (a hint; failure is not an error).
inline void reserveMore(DataBuffer& out, uint64_t n) {
  uint64_t want = static_cast<uint64_t>(out.getSize()) + n;
  if (want <= UINT32_MAX && want > out.getCapacity()) out.ensureBuffer(static_cast<uint32_t>(want));
}

}  // namespace varnok
