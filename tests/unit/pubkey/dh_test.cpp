// Diffie-Hellman: the known groups against openssl's, agreement with
// python3-cryptography, group generation, peer-value checks and the forms
// of the plain big integer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "pubkey/asn1.h"
#include "pubkey/mp_int.h"
#include "pubkey/varnok_dh.h"
#include "pubkey_test_util.h"

using namespace varnok;
using namespace pubkeytest;

namespace {

// The value goes through mp_int because the hex writer works on that type.
// AgreesWithPythonCryptography compares the result with Python's format(k, 'X') as text, so the
// digits must be upper case without leading zeros.
std::string hexOf(const VarnokBignum& b) {
  mp_int m;
  b.toMpInt(m);
  StringBuffer sb;
  mpIntToString(m, sb, 16);
  return sb.getString();
}

std::string bytesHex(const DataBuffer& db) {
  return toHexUpper(db.getData(), db.getSize());
}

}  // namespace

TEST(Dh, KnownGroupsAreTheMODPGroups) {
  struct Case {
    int index;
    const char* name;
  } cases[] = {{3, "modp_1536"}, {4, "modp_2048"}, {5, "modp_3072"}, {6, "modp_4096"}, {7, "modp_6144"}, {8, "modp_8192"}};
  for (const Case& c : cases) {
    // stderr is dropped, so stdout carries DER bytes alone and a failure in either command shows
    // up as an empty string, which the next check catches.
    std::string der = runCommand(std::string("openssl genpkey -genparam -algorithm DH -pkeyopt group:") + c.name +
                                 " 2>/dev/null | openssl dhparam -outform DER 2>/dev/null");
    ASSERT_FALSE(der.empty()) << c.name;
    LogNull log;
    uint32_t used = 0;
    Asn1Ref node(DecodeToAsn(reinterpret_cast<const unsigned char*>(der.data()), static_cast<uint32_t>(der.size()),
                             used, log));
    ASSERT_TRUE(node) << c.name;
    mp_int p;
    // The DER is a SEQUENCE with the prime first and the generator second, so child 0 is p.
    ASSERT_TRUE(node->getChild(0)->integerToMpInt(p));
    VarnokDh dh;
    ASSERT_TRUE(dh.useKnownPrime(c.index));
    mp_int ours;
    dh.p.toMpInt(ours);
    EXPECT_EQ(mpIntCompare(ours, p), 0) << c.name;
    EXPECT_EQ(dh.g.toUint32(), 2u);
  }
  // 768 and 1024 bits: safe primes of the right size (checked by Python).
  for (int index : {1, 2, 0, 9}) {
    // Index 1 is the 768-bit prime. 2, 0 and 9 must all succeed with a 1024-bit one, so an index
    // with no group of its own is not refused.
    VarnokDh dh;
    ASSERT_TRUE(dh.useKnownPrime(index));
    // Miller-Rabin with twelve fixed bases runs on p and on (p - 1) / 2; both must pass for p to
    // count as a safe prime.
    std::string out = runPython("import random\np = int('" + hexOf(dh.p) +
                                "', 16)\n"
                                "def mr(n):\n"
                                "    d, s = n - 1, 0\n"
                                "    while d % 2 == 0: d, s = d // 2, s + 1\n"
                                "    for a in [2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37]:\n"
                                "        x = pow(a, d, n)\n"
                                "        if x in (1, n - 1): continue\n"
                                "        for _ in range(s - 1):\n"
                                "            x = x * x % n\n"
                                "            if x == n - 1: break\n"
                                "        else: return False\n"
                                "    return True\n"
                                "print(p.bit_length(), mr(p) and mr((p - 1) // 2))\n");
    EXPECT_EQ(out, index == 1 ? "768 True\n" : "1024 True\n") << index;
  }
  // Oakley numbers are not the indexes of useKnownPrime: 14 gives 2048 bits here, as index 4 does
  // above. q is one bit shorter than p, which fits q = (p - 1) / 2, and qMask is as wide as q.
  VarnokDh g14, g1;
  g14.useOakleyGroup(14);
  g1.useOakleyGroup(1);
  EXPECT_EQ(g14.p.bitCount(), 2048u);
  EXPECT_EQ(g1.p.bitCount(), 1024u);
  EXPECT_EQ(g14.q.bitCount(), 2047u);
  EXPECT_EQ(g14.qMask.bitCount(), 2047u);
}

// This side makes x and e, Python plays the peer and returns its public value f with its own
// secret, and computeK must then reach the same secret from f. createE has to come first, since
// the secret depends on the x behind the e that was sent.
TEST(Dh, AgreesWithPythonCryptography) {
  LogNull log;
  VarnokDh dh;
  ASSERT_TRUE(dh.useKnownPrime(4));
  ASSERT_TRUE(dh.createE(256, log));
  // The three hex numbers arrive on stdin as p, g, e. Turning the exchanged bytes into an integer
  // drops leading zero bytes, so the comparison with hexOf also holds for a secret that starts
  // with zeros.
  std::string py = runPython(R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric import dh
p, g, e = (int(x, 16) for x in sys.stdin.read().split())
params = dh.DHParameterNumbers(p, g).parameters()
priv = params.generate_private_key()
peer = dh.DHPublicNumbers(e, params.parameter_numbers()).public_key()
k = int.from_bytes(priv.exchange(peer), 'big')
print(format(priv.public_key().public_numbers().y, 'X'), format(k, 'X'))
)PY",
                             hexOf(dh.p) + " " + hexOf(dh.g) + " " + hexOf(dh.e) + "\n");
  std::istringstream in(py);
  std::string fHex, kHex;
  in >> fHex >> kHex;
  // If the script fails, the extraction leaves kHex empty; stopping here shows what Python printed
  // instead of a confusing mismatch.
  ASSERT_FALSE(kHex.empty()) << py;
  mp_int fm;
  mpIntFromString(fm, fHex.c_str(), 16);
  VarnokBignum f;
  f.fromMpInt(fm);
  ASSERT_TRUE(dh.computeK(f, log));
  EXPECT_EQ(hexOf(dh.k), kHex);
  DataBuffer pb, gb, eb;
  ASSERT_TRUE(dh.getPGE(pb, gb, eb));
  // 2048 bits are exactly 256 bytes, so p is exported without a leading zero byte although its top
  // bit is set.
  EXPECT_EQ(pb.getSize(), 256u);
  EXPECT_EQ(bytesHex(gb), "02");
}

TEST(Dh, RefusesPeerValuesOutsideTheGroup) {
  LogNull log;
  VarnokDh dh;
  dh.useKnownPrime(2);
  // A valid e and x exist before any peer value is tried, so the refusals below come from f alone.
  ASSERT_TRUE(dh.createE(160, log));
  // x of 160 bits has bit 160 set: 161 bits.
  EXPECT_EQ(dh.x.bitCount(), 161u);
  mp_int pm, v;
  dh.p.toMpInt(pm);
  VarnokBignum f;
  // delta only selects the case and labels a failure: 0 gives 1, 1 gives p - 1, -1 gives p. The
  // subtraction writes to v and leaves pm intact for the last pass.
  for (int delta : {0, 1, -1}) {
    // f = 1, f = p - 1, f = p
    if (delta == 0) mpIntSetInt(v, 1);
    if (delta == 1) mpIntSubDigit(pm, 1, v);
    if (delta == -1) v = pm;
    f.fromMpInt(v);
    // A new log in each pass ensures that the message found belongs to this value and not to an
    // earlier one.
    TextLog tl;
    EXPECT_FALSE(dh.computeK(f, tl)) << delta;
    EXPECT_TRUE(tl.has("outside 1 < f < p - 1"));
  }
  VarnokBignum zero;
  EXPECT_FALSE(dh.computeK(zero, log));
  // 2 is the smallest value inside 1 < f < p - 1, so it marks the accepted side of the lower
  // bound.
  mpIntSetInt(v, 2);
  f.fromMpInt(v);
  EXPECT_TRUE(dh.computeK(f, log));
  EXPECT_FALSE(dh.createE(0, log));
  EXPECT_FALSE(dh.createE(60001, log));
  // More bits than q has: x below q.
  ASSERT_TRUE(dh.createE(5000, log));
  EXPECT_LT(dh.x.compare(dh.q), 0);
}

TEST(Dh, GeneratesSafePrimeGroups) {
  VarnokDh dh;
  EXPECT_FALSE(dh.genPG(7, 2));
  EXPECT_FALSE(dh.genPG(32001, 2));
  // The second argument is a request, not the final generator: asking for 3 yields g = 2.
  ASSERT_TRUE(dh.genPG(256, 3));
  EXPECT_EQ(dh.g.toUint32(), 2u);
  EXPECT_EQ(dh.p.bitCount(), 256u);
  mp_int p, r, qp;
  dh.p.toMpInt(p);
  uint64_t rem = 0;
  // p mod 24 = 11 implies p mod 8 = 3, so 2 is not a square modulo p. As (p - 1) / 2 is prime too,
  // 2 then generates the whole group.
  mpIntModDigit(p, 24, rem);
  EXPECT_EQ(rem, 11u);
  // p is odd, so shifting right by one bit gives (p - 1) / 2 exactly.
  mpIntShiftRight(p, 1, qp);
  bool prime = false;
  ASSERT_TRUE(mpIntIsPrime(qp, 20, prime));
  EXPECT_TRUE(prime);
  // The same object is reused, so p and g must be replaced. p mod 10 = 3 means p mod 5 = 3, for
  // which 5 is not a square modulo p.
  ASSERT_TRUE(dh.genPG(200, 5));
  dh.p.toMpInt(p);
  mpIntModDigit(p, 10, rem);
  EXPECT_EQ(rem, 3u);
  EXPECT_EQ(dh.g.toUint32(), 5u);
}

TEST(VarnokBignum, Forms) {
  VarnokBignum z;
  // Zero counts as one bit. The form with a bit count is therefore 0001 for the count, big-endian,
  // followed by one 00 byte.
  EXPECT_EQ(z.bitCount(), 1u);
  DataBuffer db;
  z.toBytesWithBitCount(db);
  EXPECT_EQ(bytesHex(db), "000100");
  db.clear();
  z.toBytes(db);
  EXPECT_EQ(bytesHex(db), "00");
  // Setting zero returns false, yet the object still holds a usable zero, so the result is not a
  // plain error flag.
  EXPECT_FALSE(z.fromInt(0));
  EXPECT_TRUE(z.isZero());
  VarnokBignum v;
  // 128 is 0x80, whose top bit would read as a sign, so a 00 byte goes in front; 127 is 0x7F and
  // needs none. No length prefix is written.
  v.fromInt(128);
  db.clear();
  v.toSshMpint(db);
  EXPECT_EQ(bytesHex(db), "0080");
  v.fromInt(127);
  db.clear();
  v.toSshMpint(db);
  EXPECT_EQ(bytesHex(db), "7F");
  // The first two bytes say 9 bits, which take two value bytes: 01 FF is 0x1FF. With a length of 3
  // only one value byte is left, and the read is refused.
  const unsigned char bc[] = {0x00, 0x09, 0x01, 0xFF};
  ASSERT_TRUE(v.fromBytesWithBitCount(bc, 4));
  EXPECT_EQ(v.toUint32(), 0x1FFu);
  EXPECT_FALSE(v.fromBytesWithBitCount(bc, 3));
  const unsigned char five[] = {1, 2, 3, 4, 5};
  v.fromBytes(five, 5);
  EXPECT_EQ(v.toUint32(), 1u);  // the most significant byte of a longer value
  EXPECT_EQ(v.getByte(0), 5u);
  EXPECT_EQ(v.getByte(9), 0u);
  VarnokBignum ones, sh;
  // v is 0x0102030405: four full bytes and one bit of the top byte, so 33 bits. Shifting by 8
  // drops the 05, while a shift by all 33 bits is refused.
  ones.setAllOnesLike(v);
  EXPECT_EQ(ones.bitCount(), 33u);
  EXPECT_TRUE(v.shiftRightInto(sh, 8));
  EXPECT_EQ(sh.toUint32(), 0x01020304u);
  EXPECT_FALSE(v.shiftRightInto(sh, 33));
  EXPECT_FALSE(v.setBit(64, true));
  // The single set bit has index 40, so the length is 41 bits.
  EXPECT_TRUE(v.setPowerOf2(40));
  EXPECT_EQ(v.bitCount(), 41u);
  const unsigned char* cur = five;
  uint32_t remaining = 5;
  EXPECT_FALSE(v.read20(cur, remaining));
  Oid oid;
  uint32_t arcs[] = {1, 3, 14, 3, 2, 26};
  oid.set(arcs, 6);
  StringBuffer sb;
  oid.toString(sb);
  EXPECT_STREQ(sb.getString(), "1.3.14.3.2.26");
  EXPECT_EQ(oid.getCount(), 6);
}
