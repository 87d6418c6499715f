#include "crypto/sha256.h"

#include <immintrin.h>

#include <cstring>

#include "crypto/cpu_ext.h"
#include "crypto/sha2_rounds.h"

namespace varnok {
namespace {

using hashdetail::load32be;
using hashdetail::rotr32;

alignas(16) constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kIv256[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr uint32_t kIv224[8] = {
    0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939, 0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4,
};

#define S256_BSIG0(x) (rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22))
#define S256_BSIG1(x) (rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25))
#define S256_SSIG0(x) (rotr32(x, 7) ^ rotr32(x, 18) ^ ((x) >> 3))
#define S256_SSIG1(x) (rotr32(x, 17) ^ rotr32(x, 19) ^ ((x) >> 10))
#define S256_LOAD(i) load32be(p + 4 * (i))
#define S256_ROUND(a, b, c, d, e, f, g, h, i, W) \
  SHA2_ROUND(uint32_t, S256_BSIG0, S256_BSIG1, wk, a, b, c, d, e, f, g, h, i, W)

// Four rounds per group. Group g uses message vector m0 = W(g); during group g
// the vector of group g + 1 is completed (msg2) and that of g + 3 begun (msg1).
#define S256NI_GROUP(g, m0, m1, m2, m3)                                                    \
  {                                                                                        \
    __m128i msg =                                                                          \
        _mm_add_epi32(m0, _mm_load_si128(reinterpret_cast<const __m128i*>(kK + 4 * (g)))); \
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                                   \
    if ((g) >= 3 && (g) <= 14) {                                                           \
      m1 = _mm_add_epi32(m1, _mm_alignr_epi8(m0, m3, 4));                                  \
      m1 = _mm_sha256msg2_epu32(m1, m0);                                                   \
    }                                                                                      \
    msg = _mm_shuffle_epi32(msg, 0x0e);                                                    \
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);                                   \
    if ((g) >= 1 && (g) <= 12) m3 = _mm_sha256msg1_epu32(m3, m0);                          \
  }

using CompressFn = void (*)(uint32_t*, const uint8_t*, size_t);

CompressFn chooseCompress() {
  return cpu::hasShaNi() ? &Sha256Blocks::compressShaNi : &Sha256Blocks::compressPortable;
}

}  // namespace

void Sha256Blocks::compressPortable(uint32_t state[8], const uint8_t* p, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (; blocks != 0; --blocks, p += 64) {
    uint32_t wk[64];
    SHA2_SCHEDULE_BLOCK(wk, 64, S256_LOAD, kK, S256_SSIG0, S256_SSIG1)
    uint32_t bc = b ^ c;
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 0)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 8)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 16)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 24)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 32)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 40)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 48)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 56)
    hashdetail::feedForward(state, a, b, c, d, e, f, g, h);
  }
}

__attribute__((target("sha,sse4.1,ssse3"))) void Sha256Blocks::compressShaNi(uint32_t state[8],
                                                                             const uint8_t* p,
                                                                             size_t blocks) {
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  tmp = _mm_shuffle_epi32(tmp, 0xb1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1b);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xf0);       // CDGH
  for (; blocks != 0; --blocks, p += 64) {
    const __m128i abefSave = state0;
    const __m128i cdghSave = state1;
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), mask);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), mask);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), mask);
    S256NI_GROUP(0, w0, w1, w2, w3)
    S256NI_GROUP(1, w1, w2, w3, w0)
    S256NI_GROUP(2, w2, w3, w0, w1)
    S256NI_GROUP(3, w3, w0, w1, w2)
    S256NI_GROUP(4, w0, w1, w2, w3)
    S256NI_GROUP(5, w1, w2, w3, w0)
    S256NI_GROUP(6, w2, w3, w0, w1)
    S256NI_GROUP(7, w3, w0, w1, w2)
    S256NI_GROUP(8, w0, w1, w2, w3)
    S256NI_GROUP(9, w1, w2, w3, w0)
    S256NI_GROUP(10, w2, w3, w0, w1)
    S256NI_GROUP(11, w3, w0, w1, w2)
    S256NI_GROUP(12, w0, w1, w2, w3)
    S256NI_GROUP(13, w1, w2, w3, w0)
    S256NI_GROUP(14, w2, w3, w0, w1)
    S256NI_GROUP(15, w3, w0, w1, w2)
    state0 = _mm_add_epi32(state0, abefSave);
    state1 = _mm_add_epi32(state1, cdghSave);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1b);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xb1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xf0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // ABEF
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

bool Sha256Blocks::shaNiAvailable() {
  return cpu::hasShaNi();
}

void Sha256Blocks::compressBlocks(uint32_t state[8], const uint8_t* p, size_t blocks) {
  static const CompressFn fn = chooseCompress();
  fn(state, p, blocks);
}

void Sha256Hash::initState(uint32_t state[8]) {
  std::memcpy(state, kIv256, sizeof kIv256);
}
void Sha224Hash::initState(uint32_t state[8]) {
  std::memcpy(state, kIv224, sizeof kIv224);
}

void sha256OfBytes(const void* data, size_t n, uint8_t out[32]) {
  Sha256Hash h;
  h.update(data, n);
  h.final(out);
}

}  // namespace varnok
