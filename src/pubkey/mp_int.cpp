/*
 * Does signed arithmetic on sign-and-magnitude values, leaving the inner limb loops to mpcore.
 * Sums and differences go through addSigned, which picks a magnitude addition or subtraction; the
 * modular helpers build a full result and hand it to mpIntMod. Computed limbs are built in a local
 * buffer and swapped into the output last, which lets an output alias an input. Each such swap is
 * followed by clamp(), so no result keeps leading zero limbs or a negative zero.
 */
#include "pubkey/mp_int.h"

#include <algorithm>
#include <cstring>

#include "pubkey/mp_core.h"

namespace varnok {

using mpcore::limb;
using mpcore::u128;

// The old limbs are zeroed first and the swap then hands the emptied buffer to the source, which
// is left as a valid zero. Without the self check, wipe() would destroy the value being moved.
mp_int& mp_int::operator=(mp_int&& o) noexcept {
  if (this != &o) {
    wipe();
    m_d.swap(o.m_d);
    m_neg = o.m_neg;
    o.m_neg = false;
  }
  return *this;
}

mp_int::~mp_int() {
  wipe();
}

void mp_int::clamp() {
  while (!m_d.empty() && m_d.back() == 0) m_d.pop_back();
  // Zero has one form, empty and non-negative, so sign tests and comparisons need no special case
  // for it.
  if (m_d.empty()) m_neg = false;
}

void mp_int::wipe() {
  if (!m_d.empty()) {
    // Writing through volatile keeps the compiler from dropping these stores; clear() alone would
    // keep the buffer with its old contents.
    volatile limb* v = m_d.data();
    for (size_t i = 0; i < m_d.size(); ++i) v[i] = 0;
  }
  m_d.clear();
  m_neg = false;
}

namespace {

// |a| + |b| into c (c may alias either).
void addMag(const mp_int& a, const mp_int& b, mp_int& c) {
  const mp_int& big = a.used() >= b.used() ? a : b;
  const mp_int& small = a.used() >= b.used() ? b : a;
  size_t nb = big.used(), ns = small.used();
  mp_int::Limbs r(nb + 1);
  limb carry = mpcore::addN(r.data(), big.limbs().data(), small.limbs().data(), ns);
  for (size_t i = ns; i < nb; ++i) {
    u128 s = static_cast<u128>(big.limbs()[i]) + carry;
    r[i] = static_cast<limb>(s);
    carry = static_cast<limb>(s >> 64);
  }
  // The spare limb holds the last carry: (2^64 - 1) + 1 gives the limbs 0, 1, and clamp() drops
  // the top limb when the carry is 0.
  r[nb] = carry;
  c.limbs().swap(r);
  c.clamp();
}

// |a| - |b| into c where |a| >= |b|.
void subMag(const mp_int& a, const mp_int& b, mp_int& c) {
  size_t na = a.used(), nb = b.used();
  mp_int::Limbs r(na);
  limb borrow = mpcore::subN(r.data(), a.limbs().data(), b.limbs().data(), nb);
  for (size_t i = nb; i < na; ++i) {
    limb v = a.limbs()[i];
    r[i] = v - borrow;
    // Only 0 - 1 borrows again: the limb wraps to 2^64 - 1 and the borrow travels on. With |a| >=
    // |b| nothing is left over at the top.
    borrow = v < borrow;
  }
  c.limbs().swap(r);
  c.clamp();
}

// c = a + (bNeg ? -|b| : |b|) with a's sign taken into account.
bool addSigned(const mp_int& a, const mp_int& b, bool bNeg, mp_int& c) {
  // The sign is read before anything is written, since c may be a. For 5 + (-8) the signs differ
  // and 5 < 8, so subMag gives 8 - 5 = 3 and b's sign makes it -3.
  bool aNeg = a.isNegative();
  if (aNeg == bNeg) {
    addMag(a, b, c);
    c.setNegative(aNeg);
    return true;
  }
  if (mpIntCompareMagnitude(a, b) >= 0) {
    subMag(a, b, c);
    c.setNegative(aNeg);
  } else {
    subMag(b, a, c);
    c.setNegative(bNeg);
  }
  return true;
}

}  // namespace

// ---- Small values ----

bool mpIntCopy(const mp_int& src, mp_int& dst) {
  if (&src != &dst) dst = src;
  return true;
}

void mpIntZero(mp_int& a) {
  a.wipe();
}

void mpIntSetDigit(mp_int& a, uint64_t d) {
  a.wipe();
  if (d) a.limbs().push_back(d);
}

void mpIntSetInt(mp_int& a, uint32_t v) {
  mpIntSetDigit(a, v);
}

uint32_t mpIntGetInt(const mp_int& a) {
  return static_cast<uint32_t>(a.limbAt(0));
}

// ---- Comparison ----

int mpIntCompareMagnitude(const mp_int& a, const mp_int& b) {
  return mpcore::compare(a.limbs().data(), a.used(), b.limbs().data(), b.used());
}

int mpIntCompare(const mp_int& a, const mp_int& b) {
  if (a.isNegative() != b.isNegative()) return a.isNegative() ? -1 : 1;
  int m = mpIntCompareMagnitude(a, b);
  return a.isNegative() ? -m : m;
}

int mpIntCompareDigit(const mp_int& a, uint64_t d) {
  if (a.isNegative()) return -1;
  if (a.used() > 1) return 1;
  limb v = a.limbAt(0);
  return v == d ? 0 : (v > d ? 1 : -1);
}

// ---- Addition and subtraction ----

bool mpIntAdd(const mp_int& a, const mp_int& b, mp_int& c) {
  return addSigned(a, b, b.isNegative(), c);
}

bool mpIntSub(const mp_int& a, const mp_int& b, mp_int& c) {
  // b enters with its sign flipped, zero staying non-negative. The flag is passed by value, so it
  // survives c being the same object as b.
  return addSigned(a, b, !b.isNegative() && !b.isZero(), c);
}

bool mpIntAddDigit(const mp_int& a, uint64_t d, mp_int& c) {
  mp_int t;
  mpIntSetDigit(t, d);
  return mpIntAdd(a, t, c);
}

bool mpIntSubDigit(const mp_int& a, uint64_t d, mp_int& c) {
  mp_int t;
  mpIntSetDigit(t, d);
  return mpIntSub(a, t, c);
}

// ---- Products and shifts ----

bool mpIntMul(const mp_int& a, const mp_int& b, mp_int& c) {
  if (a.isZero() || b.isZero()) {
    mpIntZero(c);
    return true;
  }
  bool neg = a.isNegative() != b.isNegative();
  mp_int::Limbs r(a.used() + b.used());
  if (&a == &b)
    mpcore::sqr(r.data(), a.limbs().data(), a.used());
  else
    mpcore::mul(r.data(), a.limbs().data(), a.used(), b.limbs().data(), b.used());
  c.limbs().swap(r);
  c.clamp();
  c.setNegative(neg);
  return true;
}

bool mpIntMulDigit(const mp_int& a, uint64_t d, mp_int& c) {
  mp_int t;
  mpIntSetDigit(t, d);
  return mpIntMul(a, t, c);
}

bool mpIntSqr(const mp_int& a, mp_int& c) {
  return mpIntMul(a, a, c);
}

bool mpIntShiftLeft(const mp_int& a, uint32_t bits, mp_int& c) {
  if (a.isZero()) {
    mpIntZero(c);
    return true;
  }
  size_t limbShift = bits / 64, bitShift = bits % 64, n = a.used();
  mp_int::Limbs r(n + limbShift + 1);
  for (size_t i = 0; i < n; ++i) {
    limb v = a.limbs()[i];
    // The OR keeps the bits that the previous limb carried up into this one; a shift of 70 moves
    // by one limb and 6 bits.
    r[i + limbShift] |= v << bitShift;
    if (bitShift) r[i + limbShift + 1] = v >> (64 - bitShift);
  }
  bool neg = a.isNegative();
  c.limbs().swap(r);
  c.clamp();
  c.setNegative(neg);
  return true;
}

bool mpIntShiftRight(const mp_int& a, uint32_t bits, mp_int& c) {
  size_t limbShift = bits / 64, bitShift = bits % 64, n = a.used();
  // Also catches a zero input. The shift drops magnitude bits, so it truncates toward zero: -3 by
  // one bit gives -1.
  if (limbShift >= n) {
    mpIntZero(c);
    return true;
  }
  mp_int::Limbs r(n - limbShift);
  for (size_t i = 0; i < r.size(); ++i) {
    limb v = a.limbs()[i + limbShift] >> bitShift;
    if (bitShift && i + limbShift + 1 < n) v |= a.limbs()[i + limbShift + 1] << (64 - bitShift);
    r[i] = v;
  }
  bool neg = a.isNegative();
  c.limbs().swap(r);
  c.clamp();
  c.setNegative(neg);
  return true;
}

bool mpIntMul2(const mp_int& a, mp_int& c) {
  return mpIntShiftLeft(a, 1, c);
}

bool mpIntDiv2(const mp_int& a, mp_int& c) {
  return mpIntShiftRight(a, 1, c);
}

// ---- Division ----

bool mpIntDivMod(const mp_int& a, const mp_int& b, mp_int* q, mp_int* r) {
  if (b.isZero()) return false;
  bool qNeg = a.isNegative() != b.isNegative(), rNeg = a.isNegative();
  // This exit also guarantees na >= nb below, so the quotient size na - nb + 1 cannot wrap. a is
  // copied first because q may be the same object.
  if (mpIntCompareMagnitude(a, b) < 0) {
    mp_int rem = a;
    if (q) mpIntZero(*q);
    if (r) *r = std::move(rem);
    return true;
  }
  size_t na = a.used(), nb = b.used();
  mp_int::Limbs qd(na - nb + 1), rd(nb);
  mpcore::divMod(a.limbs().data(), na, b.limbs().data(), nb, qd.data(), rd.data());
  if (q) {
    q->limbs().swap(qd);
    q->clamp();
    q->setNegative(qNeg);
  }
  if (r) {
    r->limbs().swap(rd);
    r->clamp();
    r->setNegative(rNeg);
  }
  return true;
}

bool mpIntMod(const mp_int& a, const mp_int& m, mp_int& c) {
  if (m.isZero()) return false;
  mp_int r;
  if (!mpIntDivMod(a, m, nullptr, &r)) return false;
  // The remainder has the sign of a: -7 mod 5 leaves -2, and adding |m| gives 3.
  if (r.isNegative()) {
    mp_int absM = m;
    absM.setNegative(false);
    mpIntAdd(r, absM, r);
  }
  c = std::move(r);
  return true;
}

bool mpIntModDigit(const mp_int& a, uint64_t d, uint64_t& r) {
  if (!d) return false;
  r = mpcore::modDigit(a.limbs().data(), a.used(), d);
  return true;
}

bool mpIntMulMod(const mp_int& a, const mp_int& b, const mp_int& m, mp_int& c) {
  mp_int t;
  mpIntMul(a, b, t);
  return mpIntMod(t, m, c);
}

bool mpIntAddMod(const mp_int& a, const mp_int& b, const mp_int& m, mp_int& c) {
  mp_int t;
  mpIntAdd(a, b, t);
  return mpIntMod(t, m, c);
}

bool mpIntSubMod(const mp_int& a, const mp_int& b, const mp_int& m, mp_int& c) {
  mp_int t;
  mpIntSub(a, b, t);
  return mpIntMod(t, m, c);
}

// ---- gcd and inverse ----

bool mpIntGcd(const mp_int& a, const mp_int& b, mp_int& c) {
  mp_int x = a, y = b, r;
  x.setNegative(false);
  y.setNegative(false);
  while (!y.isZero()) {
    mpIntDivMod(x, y, nullptr, &r);
    x = std::move(y);
    y = std::move(r);
  }
  c = std::move(x);
  return true;
}

bool mpIntLcm(const mp_int& a, const mp_int& b, mp_int& c) {
  mp_int g, q;
  mpIntGcd(a, b, g);
  if (g.isZero()) {
    mpIntZero(c);
    return true;
  }
  mpIntDivMod(a, g, &q, nullptr);
  mpIntMul(q, b, c);
  c.setNegative(false);
  return true;
}

bool mpIntInvMod(const mp_int& a, const mp_int& m, mp_int& c) {
  if (m.isNegative() || mpIntCompareDigit(m, 2) < 0) return false;
  // Extended Euclid on (a mod m, m), tracking the coefficient of a.
  mp_int r0 = m, r1, s0, s1, q, t;
  if (!mpIntMod(a, m, r1)) return false;
  mpIntSetDigit(s1, 1);
  // Each pair keeps r = s * a modulo m; m starts with coefficient 0 and a mod m with 1. For 3 mod
  // 7 the remainders are 7, 3, 1, 0, and the coefficient beside 1 is -2, which mpIntMod turns into
  // 5: 3 * 5 = 15 = 1 mod 7.
  while (!r1.isZero()) {
    mpIntDivMod(r0, r1, &q, &t);
    r0 = std::move(r1);
    r1 = std::move(t);
    mpIntMul(q, s1, t);
    mpIntSub(s0, t, t);
    s0 = std::move(s1);
    s1 = std::move(t);
  }
  // r0 is now gcd(a, m); unless it is 1, no inverse exists.
  if (mpIntCompareDigit(r0, 1) != 0) return false;
  return mpIntMod(s0, m, c);
}

}  // namespace varnok
