/*
 * Runs single and triple DES on one 8-byte block at a time, with the permutations and S-boxes
 * turned into lookup tables at compile time. A key must be set first: setKey() expands it into 16
 * round keys, which rounds() reads forwards to encrypt and backwards to decrypt. A block is loaded
 * big-endian, sent through the initial permutation, split into two 32-bit halves for the rounds,
 * then joined, permuted back and stored. Triple DES chains three calls of rounds() between one
 * pair of permutations.
 */
#include "crypto/des.h"

#include <array>

#include "crypto/secure_wipe.h"

namespace varnok {

namespace {

// Bit positions as in FIPS 46-3: 1 is the most significant bit.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// The first 28 entries fill register c and the last 28 fill d. Multiples of 8 do not occur, which
// is how the parity bits drop out.
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, so c and d are back at their starting values after round 16.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kS[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// S-box lookups fused with the permutation P.
constexpr std::array<std::array<uint32_t, 64>, 8> makeSp() {
  std::array<std::array<uint32_t, 64>, 8> sp{};
  for (int i = 0; i < 8; ++i) {
    for (int x = 0; x < 64; ++x) {
      // The outer two bits choose the row and the middle four the column: x = 37 (100101) gives
      // row 3, column 2, where the first box holds 8.
      const int row = ((x >> 4) & 2) | (x & 1);
      const int col = (x >> 1) & 15;
      // Box 0 fills the top four bits and box 7 the lowest four, so the eight results of a round
      // never overlap and can be ORed.
      const uint32_t pre = uint32_t(kS[i][row][col]) << (28 - 4 * i);
      uint32_t v = 0;
      for (int k = 0; k < 32; ++k) {
        if ((pre >> (32 - kP[k])) & 1) v |= 1u << (31 - k);
      }
      sp[i][x] = v;
    }
  }
  return sp;
}

constexpr auto kSp = makeSp();

// A 64-bit permutation as eight byte-indexed tables.
using ByteTables = std::array<std::array<uint64_t, 256>, 8>;

constexpr ByteTables makeByteTables(bool inverse) {
  uint8_t src[64] = {};
  for (int i = 0; i < 64; ++i) {
    if (inverse) {
      // Inverts the table: kIp[0] = 58 says that output bit 1 comes from bit 58, so in the inverse
      // output bit 58 comes from bit 1.
      src[kIp[i] - 1] = static_cast<uint8_t>(i + 1);
    } else {
      src[i] = kIp[i];
    }
  }
  ByteTables t{};
  for (int out = 0; out < 64; ++out) {
    const int from = src[out] - 1;  // 0-based source bit, 0 = most significant
    const int byte = from / 8;
    const int bit = 7 - from % 8;
    for (int x = 0; x < 256; ++x) {
      // Each x with the source bit set gets the output bit. For output 0 of the initial
      // permutation the source is bit 57, so the entries of table 7 whose index has 0x40 set
      // receive the top bit.
      if ((x >> bit) & 1) t[byte][x] |= uint64_t(1) << (63 - out);
    }
  }
  return t;
}

constexpr ByteTables kIpTables = makeByteTables(false);
constexpr ByteTables kFpTables = makeByteTables(true);

uint64_t permute(const ByteTables& t, uint64_t v) {
  uint64_t r = 0;
  for (int b = 0; b < 8; ++b) r |= t[b][(v >> (56 - 8 * b)) & 0xFF];
  return r;
}

uint64_t loadBe(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void storeBe(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

inline uint32_t feistel(uint32_t r, const uint8_t k[8]) {
  // Expands 32 bits to eight overlapping 6-bit groups by putting the last bit in front and the
  // first bit behind. With r = 1, x has bits 33 and 1 set: group 0 is 32 and group 7 is 2.
  const uint64_t x = (uint64_t(r & 1) << 33) | (uint64_t(r) << 1) | (r >> 31);
  uint32_t f = 0;
  for (int i = 0; i < 8; ++i) f |= kSp[i][((x >> (28 - 4 * i)) & 0x3F) ^ k[i]];
  return f;
}

}  // namespace

namespace des_detail {
uint64_t initialPermutation(uint64_t v) {
  return permute(kIpTables, v);
}
uint64_t finalPermutation(uint64_t v) {
  return permute(kFpTables, v);
}
}  // namespace des_detail

void DesKey::setKey(const uint8_t key[8]) {
  const uint64_t k = loadBe(key);
  uint32_t c = 0, d = 0;
  for (int i = 0; i < 28; ++i) {
    c = (c << 1) | ((k >> (64 - kPc1[i])) & 1);
    d = (d << 1) | ((k >> (64 - kPc1[28 + i])) & 1);
  }
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // Rotates within 28 bits. Without the mask the bit moved round would also stay behind as bit
      // 28, and that of d would run into c when cd is formed.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const uint64_t cd = (uint64_t(c) << 28) | d;  // 56 bits, bit 1 most significant
    uint64_t sub = 0;
    for (int i = 0; i < 48; ++i) sub = (sub << 1) | ((cd >> (56 - kPc2[i])) & 1);
    for (int i = 0; i < 8; ++i) sub_[round][i] = static_cast<uint8_t>((sub >> (42 - 6 * i)) & 0x3F);
  }
}

void DesKey::clear() {
  secureWipe(sub_, sizeof sub_);
}

// Updates l and r in place. Decryption takes the round keys from 15 down to 0, and because the
// halves are swapped at the end the same loop undoes an encryption.
void DesKey::rounds(uint32_t& l, uint32_t& r, bool decrypt) const {
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = l ^ feistel(r, sub_[decrypt ? 15 - i : i]);
    l = r;
    r = t;
  }
  const uint32_t t = l;  // the last round does not swap
  l = r;
  r = t;
}

namespace {

// Reads all of in before writing out, so the two may be one buffer.
template <typename F>
void desBlock(const uint8_t in[8], uint8_t out[8], F&& body) {
  const uint64_t v = des_detail::initialPermutation(loadBe(in));
  uint32_t l = static_cast<uint32_t>(v >> 32), r = static_cast<uint32_t>(v);
  body(l, r);
  storeBe(out, des_detail::finalPermutation((uint64_t(l) << 32) | r));
}

}  // namespace

void DesKey::encryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  desBlock(in, out, [this](uint32_t& l, uint32_t& r) { rounds(l, r, false); });
}

void DesKey::decryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  desBlock(in, out, [this](uint32_t& l, uint32_t& r) { rounds(l, r, true); });
}

void TripleDesKey::setKeys(const uint8_t k1[8], const uint8_t k2[8], const uint8_t k3[8]) {
  k1_.setKey(k1);
  k2_.setKey(k2);
  k3_.setKey(k3);
}

void TripleDesKey::clear() {
  k1_.clear();
  k2_.clear();
  k3_.clear();
}

void TripleDesKey::encryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  // The final permutation of one DES and the initial one of the next would cancel, so the calls
  // follow each other directly. With k1 equal to k2 the first two undo each other, leaving single
  // DES under k3.
  desBlock(in, out, [this](uint32_t& l, uint32_t& r) {
    k1_.rounds(l, r, false);
    k2_.rounds(l, r, true);
    k3_.rounds(l, r, false);
  });
}

void TripleDesKey::decryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  // Undoes encryptBlock() from its last stage back, each key in the opposite direction.
  desBlock(in, out, [this](uint32_t& l, uint32_t& r) {
    k3_.rounds(l, r, true);
    k2_.rounds(l, r, false);
    k1_.rounds(l, r, true);
  });
}

}  // namespace varnok
