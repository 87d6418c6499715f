/*
 * Computes the compression functions of four RIPEMD hashes over 64-byte blocks. Each block feeds
 * two parallel lines that differ in word order, rotations and constants; the 128 and 256-bit
 * hashes share the four-word lines, the 160 and 320-bit ones the five-word lines. The two shorter
 * hashes start both lines from the same chaining value and fold them together at the end. The two
 * longer ones give each line its own half of the state and exchange one register pair after each
 * round.
 */
#include "crypto/ripemd.h"

#include <cstring>
#include <utility>

namespace varnok {
namespace {

using hashdetail::load32le;
using hashdetail::rotl32;

// Message word order and rotation amounts of the left and right lines.
constexpr uint8_t kRl[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                             7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                             3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                             1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
                             4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
// Each row of 16, here as in kRl, is a permutation of 0 to 15, so a round uses each message word
// exactly once per line. The four-word hashes stop after row four, at entry 63.
constexpr uint8_t kRr[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                             6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                             15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                             8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                             12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
// Entry i is the rotation for the step that reads word kRl[i], and kSr pairs with kRr in the same
// way, so the tables must be edited together. All amounts lie between 5 and 15.
constexpr uint8_t kSl[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                             7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                             11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                             11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                             9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t kSr[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                             9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                             9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                             15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                             8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

// Start values for the right line of the two longer hashes: the 256-bit one takes the first four
// words, the 320-bit one all five.
constexpr uint32_t kIvHigh[5] = {0x76543210, 0xfedcba98, 0x89abcdef, 0x01234567, 0x3c2d1e0f};

#define RMD_F1(x, y, z) ((x) ^ (y) ^ (z))
// A bitwise choice without a NOT: where x is 1 the result is z ^ y ^ z = y, where x is 0 it is z.
// RMD_F4 is the same choice with z selecting between x and y.
#define RMD_F2(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define RMD_F3(x, y, z) (((x) | ~(y)) ^ (z))
#define RMD_F4(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define RMD_F5(x, y, z) ((x) ^ ((y) | ~(z)))

// Steps of the four-word lines (128 and 256 bits): the names rotate instead of the values.
#define RMD4_STEP(f, k, a, b, c, d, ri, si) a = rotl32(a + f(b, c, d) + x[ri] + (k), si);
// Each step writes one register, in the order a, d, c, b. Sixteen steps are four full turns, so
// every name is back in its own role at the end and each round can be called with the same
// argument order. The macro reads the message from a variable named x in the calling scope.
#define RMD4_ROUND(f, k, R, S, o, a, b, c, d)       \
  RMD4_STEP(f, k, a, b, c, d, R[o + 0], S[o + 0])   \
  RMD4_STEP(f, k, d, a, b, c, R[o + 1], S[o + 1])   \
  RMD4_STEP(f, k, c, d, a, b, R[o + 2], S[o + 2])   \
  RMD4_STEP(f, k, b, c, d, a, R[o + 3], S[o + 3])   \
  RMD4_STEP(f, k, a, b, c, d, R[o + 4], S[o + 4])   \
  RMD4_STEP(f, k, d, a, b, c, R[o + 5], S[o + 5])   \
  RMD4_STEP(f, k, c, d, a, b, R[o + 6], S[o + 6])   \
  RMD4_STEP(f, k, b, c, d, a, R[o + 7], S[o + 7])   \
  RMD4_STEP(f, k, a, b, c, d, R[o + 8], S[o + 8])   \
  RMD4_STEP(f, k, d, a, b, c, R[o + 9], S[o + 9])   \
  RMD4_STEP(f, k, c, d, a, b, R[o + 10], S[o + 10]) \
  RMD4_STEP(f, k, b, c, d, a, R[o + 11], S[o + 11]) \
  RMD4_STEP(f, k, a, b, c, d, R[o + 12], S[o + 12]) \
  RMD4_STEP(f, k, d, a, b, c, R[o + 13], S[o + 13]) \
  RMD4_STEP(f, k, c, d, a, b, R[o + 14], S[o + 14]) \
  RMD4_STEP(f, k, b, c, d, a, R[o + 15], S[o + 15])

// Steps of the five-word lines (160 and 320 bits).
#define RMD5_STEP(f, k, a, b, c, d, e, ri, si)      \
  a = rotl32(a + f(b, c, d) + x[ri] + (k), si) + e; \
  c = rotl32(c, 10);
// With five registers, sixteen steps are three full turns plus one, so the last step writes a
// again and the next round must begin at e. This is why lines5 passes its arguments shifted by one
// place each time.
#define RMD5_ROUND(f, k, R, S, o, a, b, c, d, e)       \
  RMD5_STEP(f, k, a, b, c, d, e, R[o + 0], S[o + 0])   \
  RMD5_STEP(f, k, e, a, b, c, d, R[o + 1], S[o + 1])   \
  RMD5_STEP(f, k, d, e, a, b, c, R[o + 2], S[o + 2])   \
  RMD5_STEP(f, k, c, d, e, a, b, R[o + 3], S[o + 3])   \
  RMD5_STEP(f, k, b, c, d, e, a, R[o + 4], S[o + 4])   \
  RMD5_STEP(f, k, a, b, c, d, e, R[o + 5], S[o + 5])   \
  RMD5_STEP(f, k, e, a, b, c, d, R[o + 6], S[o + 6])   \
  RMD5_STEP(f, k, d, e, a, b, c, R[o + 7], S[o + 7])   \
  RMD5_STEP(f, k, c, d, e, a, b, R[o + 8], S[o + 8])   \
  RMD5_STEP(f, k, b, c, d, e, a, R[o + 9], S[o + 9])   \
  RMD5_STEP(f, k, a, b, c, d, e, R[o + 10], S[o + 10]) \
  RMD5_STEP(f, k, e, a, b, c, d, R[o + 11], S[o + 11]) \
  RMD5_STEP(f, k, d, e, a, b, c, R[o + 12], S[o + 12]) \
  RMD5_STEP(f, k, c, d, e, a, b, R[o + 13], S[o + 13]) \
  RMD5_STEP(f, k, b, c, d, e, a, R[o + 14], S[o + 14]) \
  RMD5_STEP(f, k, a, b, c, d, e, R[o + 15], S[o + 15])

// The two lines of the four-word hashes, round by round; `between(r)` runs after round r.
template <class Between>
VARNOK_HASH_INLINE void lines4(const uint32_t* x, uint32_t& al, uint32_t& bl, uint32_t& cl,
                               uint32_t& dl, uint32_t& ar, uint32_t& br, uint32_t& cr, uint32_t& dr,
                               Between&& between) {
  // The left line goes through functions F1 to F4 while the right goes from F4 back to F1. Both
  // halves of a round finish before `between` runs, so a register exchange there takes effect from
  // the next round on.
  RMD4_ROUND(RMD_F1, 0, kRl, kSl, 0, al, bl, cl, dl)
  RMD4_ROUND(RMD_F4, 0x50a28be6u, kRr, kSr, 0, ar, br, cr, dr)
  between(1);
  RMD4_ROUND(RMD_F2, 0x5a827999u, kRl, kSl, 16, al, bl, cl, dl)
  RMD4_ROUND(RMD_F3, 0x5c4dd124u, kRr, kSr, 16, ar, br, cr, dr)
  between(2);
  RMD4_ROUND(RMD_F3, 0x6ed9eba1u, kRl, kSl, 32, al, bl, cl, dl)
  RMD4_ROUND(RMD_F2, 0x6d703ef3u, kRr, kSr, 32, ar, br, cr, dr)
  between(3);
  RMD4_ROUND(RMD_F4, 0x8f1bbcdcu, kRl, kSl, 48, al, bl, cl, dl)
  RMD4_ROUND(RMD_F1, 0, kRr, kSr, 48, ar, br, cr, dr)
  between(4);
}

// The five-word lines. After each round the names have moved by one place,
// so every round is called with them rotated; `between(r)` sees them after round r.
template <class Between>
VARNOK_HASH_INLINE void lines5(const uint32_t* x, uint32_t& al, uint32_t& bl, uint32_t& cl,
                               uint32_t& dl, uint32_t& el, uint32_t& ar, uint32_t& br, uint32_t& cr,
                               uint32_t& dr, uint32_t& er, Between&& between) {
  RMD5_ROUND(RMD_F1, 0, kRl, kSl, 0, al, bl, cl, dl, el)
  RMD5_ROUND(RMD_F5, 0x50a28be6u, kRr, kSr, 0, ar, br, cr, dr, er)
  between(1);
  // Round 1 ended by writing al, so el is the next register due and takes the first place; al now
  // plays the second.
  RMD5_ROUND(RMD_F2, 0x5a827999u, kRl, kSl, 16, el, al, bl, cl, dl)
  RMD5_ROUND(RMD_F4, 0x5c4dd124u, kRr, kSr, 16, er, ar, br, cr, dr)
  between(2);
  RMD5_ROUND(RMD_F3, 0x6ed9eba1u, kRl, kSl, 32, dl, el, al, bl, cl)
  RMD5_ROUND(RMD_F3, 0x6d703ef3u, kRr, kSr, 32, dr, er, ar, br, cr)
  between(3);
  // The right line's constant here is non-zero, unlike in round 4 of the four-word lines; in this
  // function the zero constant belongs to round 5.
  RMD5_ROUND(RMD_F4, 0x8f1bbcdcu, kRl, kSl, 48, cl, dl, el, al, bl)
  RMD5_ROUND(RMD_F2, 0x7a6d76e9u, kRr, kSr, 48, cr, dr, er, ar, br)
  between(4);
  // These are steps 65 to 80. As 80 is a multiple of five, the names are back in their starting
  // roles afterwards, and callers can combine them with h without any reordering.
  RMD5_ROUND(RMD_F5, 0xa953fd4eu, kRl, kSl, 64, bl, cl, dl, el, al)
  RMD5_ROUND(RMD_F1, 0, kRr, kSr, 64, br, cr, dr, er, ar)
  between(5);
}

// Words are little-endian: bytes 01 02 03 04 load as 0x04030201 on any host.
VARNOK_HASH_INLINE void loadWords(uint32_t x[16], const uint8_t* p) {
  for (int i = 0; i < 16; ++i) x[i] = load32le(p + 4 * i);
}

}  // namespace

void Ripemd128::initState(uint32_t state[4]) {
  std::memcpy(state, hashdetail::kMdIv, 16);
}

void Ripemd128::compressBlocks(uint32_t h[4], const uint8_t* p, size_t blocks) {
  for (; blocks != 0; --blocks, p += 64) {
    uint32_t x[16];
    loadWords(x, p);
    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3];
    uint32_t ar = al, br = bl, cr = cl, dr = dl;
    lines4(x, al, bl, cl, dl, ar, br, cr, dr, [](int) {});
    // Each new chaining word adds an old one, a left register and a right register, each taken
    // from a different position. The new h[0] waits in t because h[3] still needs the old h[0].
    const uint32_t t = h[1] + cl + dr;
    h[1] = h[2] + dl + ar;
    h[2] = h[3] + al + br;
    h[3] = h[0] + bl + cr;
    h[0] = t;
  }
}

void Ripemd160::initState(uint32_t state[5]) {
  std::memcpy(state, hashdetail::kMdIv, 20);
}

void Ripemd160::compressBlocks(uint32_t h[5], const uint8_t* p, size_t blocks) {
  for (; blocks != 0; --blocks, p += 64) {
    uint32_t x[16];
    loadWords(x, p);
    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    lines5(x, al, bl, cl, dl, el, ar, br, cr, dr, er, [](int) {});
    // The same fold over five words: the old h[0] is needed for h[4], so its replacement is stored
    // last.
    const uint32_t t = h[1] + cl + dr;
    h[1] = h[2] + dl + er;
    h[2] = h[3] + el + ar;
    h[3] = h[4] + al + br;
    h[4] = h[0] + bl + cr;
    h[0] = t;
  }
}

void Ripemd256::initState(uint32_t state[8]) {
  // The left half starts from the same four words as the 128-bit hash; the right half has its own.
  std::memcpy(state, hashdetail::kMdIv, 16);
  std::memcpy(state + 4, kIvHigh, 16);
}

void Ripemd256::compressBlocks(uint32_t h[8], const uint8_t* p, size_t blocks) {
  for (; blocks != 0; --blocks, p += 64) {
    uint32_t x[16];
    loadWords(x, p);
    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3];
    uint32_t ar = h[4], br = h[5], cr = h[6], dr = h[7];
    // After round r the r-th register of the two lines is exchanged.
    lines4(x, al, bl, cl, dl, ar, br, cr, dr, [&](int r) {
      // Four-word names are back in their roles after each round, so al is register A here and no
      // mapping is needed. Without these swaps the two lines would never influence each other.
      if (r == 1) std::swap(al, ar);
      if (r == 2) std::swap(bl, br);
      if (r == 3) std::swap(cl, cr);
      if (r == 4) std::swap(dl, dr);
    });
    // There is no cross-line fold here: each line is added to its own half of the state, which
    // keeps all eight words for the digest.
    h[0] += al;
    h[1] += bl;
    h[2] += cl;
    h[3] += dl;
    h[4] += ar;
    h[5] += br;
    h[6] += cr;
    h[7] += dr;
  }
}

void Ripemd320::initState(uint32_t state[10]) {
  std::memcpy(state, hashdetail::kMdIv, 20);
  std::memcpy(state + 5, kIvHigh, 20);
}

void Ripemd320::compressBlocks(uint32_t h[10], const uint8_t* p, size_t blocks) {
  for (; blocks != 0; --blocks, p += 64) {
    uint32_t x[16];
    loadWords(x, p);
    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
    uint32_t ar = h[5], br = h[6], cr = h[7], dr = h[8], er = h[9];
    // Exchanges after rounds 1 to 5: B, D, A, C, E. After round r the
    // logical register A sits in the name that started r places later.
    lines5(x, al, bl, cl, dl, el, ar, br, cr, dr, er, [&](int r) {
      // Round 2 is called with el first and al second, so al is about to act as B. The same
      // reading of the next call's argument order gives the other four cases; changing the order
      // in lines5 would change which registers must be swapped here.
      if (r == 1) std::swap(al, ar);  // logical B after one rotation
      if (r == 2) std::swap(bl, br);  // logical D after two
      if (r == 3) std::swap(cl, cr);  // logical A after three
      if (r == 4) std::swap(dl, dr);  // logical C after four
      if (r == 5) std::swap(el, er);  // logical E after five
    });
    h[0] += al;
    h[1] += bl;
    h[2] += cl;
    h[3] += dl;
    h[4] += el;
    h[5] += ar;
    h[6] += br;
    h[7] += cr;
    h[8] += dr;
    h[9] += er;
  }
}

}  // namespace varnok
