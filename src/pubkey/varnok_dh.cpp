/*
 * Holds big numbers as 32-bit words and runs finite-field Diffie-Hellman on them, leaving the
 * arithmetic to mp_int and converting through big-endian bytes. Choosing a group clears all
 * earlier values, sets p and g, and derives q and qMask from p. After that createE draws x and
 * computes e, and computeK combines the stored x and p with the peer's value into k. Zero is the
 * empty word vector, and the size calculations rely on the top word being nonzero otherwise.
 */
#include "pubkey/varnok_dh.h"

#include <algorithm>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/random.h"
#include "pubkey/dh_groups.h"

namespace varnok {

// ---- VarnokBignum ----

void VarnokBignum::trim() {
  while (!m_words.empty() && m_words.back() == 0) m_words.pop_back();
}

// The volatile pointer keeps the compiler from dropping the zeroing as dead writes before the
// words are released.
void VarnokBignum::clear() {
  volatile uint32_t* w = m_words.data();
  for (size_t i = 0; i < m_words.size(); ++i) w[i] = 0;
  m_words.clear();
}

// The top word must be nonzero, since __builtin_clz is undefined for 0. Words {0, 1} give 32 * 1 +
// 32 - 31 = 33.
uint32_t VarnokBignum::bitCount() const {
  if (m_words.empty()) return 1;
  return static_cast<uint32_t>(32 * (m_words.size() - 1) + 32 - __builtin_clz(m_words.back()));
}

// Missing words count as zero, so numbers with different word counts compare by value.
int VarnokBignum::compare(const VarnokBignum& o) const {
  size_t n = std::max(m_words.size(), o.m_words.size());
  for (size_t i = n; i-- > 0;) {
    uint32_t a = i < m_words.size() ? m_words[i] : 0, b = i < o.m_words.size() ? o.m_words[i] : 0;
    if (a != b) return a > b ? 1 : -1;
  }
  return 0;
}

unsigned char VarnokBignum::getByte(uint32_t i) const {
  if (i / 4 >= m_words.size()) return 0;
  return static_cast<unsigned char>(m_words[i / 4] >> (8 * (i % 4)));
}

bool VarnokBignum::setBit(uint32_t i, bool on) {
  if (i / 32 >= m_words.size()) return false;
  if (on)
    m_words[i / 32] |= 1u << (i % 32);
  else
    m_words[i / 32] &= ~(1u << (i % 32));
  return true;
}

bool VarnokBignum::allocWords(uint32_t n) {
  clear();
  if (n == 0 || n > kMaxWords) return false;
  m_words.assign(n, 0);
  return true;
}

// b / 32 + 1 words are just enough: b = 32 needs two words and sets bit 0 of the second, which
// keeps the top word nonzero.
bool VarnokBignum::setPowerOf2(uint32_t b) {
  if (!allocWords(b / 32 + 1)) return false;
  return setBit(b, true);
}

// The last byte lands in the low bits of word 0, so 01 02 03 becomes 0x00010203. Leading zero
// bytes are trimmed away, and input of zero bytes alone gives the number zero and true.
bool VarnokBignum::fromBytes(const unsigned char* p, uint32_t n) {
  clear();
  if (!p || n == 0 || n / 4 > kMaxWords) return false;
  m_words.assign((n + 3) / 4, 0);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t k = n - 1 - i;
    m_words[k / 4] |= static_cast<uint32_t>(p[i]) << (8 * (k % 4));
  }
  trim();
  return true;
}

bool VarnokBignum::fromBytesWithBitCount(const unsigned char* p, uint32_t n) {
  if (!p || n < 2) return false;
  uint32_t bits = static_cast<uint32_t>(p[0]) << 8 | p[1];
  // Rounds up to whole bytes: a count of 9 bits reads 2 bytes. Bytes beyond those are ignored.
  uint32_t bytes = (bits + 7) / 8;
  if (n - 2 < bytes) return false;
  if (bytes == 0) {
    clear();
    return true;
  }
  return fromBytes(p + 2, bytes);
}

bool VarnokBignum::fromMpInt(const mp_int& v) {
  DataBuffer b;
  b.setSecure(true);
  mpIntToUnsignedBytes(v, b);
  if (b.getSize() == 0) {
    clear();
    return false;
  }
  return fromBytes(b.getData(), b.getSize());
}

bool VarnokBignum::fromInt(uint32_t v) {
  mp_int m;
  mpIntSetInt(m, v);
  return fromMpInt(m);
}

bool VarnokBignum::read20(const unsigned char*& cursor, uint32_t& remaining) {
  if (!cursor || remaining < 20) return false;
  bool ok = fromBytes(cursor, 20);
  cursor += 20;
  remaining -= 20;
  return ok;
}

bool VarnokBignum::toBytes(DataBuffer& out) const {
  if (m_words.empty()) return out.appendChar(0);
  uint32_t n = (bitCount() + 7) / 8;
  for (uint32_t i = n; i-- > 0;) out.appendChar(getByte(i));
  return true;
}

// 0x1FF is written as 00 09 01 FF. Zero is written as 00 01 00, which fromBytesWithBitCount reads
// back as zero.
bool VarnokBignum::toBytesWithBitCount(DataBuffer& out) const {
  uint32_t bits = m_words.empty() ? 1 : bitCount();
  out.appendChar(static_cast<unsigned char>(bits >> 8));
  out.appendChar(static_cast<unsigned char>(bits));
  return toBytes(out);
}

bool VarnokBignum::toSshMpint(DataBuffer& out) const {
  if (m_words.empty()) return true;
  uint32_t n = (bitCount() + 7) / 8;
  if (getByte(n - 1) & 0x80) out.appendChar(0);
  for (uint32_t i = n; i-- > 0;) out.appendChar(getByte(i));
  return true;
}

bool VarnokBignum::toMpInt(mp_int& out) const {
  DataBuffer b;
  b.setSecure(true);
  toBytes(b);
  return mpIntFromUnsignedBytes(out, b.getData(), b.getSize());
}

uint32_t VarnokBignum::toUint32() const {
  uint32_t n = m_words.empty() ? 1 : (bitCount() + 7) / 8;
  if (n <= 4) return m_words.empty() ? 0 : m_words[0];
  return getByte(n - 1);
}

bool VarnokBignum::copyFrom(const VarnokBignum& o) {
  // Without this test a self-copy would wipe its own source in clear().
  if (&o == this) return true;
  if (o.m_words.size() > kMaxWords) return false;
  clear();
  m_words = o.m_words;
  return true;
}

// The copy supplies the width, then the bits below it are set: 5 (binary 101) becomes 7.
bool VarnokBignum::setAllOnesLike(const VarnokBignum& o) {
  if (!copyFrom(o)) return false;
  if (m_words.empty()) return true;
  uint32_t bits = bitCount();
  for (uint32_t i = 0; i < bits; ++i) setBit(i, true);
  return true;
}

bool VarnokBignum::shiftRightInto(VarnokBignum& dest, uint32_t n) const {
  // Shifting out all bits would leave zero, which fromMpInt refuses anyway. dest may be this
  // object, because the value is first copied into v.
  if (bitCount() <= n) return false;
  mp_int v;
  toMpInt(v);
  mpIntShiftRight(v, n, v);
  return dest.fromMpInt(v);
}

// ---- VarnokDh ----

void VarnokDh::reset() {
  for (VarnokBignum* b : {&g, &p, &q, &qMask, &x, &e, &k}) b->clear();
}

// For an odd p the shift gives q = (p - 1) / 2, the upper bound createE uses for x. With p = 23, q
// is 11 and qMask is 15, 4 bits wide. A p below 2 fails here.
bool VarnokDh::setQ() {
  return p.shiftRightInto(q, 1) && qMask.setAllOnesLike(q);
}

bool VarnokDh::useKnownPrime(int index) {
  static const int bits[] = {0, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192};
  int b = index >= 1 && index <= 8 ? bits[index] : 1024;
  reset();
  mp_int pm;
  mpIntFromString(pm, modpPrimeHex(b), 16);
  return p.fromMpInt(pm) && g.fromInt(2) && setQ();
}

bool VarnokDh::useOakleyGroup(int group) {
  return useKnownPrime(group == 14 ? 4 : 2);
}

bool VarnokDh::setPG(const DataBuffer& pb, const DataBuffer& gb) {
  reset();
  return p.fromBytes(pb.getData(), pb.getSize()) && g.fromBytes(gb.getData(), gb.getSize()) && setQ();
}

bool VarnokDh::setPGBignum(const VarnokBignum& pb, const VarnokBignum& gb) {
  reset();
  return p.copyFrom(pb) && g.copyFrom(gb) && setQ();
}

namespace {

// Large random candidates need fewer Miller-Rabin rounds for the same error bound. A 1024-bit
// group tests with bits = 1023 and gets 3 rounds.
int roundsForBits(uint32_t bits) {
  static const struct {
    uint32_t bits;
    int rounds;
  } table[] = {{1300, 2}, {850, 3}, {650, 4}, {550, 5}, {450, 6}, {400, 7},
               {350, 8},  {300, 9}, {250, 12}, {200, 15}, {150, 18}};
  for (const auto& t : table)
    if (bits >= t.bits) return t.rounds;
  return 27;
}

// The Fermat test to base 2, then Miller-Rabin to the first `rounds` table
// primes, each on q' and then on p.
bool safePrimePair(const mp_int& qp, const mp_int& p, int rounds, bool& pass) {
  // The verdict is in pass, not in the return value. A composite leaves at the first test it
  // fails, so the costlier rounds run on few candidates.
  mp_int two;
  mpIntSetDigit(two, 2);
  pass = false;
  if (!mpIntFermat(qp, two, pass) || !pass) return true;
  if (!mpIntFermat(p, two, pass) || !pass) return true;
  mp_int base;
  for (int i = 0; i < rounds; ++i) {
    mpIntSetDigit(base, mpIntPrimeTable()[i]);
    if (!mpIntMillerRabin(qp, base, pass) || !pass) return true;
    if (!mpIntMillerRabin(p, base, pass) || !pass) return true;
  }
  pass = true;
  return true;
}

}  // namespace

bool VarnokDh::genPG(int bits, int generator) {
  if (bits < 8 || bits > 32000) return false;
  reset();
  int gen = generator == 5 ? 5 : 2;
  // p is kept at 11 mod 24 for generator 2, or 3 mod 10 for generator 5. In both cases the
  // generator is a quadratic non-residue of p, so it generates the whole group. The halves, 5 mod
  // 12 and 1 mod 5, are the matching residues of q' = (p - 1) / 2.
  uint64_t step = gen == 2 ? 24 : 10, residue = gen == 2 ? 11 : 3;
  uint64_t halfStep = step / 2, halfResidue = residue / 2;
  int rounds = roundsForBits(static_cast<uint32_t>(bits - 1));
  const uint32_t* primes = mpIntPrimeTable();
  mp_int qp, pm;
  while (true) {
    DataBuffer r;
    int nBytes = (bits + 6) / 8;
    if (!appendRandomBytes(nBytes, r)) return false;
    unsigned char* b = r.getData();
    // q' gets exactly bits - 1 bits. For bits = 1024 there are 128 bytes and top is 6, so the
    // first byte is masked with 0x7F and bit 6 is set.
    int top = (bits - 2) % 8;
    b[0] &= static_cast<unsigned char>((1u << (top + 1)) - 1);
    b[0] |= static_cast<unsigned char>(1u << top);
    b[nBytes - 1] |= 1;
    mpIntFromUnsignedBytes(qp, b, static_cast<uint32_t>(nBytes));
    // Moves q' to its residue: with generator 2, 100 becomes 100 - 4 + 5 = 101, and p = 203 is 11
    // mod 24.
    uint64_t rem = 0;
    mpIntModDigit(qp, halfStep, rem);
    mpIntSubDigit(qp, rem, qp);
    mpIntAddDigit(qp, halfResidue, qp);
    mpIntMul2(qp, pm);
    mpIntAddDigit(pm, 1, pm);
    // Sieve by the odd primes 3 to 173.
    for (bool clean = false; !clean;) {
      clean = true;
      for (int i = 1; i < 40; ++i) {
        uint64_t a = 0, c = 0;
        mpIntModDigit(pm, primes[i], a);
        mpIntModDigit(qp, primes[i], c);
        // A candidate equal to the table prime is itself prime and is kept, which matters for very
        // small groups.
        if ((a == 0 && mpIntCompareDigit(pm, primes[i]) != 0) || (c == 0 && mpIntCompareDigit(qp, primes[i]) != 0)) {
          // Stepping both numbers together keeps p = 2q' + 1 and both residues. The sieve then
          // starts over, since the new pair has not met the earlier primes.
          mpIntAddDigit(pm, step, pm);
          mpIntAddDigit(qp, halfStep, qp);
          clean = false;
          break;
        }
      }
    }
    bool pass = false;
    if (!safePrimePair(qp, pm, rounds, pass)) return false;
    if (pass) break;
  }
  mp_int gm;
  mpIntSetInt(gm, static_cast<uint32_t>(gen));
  return p.fromMpInt(pm) && g.fromMpInt(gm) && setQ();
}

bool VarnokDh::createE(int numBits, LogBase& log) {
  LogContextExitor ctx(log, "create_E", log.verbose());
  e.clear();
  if (numBits < 1 || numBits > 60000 || p.isZero()) return false;
  mp_int xm, qm, pm, gm, em;
  q.toMpInt(qm);
  uint32_t qBits = qMask.bitCount();
  // With a 1023-bit q, numBits = 256 gives x = 2^256 plus 256 random bits, while 2048 is cut down
  // to 1023 random bits.
  bool useMask = static_cast<uint32_t>(numBits) > qBits;
  uint32_t randBits = useMask ? qBits : static_cast<uint32_t>(numBits);
  uint32_t nBytes = (randBits + 7) / 8;
  // x is drawn from uniform random bits: below 2^bits(q), or 2^numBits plus
  // numBits random bits; it is kept when 1 < x < q.
  for (int tries = 0;; ++tries) {
    // Ends the loop for a group so small that no x satisfies 1 < x < q.
    if (tries == 1000) {
      log.logError("Invalid bignum for x.");
      return false;
    }
    if (!mpIntRandom(xm, nBytes)) {
      log.logError("Failed to get random bytes.");
      log.logDataUint32("numRandom", nBytes);
      return false;
    }
    // Drops the surplus bits of the first byte: 1023 bits come from 128 bytes shifted right by 1.
    if (randBits % 8) mpIntShiftRight(xm, 8 - randBits % 8, xm);
    if (!useMask) {
      mp_int top;
      mpIntSetDigit(top, 1);
      mpIntShiftLeft(top, randBits, top);
      mpIntAdd(xm, top, xm);
    }
    if (mpIntCompareDigit(xm, 1) > 0 && mpIntCompare(xm, qm) < 0) break;
  }
  p.toMpInt(pm);
  g.toMpInt(gm);
  if (!mpIntExptMod(gm, xm, pm, em)) return false;
  return x.fromMpInt(xm) && e.fromMpInt(em);
}

// createE must have run on the same group first, as x is used as it stands.
bool VarnokDh::computeK(const VarnokBignum& f, LogBase& log) {
  mp_int fm, xm, pm, km, pm1;
  if (!f.toMpInt(fm) || !x.toMpInt(xm) || !p.toMpInt(pm) || p.isZero()) return false;
  // 0, 1 and p - 1 (and anything outside the group) would force a shared
  // value an attacker can predict.
  mpIntSubDigit(pm, 1, pm1);
  if (mpIntCompareDigit(fm, 1) <= 0 || mpIntCompare(fm, pm1) >= 0) {
    log.logError("The peer's public value is outside 1 < f < p - 1.");
    return false;
  }
  if (!mpIntExptMod(fm, xm, pm, km)) return false;
  return k.fromMpInt(km);
}

// A value that was not set comes out as a single zero byte.
bool VarnokDh::getPGE(DataBuffer& pb, DataBuffer& gb, DataBuffer& eb) const {
  pb.clear();
  gb.clear();
  eb.clear();
  p.toBytes(pb);
  g.toBytes(gb);
  e.toBytes(eb);
  return true;
}

}  // namespace varnok
