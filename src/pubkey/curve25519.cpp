// X25519 (Montgomery ladder) and Ed25519 (extended twisted Edwards
// coordinates, scalars modulo the group order L by Barrett reduction).
#include "pubkey/curve25519.h"

#include <cstring>

#include "core/str_utils.h"
#include "crypto/cpu_ext.h"
#include "crypto/sha512.h"
#include "pubkey/fe25519.h"
#include "pubkey/fe25519_x4.h"

namespace varnok {

using namespace fe25519;

namespace {

// ---- X25519 ----

void clampScalar(uint8_t s[32]) {
  // The low three bits are cleared so that the scalar is a multiple of the cofactor 8, which
  // cancels a small-order part of the point. In the last byte 0xff becomes 0x3f and then 0x7f: bit
  // 255 is off and bit 254 is on.
  s[0] &= 248;
  s[31] &= 63;
  s[31] |= 64;
}

// The ladder over either field form; the field operations are found by the
// argument type (five 51-bit limbs, or four 64-bit limbs on MULX/ADX).
template <class F>
__attribute__((always_inline)) inline F ladder(const F& u, const uint8_t k[32], F one, F zero) {
  // The first pair starts as the point at infinity, the second as u. Through the loop the two
  // points differ by exactly the input point, so the addition step needs no y-coordinate.
  F x2 = one, z2 = zero, x3 = u, z3 = one;
  uint64_t swap = 0;
  for (int t = 254; t >= 0; --t) {
    const uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
    // Swapping is put off, so only a change between neighbouring bits exchanges the pairs: for
    // bits 1, 1 the first gives swap = 1 and the second 1 ^ 1 = 0. The work is the same for either
    // bit value.
    swap ^= bit;
    cswap(x2, x3, swap);
    cswap(z2, z3, swap);
    swap = bit;
    const F a = add(x2, z2), b = sub(x2, z2), c = add(x3, z3), d = sub(x3, z3);
    const F aa = sqr(a), bb = sqr(b);
    const F e = sub(aa, bb);
    const F da = mul(d, a), cb = mul(c, b);
    x3 = sqr(add(da, cb));
    z3 = mul(u, sqr(sub(da, cb)));
    x2 = mul(aa, bb);
    // 121665 is (486662 - 2) / 4, from the curve coefficient.
    z2 = mul(e, add(aa, mulSmall(e, 121665)));
  }
  // Settles the swap still owed for bit 0. A clamped scalar ends in a zero bit, so there it
  // changes nothing.
  cswap(x2, x3, swap);
  cswap(z2, z3, swap);
  return mul(x2, invert(z2));
}

// ---- scalars modulo L, four 64-bit limbs ----

constexpr uint64_t kL[4] = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0, 0x1000000000000000ULL};
// floor(2^512 / L), the factor reduceLimbs multiplies by; it depends on kL.
constexpr uint64_t kMu[5] = {0xed9ce5a30a2c131bULL, 0x2106215d086329a7ULL, 0xffffffffffffffebULL,
                             0xffffffffffffffffULL, 0xfULL};

void loadLimbs(uint64_t* w, const uint8_t* p, int limbs) {
  for (int i = 0; i < limbs; ++i) {
    w[i] = 0;
    for (int j = 7; j >= 0; --j) w[i] = (w[i] << 8) | p[8 * i + j];
  }
}

void storeLimbs(uint8_t* p, const uint64_t* w, int limbs) {
  for (int i = 0; i < limbs; ++i)
    for (int j = 0; j < 8; ++j) p[8 * i + j] = static_cast<uint8_t>(w[i] >> (8 * j));
}

// r[0 .. na+nb) = a * b.
void mulLimbs(uint64_t* r, const uint64_t* a, int na, const uint64_t* b, int nb) {
  for (int i = 0; i < na + nb; ++i) r[i] = 0;
  for (int i = 0; i < na; ++i) {
    uint64_t c = 0;
    for (int j = 0; j < nb; ++j) {
      // Cannot overflow: (2^64 - 1)^2 + 2 * (2^64 - 1) is exactly 2^128 - 1.
      u128 t = (u128)a[i] * b[j] + r[i + j] + c;
      r[i + j] = static_cast<uint64_t>(t);
      c = static_cast<uint64_t>(t >> 64);
    }
    r[i + nb] = c;
  }
}

// r = r - L when r >= L, by masks (r has five limbs).
void condSubL(uint64_t r[5]) {
  uint64_t t[5], borrow = 0;
  for (int i = 0; i < 5; ++i) {
    const uint64_t l = i < 4 ? kL[i] : 0;
    // A negative difference wraps and fills the high half with ones, so the low bit of that half
    // is the borrow.
    u128 d = (u128)r[i] - l - borrow;
    t[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  const uint64_t keep = 0 - borrow;  // all ones when r < L
  for (int i = 0; i < 5; ++i) r[i] = (r[i] & keep) | (t[i] & ~keep);
}

// x (eight limbs, below 2^512) modulo L.
void reduceLimbs(uint64_t out[4], const uint64_t x[8]) {
  uint64_t q2[10], q3l[9];
  // Estimates the quotient as (x / 2^192) * mu / 2^320; skipping three limbs of x and five of the
  // product does the divisions. The estimate is never too large and at most two too small.
  mulLimbs(q2, x + 3, 5, kMu, 5);
  mulLimbs(q3l, q2 + 5, 5, kL, 4);
  uint64_t r[5], borrow = 0;
  // Five limbs are enough: the true difference is below 3 * L, so the higher limbs would cancel.
  for (int i = 0; i < 5; ++i) {
    u128 d = (u128)x[i] - q3l[i] - borrow;
    r[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  // Two passes cover an estimate that is short by two, and both run whatever the value.
  condSubL(r);
  condSubL(r);
  for (int i = 0; i < 4; ++i) out[i] = r[i];
  secureZero(q2, sizeof q2);
  secureZero(q3l, sizeof q3l);
  secureZero(r, sizeof r);
}

void scReduce64(uint8_t out[32], const uint8_t in[64]) {
  uint64_t x[8], r[4];
  loadLimbs(x, in, 8);
  reduceLimbs(r, x);
  storeLimbs(out, r, 4);
  secureZero(x, sizeof x);
  secureZero(r, sizeof r);
}

void scReduce32(uint8_t out[32], const uint8_t in[32]) {
  // Zero-extended so that one reduction serves both sizes. A 32-byte value can be almost 16 * L,
  // too much for the conditional subtractions alone.
  uint8_t wide[64] = {0};
  memcpy(wide, in, 32);
  scReduce64(out, wide);
  secureZero(wide, sizeof wide);
}

// out = (a * b + c) mod L.
void scMulAdd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]) {
  uint64_t la[4], lb[4], lc[4], x[8], r[4];
  loadLimbs(la, a, 4);
  loadLimbs(lb, b, 4);
  loadLimbs(lc, c, 4);
  mulLimbs(x, la, 4, lb, 4);
  uint64_t carryBit = 0;
  for (int i = 0; i < 8; ++i) {
    // c has four limbs, but its carry may run through the upper four. The total stays below 2^512,
    // so the last limb carries nothing out.
    u128 t = (u128)x[i] + (i < 4 ? lc[i] : 0) + carryBit;
    x[i] = static_cast<uint64_t>(t);
    carryBit = static_cast<uint64_t>(t >> 64);
  }
  reduceLimbs(r, x);
  storeLimbs(out, r, 4);
  secureZero(la, sizeof la);
  secureZero(x, sizeof x);
  secureZero(r, sizeof r);
}

// True when the 32 little-endian bytes are below L (public data only).
bool scIsCanonical(const uint8_t s[32]) {
  uint64_t w[4];
  loadLimbs(w, s, 4);
  for (int i = 3; i >= 0; --i) {
    if (w[i] != kL[i]) return w[i] < kL[i];
  }
  return false;
}

// ---- Edwards group ----

constexpr Fe kD = {{0x34dca135978a3, 0x1a8283b156ebd, 0x5e7a26001c029, 0x739c663a03cbb, 0x52036cee2b6ff}};
// 2 * d mod p. Doubling the top limb of kD passes 2^51, and the excess returns to the lowest limb
// as 19: 2 * 0x34dca135978a3 + 19 = 0x69b9426b2f159.
constexpr Fe kD2 = {{0x69b9426b2f159, 0x35050762add7a, 0x3cf44c0038052, 0x6738cc7407977, 0x2406d9dc56dff}};
constexpr Fe kSqrtM1 = {{0x61b274a0ea0b0, 0xd5a5fc8f189d, 0x7ef5e9cbd0c60, 0x78595a6804c9e, 0x2b8324804fc1d}};
constexpr Fe kBx = {{0x62d608f25d51a, 0x412a4b4f6592a, 0x75b7171a4b31d, 0x1ff60527118fe, 0x216936d3cd6e5}};
constexpr Fe kBy = {{0x6666666666658, 0x4cccccccccccc, 0x1999999999999, 0x3333333333333, 0x6666666666666}};

// Extended coordinates: x = X / Z, y = Y / Z and T = X * Y / Z. Code that builds a Ge must keep X
// * Y = Z * T, because the additions use T as it stands.
struct Ge {
  Fe X, Y, Z, T;
};
// A point prepared for additions: Y + X, Y - X, Z and 2dT.
struct Cached {
  Fe ypx, ymx, z, t2d;
};
// An affine point prepared for mixed additions: y + x, y - x and 2dxy.
struct Precomp {
  Fe ypx, ymx, xy2d;
};

Ge identity() { return Ge{zero(), one(), one(), zero()}; }

Cached toCached(const Ge& p) {
  return Cached{add(p.Y, p.X), carry(sub(p.Y, p.X)), p.Z, mul(p.T, kD2)};
}

// Turns x = e / g and y = h / f into extended coordinates without an inversion; X * Y and Z * T
// both come to e * f * g * h.
Ge fromCompleted(const Fe& e, const Fe& f, const Fe& g, const Fe& h) {
  return Ge{mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

// The formula also holds when the points are equal or one is the identity. buildBaseTable relies
// on this when it adds a point to itself, and scalarMultVartime when it starts from the identity.
Ge geAdd(const Ge& p, const Cached& q) {
  const Fe a = mul(carry(sub(p.Y, p.X)), q.ymx);
  const Fe b = mul(add(p.Y, p.X), q.ypx);
  const Fe c = mul(p.T, q.t2d);
  const Fe zz = mul(p.Z, q.z);
  const Fe d = add(zz, zz);
  return fromCompleted(sub(b, a), sub(d, c), add(d, c), add(b, a));
}

Ge geMadd(const Ge& p, const Precomp& q) {
  const Fe a = mul(carry(sub(p.Y, p.X)), q.ymx);
  const Fe b = mul(add(p.Y, p.X), q.ypx);
  const Fe c = mul(p.T, q.xy2d);
  const Fe d = add(p.Z, p.Z);
  return fromCompleted(sub(b, a), sub(d, c), add(d, c), add(b, a));
}

// Does not read T, but writes it for an addition that may follow. The identity (0, 1, 1, 0) gives
// x3 = 0 and ysum = ydiff = t3 = 1, so it doubles to itself.
Ge geDouble(const Ge& p) {
  const Fe xx = sqr(p.X), yy = sqr(p.Y), zz = sqr(p.Z);
  const Fe b = add(zz, zz);
  const Fe aa = sqr(add(p.X, p.Y));
  const Fe ysum = add(yy, xx);
  const Fe ydiff = carry(sub(yy, xx));
  const Fe x3 = sub(aa, ysum);
  const Fe t3 = sub(b, ydiff);
  return Ge{mul(x3, t3), mul(ysum, ydiff), mul(ydiff, t3), mul(x3, ysum)};
}

void geEncode(uint8_t out[32], const Ge& p) {
  const Fe zi = invert(p.Z);
  const Fe x = mul(p.X, zi), y = mul(p.Y, zi);
  toBytes(out, y);
  out[31] ^= static_cast<uint8_t>(isNegative(x) << 7);
}

// Decodes a public point; refuses y >= p, x = 0 with the sign bit set and
// values of y with no point. Public data: variable time.
bool geDecode(Ge& out, const uint8_t s[32]) {
  uint8_t ybytes[32];
  memcpy(ybytes, s, 32);
  ybytes[31] &= 0x7f;
  const Fe y = fromBytes(ybytes);
  uint8_t canon[32];
  toBytes(canon, y);
  // A y of p or more comes back reduced and no longer matches: p + 1 would return as 1.
  if (memcmp(canon, ybytes, 32) != 0) return false;
  const unsigned sign = s[31] >> 7;
  const Fe yy = sqr(y);
  // The curve equation -x^2 + y^2 = 1 + d * x^2 * y^2, solved for x^2, gives u / v.
  const Fe u = carry(sub(yy, one()));
  const Fe v = add(mul(yy, kD), one());
  const Fe v3 = mul(sqr(v), v);
  const Fe v7 = mul(sqr(v3), v);
  // The candidate root is u * v^3 * (u * v^7)^((p - 5) / 8), so one exponentiation does both the
  // division and the square root.
  Fe x = mul(mul(u, v3), powP58(mul(u, v7)));
  const Fe vxx = mul(v, sqr(x));
  // v * x^2 is now u, -u or something else. For -u the root is off by a factor sqrt(-1), corrected
  // below; otherwise u / v has no root.
  if (!isZero(sub(vxx, u))) {
    if (!isZero(add(vxx, u))) return false;
    x = mul(x, kSqrtM1);
  }
  if (isZero(x) && sign) return false;
  if (isNegative(x) != sign) x = neg(x);
  out = Ge{x, y, one(), mul(x, y)};
  return true;
}

Ge geNegate(const Ge& p) { return Ge{neg(p.X), p.Y, p.Z, neg(p.T)}; }

// ---- base-point multiples: entry [i][k] is k * 8^i * B ----

constexpr int kPositions = 85;

// The 85 positions of three bits cover bits 0 to 254. baseMult uses signed digits, so the
// multiples 1 to 4 and a neutral entry 0 are enough.
struct BaseTable {
  Precomp e[kPositions][5];
};

Precomp toPrecomp(const Ge& p) {
  const Fe zi = invert(p.Z);
  const Fe x = mul(p.X, zi), y = mul(p.Y, zi);
  return Precomp{add(y, x), carry(sub(y, x)), mul(mul(x, y), kD2)};
}

BaseTable buildBaseTable() {
  BaseTable t;
  Ge p{kBx, kBy, one(), mul(kBx, kBy)};
  for (int i = 0; i < kPositions; ++i) {
    t.e[i][0] = Precomp{one(), one(), zero()};
    const Cached pc = toCached(p);
    Ge m = p;
    for (int k = 1; k <= 4; ++k) {
      t.e[i][k] = toPrecomp(m);
      m = geAdd(m, pc);
    }
    p = geDouble(geDouble(geDouble(p)));
  }
  return t;
}

const BaseTable& baseTable() {
  // Built on the first call; the language runs this initialization once even with several threads,
  // and the table is const afterwards.
  static const BaseTable table = buildBaseTable();
  return table;
}

// Gives 1 or 0, not a full mask. Equal inputs give 0 - 1, whose top bit is set; small unequal ones
// leave it clear.
uint64_t equalMask(uint64_t a, uint64_t b) { return ((a ^ b) - 1) >> 63; }

// The entry |digit| of one position, negated for a negative digit; all five
// entries are read.
Precomp selectEntry(const Precomp* row, int8_t digit) {
  const uint64_t negative = static_cast<uint8_t>(digit) >> 7;
  // Absolute value without a branch: for -3, negative = 1, -3 ^ -1 = 2 and 2 + 1 = 3.
  const uint64_t absval = static_cast<uint64_t>(digit ^ -static_cast<int8_t>(negative)) + negative;
  Precomp r = row[0];
  for (uint64_t k = 1; k <= 4; ++k) {
    const uint64_t hit = equalMask(absval & 0xff, k);
    cmov(r.ypx, row[k].ypx, hit);
    cmov(r.ymx, row[k].ymx, hit);
    cmov(r.xy2d, row[k].xy2d, hit);
  }
  // Negating x exchanges y + x with y - x and flips the sign of 2dxy. Both steps run for either
  // sign, so no branch depends on the digit.
  cswap(r.ypx, r.ymx, negative);
  cmov(r.xy2d, neg(r.xy2d), negative);
  return r;
}

// a * B for a scalar below L, in constant time.
Ge baseMult(const uint8_t a[32]) {
  int8_t e[kPositions];
  for (int i = 0; i < kPositions; ++i) {
    int v = 0;
    for (int b = 2; b >= 0; --b) {
      const int j = 3 * i + b;
      v = (v << 1) | ((a[j >> 3] >> (j & 7)) & 1);
    }
    e[i] = static_cast<int8_t>(v);
  }
  int8_t c = 0;
  // Recodes digits 0..7 to -4..3 by passing a carry upward: 5 gives c = (5 + 4) >> 3 = 1 and
  // becomes 5 - 8 = -3, while 3 gives c = 0 and stays.
  for (int i = 0; i < kPositions - 1; ++i) {
    e[i] = static_cast<int8_t>(e[i] + c);
    c = static_cast<int8_t>((e[i] + 4) >> 3);
    e[i] = static_cast<int8_t>(e[i] - (c << 3));
  }
  // The last digit keeps its carry. A scalar below L has no bit above 252, so this digit is at
  // most 1 + 1 = 2; an unreduced scalar could reach a value with no table entry.
  e[kPositions - 1] = static_cast<int8_t>(e[kPositions - 1] + c);
  const BaseTable& t = baseTable();
  Ge q = identity();
  // No doublings are needed, as row i already holds the factor 8^i.
  for (int i = 0; i < kPositions; ++i) q = geMadd(q, selectEntry(t.e[i], e[i]));
  secureZero(e, sizeof e);
  return q;
}

// k * P by four-bit windows; public data only.
Ge scalarMultVartime(const uint8_t k[32], const Ge& p) {
  Cached table[16];
  Ge m = identity();
  const Cached pc = toCached(p);
  for (int i = 0; i < 16; ++i) {
    table[i] = toCached(m);
    m = geAdd(m, pc);
  }
  Ge q = identity();
  for (int i = 63; i >= 0; --i) {
    // Windows run from the top nibble down; four doublings multiply the sum so far by 16.
    q = geDouble(geDouble(geDouble(geDouble(q))));
    const int nibble = (k[i >> 1] >> ((i & 1) * 4)) & 15;
    if (nibble) q = geAdd(q, table[nibble]);
  }
  return q;
}

// ---- signatures ----

struct ExpandedSeed {
  uint8_t scalar[32];  // clamped, reduced modulo L
  uint8_t prefix[32];
  uint8_t publicKey[32];
  // Wipes the secrets whichever way the owning function returns.
  ~ExpandedSeed() { secureZero(this, sizeof *this); }
};

void expandSeed(ExpandedSeed& x, const uint8_t seed[32]) {
  uint8_t h[64];
  Sha512Hash sha;
  sha.update(seed, 32);
  sha.final(h);
  clampScalar(h);
  // baseMult needs a scalar below L, and clamping sets bit 254, well above it. B has order L, so
  // the reduction leaves the public key the same.
  scReduce32(x.scalar, h);
  memcpy(x.prefix, h + 32, 32);
  geEncode(x.publicKey, baseMult(x.scalar));
  secureZero(h, sizeof h);
}

void hashToScalar(uint8_t out[32], const uint8_t* a, size_t na, const uint8_t* b, size_t nb, const uint8_t* msg,
                  size_t nmsg) {
  uint8_t h[64];
  Sha512Hash sha;
  sha.update(a, na);
  if (nb) sha.update(b, nb);
  sha.update(msg, nmsg);
  sha.final(h);
  scReduce64(out, h);
  secureZero(h, sizeof h);
}

void signWith(uint8_t sig[64], const ExpandedSeed& x, const uint8_t* msg, size_t n) {
  uint8_t r[32], k[32];
  // The nonce comes from the secret prefix and the message, so signing is deterministic and needs
  // no random source.
  hashToScalar(r, x.prefix, 32, nullptr, 0, msg, n);
  geEncode(sig, baseMult(r));
  // R must already be in sig, since k hashes it. msg is read again here, so it must not overlap
  // sig.
  hashToScalar(k, sig, 32, x.publicKey, 32, msg, n);
  scMulAdd(sig + 32, k, x.scalar, r);
  secureZero(r, sizeof r);
}

bool verifyCore(const uint8_t sig[64], const uint8_t* msg, size_t n, const uint8_t pub[32]) {
  // S + L would satisfy the same equation, so it is refused; baseMult below also needs S below L.
  if (!scIsCanonical(sig + 32)) return false;
  Ge a;
  if (!geDecode(a, pub)) return false;
  uint8_t k[32];
  hashToScalar(k, sig, 32, pub, 32, msg, n);
  // Computes S * B - k * A. With S = k * a + r from signWith, this is r * B, the point R.
  const Ge sum = geAdd(baseMult(sig + 32), toCached(scalarMultVartime(k, geNegate(a))));
  uint8_t check[32];
  // R is not decoded: the computed point is encoded and compared as bytes, so another encoding of
  // R fails.
  geEncode(check, sum);
  uint8_t diff = 0;
  for (int i = 0; i < 32; ++i) diff |= check[i] ^ sig[i];
  return diff == 0;
}

}  // namespace

namespace x25519_detail {

void scalarMultPortable(uint8_t out32[32], const uint8_t u32[32], const uint8_t k[32]) {
  toBytes(out32, ladder(fromBytes(u32), k, one(), zero()));
}

// ladder is always_inline, so its body is compiled here for these instruction sets.
__attribute__((target("bmi2,adx"))) void scalarMultAdx(uint8_t out32[32], const uint8_t u32[32],
                                                       const uint8_t k[32]) {
  namespace f4 = fe25519x4;
  f4::toBytes(out32, ladder(f4::fromBytes(u32), k, f4::one(), f4::zero()));
}

}  // namespace x25519_detail

void x25519ScalarMult(uint8_t out32[32], const uint8_t u32[32], const uint8_t scalar32[32]) {
  uint8_t k[32];
  memcpy(k, scalar32, 32);
  clampScalar(k);
  if (cpu::hasBmi2() && cpu::hasAdx()) {
    x25519_detail::scalarMultAdx(out32, u32, k);
  } else {
    x25519_detail::scalarMultPortable(out32, u32, k);
  }
  secureZero(k, sizeof k);
}

bool x25519PublicKey(const uint8_t* private32, uint8_t* public32Out, uint8_t* privateCopyOut) {
  if (!private32 || !public32Out || !privateCopyOut) return false;
  static const uint8_t kNine[32] = {9};
  uint8_t priv[32];
  // Taken before any output is written, so an output may share the input's buffer.
  memcpy(priv, private32, 32);
  memcpy(privateCopyOut, priv, 32);
  x25519ScalarMult(public32Out, kNine, priv);
  secureZero(priv, sizeof priv);
  return true;
}

bool x25519SharedSecret(const uint8_t* private32, const uint8_t* peer32, uint8_t* secret32Out) {
  if (!private32 || !peer32 || !secret32Out) return false;
  x25519ScalarMult(secret32Out, peer32, private32);
  return true;
}

bool ed25519PublicFromSeed(const uint8_t* seed32, uint8_t* public32Out, uint8_t* privateOut) {
  if (!seed32 || !public32Out || !privateOut) return false;
  ExpandedSeed x;
  expandSeed(x, seed32);
  memmove(privateOut, seed32, 32);
  memcpy(public32Out, x.publicKey, 32);
  return true;
}

bool ed25519Sign(uint8_t* signedOut, uint64_t* signedLengthOut, const uint8_t* message, uint64_t messageLength,
                 const uint8_t* secretKey64) {
  if (!signedOut || !secretKey64 || (!message && messageLength)) return false;
  ExpandedSeed x;
  expandSeed(x, secretKey64);
  // Moved first and then signed from its new place, since with overlapping buffers message may no
  // longer hold the original bytes. The key is expanded earlier, before signedOut is written.
  if (messageLength) memmove(signedOut + 64, message, messageLength);
  uint8_t sig[64];
  signWith(sig, x, signedOut + 64, messageLength);
  memcpy(signedOut, sig, 64);
  if (signedLengthOut) *signedLengthOut = messageLength + 64;
  return true;
}

bool ed25519SignDetached(uint8_t* signature64Out, const uint8_t* message, size_t messageLength, const uint8_t* seed32,
                         const uint8_t* public32) {
  (void)public32;
  if (!signature64Out || !seed32 || (!message && messageLength)) return false;
  // Stands in for a null message, whose length is then 0.
  static const uint8_t kEmpty = 0;
  ExpandedSeed x;
  expandSeed(x, seed32);
  signWith(signature64Out, x, message ? message : &kEmpty, messageLength);
  return true;
}

bool ed25519Open(uint8_t* messageOut, int64_t* messageLengthOut, const uint8_t* signedMsg, uint64_t signedLength,
                 const uint8_t* public32) {
  if (!messageOut || !messageLengthOut) return false;
  // The length test comes before the subtraction, which would wrap for fewer than 64 bytes.
  const bool ok = signedMsg && public32 && signedLength >= 64 &&
                  verifyCore(signedMsg, signedMsg + 64, signedLength - 64, public32);
  if (!ok) {
    if (signedMsg) memset(messageOut, 0, signedLength);
    *messageLengthOut = -1;
    return false;
  }
  const uint64_t n = signedLength - 64;
  memmove(messageOut, signedMsg + 64, n);
  // n + 64 bytes are written, so messageOut needs room for signedLength bytes on success too.
  memset(messageOut + n, 0, 64);
  *messageLengthOut = static_cast<int64_t>(n);
  return true;
}

bool ed25519VerifyDetached(const uint8_t* signature64, const uint8_t* message, size_t messageLength,
                           const uint8_t* public32) {
  if (!signature64 || !public32 || (!message && messageLength)) return false;
  static const uint8_t kEmpty = 0;
  return verifyCore(signature64, message ? message : &kEmpty, messageLength, public32);
}

}  // namespace varnok
