// Poly1305 with AVX2: four interleaved accumulators, one block per 64-bit
// lane, in five 26-bit limbs so that the 32 x 32 -> 64-bit vector multiply
// makes the limb products. Each lane steps by r^4 (two steps at a time, as
// h * r^8 + m * r^4 + m'); the last step multiplies the lanes by r^4, r^3,
// r^2 and r, and their sum is the scalar accumulator.
//
// Bounds: accumulator limbs stay below 2^27 + 2^11 (a carried limb plus a
// message limb), power limbs below 2^26 + 2^11, so each of the five products
// in a column is below 2^55.4 and a column below 2^58.
#include <immintrin.h>

#include "crypto/poly1305.h"

#define VN_AVX2 __attribute__((target("avx2")))

namespace varnok::poly1305_detail {

namespace {

constexpr uint64_t kMask26 = 0x3ffffff;
constexpr uint64_t kMask42 = 0x3ffffffffffULL;
constexpr uint64_t kMask44 = 0xfffffffffffULL;

// 44/44/42-bit limbs (h0 < 2^44, h1 a little over 2^44 at most, h2 < 2^42)
// to 26-bit limbs of the same value; only t3 may pass 2^26, by under 2^11.
void to26(const uint64_t h[3], uint64_t t[5]) {
  t[0] = h[0] & kMask26;
  t[1] = (h[0] >> 26) + ((h[1] & 0xff) << 18);
  t[2] = (h[1] >> 8) & kMask26;
  t[3] = (h[1] >> 34) + ((h[2] & 0xffff) << 10);
  t[4] = h[2] >> 16;
}

// Column sums (each below 2^60) back to reduced 44/44/42-bit limbs.
void to44(uint64_t t[5], uint64_t h[3]) {
  uint64_t c;
  for (int i = 0; i < 4; ++i) {
    c = t[i] >> 26;
    t[i] &= kMask26;
    t[i + 1] += c;
  }
  c = t[4] >> 26;
  t[4] &= kMask26;
  t[0] += c * 5;
  c = t[0] >> 26;
  t[0] &= kMask26;
  t[1] += c;
  // Now t1 < 2^26 + 2^11 and the others < 2^26.
  uint64_t v = t[0] + (t[1] << 26);
  h[0] = v & kMask44;
  v = (v >> 44) + (t[2] << 8) + (t[3] << 34);
  h[1] = v & kMask44;
  v = (v >> 44) + (t[4] << 16);
  h[2] = v & kMask42;
  h[0] += (v >> 42) * 5;
  h[1] += h[0] >> 44;
  h[0] &= kMask44;
}

// Five limbs of four lanes.
struct Vec5 {
  __m256i l0, l1, l2, l3, l4;
};

// Four message blocks; lanes hold blocks 0, 2, 1, 3 (the order unpack gives).
VN_AVX2 inline Vec5 loadBlocks(const uint8_t* p) {
  const __m256i mask = _mm256_set1_epi64x(kMask26);
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i lo = _mm256_unpacklo_epi64(x, y);
  const __m256i hi = _mm256_unpackhi_epi64(x, y);
  return Vec5{
      _mm256_and_si256(lo, mask),
      _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask),
      _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask),
      _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask),
      _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(1 << 24)),
  };
}

VN_AVX2 inline __m256i mul(__m256i a, __m256i b) {
  return _mm256_mul_epu32(a, b);
}
VN_AVX2 inline __m256i add(__m256i a, __m256i b) {
  return _mm256_add_epi64(a, b);
}

VN_AVX2 inline Vec5 sum(const Vec5& a, const Vec5& b) {
  return Vec5{add(a.l0, b.l0), add(a.l1, b.l1), add(a.l2, b.l2), add(a.l3, b.l3), add(a.l4, b.l4)};
}

// Column products of h * r; r holds the limbs r0..r4 and then 5 * r1..r4,
// used where a product wraps past 2^130.
VN_AVX2 inline Vec5 multiply(const Vec5& h, const __m256i r[9]) {
  const __m256i r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3], r4 = r[4];
  const __m256i s1 = r[5], s2 = r[6], s3 = r[7], s4 = r[8];
  return Vec5{
      add(add(add(mul(h.l0, r0), mul(h.l1, s4)), add(mul(h.l2, s3), mul(h.l3, s2))), mul(h.l4, s1)),
      add(add(add(mul(h.l0, r1), mul(h.l1, r0)), add(mul(h.l2, s4), mul(h.l3, s3))), mul(h.l4, s2)),
      add(add(add(mul(h.l0, r2), mul(h.l1, r1)), add(mul(h.l2, r0), mul(h.l3, s4))), mul(h.l4, s3)),
      add(add(add(mul(h.l0, r3), mul(h.l1, r2)), add(mul(h.l2, r1), mul(h.l3, r0))), mul(h.l4, s4)),
      add(add(add(mul(h.l0, r4), mul(h.l1, r3)), add(mul(h.l2, r2), mul(h.l3, r1))), mul(h.l4, r0)),
  };
}

VN_AVX2 inline void step(__m256i& from, __m256i& to) {
  to = _mm256_add_epi64(to, _mm256_srli_epi64(from, 26));
  from = _mm256_and_si256(from, _mm256_set1_epi64x(kMask26));
}

// Carries the columns (each below 2^58) down to limbs below 2^26 + 2^10.
VN_AVX2 inline void carry(Vec5& d) {
  step(d.l0, d.l1);
  step(d.l3, d.l4);
  step(d.l1, d.l2);
  const __m256i c = _mm256_srli_epi64(d.l4, 26);
  d.l4 = _mm256_and_si256(d.l4, _mm256_set1_epi64x(kMask26));
  d.l0 = _mm256_add_epi64(d.l0, _mm256_add_epi64(c, _mm256_slli_epi64(c, 2)));
  step(d.l2, d.l3);
  step(d.l0, d.l1);
  step(d.l3, d.l4);
}

// The limbs of a power (or four) and five times limbs 1..4, as multiply wants them.
VN_AVX2 inline void withFive(__m256i r[9]) {
  for (int i = 1; i < 5; ++i) r[4 + i] = add(r[i], _mm256_slli_epi64(r[i], 2));
}

VN_AVX2 inline uint64_t laneSum(__m256i x) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s))));
}

// Pairs of four-block steps in registers: h = (h * r^4 + m1) * r^4 + m2
// becomes h * r^8 + m1 * r^4 + m2, so the two products are independent and
// the carries run once per eight blocks. h (five limbs of four lanes) in
// ymm0..4, the column sums in ymm5..9, ymm10 scratch, the message in
// ymm11..13, the 26-bit mask in ymm15; the limbs of r^8 and r^4 (and their
// fivefolds) are memory operands of the multiplies. The columns now hold two
// sums of five products, each below 2^55.4, so below 2^59; the carries (in
// the order of carry()) bring them back below 2^26 + 2^11 as before.
#define VN_MUL(h, k, d, r) "vpmuludq " #k "*32(%[" #r "]), %%ymm" #h ", %%ymm" #d "\n\t"
#define VN_MAC(h, k, d, r)                                \
  "vpmuludq " #k "*32(%[" #r "]), %%ymm" #h ", %%ymm10\n\t" \
  "vpaddq %%ymm10, %%ymm" #d ", %%ymm" #d "\n\t"
// Columns of h * r into ymm5..9 (op VN_MUL) or added to them (VN_MAC); limbs
// 0..4 of r, then 5 * r1..r4 at 5..8.
#define VN_COLUMNS(first, r)                                                                   \
  first(0, 0, 5, r) first(0, 1, 6, r) first(0, 2, 7, r) first(0, 3, 8, r) first(0, 4, 9, r)   \
  VN_MAC(1, 8, 5, r) VN_MAC(1, 0, 6, r) VN_MAC(1, 1, 7, r) VN_MAC(1, 2, 8, r) VN_MAC(1, 3, 9, r) \
  VN_MAC(2, 7, 5, r) VN_MAC(2, 8, 6, r) VN_MAC(2, 0, 7, r) VN_MAC(2, 1, 8, r) VN_MAC(2, 2, 9, r) \
  VN_MAC(3, 6, 5, r) VN_MAC(3, 7, 6, r) VN_MAC(3, 8, 7, r) VN_MAC(3, 0, 8, r) VN_MAC(3, 1, 9, r) \
  VN_MAC(4, 5, 5, r) VN_MAC(4, 6, 6, r) VN_MAC(4, 7, 7, r) VN_MAC(4, 8, 8, r) VN_MAC(4, 0, 9, r)
// Four message blocks at off(p) into ymm0..4, lanes holding blocks 0, 2, 1, 3;
// with add = 1 the column sums are added to them.
#define VN_OP_0(d, x) ""
#define VN_OP_1(d, x) "vpaddq %%ymm" #d ", %%ymm" #x ", %%ymm" #x "\n\t"
#define VN_MESSAGE(off, add)                              \
  "vmovdqu " #off "(%[p]), %%ymm11\n\t"                    \
  "vpunpckhqdq " #off "+32(%[p]), %%ymm11, %%ymm12\n\t"    \
  "vpunpcklqdq " #off "+32(%[p]), %%ymm11, %%ymm11\n\t"    \
  "vpand %%ymm15, %%ymm11, %%ymm0\n\t"                     \
  VN_OP_##add(5, 0)                                        \
  "vpsrlq $26, %%ymm11, %%ymm1\n\t"                        \
  "vpand %%ymm15, %%ymm1, %%ymm1\n\t"                      \
  VN_OP_##add(6, 1)                                        \
  "vpsrlq $52, %%ymm11, %%ymm2\n\t"                        \
  "vpsllq $12, %%ymm12, %%ymm13\n\t"                       \
  "vpor %%ymm13, %%ymm2, %%ymm2\n\t"                       \
  "vpand %%ymm15, %%ymm2, %%ymm2\n\t"                      \
  VN_OP_##add(7, 2)                                        \
  "vpsrlq $14, %%ymm12, %%ymm3\n\t"                        \
  "vpand %%ymm15, %%ymm3, %%ymm3\n\t"                      \
  VN_OP_##add(8, 3)                                        \
  "vpsrlq $40, %%ymm12, %%ymm4\n\t"                        \
  "vpor %[hibit], %%ymm4, %%ymm4\n\t"                      \
  VN_OP_##add(9, 4)
// Carries limb a into limb b.
#define VN_STEP(a, b)                                     \
  "vpsrlq $26, %%ymm" #a ", %%ymm10\n\t"                   \
  "vpand %%ymm15, %%ymm" #a ", %%ymm" #a "\n\t"            \
  "vpaddq %%ymm10, %%ymm" #b ", %%ymm" #b "\n\t"

// Runs `pairs` pairs of steps over 128 bytes each; h is the accumulator with
// the block group before p already added.
VN_AVX2 void pairSteps(__m256i h[5], const __m256i r8[9], const __m256i r4[9], const uint8_t* p,
                       size_t pairs) {
  alignas(32) static const uint64_t kHibit[4] = {1 << 24, 1 << 24, 1 << 24, 1 << 24};
  alignas(32) static const uint64_t kMask[4] = {kMask26, kMask26, kMask26, kMask26};
  __asm__ volatile(
      "vmovdqu 0(%[h]), %%ymm0\n\t"
      "vmovdqu 32(%[h]), %%ymm1\n\t"
      "vmovdqu 64(%[h]), %%ymm2\n\t"
      "vmovdqu 96(%[h]), %%ymm3\n\t"
      "vmovdqu 128(%[h]), %%ymm4\n\t"
      "vmovdqu %[mask], %%ymm15\n\t"
      "1:\n\t"
      VN_COLUMNS(VN_MUL, r8)
      VN_MESSAGE(0, 0)
      VN_COLUMNS(VN_MAC, r4)
      VN_STEP(5, 6) VN_STEP(8, 9) VN_STEP(6, 7)
      "vpsrlq $26, %%ymm9, %%ymm10\n\t"
      "vpand %%ymm15, %%ymm9, %%ymm9\n\t"
      "vpaddq %%ymm10, %%ymm5, %%ymm5\n\t"
      "vpsllq $2, %%ymm10, %%ymm10\n\t"
      "vpaddq %%ymm10, %%ymm5, %%ymm5\n\t"
      VN_STEP(7, 8) VN_STEP(5, 6) VN_STEP(8, 9)
      VN_MESSAGE(64, 1)
      "add $128, %[p]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      "vmovdqu %%ymm0, 0(%[h])\n\t"
      "vmovdqu %%ymm1, 32(%[h])\n\t"
      "vmovdqu %%ymm2, 64(%[h])\n\t"
      "vmovdqu %%ymm3, 96(%[h])\n\t"
      "vmovdqu %%ymm4, 128(%[h])\n\t"
      : [p] "+r"(p), [n] "+r"(pairs)
      : [h] "r"(h), [r8] "r"(r8), [r4] "r"(r4),
        [mask] "m"(*reinterpret_cast<const __m256i*>(kMask)),
        [hibit] "m"(*reinterpret_cast<const __m256i*>(kHibit))
      : "cc", "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
        "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm15");
}

#undef VN_STEP
#undef VN_MESSAGE
#undef VN_OP_1
#undef VN_OP_0
#undef VN_COLUMNS
#undef VN_MAC
#undef VN_MUL

}  // namespace

void splitPowers(const uint64_t pw[5][3], uint32_t out[5][5]) {
  for (int k = 0; k < 5; ++k) {
    uint64_t t[5];
    to26(pw[k], t);
    for (int i = 0; i < 5; ++i) out[k][i] = static_cast<uint32_t>(t[i]);
  }
}

VN_AVX2 void avx2Blocks(uint64_t h[3], const uint32_t powers[5][5], const uint8_t* p,
                        size_t blocks) {
  __m256i r4[9], last[9];
  for (int i = 0; i < 5; ++i) {
    r4[i] = _mm256_set1_epi64x(powers[3][i]);
    // Lanes 0..3 hold blocks 0, 2, 1, 3 of each group of four.
    last[i] = _mm256_set_epi64x(powers[0][i], powers[2][i], powers[1][i], powers[3][i]);
  }
  withFive(r4);
  withFive(last);

  uint64_t t[5];
  to26(h, t);
  Vec5 acc = sum(loadBlocks(p), Vec5{_mm256_set_epi64x(0, 0, 0, static_cast<int64_t>(t[0])),
                                     _mm256_set_epi64x(0, 0, 0, static_cast<int64_t>(t[1])),
                                     _mm256_set_epi64x(0, 0, 0, static_cast<int64_t>(t[2])),
                                     _mm256_set_epi64x(0, 0, 0, static_cast<int64_t>(t[3])),
                                     _mm256_set_epi64x(0, 0, 0, static_cast<int64_t>(t[4]))});
  blocks -= 4;
  p += 64;
  if (blocks >= 8) {
    __m256i r8[9];
    for (int i = 0; i < 5; ++i) r8[i] = _mm256_set1_epi64x(powers[4][i]);
    withFive(r8);
    __m256i hv[5] = {acc.l0, acc.l1, acc.l2, acc.l3, acc.l4};
    pairSteps(hv, r8, r4, p, blocks / 8);
    acc = Vec5{hv[0], hv[1], hv[2], hv[3], hv[4]};
    p += 16 * (blocks & ~size_t(7));
    blocks &= 7;
  }
  if (blocks != 0) {  // one group of four left
    Vec5 d = multiply(acc, r4);
    carry(d);
    acc = sum(d, loadBlocks(p));
  }
  const Vec5 d = multiply(acc, last);
  t[0] = laneSum(d.l0);
  t[1] = laneSum(d.l1);
  t[2] = laneSum(d.l2);
  t[3] = laneSum(d.l3);
  t[4] = laneSum(d.l4);
  to44(t, h);
}

}  // namespace varnok::poly1305_detail
