// ChaCha20 stream cipher in its two layouts: the RFC 8439 form (32-bit block
// counter, 96-bit nonce) and the original form (64-bit counter, 64-bit nonce)
// used by SSH's chacha20-poly1305. 32-byte keys, and 16-byte keys with the
// "expand 16-byte k" constants. Eight blocks at a time with AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

namespace chacha_detail {
void block(const uint32_t state[16], uint8_t out[64]);
// Blocks counted in word 12 only (wide = false) or words 12-13 (wide = true).
void avx2Blocks(uint32_t state[16], const uint8_t* in, uint8_t* out, size_t blocks, bool wide);
}  // namespace chacha_detail

class ChaCha20 {
 public:
  ChaCha20() = default;
  ~ChaCha20() { clear(); }
  ChaCha20(const ChaCha20&) = default;
  ChaCha20& operator=(const ChaCha20&) = default;

  // 16 or 32 bytes; false otherwise.
  bool setKey(const uint8_t* key, size_t keyLen, bool allowCpuExt = true);
  // RFC 8439: 12-byte nonce, 32-bit counter.
  void setNonce(const uint8_t nonce[12], uint32_t counter);
  // Original: 8-byte nonce, 64-bit counter.
  void setNonce64(const uint8_t nonce[8], uint64_t counter);
  // XORs the key stream into the data, continuing where the last call ended.
  void crypt(const uint8_t* in, uint8_t* out, size_t len);
  // The next whole key-stream block (discarding any partial one).
  void keystreamBlock(uint8_t out[64]);
  void clear();
  bool isKeyed() const { return keyed_; }

 private:
  void blocks(const uint8_t* in, uint8_t* out, size_t count);
  void step();

  uint32_t state_[16] = {};
  uint8_t ks_[64] = {};
  size_t ksPos_ = 64;
  bool wide_ = false;  // 64-bit counter
  bool keyed_ = false;
  bool avx2_ = false;
};

}  // namespace varnok
