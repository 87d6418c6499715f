// SHA-512 block compression with the message schedule in vector registers: SSSE3 (one
// block at a time) and AVX2 (two blocks per schedule).
#include <immintrin.h>

#include "crypto/sha2_rounds.h"
#include "crypto/sha512.h"
#include "crypto/sha512_impl.h"

namespace varnok {

namespace {

using hashdetail::load64be;
using hashdetail::rotr64;
using sha512_detail::kK;

}  // namespace

// The vector message schedule, written once for SSE registers (two words of
// one block) and AVX2 registers (two words of each of two blocks, one block
// per 128-bit half): the helpers below are overloaded on the register type.
// x0..x7 hold the last sixteen words, and each step stores the next two words
// with their round constants added.
namespace {

// The round constants twice over, in the layout of the AVX2 schedule.
struct alignas(32) PairConstants {
  uint64_t k[160];
};
constexpr PairConstants makePairConstants() {
  PairConstants p{};
  for (int i = 0; i < 80; ++i) {
    const int at = 2 * (i & ~1) + (i & 1);
    p.k[at] = p.k[at + 2] = kK[i];
  }
  return p;
}
constexpr PairConstants kKPairs = makePairConstants();

#define VN_SSE __attribute__((target("ssse3"))) inline
#define VN_AVX2 __attribute__((target("avx2"))) inline

// The word-wise operations, for register type V with intrinsics P..._S.
#define S512V_OPS(ATTR, V, P, S)                                        \
  ATTR V vxor(V a, V b) {                                               \
    return P##_xor_##S(a, b);                                           \
  }                                                                     \
  ATTR V vadd(V a, V b) {                                               \
    return P##_add_epi64(a, b);                                         \
  }                                                                     \
  ATTR V vshr(V a, int n) {                                             \
    return P##_srli_epi64(a, n);                                        \
  }                                                                     \
  ATTR V vror(V a, int n) {                                             \
    return P##_or_##S(P##_srli_epi64(a, n), P##_slli_epi64(a, 64 - n)); \
  }                                                                     \
  /* The two words that start one word into the pair (lo, hi). */       \
  ATTR V vmid(V hi, V lo) {                                             \
    return P##_alignr_epi8(hi, lo, 8);                                  \
  }
S512V_OPS(VN_SSE, __m128i, _mm, si128)
S512V_OPS(VN_AVX2, __m256i, _mm256, si256)

// Words 2i and 2i + 1 of the block at q (the AVX2 form's second block is unused).
VN_SSE void vload(__m128i& x, const uint8_t* q, const uint8_t*, int i) {
  const __m128i bswap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * i)), bswap);
}
// Words t and t + 1, constants added, at next[t].
VN_SSE void vstore(uint64_t* next, int t, __m128i x) {
  const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kK + t));
  _mm_store_si128(reinterpret_cast<__m128i*>(next + t), _mm_add_epi64(x, k));
}

// Words 2i and 2i + 1 of the blocks at a (low half) and b (high half).
VN_AVX2 void vload(__m256i& x, const uint8_t* a, const uint8_t* b, int i) {
  const __m256i bswap = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                        10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * i));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
  x = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), bswap);
}
// Words t and t + 1 of both blocks at next[2t]: the first block's words i at
// next[S512_PAIR_INDEX(i)], the second block's two places on.
VN_AVX2 void vstore(uint64_t* next, int t, __m256i x) {
  const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(kKPairs.k + 2 * t));
  _mm256_store_si256(reinterpret_cast<__m256i*>(next + 2 * t), _mm256_add_epi64(x, k));
}

}  // namespace

#define S512_PAIR_INDEX(i) ((((i) >> 1) << 2) | ((i)&1))

#define S512V_SSIG0(x) vxor(vxor(vror(x, 1), vror(x, 8)), vshr(x, 7))
#define S512V_SSIG1(x) vxor(vxor(vror(x, 19), vror(x, 61)), vshr(x, 6))
#define S512V_STEP(t, x0, x1, x4, x5, x7)                                              \
  x0 = vadd(vadd(x0, S512V_SSIG1(x7)), vadd(vmid(x5, x4), S512V_SSIG0(vmid(x1, x0)))); \
  vstore(next, t, x0);
#define S512V_FOUR_A(t)                   \
  S512V_STEP((t), v0, v1, v4, v5, v7)     \
  S512V_STEP((t) + 2, v1, v2, v5, v6, v0) \
  S512V_STEP((t) + 4, v2, v3, v6, v7, v1) \
  S512V_STEP((t) + 6, v3, v4, v7, v0, v2)
#define S512V_FOUR_B(t)                   \
  S512V_STEP((t), v4, v5, v0, v1, v3)     \
  S512V_STEP((t) + 2, v5, v6, v1, v2, v4) \
  S512V_STEP((t) + 4, v6, v7, v2, v3, v5) \
  S512V_STEP((t) + 6, v7, v0, v3, v4, v6)
// Four rounds: the first or the second half of SHA2_EIGHT's name rotation.
#define S512_FOUR_LO(i)                               \
  S512_ROUND_PAIR(a, b, c, d, e, f, g, h, (i), 0)     \
  S512_ROUND_PAIR(h, a, b, c, d, e, f, g, (i) + 1, 0) \
  S512_ROUND_PAIR(g, h, a, b, c, d, e, f, (i) + 2, 0) \
  S512_ROUND_PAIR(f, g, h, a, b, c, d, e, (i) + 3, 0)
#define S512_FOUR_HI(i)                               \
  S512_ROUND_PAIR(e, f, g, h, a, b, c, d, (i), 0)     \
  S512_ROUND_PAIR(d, e, f, g, h, a, b, c, (i) + 1, 0) \
  S512_ROUND_PAIR(c, d, e, f, g, h, a, b, (i) + 2, 0) \
  S512_ROUND_PAIR(b, c, d, e, f, g, h, a, (i) + 3, 0)
// One step of the schedule, on the registers of the first (A) or second (B)
// four steps of eight, when this group of rounds schedules at all.
#define S512V_SPREAD(t, a0, a1, a4, a5, a7, b0, b1, b4, b5, b7) \
  if (schedule) {                                               \
    if (isA) {                                                  \
      S512V_STEP(t, a0, a1, a4, a5, a7)                         \
    } else {                                                    \
      S512V_STEP(t, b0, b1, b4, b5, b7)                         \
    }                                                           \
  }
#define S512V_LOAD(x, i) \
  vload(x, q, q2, i);    \
  vstore(next, 2 * (i), x);
#define S512V_LOAD_ALL \
  S512V_LOAD(v0, 0)    \
  S512V_LOAD(v1, 1)    \
  S512V_LOAD(v2, 2)    \
  S512V_LOAD(v3, 3)    \
  S512V_LOAD(v4, 4)    \
  S512V_LOAD(v5, 5)    \
  S512V_LOAD(v6, 6)    \
  S512V_LOAD(v7, 7)
#define S512V_SCHEDULE_ALL \
  S512V_LOAD_ALL           \
  S512V_FOUR_A(16)         \
  S512V_FOUR_B(24)         \
  S512V_FOUR_A(32)         \
  S512V_FOUR_B(40)         \
  S512V_FOUR_A(48)         \
  S512V_FOUR_B(56)         \
  S512V_FOUR_A(64)         \
  S512V_FOUR_B(72)

// Each group of eight rounds also computes part of the next schedule, so
// that the vector and scalar work overlap.
#define S512_GROUP(R, i, SCHEDULE) \
  SHA2_EIGHT(R, SHA2_NO_W, i)      \
  if (more) {                      \
    SCHEDULE                       \
  }
#define S512_EIGHTY(R, S0, S1, S2, S3, S4, S5, S6, S7) \
  S512_GROUP(R, 0, S0)                                 \
  S512_GROUP(R, 8, S1)                                 \
  S512_GROUP(R, 16, S2)                                \
  S512_GROUP(R, 24, S3)                                \
  S512_GROUP(R, 32, S4)                                \
  S512_GROUP(R, 40, S5)                                \
  S512_GROUP(R, 48, S6)                                \
  S512_GROUP(R, 56, S7)                                \
  SHA2_EIGHT(R, SHA2_NO_W, 64)                         \
  SHA2_EIGHT(R, SHA2_NO_W, 72)
// Rounds of the first (cur = wk) or second (cur = wk + 2) block of a pair.
// The first schedule (second block at `second`) and the working words.
#define S512V_START(second)                                        \
  {                                                                \
    uint64_t* next = wk[0];                                        \
    const uint8_t *q = p, *q2 = (second);                          \
    S512V_SCHEDULE_ALL                                             \
  }                                                                \
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3]; \
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
#define S512_ROUND_PAIR(a, b, c, d, e, f, g, h, i, W) \
  SHA2_ROUND(uint64_t, S512_BSIG0, S512_BSIG1, cur, a, b, c, d, e, f, g, h, S512_PAIR_INDEX(i), W)

__attribute__((target("ssse3,bmi2"))) void Sha512Blocks::compressVector(uint64_t state[8],
                                                                        const uint8_t* p,
                                                                        size_t blocks) {
  if (blocks == 0) return;
  alignas(16) uint64_t wk[2][80];
  __m128i v0, v1, v2, v3, v4, v5, v6, v7;
  S512V_START(p)
  for (size_t n = 0; n < blocks; ++n, p += 128) {
    const uint64_t* cur = wk[n & 1];
    uint64_t* next = wk[(n + 1) & 1];
    const uint8_t *q = p + 128, *q2 = q;
    const bool more = n + 1 < blocks;
    if (more) {
      S512V_LOAD_ALL
    }
    uint64_t bc = b ^ c;
    S512_EIGHTY(S512_ROUND_WK, S512V_FOUR_A(16), S512V_FOUR_B(24), S512V_FOUR_A(32),
                S512V_FOUR_B(40), S512V_FOUR_A(48), S512V_FOUR_B(56), S512V_FOUR_A(64),
                S512V_FOUR_B(72))
    hashdetail::feedForward(state, a, b, c, d, e, f, g, h);
  }
}

// Blocks in pairs: one schedule in AVX2 registers serves both, and it is
// computed during the rounds of the pair before. An odd last block is
// scheduled twice over and only its first copy is used. The eighty rounds
// of a block are unrolled (the two blocks of a pair share them as a loop).
__attribute__((target("avx2,bmi2"))) void Sha512Blocks::compressAvx2(uint64_t state[8],
                                                                     const uint8_t* p,
                                                                     size_t blocks) {
  if (blocks == 0) return;
  alignas(32) uint64_t wk[2][160];
  __m256i v0, v1, v2, v3, v4, v5, v6, v7;
  S512V_START(blocks > 1 ? p + 128 : p)
  for (size_t n = 0; blocks != 0; ++n) {
    const size_t here = blocks > 1 ? 2 : 1;
    blocks -= here;
    p += 128 * here;
    uint64_t* next = wk[(n + 1) & 1];
    const uint8_t *q = p, *q2 = blocks > 1 ? p + 128 : p;
    const bool more = blocks != 0;
    if (more) {
      S512V_LOAD_ALL
    }
    // Each block of the pair computes half of the next schedule, one step
    // after every four of its first 64 rounds: spread thin, the vector work
    // hides behind the scalar rounds.
    for (size_t half = 0; half < here; ++half) {
      const uint64_t* cur = wk[n & 1] + 2 * half;
      int t = 16 + 32 * static_cast<int>(half);
      uint64_t bc = b ^ c;
      // Unrolled, so that the tests on k are settled at compile time.
      _Pragma("GCC unroll 5") for (int k = 0; k < 5; ++k, cur += 32) {
        const bool schedule = more && k < 4;
        const bool isA = (k & 1) == 0;
        S512_FOUR_LO(0)
        S512V_SPREAD(t, v0, v1, v4, v5, v7, v4, v5, v0, v1, v3)
        S512_FOUR_HI(4)
        S512V_SPREAD(t + 2, v1, v2, v5, v6, v0, v5, v6, v1, v2, v4)
        S512_FOUR_LO(8)
        S512V_SPREAD(t + 4, v2, v3, v6, v7, v1, v6, v7, v2, v3, v5)
        S512_FOUR_HI(12)
        S512V_SPREAD(t + 6, v3, v4, v7, v0, v2, v7, v0, v3, v4, v6)
        if (schedule) {
          t += 8;
        }
      }
      hashdetail::feedForward(state, a, b, c, d, e, f, g, h);
    }
  }
}

}  // namespace varnok
