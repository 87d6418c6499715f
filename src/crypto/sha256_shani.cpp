// SHA-256 block compression with the SHA extensions.
#include <immintrin.h>

#include "crypto/sha256.h"
#include "crypto/sha256_impl.h"

namespace varnok {
namespace {

using sha256_detail::kK;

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

}  // namespace

// Converts state to the ABEF/CDGH layout that sha256rnds2 works on, keeps it there for all blocks
// and converts back once at the end. Callers must have checked for the SHA extensions, as
// chooseCompress does; zero blocks leave state unchanged.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256Blocks::compressShaNi(uint32_t state[8],
                                                                             const uint8_t* p,
                                                                             size_t blocks) {
  // Swaps the bytes within each 32-bit word but keeps the word order, so the first message word
  // stays in the lowest lane.
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  // The letters beside these four steps name the lanes from highest to lowest.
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
    // Each sha256rnds2 does two rounds, using the low two words of msg, which is why the macro
    // shuffles the upper pair down in between. It returns the new ABEF, and the old ABEF serves as
    // the new CDGH, so after two calls state0 and state1 have their roles back. Group 3 completes
    // words 16 to 19 and group 14 words 60 to 63; later groups have nothing left to expand. The
    // vectors shift by one argument per group, matching the word each one holds.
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
    // The saved halves are in the same layout, so they add lane by lane and the next block can
    // start without a shuffle.
    state1 = _mm_add_epi32(state1, cdghSave);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1b);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xb1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xf0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // ABEF
  // From the lowest lane up, state0 now holds a, b, c, d and state1 holds e, f, g, h, which is the
  // memory order of state.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

}  // namespace varnok
