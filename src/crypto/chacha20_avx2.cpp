// ChaCha20 with AVX2: eight blocks side by side, one block per 32-bit lane,
// transposed back to byte order at the end. The ten double rounds are
// unrolled and the quarter rounds run in pairs, step by step, which gives the
// scheduler independent work around the spills of the sixteen state rows.
#include <immintrin.h>

#include "crypto/chacha20.h"

#define VN_AVX2 __attribute__((target("avx2")))

namespace varnok::chacha_detail {

namespace {

template <int N>
VN_AVX2 inline __m256i rotl(__m256i v) {
  if constexpr (N == 16) {
    const __m256i r = _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12,
                                      15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2);
    return _mm256_shuffle_epi8(v, r);
  } else if constexpr (N == 8) {
    const __m256i r = _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13,
                                      12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3);
    return _mm256_shuffle_epi8(v, r);
  } else {
    return _mm256_or_si256(_mm256_slli_epi32(v, N), _mm256_srli_epi32(v, 32 - N));
  }
}

// Two quarter rounds step by step, side by side.
VN_AVX2 inline void quarter2(__m256i& a0, __m256i& b0, __m256i& c0, __m256i& d0, __m256i& a1,
                             __m256i& b1, __m256i& c1, __m256i& d1) {
  a0 = _mm256_add_epi32(a0, b0);
  a1 = _mm256_add_epi32(a1, b1);
  d0 = rotl<16>(_mm256_xor_si256(d0, a0));
  d1 = rotl<16>(_mm256_xor_si256(d1, a1));
  c0 = _mm256_add_epi32(c0, d0);
  c1 = _mm256_add_epi32(c1, d1);
  b0 = rotl<12>(_mm256_xor_si256(b0, c0));
  b1 = rotl<12>(_mm256_xor_si256(b1, c1));
  a0 = _mm256_add_epi32(a0, b0);
  a1 = _mm256_add_epi32(a1, b1);
  d0 = rotl<8>(_mm256_xor_si256(d0, a0));
  d1 = rotl<8>(_mm256_xor_si256(d1, a1));
  c0 = _mm256_add_epi32(c0, d0);
  c1 = _mm256_add_epi32(c1, d1);
  b0 = rotl<7>(_mm256_xor_si256(b0, c0));
  b1 = rotl<7>(_mm256_xor_si256(b1, c1));
}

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
  _Pragma("GCC unroll 10") for (int i = 0; i < 10; ++i) {
    quarter2(x[0], x[4], x[8], x[12], x[1], x[5], x[9], x[13]);
    quarter2(x[2], x[6], x[10], x[14], x[3], x[7], x[11], x[15]);
    quarter2(x[0], x[5], x[10], x[15], x[1], x[6], x[11], x[12]);
    quarter2(x[2], x[7], x[8], x[13], x[3], x[4], x[9], x[14]);
  }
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

}  // namespace varnok::chacha_detail
