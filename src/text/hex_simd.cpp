/*
 * Converts between bytes and hexadecimal digits by table lookup, with AVX2 loops for whole blocks
 * and portable loops for what is left. Each vector routine returns how much input it used, and the
 * public functions move both pointers on by that amount before they call the portable loop. The
 * lookup tables are constants built at compile time, so calls share no changing state. The output
 * length is not passed in, so the caller must provide 2n characters for encoding and n / 2 bytes
 * for decoding.
 */
#include "text/hex_simd.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define VARNOK_HEX_AVX2 1
#endif

namespace varnok {

namespace {

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";

// The two digits of every byte value, upper and lower case.
struct PairTable {
  // Indexed by twice the byte value: byte 0xAF is 175, so its digits 'A' and 'F' sit at 350 and
  // 351.
  char upper[512];
  char lower[512];
  constexpr PairTable() : upper(), lower() {
    for (int b = 0; b < 256; ++b) {
      upper[2 * b] = kUpper[b >> 4];
      upper[2 * b + 1] = kUpper[b & 15];
      lower[2 * b] = kLower[b >> 4];
      lower[2 * b + 1] = kLower[b & 15];
    }
  }
};
constexpr PairTable kPairs;

void encodePortable(const unsigned char* in, size_t n, char* out, bool lower) {
  const char* pairs = lower ? kPairs.lower : kPairs.upper;
  for (size_t i = 0; i < n; ++i) std::memcpy(out + 2 * i, pairs + 2 * in[i], 2);
}

// The value of each character as a digit, 0xFF for a character that is not one.
struct DigitTable {
  unsigned char v[256];
  constexpr DigitTable() : v() {
    // The fill has to come first, since the loops after it overwrite the entries of the real
    // digits.
    for (int c = 0; c < 256; ++c) v[c] = 0xFF;
    for (int c = 0; c < 10; ++c) v['0' + c] = static_cast<unsigned char>(c);
    for (int c = 0; c < 6; ++c) {
      v['a' + c] = static_cast<unsigned char>(10 + c);
      v['A' + c] = static_cast<unsigned char>(10 + c);
    }
  }
};
constexpr DigitTable kDigits;

bool decodePortable(const char* in, size_t n, unsigned char* out) {
  auto p = reinterpret_cast<const unsigned char*>(in);
  for (size_t i = 0; i + 1 < n; i += 2) {
    unsigned hi = kDigits.v[p[i]], lo = kDigits.v[p[i + 1]];
    // Digit values stay within 15, so their OR does too, while a single 0xFF lifts it to 255. One
    // comparison thus checks both characters.
    if ((hi | lo) > 15) return false;
    out[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

#if VARNOK_HEX_AVX2
bool haveAvx2() {
  // The processor is asked once, on the first call; later calls reuse the answer.
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// 32 bytes to 64 digits per round: each nibble looked up in a 16-entry
// table, the high and low digits interleaved, the lanes put back in order.
__attribute__((target("avx2"))) size_t encodeAvx2(const unsigned char* in, size_t n, char* out,
                                                  const char* digits) {
  // The byte shuffle looks up within each 128-bit lane, so both lanes need their own copy of the
  // 16 digits.
  const __m256i table =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits)));
  const __m256i mask = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    // The shift works on 16-bit units and drags in bits of the neighbouring byte; the mask removes
    // them, leaving an index of 0 to 15.
    __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), mask));
    __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(v, mask));
    // Interleaving also stays within lanes: a gets the digits of bytes 0-7 and 16-23, b those of
    // 8-15 and 24-31. Selector 0x20 then joins the low lanes for bytes 0-15, and 0x31 the high
    // lanes for bytes 16-31.
    __m256i a = _mm256_unpacklo_epi8(hi, lo);
    __m256i b = _mm256_unpackhi_epi8(hi, lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i),
                        _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 32),
                        _mm256_permute2x128_si256(a, b, 0x31));
  }
  return i;
}

// Digit values of 32 characters; `bad` collects the characters that are not digits.
__attribute__((target("avx2"))) inline __m256i digitValues(__m256i c, __m256i& bad) {
  const __m256i nine = _mm256_set1_epi8(9), five = _mm256_set1_epi8(5);
  // The subtraction wraps, so '/' becomes 255. The unsigned minimum with nine leaves d unchanged
  // just for 0 to 9, which makes one test cover both ends of the range.
  __m256i d = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
  __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, nine), d);
  // Setting bit 0x20 folds 'A' to 'F' onto 'a' to 'f', and no other characters land in that range.
  __m256i l = _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(l, five), l);
  bad = _mm256_or_si256(bad, _mm256_andnot_si256(_mm256_or_si256(isDigit, isLetter),
                                                 _mm256_set1_epi8(-1)));
  return _mm256_blendv_epi8(_mm256_add_epi8(l, _mm256_set1_epi8(10)), d, isDigit);
}

// 64 digits to 32 bytes per round; returns the digits done, or -1 on a bad one.
__attribute__((target("avx2"))) long decodeAvx2(const char* in, size_t n, unsigned char* out) {
  const __m256i weights = _mm256_set1_epi16(0x0110);  // high digit x16 plus low digit
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m256i bad = _mm256_setzero_si256();
    __m256i a = digitValues(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), bad);
    __m256i b =
        digitValues(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32)), bad);
    // Tested before the store, so a block with a bad character writes nothing, though earlier
    // blocks are already in out.
    if (!_mm256_testz_si256(bad, bad)) return -1;
    // For "4F" the sum is 4 * 16 + 15 = 0x4F. The largest sum is 255, so packing to bytes never
    // clips. Packing goes lane by lane, and the permutation 0xD8 puts the 64-bit quarters back in
    // text order.
    __m256i packed =
        _mm256_packus_epi16(_mm256_maddubs_epi16(a, weights), _mm256_maddubs_epi16(b, weights));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i / 2),
                        _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return static_cast<long>(i);
}
#endif

}  // namespace

void hexEncodeFast(const unsigned char* in, size_t n, char* out, bool lower) {
  size_t done = 0;
#if VARNOK_HEX_AVX2
  if (n >= 32 && haveAvx2()) done = encodeAvx2(in, n, out, lower ? kLower : kUpper);
#endif
  encodePortable(in + done, n - done, out + 2 * done, lower);
}

bool hexDecodeStrict(const char* in, size_t n, unsigned char* out) {
  if (n & 1) return false;
  size_t done = 0;
#if VARNOK_HEX_AVX2
  if (haveAvx2()) {
    long k = decodeAvx2(in, n, out);
    if (k < 0) return false;
    done = static_cast<size_t>(k);
  }
#endif
  // The vector part used a multiple of 64 digits, so the rest is still even in length and its
  // output starts at done / 2.
  return decodePortable(in + done, n - done, out + done / 2);
}

}  // namespace varnok
