// Portable AES: a 64-bit bitsliced implementation that works on four blocks
// at once. Word q[i] holds bit i of all 64 state bytes; bit position
// row * 16 + column * 4 + block, so ShiftRows is a rotation inside each
// 16-bit row lane and MixColumns a rotation of whole lanes. The S-box is a
// Boolean circuit, so no memory access depends on key or data.
#include <cstring>
#include <initializer_list>

#include "crypto/aes_impl.h"

namespace varnok::aes_detail {

namespace {

inline uint64_t load64le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // x86_64 is little-endian
}

inline void store64le(uint8_t* p, uint64_t v) {
  std::memcpy(p, &v, 8);
}

// n must be 1 to 63, as n = 0 would shift by 64, which is undefined. The callers use 16, 32 and
// 48.
inline uint64_t rotr64(uint64_t x, int n) {
  return (x >> n) | (x << (64 - n));
}

// Exchanges the bits of b under mask with the bits of a that lie n places higher. With n = 1 and
// mask 0x55, a = 2 and b = 0 give t = 1, then b = 1 and a = 0.
inline void swapMove(uint64_t& a, uint64_t& b, uint64_t mask, int n) {
  const uint64_t t = ((a >> n) ^ b) & mask;
  b ^= t;
  a ^= t << n;
}

// Transposes the 8x8 bit matrix held in each byte lane of the eight words:
// afterwards bit (8k + j) of w[i] is bit i of byte k of the former w[j].
void transpose(uint64_t w[8]) {
  // Three passes exchange bits at distances 1, 2 and 4, pairing words the same distance apart. The
  // transposition is its own inverse, so load4 and store4 both use it.
  for (int j = 0; j < 8; j += 2) swapMove(w[j], w[j + 1], 0x5555555555555555ULL, 1);
  for (int j : {0, 1, 4, 5}) swapMove(w[j], w[j + 2], 0x3333333333333333ULL, 2);
  for (int j = 0; j < 4; ++j) swapMove(w[j], w[j + 4], 0x0F0F0F0F0F0F0F0FULL, 4);
}

// Byte order of the 64-byte staging buffer so that the transposition lands
// input byte (block * 16 + column * 4 + row) at bit row * 16 + column * 4 + block.
struct Perm {
  uint8_t toStage[64];  // staging index of each input byte
  constexpr Perm() : toStage() {
    for (int blk = 0; blk < 4; ++blk) {
      for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
          const int p = row * 16 + col * 4 + blk;
          // p is the wanted bit position. The transposition takes byte k of word j to bit 8k + j,
          // so the byte must wait in word p & 7 at byte p >> 3. Input byte 17 (block 1, column 0,
          // row 1) has p = 17 and goes to staging index 1 * 8 + 2 = 10.
          toStage[blk * 16 + col * 4 + row] = static_cast<uint8_t>((p & 7) * 8 + (p >> 3));
        }
      }
    }
  }
};
constexpr Perm kPerm;

void load4(const uint8_t* in, size_t blocks, uint64_t q[8]) {
  // Zero filled, so that with fewer than four blocks the unused positions hold defined values.
  uint8_t stage[64] = {};
  const size_t n = blocks * 16;
  for (size_t i = 0; i < n; ++i) stage[kPerm.toStage[i]] = in[i];
  for (int j = 0; j < 8; ++j) q[j] = load64le(stage + 8 * j);
  transpose(q);
}

void store4(uint64_t q[8], uint8_t* out, size_t blocks) {
  // Works in place, so q no longer holds the sliced state afterwards.
  transpose(q);
  uint8_t stage[64];
  for (int j = 0; j < 8; ++j) store64le(stage + 8 * j, q[j]);
  const size_t n = blocks * 16;
  // Only the requested blocks are copied out; results in unused positions are dropped and out is
  // not written past them.
  for (size_t i = 0; i < n; ++i) out[i] = stage[kPerm.toStage[i]];
}

// The AES S-box as a 113-gate circuit (Boyar and Peralta). Input and output
// bit 7 is q[7].
void sbox(uint64_t q[8]) {
  // The circuit numbers bits from the most significant end, so x0 is bit 7. Each operation acts on
  // all 64 state bytes at once.
  const uint64_t x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4];
  const uint64_t x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];

  // First stage: XORs alone, forming the sums of input bits that the later AND gates share.
  const uint64_t y14 = x3 ^ x5;
  const uint64_t y13 = x0 ^ x6;
  const uint64_t y9 = x0 ^ x3;
  const uint64_t y8 = x0 ^ x5;
  const uint64_t t0 = x1 ^ x2;
  const uint64_t y1 = t0 ^ x7;
  const uint64_t y4 = y1 ^ x3;
  const uint64_t y12 = y13 ^ y14;
  const uint64_t y2 = y1 ^ x0;
  const uint64_t y5 = y1 ^ x6;
  const uint64_t y3 = y5 ^ y8;
  const uint64_t t1 = x4 ^ y12;
  const uint64_t y15 = t1 ^ x5;
  const uint64_t y20 = t1 ^ x1;
  const uint64_t y6 = y15 ^ x7;
  const uint64_t y10 = y15 ^ t0;
  const uint64_t y11 = y20 ^ y9;
  const uint64_t y7 = x7 ^ y11;
  const uint64_t y17 = y10 ^ y11;
  const uint64_t y19 = y10 ^ y8;
  const uint64_t y16 = t0 ^ y11;
  const uint64_t y21 = y13 ^ y16;
  const uint64_t y18 = x0 ^ y16;

  // Second stage: the products reduce the eight input bits to the four values t21 to t24.
  const uint64_t t2 = y12 & y15;
  const uint64_t t3 = y3 & y6;
  const uint64_t t4 = t3 ^ t2;
  const uint64_t t5 = y4 & x7;
  const uint64_t t6 = t5 ^ t2;
  const uint64_t t7 = y13 & y16;
  const uint64_t t8 = y5 & y1;
  const uint64_t t9 = t8 ^ t7;
  const uint64_t t10 = y2 & y7;
  const uint64_t t11 = t10 ^ t7;
  const uint64_t t12 = y9 & y11;
  const uint64_t t13 = y14 & y17;
  const uint64_t t14 = t13 ^ t12;
  const uint64_t t15 = y8 & y10;
  const uint64_t t16 = t15 ^ t12;
  const uint64_t t17 = t4 ^ t14;
  const uint64_t t18 = t6 ^ t16;
  const uint64_t t19 = t9 ^ t14;
  const uint64_t t20 = t11 ^ t16;
  const uint64_t t21 = t17 ^ y20;
  const uint64_t t22 = t18 ^ y19;
  const uint64_t t23 = t19 ^ y21;
  const uint64_t t24 = t20 ^ y18;

  // Inverts that four-bit value. The results t29, t33, t37 and t40 feed the last set of products,
  // and an input of zero gives zero.
  const uint64_t t25 = t21 ^ t22;
  const uint64_t t26 = t21 & t23;
  const uint64_t t27 = t24 ^ t26;
  const uint64_t t28 = t25 & t27;
  const uint64_t t29 = t28 ^ t22;
  const uint64_t t30 = t23 ^ t24;
  const uint64_t t31 = t22 ^ t26;
  const uint64_t t32 = t31 & t30;
  const uint64_t t33 = t32 ^ t24;
  const uint64_t t34 = t23 ^ t33;
  const uint64_t t35 = t27 ^ t33;
  const uint64_t t36 = t24 & t35;
  const uint64_t t37 = t36 ^ t34;
  const uint64_t t38 = t27 ^ t36;
  const uint64_t t39 = t29 & t38;
  const uint64_t t40 = t25 ^ t39;

  const uint64_t t41 = t40 ^ t37;
  const uint64_t t42 = t29 ^ t33;
  const uint64_t t43 = t29 ^ t40;
  const uint64_t t44 = t33 ^ t37;
  const uint64_t t45 = t42 ^ t41;
  // Multiplies the inverted value back into the sums from the first stage, giving 18 products.
  const uint64_t z0 = t44 & y15;
  const uint64_t z1 = t37 & y6;
  const uint64_t z2 = t33 & x7;
  const uint64_t z3 = t43 & y16;
  const uint64_t z4 = t40 & y1;
  const uint64_t z5 = t29 & y7;
  const uint64_t z6 = t42 & y11;
  const uint64_t z7 = t45 & y17;
  const uint64_t z8 = t41 & y10;
  const uint64_t z9 = t44 & y12;
  const uint64_t z10 = t37 & y3;
  const uint64_t z11 = t33 & y4;
  const uint64_t z12 = t43 & y13;
  const uint64_t z13 = t40 & y5;
  const uint64_t z14 = t29 & y2;
  const uint64_t z15 = t42 & y9;
  const uint64_t z16 = t45 & y14;
  const uint64_t z17 = t41 & y8;

  // Last stage: XORs alone again, combining the products into output bits and applying the S-box's
  // affine map.
  const uint64_t t46 = z15 ^ z16;
  const uint64_t t47 = z10 ^ z11;
  const uint64_t t48 = z5 ^ z13;
  const uint64_t t49 = z9 ^ z10;
  const uint64_t t50 = z2 ^ z12;
  const uint64_t t51 = z2 ^ z5;
  const uint64_t t52 = z7 ^ z8;
  const uint64_t t53 = z0 ^ z3;
  const uint64_t t54 = z6 ^ z7;
  const uint64_t t55 = z16 ^ z17;
  const uint64_t t56 = z12 ^ t48;
  const uint64_t t57 = t50 ^ t53;
  const uint64_t t58 = z4 ^ t46;
  const uint64_t t59 = z3 ^ t54;
  const uint64_t t60 = t46 ^ t57;
  const uint64_t t61 = z14 ^ t57;
  const uint64_t t62 = t52 ^ t58;
  const uint64_t t63 = t49 ^ t58;
  const uint64_t t64 = z4 ^ t59;
  const uint64_t t65 = t61 ^ t62;
  const uint64_t t66 = z1 ^ t63;
  const uint64_t s0 = t59 ^ t63;
  // The complements in s6, s7, s1 and s2 supply the constant 0x63. For an input byte of 0 every
  // product is 0, so just these four bits are set: bits 1, 0, 6 and 5.
  const uint64_t s6 = t56 ^ ~t62;
  const uint64_t s7 = t48 ^ ~t60;
  const uint64_t t67 = t64 ^ t65;
  const uint64_t s3 = t53 ^ t66;
  const uint64_t s4 = t51 ^ t66;
  const uint64_t s5 = t47 ^ t65;
  const uint64_t s1 = t64 ^ ~s3;
  const uint64_t s2 = t55 ^ ~t67;

  q[7] = s0;
  q[6] = s1;
  q[5] = s2;
  q[4] = s3;
  q[3] = s4;
  q[2] = s5;
  q[1] = s6;
  q[0] = s7;
}

// The affine map A^-1(x ^ 0x63): with it the inverse S-box is T o S o T.
void invAffine(uint64_t q[8]) {
  uint64_t y[8];
  // Each output bit reads three input bits, so results are collected in y before q is overwritten.
  // The complements of bits 0 and 2 carry the constant. Input 0x63 comes out as 0.
  for (int i = 0; i < 8; ++i) y[i] = q[(i + 2) & 7] ^ q[(i + 5) & 7] ^ q[(i + 7) & 7];
  y[0] = ~y[0];
  y[2] = ~y[2];
  for (int i = 0; i < 8; ++i) q[i] = y[i];
}

void invSbox(uint64_t q[8]) {
  // sbox ends with the affine map, which the second call removes, while the first one removes it
  // from the input; what remains is the field inversion, which is its own inverse. Tracing 0x63:
  // it becomes 0, sbox gives 0x63, and the last step gives 0.
  invAffine(q);
  sbox(q);
  invAffine(q);
}

// A column takes 4 bits of a row lane, so row r rotates right by 4r bits; row 0 stays put. Each
// other row needs two masked shifts, one for the columns that wrap round. Bit 20 (row 1, column 1,
// block 0) moves to bit 16, column 0.
inline uint64_t shiftRowsWord(uint64_t x) {
  return (x & 0x000000000000FFFFULL) | ((x >> 4) & 0x000000000FFF0000ULL) |
         ((x << 12) & 0x00000000F0000000ULL) | ((x >> 8) & 0x000000FF00000000ULL) |
         ((x << 8) & 0x0000FF0000000000ULL) | ((x >> 12) & 0x000F000000000000ULL) |
         ((x << 4) & 0xFFF0000000000000ULL);
}

// The same lanes rotated left by 4r bits, so bit 16 returns to bit 20.
inline uint64_t invShiftRowsWord(uint64_t x) {
  return (x & 0x000000000000FFFFULL) | ((x << 4) & 0x00000000FFF00000ULL) |
         ((x >> 12) & 0x00000000000F0000ULL) | ((x >> 8) & 0x000000FF00000000ULL) |
         ((x << 8) & 0x0000FF0000000000ULL) | ((x >> 4) & 0x0FFF000000000000ULL) |
         ((x << 12) & 0xF000000000000000ULL);
}

void shiftRows(uint64_t q[8]) {
  for (int i = 0; i < 8; ++i) q[i] = shiftRowsWord(q[i]);
}

void invShiftRows(uint64_t q[8]) {
  for (int i = 0; i < 8; ++i) q[i] = invShiftRowsWord(q[i]);
}

// Multiplication by x in GF(2^8) on bitsliced bytes.
void xtime(const uint64_t t[8], uint64_t u[8]) {
  // Bits move up one place, and a set bit 7 is reduced by XORing 0x1b, which is bits 0, 1, 3 and
  // 4. Thus 0x80 becomes 0x1b. u must be a different array from t, as inputs are read after
  // outputs are written.
  u[0] = t[7];
  u[1] = t[0] ^ t[7];
  u[2] = t[1];
  u[3] = t[2] ^ t[7];
  u[4] = t[3] ^ t[7];
  u[5] = t[4];
  u[6] = t[5];
  u[7] = t[6];
}

void mixColumns(uint64_t q[8]) {
  uint64_t r1[8], t[8], u[8];
  for (int i = 0; i < 8; ++i) {
    // Rotating by 16 brings row r + 1 into the place of row r, for all columns and blocks
    // together.
    r1[i] = rotr64(q[i], 16);
    t[i] = q[i] ^ r1[i];
  }
  xtime(t, u);
  // Doubling a[r] ^ a[r + 1] and adding the other three rows gives 2a[r] ^ 3a[r + 1] ^ a[r + 2] ^
  // a[r + 3], the MixColumns sum, with a single xtime.
  for (int i = 0; i < 8; ++i) q[i] = u[i] ^ r1[i] ^ rotr64(q[i], 32) ^ rotr64(q[i], 48);
}

// InvMixColumns = MixColumns after a[r] ^= 4 * (a[r] ^ a[r + 2]).
void invMixColumns(uint64_t q[8]) {
  uint64_t w[8], u[8], v[8];
  for (int i = 0; i < 8; ++i) w[i] = q[i] ^ rotr64(q[i], 32);
  xtime(w, u);
  // The second doubling makes the factor 4. Followed by mixColumns, the row weights become 14, 11,
  // 13 and 9, those of the inverse matrix.
  xtime(u, v);
  for (int i = 0; i < 8; ++i) q[i] ^= v[i];
  mixColumns(q);
}

inline void addRoundKey(uint64_t q[8], const uint64_t* rk) {
  for (int i = 0; i < 8; ++i) q[i] ^= rk[i];
}

void encrypt4(const uint64_t* sk, int rounds, uint64_t q[8]) {
  addRoundKey(q, sk);
  for (int r = 1; r < rounds; ++r) {
    sbox(q);
    shiftRows(q);
    mixColumns(q);
    addRoundKey(q, sk + 8 * r);
  }
  // The final round has no mixColumns, so it stands outside the loop.
  sbox(q);
  shiftRows(q);
  addRoundKey(q, sk + 8 * rounds);
}

void decrypt4(const uint64_t* sk, int rounds, uint64_t q[8]) {
  addRoundKey(q, sk + 8 * rounds);
  for (int r = rounds - 1; r > 0; --r) {
    invShiftRows(q);
    invSbox(q);
    // The key is added before invMixColumns, undoing encrypt4 step by step. That lets decryption
    // use the encryption keys unchanged, whereas the AES-NI path needs transformed ones.
    addRoundKey(q, sk + 8 * r);
    invMixColumns(q);
  }
  invShiftRows(q);
  invSbox(q);
  addRoundKey(q, sk);
}

inline uint32_t subWord(uint32_t w, bool useNi) {
  uint8_t b[4] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16),
                  static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
  if (useNi) {
    // Input and output are the same array; both S-box routines read all four bytes before writing.
    niSbox4(b, b);
  } else {
    portableSbox4(b, b);
  }
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

}  // namespace

void portableSbox4(const uint8_t in[4], uint8_t out[4]) {
  uint64_t q[8] = {};
  for (int i = 0; i < 8; ++i) {
    // Byte j occupies bit j of every word, so only the low four positions matter and the load4
    // permutation is not needed.
    for (int j = 0; j < 4; ++j) q[i] |= uint64_t((in[j] >> i) & 1) << j;
  }
  sbox(q);
  for (int j = 0; j < 4; ++j) {
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint8_t>(((q[i] >> j) & 1) << i);
    out[j] = v;
  }
}

void expandKey(const uint8_t* key, size_t keyLen, uint8_t* roundKeys, int& rounds, bool useNi) {
  // keyLen must already be 16, 24 or 32, as setKey checks. That gives nk of 4, 6 or 8 and 44, 52
  // or 60 words, the last filling w exactly.
  const int nk = static_cast<int>(keyLen / 4);
  rounds = nk + 6;
  const int total = 4 * (rounds + 1);
  uint32_t w[60] = {};
  // The key itself forms the first words and is written out again unchanged, which holdsKey relies
  // on when it compares enc_ with a key.
  for (int i = 0; i < nk; ++i) {
    w[i] = (uint32_t(key[4 * i]) << 24) | (uint32_t(key[4 * i + 1]) << 16) |
           (uint32_t(key[4 * i + 2]) << 8) | key[4 * i + 3];
  }
  uint32_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      // Every nk-th word is rotated left by one byte, substituted, and given the round constant in
      // its top byte.
      t = subWord((t << 8) | (t >> 24), useNi) ^ (rcon << 24);
      // Doubles the constant in the AES field. The mask is zero until rcon reaches 0x80; then
      // 0x100 ^ 0x11b gives 0x1b.
      rcon = (rcon << 1) ^ (0x11b & -(rcon >> 7));
    } else if (nk > 6 && i % nk == 4) {
      t = subWord(t, useNi);
    }
    w[i] = w[i - nk] ^ t;
  }
  for (int i = 0; i < total; ++i) {
    roundKeys[4 * i] = static_cast<uint8_t>(w[i] >> 24);
    roundKeys[4 * i + 1] = static_cast<uint8_t>(w[i] >> 16);
    roundKeys[4 * i + 2] = static_cast<uint8_t>(w[i] >> 8);
    roundKeys[4 * i + 3] = static_cast<uint8_t>(w[i]);
  }
  // The words hold the whole key schedule; volatile keeps this wipe from being removed as a dead
  // store.
  volatile uint32_t* vw = w;
  for (int i = 0; i < total; ++i) vw[i] = 0;
}

void sliceRoundKeys(const uint8_t* roundKeys, int rounds, uint64_t* sliced) {
  for (int r = 0; r <= rounds; ++r) {
    uint8_t four[64];
    // The state holds four blocks, so each round key is repeated four times and sliced like data.
    // addRoundKey then needs just eight XORs, and each round takes eight words of sliced.
    for (int b = 0; b < 4; ++b) std::memcpy(four + 16 * b, roundKeys + 16 * r, 16);
    load4(four, 4, sliced + 8 * r);
  }
}

void portableEncrypt(const uint64_t* sliced, int rounds, const uint8_t* in, uint8_t* out,
                     size_t blocks) {
  while (blocks > 0) {
    // Five blocks run as a group of four and then one. A short group costs the same work as a full
    // one.
    const size_t n = blocks < 4 ? blocks : 4;
    uint64_t q[8];
    // The whole group is read before store4 writes, so in and out may be the same range.
    load4(in, n, q);
    encrypt4(sliced, rounds, q);
    store4(q, out, n);
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
}

void portableDecrypt(const uint64_t* sliced, int rounds, const uint8_t* in, uint8_t* out,
                     size_t blocks) {
  while (blocks > 0) {
    const size_t n = blocks < 4 ? blocks : 4;
    uint64_t q[8];
    load4(in, n, q);
    // Takes the same sliced keys as portableEncrypt; decrypt4 walks them from the last round back
    // to the first.
    decrypt4(sliced, rounds, q);
    store4(q, out, n);
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
}

}  // namespace varnok::aes_detail
