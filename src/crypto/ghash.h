// GHASH, the universal hash of GCM (SP 800-38D), over GF(2^128). The
// portable code multiplies with integer multiplications on bits spaced four
// apart (no tables, constant time); PCLMULQDQ is used when present, eight
// blocks per reduction.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

namespace ghash_detail {
// A field element as the 128-bit big-endian integer of its 16 bytes.
struct U128 {
  uint64_t lo, hi;
};
U128 load(const uint8_t b[16]);
void store(U128 v, uint8_t b[16]);
U128 mulPortable(U128 a, U128 b);
void clmulPowers(U128 h, U128 powers[8]);
void clmulBlocks(const U128 powers[8], U128& y, const uint8_t* data, size_t blocks);
}  // namespace ghash_detail

class Ghash {
 public:
  Ghash() = default;
  ~Ghash() { clear(); }
  Ghash(const Ghash&) = default;
  Ghash& operator=(const Ghash&) = default;

  // H = the hash key (the encryption of the zero block in GCM).
  void init(const uint8_t h[16], bool allowCpuExt = true);
  void clear();
  // Restarts the running value (the key stays).
  void reset();

  // Adds bytes; a partial block waits for more until pad() or digest().
  void update(const uint8_t* data, size_t len);
  // Completes a waiting partial block with zero bytes.
  void pad();
  // Pads, then writes the running value.
  void digest(uint8_t out[16]);
  bool usesClmul() const { return clmul_; }

  // For the stitched GCM code: whole blocks with no partial block waiting.
  void blocks(const uint8_t* data, size_t count);
  const ghash_detail::U128* powers() const { return powers_; }
  ghash_detail::U128& state() { return y_; }

 private:
  ghash_detail::U128 powers_[8] = {};  // H^1 .. H^8
  ghash_detail::U128 y_ = {};
  uint8_t partial_[16] = {};
  size_t partialLen_ = 0;
  bool clmul_ = false;
};

}  // namespace varnok
