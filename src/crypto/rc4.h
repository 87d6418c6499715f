// RC4 (ARC4) stream cipher, optionally discarding the first bytes of key
// stream (RFC 4345 asks for 1536).
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class Rc4 {
 public:
  Rc4() = default;
  ~Rc4() { clear(); }
  Rc4(const Rc4&) = default;
  Rc4& operator=(const Rc4&) = default;

  // 1 to 256 key bytes; false otherwise.
  bool setKey(const uint8_t* key, size_t keyLen, size_t drop = 0);
  void crypt(const uint8_t* in, uint8_t* out, size_t len);
  void clear();

 private:
  uint8_t s_[256] = {};
  uint8_t i_ = 0, j_ = 0;
};

}  // namespace varnok
