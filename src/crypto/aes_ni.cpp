// AES with the AES-NI instructions. Independent blocks (ECB, CBC decryption,
// counter mode) run eight at a time to keep the AES unit's pipeline full.
#include <immintrin.h>

#include <cstring>

#include "crypto/aes_impl.h"
#include "crypto/cpu_ext.h"

// Enables these instructions per function, so the rest of the program need not be built for them.
// Callers must first know that the CPU has AES-NI.
#define VN_AESNI __attribute__((target("aes,sse4.1,ssse3")))
#define VN_UNROLL8 _Pragma("GCC unroll 8")

namespace varnok::aes_detail {

namespace {

// An aligned load: rk must lie on a 16-byte boundary, which alignas on the AesKey arrays provides.
// Data blocks go through loadu instead.
VN_AESNI inline __m128i loadKey(const uint8_t* rk, int i) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(rk + 16 * i));
}

VN_AESNI inline __m128i encOne(const uint8_t* rk, int rounds, __m128i b) {
  b = _mm_xor_si128(b, loadKey(rk, 0));
  for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, loadKey(rk, r));
  return _mm_aesenclast_si128(b, loadKey(rk, rounds));
}

// dk is in the order niInverseKeys writes, last encryption key first, so the index rises here just
// as in encOne.
VN_AESNI inline __m128i decOne(const uint8_t* dk, int rounds, __m128i b) {
  b = _mm_xor_si128(b, loadKey(dk, 0));
  for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, loadKey(dk, r));
  return _mm_aesdeclast_si128(b, loadKey(dk, rounds));
}

VN_AESNI inline void enc8(const uint8_t* rk, int rounds, __m128i b[8]) {
  __m128i k = loadKey(rk, 0);
  VN_UNROLL8 for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(b[j], k);
  // One round is applied to all eight blocks before the next key is loaded. The blocks do not
  // depend on each other, so their instructions can overlap in the pipeline.
  for (int r = 1; r < rounds; ++r) {
    k = loadKey(rk, r);
    VN_UNROLL8 for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], k);
  }
  k = loadKey(rk, rounds);
  VN_UNROLL8 for (int j = 0; j < 8; ++j) b[j] = _mm_aesenclast_si128(b[j], k);
}

VN_AESNI inline void dec8(const uint8_t* dk, int rounds, __m128i b[8]) {
  __m128i k = loadKey(dk, 0);
  VN_UNROLL8 for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(b[j], k);
  for (int r = 1; r < rounds; ++r) {
    k = loadKey(dk, r);
    VN_UNROLL8 for (int j = 0; j < 8; ++j) b[j] = _mm_aesdec_si128(b[j], k);
  }
  k = loadKey(dk, rounds);
  VN_UNROLL8 for (int j = 0; j < 8; ++j) b[j] = _mm_aesdeclast_si128(b[j], k);
}

VN_AESNI inline __m128i loadu(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VN_AESNI inline void storeu(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

VN_AESNI void niSbox4(const uint8_t in[4], uint8_t out[4]) {
  uint32_t w;
  std::memcpy(&w, in, 4);
  // The zero round key makes the final XOR a no-op, which leaves the plain S-box output.
  const __m128i v = _mm_aesenclast_si128(_mm_set1_epi32(static_cast<int>(w)), _mm_setzero_si128());
  w = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(out, &w, 4);
}

VN_AESNI void niInverseKeys(const uint8_t* enc, int rounds, uint8_t* dec) {
  storeu(dec, loadKey(enc, rounds));
  // The middle keys pass through InvMixColumns because AESDEC applies that step before adding the
  // key; the two outer keys are copied as they are. With 10 rounds, dec key 0 is enc key 10, dec
  // key 1 is the transformed enc key 9, and dec key 10 is enc key 0.
  for (int i = 1; i < rounds; ++i) storeu(dec + 16 * i, _mm_aesimc_si128(loadKey(enc, rounds - i)));
  storeu(dec + 16 * rounds, loadKey(enc, 0));
}

VN_AESNI void niEncryptEcb(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out,
                           size_t blocks) {
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    __m128i b[8];
    // All eight blocks are read before any is written, so in and out may be the same range.
    VN_UNROLL8 for (int j = 0; j < 8; ++j) b[j] = loadu(in + 16 * j);
    enc8(rk, rounds, b);
    VN_UNROLL8 for (int j = 0; j < 8; ++j) storeu(out + 16 * j, b[j]);
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) storeu(out, encOne(rk, rounds, loadu(in)));
}

VN_AESNI void niDecryptEcb(const uint8_t* dk, int rounds, const uint8_t* in, uint8_t* out,
                           size_t blocks) {
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    __m128i b[8];
    VN_UNROLL8 for (int j = 0; j < 8; ++j) b[j] = loadu(in + 16 * j);
    dec8(dk, rounds, b);
    VN_UNROLL8 for (int j = 0; j < 8; ++j) storeu(out + 16 * j, b[j]);
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) storeu(out, decOne(dk, rounds, loadu(in)));
}

VN_AESNI void niEncryptCbc(const uint8_t* rk, int rounds, uint8_t* iv, const uint8_t* in,
                           uint8_t* out, size_t blocks) {
  __m128i c = loadu(iv);
  const __m128i k0 = loadKey(rk, 0);
  const __m128i kl = loadKey(rk, rounds);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    // Folds the chaining XOR and the first round key into one step, so the loop below starts at
    // round 1.
    c = _mm_xor_si128(c, _mm_xor_si128(loadu(in), k0));
    for (int r = 1; r < rounds; ++r) c = _mm_aesenc_si128(c, loadKey(rk, r));
    c = _mm_aesenclast_si128(c, kl);
    storeu(out, c);
  }
  storeu(iv, c);
}

VN_AESNI void niDecryptCbc(const uint8_t* dk, int rounds, uint8_t* iv, const uint8_t* in,
                           uint8_t* out, size_t blocks) {
  __m128i prev = loadu(iv);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    __m128i c[8], b[8];
    // c keeps the ciphertext, because the stores below may overwrite it when decrypting in place
    // and each block still needs its predecessor.
    VN_UNROLL8 for (int j = 0; j < 8; ++j) b[j] = c[j] = loadu(in + 16 * j);
    dec8(dk, rounds, b);
    storeu(out, _mm_xor_si128(b[0], prev));
    for (int j = 1; j < 8; ++j) storeu(out + 16 * j, _mm_xor_si128(b[j], c[j - 1]));
    // The last ciphertext block of the group chains into the next group, or into the single-block
    // loop.
    prev = c[7];
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    const __m128i c = loadu(in);
    storeu(out, _mm_xor_si128(decOne(dk, rounds, c), prev));
    prev = c;
  }
  // With zero blocks this writes back the iv that was loaded, so it is unchanged.
  storeu(iv, prev);
}

namespace {

// Reads eight big-endian bytes as a native number on little-endian x86, so that counter steps are
// plain additions.
inline uint64_t be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline void putBe64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Counter kept as two native 64-bit halves of the big-endian block.
struct Counter {
  uint64_t hi, lo;
  bool wide;

  void add(uint64_t n) {
    if (wide) {
      const uint64_t before = lo;
      lo += n;
      // An unsigned sum smaller than its operand has wrapped. A low half of 0xFFFFFFFFFFFFFFFE
      // plus 8 becomes 6, and the carry goes to hi.
      if (lo < before) ++hi;
    } else {
      // Only the low 32 bits count; the other 12 bytes of the block stay fixed. 0xFFFFFFFF plus 1
      // gives 0 with no carry, matching incrementBe with width 4.
      lo = (lo & 0xFFFFFFFF00000000ULL) | static_cast<uint32_t>(lo + n);
    }
  }
};

}  // namespace

// The counter-mode kernel, once per instruction encoding (legacy SSE, and
// the three-operand AVX forms that spare register copies).
namespace sse_form {
// The included body defines the same names each time, so each copy needs its own enclosing
// namespace and its own target.
#define VN_CTRNI __attribute__((target("aes,sse4.1,ssse3")))
#include "crypto/aes_ctr_body.h"
#undef VN_CTRNI
}  // namespace sse_form

namespace avx_form {
#define VN_CTRNI __attribute__((target("avx,aes,sse4.1,ssse3")))
#include "crypto/aes_ctr_body.h"
#undef VN_CTRNI
}  // namespace avx_form

void niCtrSse(const uint8_t* rk, int rounds, uint8_t* counter, bool wide, const uint8_t* in,
              uint8_t* out, size_t blocks) {
  Counter ctr{be64(counter), be64(counter + 8), wide};
  sse_form::ctr(rk, rounds, ctr, in, out, blocks);
  // Stores the advanced counter, so that a following call carries on with the next keystream
  // block.
  putBe64(counter, ctr.hi);
  putBe64(counter + 8, ctr.lo);
}

void niCtr(const uint8_t* rk, int rounds, uint8_t* counter, bool wide, const uint8_t* in,
           uint8_t* out, size_t blocks) {
  if (!cpu::hasAvx()) return niCtrSse(rk, rounds, counter, wide, in, out, blocks);
  Counter ctr{be64(counter), be64(counter + 8), wide};
  avx_form::ctr(rk, rounds, ctr, in, out, blocks);
  putBe64(counter, ctr.hi);
  putBe64(counter + 8, ctr.lo);
}

}  // namespace varnok::aes_detail
