#include "crypto/chacha20.h"

#include <cstring>

#include "crypto/cpu_ext.h"
#include "crypto/poly1305.h"
#include "crypto/secure_wipe.h"

namespace varnok {

namespace chacha_detail {

namespace {

inline uint32_t rotl(uint32_t v, int n) {
  return (v << n) | (v >> (32 - n));
}

inline void quarter(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b;
  d = rotl(d ^ a, 16);
  c += d;
  b = rotl(b ^ c, 12);
  a += b;
  d = rotl(d ^ a, 8);
  c += d;
  b = rotl(b ^ c, 7);
}

}  // namespace

void block(const uint32_t state[16], uint8_t out[64]) {
  uint32_t x[16];
  std::memcpy(x, state, sizeof x);
  for (int i = 0; i < 10; ++i) {
    quarter(x[0], x[4], x[8], x[12]);
    quarter(x[1], x[5], x[9], x[13]);
    quarter(x[2], x[6], x[10], x[14]);
    quarter(x[3], x[7], x[11], x[15]);
    quarter(x[0], x[5], x[10], x[15]);
    quarter(x[1], x[6], x[11], x[12]);
    quarter(x[2], x[7], x[8], x[13]);
    quarter(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) x[i] += state[i];
  std::memcpy(out, x, 64);  // little-endian words
  secureWipe(x, sizeof x);
}

}  // namespace chacha_detail

namespace {

inline uint32_t le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

void ChaCha20::clear() {
  secureWipe(state_, sizeof state_);
  secureWipe(ks_, sizeof ks_);
  ksPos_ = 64;
  keyed_ = false;
}

bool ChaCha20::setKey(const uint8_t* key, size_t keyLen, bool allowCpuExt) {
  clear();
  if (key == nullptr || (keyLen != 16 && keyLen != 32)) return false;
  static const char* sigma = "expand 32-byte k";
  static const char* tau = "expand 16-byte k";
  const char* c = keyLen == 32 ? sigma : tau;
  for (int i = 0; i < 4; ++i) state_[i] = le32(reinterpret_cast<const uint8_t*>(c) + 4 * i);
  for (int i = 0; i < 4; ++i) state_[4 + i] = le32(key + 4 * i);
  const uint8_t* k2 = keyLen == 32 ? key + 16 : key;
  for (int i = 0; i < 4; ++i) state_[8 + i] = le32(k2 + 4 * i);
  avx2_ = allowCpuExt && cpu::hasAvx2();
  mulx_ = avx2_ && cpu::hasBmi2();
  keyed_ = true;
  return true;
}

void ChaCha20::setNonce(const uint8_t nonce[12], uint32_t counter) {
  state_[12] = counter;
  for (int i = 0; i < 3; ++i) state_[13 + i] = le32(nonce + 4 * i);
  wide_ = false;
  ksPos_ = 64;
}

void ChaCha20::setNonce64(const uint8_t nonce[8], uint64_t counter) {
  state_[12] = static_cast<uint32_t>(counter);
  state_[13] = static_cast<uint32_t>(counter >> 32);
  state_[14] = le32(nonce);
  state_[15] = le32(nonce + 4);
  wide_ = true;
  ksPos_ = 64;
}

void ChaCha20::step() {
  if (++state_[12] == 0 && wide_) ++state_[13];
}

void ChaCha20::blocks(const uint8_t* in, uint8_t* out, size_t count) {
  if (avx2_ && count >= 8) {
    const size_t batch = count & ~size_t(7);
    if (batch > 0) {
      chacha_detail::avx2Blocks(state_, in, out, batch, wide_);
      in += 64 * batch;
      out += 64 * batch;
      count -= batch;
    }
  }
  uint8_t ks[64];
  for (; count > 0; --count, in += 64, out += 64) {
    chacha_detail::block(state_, ks);
    step();
    for (int i = 0; i < 64; ++i) out[i] = in[i] ^ ks[i];
  }
  secureWipe(ks, sizeof ks);
}

void ChaCha20::keystreamBlock(uint8_t out[64]) {
  chacha_detail::block(state_, out);
  step();
  ksPos_ = 64;
}

void ChaCha20::crypt(const uint8_t* in, uint8_t* out, size_t len) {
  while (len > 0 && ksPos_ < 64) {
    *out++ = *in++ ^ ks_[ksPos_++];
    --len;
  }
  const size_t whole = len / 64;
  if (whole > 0) {
    blocks(in, out, whole);
    in += 64 * whole;
    out += 64 * whole;
    len -= 64 * whole;
  }
  if (len > 0) {
    chacha_detail::block(state_, ks_);
    step();
    for (size_t i = 0; i < len; ++i) out[i] = in[i] ^ ks_[i];
    ksPos_ = len;
  }
}

bool ChaCha20::counterRoom(size_t blocks) const {
  // The kernels count in word 12 alone; the 64-bit form may use them only
  // where that word does not wrap.
  return !wide_ || uint64_t(state_[12]) + blocks <= 0xFFFFFFFFull;
}

void ChaCha20::cryptAndMac(const uint8_t* in, uint8_t* out, size_t len, _vnPoly1305& mac,
                           bool encrypting, size_t lead) {
  // The authenticator's bytes: `lead` bytes of ciphertext just before the
  // cipher's, then the cipher's ciphertext.
  const uint8_t* head = (encrypting ? out : in) - lead;
  constexpr size_t kBatch = 512;
  const size_t batches = len / kBatch;
  if (mulx_ && ksPos_ == 64 && batches >= 2 && lead <= kBatch && mac.canExport() &&
      counterRoom(8 * batches)) {
    // Whole 512-byte batches in one pass, in place or apart.
    const size_t all = kBatch * batches;
    poly1305_detail::Limbs64 s;
    mac.exportLimbs(s);
    if (encrypting) {
      // The authenticator one batch behind the cipher, on bytes it wrote.
      chacha_detail::avx2Blocks(state_, in, out, 8, wide_);
      chacha_detail::avx2BlocksMac(state_, in + kBatch, out + kBatch, 8 * (batches - 1), s, head);
      mac.importLimbs(s);
      mac.update(head + all - kBatch, kBatch + lead);
    } else if (lead == 0) {
      // On the batch being read (the kernel reads it before it writes).
      chacha_detail::avx2BlocksMac(state_, in, out, 8 * batches, s, in);
      mac.importLimbs(s);
    } else {
      // One batch ahead of the cipher: a batch's authenticated bytes reach
      // `lead` bytes into the next cipher batch, which in place the cipher
      // would have written before the authenticator read them.
      poly1305_detail::blocks64(s, head, kBatch / 16);
      chacha_detail::avx2BlocksMac(state_, in, out, 8 * (batches - 1), s, head + kBatch);
      mac.importLimbs(s);
      mac.update(in + all - lead, lead);
      chacha_detail::avx2Blocks(state_, in + all - kBatch, out + all - kBatch, 8, wide_);
    }
    secureWipe(&s, sizeof s);
    in += all;
    out += all;
    len -= all;
  } else if (lead > 0) {
    mac.update(head, lead);
  }
  // The rest in pieces that stay in the cache between the two.
  constexpr size_t kPiece = 4096;
  while (len > 0) {
    const size_t k = len < kPiece ? len : kPiece;
    if (!encrypting) mac.update(in, k);
    crypt(in, out, k);
    if (encrypting) mac.update(out, k);
    in += k;
    out += k;
    len -= k;
  }
}

}  // namespace varnok
