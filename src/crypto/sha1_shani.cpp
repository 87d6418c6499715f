// SHA-1 block compression with the SHA extensions.
#include <immintrin.h>

#include "crypto/sha1.h"

namespace varnok {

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

// The target attribute enables these instructions for this function alone, so it may run only on a
// CPU that has them; chooseCompress checks that first. With zero blocks the state is shuffled in
// and out unchanged.
__attribute__((target("sha,sse4.1,ssse3"))) void _vnSha1::compressShaNi(uint32_t state[5],
                                                                        const uint8_t* p,
                                                                        size_t blocks) {
  // Reverses all 16 bytes, which makes each word big-endian and also puts the first word in the
  // highest lane, where the SHA-1 instructions expect it.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  abcd = _mm_shuffle_epi32(abcd, 0x1b);
  // e sits in the top lane above three zeros. Group 0 can therefore add it to the message
  // directly, while later groups use sha1nexte, which first rotates the old a by 30 to get e.
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  __m128i e1;
  for (; blocks != 0; --blocks, p += 64) {
    const __m128i abcdSave = abcd;
    // After group 19, e0 holds abcd from before the last four rounds. The closing sha1nexte
    // rotates its a into the final e and adds this saved value, taking the zero low lanes from
    // here, so the next block's group 0 again finds only e.
    const __m128i e0Save = e0;
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), mask);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), mask);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), mask);
    // g / 5 picks the round function and constant: group 5 covers rounds 20 to 23 and gets 1. e0
    // and e1 swap roles in every group.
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
  // The same shuffle is its own inverse and restores a to the lowest lane, the order of state.
  abcd = _mm_shuffle_epi32(abcd, 0x1b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace varnok
