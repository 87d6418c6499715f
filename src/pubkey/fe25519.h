// Arithmetic in GF(2^255 - 19) with five 51-bit limbs in 64-bit words.
// Every routine runs in time independent of the values it handles.
#pragma once

#include <cstdint>
#include <cstring>

namespace varnok {
namespace fe25519 {

using u128 = unsigned __int128;

// The value is the sum of v[i] * 2^(51 i). The form is redundant: limbs may run past 51 bits and
// one element has several limb patterns, so compare elements through toBytes, not limb by limb.
struct Fe {
  uint64_t v[5];
};

constexpr uint64_t kMask51 = (uint64_t(1) << 51) - 1;

inline Fe zero() { return Fe{{0, 0, 0, 0, 0}}; }
inline Fe one() { return Fe{{1, 0, 0, 0, 0}}; }

// No carry is done, so limbs grow by up to one bit per call. mul and sqr have room for limbs up to
// 2^54, enough for a few additions of carried values.
inline Fe add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return r;
}

// Limbs stay below 2^52 after a carry pass, so adding 4p keeps every limb
// positive before the subtraction.
inline Fe sub(const Fe& a, const Fe& b) {
  Fe r;
  // The constants are 4 * (2^51 - 19) here and 4 * (2^51 - 1) for the other limbs, together 4p, so
  // the residue is unchanged. A limb of b above its constant would wrap.
  r.v[0] = (a.v[0] + 0x1FFFFFFFFFFFB4) - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = (a.v[i] + 0x1FFFFFFFFFFFFC) - b.v[i];
  return r;
}

inline Fe carry(const Fe& a) {
  Fe r = a;
  uint64_t c;
  c = r.v[0] >> 51; r.v[0] &= kMask51; r.v[1] += c;
  c = r.v[1] >> 51; r.v[1] &= kMask51; r.v[2] += c;
  c = r.v[2] >> 51; r.v[2] &= kMask51; r.v[3] += c;
  c = r.v[3] >> 51; r.v[3] &= kMask51; r.v[4] += c;
  // A carry out of limb 4 has weight 2^255, which is 19 modulo p, so it re-enters at limb 0. That
  // can push limb 0 past 51 bits again, hence the extra step into limb 1.
  c = r.v[4] >> 51; r.v[4] &= kMask51; r.v[0] += c * 19;
  c = r.v[0] >> 51; r.v[0] &= kMask51; r.v[1] += c;
  return r;
}

// sub leaves limbs near 2^53, which the carry brings back down. neg(zero()) yields the limbs of p
// rather than zeros; toBytes still writes it as 0.
inline Fe neg(const Fe& a) { return carry(sub(zero(), a)); }

// Carries five column sums into limbs. Each sum must stay below 2^115, or the shifted carry would
// lose bits in the cast to 64 bits; c * 19 must fit 64 bits too. Limb 1 may end slightly above
// 2^51.
inline Fe reduceWide(u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
  Fe r;
  t1 += static_cast<uint64_t>(t0 >> 51);
  r.v[0] = static_cast<uint64_t>(t0) & kMask51;
  t2 += static_cast<uint64_t>(t1 >> 51);
  r.v[1] = static_cast<uint64_t>(t1) & kMask51;
  t3 += static_cast<uint64_t>(t2 >> 51);
  r.v[2] = static_cast<uint64_t>(t2) & kMask51;
  t4 += static_cast<uint64_t>(t3 >> 51);
  r.v[3] = static_cast<uint64_t>(t3) & kMask51;
  uint64_t c = static_cast<uint64_t>(t4 >> 51);
  r.v[4] = static_cast<uint64_t>(t4) & kMask51;
  r.v[0] += c * 19;
  r.v[1] += r.v[0] >> 51;
  r.v[0] &= kMask51;
  return r;
}

// Schoolbook product by columns. Where the limb indexes add up to 5 or more, the weight reaches
// 2^255 and the factor 19 folds it down: a.v[1] * b.v[4] has weight 2^(51 + 204), so it lands in
// t0 times 19.
inline Fe mul(const Fe& a, const Fe& b) {
  const uint64_t b1 = b.v[1] * 19, b2 = b.v[2] * 19, b3 = b.v[3] * 19, b4 = b.v[4] * 19;
  u128 t0 = (u128)a.v[0] * b.v[0] + (u128)a.v[1] * b4 + (u128)a.v[2] * b3 + (u128)a.v[3] * b2 + (u128)a.v[4] * b1;
  u128 t1 = (u128)a.v[0] * b.v[1] + (u128)a.v[1] * b.v[0] + (u128)a.v[2] * b4 + (u128)a.v[3] * b3 + (u128)a.v[4] * b2;
  u128 t2 = (u128)a.v[0] * b.v[2] + (u128)a.v[1] * b.v[1] + (u128)a.v[2] * b.v[0] + (u128)a.v[3] * b4 + (u128)a.v[4] * b3;
  u128 t3 = (u128)a.v[0] * b.v[3] + (u128)a.v[1] * b.v[2] + (u128)a.v[2] * b.v[1] + (u128)a.v[3] * b.v[0] + (u128)a.v[4] * b4;
  u128 t4 = (u128)a.v[0] * b.v[4] + (u128)a.v[1] * b.v[3] + (u128)a.v[2] * b.v[2] + (u128)a.v[3] * b.v[1] + (u128)a.v[4] * b.v[0];
  return reduceWide(t0, t1, t2, t3, t4);
}

inline Fe sqr(const Fe& a) {
  // Each cross product occurs twice, so it is computed once with a doubled factor. d2 carries both
  // the 2 and the 19, for the term a.v[2] * a.v[3] in t0.
  const uint64_t d0 = a.v[0] * 2, d1 = a.v[1] * 2, d2 = a.v[2] * 2 * 19, d4 = a.v[4] * 19, d3 = a.v[3] * 19;
  u128 t0 = (u128)a.v[0] * a.v[0] + (u128)d1 * d4 + (u128)d2 * a.v[3];
  u128 t1 = (u128)d0 * a.v[1] + (u128)(a.v[2] * 2) * d4 + (u128)a.v[3] * d3;
  u128 t2 = (u128)d0 * a.v[2] + (u128)a.v[1] * a.v[1] + (u128)(a.v[3] * 2) * d4;
  u128 t3 = (u128)d0 * a.v[3] + (u128)d1 * a.v[2] + (u128)a.v[4] * d4;
  u128 t4 = (u128)d0 * a.v[4] + (u128)d1 * a.v[3] + (u128)a.v[2] * a.v[2];
  return reduceWide(t0, t1, t2, t3, t4);
}

inline Fe sqrN(Fe a, int n) {
  for (int i = 0; i < n; ++i) a = sqr(a);
  return a;
}

// With limbs below 2^52, a k below 2^58 keeps the final carry times 19 within 64 bits.
inline Fe mulSmall(const Fe& a, uint64_t k) {
  return reduceWide((u128)a.v[0] * k, (u128)a.v[1] * k, (u128)a.v[2] * k, (u128)a.v[3] * k, (u128)a.v[4] * k);
}

// Swaps a and b when bit is 1, by masks.
inline void cswap(Fe& a, Fe& b, uint64_t bit) {
  // bit must be exactly 0 or 1: 1 gives all ones, 0 gives zero, and another value would exchange
  // only some of the bits.
  const uint64_t m = 0 - bit;
  for (int i = 0; i < 5; ++i) {
    uint64_t t = m & (a.v[i] ^ b.v[i]);
    a.v[i] ^= t;
    b.v[i] ^= t;
  }
}

// Sets a to b when bit is 1, by masks.
inline void cmov(Fe& a, const Fe& b, uint64_t bit) {
  const uint64_t m = 0 - bit;
  for (int i = 0; i < 5; ++i) a.v[i] ^= m & (a.v[i] ^ b.v[i]);
}

// The low 255 bits of 32 little-endian bytes; bit 255 is ignored.
inline Fe fromBytes(const uint8_t s[32]) {
  uint64_t w[4];
  for (int i = 0; i < 4; ++i) {
    w[i] = 0;
    for (int j = 7; j >= 0; --j) w[i] = (w[i] << 8) | s[8 * i + j];
  }
  Fe r;
  r.v[0] = w[0] & kMask51;
  // Limb 1 is bits 51 to 101: the top 13 bits of w[0] and the low 38 of w[1].
  r.v[1] = ((w[0] >> 51) | (w[1] << 13)) & kMask51;
  r.v[2] = ((w[1] >> 38) | (w[2] << 26)) & kMask51;
  r.v[3] = ((w[2] >> 25) | (w[3] << 39)) & kMask51;
  r.v[4] = (w[3] >> 12) & kMask51;
  return r;
}

// The canonical value below p as 32 little-endian bytes.
inline void toBytes(uint8_t out[32], const Fe& a) {
  // The step below takes off p at most once, so wide limbs from add or sub must be carried down
  // first.
  Fe t = carry(carry(a));
  // q is 1 exactly when t >= p: adding 19 carries out of bit 255.
  uint64_t q = (t.v[0] + 19) >> 51;
  q = (t.v[1] + q) >> 51;
  q = (t.v[2] + q) >> 51;
  q = (t.v[3] + q) >> 51;
  q = (t.v[4] + q) >> 51;
  // Adding 19 and dropping bit 255 at the end subtracts p. For t = p the carry runs through all
  // limbs, q is 1 and the result is 0.
  t.v[0] += 19 * q;
  t.v[1] += t.v[0] >> 51; t.v[0] &= kMask51;
  t.v[2] += t.v[1] >> 51; t.v[1] &= kMask51;
  t.v[3] += t.v[2] >> 51; t.v[2] &= kMask51;
  t.v[4] += t.v[3] >> 51; t.v[3] &= kMask51;
  t.v[4] &= kMask51;
  uint64_t w[4];
  w[0] = t.v[0] | (t.v[1] << 51);
  w[1] = (t.v[1] >> 13) | (t.v[2] << 38);
  w[2] = (t.v[2] >> 26) | (t.v[3] << 25);
  w[3] = (t.v[3] >> 39) | (t.v[4] << 12);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<uint8_t>(w[i] >> (8 * j));
}

// a^(2^250 - 1), the common start of inversion and square roots; also
// returns a^11 for the inversion.
inline Fe pow250(const Fe& a, Fe& a11) {
  Fe a2 = sqr(a);
  Fe a9 = mul(sqrN(a2, 2), a);
  a11 = mul(a9, a2);
  Fe t = mul(sqr(a11), a9);           // 2^5 - 1
  // Squaring n times shifts the exponent left by n bits and the product fills the gap: (2^5 - 1) *
  // 2^5 + (2^5 - 1) = 2^10 - 1.
  Fe t10 = mul(sqrN(t, 5), t);        // 2^10 - 1
  Fe t20 = mul(sqrN(t10, 10), t10);   // 2^20 - 1
  Fe t40 = mul(sqrN(t20, 20), t20);   // 2^40 - 1
  Fe t50 = mul(sqrN(t40, 10), t10);   // 2^50 - 1
  Fe t100 = mul(sqrN(t50, 50), t50);  // 2^100 - 1
  Fe t200 = mul(sqrN(t100, 100), t100);
  return mul(sqrN(t200, 50), t50);    // 2^250 - 1
}

// a^(p - 2) = 1/a (0 for 0).
inline Fe invert(const Fe& a) {
  Fe a11;
  Fe t = pow250(a, a11);
  // The exponent is (2^250 - 1) * 32 + 11 = 2^255 - 21, which is p - 2.
  return mul(sqrN(t, 5), a11);
}

// a^((p - 5) / 8) = a^(2^252 - 3).
inline Fe powP58(const Fe& a) {
  Fe a11;
  Fe t = pow250(a, a11);
  // (2^250 - 1) * 4 + 1 = 2^252 - 3.
  return mul(sqrN(t, 2), a);
}

inline bool isZero(const Fe& a) {
  uint8_t s[32];
  toBytes(s, a);
  uint8_t acc = 0;
  for (uint8_t b : s) acc |= b;
  return acc == 0;
}

// The parity of the canonical value serves as the sign. As p is odd, a nonzero a and its negative
// differ in it.
inline uint8_t isNegative(const Fe& a) {
  uint8_t s[32];
  toBytes(s, a);
  return s[0] & 1;
}

}  // namespace fe25519
}  // namespace varnok
