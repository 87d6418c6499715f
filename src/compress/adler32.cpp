#include "compress/adler32.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VARNOK_ADLER_AVX2 1
#endif

namespace varnok {

namespace {
constexpr uint32_t kBase = 65521;
// The most bytes whose sums cannot overflow 32 bits before the reduction.
constexpr size_t kMaxRun = 5552;

uint32_t adlerPlain(uint32_t adler, const unsigned char* p, size_t n) {
  uint32_t a = adler & 0xffff;
  uint32_t b = adler >> 16;
  while (n > 0) {
    size_t run = n < kMaxRun ? n : kMaxRun;
    n -= run;
    // Eight bytes per pass: b gains 8a plus the weighted bytes.
    while (run >= 8) {
      uint32_t s0 = a + p[0];
      uint32_t s1 = s0 + p[1];
      uint32_t s2 = s1 + p[2];
      uint32_t s3 = s2 + p[3];
      uint32_t s4 = s3 + p[4];
      uint32_t s5 = s4 + p[5];
      uint32_t s6 = s5 + p[6];
      uint32_t s7 = s6 + p[7];
      b += s0 + s1 + s2 + s3 + s4 + s5 + s6 + s7;
      a = s7;
      p += 8;
      run -= 8;
    }
    while (run-- > 0) {
      a += *p++;
      b += a;
    }
    a %= kBase;
    b %= kBase;
  }
  return (b << 16) | a;
}

#if VARNOK_ADLER_AVX2
__attribute__((target("avx2"))) inline uint32_t sumLanes(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// 32 bytes per step: a gains their sum; b gains 32 times a at the step's start
// plus the bytes weighted 32 down to 1. Runs of at most 5,536 bytes keep every
// partial sum within 32 bits before the reduction.
__attribute__((target("avx2"))) uint32_t adlerAvx2(uint32_t adler, const unsigned char* p,
                                                   size_t n) {
  uint32_t a = adler & 0xffff;
  uint32_t b = adler >> 16;
  const __m256i weights =
      _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                       13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (n >= 32) {
    size_t blocks = n / 32;
    if (blocks > kMaxRun / 32) blocks = kMaxRun / 32;
    n -= blocks * 32;
    b += a * 32 * static_cast<uint32_t>(blocks);
    __m256i sums = zero, weighted = zero, earlier = zero;
    for (size_t k = 0; k < blocks; ++k) {
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      earlier = _mm256_add_epi32(earlier, sums);
      sums = _mm256_add_epi32(sums, _mm256_sad_epu8(d, zero));
      weighted =
          _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(d, weights), ones));
      p += 32;
    }
    a += sumLanes(sums);
    b += sumLanes(weighted) + (sumLanes(earlier) << 5);
    a %= kBase;
    b %= kBase;
  }
  return adlerPlain((b << 16) | a, p, n);
}

using AdlerFn = uint32_t (*)(uint32_t, const unsigned char*, size_t);
AdlerFn chooseAdler() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? adlerAvx2 : adlerPlain;
}
#endif

}  // namespace

uint32_t adler32Update(uint32_t adler, const unsigned char* p, size_t n) {
#if VARNOK_ADLER_AVX2
  static const AdlerFn fn = chooseAdler();
  return fn(adler, p, n);
#else
  return adlerPlain(adler, p, n);
#endif
}

}  // namespace varnok
