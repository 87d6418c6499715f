#include "crypto/ghash.h"

#include <cstring>

#include "crypto/cpu_ext.h"
#include "crypto/secure_wipe.h"

namespace varnok {

namespace ghash_detail {

namespace {

// Low 64 bits of the carry-less product. Each operand is split into four
// parts whose bits lie four apart, so the integer products leave room for
// the carries of up to 15 terms and the wanted bits can be masked out.
inline uint64_t bmul64(uint64_t x, uint64_t y) {
  const uint64_t m1 = 0x1111111111111111ULL, m2 = m1 << 1, m4 = m1 << 2, m8 = m1 << 3;
  const uint64_t x0 = x & m1, x1 = x & m2, x2 = x & m4, x3 = x & m8;
  const uint64_t y0 = y & m1, y1 = y & m2, y2 = y & m4, y3 = y & m8;
  const uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  const uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  const uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  const uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & m1) | (z1 & m2) | (z2 & m4) | (z3 & m8);
}

inline uint64_t rev64(uint64_t v) {
  v = __builtin_bswap64(v);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((v & 0x0F0F0F0F0F0F0F0FULL) << 4);
  v = ((v >> 2) & 0x3333333333333333ULL) | ((v & 0x3333333333333333ULL) << 2);
  v = ((v >> 1) & 0x5555555555555555ULL) | ((v & 0x5555555555555555ULL) << 1);
  return v;
}

// Full 64x64 carry-less product; the high half comes from the product of the
// bit-reversed operands.
inline U128 clmul64(uint64_t x, uint64_t y) {
  return {bmul64(x, y), rev64(bmul64(rev64(x), rev64(y))) >> 1};
}

}  // namespace

U128 load(const uint8_t b[16]) {
  uint64_t hi, lo;
  std::memcpy(&hi, b, 8);
  std::memcpy(&lo, b + 8, 8);
  return {__builtin_bswap64(lo), __builtin_bswap64(hi)};
}

void store(U128 v, uint8_t b[16]) {
  const uint64_t hi = __builtin_bswap64(v.hi), lo = __builtin_bswap64(v.lo);
  std::memcpy(b, &hi, 8);
  std::memcpy(b + 8, &lo, 8);
}

// The bit-reflected product: the 256-bit carry-less product shifted left by
// one, then reduced modulo x^128 + x^7 + x^2 + x + 1.
U128 mulPortable(U128 a, U128 b) {
  const U128 lo = clmul64(a.lo, b.lo);
  const U128 hi = clmul64(a.hi, b.hi);
  U128 mid = clmul64(a.lo ^ a.hi, b.lo ^ b.hi);
  mid.lo ^= lo.lo ^ hi.lo;
  mid.hi ^= lo.hi ^ hi.hi;
  uint64_t d0 = lo.lo, d1 = lo.hi ^ mid.lo, d2 = hi.lo ^ mid.hi, d3 = hi.hi;
  d3 = (d3 << 1) | (d2 >> 63);
  d2 = (d2 << 1) | (d1 >> 63);
  d1 = (d1 << 1) | (d0 >> 63);
  d0 <<= 1;
  const uint64_t fhi = d1 ^ (d0 << 63) ^ (d0 << 62) ^ (d0 << 57);
  const uint64_t flo = d0;
  const uint64_t rhi = d3 ^ fhi ^ (fhi >> 1) ^ (fhi >> 2) ^ (fhi >> 7);
  const uint64_t rlo = d2 ^ flo ^ ((flo >> 1) | (fhi << 63)) ^ ((flo >> 2) | (fhi << 62)) ^
                       ((flo >> 7) | (fhi << 57));
  return {rlo, rhi};
}

}  // namespace ghash_detail

using namespace ghash_detail;

void Ghash::init(const uint8_t h[16], bool allowCpuExt) {
  clear();
  clmul_ = allowCpuExt && cpu::hasPclmul();
  powers_[0] = load(h);
  if (clmul_) {
    clmulPowers(powers_[0], powers_);
  } else {
    for (int i = 1; i < 8; ++i) powers_[i] = mulPortable(powers_[i - 1], powers_[0]);
  }
}

void Ghash::clear() {
  secureWipe(powers_, sizeof powers_);
  reset();
}

void Ghash::reset() {
  y_ = {0, 0};
  secureWipe(partial_, sizeof partial_);
  partialLen_ = 0;
}

void Ghash::blocks(const uint8_t* data, size_t count) {
  if (clmul_) return clmulBlocks(powers_, y_, data, count);
  for (; count > 0; --count, data += 16) {
    const U128 x = load(data);
    y_ = mulPortable({y_.lo ^ x.lo, y_.hi ^ x.hi}, powers_[0]);
  }
}

void Ghash::update(const uint8_t* data, size_t len) {
  if (partialLen_ > 0) {
    size_t take = 16 - partialLen_;
    if (take > len) take = len;
    std::memcpy(partial_ + partialLen_, data, take);
    partialLen_ += take;
    data += take;
    len -= take;
    if (partialLen_ < 16) return;
    blocks(partial_, 1);
    partialLen_ = 0;
  }
  blocks(data, len / 16);
  data += len & ~size_t(15);
  len &= 15;
  if (len > 0) {
    std::memcpy(partial_, data, len);
    partialLen_ = len;
  }
}

void Ghash::pad() {
  if (partialLen_ == 0) return;
  std::memset(partial_ + partialLen_, 0, 16 - partialLen_);
  blocks(partial_, 1);
  partialLen_ = 0;
}

void Ghash::digest(uint8_t out[16]) {
  pad();
  store(y_, out);
}

}  // namespace varnok
