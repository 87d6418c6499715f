// ChaCha20 stream cipher in its two layouts: the RFC 8439 form (32-bit block
// counter, 96-bit nonce) and the original form (64-bit counter, 64-bit nonce)
// used by SSH's chacha20-poly1305. 32-byte keys, and 16-byte keys with the
// "expand 16-byte k" constants. Eight blocks at a time with AVX2, and with
// BMI2 as well the AEAD's Poly1305 in the same pass.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class _vnPoly1305;
namespace poly1305_detail {
struct Limbs64;
}

namespace chacha_detail {
void block(const uint32_t state[16], uint8_t out[64]);
// Blocks counted in word 12 only (wide = false) or words 12-13 (wide = true).
void avx2Blocks(uint32_t state[16], const uint8_t* in, uint8_t* out, size_t blocks, bool wide);
// As avx2Blocks with the 32-bit counter, and meanwhile Poly1305 (on the
// integer units, MULX) absorbs 512 bytes from macIn per eight blocks;
// macIn advances with the batches. macIn may be the batch's own input
// (in place too: it is read before the batch is written) or the output of
// the batch before.
void avx2BlocksMac(uint32_t state[16], const uint8_t* in, uint8_t* out, size_t blocks,
                   poly1305_detail::Limbs64& mac, const uint8_t* macIn);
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
  // crypt() and mac.update() of the ciphertext (the output when encrypting,
  // the input otherwise) in one pass where the CPU allows; the same result
  // as the two calls. With lead > 0 the authenticator first takes the
  // `lead` bytes just before the ciphertext (before `out` when encrypting,
  // `in` otherwise), which hold ciphertext already: SSH's form, whose MAC
  // covers the encrypted length field and then the payload. in and out are
  // the same or apart.
  void cryptAndMac(const uint8_t* in, uint8_t* out, size_t len, _vnPoly1305& mac, bool encrypting,
                   size_t lead = 0);
  // The next whole key-stream block (discarding any partial one).
  void keystreamBlock(uint8_t out[64]);
  void clear();
  bool isKeyed() const { return keyed_; }

 private:
  void blocks(const uint8_t* in, uint8_t* out, size_t count);
  void step();
  bool counterRoom(size_t blocks) const;

  uint32_t state_[16] = {};
  uint8_t ks_[64] = {};
  size_t ksPos_ = 64;
  bool wide_ = false;  // 64-bit counter
  bool keyed_ = false;
  bool avx2_ = false;
  bool mulx_ = false;  // BMI2 as well: the one-pass AEAD kernel
};

}  // namespace varnok
