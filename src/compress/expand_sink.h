// ExpandSink: appends decoded bytes straight into a DataBuffer, growing it
// geometrically and never past a byte limit (the declared size of an entry).
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;

class ExpandSink {
 public:
  ExpandSink(DataBuffer& out, uint64_t limit);

  // Bytes this sink may still take.
  uint64_t room() const { return m_room; }
  bool full() const { return m_room == 0; }
  // Bytes written through this sink so far.
  uint64_t written() const { return m_written; }
  // False only when the buffer cannot grow; bytes past the limit are dropped.
  bool put(unsigned char c) { return put(&c, 1); }
  bool put(const unsigned char* p, uint32_t n);
  // Copies n bytes starting `distance` bytes back (1 = the last byte); positions
  // before the first byte of this sink read as zero.
  bool copyMatch(uint32_t distance, uint32_t n);

 private:
  // Room for n more bytes in the buffer; null when it cannot grow.
  unsigned char* reserve(uint32_t n);

  DataBuffer& m_out;
  uint32_t m_start;
  uint64_t m_room;
  uint64_t m_written = 0;
};

}  // namespace varnok
