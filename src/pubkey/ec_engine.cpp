// Fixed-size curve arithmetic. A field element or scalar is N 64-bit limbs
// (least significant first) in Montgomery form; N is the smallest count that
// holds the curve's prime. Secret scalars use homogeneous projective points
// (X : Y : Z) with (0 : 1 : 0) at infinity, complete formulas and masked
// table reads, so they go through the same operations whatever their value
// (on P-256, k G adds affine comb entries in Jacobian coordinates, where
// the scalar's range rules out the exceptional sums and masks handle the
// rest); verification, whose scalars are public, uses Jacobian coordinates
// and signed windows with branches.
#include "pubkey/ec_engine.h"

#include <cstring>
#include <memory>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif
#include <mutex>

#include "core/str_utils.h"
#include "pubkey/ec_modinv.h"
#include "pubkey/p256_field.h"
#include "crypto/cpu_ext.h"

namespace varnok {
namespace ec {

namespace {

using u128 = unsigned __int128;

// The field operations are small and hot: inlined into the point formulas.
// Forced inlining keeps the limb loops flat in the plain build; under the
// sanitizers it makes compiling this file take many minutes, so there it is a
// hint only.
#if defined(__SANITIZE_ADDRESS__)
#define EC_INLINE inline
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EC_INLINE inline
#endif
#endif
#ifndef EC_INLINE
#define EC_INLINE inline __attribute__((always_inline))
#endif

// Add and subtract with carry; the intrinsics keep the carry chain in the
// flags register.
EC_INLINE uint8_t addc(uint8_t c, uint64_t a, uint64_t b, uint64_t* out) {
#if defined(__x86_64__)
  unsigned long long o;
  c = _addcarry_u64(c, a, b, &o);
  *out = o;
  return c;
#else
  const u128 x = (u128)a + b + c;
  *out = static_cast<uint64_t>(x);
  return static_cast<uint8_t>(x >> 64);
#endif
}

EC_INLINE uint8_t subb(uint8_t c, uint64_t a, uint64_t b, uint64_t* out) {
#if defined(__x86_64__)
  unsigned long long o;
  c = _subborrow_u64(c, a, b, &o);
  *out = o;
  return c;
#else
  const u128 x = (u128)a - b - c;
  *out = static_cast<uint64_t>(x);
  return static_cast<uint8_t>(x >> 64) & 1;
#endif
}

template <int N>
struct Fe {
  uint64_t v[N];
};

template <int N>
Fe<N> zeroFe() {
  Fe<N> r;
  for (int i = 0; i < N; ++i) r.v[i] = 0;
  return r;
}

template <int N>
uint64_t isZeroMask(const Fe<N>& a) {
  uint64_t acc = 0;
  for (int i = 0; i < N; ++i) acc |= a.v[i];
  return ((acc | (0 - acc)) >> 63) - 1;  // all ones when zero
}

template <int N>
bool feEqual(const Fe<N>& a, const Fe<N>& b) {
  uint64_t acc = 0;
  for (int i = 0; i < N; ++i) acc |= a.v[i] ^ b.v[i];
  return acc == 0;
}

// r = a when mask is all ones, unchanged when zero.
template <int N>
void feCmov(Fe<N>& r, const Fe<N>& a, uint64_t mask) {
  for (int i = 0; i < N; ++i) r.v[i] ^= mask & (r.v[i] ^ a.v[i]);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

template <int N>
Fe<N> feFromHex(const char* hex) {
  Fe<N> r = zeroFe<N>();
  const size_t len = strlen(hex);
  for (size_t i = 0; i < len && i < static_cast<size_t>(16 * N); ++i) {
    const uint64_t d = static_cast<uint64_t>(hexDigit(hex[len - 1 - i]));
    r.v[i / 16] |= d << (4 * (i % 16));
  }
  return r;
}

template <int N>
int feBits(const Fe<N>& a) {
  for (int i = N - 1; i >= 0; --i)
    if (a.v[i]) return 64 * i + 64 - __builtin_clzll(a.v[i]);
  return 0;
}

template <int N>
bool feBit(const Fe<N>& a, int i) {
  return (a.v[i >> 6] >> (i & 63)) & 1;
}

// Big-endian bytes (len <= 8N) to limbs.
template <int N>
Fe<N> feFromBytes(const uint8_t* in, size_t len) {
  Fe<N> r = zeroFe<N>();
  for (size_t i = 0; i < len; ++i) {
    const size_t bit = 8 * (len - 1 - i);
    if (bit < static_cast<size_t>(64 * N)) r.v[bit / 64] |= static_cast<uint64_t>(in[i]) << (bit % 64);
  }
  return r;
}

template <int N>
void feToBytes(const Fe<N>& a, uint8_t* out, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    const size_t bit = 8 * (len - 1 - i);
    out[i] = bit < static_cast<size_t>(64 * N) ? static_cast<uint8_t>(a.v[bit / 64] >> (bit % 64)) : 0;
  }
}

// a < b as a mask, without branches on the values.
template <int N>
uint64_t ltMask(const Fe<N>& a, const Fe<N>& b) {
  uint64_t borrow = 0;
  for (int i = 0; i < N; ++i) {
    const u128 x = (u128)a.v[i] - b.v[i] - borrow;
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  return 0 - borrow;
}

// Arithmetic modulo an odd m below 2^(64N).
template <int N>
struct Mod {
  Fe<N> m;
  uint64_t minv = 0;  // -m^-1 mod 2^64
  Fe<N> one;          // R mod m, R = 2^(64N)
  Fe<N> r2;           // R^2 mod m
  int bits = 0;
  bool p256 = false;  // m is the P-256 prime: reduction by shifts
  DivstepInverse<N> divsteps;

  void init(const Fe<N>& modulus) {
    m = modulus;
    bits = feBits(m);
    uint64_t inv = 1;
    for (int i = 0; i < 7; ++i) inv *= 2 - m.v[0] * inv;
    minv = 0 - inv;
    Fe<N> x = zeroFe<N>();
    x.v[0] = 1;
    for (int i = 0; i < 64 * N; ++i) x = add(x, x);
    one = x;
    for (int i = 0; i < 64 * N; ++i) x = add(x, x);
    r2 = x;
    p256 = N == 4 && m.v[0] == ~0ULL && m.v[1] == 0xffffffffULL && m.v[2] == 0 && m.v[3] == 0xffffffff00000001ULL;
    divsteps.init(m.v);
  }

  // t (with the extra top word) minus m when that does not go negative.
  EC_INLINE Fe<N> reduceOnce(const uint64_t* t, uint64_t top) const {
#if VN_P256F_HAVE_MOD_ASM
    if constexpr (N == 4) {
      const uint64_t w[5] = {t[0], t[1], t[2], t[3], top};
      Fe<N> r;
      p256f::reduceMod(r.v, w, m.v);
      return r;
    }
#endif
    Fe<N> d, r;
    uint8_t borrow = 0;
    for (int i = 0; i < N; ++i) borrow = subb(borrow, t[i], m.v[i], &d.v[i]);
    uint64_t dummy;
    borrow = subb(borrow, top, 0, &dummy);
    // Went negative: add m back. A carry chain rather than a masked select
    // of t or d: the compiler makes vector code of that select, and the point
    // formulas ran far slower with it.
    const uint64_t mask = 0 - static_cast<uint64_t>(borrow);
    uint8_t c = 0;
    for (int i = 0; i < N; ++i) c = addc(c, d.v[i], m.v[i] & mask, &r.v[i]);
    return r;
  }

  EC_INLINE Fe<N> add(const Fe<N>& a, const Fe<N>& b) const {
#if VN_P256F_HAVE_MOD_ASM
    if constexpr (N == 4) {
      Fe<N> r;
      p256f::addMod(r.v, a.v, b.v, m.v);
      return r;
    }
#endif
    uint64_t t[N];
    uint8_t c = 0;
    for (int i = 0; i < N; ++i) c = addc(c, a.v[i], b.v[i], &t[i]);
    return reduceOnce(t, c);
  }

  EC_INLINE Fe<N> sub(const Fe<N>& a, const Fe<N>& b) const {
#if VN_P256F_HAVE_MOD_ASM
    if constexpr (N == 4) {
      Fe<N> r;
      p256f::subMod(r.v, a.v, b.v, m.v);
      return r;
    }
#endif
    Fe<N> t, r;
    uint8_t borrow = 0;
    for (int i = 0; i < N; ++i) borrow = subb(borrow, a.v[i], b.v[i], &t.v[i]);
    const uint64_t mask = 0 - static_cast<uint64_t>(borrow);
    uint8_t c = 0;
    for (int i = 0; i < N; ++i) c = addc(c, t.v[i], m.v[i] & mask, &r.v[i]);
    return r;
  }

  Fe<N> neg(const Fe<N>& a) const { return sub(zeroFe<N>(), a); }

  // row = a * b as N + 1 words.
  static EC_INLINE void mulRow(const uint64_t* a, uint64_t b, uint64_t* row) {
    uint64_t lo[N], hi[N];
    for (int j = 0; j < N; ++j) {
      const u128 p = (u128)a[j] * b;
      lo[j] = static_cast<uint64_t>(p);
      hi[j] = static_cast<uint64_t>(p >> 64);
    }
    row[0] = lo[0];
    uint8_t c = 0;
    for (int j = 1; j < N; ++j) c = addc(c, lo[j], hi[j - 1], &row[j]);
    addc(c, hi[N - 1], 0, &row[N]);
  }

  // Montgomery product a * b / R mod m (interleaved rows).
  EC_INLINE Fe<N> mul(const Fe<N>& a, const Fe<N>& b) const {
    if constexpr (N == 4) {
      if (p256) return mulP256(a, b);
    }
    uint64_t t[N + 2];
    for (int i = 0; i < N + 2; ++i) t[i] = 0;
    uint64_t row[N + 1];
    for (int i = 0; i < N; ++i) {
      mulRow(a.v, b.v[i], row);
      uint8_t c = 0;
      for (int j = 0; j <= N; ++j) c = addc(c, t[j], row[j], &t[j]);
      t[N + 1] = c;
      mulRow(m.v, t[0] * minv, row);
      c = 0;
      for (int j = 0; j <= N; ++j) c = addc(c, t[j], row[j], &t[j]);
      t[N + 1] += c;
      for (int j = 0; j <= N; ++j) t[j] = t[j + 1];
    }
    return reduceOnce(t, t[N]);
  }

  // The P-256 prime's product and square reduce by shifts (p256_field.h).
  EC_INLINE Fe<N> mulP256(const Fe<N>& a, const Fe<N>& b) const {
    uint64_t t[5];
    p256f::mul(t, a.v, b.v);
    return reduceOnce(t, t[4]);
  }

  EC_INLINE Fe<N> sqrP256(const Fe<N>& a) const {
    uint64_t t[5];
    p256f::sqr(t, a.v);
    return reduceOnce(t, t[4]);
  }

  EC_INLINE Fe<N> sqr(const Fe<N>& a) const {
    if constexpr (N == 4) {
      if (p256) return sqrP256(a);
    }
    return mul(a, a);
  }
  Fe<N> toMont(const Fe<N>& a) const { return mul(a, r2); }
  Fe<N> fromMont(const Fe<N>& a) const {
    Fe<N> o = zeroFe<N>();
    o.v[0] = 1;
    return mul(a, o);
  }

  // a^e for a public exponent, 4-bit fixed windows (the time does not
  // depend on a).
  Fe<N> pow(const Fe<N>& a, const Fe<N>& e) const {
    Fe<N> table[16];
    table[0] = one;
    for (int i = 1; i < 16; ++i) table[i] = mul(table[i - 1], a);
    const int top = (feBits(e) + 3) / 4;
    Fe<N> r = one;
    for (int w = top - 1; w >= 0; --w) {
      for (int d = 0; d < 4; ++d) r = sqr(r);
      const unsigned digit = static_cast<unsigned>((e.v[(4 * w) >> 6] >> ((4 * w) & 63)) & 15);
      if (digit) r = mul(r, table[digit]);
    }
    return r;
  }

  Fe<N> sqrTimes(Fe<N> a, int k) const {
    for (int i = 0; i < k; ++i) a = sqr(a);
    return a;
  }

  // a^(p-2) for the P-256 prime, p - 2 = ffffffff 00000001 0^96 ffffffff
  // ffffffff fffffffd (32-bit words): 255 squarings and 13 products, built
  // from t_k = a^(2^k - 1).
  Fe<N> invP256(const Fe<N>& a) const {
    const Fe<N> t2 = mul(sqr(a), a);
    const Fe<N> t4 = mul(sqrTimes(t2, 2), t2);
    const Fe<N> t8 = mul(sqrTimes(t4, 4), t4);
    const Fe<N> t16 = mul(sqrTimes(t8, 8), t8);
    const Fe<N> t24 = mul(sqrTimes(t16, 8), t8);
    const Fe<N> t28 = mul(sqrTimes(t24, 4), t4);
    const Fe<N> t30 = mul(sqrTimes(t28, 2), t2);
    const Fe<N> t32 = mul(sqrTimes(t30, 2), t2);
    Fe<N> r = mul(sqrTimes(t32, 32), a);
    r = sqrTimes(r, 96);
    r = mul(sqrTimes(r, 32), t32);
    r = mul(sqrTimes(r, 32), t32);
    r = mul(sqrTimes(r, 30), t30);
    return mul(sqrTimes(r, 2), a);
  }

  // The inverse in Montgomery form, (a R)^-1 R^2 = a^-1 R, by division
  // steps; 0 stays 0.
  Fe<N> inv(const Fe<N>& a) const {
    Fe<N> r;
    divsteps.invert(a.v, r2.v, r.v);
    return r;
  }

  // Fermat inversion; m is prime. 0 stays 0.
  Fe<N> invFermat(const Fe<N>& a) const {
    if (N == 4 && p256) return invP256(a);
    Fe<N> e = m;
    uint64_t borrow = 2;
    for (int i = 0; i < N && borrow; ++i) {
      const uint64_t old = e.v[i];
      e.v[i] = old - borrow;
      borrow = old < borrow ? 1 : 0;
    }
    return pow(a, e);
  }

  // Plain value below m from big-endian bytes; false when not below m.
  bool loadBelow(Fe<N>& out, const uint8_t* in, size_t len) const {
    out = feFromBytes<N>(in, len);
    for (size_t i = 0; i + 8 * N < len; ++i)
      if (in[i]) return false;
    return ltMask(out, m) != 0;
  }

  // A plain value below 2m reduced once.
  Fe<N> reducePlain(const Fe<N>& a) const { return reduceOnce(a.v, 0); }
};

template <int N>
struct Pt {
  Fe<N> x, y, z;
};

template <int N>
void ptCmov(Pt<N>& r, const Pt<N>& a, uint64_t mask) {
  feCmov(r.x, a.x, mask);
  feCmov(r.y, a.y, mask);
  feCmov(r.z, a.z, mask);
}

#if defined(__x86_64__)
// The affine entry mag (1..32) of a 32-entry P-256 comb row (x then y, four
// limbs each, 64 bytes an entry) into out[0..7]; zeros when mag is 0. Every
// entry is loaded and masked, whatever mag is.
__attribute__((target("avx2"))) void scanRowAvx2(const uint64_t* row, uint32_t mag, uint64_t* out) {
  const __m256i want = _mm256_set1_epi32(static_cast<int>(mag));
  __m256i x = _mm256_setzero_si256(), y = _mm256_setzero_si256();
  __m256i j = _mm256_set1_epi32(1);
  const __m256i step = _mm256_set1_epi32(1);
  for (int e = 0; e < 32; ++e) {
    const __m256i mask = _mm256_cmpeq_epi32(want, j);
    const __m256i* entry = reinterpret_cast<const __m256i*>(row + 8 * e);
    x = _mm256_or_si256(x, _mm256_and_si256(mask, _mm256_loadu_si256(entry)));
    y = _mm256_or_si256(y, _mm256_and_si256(mask, _mm256_loadu_si256(entry + 1)));
    j = _mm256_add_epi32(j, step);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), x);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), y);
}
#endif

template <int N>
class CurveN : public CurveOps {
 public:
  explicit CurveN(const CurveInfo& info) {
    m_fs = info.fieldSize;
    m_p.init(feFromHex<N>(info.p));
    m_n.init(feFromHex<N>(info.n));
    m_nBits = static_cast<uint32_t>(m_n.bits);
    m_nBytes = (m_nBits + 7) / 8;
    m_aMinus3 = info.aIsMinus3;
    const Fe<N> a = info.aIsMinus3 ? m_p.sub(m_p.m, feFromHex<N>("3")) : feFromHex<N>(info.a);
    m_a = m_p.toMont(a);
    m_b = m_p.toMont(feFromHex<N>(info.b));
    m_b3 = m_p.add(m_p.add(m_b, m_b), m_b);
    m_g = Pt<N>{m_p.toMont(feFromHex<N>(info.gx)), m_p.toMont(feFromHex<N>(info.gy)), m_p.one};
    m_windows = static_cast<int>((m_nBits + 3) / 4);
    m_jacComb = N == 4 && m_p.p256 && m_aMinus3;
#if defined(__x86_64__)
    m_avx2Scan = N == 4 && cpu::hasAvx2();
#endif
    buildComb();
    buildOddMultiples();
  }

  bool decode(const uint8_t* in, size_t n, uint8_t* xy) const override {
    Pt<N> pt;
    if (!decodePt(in, n, pt)) return false;
    return storeAffine(pt, xy);
  }

  bool onCurve(const uint8_t* xy) const override {
    Fe<N> x, y;
    if (!m_p.loadBelow(x, xy, m_fs) || !m_p.loadBelow(y, xy + m_fs, m_fs)) return false;
    return curveEquation(m_p.toMont(x), m_p.toMont(y));
  }

  bool mulBase(const uint8_t* k, uint8_t* xy) const override {
    Fe<N> s = scalarFromBytes(k);
    const bool ok = storeAffine(baseMult(s), xy);
    secureZero(&s, sizeof s);
    return ok;
  }

  bool mul(const uint8_t* pxy, const uint8_t* k, uint8_t* xy) const override {
    Pt<N> p;
    if (!loadAffine(pxy, p)) return false;
    Fe<N> s = scalarFromBytes(k);
    const bool ok = storeAffine(scalarMult(p, s, true), xy);
    secureZero(&s, sizeof s);
    return ok;
  }

  bool mulAdd(const uint8_t* axy, const uint8_t* kA, const uint8_t* bxy, const uint8_t* kB,
              uint8_t* xy) const override {
    Pt<N> a, b;
    if (!loadAffine(axy, a) || !loadAffine(bxy, b)) return false;
    // With the generator first, the double multiplication of verification.
    if (feEqual(a.x, m_g.x) && feEqual(a.y, m_g.y))
      return storeAffine(jacToPt(doubleMult(scalarFromBytes(kA), Jac{b.x, b.y, b.z}, scalarFromBytes(kB))), xy);
    return storeAffine(add(scalarMult(a, scalarFromBytes(kA), false), scalarMult(b, scalarFromBytes(kB), false)),
                       xy);
  }

  bool sign(const uint8_t* d, const uint8_t* digest, size_t digestLen, const RandomFn& rng, bool lowS, uint8_t* r,
            uint8_t* s) const override {
    uint8_t nonce[72];
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (!randomScalar(rng, nonce)) return false;
      const bool ok = signWithNonce(d, digest, digestLen, nonce, lowS, r, s);
      secureZero(nonce, sizeof nonce);
      if (ok) return true;
    }
    return false;
  }

  bool signWithNonce(const uint8_t* d, const uint8_t* digest, size_t digestLen, const uint8_t* nonce, bool lowS,
                     uint8_t* r, uint8_t* s) const override {
    Fe<N> dk, k;
    if (!m_n.loadBelow(dk, d, m_fs) || isZeroMask(dk)) return false;
    if (!m_n.loadBelow(k, nonce, m_fs) || isZeroMask(k)) return false;
    Fe<N> rx;
    if (m_jacComb) {
      // x = X / Z^2 straight from the comb's Jacobian sum.
      const Jac kg = baseMultJac(k);
      if (isZeroMask(kg.z)) return false;
      rx = fmul(kg.x, m_p.sqr(m_p.inv(kg.z)));
    } else if (!affineX(baseMult(k), rx)) {
      return false;
    }
    const Fe<N> rr = m_n.reducePlain(m_p.fromMont(rx));
    bool ok = !isZeroMask(rr);
    const Fe<N> e = digestScalar(digest, digestLen);
    // s = k^-1 (e + r d); products of a Montgomery and a plain value are plain.
    const Fe<N> km = m_n.toMont(k);
    const Fe<N> kinv = m_n.inv(km);
    const Fe<N> rd = m_n.mul(m_n.toMont(rr), dk);
    Fe<N> ss = m_n.mul(kinv, m_n.add(e, rd));
    ok = ok && !isZeroMask(ss);
    if (lowS) {
      const Fe<N> neg = m_n.sub(m_n.m, ss);
      feCmov(ss, neg, ltMask(neg, ss));
    }
    secureZero(&dk, sizeof dk);
    secureZero(&k, sizeof k);
    if (!ok) return false;
    feToBytes(rr, r, m_fs);
    feToBytes(ss, s, m_fs);
    return true;
  }

  bool verify(const uint8_t* pubXy, const uint8_t* digest, size_t digestLen, const uint8_t* r,
              const uint8_t* s) const override {
    Pt<N> q;
    Fe<N> rr, ss;
    if (!loadAffine(pubXy, q)) return false;
    if (!m_n.loadBelow(rr, r, m_fs) || isZeroMask(rr) || !m_n.loadBelow(ss, s, m_fs) || isZeroMask(ss))
      return false;
    const Fe<N> e = digestScalar(digest, digestLen);
    const Fe<N> w = m_n.inv(m_n.toMont(ss));
    // e and r are plain and w is Montgomery: the products come out plain.
    const Fe<N> u1 = m_n.mul(e, w), u2 = m_n.mul(rr, w);
    const Jac v = doubleMult(u1, Jac{q.x, q.y, q.z}, u2);
    if (isZeroMask(v.z)) return false;
    // x(V) mod n = r: X = r Z^2, or X = (r + n) Z^2 when r + n is below p.
    const Fe<N> zz = m_p.sqr(v.z);
    if (ltMask(rr, m_p.m) && feEqual(v.x, fmul(m_p.toMont(rr), zz))) return true;
    Fe<N> rn;
    uint8_t c = 0;
    for (int i = 0; i < N; ++i) c = addc(c, rr.v[i], m_n.m.v[i], &rn.v[i]);
    return c == 0 && ltMask(rn, m_p.m) && feEqual(v.x, fmul(m_p.toMont(rn), zz));
  }

  bool randomScalar(const RandomFn& rng, uint8_t* k) const override {
    // Rejection sampling of nBits-bit values: uniform below n.
    const unsigned topBits = m_nBits % 8;
    const size_t pad = m_fs - m_nBytes;
    for (int attempt = 0; attempt < 256; ++attempt) {
      memset(k, 0, m_fs);
      if (!rng(k + pad, m_nBytes)) return false;
      if (topBits) k[pad] &= static_cast<uint8_t>((1u << topBits) - 1);
      if (scalarInRange(k)) return true;
    }
    return false;
  }

  bool scalarInRange(const uint8_t* k) const override {
    Fe<N> v;
    const bool ok = m_n.loadBelow(v, k, m_fs) && !isZeroMask(v);
    secureZero(&v, sizeof v);
    return ok;
  }

 private:
  Pt<N> infinity() const { return Pt<N>{zeroFe<N>(), m_p.one, zeroFe<N>()}; }

  EC_INLINE Fe<N> fmul(const Fe<N>& a, const Fe<N>& b) const { return m_p.mul(a, b); }
  EC_INLINE Fe<N> fadd(const Fe<N>& a, const Fe<N>& b) const { return m_p.add(a, b); }
  EC_INLINE Fe<N> fsub(const Fe<N>& a, const Fe<N>& b) const { return m_p.sub(a, b); }

  Pt<N> add(const Pt<N>& p, const Pt<N>& q) const { return m_aMinus3 ? addMinus3(p, q) : addGeneral(p, q); }
  Pt<N> dbl(const Pt<N>& p) const { return m_aMinus3 ? dblMinus3(p) : addGeneral(p, p); }

  // Doubling for a = -3, complete like the addition.
  Pt<N> dblMinus3(const Pt<N>& p) const {
    Fe<N> t0 = m_p.sqr(p.x), t1 = m_p.sqr(p.y), t2 = m_p.sqr(p.z);
    Fe<N> t3 = fmul(p.x, p.y);
    t3 = fadd(t3, t3);
    Fe<N> z3 = fmul(p.x, p.z);
    z3 = fadd(z3, z3);
    Fe<N> y3 = fmul(m_b, t2);
    y3 = fsub(y3, z3);
    Fe<N> x3 = fadd(y3, y3);
    y3 = fadd(x3, y3);
    x3 = fsub(t1, y3);
    y3 = fadd(t1, y3);
    y3 = fmul(x3, y3);
    x3 = fmul(x3, t3);
    t3 = fadd(t2, t2);
    t2 = fadd(t2, t3);
    z3 = fmul(m_b, z3);
    z3 = fsub(z3, t2);
    z3 = fsub(z3, t0);
    t3 = fadd(z3, z3);
    z3 = fadd(z3, t3);
    t3 = fadd(t0, t0);
    t0 = fadd(t3, t0);
    t0 = fsub(t0, t2);
    t0 = fmul(t0, z3);
    y3 = fadd(y3, t0);
    t0 = fmul(p.y, p.z);
    t0 = fadd(t0, t0);
    z3 = fmul(t0, z3);
    x3 = fsub(x3, z3);
    z3 = fmul(t0, t1);
    z3 = fadd(z3, z3);
    z3 = fadd(z3, z3);
    return Pt<N>{x3, y3, z3};
  }

  // Complete addition for a = -3.
  Pt<N> addMinus3(const Pt<N>& p, const Pt<N>& q) const {
    Fe<N> t0 = fmul(p.x, q.x), t1 = fmul(p.y, q.y), t2 = fmul(p.z, q.z);
    Fe<N> t3 = fmul(fadd(p.x, p.y), fadd(q.x, q.y));
    Fe<N> t4 = fadd(t0, t1);
    t3 = fsub(t3, t4);
    t4 = fmul(fadd(p.y, p.z), fadd(q.y, q.z));
    Fe<N> x3 = fadd(t1, t2);
    t4 = fsub(t4, x3);
    x3 = fmul(fadd(p.x, p.z), fadd(q.x, q.z));
    Fe<N> y3 = fadd(t0, t2);
    y3 = fsub(x3, y3);
    Fe<N> z3 = fmul(m_b, t2);
    x3 = fsub(y3, z3);
    z3 = fadd(x3, x3);
    x3 = fadd(x3, z3);
    z3 = fsub(t1, x3);
    x3 = fadd(t1, x3);
    y3 = fmul(m_b, y3);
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
    return Pt<N>{x3, y3, z3};
  }

  // Complete addition for any a (b3 = 3b).
  Pt<N> addGeneral(const Pt<N>& p, const Pt<N>& q) const {
    Fe<N> t0 = fmul(p.x, q.x), t1 = fmul(p.y, q.y), t2 = fmul(p.z, q.z);
    Fe<N> t3 = fmul(fadd(p.x, p.y), fadd(q.x, q.y));
    Fe<N> t4 = fadd(t0, t1);
    t3 = fsub(t3, t4);
    t4 = fmul(fadd(p.x, p.z), fadd(q.x, q.z));
    Fe<N> t5 = fadd(t0, t2);
    t4 = fsub(t4, t5);
    t5 = fmul(fadd(p.y, p.z), fadd(q.y, q.z));
    Fe<N> x3 = fadd(t1, t2);
    t5 = fsub(t5, x3);
    Fe<N> z3 = fmul(m_a, t4);
    x3 = fmul(m_b3, t2);
    z3 = fadd(x3, z3);
    x3 = fsub(t1, z3);
    z3 = fadd(t1, z3);
    Fe<N> y3 = fmul(x3, z3);
    t1 = fadd(t0, t0);
    t1 = fadd(t1, t0);
    t2 = fmul(m_a, t2);
    t4 = fmul(m_b3, t4);
    t1 = fadd(t1, t2);
    t2 = fsub(t0, t2);
    t2 = fmul(m_a, t2);
    t4 = fadd(t4, t2);
    t0 = fmul(t1, t4);
    y3 = fadd(y3, t0);
    t0 = fmul(t5, t4);
    x3 = fmul(t3, x3);
    x3 = fsub(x3, t0);
    t0 = fmul(t3, t1);
    z3 = fmul(t5, z3);
    z3 = fadd(z3, t0);
    return Pt<N>{x3, y3, z3};
  }

  // Jacobian coordinates for the variable-time double multiplication of
  // verification (public scalars only): x = X / Z^2, y = Y / Z^3, Z = 0 at
  // infinity.
  struct Jac {
    Fe<N> x, y, z;
  };

  // a / 2 modulo p (a below p): a + p when odd, shifted right.
  EC_INLINE Fe<N> fhalf(const Fe<N>& a) const {
    const uint64_t odd = 0 - (a.v[0] & 1);
    Fe<N> t;
    uint8_t c = 0;
    for (int i = 0; i < N; ++i) c = addc(c, a.v[i], m_p.m.v[i] & odd, &t.v[i]);
    Fe<N> r;
    for (int i = 0; i + 1 < N; ++i) r.v[i] = (t.v[i] >> 1) | (t.v[i + 1] << 63);
    r.v[N - 1] = (t.v[N - 1] >> 1) | (static_cast<uint64_t>(c) << 63);
    return r;
  }

  // 2p for a = -3 without a branch (Z = 0 stays 0), 4M + 4S: with
  // M = 3 (X - Z^2)(X + Z^2) and S = 4 X Y^2 = X (2Y)^2, X3 = M^2 - 2S,
  // Y3 = M (S - X3) - (2Y)^4 / 2, Z3 = 2Y Z; few additions.
  EC_INLINE Jac jacDblMinus3(const Jac& p) const {
    const Fe<N> zz = m_p.sqr(p.z);
    Fe<N> mm = fmul(fsub(p.x, zz), fadd(p.x, zz));
    mm = fadd(mm, fadd(mm, mm));
    const Fe<N> y2 = fadd(p.y, p.y);
    const Fe<N> yy4 = m_p.sqr(y2);
    const Fe<N> sv = fmul(p.x, yy4);
    Jac r;
    r.x = fsub(m_p.sqr(mm), fadd(sv, sv));
    r.y = fsub(fmul(mm, fsub(sv, r.x)), fhalf(m_p.sqr(yy4)));
    r.z = fmul(y2, p.z);
    return r;
  }

  Jac jacDbl(const Jac& p) const {
    if (isZeroMask(p.z)) return p;
    if (m_aMinus3) return jacDblMinus3(p);
    Jac r;
    const Fe<N> xx = m_p.sqr(p.x), yy = m_p.sqr(p.y), yyyy = m_p.sqr(yy), zz = m_p.sqr(p.z);
    Fe<N> sv = fsub(fsub(m_p.sqr(fadd(p.x, yy)), xx), yyyy);
    sv = fadd(sv, sv);
    const Fe<N> mv = fadd(fadd(fadd(xx, xx), xx), fmul(m_a, m_p.sqr(zz)));
    r.x = fsub(m_p.sqr(mv), fadd(sv, sv));
    Fe<N> y8 = fadd(yyyy, yyyy);
    y8 = fadd(y8, y8);
    y8 = fadd(y8, y8);
    r.y = fsub(fmul(mv, fsub(sv, r.x)), y8);
    r.z = fsub(fsub(m_p.sqr(fadd(p.y, p.z)), yy), zz);
    return r;
  }

  // p + q; qAffine when q's Z is one.
  Jac jacAdd(const Jac& p, const Jac& q, bool qAffine) const {
    if (isZeroMask(p.z)) return q;
    if (isZeroMask(q.z)) return p;
    const Fe<N> z1z1 = m_p.sqr(p.z);
    Fe<N> u1 = p.x, s1 = p.y;
    if (!qAffine) {
      const Fe<N> z2z2 = m_p.sqr(q.z);
      u1 = fmul(p.x, z2z2);
      s1 = fmul(p.y, fmul(q.z, z2z2));
    }
    const Fe<N> u2 = fmul(q.x, z1z1), s2 = fmul(q.y, fmul(p.z, z1z1));
    const Fe<N> h = fsub(u2, u1), r = fsub(s2, s1);
    if (isZeroMask(h)) {
      if (isZeroMask(r)) return jacDbl(p);
      return Jac{m_p.one, m_p.one, zeroFe<N>()};
    }
    // X3 = R^2 - H^3 - 2 U1 H^2, Y3 = R (U1 H^2 - X3) - S1 H^3, Z3 = Z1 Z2 H.
    const Fe<N> hh = m_p.sqr(h), hhh = fmul(hh, h), v = fmul(u1, hh);
    Jac out;
    out.x = fsub(fsub(m_p.sqr(r), hhh), fadd(v, v));
    out.y = fsub(fmul(r, fsub(v, out.x)), fmul(s1, hhh));
    out.z = fmul(p.z, h);
    if (!qAffine) out.z = fmul(out.z, q.z);
    return out;
  }

  Jac jacNeg(const Jac& p) const { return Jac{p.x, m_p.neg(p.y), p.z}; }

  // Width-w signed digits of k, least significant first, each zero or odd
  // with |d| < 2^(w-1).
  static int recodeWnaf(const Fe<N>& kIn, int w, int8_t* out) {
    uint64_t k[N + 1];
    for (int i = 0; i < N; ++i) k[i] = kIn.v[i];
    k[N] = 0;
    int len = 0;
    const int full = 1 << w, half = 1 << (w - 1);
    for (;;) {
      uint64_t any = 0;
      for (int i = 0; i <= N; ++i) any |= k[i];
      if (!any) break;
      int d = 0;
      if (k[0] & 1) {
        d = static_cast<int>(k[0] & static_cast<uint64_t>(full - 1));
        if (d >= half) d -= full;
        uint8_t c = 0;
        if (d > 0) {
          c = subb(0, k[0], static_cast<uint64_t>(d), &k[0]);
          for (int i = 1; i <= N; ++i) c = subb(c, k[i], 0, &k[i]);
        } else {
          c = addc(0, k[0], static_cast<uint64_t>(-d), &k[0]);
          for (int i = 1; i <= N; ++i) c = addc(c, k[i], 0, &k[i]);
        }
      }
      out[len++] = static_cast<int8_t>(d);
      for (int i = 0; i < N; ++i) k[i] = (k[i] >> 1) | (k[i + 1] << 63);
      k[N] >>= 1;
    }
    return len;
  }

  static constexpr int kGWidth = 8;
  static constexpr int kQWidth = 5;

  // u1 G + u2 Q with interleaved signed windows (odd multiples of G
  // precomputed in affine form, of Q made per call).
  Jac doubleMult(const Fe<N>& u1, const Jac& q, const Fe<N>& u2) const {
    int8_t d1[64 * N + 2], d2[64 * N + 2];
    const int n1 = recodeWnaf(u1, kGWidth, d1), n2 = recodeWnaf(u2, kQWidth, d2);
    Jac qt[1 << (kQWidth - 2)];
    qt[0] = q;
    const Jac q2 = jacDbl(q);
    for (int i = 1; i < (1 << (kQWidth - 2)); ++i) qt[i] = jacAdd(qt[i - 1], q2, false);
    Jac acc{m_p.one, m_p.one, zeroFe<N>()};
    for (int i = (n1 > n2 ? n1 : n2) - 1; i >= 0; --i) {
      acc = jacDbl(acc);
      const int a = i < n1 ? d1[i] : 0, b = i < n2 ? d2[i] : 0;
      if (a > 0) acc = jacAdd(acc, m_gOdd[a / 2], true);
      if (a < 0) acc = jacAdd(acc, jacNeg(m_gOdd[-a / 2]), true);
      if (b > 0) acc = jacAdd(acc, qt[b / 2], false);
      if (b < 0) acc = jacAdd(acc, jacNeg(qt[-b / 2]), false);
    }
    return acc;
  }

  // G, 3G, 5G, ... in affine form (Z = one), with one inversion for all.
  void buildOddMultiples() {
    const int count = 1 << (kGWidth - 2);
    m_gOdd.reset(new Jac[count]);
    std::unique_ptr<Fe<N>[]> prefix(new Fe<N>[count]);
    const Jac g{m_g.x, m_g.y, m_p.one};
    const Jac g2 = jacDbl(g);
    m_gOdd[0] = g;
    prefix[0] = g.z;
    for (int i = 1; i < count; ++i) {
      m_gOdd[i] = jacAdd(m_gOdd[i - 1], g2, false);
      prefix[i] = fmul(prefix[i - 1], m_gOdd[i].z);
    }
    Fe<N> inv = m_p.inv(prefix[count - 1]);
    for (int i = count - 1; i >= 0; --i) {
      const Fe<N> zi = i ? fmul(inv, prefix[i - 1]) : inv, zi2 = m_p.sqr(zi);
      inv = fmul(inv, m_gOdd[i].z);
      Jac& e = m_gOdd[i];
      e = Jac{fmul(e.x, zi2), fmul(e.y, fmul(zi2, zi)), m_p.one};
    }
  }

  // y^2 = x^3 + a x + b, Montgomery inputs.
  bool curveEquation(const Fe<N>& x, const Fe<N>& y) const {
    const Fe<N> rhs = fadd(fmul(fadd(fmul(x, x), m_a), x), m_b);
    return feEqual(fmul(y, y), rhs);
  }

  bool loadAffine(const uint8_t* xy, Pt<N>& out) const {
    Fe<N> x, y;
    if (!m_p.loadBelow(x, xy, m_fs) || !m_p.loadBelow(y, xy + m_fs, m_fs)) return false;
    out = Pt<N>{m_p.toMont(x), m_p.toMont(y), m_p.one};
    return curveEquation(out.x, out.y);
  }

  bool affineX(const Pt<N>& p, Fe<N>& x) const {
    if (isZeroMask(p.z)) return false;
    x = fmul(p.x, m_p.inv(p.z));
    return true;
  }

  bool storeAffine(const Pt<N>& p, uint8_t* xy) const {
    if (isZeroMask(p.z)) return false;
    const Fe<N> zi = m_p.inv(p.z);
    feToBytes(m_p.fromMont(fmul(p.x, zi)), xy, m_fs);
    feToBytes(m_p.fromMont(fmul(p.y, zi)), xy + m_fs, m_fs);
    return true;
  }

  // A square root of a (Montgomery) when one exists.
  bool sqrtFe(const Fe<N>& a, Fe<N>& root) const {
    Fe<N> e = m_p.m;
    if ((m_p.m.v[0] & 3) == 3) {
      // (p + 1) / 4
      uint64_t c = 1;
      for (int i = 0; i < N; ++i) {
        const u128 x = (u128)e.v[i] + c;
        e.v[i] = static_cast<uint64_t>(x);
        c = static_cast<uint64_t>(x >> 64);
      }
      shiftRight(e, 2);
      root = m_p.pow(a, e);
    } else {
      root = tonelliShanks(a);
    }
    return feEqual(fmul(root, root), a);
  }

  static void shiftRight(Fe<N>& e, int bits) {
    for (int i = 0; i < N; ++i) e.v[i] = (e.v[i] >> bits) | (i + 1 < N ? e.v[i + 1] << (64 - bits) : 0);
  }

  // Square root for p = 1 mod 4 (public input, variable time).
  Fe<N> tonelliShanks(const Fe<N>& a) const {
    Fe<N> q = m_p.m;
    q.v[0] -= 1;
    int s = 0;
    while (!(q.v[0] & 1)) {
      shiftRight(q, 1);
      ++s;
    }
    Fe<N> pm1half = m_p.m;
    pm1half.v[0] -= 1;
    shiftRight(pm1half, 1);
    const Fe<N> minusOne = m_p.neg(m_p.one);
    Fe<N> z = m_p.one;
    while (!feEqual(m_p.pow(z, pm1half), minusOne)) z = m_p.add(z, m_p.one);
    Fe<N> c = m_p.pow(z, q);
    Fe<N> qp1half = q;
    {
      uint64_t carry = 1;
      for (int i = 0; i < N; ++i) {
        const u128 x = (u128)qp1half.v[i] + carry;
        qp1half.v[i] = static_cast<uint64_t>(x);
        carry = static_cast<uint64_t>(x >> 64);
      }
      shiftRight(qp1half, 1);
    }
    Fe<N> x = m_p.pow(a, qp1half), t = m_p.pow(a, q);
    int mm = s;
    while (!feEqual(t, m_p.one)) {
      if (isZeroMask(t)) return zeroFe<N>();
      int i = 0;
      Fe<N> t2 = t;
      while (!feEqual(t2, m_p.one) && i < mm) {
        t2 = m_p.sqr(t2);
        ++i;
      }
      if (i == mm) return zeroFe<N>();
      Fe<N> b = c;
      for (int j = 0; j < mm - i - 1; ++j) b = m_p.sqr(b);
      x = fmul(x, b);
      c = m_p.sqr(b);
      t = fmul(t, c);
      mm = i;
    }
    return x;
  }

  bool decodePt(const uint8_t* in, size_t n, Pt<N>& out) const {
    if (!in || n == 0) return false;
    Fe<N> x, y;
    const uint8_t form = in[0];
    if (n == 1 + 2 * m_fs && (form == 4 || form == 6 || form == 7)) {
      if (!m_p.loadBelow(x, in + 1, m_fs) || !m_p.loadBelow(y, in + 1 + m_fs, m_fs)) return false;
      if (form != 4 && (y.v[0] & 1) != (form & 1u)) return false;
      x = m_p.toMont(x);
      y = m_p.toMont(y);
    } else if (n == 1 + m_fs && (form == 2 || form == 3)) {
      if (!m_p.loadBelow(x, in + 1, m_fs)) return false;
      x = m_p.toMont(x);
      const Fe<N> rhs = fadd(fmul(fadd(fmul(x, x), m_a), x), m_b);
      if (!sqrtFe(rhs, y)) return false;
      if ((m_p.fromMont(y).v[0] & 1) != (form & 1u)) y = m_p.neg(y);
    } else {
      return false;
    }
    if (!curveEquation(x, y)) return false;
    out = Pt<N>{x, y, m_p.one};
    return true;
  }

  // The leftmost nBits bits of the digest, modulo n (plain).
  Fe<N> digestScalar(const uint8_t* digest, size_t digestLen) const {
    const size_t take = digestLen < m_nBytes ? digestLen : m_nBytes;
    Fe<N> e = digest ? feFromBytes<N>(digest, take) : zeroFe<N>();
    if (take == m_nBytes && m_nBits % 8) shiftRight(e, static_cast<int>(8 - m_nBits % 8));
    return m_n.reducePlain(e);
  }

  // Big-endian fieldSize bytes as a scalar below n (any value reduced).
  Fe<N> scalarFromBytes(const uint8_t* k) const {
    // Reduce through Montgomery form: (v mod n) = fromMont(toMont-ish). v may
    // exceed n by any amount below 2^(8 fs), so reduce with a multiplication.
    Fe<N> v = feFromBytes<N>(k, m_fs);
    Fe<N> r = m_n.mul(m_n.mul(v, m_n.r2), feOne());
    secureZero(&v, sizeof v);
    return r;
  }

  static Fe<N> feOne() {
    Fe<N> o = zeroFe<N>();
    o.v[0] = 1;
    return o;
  }

  static unsigned nibble(const Fe<N>& k, int w) {
    return static_cast<unsigned>((k.v[(4 * w) >> 6] >> ((4 * w) & 63)) & 15);
  }

  // The entry idx of a 16-entry row, reading every entry.
  // 16 p for a = -3 by four Jacobian doublings (4M + 4S each, against the
  // complete doubling's 8M + 3S), with no branch: the point at infinity
  // (Z = 0) stays at Z = 0 through them, and on the way back its Y is set to
  // one so that the complete addition gets (0 : 1 : 0). Homogeneous
  // (X : Y : Z) is Jacobian (X Z, Y Z^2, Z), and back (X Z, Y, Z^3).
  __attribute__((noinline)) Pt<N> dbl4Jacobian(const Pt<N>& p) const {
    Jac j{fmul(p.x, p.z), fmul(p.y, m_p.sqr(p.z)), p.z};
    for (int d = 0; d < 4; ++d) j = jacDblMinus3(j);
    return jacToPt(j);
  }

  static Pt<N> selectPoint(const Pt<N>* row, unsigned idx) {
    Pt<N> t = row[0];
    for (unsigned j = 1; j < 16; ++j) ptCmov(t, row[j], 0 - static_cast<uint64_t>(((idx ^ j) - 1) >> 31 & 1));
    return t;
  }

  // k P on P-256 for an affine P and k below n, constant-time in k: 4-bit
  // windows from the top, four Jacobian doublings and one mixed addition of
  // an affine table entry (j P, j = 1 .. 15, made affine with one
  // inversion) per window. Before a window the sum is 16 k' P for the value
  // k' of the windows above, and 16 k' + d is a prefix of k, below n: the
  // sum never equals +-d P unless it is at infinity, which a mask handles,
  // as it does digit zero.
  Jac scalarMultJac(const Pt<N>& p, const Fe<N>& k) const {
    Jac t[16];
    t[1] = Jac{p.x, p.y, m_p.one};
    for (int j = 2; j < 16; ++j) t[j] = (j & 1) ? jacAdd(t[j - 1], t[1], true) : jacDbl(t[j / 2]);
    // The table comes from the public point only.
    Fe<N> ax[16], ay[16], prefix[16];
    prefix[1] = t[1].z;
    for (int j = 2; j < 16; ++j) prefix[j] = fmul(prefix[j - 1], t[j].z);
    Fe<N> inv = m_p.inv(prefix[15]);
    for (int j = 15; j >= 1; --j) {
      const Fe<N> zi = j > 1 ? fmul(inv, prefix[j - 1]) : inv, zi2 = m_p.sqr(zi);
      inv = fmul(inv, t[j].z);
      ax[j] = fmul(t[j].x, zi2);
      ay[j] = fmul(t[j].y, fmul(zi2, zi));
    }
    Jac q{m_p.one, m_p.one, zeroFe<N>()};
    uint64_t atInfinity = ~0ULL;
    for (int w = m_windows - 1; w >= 0; --w) {
      for (int d = 0; d < 4; ++d) q = jacDblMinus3(q);
      const unsigned digit = nibble(k, w);
      Fe<N> x = zeroFe<N>(), y = zeroFe<N>();
      for (unsigned j = 1; j < 16; ++j) {
        const uint64_t mask = 0 - static_cast<uint64_t>(((digit ^ j) - 1) >> 31 & 1);
        feCmov(x, ax[j], mask);
        feCmov(y, ay[j], mask);
      }
      const uint64_t zeroDigit = 0 - static_cast<uint64_t>((digit - 1) >> 31 & 1);
      jacAddMasked(q, x, y, atInfinity, zeroDigit);
    }
    return q;
  }

  Pt<N> scalarMult(const Pt<N>& p, const Fe<N>& k, bool secret) const {
    if (secret && m_jacComb) return jacToPt(scalarMultJac(p, k));
    Pt<N> table[16];
    table[0] = infinity();
    table[1] = p;
    for (int i = 2; i < 16; ++i) table[i] = (i & 1) ? add(table[i - 1], p) : dbl(table[i / 2]);
    Pt<N> q = infinity();
    for (int w = m_windows - 1; w >= 0; --w) {
      if (m_aMinus3) {
        q = dbl4Jacobian(q);
      } else {
        for (int d = 0; d < 4; ++d) q = dbl(q);
      }
      const unsigned digit = nibble(k, w);
      if (secret) {
        q = add(q, selectPoint(table, digit));
      } else if (digit) {
        q = add(q, table[digit]);
      }
    }
    return q;
  }

  // Signed 6-bit digits of k (k below n), least significant first, each in
  // [-32, 32]; arithmetic on small values only, no branch on the digits.
  int recodeSigned6(const Fe<N>& k, int8_t* out) const {
    const int count = m_combWindows;
    int carry = 0;
    for (int i = 0; i < count; ++i) {
      const int bit = 6 * i;
      uint64_t v = bit < 64 * N ? k.v[bit >> 6] >> (bit & 63) : 0;
      if ((bit & 63) > 58 && (bit >> 6) + 1 < N) v |= k.v[(bit >> 6) + 1] << (64 - (bit & 63));
      int d = static_cast<int>(v & 63) + carry;
      carry = (d + 32) >> 6;
      d -= carry << 6;
      out[i] = static_cast<int8_t>(d);
    }
    return count;
  }

  // The row entry |d| (1..32) of a window as a projective point, (0 : 1 : 0)
  // for d = 0, negated for d < 0; every entry is read.
  Pt<N> selectSigned(const Fe<N>* row, int d) const {
    const uint32_t neg = static_cast<uint32_t>(d) >> 31;
    const uint32_t mag = (static_cast<uint32_t>(d) ^ (0u - neg)) + neg;
    Fe<N> x = zeroFe<N>(), y = m_p.one;
    for (uint32_t j = 1; j <= 32; ++j) {
      const uint64_t mask = 0 - static_cast<uint64_t>(((mag ^ j) - 1) >> 31 & 1);
      feCmov(x, row[2 * (j - 1)], mask);
      feCmov(y, row[2 * (j - 1) + 1], mask);
    }
    Fe<N> z = m_p.one;
    feCmov(z, zeroFe<N>(), 0 - static_cast<uint64_t>(((mag ^ 0u) - 1) >> 31 & 1));
    feCmov(y, m_p.neg(y), 0 - static_cast<uint64_t>(neg));
    return Pt<N>{x, y, z};
  }

  // k G with one complete addition per signed 6-bit window.
  Pt<N> baseMult(const Fe<N>& k) const {
    if (m_jacComb) return jacToPt(baseMultJac(k));
    int8_t digits[64 * N / 6 + 2];
    recodeSigned6(k, digits);
    Pt<N> q = infinity();
    for (int w = 0; w < m_combWindows; ++w) {
      const Fe<N>* row = &m_comb[static_cast<size_t>(w) * 64];
      q = add(q, selectSigned(row, digits[w]));
    }
    secureZero(digits, sizeof digits);
    return q;
  }

  // The affine entry |d| of a comb row, negated for d < 0, and an all-ones
  // mask when d = 0 (x and y are then meaningless). Every entry is read.
  void selectAffine(const Fe<N>* row, int d, Fe<N>& x, Fe<N>& y, uint64_t& zeroDigit) const {
    const uint32_t neg = static_cast<uint32_t>(d) >> 31;
    const uint32_t mag = (static_cast<uint32_t>(d) ^ (0u - neg)) + neg;
    zeroDigit = 0 - static_cast<uint64_t>(((mag ^ 0u) - 1) >> 31 & 1);
#if defined(__x86_64__)
    if constexpr (N == 4) {
      if (m_avx2Scan) {
        uint64_t both[8];
        scanRowAvx2(row[0].v, mag, both);
        for (int i = 0; i < 4; ++i) {
          x.v[i] = both[i];
          y.v[i] = both[4 + i];
        }
        feCmov(y, m_p.neg(y), 0 - static_cast<uint64_t>(neg));
        return;
      }
    }
#endif
    x = zeroFe<N>();
    y = zeroFe<N>();
    for (uint32_t j = 1; j <= 32; ++j) {
      const uint64_t mask = 0 - static_cast<uint64_t>(((mag ^ j) - 1) >> 31 & 1);
      feCmov(x, row[2 * (j - 1)], mask);
      feCmov(y, row[2 * (j - 1) + 1], mask);
    }
    feCmov(y, m_p.neg(y), 0 - static_cast<uint64_t>(neg));
  }

  // p + (x2, y2) in Jacobian coordinates with an affine second operand
  // (8M + 3S), no branch. Not complete: the result is meaningless when p is
  // at infinity or p = +-(x2, y2); the comb below rules both out or masks
  // them.
  EC_INLINE Jac jacMixedAdd(const Jac& p, const Fe<N>& x2, const Fe<N>& y2) const {
    const Fe<N> zz = m_p.sqr(p.z);
    const Fe<N> h = fsub(fmul(zz, x2), p.x);
    const Fe<N> r = fsub(fmul(fmul(zz, p.z), y2), p.y);
    const Fe<N> hh = m_p.sqr(h);
    const Fe<N> hhh = fmul(hh, h), v = fmul(hh, p.x);
    Jac out;
    out.x = fsub(fsub(m_p.sqr(r), hhh), fadd(v, v));
    out.y = fsub(fmul(r, fsub(v, out.x)), fmul(p.y, hhh));
    out.z = fmul(p.z, h);
    return out;
  }

  // q + (x, y) for the windowed and comb multiplications, branch-free: the
  // affine point itself while the sum is still at infinity, q unchanged for a
  // zero digit; the sum stays at infinity only while digits are zero.
  EC_INLINE void jacAddMasked(Jac& q, const Fe<N>& x, const Fe<N>& y, uint64_t& atInfinity,
                              uint64_t zeroDigit) const {
    Jac s = jacMixedAdd(q, x, y);
    feCmov(s.x, x, atInfinity);
    feCmov(s.y, y, atInfinity);
    feCmov(s.z, m_p.one, atInfinity);
    feCmov(s.x, q.x, zeroDigit);
    feCmov(s.y, q.y, zeroDigit);
    feCmov(s.z, q.z, zeroDigit);
    q = s;
    atInfinity &= zeroDigit;
  }

  // k G on P-256 (k below n): the signed 6-bit comb with mixed Jacobian
  // additions. The partial sum before window w is k_w G with
  // |k_w| <= 32 (64^w - 1) / 63 < 64^w, and window w adds d 64^w G with
  // 1 <= |d| <= 32, so below the top window the two are never equal or
  // opposite; in the top one (w = 42, 64^42 = 2^252, |d| <= 16) k_w =
  // +-d 2^252 mod n would make k = 2 d 2^252 - n >= n or k = 0 mod n, both
  // excluded. The remaining cases (the sum still at infinity, digit zero) are
  // masks, so the same operations run for every k.
  Jac baseMultJac(const Fe<N>& k) const {
    int8_t digits[64 * N / 6 + 2];
    recodeSigned6(k, digits);
    Fe<N> x, y;
    uint64_t zeroDigit;
    selectAffine(&m_comb[0], digits[0], x, y, zeroDigit);
    Jac q{x, y, m_p.one};
    feCmov(q.z, zeroFe<N>(), zeroDigit);
    uint64_t atInfinity = zeroDigit;
    for (int w = 1; w < m_combWindows; ++w) {
      selectAffine(&m_comb[static_cast<size_t>(w) * 64], digits[w], x, y, zeroDigit);
      jacAddMasked(q, x, y, atInfinity, zeroDigit);
    }
    secureZero(digits, sizeof digits);
    secureZero(&x, sizeof x);
    secureZero(&y, sizeof y);
    return q;
  }

  // Jacobian (X, Y, Z) to homogeneous (X Z, Y, Z^3); infinity (Z = 0) to
  // (0 : 1 : 0) by a mask.
  Pt<N> jacToPt(const Jac& j) const {
    Pt<N> r{fmul(j.x, j.z), j.y, fmul(m_p.sqr(j.z), j.z)};
    feCmov(r.y, m_p.one, isZeroMask(r.z));
    return r;
  }

  // Row w holds j 64^w G for j = 1 .. 32 as affine x, y, made affine with
  // one inversion per row.
  void buildComb() {
    // The top window holds at most 4 bits, so its digit absorbs the carry.
    m_combWindows = static_cast<int>((m_nBits - 4 + 5) / 6 + 1);
    m_comb.reset(new Fe<N>[static_cast<size_t>(m_combWindows) * 64]);
    Pt<N> g = m_g;
    Pt<N> row[32];
    Fe<N> prefix[32];
    for (int w = 0; w < m_combWindows; ++w) {
      row[0] = g;
      for (int j = 1; j < 32; ++j) row[j] = add(row[j - 1], g);
      // Batch inversion of the 32 Z values.
      prefix[0] = row[0].z;
      for (int j = 1; j < 32; ++j) prefix[j] = fmul(prefix[j - 1], row[j].z);
      Fe<N> inv = m_p.inv(prefix[31]);
      Fe<N>* out = &m_comb[static_cast<size_t>(w) * 64];
      for (int j = 31; j >= 0; --j) {
        const Fe<N> zi = j ? fmul(inv, prefix[j - 1]) : inv;
        inv = fmul(inv, row[j].z);
        out[2 * j] = fmul(row[j].x, zi);
        out[2 * j + 1] = fmul(row[j].y, zi);
      }
      for (int d = 0; d < 6; ++d) g = dbl(g);
    }
  }

  Mod<N> m_p, m_n;
  uint32_t m_nBytes = 0;
  bool m_aMinus3 = false;
  Fe<N> m_a, m_b, m_b3;
  Pt<N> m_g;
  int m_windows = 0;
  int m_combWindows = 0;
  bool m_jacComb = false;   // P-256: the comb adds in Jacobian coordinates
  bool m_avx2Scan = false;  // rows scanned with AVX2
  std::unique_ptr<Fe<N>[]> m_comb;
  std::unique_ptr<Jac[]> m_gOdd;
};

std::unique_ptr<CurveOps> makeOps(const CurveInfo& info) {
  switch ((info.fieldSize + 7) / 8) {
    case 3:
      return std::unique_ptr<CurveOps>(new CurveN<3>(info));
    case 4:
      return std::unique_ptr<CurveOps>(new CurveN<4>(info));
    case 5:
      return std::unique_ptr<CurveOps>(new CurveN<5>(info));
    case 6:
      return std::unique_ptr<CurveOps>(new CurveN<6>(info));
    case 8:
      return std::unique_ptr<CurveOps>(new CurveN<8>(info));
    case 9:
      return std::unique_ptr<CurveOps>(new CurveN<9>(info));
    default:
      return nullptr;
  }
}

struct OpsSlot {
  std::once_flag once;
  std::unique_ptr<CurveOps> ops;
};

}  // namespace

const CurveOps* curveOps(int index) {
  static OpsSlot slots[32];
  if (index < 0 || index >= curveCount() || index >= 32) return nullptr;
  OpsSlot& slot = slots[index];
  std::call_once(slot.once, [&] { slot.ops = makeOps(curveInfo(index)); });
  return slot.ops.get();
}

}  // namespace ec
}  // namespace varnok
