// The multi-precision integer of the public-key code: a sign and a magnitude
// of 64-bit limbs, least significant first, with no leading zero limbs.
// Every buffer that held limbs is wiped before it goes back to the heap.
//
// The functions below return true on success unless said otherwise; an
// output may be the same object as an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace varnok {

class DataBuffer;
class StringBuffer;

// An allocator that wipes what it hands back.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, size_t n) {
    volatile unsigned char* v = reinterpret_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < n * sizeof(T); ++i) v[i] = 0;
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};

class mp_int {
 public:
  using limb = uint64_t;
  using Limbs = std::vector<limb, WipingAllocator<limb>>;

  mp_int() = default;
  mp_int(const mp_int&) = default;
  mp_int& operator=(const mp_int&) = default;
  mp_int(mp_int&& o) noexcept : m_d(std::move(o.m_d)), m_neg(o.m_neg) { o.m_neg = false; }
  mp_int& operator=(mp_int&& o) noexcept;
  ~mp_int();

  bool isZero() const { return m_d.empty(); }
  bool isNegative() const { return m_neg; }
  bool isOdd() const { return !m_d.empty() && (m_d[0] & 1); }
  size_t used() const { return m_d.size(); }
  limb limbAt(size_t i) const { return i < m_d.size() ? m_d[i] : 0; }

  // Raw access for the arithmetic routines; clamp() restores the invariant.
  Limbs& limbs() { return m_d; }
  const Limbs& limbs() const { return m_d; }
  void setNegative(bool neg) { m_neg = neg && !m_d.empty(); }
  void clamp();
  // Zero, wiping the limbs in place and keeping the memory.
  void wipe();

 private:
  Limbs m_d;
  bool m_neg = false;
};

// ---- Bytes and text ----
bool mpIntFromUnsignedBytes(mp_int& a, const unsigned char* bytes, uint32_t n);
// Appends the magnitude big-endian without leading zeros (zero appends nothing).
bool mpIntToUnsignedBytes(const mp_int& a, DataBuffer& out);
// The magnitude big-endian, zero-extended in front to `len` bytes; false when
// it does not fit.
bool mpIntToFixedBytes(const mp_int& a, uint32_t len, unsigned char* out);
uint32_t mpIntByteCount(const mp_int& a);
uint32_t mpIntBitCount(const mp_int& a);
// An optional "-" and the digits of the radix, stopping at the first other
// character (letters in either case below radix 37); empty text gives zero.
// False for a radix outside 2 to 64.
bool mpIntFromString(mp_int& a, const char* text, int radix);
// Appends the number in the radix ("-" when negative, "0" for zero);
// 0 on success, -1 for a radix outside 2 to 64.
int mpIntToString(const mp_int& a, StringBuffer& out, int radix);
// Appends upper-case hexadecimal with an even number of digits.
bool mpIntToHex(const mp_int& a, StringBuffer& out);
// The same, left-padded with "0" to at least 2 * byteCount digits.
bool mpIntToHexPadded(const mp_int& a, uint32_t byteCount, StringBuffer& out);
// Appends the SSH mpint body: minimal big-endian bytes, 0x00 in front when the
// first byte is 0x80 or above; nothing for zero.
bool mpIntToSshMpint(const mp_int& a, DataBuffer& out);
// Base64 of the unsigned bytes zero-extended in front to minLen; with
// dropOddZero a first zero byte of an odd length above 2 is dropped after the
// extension. Appended; false for zero.
bool mpIntToBase64(const mp_int& a, uint32_t minLen, bool dropOddZero, StringBuffer& out);
// Appends base64url without padding of the minimal bytes (JWK values).
bool mpIntToBase64Url(const mp_int& a, StringBuffer& out);
// Trimmed base64 text as unsigned bytes; false for empty input.
bool mpIntFromBase64(mp_int& a, const char* text);
// Base64url: "-" and "_" read as "+" and "/", padded with "="; false for empty input.
bool mpIntFromBase64Url(mp_int& a, const char* text);

// ---- Small values ----
bool mpIntCopy(const mp_int& src, mp_int& dst);
void mpIntZero(mp_int& a);
void mpIntSetDigit(mp_int& a, uint64_t d);
void mpIntSetInt(mp_int& a, uint32_t v);
uint32_t mpIntGetInt(const mp_int& a);

// ---- Comparison ----
int mpIntCompare(const mp_int& a, const mp_int& b);
int mpIntCompareMagnitude(const mp_int& a, const mp_int& b);
int mpIntCompareDigit(const mp_int& a, uint64_t d);

// ---- Arithmetic ----
bool mpIntAdd(const mp_int& a, const mp_int& b, mp_int& c);
bool mpIntAddDigit(const mp_int& a, uint64_t d, mp_int& c);
bool mpIntSub(const mp_int& a, const mp_int& b, mp_int& c);
bool mpIntSubDigit(const mp_int& a, uint64_t d, mp_int& c);
bool mpIntMul(const mp_int& a, const mp_int& b, mp_int& c);
bool mpIntMulDigit(const mp_int& a, uint64_t d, mp_int& c);
bool mpIntSqr(const mp_int& a, mp_int& c);
bool mpIntDiv2(const mp_int& a, mp_int& c);
bool mpIntMul2(const mp_int& a, mp_int& c);
bool mpIntShiftLeft(const mp_int& a, uint32_t bits, mp_int& c);
bool mpIntShiftRight(const mp_int& a, uint32_t bits, mp_int& c);
// Quotient truncated toward zero, remainder with the sign of a; either output
// may be null. False for a zero divisor.
bool mpIntDivMod(const mp_int& a, const mp_int& b, mp_int* q, mp_int* r);
// c = a mod m, never negative; false for a zero modulus.
bool mpIntMod(const mp_int& a, const mp_int& m, mp_int& c);
// The remainder of |a| by a small value; false for zero.
bool mpIntModDigit(const mp_int& a, uint64_t d, uint64_t& r);
bool mpIntMulMod(const mp_int& a, const mp_int& b, const mp_int& m, mp_int& c);
bool mpIntAddMod(const mp_int& a, const mp_int& b, const mp_int& m, mp_int& c);
bool mpIntSubMod(const mp_int& a, const mp_int& b, const mp_int& m, mp_int& c);
// c = a^-1 mod m in 0..m-1; false when gcd(a, m) != 1 or m < 2.
bool mpIntInvMod(const mp_int& a, const mp_int& m, mp_int& c);
// y = g^x mod p, p > 0. A negative x uses the inverse of g. For an odd p the
// work is Montgomery multiplication with a fixed window; exponents longer
// than 64 bits (private exponents) run in constant time over every limb of
// the exponent, with table reads that touch every entry.
bool mpIntExptMod(const mp_int& g, const mp_int& x, const mp_int& p, mp_int& y);
bool mpIntGcd(const mp_int& a, const mp_int& b, mp_int& c);
bool mpIntLcm(const mp_int& a, const mp_int& b, mp_int& c);

// ---- Random numbers and primes ----
// n random bytes as the value (the process-wide generator).
bool mpIntRandom(mp_int& a, uint32_t nBytes);
// A uniform value in 1..max-1 (rejection sampling); false when max < 2.
bool mpIntRandomBelow(const mp_int& max, mp_int& out);
// The shared table of the first 256 primes (2, 3, 5, 7, ...).
const uint32_t* mpIntPrimeTable();
constexpr int kMpIntPrimeTableSize = 256;
// Fermat test to a base: pass is set when base^(a-1) = 1 mod a.
bool mpIntFermat(const mp_int& a, const mp_int& base, bool& pass);
// One Miller-Rabin round to a base.
bool mpIntMillerRabin(const mp_int& a, const mp_int& base, bool& pass);
// Miller-Rabin rounds to the table primes at indices from..to-1; pass is set
// when every round passes.
bool mpIntMillerRabinTable(const mp_int& a, int from, int to, bool& pass);
// Trial division by the table, then `rounds` Miller-Rabin rounds to random
// bases; isPrime tells the outcome.
bool mpIntIsPrime(const mp_int& a, int rounds, bool& isPrime);

// ---- Montgomery arithmetic for an odd modulus ----
// A prepared modulus for repeated exponentiations (keys keep one per prime).
// Its operations do not change it, so threads may share one.
class mp_mont {
 public:
  bool init(const mp_int& modulus);
  bool ready() const { return !m_mod.empty(); }
  const mp_int& modulus() const { return m_modulus; }
  // y = g^x mod the modulus, x >= 0 (as mpIntExptMod).
  bool exptMod(const mp_int& g, const mp_int& x, mp_int& y) const;
  // y = g1^x1 * g2^x2 mod the modulus for public exponents x1, x2 >= 0, in
  // one pass over both (variable time: for signature verification only).
  bool exptMod2Public(const mp_int& g1, const mp_int& x1, const mp_int& g2, const mp_int& x2, mp_int& y) const;
  // Constant-time arithmetic on values of at most twice the modulus's limbs
  // (longer values are first reduced by division): out = a * b mod m and
  // out = (a - b) mod m.
  bool mulMod(const mp_int& a, const mp_int& b, mp_int& out) const;
  bool subMod(const mp_int& a, const mp_int& b, mp_int& out) const;
  // a * R mod m in n limbs, with the same constant-time reduction.
  bool toMontgomery(const mp_int& a, mp_int::Limbs& out) const;
  const mp_int::Limbs& mod() const { return m_mod; }
  const mp_int::Limbs& one() const { return m_one; }
  const mp_int::Limbs& rr() const { return m_rr; }
  uint64_t rho() const { return m_rho; }

 private:
  void fromMontgomery(const mp_int::Limbs& a, mp_int& out) const;

  mp_int m_modulus;
  mp_int::Limbs m_mod, m_one, m_rr, m_rrr;
  uint64_t m_rho = 0;
};

// rho = -1/p mod 2^64; false for an even p.
bool mpIntMontgomerySetup(const mp_int& p, uint64_t& rho);
// a = R mod p with R = 2^(64 * limbs of p).
bool mpIntMontgomeryNormalization(mp_int& a, const mp_int& p);
// x = x / R mod p for 0 <= x < p * R.
bool mpIntMontgomeryReduce(mp_int& x, const mp_int& p, uint64_t rho);

}  // namespace varnok
