// The ZIP CRC-32 with carry-less multiplication: 64-byte chunks folded in four registers.
#include <immintrin.h>

#include <cstdint>

#include "crypto/zip_crc.h"

namespace varnok {

namespace {

// x^n modulo the CRC polynomial, in the normal (unreflected) bit order.
constexpr uint32_t xPowMod(int n) {
  uint32_t r = 1;
  for (int i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
  return r;
}

constexpr uint64_t reflect32(uint32_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 32; ++i) r |= static_cast<uint64_t>((v >> i) & 1) << (31 - i);
  return r;
}

// Folding a 16-byte chunk forward by d bits: the low (earlier) half is
// multiplied by x^(d+64), the high half by x^d, with the constants shifted so
// that the carry-less products land aligned with the chunk d bits later.
struct FoldKeys {
  uint64_t lowHalf;
  uint64_t highHalf;
};

constexpr FoldKeys foldKeys(int d) {
  return {reflect32(xPowMod(d + 31)), reflect32(xPowMod(d - 33))};
}

constexpr FoldKeys kFold512 = foldKeys(512);
constexpr FoldKeys kFold128 = foldKeys(128);

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i keys,
                                                             __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, keys, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, keys, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

}  // namespace

__attribute__((target("pclmul,sse4.1"))) uint32_t ZipCRC::updatePclmul(uint32_t reg,
                                                                       const uint8_t* p, size_t n) {
  if (n < 128) return updatePortable(reg, p, n);
  const __m128i k512 = _mm_set_epi64x(static_cast<int64_t>(kFold512.highHalf),
                                      static_cast<int64_t>(kFold512.lowHalf));
  const __m128i k128 = _mm_set_epi64x(static_cast<int64_t>(kFold128.highHalf),
                                      static_cast<int64_t>(kFold128.lowHalf));
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; n -= 64, p += 64) {
    x0 = fold(x0, k512, load(p));
    x1 = fold(x1, k512, load(p + 16));
    x2 = fold(x2, k512, load(p + 32));
    x3 = fold(x3, k512, load(p + 48));
  }
  x0 = fold(x0, k128, x1);
  x0 = fold(x0, k128, x2);
  x0 = fold(x0, k128, x3);
  for (; n >= 16; n -= 16, p += 16) x0 = fold(x0, k128, load(p));
  // The folded chunk has the CRC of everything before it; finish it and the
  // remaining tail with the tables.
  uint8_t chunk[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk), x0);
  reg = updatePortable(0, chunk, 16);
  return updatePortable(reg, p, n);
}

}  // namespace varnok
