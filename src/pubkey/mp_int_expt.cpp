// Modular exponentiation (Montgomery with a fixed window), the Montgomery
// helpers, random numbers and the primality tests.
#include <algorithm>
#include <array>
#include <cstring>

#include <immintrin.h>

#include "crypto/cpu_ext.h"
#include "crypto/random.h"
#include "pubkey/mp_core.h"
#include "pubkey/mp_int.h"

namespace varnok {

using mpcore::limb;

namespace {

// A Montgomery context with its own product scratch, for one call.
struct MontCtx {
  // These pointers borrow the limb vectors of the mp_mont passed to the constructor, which must
  // outlive the context and not be initialised again meanwhile.
  const limb* m = nullptr;
  size_t n = 0;
  limb rho = 0;
  const limb* one = nullptr;  // R mod m
  const limb* rr = nullptr;   // R^2 mod m
  // Every product overwrites this buffer, so a context must not be shared between threads; the
  // const methods of mp_mont work on local contexts, which leaves the mp_mont itself shareable.
  mp_int::Limbs t;

  explicit MontCtx(const mp_mont& mm)
      : m(mm.mod().data()), n(mm.mod().size()), rho(mm.rho()), one(mm.one().data()), rr(mm.rr().data()),
        t(2 * mm.mod().size() + 2, 0) {}
  // Fills to exactly n limbs, because the kernels read n limbs whatever the value's length. Limbs
  // past n are dropped, so v must fit in n.
  mp_int::Limbs padded(const mp_int& v) const {
    mp_int::Limbs out(n, 0);
    for (size_t i = 0; i < v.used() && i < n; ++i) out[i] = v.limbs()[i];
    return out;
  }
  void mul(limb* r, const limb* a, const limb* b) { mpcore::montMul(r, a, b, m, n, rho, t.data()); }
  void sqr(limb* r, const limb* a) { mpcore::montSqr(r, a, m, n, rho, t.data()); }
  // Products of a chain: below R, congruent, not always below m; fromMont
  // makes the chain's result exact.
  void mulLoose(limb* r, const limb* a, const limb* b) { mpcore::montMulLoose(r, a, b, m, n, rho, t.data()); }
  void sqrLoose(limb* r, const limb* a, unsigned times) { mpcore::montSqrLoose(r, a, m, n, rho, t.data(), times); }
  // A Montgomery product is a * b / R mod m, so multiplying by R^2 leaves a * R.
  void toMont(limb* r, const limb* a) { mul(r, a, rr); }
  void fromMont(limb* r, const limb* a) {
    // The value goes into the low half of the buffer and the rest is cleared, so the reduction
    // yields a / R mod m. Working from the copy lets r be the same memory as a.
    std::memcpy(t.data(), a, n * sizeof(limb));
    std::memset(t.data() + n, 0, (n + 2) * sizeof(limb));
    mpcore::montReduce(r, t.data(), m, n, rho);
  }
};

// The w bits of the exponent starting at bit `pos` (bits past the end are 0).
unsigned windowBits(const mp_int& x, size_t pos, unsigned w) {
  size_t li = pos / 64, bi = pos % 64;
  limb v = x.limbAt(li) >> bi;
  // A window can straddle two limbs: pos 60 with w = 6 takes 4 bits from limb 0 and 2 from limb 1.
  // With these small widths the condition implies bi > 0, so the shift stays below 64.
  if (bi + w > 64) v |= x.limbAt(li + 1) << (64 - bi);
  return static_cast<unsigned>(v & ((1u << w) - 1));
}

// Reads table entry idx touching every entry, so the access pattern does not
// depend on idx.
void lookupPortable(limb* out, const limb* table, size_t n, unsigned count, unsigned idx) {
  std::memset(out, 0, n * sizeof(limb));
  for (unsigned i = 0; i < count; ++i) {
    // Only for i == idx does 0 - 1 wrap and set bit 63, which makes eq 1 and the mask all ones.
    // Any other XOR result leaves bit 63 clear and the mask zero, without a branch.
    limb eq = (static_cast<limb>(i ^ idx) - 1) >> 63;
    limb mask = static_cast<limb>(0) - eq;
    const limb* e = table + i * n;
    for (size_t j = 0; j < n; ++j) out[j] |= e[j] & mask;
  }
}

// The same with AVX2, sixteen limbs of every entry at a time; n is a
// multiple of 4.
__attribute__((target("avx2"))) void lookupAvx2(limb* out, const limb* table, size_t n, unsigned count,
                                                unsigned idx) {
  const __m256i want = _mm256_set1_epi64x(idx);
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    for (unsigned i = 0; i < count; ++i) {
      const __m256i mask = _mm256_cmpeq_epi64(_mm256_set1_epi64x(i), want);
      const __m256i* e = reinterpret_cast<const __m256i*>(table + i * n + j);
      a0 = _mm256_or_si256(a0, _mm256_and_si256(_mm256_loadu_si256(e), mask));
      a1 = _mm256_or_si256(a1, _mm256_and_si256(_mm256_loadu_si256(e + 1), mask));
      a2 = _mm256_or_si256(a2, _mm256_and_si256(_mm256_loadu_si256(e + 2), mask));
      a3 = _mm256_or_si256(a3, _mm256_and_si256(_mm256_loadu_si256(e + 3), mask));
    }
    __m256i* o = reinterpret_cast<__m256i*>(out + j);
    _mm256_storeu_si256(o, a0);
    _mm256_storeu_si256(o + 1, a1);
    _mm256_storeu_si256(o + 2, a2);
    _mm256_storeu_si256(o + 3, a3);
  }
  // The tail goes four limbs at a time: n = 20 is one block of sixteen and one of four. An n that
  // is not a multiple of 4 would run past the entry, so lookup() sends it to the portable version.
  for (; j < n; j += 4) {
    __m256i a0 = _mm256_setzero_si256();
    for (unsigned i = 0; i < count; ++i) {
      const __m256i mask = _mm256_cmpeq_epi64(_mm256_set1_epi64x(i), want);
      a0 = _mm256_or_si256(a0, _mm256_and_si256(
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + i * n + j)), mask));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), a0);
  }
}

void lookup(limb* out, const mp_int::Limbs& table, size_t n, unsigned count, unsigned idx) {
  static const bool avx2 = cpu::hasAvx2();
  if (avx2 && n % 4 == 0)
    lookupAvx2(out, table.data(), n, count, idx);
  else
    lookupPortable(out, table.data(), n, count, idx);
}

// Square-and-multiply for public exponents of at most 64 bits.
void exptShort(MontCtx& c, const limb* gm, limb e, limb* acc) {
  std::memcpy(acc, gm, c.n * sizeof(limb));
  // e must not be zero, as the leading-zero count is undefined for it; exptMod returns early for a
  // zero exponent. The copy above accounts for the top bit, so the loop starts one below. For
  // 65537 that is one call of 15 squarings for bits 15 to 1, then a squaring and a product for bit
  // 0.
  int top = 63 - __builtin_clzll(e);
  for (int b = top - 1; b >= 0;) {
    // A run of zero bits is one call of squarings.
    unsigned zeros = 0;
    while (b >= 0 && !((e >> b) & 1)) {
      ++zeros;
      --b;
    }
    if (zeros) {
      c.sqrLoose(acc, acc, zeros);
    } else {
      c.sqrLoose(acc, acc, 1);
      c.mulLoose(acc, acc, gm);
      --b;
    }
  }
}

// Fixed-window exponentiation over every limb of the exponent.
void exptWindow(MontCtx& c, const limb* gm, const mp_int& x, limb* acc) {
  size_t n = c.n;
  // Counted from the limbs rather than the highest set bit, so the number of steps depends only on
  // the limb count of the exponent.
  size_t bits = x.used() * 64;
  const unsigned w = bits > 1536 ? 6 : 5;
  const unsigned count = 1u << w;
  mp_int::Limbs table(count * n);
  // Entry i holds g^i in Montgomery form. Entry 0 is R mod m, the Montgomery form of 1, so a zero
  // window can be multiplied in like any other.
  std::memcpy(table.data(), c.one, n * sizeof(limb));
  std::memcpy(table.data() + n, gm, n * sizeof(limb));
  for (unsigned i = 2; i < count; ++i) {
    if (i % 2 == 0)
      c.sqrLoose(table.data() + i * n, table.data() + (i / 2) * n, 1);
    else
      c.mulLoose(table.data() + i * n, table.data() + (i - 1) * n, gm);
  }
  mp_int::Limbs entry(n);
  size_t windows = (bits + w - 1) / w;
  // The top window may reach past the end: 2048 bits at w = 6 give 342 windows, the first at bit
  // 2046 with 2 real bits. pos stays a multiple of w, so the loop ends exactly at 0.
  size_t pos = (windows - 1) * w;
  lookup(acc, table, n, count, windowBits(x, pos, w));
  while (pos > 0) {
    pos -= w;
    c.sqrLoose(acc, acc, w);
    lookup(entry.data(), table, n, count, windowBits(x, pos, w));
    // Done for a zero window too, keeping the sequence of operations independent of the exponent
    // bits.
    c.mulLoose(acc, acc, entry.data());
  }
}

bool exptOdd(const mp_int& g, const mp_int& x, const mp_int& p, mp_int& y) {
  mp_mont mm;
  return mm.init(p) && mm.exptMod(g, x, y);
}

// Plain square-and-multiply with division for an even modulus.
bool exptEven(const mp_int& g, const mp_int& x, const mp_int& p, mp_int& y) {
  mp_int base, acc;
  if (!mpIntMod(g, p, base)) return false;
  mpIntSetDigit(acc, 1);
  for (uint32_t b = mpIntBitCount(x); b-- > 0;) {
    mpIntMulMod(acc, acc, p, acc);
    if ((x.limbAt(b / 64) >> (b % 64)) & 1) mpIntMulMod(acc, base, p, acc);
  }
  return mpIntMod(acc, p, y);
}

}  // namespace

bool mp_mont::init(const mp_int& modulus) {
  // Montgomery reduction needs an inverse of the modulus modulo 2^64, and only odd numbers have
  // one. Zero is refused here too, as it is not odd, so m_mod[0] exists.
  if (!modulus.isOdd() || modulus.isNegative()) return false;
  m_modulus = modulus;
  m_mod = modulus.limbs();
  size_t n = m_mod.size();
  m_rho = mpcore::montRho(m_mod[0]);
  mp_int r;
  mpIntSetDigit(r, 1);
  mpIntShiftLeft(r, static_cast<uint32_t>(64 * n), r);
  mpIntMod(r, modulus, r);
  // The clamped remainder can be shorter than n limbs while the kernels read n, so the constants
  // are stored zero-padded.
  m_one.assign(n, 0);
  std::copy(r.limbs().begin(), r.limbs().end(), m_one.begin());
  mp_int one = r;
  mpIntMulMod(r, r, modulus, r);
  m_rr.assign(n, 0);
  std::copy(r.limbs().begin(), r.limbs().end(), m_rr.begin());
  mpIntMulMod(r, one, modulus, r);  // R^3 mod m
  m_rrr.assign(n, 0);
  std::copy(r.limbs().begin(), r.limbs().end(), m_rrr.begin());
  return true;
}

bool mp_mont::toMontgomery(const mp_int& a, mp_int::Limbs& out) const {
  size_t n = m_mod.size();
  if (n == 0 || a.isNegative()) return false;
  MontCtx c(*this);
  out.assign(n, 0);
  if (a.used() > 2 * n) {
    mp_int r;
    if (!mpIntMod(a, m_modulus, r)) return false;
    mp_int::Limbs rp = c.padded(r);
    c.toMont(out.data(), rp.data());
    return true;
  }
  // a = hi * R + lo, so a * R = lo * R + hi * R^2: two Montgomery products
  // with R^2 and R^3, then one masked subtraction.
  mp_int::Limbs lo(n, 0), hi(n, 0), t1(n), t2(n), diff(n);
  for (size_t i = 0; i < a.used(); ++i) (i < n ? lo[i] : hi[i - n]) = a.limbs()[i];
  c.mul(t1.data(), lo.data(), m_rr.data());
  c.mul(t2.data(), hi.data(), m_rrr.data());
  mpcore::limb carry = mpcore::addN(t1.data(), t1.data(), t2.data(), n);
  mpcore::limb borrow = mpcore::subN(diff.data(), t1.data(), m_mod.data(), n);
  // t1 and t2 are each below m, so the sum is below 2m and one subtraction is enough. The
  // difference is kept when the sum carried out of n limbs or when subtracting m did not borrow:
  // with m = 7, a sum of 9 gives 2, while 5 borrows and stays 5.
  mpcore::limb keepDiff = static_cast<mpcore::limb>(0) - (carry | (borrow ^ 1));
  mpcore::select(out.data(), diff.data(), t1.data(), n, keepDiff);
  return true;
}

void mp_mont::fromMontgomery(const mp_int::Limbs& a, mp_int& out) const {
  MontCtx c(*this);
  mp_int::Limbs r(m_mod.size());
  c.fromMont(r.data(), a.data());
  out.limbs().swap(r);
  out.clamp();
}

bool mp_mont::mulMod(const mp_int& a, const mp_int& b, mp_int& out) const {
  size_t n = m_mod.size();
  if (n && mpcore::blockKernels(n) && !a.isNegative() && !b.isNegative() && a.used() <= n && b.used() <= n) {
    // a, b below R: the loose product gives a * b / R below R (congruent),
    // and the product with R^2 (below m) is then exact: two products, no
    // conversions.
    MontCtx c(*this);
    mp_int::Limbs ap = c.padded(a), bp = c.padded(b), r(n);
    c.mulLoose(r.data(), ap.data(), bp.data());
    c.mul(r.data(), r.data(), m_rr.data());
    out.limbs().swap(r);
    out.clamp();
    return true;
  }
  mp_int::Limbs am, bm;
  if (!toMontgomery(a, am) || !toMontgomery(b, bm)) return false;
  MontCtx c(*this);
  c.mul(am.data(), am.data(), bm.data());
  fromMontgomery(am, out);
  return true;
}

bool mp_mont::subMod(const mp_int& a, const mp_int& b, mp_int& out) const {
  // Conversion brings both values below m, so a single correction by m is enough, and aR - bR is
  // already the Montgomery form of a - b.
  mp_int::Limbs am, bm;
  if (!toMontgomery(a, am) || !toMontgomery(b, bm)) return false;
  size_t n = m_mod.size();
  // aR - bR, plus m when it went below zero (masked, no branch).
  mpcore::limb borrow = mpcore::subN(am.data(), am.data(), bm.data(), n);
  mp_int::Limbs addend(n);
  mpcore::limb mask = static_cast<mpcore::limb>(0) - borrow;
  for (size_t i = 0; i < n; ++i) addend[i] = m_mod[i] & mask;
  // The carry out cancels the earlier wrap: with m = 7, 2 - 5 wraps to R - 3, and adding 7 gives R
  // + 4, which is 4 in n limbs.
  mpcore::addN(am.data(), am.data(), addend.data(), n);
  fromMontgomery(am, out);
  return true;
}

bool mp_mont::exptMod2Public(const mp_int& g1, const mp_int& x1, const mp_int& g2, const mp_int& x2,
                             mp_int& y) const {
  if (m_mod.empty() || x1.isNegative() || x2.isNegative()) return false;
  MontCtx c(*this);
  size_t n = c.n;
  mp_int r1, r2;
  if (!mpIntMod(g1, m_modulus, r1) || !mpIntMod(g2, m_modulus, r2)) return false;
  // table[i + 4j] = g1^i * g2^j for i, j in 0..3, in Montgomery form.
  mp_int::Limbs p1(4 * n), p2(4 * n), table(16 * n), acc(n);
  mp_int::Limbs a1 = c.padded(r1), a2 = c.padded(r2);
  std::copy(c.one, c.one + n, p1.begin());
  std::copy(c.one, c.one + n, p2.begin());
  c.toMont(p1.data() + n, a1.data());
  c.toMont(p2.data() + n, a2.data());
  for (int i = 2; i < 4; ++i) {
    c.mul(p1.data() + i * n, p1.data() + (i - 1) * n, p1.data() + n);
    c.mul(p2.data() + i * n, p2.data() + (i - 1) * n, p2.data() + n);
  }
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) c.mul(table.data() + (i + 4 * j) * n, p1.data() + i * n, p2.data() + j * n);
  uint32_t bits = std::max(mpIntBitCount(x1), mpIntBitCount(x2));
  // Rounded up to even so the 2-bit windows end at bit 0; 17 bits become 18.
  bits += bits % 2;
  std::copy(c.one, c.one + n, acc.begin());
  bool started = false;
  for (uint32_t pos = bits; pos >= 2;) {
    pos -= 2;
    // Two bits of each exponent pick the entry: 2 from x1 and 3 from x2 give 2 + 4 * 3 = 14, which
    // is g1^2 * g2^3.
    unsigned idx = windowBits(x1, pos, 2) + 4 * windowBits(x2, pos, 2);
    if (started) {
      c.sqr(acc.data(), acc.data());
      c.sqr(acc.data(), acc.data());
    }
    if (idx) {
      c.mul(acc.data(), acc.data(), table.data() + idx * n);
      started = true;
    }
  }
  c.fromMont(acc.data(), acc.data());
  y.limbs().swap(acc);
  y.clamp();
  if (m_modulus.used() == 1 && mpIntCompareDigit(m_modulus, 1) == 0) mpIntZero(y);
  return true;
}

bool mp_mont::exptMod(const mp_int& g, const mp_int& x, mp_int& y) const {
  if (m_mod.empty() || x.isNegative()) return false;
  if (x.isZero()) {
    mpIntSetDigit(y, 1);
    return mpIntMod(y, m_modulus, y);
  }
  MontCtx c(*this);
  size_t n = c.n;
  mp_int::Limbs gm, acc(n);
  mp_int ga = g;
  ga.setNegative(false);
  if (!toMontgomery(ga, gm)) return false;
  if (g.isNegative()) {
    // -g mod m = m - (g mod m), masked as in subMod.
    mp_int::Limbs zero(n, 0), addend(n);
    // 0 - gm borrows unless gm is 0, so a base divisible by m stays 0 instead of becoming m.
    mpcore::limb borrow = mpcore::subN(gm.data(), zero.data(), gm.data(), n);
    mpcore::limb mask = static_cast<mpcore::limb>(0) - borrow;
    for (size_t i = 0; i < n; ++i) addend[i] = m_mod[i] & mask;
    mpcore::addN(gm.data(), gm.data(), addend.data(), n);
  }
  if (x.used() == 1)
    exptShort(c, gm.data(), x.limbAt(0), acc.data());
  else
    exptWindow(c, gm.data(), x, acc.data());
  c.fromMont(acc.data(), acc.data());
  y.limbs().swap(acc);
  y.clamp();
  return true;
}

bool mpIntExptMod(const mp_int& g, const mp_int& x, const mp_int& p, mp_int& y) {
  if (p.isZero() || p.isNegative()) return false;
  // Comes before the negative-exponent case because mpIntInvMod refuses a modulus below 2. It also
  // means the plain 1 returned for a zero exponent is already reduced.
  if (mpIntCompareDigit(p, 1) == 0) {
    mpIntZero(y);
    return true;
  }
  if (x.isNegative()) {
    mp_int inv, ex = x;
    // g^-x = (g^-1)^x, so this fails when g and p share a factor. The exponent passed on is
    // positive, so the call nests only once.
    if (!mpIntInvMod(g, p, inv)) return false;
    ex.setNegative(false);
    return mpIntExptMod(inv, ex, p, y);
  }
  if (x.isZero()) {
    mpIntSetDigit(y, 1);
    return true;
  }
  return p.isOdd() ? exptOdd(g, x, p, y) : exptEven(g, x, p, y);
}

// ---- Montgomery trio ----

bool mpIntMontgomerySetup(const mp_int& p, uint64_t& rho) {
  if (!p.isOdd()) return false;
  rho = mpcore::montRho(p.limbAt(0));
  return true;
}

bool mpIntMontgomeryNormalization(mp_int& a, const mp_int& p) {
  if (p.isZero()) return false;
  mp_int r;
  mpIntSetDigit(r, 1);
  mpIntShiftLeft(r, static_cast<uint32_t>(64 * p.used()), r);
  return mpIntMod(r, p, a);
}

bool mpIntMontgomeryReduce(mp_int& x, const mp_int& p, uint64_t rho) {
  if (!p.isOdd() || x.isNegative()) return false;
  size_t n = p.used();
  // A longer x would overrun the buffer below, and could not be under p * R anyway.
  if (x.used() > 2 * n) return false;
  mp_int::Limbs t(2 * n + 2, 0), r(n);
  std::memcpy(t.data(), x.limbs().data(), x.used() * sizeof(limb));
  mpcore::montReduce(r.data(), t.data(), p.limbs().data(), n, rho);
  x.limbs().swap(r);
  x.clamp();
  return true;
}

// ---- Random numbers ----

bool mpIntRandom(mp_int& a, uint32_t nBytes) {
  std::vector<unsigned char, WipingAllocator<unsigned char>> buf(nBytes);
  if (nBytes && !randomFill(nBytes, buf.data())) return false;
  return mpIntFromUnsignedBytes(a, buf.data(), nBytes);
}

bool mpIntRandomBelow(const mp_int& max, mp_int& out) {
  if (max.isNegative() || mpIntCompareDigit(max, 2) < 0) return false;
  uint32_t bits = mpIntBitCount(max);
  uint32_t bytes = (bits + 7) / 8;
  mp_int c;
  for (int tries = 0; tries < 10000; ++tries) {
    if (!mpIntRandom(c, bytes)) return false;
    // Cuts the draw to the bit length of max: for 1000 (10 bits) two bytes are shifted right by 6,
    // giving 0 to 1023, and 0 or anything from 1000 up is drawn again. Reducing modulo max instead
    // would favour some values.
    if (bits % 8) mpIntShiftRight(c, 8 - bits % 8, c);
    if (!c.isZero() && mpIntCompare(c, max) < 0) {
      out = std::move(c);
      return true;
    }
  }
  return false;
}

// ---- Primes ----

namespace {

constexpr std::array<uint32_t, kMpIntPrimeTableSize> makePrimeTable() {
  std::array<uint32_t, kMpIntPrimeTableSize> t{};
  int count = 0;
  for (uint32_t v = 2; count < kMpIntPrimeTableSize; ++v) {
    bool prime = true;
    for (int i = 0; i < count && t[i] * t[i] <= v; ++i) {
      if (v % t[i] == 0) {
        prime = false;
        break;
      }
    }
    if (prime) t[count++] = v;
  }
  return t;
}

constexpr std::array<uint32_t, kMpIntPrimeTableSize> kPrimes = makePrimeTable();

}  // namespace

const uint32_t* mpIntPrimeTable() {
  return kPrimes.data();
}

bool mpIntFermat(const mp_int& a, const mp_int& base, bool& pass) {
  pass = false;
  // The return value tells whether the test ran and pass its outcome, so values below 2 return
  // true with pass false.
  if (mpIntCompareDigit(a, 2) < 0) return true;
  mp_int e, r;
  mpIntSubDigit(a, 1, e);
  if (!mpIntExptMod(base, e, a, r)) return false;
  pass = mpIntCompareDigit(r, 1) == 0;
  return true;
}

bool mpIntMillerRabin(const mp_int& a, const mp_int& base, bool& pass) {
  pass = false;
  if (mpIntCompareDigit(a, 3) < 0) {
    pass = mpIntCompareDigit(a, 2) == 0;
    return true;
  }
  if (!a.isOdd()) return true;
  mp_int am1, d, y;
  mpIntSubDigit(a, 1, am1);
  // a is odd and at least 3, so a - 1 is even and nonzero and the loop stops with s >= 1. For a =
  // 13, 12 = 3 * 2^2; base 2 gives 2^3 = 8, and 8^2 = 64 = 12 mod 13, which is a - 1, so the round
  // passes.
  uint32_t s = 0;
  while (!((am1.limbAt(s / 64) >> (s % 64)) & 1)) ++s;
  mpIntShiftRight(am1, s, d);
  if (!mpIntExptMod(base, d, a, y)) return false;
  if (mpIntCompareDigit(y, 1) == 0 || mpIntCompare(y, am1) == 0) {
    pass = true;
    return true;
  }
  for (uint32_t i = 1; i < s; ++i) {
    mpIntMulMod(y, y, a, y);
    if (mpIntCompare(y, am1) == 0) {
      pass = true;
      return true;
    }
    // Reaching 1 without meeting a - 1 first exposes a square root of 1 other than 1 and -1, which
    // a prime does not have; pass stays false.
    if (mpIntCompareDigit(y, 1) == 0) return true;
  }
  return true;
}

bool mpIntMillerRabinTable(const mp_int& a, int from, int to, bool& pass) {
  pass = false;
  // The upper index is exclusive, and an empty range passes without any round.
  if (from < 0 || to > kMpIntPrimeTableSize || from > to) return false;
  mp_int base;
  for (int i = from; i < to; ++i) {
    mpIntSetDigit(base, kPrimes[i]);
    if (!mpIntMillerRabin(a, base, pass)) return false;
    if (!pass) return true;
  }
  pass = true;
  return true;
}

bool mpIntIsPrime(const mp_int& a, int rounds, bool& isPrime) {
  isPrime = false;
  if (a.isNegative() || mpIntCompareDigit(a, 2) < 0) return true;
  for (uint32_t p : kPrimes) {
    // Equality is tested before the division, because a table prime divides itself.
    if (mpIntCompareDigit(a, p) == 0) {
      isPrime = true;
      return true;
    }
    uint64_t r = 0;
    mpIntModDigit(a, p, r);
    if (r == 0) return true;
  }
  // Base 2 first (cheap and decisive for random candidates), then random bases.
  mp_int base, am1;
  bool pass = false;
  mpIntSetDigit(base, 2);
  if (!mpIntMillerRabin(a, base, pass)) return false;
  if (!pass) return true;
  mpIntSubDigit(a, 1, am1);
  // Starts at 1 because the base-2 round counts as the first; a rounds value of 1 or less runs
  // just that one.
  for (int i = 1; i < rounds; ++i) {
    if (!mpIntRandomBelow(am1, base)) return false;
    // Base 1 passes for every odd a and would prove nothing. Drawing below a - 1 also keeps out a
    // - 1 itself, which passes just as surely.
    if (mpIntCompareDigit(base, 2) < 0) mpIntSetDigit(base, 2);
    if (!mpIntMillerRabin(a, base, pass)) return false;
    if (!pass) return true;
  }
  isPrime = true;
  return true;
}

}  // namespace varnok
