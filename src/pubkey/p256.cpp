// P-256 arithmetic: Montgomery multiplication modulo p and modulo n in four
// limbs, complete projective formulas for a = -3 (no special cases, so the
// same operations run for every input).
#include "pubkey/p256.h"

#include <cstring>

#include "core/str_utils.h"
#include "crypto/random.h"

namespace varnok {
namespace p256 {

namespace {

using u128 = unsigned __int128;

struct Modulus {
  uint64_t m[4];
  uint64_t minv;  // -m^-1 mod 2^64
  Elem r2;        // 2^512 mod m
  Elem one;       // 2^256 mod m
};

const Modulus kP = {{0xffffffffffffffffULL, 0x00000000ffffffffULL, 0x0000000000000000ULL, 0xffffffff00000001ULL},
                    1,
                    {{0x0000000000000003ULL, 0xfffffffbffffffffULL, 0xfffffffffffffffeULL, 0x00000004fffffffdULL}},
                    {{0x0000000000000001ULL, 0xffffffff00000000ULL, 0xffffffffffffffffULL, 0x00000000fffffffeULL}}};
const Modulus kN = {{0xf3b9cac2fc632551ULL, 0xbce6faada7179e84ULL, 0xffffffffffffffffULL, 0xffffffff00000000ULL},
                    0xccd1c8aaee00bc4fULL,
                    {{0x83244c95be79eea2ULL, 0x4699799c49bd6fa6ULL, 0x2845b2392b6bec59ULL, 0x66e12d94f3d95620ULL}},
                    {{0x0c46353d039cdaafULL, 0x4319055258e8617bULL, 0x0000000000000000ULL, 0x00000000ffffffffULL}}};
const Elem kB = {{0xd89cdf6229c4bddfULL, 0xacf005cd78843090ULL, 0xe5a220abf7212ed6ULL, 0xdc30061d04874834ULL}};
const Elem kGx = {{0x79e730d418a9143cULL, 0x75ba95fc5fedb601ULL, 0x79fb732b77622510ULL, 0x18905f76a53755c6ULL}};
const Elem kGy = {{0xddf25357ce95560aULL, 0x8b4ab8e4ba19e45cULL, 0xd2e88688dd21f325ULL, 0x8571ff1825885d85ULL}};

// r = t - m when t (with the extra top word) is at least m, by masks.
void reduceOnce(Elem& r, const uint64_t t[4], uint64_t top, const Modulus& md) {
  uint64_t d[4], borrow = 0;
  for (int i = 0; i < 4; ++i) {
    u128 x = (u128)t[i] - md.m[i] - borrow;
    d[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  u128 x = (u128)top - borrow;
  const uint64_t keep = 0 - (static_cast<uint64_t>(x >> 64) & 1);  // all ones when t < m
  for (int i = 0; i < 4; ++i) r.v[i] = (t[i] & keep) | (d[i] & ~keep);
}

Elem mmul(const Elem& a, const Elem& b, const Modulus& md) {
  uint64_t t[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    uint64_t c = 0;
    for (int j = 0; j < 4; ++j) {
      u128 x = (u128)a.v[j] * b.v[i] + t[j] + c;
      t[j] = static_cast<uint64_t>(x);
      c = static_cast<uint64_t>(x >> 64);
    }
    u128 x = (u128)t[4] + c;
    t[4] = static_cast<uint64_t>(x);
    t[5] = static_cast<uint64_t>(x >> 64);
    const uint64_t q = t[0] * md.minv;
    x = (u128)q * md.m[0] + t[0];
    c = static_cast<uint64_t>(x >> 64);
    for (int j = 1; j < 4; ++j) {
      x = (u128)q * md.m[j] + t[j] + c;
      t[j - 1] = static_cast<uint64_t>(x);
      c = static_cast<uint64_t>(x >> 64);
    }
    x = (u128)t[4] + c;
    t[3] = static_cast<uint64_t>(x);
    t[4] = t[5] + static_cast<uint64_t>(x >> 64);
  }
  Elem r;
  reduceOnce(r, t, t[4], md);
  return r;
}

Elem madd(const Elem& a, const Elem& b, const Modulus& md) {
  uint64_t t[4], c = 0;
  for (int i = 0; i < 4; ++i) {
    u128 x = (u128)a.v[i] + b.v[i] + c;
    t[i] = static_cast<uint64_t>(x);
    c = static_cast<uint64_t>(x >> 64);
  }
  Elem r;
  reduceOnce(r, t, c, md);
  return r;
}

Elem msub(const Elem& a, const Elem& b, const Modulus& md) {
  uint64_t t[4], borrow = 0;
  for (int i = 0; i < 4; ++i) {
    u128 x = (u128)a.v[i] - b.v[i] - borrow;
    t[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  const uint64_t mask = 0 - borrow;
  uint64_t c = 0;
  Elem r;
  for (int i = 0; i < 4; ++i) {
    u128 x = (u128)t[i] + (md.m[i] & mask) + c;
    r.v[i] = static_cast<uint64_t>(x);
    c = static_cast<uint64_t>(x >> 64);
  }
  return r;
}

// a^e for a public exponent of 32 big-endian bytes (square and multiply on
// every bit, so the time does not depend on a).
Elem mpow(const Elem& a, const uint64_t e[4], const Modulus& md) {
  Elem r = md.one;
  for (int i = 255; i >= 0; --i) {
    r = mmul(r, r, md);
    if ((e[i >> 6] >> (i & 63)) & 1) r = mmul(r, a, md);
  }
  return r;
}

Elem minvert(const Elem& a, const Modulus& md) {
  uint64_t e[4];
  memcpy(e, md.m, sizeof e);
  e[0] -= 2;  // m - 2; both moduli end in more than 2
  return mpow(a, e, md);
}

// Unsigned big-endian bytes as limbs; true when the value is below m.
bool loadBelow(Elem& out, const uint8_t in[32], const Modulus& md) {
  for (int i = 0; i < 4; ++i) {
    out.v[i] = 0;
    for (int j = 0; j < 8; ++j) out.v[i] = (out.v[i] << 8) | in[(3 - i) * 8 + j];
  }
  for (int i = 3; i >= 0; --i) {
    if (out.v[i] != md.m[i]) return out.v[i] < md.m[i];
  }
  return false;
}

void storeBytes(uint8_t out[32], const Elem& a) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) out[(3 - i) * 8 + j] = static_cast<uint8_t>(a.v[i] >> (56 - 8 * j));
}

// Any 256-bit value is below 2n, so one conditional subtraction reduces it.
Elem reduceModN(const uint8_t in[32]) {
  Elem raw, out;
  loadBelow(raw, in, kN);
  reduceOnce(out, raw.v, 0, kN);
  return out;
}

// The leftmost 256 bits of the digest (all of a shorter one), modulo n.
Elem digestModN(const uint8_t* digest, size_t digestLen) {
  uint8_t e32[32] = {0};
  const size_t take = digestLen < 32 ? digestLen : 32;
  if (take) memcpy(e32 + (32 - take), digest, take);
  return reduceModN(e32);
}

Elem toMont(const Elem& a, const Modulus& md) { return mmul(a, md.r2, md); }
Elem fromMont(const Elem& a, const Modulus& md) {
  const Elem one = {{1, 0, 0, 0}};
  return mmul(a, one, md);
}

bool isZero(const Elem& a) { return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0; }
bool equal(const Elem& a, const Elem& b) {
  return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}

Elem fmul(const Elem& a, const Elem& b) { return mmul(a, b, kP); }
Elem fadd(const Elem& a, const Elem& b) { return madd(a, b, kP); }
Elem fsub(const Elem& a, const Elem& b) { return msub(a, b, kP); }

// Complete addition for a = -3 in projective coordinates.
Point add(const Point& p, const Point& q) {
  Elem t0 = fmul(p.x, q.x), t1 = fmul(p.y, q.y), t2 = fmul(p.z, q.z);
  Elem t3 = fmul(fadd(p.x, p.y), fadd(q.x, q.y));
  Elem t4 = fadd(t0, t1);
  t3 = fsub(t3, t4);
  t4 = fmul(fadd(p.y, p.z), fadd(q.y, q.z));
  Elem x3 = fadd(t1, t2);
  t4 = fsub(t4, x3);
  x3 = fmul(fadd(p.x, p.z), fadd(q.x, q.z));
  Elem y3 = fadd(t0, t2);
  y3 = fsub(x3, y3);
  Elem z3 = fmul(kB, t2);
  x3 = fsub(y3, z3);
  z3 = fadd(x3, x3);
  x3 = fadd(x3, z3);
  z3 = fsub(t1, x3);
  x3 = fadd(t1, x3);
  y3 = fmul(kB, y3);
  t1 = fadd(t2, t2);
  t2 = fadd(t1, t2);
  y3 = fsub(y3, t2);
  y3 = fsub(y3, t0);
  t1 = fadd(y3, y3);
  y3 = fadd(t1, y3);
  t1 = fadd(t0, t0);
  t0 = fadd(t1, t0);
  t0 = fsub(t0, t2);
  t1 = fmul(t4, y3);
  t2 = fmul(t0, y3);
  y3 = fmul(x3, z3);
  y3 = fadd(y3, t2);
  x3 = fmul(x3, t3);
  x3 = fsub(x3, t1);
  z3 = fmul(z3, t4);
  t1 = fmul(t3, t0);
  z3 = fadd(z3, t1);
  return Point{x3, y3, z3};
}

Point infinity() { return Point{Elem{{0, 0, 0, 0}}, kP.one, Elem{{0, 0, 0, 0}}}; }

void cmovPoint(Point& r, const Point& a, uint64_t bit) {
  const uint64_t m = 0 - bit;
  for (int i = 0; i < 4; ++i) {
    r.x.v[i] ^= m & (r.x.v[i] ^ a.x.v[i]);
    r.y.v[i] ^= m & (r.y.v[i] ^ a.y.v[i]);
    r.z.v[i] ^= m & (r.z.v[i] ^ a.z.v[i]);
  }
}

bool affine(Elem& x, Elem& y, const Point& p) {
  if (isZero(p.z)) return false;
  const Elem zi = minvert(p.z, kP);
  x = fmul(p.x, zi);
  y = fmul(p.y, zi);
  return true;
}

// y^2 = x^3 - 3x + b.
bool onCurve(const Elem& x, const Elem& y) {
  Elem rhs = fmul(fmul(x, x), x);
  rhs = fsub(rhs, fadd(fadd(x, x), x));
  rhs = fadd(rhs, kB);
  return equal(fmul(y, y), rhs);
}

}  // namespace

bool decodePoint(Point& out, const uint8_t* in, size_t n) {
  if (!in) return false;
  Elem x, y;
  if (n == 65 && in[0] == 4) {
    if (!loadBelow(x, in + 1, kP) || !loadBelow(y, in + 33, kP)) return false;
    x = toMont(x, kP);
    y = toMont(y, kP);
  } else if (n == 33 && (in[0] == 2 || in[0] == 3)) {
    if (!loadBelow(x, in + 1, kP)) return false;
    x = toMont(x, kP);
    Elem rhs = fadd(fsub(fmul(fmul(x, x), x), fadd(fadd(x, x), x)), kB);
    // p = 3 mod 4: a square root is rhs^((p + 1) / 4).
    const uint64_t e[4] = {0x0000000000000000ULL, 0x0000000040000000ULL, 0x4000000000000000ULL,
                           0x3fffffffc0000000ULL};
    y = mpow(rhs, e, kP);
    if ((fromMont(y, kP).v[0] & 1) != (in[0] & 1u)) y = fsub(Elem{{0, 0, 0, 0}}, y);
  } else {
    return false;
  }
  if (!onCurve(x, y)) return false;
  out = Point{x, y, kP.one};
  return true;
}

bool encodePoint(uint8_t out[65], const Point& p) {
  Elem x, y;
  if (!affine(x, y, p)) return false;
  out[0] = 4;
  storeBytes(out + 1, fromMont(x, kP));
  storeBytes(out + 33, fromMont(y, kP));
  return true;
}

namespace {

// Window value i of k: bits 4i to 4i + 3 (k is big-endian).
uint64_t nibbleAt(const uint8_t k[32], int i) { return (k[31 - (i >> 1)] >> ((i & 1) * 4)) & 15; }

// The entry idx of a 16-entry row, reading every entry.
Point selectPoint(const Point* row, uint64_t idx) {
  Point t = row[0];
  for (uint64_t j = 1; j < 16; ++j) cmovPoint(t, row[j], ((idx ^ j) - 1) >> 63);
  return t;
}

// Row i holds j * 16^i * G for j = 0 .. 15.
struct BaseTable {
  Point row[64][16];
};

BaseTable buildBaseTable() {
  BaseTable t;
  Point g{kGx, kGy, kP.one};
  for (int i = 0; i < 64; ++i) {
    t.row[i][0] = infinity();
    for (int j = 1; j < 16; ++j) t.row[i][j] = add(t.row[i][j - 1], g);
    for (int d = 0; d < 4; ++d) g = add(g, g);
  }
  return t;
}

const BaseTable& baseTable() {
  static const BaseTable table = buildBaseTable();
  return table;
}

}  // namespace

Point scalarMult(const Point& p, const uint8_t k[32]) {
  Point table[16];
  table[0] = infinity();
  for (int i = 1; i < 16; ++i) table[i] = add(table[i - 1], p);
  Point q = infinity();
  for (int i = 63; i >= 0; --i) {
    for (int d = 0; d < 4; ++d) q = add(q, q);
    q = add(q, selectPoint(table, nibbleAt(k, i)));
  }
  return q;
}

// Sixty-four additions of table entries, no doublings.
Point baseMult(const uint8_t k[32]) {
  const BaseTable& t = baseTable();
  Point q = infinity();
  for (int i = 0; i < 64; ++i) q = add(q, selectPoint(t.row[i], nibbleAt(k, i)));
  return q;
}

bool ecdh(uint8_t secret32[32], const uint8_t priv32[32], const uint8_t* peer, size_t peerLen) {
  Point q;
  Elem d;
  if (!secret32 || !priv32 || !decodePoint(q, peer, peerLen)) return false;
  if (!loadBelow(d, priv32, kN) || isZero(d)) return false;
  Elem x, y;
  if (!affine(x, y, scalarMult(q, priv32))) return false;
  storeBytes(secret32, fromMont(x, kP));
  return true;
}

bool ecdsaSign(uint8_t sig64[64], const uint8_t* digest, size_t digestLen, const uint8_t priv32[32]) {
  Elem d;
  if (!sig64 || !priv32 || (!digest && digestLen)) return false;
  if (!loadBelow(d, priv32, kN) || isZero(d)) return false;
  const Elem e = digestModN(digest, digestLen);
  const Elem dm = toMont(d, kN), em = toMont(e, kN);
  // A candidate nonce is kept only when it lies in [1, n - 1], so the nonce
  // is uniform below n; a rejection happens with probability about 2^-32.
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint8_t kb[32];
    Elem k;
    if (!randomFill(sizeof kb, kb)) return false;
    const bool usable = loadBelow(k, kb, kN) && !isZero(k);
    if (!usable) continue;
    Elem x{}, y{};
    const bool finite = affine(x, y, baseMult(kb));
    uint8_t xb[32];
    storeBytes(xb, fromMont(x, kP));
    const Elem r = reduceModN(xb);
    if (!finite || isZero(r)) continue;
    const Elem kinv = minvert(toMont(k, kN), kN);
    const Elem s = fromMont(mmul(kinv, madd(em, mmul(toMont(r, kN), dm, kN), kN), kN), kN);
    secureZero(kb, sizeof kb);
    secureZero(&k, sizeof k);
    if (isZero(s)) continue;
    storeBytes(sig64, r);
    storeBytes(sig64 + 32, s);
    return true;
  }
  return false;
}

bool ecdsaVerify(const uint8_t* digest, size_t digestLen, const uint8_t r[32], const uint8_t s[32],
                 const Point& pub) {
  Elem re, se;
  if (!r || !s || (!digest && digestLen)) return false;
  if (!loadBelow(re, r, kN) || isZero(re) || !loadBelow(se, s, kN) || isZero(se)) return false;
  const Elem e = digestModN(digest, digestLen);
  const Elem w = minvert(toMont(se, kN), kN);
  // e and r are plain and w carries the Montgomery factor, so the products
  // come out plain.
  uint8_t u1[32], u2[32];
  storeBytes(u1, mmul(e, w, kN));
  storeBytes(u2, mmul(re, w, kN));
  const Point sum = add(baseMult(u1), scalarMult(pub, u2));
  Elem x, y;
  if (!affine(x, y, sum)) return false;
  uint8_t xb[32];
  storeBytes(xb, fromMont(x, kP));
  const Elem xn = reduceModN(xb);
  return equal(xn, re);
}

}  // namespace p256
}  // namespace varnok
