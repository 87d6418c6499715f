// Unshrink: the decoder of ZIP method 1 ("shrinking"), a dynamic LZW of 9 to
// 13-bit codes where code 256 announces a control subcode: 1 widens the
// codes, 2 frees every table entry that is not the parent of another.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;

class Unshrink {
 public:
  // No output limit: expansion stops only where the data ends.
  static constexpr uint64_t kNoLimit = ~static_cast<uint64_t>(0);

  Unshrink() = default;
  virtual ~Unshrink() = default;

  // Stops expanding once `limit` bytes were produced by one expand call; the ZIP
  // reader passes the entry's declared uncompressed size.
  void setOutputLimit(uint64_t limit) { m_limit = limit; }

  // Expands the whole compressed data and appends the result to `output`.
  // Damaged data still returns true (with what was decoded before the damage);
  // false means a work area or the output could not be allocated.
  bool expand(const unsigned char* data, uint32_t size, DataBuffer& output);

 private:
  uint64_t m_limit = kNoLimit;
};

}  // namespace varnok
