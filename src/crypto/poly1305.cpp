#include "crypto/poly1305.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/cpu_ext.h"
#include "crypto/hash_block.h"
#include "crypto/secure_wipe.h"

namespace varnok {
namespace {

using hashdetail::load64le;
using u128 = unsigned __int128;

constexpr uint64_t kMask44 = 0xfffffffffffULL;
constexpr uint64_t kMask42 = 0x3ffffffffffULL;

// h * r mod 2^130 - 5, partly reduced: h0 < 2^44, h1 a little over 2^44 at
// most, h2 < 2^42. s1 and s2 are 20 * r1 and 20 * r2.
inline void mulReduce(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t r0, uint64_t r1,
                      uint64_t r2, uint64_t s1, uint64_t s2) {
  const u128 d0 = (u128)h0 * r0 + (u128)h1 * s2 + (u128)h2 * s1;
  u128 d1 = (u128)h0 * r1 + (u128)h1 * r0 + (u128)h2 * s2;
  u128 d2 = (u128)h0 * r2 + (u128)h1 * r1 + (u128)h2 * r0;
  uint64_t c = static_cast<uint64_t>(d0 >> 44);
  h0 = static_cast<uint64_t>(d0) & kMask44;
  d1 += c;
  c = static_cast<uint64_t>(d1 >> 44);
  h1 = static_cast<uint64_t>(d1) & kMask44;
  d2 += c;
  c = static_cast<uint64_t>(d2 >> 42);
  h2 = static_cast<uint64_t>(d2) & kMask42;
  h0 += c * 5;
  c = h0 >> 44;
  h0 &= kMask44;
  h1 += c;
}

// Runs shorter than this stay on the scalar code, which has no set-up cost.
constexpr size_t kVectorMinBytes = 128;

}  // namespace

namespace poly1305_detail {

// The integer-unit form, in C: the reference of the one-pass kernel and the
// code of the blocks it leaves. With h2 <= 4 on entry, h + block stays below
// 7 * 2^128, so h2 * s1 and h2 * r0 fit 64 bits (r0, s1 < 2^61), and the
// fold leaves h2 <= 3 plus a carry.
void blocks64(Limbs64& s, const uint8_t* p, size_t blocks) {
  uint64_t h0 = s.h[0], h1 = s.h[1], h2 = s.h[2];
  const uint64_t r0 = s.r[0], r1 = s.r[1], s1 = s.r[2];
  for (; blocks > 0; --blocks, p += 16) {
    u128 t = (u128)h0 + load64le(p);
    h0 = static_cast<uint64_t>(t);
    t = (u128)h1 + load64le(p + 8) + static_cast<uint64_t>(t >> 64);
    h1 = static_cast<uint64_t>(t);
    h2 += 1 + static_cast<uint64_t>(t >> 64);
    const u128 d0 = (u128)h0 * r0 + (u128)h1 * s1;
    const u128 d1 = (u128)h0 * r1 + (u128)h1 * r0 + h2 * s1 + static_cast<uint64_t>(d0 >> 64);
    const uint64_t d2 = h2 * r0 + static_cast<uint64_t>(d1 >> 64);
    // 2^130 = 5: the bits of d2 from 2 up, times 5, go back to the bottom.
    const u128 f = (u128)static_cast<uint64_t>(d0) + (d2 >> 2) * 5;
    h0 = static_cast<uint64_t>(f);
    const u128 g = (u128)static_cast<uint64_t>(d1) + static_cast<uint64_t>(f >> 64);
    h1 = static_cast<uint64_t>(g);
    h2 = (d2 & 3) + static_cast<uint64_t>(g >> 64);
  }
  s.h[0] = h0;
  s.h[1] = h1;
  s.h[2] = h2;
}

}  // namespace poly1305_detail

_vnPoly1305::~_vnPoly1305() {
  secureWipe(r_, sizeof r_);
  secureWipe(powers_, sizeof powers_);
  secureWipe(h_, sizeof h_);
  secureWipe(pad_, sizeof pad_);
  secureWipe(buf_, sizeof buf_);
}

void _vnPoly1305::init(const uint8_t key[kKeyLen], bool allowCpuExt) {
  const uint64_t t0 = load64le(key);
  const uint64_t t1 = load64le(key + 8);
  r_[0] = t0 & 0xffc0fffffffULL;
  r_[1] = ((t0 >> 44) | (t1 << 20)) & 0xfffffc0ffffULL;
  r_[2] = (t1 >> 24) & 0x00ffffffc0fULL;
  h_[0] = h_[1] = h_[2] = 0;
  pad_[0] = load64le(key + 16);
  pad_[1] = load64le(key + 24);
  used_ = 0;
  vector_ = allowCpuExt && cpu::hasAvx2();
  powersReady_ = false;
}

// h = (h + block) * r mod 2^130 - 5, for n bytes of whole 16-byte blocks.
void _vnPoly1305::scalarBlocks(const uint8_t* p, size_t n, uint64_t hibit) {
  const uint64_t r0 = r_[0], r1 = r_[1], r2 = r_[2];
  const uint64_t s1 = r1 * 20, s2 = r2 * 20;
  uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2];
  for (; n >= 16; n -= 16, p += 16) {
    const uint64_t t0 = load64le(p);
    const uint64_t t1 = load64le(p + 8);
    h0 += t0 & kMask44;
    h1 += ((t0 >> 44) | (t1 << 20)) & kMask44;
    h2 += ((t1 >> 24) & kMask42) | hibit;
    mulReduce(h0, h1, h2, r0, r1, r2, s1, s2);
  }
  h_[0] = h0;
  h_[1] = h1;
  h_[2] = h2;
}

void _vnPoly1305::preparePowers() {
  const uint64_t r0 = r_[0], r1 = r_[1], r2 = r_[2];
  uint64_t pw[5][3] = {{r0, r1, r2}};
  for (int k = 1; k < 4; ++k) {
    uint64_t h0 = pw[k - 1][0], h1 = pw[k - 1][1], h2 = pw[k - 1][2];
    mulReduce(h0, h1, h2, r0, r1, r2, r1 * 20, r2 * 20);
    pw[k][0] = h0;
    pw[k][1] = h1;
    pw[k][2] = h2;
  }
  // r^8 = r^4 * r^4.
  uint64_t h0 = pw[3][0], h1 = pw[3][1], h2 = pw[3][2];
  mulReduce(h0, h1, h2, pw[3][0], pw[3][1], pw[3][2], pw[3][1] * 20, pw[3][2] * 20);
  pw[4][0] = h0;
  pw[4][1] = h1;
  pw[4][2] = h2;
  poly1305_detail::splitPowers(pw, powers_);
  secureWipe(pw, sizeof pw);
  powersReady_ = true;
}

// Whole 16-byte blocks, each with its 2^128 bit; long runs go to the vector code.
void _vnPoly1305::blocks(const uint8_t* p, size_t n) {
  if (vector_ && n >= kVectorMinBytes) {
    if (!powersReady_) preparePowers();
    const size_t bulk = n & ~size_t(63);
    poly1305_detail::avx2Blocks(h_, powers_, p, bulk / 16);
    p += bulk;
    n -= bulk;
  }
  if (n != 0) scalarBlocks(p, n, 1ULL << 40);
}

void _vnPoly1305::exportLimbs(poly1305_detail::Limbs64& s) const {
  // h0 < 2^44, h1 a little over 2^44, h2 < 2^42: below 2^130 + 2^89, so the
  // top limb is at most 4.
  const u128 low = (u128)h_[0] + ((u128)h_[1] << 44);
  const u128 high = (low >> 64) + ((u128)h_[2] << 24);
  s.h[0] = static_cast<uint64_t>(low);
  s.h[1] = static_cast<uint64_t>(high);
  s.h[2] = static_cast<uint64_t>(high >> 64);
  s.r[0] = r_[0] | (r_[1] << 44);
  s.r[1] = (r_[1] >> 20) | (r_[2] << 24);
  s.r[2] = s.r[1] + (s.r[1] >> 2);
}

void _vnPoly1305::importLimbs(const poly1305_detail::Limbs64& s) {
  // Fold the bits from 2^130 up twice (the second fold adds at most 5 to a
  // value the first left small), so the value is below 2^130 + 2^64.
  uint64_t h0 = s.h[0], h1 = s.h[1], h2 = s.h[2];
  for (int pass = 0; pass < 2; ++pass) {
    const u128 t = (u128)h0 + (h2 >> 2) * 5;
    h2 &= 3;
    h0 = static_cast<uint64_t>(t);
    const u128 u = (u128)h1 + static_cast<uint64_t>(t >> 64);
    h1 = static_cast<uint64_t>(u);
    h2 += static_cast<uint64_t>(u >> 64);
  }
  h_[0] = h0 & kMask44;
  h_[1] = ((h0 >> 44) | (h1 << 20)) & kMask44;
  h_[2] = (h1 >> 24) | (h2 << 40);
}

void _vnPoly1305::update(const void* data, size_t n) {
  hashdetail::bufferedUpdate(buf_, used_, 16, static_cast<const uint8_t*>(data), n,
                             [this](const uint8_t* p, size_t count) { blocks(p, 16 * count); });
}

void _vnPoly1305::final(uint8_t tag[kTagLen]) {
  if (used_ != 0) {
    // The last partial block carries its 1 bit right after the data.
    buf_[used_] = 1;
    std::memset(buf_ + used_ + 1, 0, 16 - used_ - 1);
    scalarBlocks(buf_, 16, 0);
    used_ = 0;
  }
  // Two full carry passes leave every limb within its width.
  uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2];
  uint64_t c;
  for (int pass = 0; pass < 2; ++pass) {
    c = h1 >> 44;
    h1 &= kMask44;
    h2 += c;
    c = h2 >> 42;
    h2 &= kMask42;
    h0 += c * 5;
    c = h0 >> 44;
    h0 &= kMask44;
    h1 += c;
  }

  // g = h + 5 - 2^130; keep it when it did not go negative (h >= p), in constant time.
  uint64_t g0 = h0 + 5;
  c = g0 >> 44;
  g0 &= kMask44;
  uint64_t g1 = h1 + c;
  c = g1 >> 44;
  g1 &= kMask44;
  uint64_t g2 = h2 + c - (1ULL << 42);
  const uint64_t keepG = (g2 >> 63) - 1;
  h0 = (h0 & ~keepG) | (g0 & keepG);
  h1 = (h1 & ~keepG) | (g1 & keepG);
  h2 = (h2 & ~keepG) | (g2 & keepG);

  const uint64_t t0 = pad_[0], t1 = pad_[1];
  h0 += t0 & kMask44;
  c = h0 >> 44;
  h0 &= kMask44;
  h1 += (((t0 >> 44) | (t1 << 20)) & kMask44) + c;
  c = h1 >> 44;
  h1 &= kMask44;
  h2 += ((t1 >> 24) & kMask42) + c;
  h2 &= kMask42;
  hashdetail::store64le(tag, h0 | (h1 << 44));
  hashdetail::store64le(tag + 8, (h1 >> 20) | (h2 << 24));
  secureWipe(h_, sizeof h_);
  secureWipe(r_, sizeof r_);
  secureWipe(powers_, sizeof powers_);
  secureWipe(pad_, sizeof pad_);
  powersReady_ = false;
}

void _vnPoly1305::computeMac(const uint8_t key[kKeyLen], const void* data, size_t n,
                             uint8_t tag[kTagLen]) {
  _vnPoly1305 p;
  p.init(key);
  p.update(data, n);
  p.final(tag);
}

bool _vnPoly1305::computeMac(const DataBuffer& key, const void* data, uint32_t n, DataBuffer& out,
                             LogBase& log) {
  if (key.getSize() != kKeyLen) {
    log.logError("Poly1305 mac key must be 32 bytes (256 bits)");
    return false;
  }
  uint8_t tag[kTagLen];
  computeMac(key.getData(), data, n, tag);
  return out.append(tag, kTagLen);
}

}  // namespace varnok
