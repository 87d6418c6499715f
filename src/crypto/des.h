// DES (FIPS 46-3 / FIPS 81) and triple DES in the EDE form (SP 800-67) over
// raw 8-byte blocks. Parity bits of the key are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class DesKey {
 public:
  DesKey() = default;
  ~DesKey() { clear(); }
  DesKey(const DesKey&) = default;
  DesKey& operator=(const DesKey&) = default;

  void setKey(const uint8_t key[8]);
  void clear();

  void encryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  void decryptBlock(const uint8_t in[8], uint8_t out[8]) const;

  // The rounds on the two halves between the initial and final permutations
  // (so that triple DES does the permutations once).
  void rounds(uint32_t& l, uint32_t& r, bool decrypt) const;

 private:
  uint8_t sub_[16][8] = {};  // 16 round keys, eight 6-bit pieces each
};

// Triple DES, encrypt-decrypt-encrypt under keys 1, 2, 3. Two-key triple DES
// is keys 1, 2, 1; single DES is keys 1, 1, 1.
class TripleDesKey {
 public:
  void setKeys(const uint8_t k1[8], const uint8_t k2[8], const uint8_t k3[8]);
  void clear();
  void encryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  void decryptBlock(const uint8_t in[8], uint8_t out[8]) const;

 private:
  DesKey k1_, k2_, k3_;
};

namespace des_detail {
uint64_t initialPermutation(uint64_t v);
uint64_t finalPermutation(uint64_t v);
}  // namespace des_detail

}  // namespace varnok
