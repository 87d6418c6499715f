// Twofish (Schneier et al., 1998) with 128-, 192- and 256-bit keys over
// 16-byte blocks. The key-dependent S-boxes are folded with the MDS matrix
// into four 256-entry tables at key setup.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class TwofishKey {
 public:
  TwofishKey() = default;
  ~TwofishKey() { clear(); }
  TwofishKey(const TwofishKey&) = default;
  TwofishKey& operator=(const TwofishKey&) = default;

  // 16, 24 or 32 key bytes; false otherwise.
  bool setKey(const uint8_t* key, size_t keyLen);
  void clear();
  void encryptBlock(const uint8_t in[16], uint8_t out[16]) const;
  void decryptBlock(const uint8_t in[16], uint8_t out[16]) const;

 private:
  uint32_t g0(uint32_t x) const {
    return s_[0][x & 0xFF] ^ s_[1][(x >> 8) & 0xFF] ^ s_[2][(x >> 16) & 0xFF] ^ s_[3][x >> 24];
  }
  uint32_t g1(uint32_t x) const {
    return s_[0][x >> 24] ^ s_[1][x & 0xFF] ^ s_[2][(x >> 8) & 0xFF] ^ s_[3][(x >> 16) & 0xFF];
  }

  uint32_t k_[40] = {};
  uint32_t s_[4][256] = {};
};

}  // namespace varnok
