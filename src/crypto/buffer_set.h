// _vnBufferSet: up to 256 borrowed byte ranges that the hash functions
// digest in order as one message, without copying them together (an HMAC pad
// block and its message, the pieces of a packet).
#pragma once

#include <cstdint>

namespace varnok {

class _vnBufferSet {
 public:
  static constexpr uint32_t kMaxRanges = 256;

  _vnBufferSet() = default;
  virtual ~_vnBufferSet() { m_count = 0; }
  _vnBufferSet(const _vnBufferSet&) = delete;
  _vnBufferSet& operator=(const _vnBufferSet&) = delete;

  // Users fill entries 0 to m_count - 1 directly; the set owns nothing.
  const unsigned char* m_pointers[kMaxRanges] = {};
  uint32_t m_lengths[kMaxRanges] = {};
  uint32_t m_count = 0;
};

}  // namespace varnok
