// The carry-less 32-bit range coder under the PPMd model: intervals of a
// total, binary decisions at a scale of 16384, and byte-wise normalisation
// that narrows the range instead of propagating carries.
#pragma once

#include <cstdint>

namespace varnok {

// The normalisation both sides share: while the top bytes of low and
// low + range agree, or the range has become too small, one byte moves out
// (through `shift`); a small range whose ends straddle a top byte is cut
// back to end at that byte instead of carrying.
template <class Shift>
inline void normalizeRange(uint32_t& low, uint32_t& range, Shift shift) {
  constexpr uint32_t kTop = 1u << 24, kBot = 1u << 15;
  for (;;) {
    if ((low ^ (low + range)) >= kTop) {
      if (range >= kBot) return;
      range = (0u - low) & (kBot - 1);
    }
    shift();
    range <<= 8;
    low <<= 8;
  }
}

// Narrows the range to one outcome of a decision whose first outcome has
// probability p/16384.
inline void narrowToBit(uint32_t& low, uint32_t& range, uint32_t p, bool second) {
  range >>= 14;
  uint32_t bound = range * p;
  if (!second) {
    range = bound;
  } else {
    low += bound;
    range *= 16384 - p;
  }
}

// Where the encoder puts its bytes: a window the coder fills, drained by the owner.
class PpmdByteSink {
 public:
  virtual ~PpmdByteSink() = default;
  void put(uint8_t b) {
    if (m_cur == m_end) drain();
    *m_cur++ = b;
  }

 protected:
  // Empties the window [m_begin, m_cur) and resets m_cur.
  virtual void drain() = 0;
  uint8_t* m_begin = nullptr;
  uint8_t* m_cur = nullptr;
  uint8_t* m_end = nullptr;
};

// Where the decoder takes its bytes: a window over the input, refilled by the owner.
class PpmdByteFeed {
 public:
  virtual ~PpmdByteFeed() = default;
  // The next byte, or -1 past the end of the input.
  int get() {
    if (m_cur != m_end) return *m_cur++;
    return refill();
  }
  // Bytes delivered as -1 because the input had ended.
  uint32_t pastEnd = 0;

 protected:
  // Sets a new window and returns its first byte, or counts a read past the
  // end and returns -1.
  virtual int refill() = 0;
  const uint8_t* m_cur = nullptr;
  const uint8_t* m_end = nullptr;
};

class PpmdRangeEncoder {
 public:
  void start(PpmdByteSink* sink) {
    m_sink = sink;
    low = 0;
    range = 0xFFFFFFFFu;
  }
  // False when the total leaves no range (a model fault, never in practice).
  bool encode(uint32_t start, uint32_t size, uint32_t total) {
    range /= total;
    if (range == 0) return false;
    low += start * range;
    range *= size;
    normalize();
    return true;
  }
  void encodeBit(uint32_t p, bool second) {
    narrowToBit(low, range, p, second);
    normalize();
  }
  void normalize() {
    normalizeRange(low, range, [this] { m_sink->put(static_cast<uint8_t>(low >> 24)); });
  }
  void flush() {
    for (int i = 0; i < 4; ++i, low <<= 8) m_sink->put(static_cast<uint8_t>(low >> 24));
  }

  uint32_t low = 0;
  uint32_t range = 0xFFFFFFFFu;

 private:
  PpmdByteSink* m_sink = nullptr;
};

class PpmdRangeDecoder {
 public:
  void start(PpmdByteFeed* feed) {
    m_feed = feed;
    low = 0;
    code = 0;
    range = 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<uint32_t>(feed->get());
  }
  // The count of the next value in [0, total); false when the total leaves no range.
  bool threshold(uint32_t total, uint32_t* count) {
    range /= total;
    if (range == 0) return false;
    *count = (code - low) / range;
    return true;
  }
  void decode(uint32_t start, uint32_t size) {
    low += start * range;
    range *= size;
    normalize();
  }
  // True for the second outcome of a decision whose first outcome has probability p/16384.
  bool decodeBit(uint32_t p) {
    bool second = (code - low) >= (range >> 14) * p;
    narrowToBit(low, range, p, second);
    normalize();
    return second;
  }
  void normalize() {
    normalizeRange(low, range, [this] { code = (code << 8) | static_cast<uint32_t>(m_feed->get()); });
  }

  uint32_t low = 0;
  uint32_t code = 0;
  uint32_t range = 0xFFFFFFFFu;

 private:
  PpmdByteFeed* m_feed = nullptr;
};

}  // namespace varnok
