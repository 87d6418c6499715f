#include "crypto/sha1.h"

#include <immintrin.h>

#include <cstring>

#include "core/data_buffer.h"
#include "crypto/cpu_ext.h"

namespace varnok {
namespace {

using hashdetail::load32be;
using hashdetail::rotl32;
using hashdetail::store32le;

#define SHA1_W0(i) (w[i] = load32be(p + 4 * (i)))
#define SHA1_W(i) \
  (w[(i)&15] = rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
#define SHA1_R0(a, b, c, d, e, i)                                    \
  e += ((b & (c ^ d)) ^ d) + SHA1_W0(i) + 0x5a827999 + rotl32(a, 5); \
  b = rotl32(b, 30);
#define SHA1_R1(a, b, c, d, e, i)                                   \
  e += ((b & (c ^ d)) ^ d) + SHA1_W(i) + 0x5a827999 + rotl32(a, 5); \
  b = rotl32(b, 30);
#define SHA1_R2(a, b, c, d, e, i)                           \
  e += (b ^ c ^ d) + SHA1_W(i) + 0x6ed9eba1 + rotl32(a, 5); \
  b = rotl32(b, 30);
#define SHA1_R3(a, b, c, d, e, i)                                         \
  e += (((b | c) & d) | (b & c)) + SHA1_W(i) + 0x8f1bbcdc + rotl32(a, 5); \
  b = rotl32(b, 30);
#define SHA1_R4(a, b, c, d, e, i)                           \
  e += (b ^ c ^ d) + SHA1_W(i) + 0xca62c1d6 + rotl32(a, 5); \
  b = rotl32(b, 30);
#define SHA1_FIVE(R, i)     \
  R(a, b, c, d, e, (i))     \
  R(e, a, b, c, d, (i) + 1) \
  R(d, e, a, b, c, (i) + 2) \
  R(c, d, e, a, b, (i) + 3) \
  R(b, c, d, e, a, (i) + 4)

using CompressFn = void (*)(uint32_t*, const uint8_t*, size_t);

CompressFn chooseCompress() {
  return cpu::hasShaNi() ? &_vnSha1::compressShaNi : &_vnSha1::compressPortable;
}

}  // namespace

void _vnSha1::initState(uint32_t state[5]) {
  std::memcpy(state, hashdetail::kMdIv, 20);
}

void _vnSha1::compressPortable(uint32_t state[5], const uint8_t* p, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (; blocks != 0; --blocks, p += 64) {
    uint32_t w[16];
    SHA1_FIVE(SHA1_R0, 0)
    SHA1_FIVE(SHA1_R0, 5)
    SHA1_FIVE(SHA1_R0, 10)
    SHA1_R0(a, b, c, d, e, 15)
    SHA1_R1(e, a, b, c, d, 16)
    SHA1_R1(d, e, a, b, c, 17)
    SHA1_R1(c, d, e, a, b, 18)
    SHA1_R1(b, c, d, e, a, 19)
    SHA1_FIVE(SHA1_R2, 20)
    SHA1_FIVE(SHA1_R2, 25)
    SHA1_FIVE(SHA1_R2, 30)
    SHA1_FIVE(SHA1_R2, 35)
    SHA1_FIVE(SHA1_R3, 40)
    SHA1_FIVE(SHA1_R3, 45)
    SHA1_FIVE(SHA1_R3, 50)
    SHA1_FIVE(SHA1_R3, 55)
    SHA1_FIVE(SHA1_R4, 60)
    SHA1_FIVE(SHA1_R4, 65)
    SHA1_FIVE(SHA1_R4, 70)
    SHA1_FIVE(SHA1_R4, 75)
    hashdetail::feedForward(state, a, b, c, d, e);
  }
}

// Four rounds per step. Group g uses message vector m[g % 4]; the schedule
// W(g) = msg2(msg1(W(g-4), W(g-3)) ^ W(g-2), W(g-1)) is spread over the
// three groups before g so that it overlaps the round instructions.
#define SHA1NI_GROUP(g, eCur, eNext, m0, m1, m2, m3)          \
  if ((g) == 0) {                                             \
    eCur = _mm_add_epi32(eCur, m0);                           \
  } else {                                                    \
    eCur = _mm_sha1nexte_epu32(eCur, m0);                     \
  }                                                           \
  eNext = abcd;                                               \
  if ((g) >= 3 && (g) <= 18) m1 = _mm_sha1msg2_epu32(m1, m0); \
  abcd = _mm_sha1rnds4_epu32(abcd, eCur, (g) / 5);            \
  if ((g) >= 1 && (g) <= 16) m3 = _mm_sha1msg1_epu32(m3, m0); \
  if ((g) >= 2 && (g) <= 17) m2 = _mm_xor_si128(m2, m0);

__attribute__((target("sha,sse4.1,ssse3"))) void _vnSha1::compressShaNi(uint32_t state[5],
                                                                        const uint8_t* p,
                                                                        size_t blocks) {
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  abcd = _mm_shuffle_epi32(abcd, 0x1b);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  __m128i e1;
  for (; blocks != 0; --blocks, p += 64) {
    const __m128i abcdSave = abcd;
    const __m128i e0Save = e0;
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), mask);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), mask);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), mask);
    SHA1NI_GROUP(0, e0, e1, w0, w1, w2, w3)
    SHA1NI_GROUP(1, e1, e0, w1, w2, w3, w0)
    SHA1NI_GROUP(2, e0, e1, w2, w3, w0, w1)
    SHA1NI_GROUP(3, e1, e0, w3, w0, w1, w2)
    SHA1NI_GROUP(4, e0, e1, w0, w1, w2, w3)
    SHA1NI_GROUP(5, e1, e0, w1, w2, w3, w0)
    SHA1NI_GROUP(6, e0, e1, w2, w3, w0, w1)
    SHA1NI_GROUP(7, e1, e0, w3, w0, w1, w2)
    SHA1NI_GROUP(8, e0, e1, w0, w1, w2, w3)
    SHA1NI_GROUP(9, e1, e0, w1, w2, w3, w0)
    SHA1NI_GROUP(10, e0, e1, w2, w3, w0, w1)
    SHA1NI_GROUP(11, e1, e0, w3, w0, w1, w2)
    SHA1NI_GROUP(12, e0, e1, w0, w1, w2, w3)
    SHA1NI_GROUP(13, e1, e0, w1, w2, w3, w0)
    SHA1NI_GROUP(14, e0, e1, w2, w3, w0, w1)
    SHA1NI_GROUP(15, e1, e0, w3, w0, w1, w2)
    SHA1NI_GROUP(16, e0, e1, w0, w1, w2, w3)
    SHA1NI_GROUP(17, e1, e0, w1, w2, w3, w0)
    SHA1NI_GROUP(18, e0, e1, w2, w3, w0, w1)
    SHA1NI_GROUP(19, e1, e0, w3, w0, w1, w2)
    e0 = _mm_sha1nexte_epu32(e0, e0Save);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  abcd = _mm_shuffle_epi32(abcd, 0x1b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

bool _vnSha1::shaNiAvailable() {
  return cpu::hasShaNi();
}

void _vnSha1::compressBlocks(uint32_t state[5], const uint8_t* p, size_t blocks) {
  static const CompressFn fn = chooseCompress();
  fn(state, p, blocks);
}

void _vnSha1::finalFold(uint8_t out[8]) {
  finishPadding();
  store32le(out, state_[0] ^ state_[2] ^ state_[4]);
  store32le(out + 4, state_[1] ^ state_[3]);
  initialize();
}

void _vnSha1::hashDb(const DataBuffer& in, uint8_t out[kDigestLen]) {
  _vnSha1 h;
  h.digestData(in, out);
}

bool _vnSha1::hashDbToDb(const DataBuffer& in, DataBuffer& out) {
  uint8_t digest[kDigestLen];
  hashDb(in, digest);
  return out.append(digest, kDigestLen);
}

}  // namespace varnok
