#include "crypto/sha3.h"

#include <cstring>

#include "crypto/cpu_ext.h"
#include "crypto/hash_block.h"
#include "crypto/secure_wipe.h"

namespace varnok {
namespace {

using hashdetail::load64le;
using hashdetail::rotl64;

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// The lanes of the state as 25 locals, a0..a24, lane x + 5y at index x + 5y.
#define VN_KECCAK_LANES(P)                                                                       \
  P##0, P##1, P##2, P##3, P##4, P##5, P##6, P##7, P##8, P##9, P##10, P##11, P##12, P##13, P##14, \
      P##15, P##16, P##17, P##18, P##19, P##20, P##21, P##22, P##23, P##24

// Theta's column parities c0..c4 and D values d0..d4 of the lanes A*.
#define VN_KECCAK_THETA(A)                                 \
  const uint64_t c0 = A##0 ^ A##5 ^ A##10 ^ A##15 ^ A##20; \
  const uint64_t c1 = A##1 ^ A##6 ^ A##11 ^ A##16 ^ A##21; \
  const uint64_t c2 = A##2 ^ A##7 ^ A##12 ^ A##17 ^ A##22; \
  const uint64_t c3 = A##3 ^ A##8 ^ A##13 ^ A##18 ^ A##23; \
  const uint64_t c4 = A##4 ^ A##9 ^ A##14 ^ A##19 ^ A##24; \
  const uint64_t d0 = c4 ^ rotl64(c1, 1);                  \
  const uint64_t d1 = c0 ^ rotl64(c2, 1);                  \
  const uint64_t d2 = c1 ^ rotl64(c3, 1);                  \
  const uint64_t d3 = c2 ^ rotl64(c4, 1);                  \
  const uint64_t d4 = c3 ^ rotl64(c0, 1);

// A row of the state after theta, rho and pi: its five lanes b0..b4, lane k
// taken from A's lane sk with D value xk, rotated left by rk.
#define VN_KECCAK_ROW(A, s0, x0, r0, s1, x1, r1, s2, x2, r2, s3, x3, r3, s4, x4, r4) \
  const uint64_t b0 = rotl64(A##s0 ^ d##x0, r0);                                     \
  const uint64_t b1 = rotl64(A##s1 ^ d##x1, r1);                                     \
  const uint64_t b2 = rotl64(A##s2 ^ d##x2, r2);                                     \
  const uint64_t b3 = rotl64(A##s3 ^ d##x3, r3);                                     \
  const uint64_t b4 = rotl64(A##s4 ^ d##x4, r4);
#define VN_KECCAK_ROW0(A) VN_KECCAK_ROW(A, 0, 0, 0, 6, 1, 44, 12, 2, 43, 18, 3, 21, 24, 4, 14)
#define VN_KECCAK_ROW1(A) VN_KECCAK_ROW(A, 3, 3, 28, 9, 4, 20, 10, 0, 3, 16, 1, 45, 22, 2, 61)
#define VN_KECCAK_ROW2(A) VN_KECCAK_ROW(A, 1, 1, 1, 7, 2, 6, 13, 3, 25, 19, 4, 8, 20, 0, 18)
#define VN_KECCAK_ROW3(A) VN_KECCAK_ROW(A, 4, 4, 27, 5, 0, 36, 11, 1, 10, 17, 2, 15, 23, 3, 56)
#define VN_KECCAK_ROW4(A) VN_KECCAK_ROW(A, 2, 2, 62, 8, 3, 55, 14, 4, 39, 15, 0, 41, 21, 1, 2)

// One round from the lanes A* into the lanes E*, a row of five lanes at a time:
// theta, then per row the row's lanes after theta, rho and pi, chi into E and,
// in row 0, iota.
//
// VN_KECCAK_ROUND_LC runs on a state whose lanes 1, 2, 8, 12, 17 and 20 are
// kept complemented. Complements pass unchanged through theta (an even or odd
// count per column only complements C and D, which the expressions below
// account for), rho and pi; chi's b0 ^ (~b1 & b2) then becomes an AND or an
// OR of the stored lanes, with one NOT per row instead of one per lane, and
// leaves its outputs complemented at the same six places.
// Chi over the row b0..b4 into the five named lanes.
#define VN_KECCAK_CHI(e0, e1, e2, e3, e4) \
  e0 = b0 ^ (~b1 & b2);                   \
  e1 = b1 ^ (~b2 & b3);                   \
  e2 = b2 ^ (~b3 & b4);                   \
  e3 = b3 ^ (~b4 & b0);                   \
  e4 = b4 ^ (~b0 & b1);

#define VN_KECCAK_ROUND(A, E, rc)                       \
  do {                                                  \
    VN_KECCAK_THETA(A);                                 \
    {                                                   \
      VN_KECCAK_ROW0(A);                                \
      VN_KECCAK_CHI(E##0, E##1, E##2, E##3, E##4);      \
      E##0 ^= (rc);                                     \
    }                                                   \
    {                                                   \
      VN_KECCAK_ROW1(A);                                \
      VN_KECCAK_CHI(E##5, E##6, E##7, E##8, E##9);      \
    }                                                   \
    {                                                   \
      VN_KECCAK_ROW2(A);                                \
      VN_KECCAK_CHI(E##10, E##11, E##12, E##13, E##14); \
    }                                                   \
    {                                                   \
      VN_KECCAK_ROW3(A);                                \
      VN_KECCAK_CHI(E##15, E##16, E##17, E##18, E##19); \
    }                                                   \
    {                                                   \
      VN_KECCAK_ROW4(A);                                \
      VN_KECCAK_CHI(E##20, E##21, E##22, E##23, E##24); \
    }                                                   \
  } while (0)

#define VN_KECCAK_ROUND_LC(A, E, rc) \
  do {                               \
    VN_KECCAK_THETA(A);              \
    {                                \
      VN_KECCAK_ROW0(A);             \
      const uint64_t n2 = ~b2;       \
      E##0 = b0 ^ (b1 | b2) ^ (rc);  \
      E##1 = b1 ^ (n2 | b3);         \
      E##2 = b2 ^ (b3 & b4);         \
      E##3 = b3 ^ (b4 | b0);         \
      E##4 = b4 ^ (b0 & b1);         \
    }                                \
    {                                \
      VN_KECCAK_ROW1(A);             \
      const uint64_t n4 = ~b4;       \
      E##5 = b0 ^ (b1 | b2);         \
      E##6 = b1 ^ (b2 & b3);         \
      E##7 = b2 ^ (b3 | n4);         \
      E##8 = b3 ^ (b4 | b0);         \
      E##9 = b4 ^ (b0 & b1);         \
    }                                \
    {                                \
      VN_KECCAK_ROW2(A);             \
      const uint64_t n3 = ~b3;       \
      E##10 = b0 ^ (b1 | b2);        \
      E##11 = b1 ^ (b2 & b3);        \
      E##12 = b2 ^ (n3 & b4);        \
      E##13 = n3 ^ (b4 | b0);        \
      E##14 = b4 ^ (b0 & b1);        \
    }                                \
    {                                \
      VN_KECCAK_ROW3(A);             \
      const uint64_t n3 = ~b3;       \
      E##15 = b0 ^ (b1 & b2);        \
      E##16 = b1 ^ (b2 | b3);        \
      E##17 = b2 ^ (n3 | b4);        \
      E##18 = n3 ^ (b4 & b0);        \
      E##19 = b4 ^ (b0 | b1);        \
    }                                \
    {                                \
      VN_KECCAK_ROW4(A);             \
      const uint64_t n1 = ~b1;       \
      E##20 = b0 ^ (n1 & b2);        \
      E##21 = n1 ^ (b2 | b3);        \
      E##22 = b2 ^ (b3 & b4);        \
      E##23 = b3 ^ (b4 | b0);        \
      E##24 = b4 ^ (b0 & b1);        \
    }                                \
  } while (0)

// Absorbs `blocks` blocks of `rateLanes` lanes each from p (rateLanes 0: just
// permutes `blocks` times), the state kept in locals from the first block to
// the last; two rounds per loop pass, the second writing back into the first's
// inputs so that no lane is copied.
template <bool kComplemented>
__attribute__((always_inline)) inline void absorbRounds(uint64_t st[25], const uint8_t* p,
                                                        size_t blocks, size_t rateLanes) {
  constexpr uint64_t kc = kComplemented ? ~0ULL : 0;
  uint64_t a0 = st[0], a1 = st[1] ^ kc, a2 = st[2] ^ kc, a3 = st[3], a4 = st[4];
  uint64_t a5 = st[5], a6 = st[6], a7 = st[7], a8 = st[8] ^ kc, a9 = st[9];
  uint64_t a10 = st[10], a11 = st[11], a12 = st[12] ^ kc, a13 = st[13], a14 = st[14];
  uint64_t a15 = st[15], a16 = st[16], a17 = st[17] ^ kc, a18 = st[18], a19 = st[19];
  uint64_t a20 = st[20] ^ kc, a21 = st[21], a22 = st[22], a23 = st[23], a24 = st[24];
  uint64_t VN_KECCAK_LANES(e);
  for (; blocks != 0; --blocks, p += 8 * rateLanes) {
#define VN_ABSORB(i) \
  case i + 1:        \
    a##i ^= load64le(p + 8 * i);
    switch (rateLanes) {
      VN_ABSORB(24) [[fallthrough]];
      VN_ABSORB(23) [[fallthrough]];
      VN_ABSORB(22) [[fallthrough]];
      VN_ABSORB(21) [[fallthrough]];
      VN_ABSORB(20) [[fallthrough]];
      VN_ABSORB(19) [[fallthrough]];
      VN_ABSORB(18) [[fallthrough]];
      VN_ABSORB(17) [[fallthrough]];
      VN_ABSORB(16) [[fallthrough]];
      VN_ABSORB(15) [[fallthrough]];
      VN_ABSORB(14) [[fallthrough]];
      VN_ABSORB(13) [[fallthrough]];
      VN_ABSORB(12) [[fallthrough]];
      VN_ABSORB(11) [[fallthrough]];
      VN_ABSORB(10) [[fallthrough]];
      VN_ABSORB(9) [[fallthrough]];
      VN_ABSORB(8) [[fallthrough]];
      VN_ABSORB(7) [[fallthrough]];
      VN_ABSORB(6) [[fallthrough]];
      VN_ABSORB(5) [[fallthrough]];
      VN_ABSORB(4) [[fallthrough]];
      VN_ABSORB(3) [[fallthrough]];
      VN_ABSORB(2) [[fallthrough]];
      VN_ABSORB(1) [[fallthrough]];
      VN_ABSORB(0) [[fallthrough]];
      default:
        break;
    }
#undef VN_ABSORB
    for (int round = 0; round < 24; round += 2) {
      if constexpr (kComplemented) {
        VN_KECCAK_ROUND_LC(a, e, kRoundConstants[round]);
        VN_KECCAK_ROUND_LC(e, a, kRoundConstants[round + 1]);
      } else {
        VN_KECCAK_ROUND(a, e, kRoundConstants[round]);
        VN_KECCAK_ROUND(e, a, kRoundConstants[round + 1]);
      }
    }
  }
  st[0] = a0, st[1] = a1 ^ kc, st[2] = a2 ^ kc, st[3] = a3, st[4] = a4;
  st[5] = a5, st[6] = a6, st[7] = a7, st[8] = a8 ^ kc, st[9] = a9;
  st[10] = a10, st[11] = a11, st[12] = a12 ^ kc, st[13] = a13, st[14] = a14;
  st[15] = a15, st[16] = a16, st[17] = a17 ^ kc, st[18] = a18, st[19] = a19;
  st[20] = a20 ^ kc, st[21] = a21, st[22] = a22, st[23] = a23, st[24] = a24;
}

#undef VN_KECCAK_ROUND
#undef VN_KECCAK_ROUND_LC
#undef VN_KECCAK_LANES
#undef VN_KECCAK_THETA
#undef VN_KECCAK_CHI
#undef VN_KECCAK_ROW
#undef VN_KECCAK_ROW0
#undef VN_KECCAK_ROW1
#undef VN_KECCAK_ROW2
#undef VN_KECCAK_ROW3
#undef VN_KECCAK_ROW4

}  // namespace

namespace sha3_detail {

void absorbPortable(uint64_t lanes[25], const uint8_t* p, size_t blocks, size_t rateLanes) {
  absorbRounds<true>(lanes, p, blocks, rateLanes);
}

// With BMI1's ANDN chi's complement-and-AND is one instruction, so the lanes
// are not complemented here; BMI2's RORX rotates without first copying the lane.
__attribute__((target("bmi,bmi2"))) void absorbBmi(uint64_t lanes[25], const uint8_t* p,
                                                   size_t blocks, size_t rateLanes) {
  absorbRounds<false>(lanes, p, blocks, rateLanes);
}

void permutePortable(uint64_t lanes[25]) {
  absorbPortable(lanes, nullptr, 1, 0);
}
void permuteBmi(uint64_t lanes[25]) {
  absorbBmi(lanes, nullptr, 1, 0);
}

}  // namespace sha3_detail

void keccakAbsorb(uint64_t lanes[25], const uint8_t* p, size_t blocks, size_t rateLanes) {
  if (cpu::hasBmi1() && cpu::hasBmi2()) return sha3_detail::absorbBmi(lanes, p, blocks, rateLanes);
  sha3_detail::absorbPortable(lanes, p, blocks, rateLanes);
}

void keccakF1600(uint64_t lanes[25]) {
  keccakAbsorb(lanes, nullptr, 1, 0);
}

_vnSha3::~_vnSha3() {
  secureWipe(lanes_, sizeof lanes_);
  secureWipe(buf_, sizeof buf_);
}

void _vnSha3::setDigestLen(size_t digestLen) {
  if (digestLen != 28 && digestLen != 32 && digestLen != 48 && digestLen != 64) digestLen = 32;
  digestLen_ = digestLen;
  rate_ = 200 - 2 * digestLen;
  initialize();
}

void _vnSha3::initialize() {
  std::memset(lanes_, 0, sizeof lanes_);
  used_ = 0;
}

void _vnSha3::update(const void* data, size_t n) {
  hashdetail::bufferedUpdate(
      buf_, used_, rate_, static_cast<const uint8_t*>(data), n,
      [this](const uint8_t* p, size_t blocks) { keccakAbsorb(lanes_, p, blocks, rate_ / 8); });
}

void _vnSha3::final(uint8_t* out) {
  std::memset(buf_ + used_, 0, rate_ - used_);
  buf_[used_] = 0x06;
  buf_[rate_ - 1] |= 0x80;
  keccakAbsorb(lanes_, buf_, 1, rate_ / 8);
  for (size_t i = 0; i < digestLen_; i += 8) {
    uint8_t lane[8];
    hashdetail::store64le(lane, lanes_[i / 8]);
    std::memcpy(out + i, lane, digestLen_ - i < 8 ? digestLen_ - i : 8);
  }
  initialize();
}

void _vnSha3::digestBytes(const void* data, size_t n, uint8_t* out) {
  initialize();
  update(data, n);
  final(out);
}

}  // namespace varnok
