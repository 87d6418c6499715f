// Blowfish (Schneier, 1993) over 8-byte big-endian blocks, with the
// salted key expansion that bcrypt's EksBlowfish builds on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

namespace blowfish_detail {
extern const uint32_t kInitP[18];
extern const uint32_t kInitS[4][256];
}  // namespace blowfish_detail

class BlowfishKey {
 public:
  BlowfishKey() = default;
  ~BlowfishKey() { clear(); }
  BlowfishKey(const BlowfishKey&) = default;
  BlowfishKey& operator=(const BlowfishKey&) = default;

  // The standard schedule; 1 to 72 key bytes (false otherwise).
  bool setKey(const uint8_t* key, size_t keyLen);
  void clear();

  void encryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  void decryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  void encryptWords(uint32_t& l, uint32_t& r) const;

  // The pieces of EksBlowfish: the initial state, and a key expansion that
  // also folds a salt into the chained encryptions (salt may be empty).
  void initState();
  void expandKey(const uint8_t* salt, size_t saltLen, const uint8_t* key, size_t keyLen);

 private:
  uint32_t f(uint32_t x) const {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
  }

  uint32_t p_[18] = {};
  uint32_t s_[4][256] = {};
};

}  // namespace varnok
