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

// The 24 rounds, inlined into each entry point below so that each is compiled
// for its own instruction set.
__attribute__((always_inline)) inline void keccakRounds(uint64_t lanes[25]) {
  uint64_t a[25];
  uint64_t b[25];
  std::memcpy(a, lanes, sizeof a);
  for (int round = 0; round < 24; ++round) {
    const uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
    const uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
    const uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
    const uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
    const uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
    const uint64_t d0 = c4 ^ rotl64(c1, 1);
    const uint64_t d1 = c0 ^ rotl64(c2, 1);
    const uint64_t d2 = c1 ^ rotl64(c3, 1);
    const uint64_t d3 = c2 ^ rotl64(c4, 1);
    const uint64_t d4 = c3 ^ rotl64(c0, 1);
    b[0] = a[0] ^ d0;
    b[16] = rotl64(a[5] ^ d0, 36);
    b[7] = rotl64(a[10] ^ d0, 3);
    b[23] = rotl64(a[15] ^ d0, 41);
    b[14] = rotl64(a[20] ^ d0, 18);
    b[10] = rotl64(a[1] ^ d1, 1);
    b[1] = rotl64(a[6] ^ d1, 44);
    b[17] = rotl64(a[11] ^ d1, 10);
    b[8] = rotl64(a[16] ^ d1, 45);
    b[24] = rotl64(a[21] ^ d1, 2);
    b[20] = rotl64(a[2] ^ d2, 62);
    b[11] = rotl64(a[7] ^ d2, 6);
    b[2] = rotl64(a[12] ^ d2, 43);
    b[18] = rotl64(a[17] ^ d2, 15);
    b[9] = rotl64(a[22] ^ d2, 61);
    b[5] = rotl64(a[3] ^ d3, 28);
    b[21] = rotl64(a[8] ^ d3, 55);
    b[12] = rotl64(a[13] ^ d3, 25);
    b[3] = rotl64(a[18] ^ d3, 21);
    b[19] = rotl64(a[23] ^ d3, 56);
    b[15] = rotl64(a[4] ^ d4, 27);
    b[6] = rotl64(a[9] ^ d4, 20);
    b[22] = rotl64(a[14] ^ d4, 39);
    b[13] = rotl64(a[19] ^ d4, 8);
    b[4] = rotl64(a[24] ^ d4, 14);
    a[0] = b[0] ^ (~b[1] & b[2]);
    a[1] = b[1] ^ (~b[2] & b[3]);
    a[2] = b[2] ^ (~b[3] & b[4]);
    a[3] = b[3] ^ (~b[4] & b[0]);
    a[4] = b[4] ^ (~b[0] & b[1]);
    a[5] = b[5] ^ (~b[6] & b[7]);
    a[6] = b[6] ^ (~b[7] & b[8]);
    a[7] = b[7] ^ (~b[8] & b[9]);
    a[8] = b[8] ^ (~b[9] & b[5]);
    a[9] = b[9] ^ (~b[5] & b[6]);
    a[10] = b[10] ^ (~b[11] & b[12]);
    a[11] = b[11] ^ (~b[12] & b[13]);
    a[12] = b[12] ^ (~b[13] & b[14]);
    a[13] = b[13] ^ (~b[14] & b[10]);
    a[14] = b[14] ^ (~b[10] & b[11]);
    a[15] = b[15] ^ (~b[16] & b[17]);
    a[16] = b[16] ^ (~b[17] & b[18]);
    a[17] = b[17] ^ (~b[18] & b[19]);
    a[18] = b[18] ^ (~b[19] & b[15]);
    a[19] = b[19] ^ (~b[15] & b[16]);
    a[20] = b[20] ^ (~b[21] & b[22]);
    a[21] = b[21] ^ (~b[22] & b[23]);
    a[22] = b[22] ^ (~b[23] & b[24]);
    a[23] = b[23] ^ (~b[24] & b[20]);
    a[24] = b[24] ^ (~b[20] & b[21]);
    a[0] ^= kRoundConstants[round];
  }
  std::memcpy(lanes, a, sizeof a);
}

}  // namespace

namespace sha3_detail {

void permutePortable(uint64_t lanes[25]) {
  keccakRounds(lanes);
}

// With BMI1's ANDN the chi step's complement-and-AND is one instruction, and
// BMI2's RORX rotates without first copying the lane.
__attribute__((target("bmi,bmi2"))) void permuteBmi(uint64_t lanes[25]) {
  keccakRounds(lanes);
}

}  // namespace sha3_detail

void keccakF1600(uint64_t lanes[25]) {
  if (cpu::hasBmi1() && cpu::hasBmi2()) return sha3_detail::permuteBmi(lanes);
  sha3_detail::permutePortable(lanes);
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

void _vnSha3::absorbBlock(const uint8_t* p) {
  for (size_t i = 0; i < rate_ / 8; ++i) lanes_[i] ^= load64le(p + 8 * i);
  keccakF1600(lanes_);
}

void _vnSha3::update(const void* data, size_t n) {
  hashdetail::bufferedUpdate(buf_, used_, rate_, static_cast<const uint8_t*>(data), n,
                             [this](const uint8_t* p, size_t blocks) {
                               for (; blocks != 0; --blocks, p += rate_) absorbBlock(p);
                             });
}

void _vnSha3::final(uint8_t* out) {
  std::memset(buf_ + used_, 0, rate_ - used_);
  buf_[used_] = 0x06;
  buf_[rate_ - 1] |= 0x80;
  absorbBlock(buf_);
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
