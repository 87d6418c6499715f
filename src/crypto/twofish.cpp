/*
 * Implements the Twofish block cipher on 16-byte blocks. setKey turns a key of 16, 24 or 32 bytes
 * into 40 subkeys in k_ and four key-dependent tables in s_, and must succeed before blocks are
 * processed. encryptBlock and decryptBlock only read that state; decryptBlock runs the same rounds
 * backwards with the same subkeys. The byte permutations underneath are computed at compile time.
 */
#include "crypto/twofish.h"

#include <array>

#include "crypto/secure_wipe.h"

namespace varnok {

namespace {

// The 4-bit permutations from which q0 and q1 are built.
constexpr uint8_t kQt[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

constexpr uint8_t ror4(uint8_t v) {
  return static_cast<uint8_t>(((v >> 1) | (v << 3)) & 0xF);
}

// Builds q0 and q1 by splitting x into nibbles and twice mixing and substituting them; the final b
// becomes the high nibble. For q0 and x = 0: a2, b2 = 8, 0xE; a3, b3 = 6, 0xF; a4, b4 = 9, 0xA, so
// the entry is 0xA9.
constexpr std::array<std::array<uint8_t, 256>, 2> makeQ() {
  std::array<std::array<uint8_t, 256>, 2> q{};
  for (int n = 0; n < 2; ++n) {
    for (int x = 0; x < 256; ++x) {
      uint8_t a = static_cast<uint8_t>(x >> 4), b = static_cast<uint8_t>(x & 15);
      uint8_t a1 = a ^ b, b1 = static_cast<uint8_t>(a ^ ror4(b) ^ ((8 * a) & 15));
      uint8_t a2 = kQt[n][0][a1], b2 = kQt[n][1][b1];
      uint8_t a3 = a2 ^ b2, b3 = static_cast<uint8_t>(a2 ^ ror4(b2) ^ ((8 * a2) & 15));
      uint8_t a4 = kQt[n][2][a3], b4 = kQt[n][3][b3];
      q[n][x] = static_cast<uint8_t>((b4 << 4) | a4);
    }
  }
  return q;
}

constexpr auto kQ = makeQ();

// Shift-and-add product in GF(2^8). poly must include bit 8, so that the XOR brings x back below
// 0x100: with 0x169, 0x80 times 2 becomes 0x100 ^ 0x169 = 0x69.
constexpr uint8_t gfMul(uint8_t a, uint8_t b, unsigned poly) {
  unsigned r = 0, x = a;
  for (int i = 0; i < 8; ++i) {
    if ((b >> i) & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
  }
  return static_cast<uint8_t>(r);
}

constexpr uint8_t kMds[4][4] = {{0x01, 0xEF, 0x5B, 0x5B},
                                {0x5B, 0xEF, 0xEF, 0x01},
                                {0xEF, 0x5B, 0x01, 0xEF},
                                {0xEF, 0x01, 0xEF, 0x5B}};
constexpr uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column j of the MDS matrix times y, as a little-endian word.
uint32_t mdsColumn(int j, uint8_t y) {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w |= uint32_t(gfMul(kMds[i][j], y, 0x169)) << (8 * i);
  return w;
}

inline uint8_t byteOf(uint32_t w, int j) {
  return static_cast<uint8_t>(w >> (8 * j));
}

// The keyed byte permutation of position j in h (before the MDS matrix).
uint8_t keyedByte(int j, uint8_t y, const uint32_t* l, int k) {
  // Which q each stage applies at positions 0..3, from the last key word in.
  static constexpr int q4[4] = {1, 0, 0, 1}, q3[4] = {1, 1, 0, 0};
  static constexpr int qa[4] = {0, 1, 0, 1}, qb[4] = {0, 0, 1, 1}, qc[4] = {1, 0, 1, 0};
  // k is the key length in 8-byte units. Shorter keys enter the chain later: k = 3 starts at l[2],
  // k = 2 at l[1], so entries of l from k on are not read.
  if (k == 4) y = kQ[q4[j]][y] ^ byteOf(l[3], j);
  if (k >= 3) y = kQ[q3[j]][y] ^ byteOf(l[2], j);
  y = kQ[qa[j]][y] ^ byteOf(l[1], j);
  y = kQ[qb[j]][y] ^ byteOf(l[0], j);
  return kQ[qc[j]][y];
}

// Addition in this field is XOR, so XORing the four columns gives the full matrix product.
uint32_t h(uint32_t x, const uint32_t* l, int k) {
  uint32_t z = 0;
  for (int j = 0; j < 4; ++j) z ^= mdsColumn(j, keyedByte(j, byteOf(x, j), l, k));
  return z;
}

// n must be 1 to 31; 0 would shift by 32, which is undefined.
inline uint32_t rol(uint32_t v, int n) {
  return (v << n) | (v >> (32 - n));
}
inline uint32_t ror(uint32_t v, int n) {
  return (v >> n) | (v << (32 - n));
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void TwofishKey::clear() {
  secureWipe(k_, sizeof k_);
  secureWipe(s_, sizeof s_);
}

bool TwofishKey::setKey(const uint8_t* key, size_t keyLen) {
  // Clearing first means that a refused key leaves zeros, not the previous key schedule.
  clear();
  if (key == nullptr || (keyLen != 16 && keyLen != 24 && keyLen != 32)) return false;
  const int k = static_cast<int>(keyLen / 8);
  uint32_t me[4], mo[4], s[4];
  for (int i = 0; i < k; ++i) {
    me[i] = le32(key + 8 * i);
    mo[i] = le32(key + 8 * i + 4);
    uint32_t w = 0;
    for (int r = 0; r < 4; ++r) {
      uint8_t v = 0;
      for (int c = 0; c < 8; ++c) v ^= gfMul(kRs[r][c], key[8 * i + c], 0x14D);
      w |= uint32_t(v) << (8 * r);
    }
    // For a 32-byte key, bytes 0 to 7 land in s[3], which keyedByte mixes in first.
    s[k - 1 - i] = w;  // used in reverse order
  }
  constexpr uint32_t rho = 0x01010101;
  for (int i = 0; i < 20; ++i) {
    // Multiplying by rho repeats the index in all four bytes: i = 19 gives 0x26262626 here and
    // 0x27272727 for b. The sums below wrap modulo 2^32.
    const uint32_t a = h(2 * i * rho, me, k);
    const uint32_t b = rol(h((2 * i + 1) * rho, mo, k), 8);
    k_[2 * i] = a + b;
    k_[2 * i + 1] = rol(a + 2 * b, 9);
  }
  // Tabulates h under the key words s by byte position: XORing one entry from each table, chosen
  // by the four bytes of x, equals h(x, s, k).
  for (int j = 0; j < 4; ++j) {
    for (int x = 0; x < 256; ++x)
      s_[j][x] = mdsColumn(j, keyedByte(j, static_cast<uint8_t>(x), s, k));
  }
  secureWipe(me, sizeof me);
  secureWipe(mo, sizeof mo);
  secureWipe(s, sizeof s);
  return true;
}

void TwofishKey::encryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  uint32_t a = le32(in) ^ k_[0], b = le32(in + 4) ^ k_[1];
  uint32_t c = le32(in + 8) ^ k_[2], d = le32(in + 12) ^ k_[3];
  // Two rounds per pass, with the word pairs trading roles instead of being swapped. Subkeys run
  // from k_[8] to k_[11] at r = 0 up to k_[36] to k_[39] at r = 14.
  for (int r = 0; r < 16; r += 2) {
    uint32_t t0 = g0(a), t1 = g1(b);
    c = ror(c ^ (t0 + t1 + k_[2 * r + 8]), 1);
    d = rol(d, 1) ^ (t0 + 2 * t1 + k_[2 * r + 9]);
    t0 = g0(c);
    t1 = g1(d);
    a = ror(a ^ (t0 + t1 + k_[2 * r + 10]), 1);
    b = rol(b, 1) ^ (t0 + 2 * t1 + k_[2 * r + 11]);
  }
  // c and d go out first, and decryptBlock reads them back in that order. The input was fully read
  // before this point, so in and out may be the same buffer.
  putLe32(out, c ^ k_[4]);
  putLe32(out + 4, d ^ k_[5]);
  putLe32(out + 8, a ^ k_[6]);
  putLe32(out + 12, b ^ k_[7]);
}

void TwofishKey::decryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  uint32_t c = le32(in) ^ k_[4], d = le32(in + 4) ^ k_[5];
  uint32_t a = le32(in + 8) ^ k_[6], b = le32(in + 12) ^ k_[7];
  // Undoes the later round of each pair first: c and d still hold the values that changed a and b,
  // so the same t0 and t1 come out. r must be signed, since the loop ends at -2.
  for (int r = 14; r >= 0; r -= 2) {
    uint32_t t0 = g0(c), t1 = g1(d);
    a = rol(a, 1) ^ (t0 + t1 + k_[2 * r + 10]);
    b = ror(b ^ (t0 + 2 * t1 + k_[2 * r + 11]), 1);
    t0 = g0(a);
    t1 = g1(b);
    c = rol(c, 1) ^ (t0 + t1 + k_[2 * r + 8]);
    d = ror(d ^ (t0 + 2 * t1 + k_[2 * r + 9]), 1);
  }
  putLe32(out, a ^ k_[0]);
  putLe32(out + 4, b ^ k_[1]);
  putLe32(out + 8, c ^ k_[2]);
  putLe32(out + 12, d ^ k_[3]);
}

}  // namespace varnok
