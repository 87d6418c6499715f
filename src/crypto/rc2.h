// RC2 (RFC 2268) with an effective key length in bits, over 8-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class Rc2Key {
 public:
  Rc2Key() = default;
  ~Rc2Key() { clear(); }
  Rc2Key(const Rc2Key&) = default;
  Rc2Key& operator=(const Rc2Key&) = default;

  // 1 to 128 key bytes; effective bits 1 to 1024 (values outside are
  // clamped to that range). False for an empty or longer key.
  bool setKey(const uint8_t* key, size_t keyLen, int effectiveBits);
  void clear();
  void encryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  void decryptBlock(const uint8_t in[8], uint8_t out[8]) const;

 private:
  uint16_t k_[64] = {};
};

}  // namespace varnok
