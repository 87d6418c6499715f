// SHA3-224, SHA3-256, SHA3-384 and SHA3-512 (FIPS 202).
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

// The Keccak-f[1600] permutation over 25 little-endian lanes (with BMI1 and
// BMI2 where the CPU has them).
void keccakF1600(uint64_t lanes[25]);
// XORs each of `blocks` blocks of `rateLanes` little-endian lanes from p into
// the first lanes of the state and permutes after each (rateLanes is at most 25;
// 0 only permutes).
void keccakAbsorb(uint64_t lanes[25], const uint8_t* p, size_t blocks, size_t rateLanes);

namespace sha3_detail {
// The two builds of the permutation and of keccakAbsorb; call the Bmi ones only on
// a CPU with BMI1 and BMI2. The portable build keeps six lanes complemented
// inside, so that chi needs fewer NOTs.
void permutePortable(uint64_t lanes[25]);
void permuteBmi(uint64_t lanes[25]);
void absorbPortable(uint64_t lanes[25], const uint8_t* p, size_t blocks, size_t rateLanes);
void absorbBmi(uint64_t lanes[25], const uint8_t* p, size_t blocks, size_t rateLanes);
}  // namespace sha3_detail

class _vnSha3 {
 public:
  // digestLen is 28, 32, 48 or 64; any other value gives SHA3-256.
  explicit _vnSha3(size_t digestLen = 32) { setDigestLen(digestLen); }
  ~_vnSha3();
  _vnSha3(const _vnSha3&) = default;
  _vnSha3& operator=(const _vnSha3&) = default;

  void setDigestLen(size_t digestLen);
  size_t digestLen() const { return digestLen_; }
  // The HMAC block size of this variant: its rate (144, 136, 104 or 72 bytes).
  size_t rate() const { return rate_; }

  void initialize();
  void update(const void* data, size_t n);
  // Writes digestLen() bytes and leaves the object initialised.
  void final(uint8_t* out);
  void digestBytes(const void* data, size_t n, uint8_t* out);

 private:
  uint64_t lanes_[25];
  uint8_t buf_[144];
  size_t used_ = 0;
  size_t rate_ = 136;
  size_t digestLen_ = 32;
};

}  // namespace varnok
