// ChaCha20 with AVX2: eight blocks side by side, one block per 32-bit lane,
// transposed back to byte order at the end.
#include <immintrin.h>

#include "crypto/chacha20.h"
#include "crypto/poly1305.h"

#define VN_AVX2 __attribute__((target("avx2")))

namespace varnok::chacha_detail {

namespace {

// The ten double rounds in registers. Fifteen of the sixteen state rows live
// in ymm registers and the sixteenth (word 11) in memory, which leaves one
// register for the rotations by 12 and 7; the rotations by 16 and 8 are byte
// shuffles with their masks in memory. Each half round runs its four quarter
// rounds step by step, and the quarter round whose c row is in memory goes
// last in each step (any order is valid within a round). Left to itself the
// compiler spills several rows per round, and on some cores spilled stores
// compete with the shifts for one pipe.
#define VN_ADD(x, y) "vpaddd " y ", " x ", " x "\n\t"
#define VN_XOR(x, y) "vpxor " y ", " x ", " x "\n\t"
#define VN_SHUF(x, m) "vpshufb " m ", " x ", " x "\n\t"
#define VN_ROT(x, l, r)                     \
  "vpsrld $" #r ", " x ", %%ymm15\n\t"      \
  "vpslld $" #l ", " x ", " x "\n\t"        \
  "vpor %%ymm15, " x ", " x "\n\t"
// c += d and b ^= c for the c row kept in memory.
#define VN_ADDM(c, d, b)                    \
  "vpaddd " c ", " d ", %%ymm15\n\t"        \
  "vmovdqu %%ymm15, " c "\n\t"              \
  "vpxor %%ymm15, " b ", " b "\n\t"
// Half of four quarter rounds: a += b, d ^= a, d <<<= 16 or 8 (mask m),
// c += d, b ^= c, b <<<= l (r = 32 - l); c3 is the row in memory.
#define VN_HALF(a0, b0, c0, d0, a1, b1, c1, d1, a2, b2, c2, d2, a3, b3, c3, d3, m, l, r)        \
  VN_ADD(a0, b0) VN_ADD(a1, b1) VN_ADD(a2, b2) VN_ADD(a3, b3)                                   \
  VN_XOR(d0, a0) VN_XOR(d1, a1) VN_XOR(d2, a2) VN_XOR(d3, a3)                                   \
  VN_SHUF(d0, m) VN_SHUF(d1, m) VN_SHUF(d2, m) VN_SHUF(d3, m)                                   \
  VN_ADD(c0, d0) VN_ADD(c1, d1) VN_ADD(c2, d2)                                                  \
  VN_XOR(b0, c0) VN_XOR(b1, c1) VN_XOR(b2, c2)                                                  \
  VN_ADDM(c3, d3, b3)                                                                           \
  VN_ROT(b0, l, r) VN_ROT(b1, l, r) VN_ROT(b2, l, r) VN_ROT(b3, l, r)
#define VN_ROUND(...) VN_HALF(__VA_ARGS__, "%[r16]", 12, 20) VN_HALF(__VA_ARGS__, "%[r8]", 7, 25)
// Rows 0..10 in ymm0..ymm10, row 11 in memory, rows 12..15 in ymm11..ymm14;
// ymm15 is the scratch register.
#define X0 "%%ymm0"
#define X1 "%%ymm1"
#define X2 "%%ymm2"
#define X3 "%%ymm3"
#define X4 "%%ymm4"
#define X5 "%%ymm5"
#define X6 "%%ymm6"
#define X7 "%%ymm7"
#define X8 "%%ymm8"
#define X9 "%%ymm9"
#define X10 "%%ymm10"
#define X11 "352(%[x])"
#define X12 "%%ymm11"
#define X13 "%%ymm12"
#define X14 "%%ymm13"
#define X15 "%%ymm14"
#define VN_ROWS(op) \
  op(X0, 0) op(X1, 32) op(X2, 64) op(X3, 96) op(X4, 128) op(X5, 160) op(X6, 192) op(X7, 224) \
  op(X8, 256) op(X9, 288) op(X10, 320) op(X12, 384) op(X13, 416) op(X14, 448) op(X15, 480)
#define VN_LOAD(r, off) "vmovdqu " #off "(%[x]), " r "\n\t"
#define VN_STORE(r, off) "vmovdqu " r ", " #off "(%[x])\n\t"

// Byte shuffles that rotate each 32-bit word left by 16 and by 8.
alignas(32) const uint8_t kRot16[32] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                        2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(32) const uint8_t kRot8[32] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                       3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};

VN_AVX2 inline void doubleRounds(__m256i x[16]) {
  int n = 10;
  __asm__ volatile(
      VN_ROWS(VN_LOAD)
      "1:\n\t"
      VN_ROUND(X0, X4, X8, X12, X1, X5, X9, X13, X2, X6, X10, X14, X3, X7, X11, X15)
      VN_ROUND(X0, X5, X10, X15, X2, X7, X8, X13, X3, X4, X9, X14, X1, X6, X11, X12)
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      VN_ROWS(VN_STORE)
      : [n] "+r"(n)
      : [x] "r"(x), [r16] "m"(*reinterpret_cast<const __m256i*>(kRot16)),
        [r8] "m"(*reinterpret_cast<const __m256i*>(kRot8))
      : "cc", "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
        "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

// One Poly1305 block on the integer units, on the Limbs64 at %[mac] (h0, h1,
// h2, r0, r1, s1 at offsets 0..40) with h in r8..r10 and r11..r14, rdx as
// scratch (h0 and h1 are scratch too once read): h += block + 2^128,
// h *= r, the bits from 2^130 up folded back times 5; the same steps as
// poly1305_detail::blocks64, whose comment gives the bounds. No branch.
#define VN_PBLOCK                            \
  "add 0(%[m]), %%r8\n\t"                    \
  "adc 8(%[m]), %%r9\n\t"                    \
  "adc $1, %%r10\n\t"                        \
  "mov %%r8, %%rdx\n\t"                      \
  "mulx 24(%[mac]), %%r11, %%r12\n\t"        \
  "mulx 32(%[mac]), %%r13, %%r14\n\t"        \
  "mov %%r9, %%rdx\n\t"                      \
  "mulx 40(%[mac]), %%r8, %%r9\n\t"          \
  "add %%r8, %%r11\n\t"                      \
  "adc %%r9, %%r12\n\t"                      \
  "mulx 24(%[mac]), %%r8, %%r9\n\t"          \
  "add %%r8, %%r13\n\t"                      \
  "adc %%r9, %%r14\n\t"                      \
  "mov %%r10, %%r8\n\t"                      \
  "imul 40(%[mac]), %%r8\n\t"                \
  "imul 24(%[mac]), %%r10\n\t"               \
  "add %%r12, %%r13\n\t"                     \
  "adc %%r10, %%r14\n\t"                     \
  "add %%r8, %%r13\n\t"                      \
  "adc $0, %%r14\n\t"                        \
  "mov %%r14, %%r10\n\t"                     \
  "and $3, %%r10\n\t"                        \
  "and $-4, %%r14\n\t"                       \
  "mov %%r14, %%r8\n\t"                      \
  "shr $2, %%r8\n\t"                         \
  "add %%r8, %%r14\n\t"                      \
  "add %%r14, %%r11\n\t"                     \
  "adc $0, %%r13\n\t"                        \
  "adc $0, %%r10\n\t"                        \
  "mov %%r11, %%r8\n\t"                      \
  "mov %%r13, %%r9\n\t"                      \
  "add $16, %[m]\n\t"

// doubleRounds with 32 Poly1305 blocks from m: three in each double round
// (after each of its first three half rounds) and two after the last. The
// vector and integer work are independent, so the core runs both at once.
VN_AVX2 inline void doubleRoundsMac(__m256i x[16], poly1305_detail::Limbs64& mac,
                                    const uint8_t* m) {
  int n = 10;
  __asm__ volatile(
      "mov 0(%[mac]), %%r8\n\t"
      "mov 8(%[mac]), %%r9\n\t"
      "mov 16(%[mac]), %%r10\n\t"
      VN_ROWS(VN_LOAD)
      "1:\n\t"
      VN_HALF(X0, X4, X8, X12, X1, X5, X9, X13, X2, X6, X10, X14, X3, X7, X11, X15, "%[r16]", 12, 20)
      VN_PBLOCK
      VN_HALF(X0, X4, X8, X12, X1, X5, X9, X13, X2, X6, X10, X14, X3, X7, X11, X15, "%[r8]", 7, 25)
      VN_PBLOCK
      VN_HALF(X0, X5, X10, X15, X2, X7, X8, X13, X3, X4, X9, X14, X1, X6, X11, X12, "%[r16]", 12, 20)
      VN_PBLOCK
      VN_HALF(X0, X5, X10, X15, X2, X7, X8, X13, X3, X4, X9, X14, X1, X6, X11, X12, "%[r8]", 7, 25)
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      VN_PBLOCK
      VN_PBLOCK
      VN_ROWS(VN_STORE)
      "mov %%r8, 0(%[mac])\n\t"
      "mov %%r9, 8(%[mac])\n\t"
      "mov %%r10, 16(%[mac])\n\t"
      : [n] "+r"(n), [m] "+r"(m)
      : [x] "r"(x), [mac] "r"(&mac), [r16] "m"(*reinterpret_cast<const __m256i*>(kRot16)),
        [r8] "m"(*reinterpret_cast<const __m256i*>(kRot8))
      : "cc", "memory", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14",
        "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

#undef VN_PBLOCK
#undef VN_LOAD
#undef VN_STORE
#undef VN_ROWS
#undef X0
#undef X1
#undef X2
#undef X3
#undef X4
#undef X5
#undef X6
#undef X7
#undef X8
#undef X9
#undef X10
#undef X11
#undef X12
#undef X13
#undef X14
#undef X15
#undef VN_ROUND
#undef VN_HALF
#undef VN_ADDM
#undef VN_ROT
#undef VN_SHUF
#undef VN_XOR
#undef VN_ADD

// Writes eight 32-byte halves: r[0..7] hold words w..w+7 of blocks 0..7.
VN_AVX2 inline void transposeXor(const __m256i r[8], const uint8_t* in, uint8_t* out) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u[8] = {
      _mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2), _mm256_unpacklo_epi64(t1, t3),
      _mm256_unpackhi_epi64(t1, t3), _mm256_unpacklo_epi64(t4, t6), _mm256_unpackhi_epi64(t4, t6),
      _mm256_unpacklo_epi64(t5, t7), _mm256_unpackhi_epi64(t5, t7),
  };
  _Pragma("GCC unroll 4") for (int j = 0; j < 4; ++j) {
    const __m256i lo = _mm256_permute2x128_si256(u[j], u[j + 4], 0x20);  // block j
    const __m256i hi = _mm256_permute2x128_si256(u[j], u[j + 4], 0x31);  // block j + 4
    const auto* src0 = reinterpret_cast<const __m256i*>(in + 64 * j);
    const auto* src1 = reinterpret_cast<const __m256i*>(in + 64 * (j + 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * j),
                        _mm256_xor_si256(lo, _mm256_loadu_si256(src0)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * (j + 4)),
                        _mm256_xor_si256(hi, _mm256_loadu_si256(src1)));
  }
}

VN_AVX2 inline __m256i lane(const uint32_t state[16], int i) {
  const __m256i v = _mm256_set1_epi32(static_cast<int>(state[i]));
  return i == 12 ? _mm256_add_epi32(v, _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0)) : v;
}

VN_AVX2 void eight(const uint32_t state[16], const uint8_t* in, uint8_t* out) {
  __m256i x[16];
  _Pragma("GCC unroll 16") for (int i = 0; i < 16; ++i) x[i] = lane(state, i);
  doubleRounds(x);
  _Pragma("GCC unroll 16") for (int i = 0; i < 16; ++i) x[i] =
      _mm256_add_epi32(x[i], lane(state, i));
  transposeXor(x, in, out);
  transposeXor(x + 8, in + 32, out + 32);
}

VN_AVX2 void eightMac(const uint32_t state[16], const uint8_t* in, uint8_t* out,
                      poly1305_detail::Limbs64& mac, const uint8_t* macIn) {
  __m256i x[16];
  _Pragma("GCC unroll 16") for (int i = 0; i < 16; ++i) x[i] = lane(state, i);
  doubleRoundsMac(x, mac, macIn);
  _Pragma("GCC unroll 16") for (int i = 0; i < 16; ++i) x[i] =
      _mm256_add_epi32(x[i], lane(state, i));
  transposeXor(x, in, out);
  transposeXor(x + 8, in + 32, out + 32);
}

}  // namespace

VN_AVX2 void avx2Blocks(uint32_t state[16], const uint8_t* in, uint8_t* out, size_t blocks,
                        bool wide) {
  for (; blocks >= 8; blocks -= 8, in += 512, out += 512) {
    if (wide && state[12] > 0xFFFFFFF8u) {
      // The low counter word wraps inside this batch: let the caller's
      // block-at-a-time code carry into the high word.
      for (int b = 0; b < 8; ++b) {
        uint8_t ks[64];
        block(state, ks);
        if (++state[12] == 0) ++state[13];
        for (int i = 0; i < 64; ++i) out[64 * b + i] = in[64 * b + i] ^ ks[i];
      }
      continue;
    }
    eight(state, in, out);
    state[12] += 8;
    if (wide && state[12] < 8) ++state[13];
  }
}

VN_AVX2 void avx2BlocksMac(uint32_t state[16], const uint8_t* in, uint8_t* out, size_t blocks,
                           poly1305_detail::Limbs64& mac, const uint8_t* macIn) {
  for (; blocks >= 8; blocks -= 8, in += 512, out += 512, macIn += 512) {
    eightMac(state, in, out, mac, macIn);
    state[12] += 8;
  }
}

}  // namespace varnok::chacha_detail
