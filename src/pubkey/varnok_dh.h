// The plain big integer in which Diffie-Hellman values travel, the finite
// field Diffie-Hellman engine, and the known MODP groups.
#pragma once

#include <cstdint>
#include <vector>

#include "pubkey/mp_int.h"

namespace varnok {

class DataBuffer;
class LogBase;

// A non-negative number of 32-bit words, least significant first. Zero has
// no words. Words are wiped when freed.
class VarnokBignum {
 public:
  static constexpr uint32_t kMaxWords = 64000;

  VarnokBignum() = default;
  VarnokBignum(const VarnokBignum&) = delete;
  VarnokBignum& operator=(const VarnokBignum&) = delete;
  virtual ~VarnokBignum() { clear(); }

  // Position of the highest set bit plus one; 1 for zero.
  uint32_t bitCount() const;
  int compare(const VarnokBignum& other) const;
  // Byte i from the least significant; 0 outside the value.
  unsigned char getByte(uint32_t i) const;
  // False when i lies beyond the allocated words.
  bool setBit(uint32_t i, bool on);
  // Clears, then makes n zero words; false for n = 0.
  bool allocWords(uint32_t n);
  bool setPowerOf2(uint32_t b);
  // Unsigned big-endian bytes; false for no bytes.
  bool fromBytes(const unsigned char* p, uint32_t n);
  // Two bytes of bit count, then the bytes; false when too short.
  bool fromBytesWithBitCount(const unsigned char* p, uint32_t n);
  // Through the bytes of an mp_int: zero has none and gives false.
  bool fromMpInt(const mp_int& v);
  bool fromInt(uint32_t v);
  // fromBytes of the next 20 bytes; advances the cursor.
  bool read20(const unsigned char*& cursor, uint32_t& remaining);
  // Minimal big-endian bytes (one zero byte for zero), appended.
  bool toBytes(DataBuffer& out) const;
  bool toBytesWithBitCount(DataBuffer& out) const;
  // SSH mpint content: sign byte when the top bit is set, nothing for zero.
  bool toSshMpint(DataBuffer& out) const;
  bool toMpInt(mp_int& out) const;
  // The value when it fits 4 bytes, else its most significant byte.
  uint32_t toUint32() const;
  bool copyFrom(const VarnokBignum& other);
  // Copies other, then 2^bitCount - 1 (zero stays zero).
  bool setAllOnesLike(const VarnokBignum& other);
  // dest = this >> n; false when the bit count is n or less.
  bool shiftRightInto(VarnokBignum& dest, uint32_t n) const;
  void clear();
  bool isZero() const { return m_words.empty(); }

 private:
  void trim();
  std::vector<uint32_t, WipingAllocator<uint32_t>> m_words;
};

class VarnokDh {
 public:
  VarnokDh() = default;
  VarnokDh(const VarnokDh&) = delete;
  VarnokDh& operator=(const VarnokDh&) = delete;
  virtual ~VarnokDh() { reset(); }

  void reset();
  // 1: 768, 2 (and unknown): 1024, 3: 1536, 4: 2048, 5: 3072, 6: 4096,
  // 7: 6144, 8: 8192 bits; generator 2.
  bool useKnownPrime(int index);
  // 14: the 2048-bit group 14, any other number the 1024-bit group 2.
  bool useOakleyGroup(int group);
  bool setPG(const DataBuffer& p, const DataBuffer& g);
  bool setPGBignum(const VarnokBignum& p, const VarnokBignum& g);
  // A new safe-prime group of `bits` bits (8 to 32000), generator 2 or 5.
  bool genPG(int bits, int generator);
  // A private value x and e = g^x mod p.
  bool createE(int numBits, LogBase& log);
  // k = f^x mod p; a peer value outside 1 < f < p - 1 is refused.
  bool computeK(const VarnokBignum& f, LogBase& log);
  bool getPGE(DataBuffer& p, DataBuffer& g, DataBuffer& e) const;

  VarnokBignum g, p, q, qMask, x, e, k;

 private:
  bool setQ();
};

}  // namespace varnok
