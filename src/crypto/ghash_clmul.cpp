// GHASH with PCLMULQDQ: eight blocks are multiplied by H^8 .. H^1 and summed
// before a single reduction.
#include <immintrin.h>

#include "crypto/ghash.h"

#define VN_CLMUL __attribute__((target("pclmul,sse4.1,ssse3")))

namespace varnok::ghash_detail {

namespace {

VN_CLMUL inline __m128i bswap(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

VN_CLMUL inline __m128i loadU(const U128& v) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&v));
}

// Accumulates the unreduced 256-bit product a*b into lo, mid, hi.
VN_CLMUL inline void mulAcc(__m128i a, __m128i b, __m128i& lo, __m128i& mid, __m128i& hi) {
  lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, b, 0x00));
  hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, b, 0x11));
  mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(a, b, 0x01));
  mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(a, b, 0x10));
}

template <int S>
VN_CLMUL inline __m128i shr128(__m128i f) {
  return _mm_or_si128(_mm_srli_epi64(f, S), _mm_slli_epi64(_mm_srli_si128(f, 8), 64 - S));
}

// Shift left by one and reduce, as in the portable code.
VN_CLMUL inline __m128i reduce(__m128i lo, __m128i mid, __m128i hi) {
  __m128i x0 = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));  // bits 0..127
  __m128i x1 = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));  // bits 128..255
  // 256-bit shift left by one.
  const __m128i c0 = _mm_srli_epi64(x0, 63);
  const __m128i c1 = _mm_srli_epi64(x1, 63);
  x0 = _mm_or_si128(_mm_slli_epi64(x0, 1), _mm_slli_si128(c0, 8));
  x1 = _mm_or_si128(_mm_slli_epi64(x1, 1),
                    _mm_or_si128(_mm_slli_si128(c1, 8), _mm_srli_si128(c0, 8)));
  // F = x0 with its high word folded by d0 << 63, 62, 57.
  const __m128i d0 = _mm_slli_si128(x0, 8);  // low word moved up
  __m128i f = _mm_xor_si128(x0, _mm_slli_epi64(d0, 63));
  f = _mm_xor_si128(f, _mm_slli_epi64(d0, 62));
  f = _mm_xor_si128(f, _mm_slli_epi64(d0, 57));
  // R = x1 ^ F ^ (F >> 1) ^ (F >> 2) ^ (F >> 7) with 128-bit shifts.
  __m128i r = _mm_xor_si128(x1, f);
  r = _mm_xor_si128(r, shr128<1>(f));
  r = _mm_xor_si128(r, shr128<2>(f));
  return _mm_xor_si128(r, shr128<7>(f));
}

VN_CLMUL inline __m128i mul(__m128i a, __m128i b) {
  __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
  mulAcc(a, b, lo, mid, hi);
  return reduce(lo, mid, hi);
}

}  // namespace

VN_CLMUL void clmulPowers(U128 h, U128 powers[8]) {
  const __m128i hv = loadU(h);
  __m128i p = hv;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&powers[0]), p);
  for (int i = 1; i < 8; ++i) {
    p = mul(p, hv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&powers[i]), p);
  }
}

VN_CLMUL void clmulBlocks(const U128 powers[8], U128& y, const uint8_t* data, size_t blocks) {
  __m128i acc = loadU(y);
  if (blocks >= 8) {
    __m128i hp[8];
    for (int i = 0; i < 8; ++i) hp[i] = loadU(powers[i]);
    for (; blocks >= 8; blocks -= 8, data += 128) {
      __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
      _Pragma("GCC unroll 8") for (int j = 0; j < 8; ++j) {
        __m128i x = bswap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j)));
        if (j == 0) x = _mm_xor_si128(x, acc);
        mulAcc(x, hp[7 - j], lo, mid, hi);
      }
      acc = reduce(lo, mid, hi);
    }
  }
  const __m128i h = loadU(powers[0]);
  for (; blocks > 0; --blocks, data += 16) {
    const __m128i x = bswap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    acc = mul(_mm_xor_si128(acc, x), h);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&y), acc);
}

}  // namespace varnok::ghash_detail
