// mp_int against Python's integers: Python draws seeded random operands up
// to 8,192 bits and prints each operation with its expected result; every
// line is recomputed here.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "pubkey/mp_int.h"
#include "pubkey_test_util.h"

using namespace varnok;
using pubkeytest::runPython;

namespace {

constexpr const char* kScript = R"PY(
import random, base64, math
rnd = random.Random(20261227)
sizes = [1, 7, 63, 64, 65, 127, 128, 129, 200, 511, 512, 1024, 1536, 2048, 3000, 4096, 8192]
def h(x): return ('-' + format(-x, 'X')) if x < 0 else format(x, 'X')
def rint(bits, signed=False):
    v = rnd.getrandbits(bits) | (1 << (bits - 1))
    if rnd.random() < 0.2: v = (1 << bits) - 1 - rnd.getrandbits(8)
    if signed and rnd.random() < 0.4: v = -v
    return v
def tdiv(a, b):
    q = abs(a) // abs(b)
    if (a < 0) != (b < 0): q = -q
    return q, a - q * b
def mpint(x):
    if x == 0: return ''
    b = x.to_bytes((x.bit_length() + 7) // 8, 'big')
    return (b'\x00' + b if b[0] & 0x80 else b).hex()
out = []
for bits in sizes:
    for _ in range(3):
        a = rint(bits, True); b = rint(rnd.choice(sizes), True)
        out.append(f"add {h(a)} {h(b)} {h(a+b)}")
        out.append(f"sub {h(a)} {h(b)} {h(a-b)}")
        out.append(f"mul {h(a)} {h(b)} {h(a*b)}")
        out.append(f"sqr {h(a)} {h(a*a)}")
        q, r = tdiv(a, b)
        out.append(f"divmod {h(a)} {h(b)} {h(q)} {h(r)}")
        m = abs(rint(rnd.choice([s for s in sizes if s <= bits] or [1]))) or 7
        out.append(f"mod {h(a)} {h(m)} {h(a % m)}")
        out.append(f"cmp {h(a)} {h(b)} {h((a > b) - (a < b))}")
        out.append(f"gcd {h(a)} {h(b)} {h(math.gcd(a, b))}")
        k = rnd.randrange(0, 300)
        out.append(f"shl {h(a)} {h(k)} {h(a << k if a >= 0 else -((-a) << k))}")
        out.append(f"shr {h(abs(a))} {h(k)} {h(abs(a) >> k)}")
        out.append(f"dec {h(a)} {a}")
        ua = abs(a)
        bb = ua.to_bytes((ua.bit_length() + 7) // 8, 'big')
        out.append(f"bytes {h(ua)} {bb.hex().upper() or '-'}")
        out.append(f"b64 {h(ua)} {base64.b64encode(bb).decode()}")
        out.append(f"b64url {h(ua)} {base64.urlsafe_b64encode(bb).decode().rstrip('=') or '-'}")
        out.append(f"ssh {h(ua)} {mpint(ua).upper() or '-'}")
        d = rnd.getrandbits(rnd.choice([3, 32, 64])) or 3
        out.append(f"moddigit {h(ua)} {h(d)} {h(ua % d)}")
    if bits >= 2:
        for _ in range(3):
            m = rint(bits)
            a = rnd.getrandbits(bits + 5)
            b = rnd.getrandbits(bits)
            out.append(f"mulmod {h(a)} {h(b)} {h(m)} {h(a * b % m)}")
            mo = m | 1
            a2 = rnd.getrandbits(2 * mo.bit_length() - rnd.randrange(0, 64)) if mo.bit_length() > 64 else a
            out.append(f"montmulsub {h(a2)} {h(b)} {h(mo)} {h(a2 * b % mo)} {h((a2 - b) % mo)} {h((b - a2) % mo)}")
            # Operands of the modulus's limb count but not below it (up to R - 1).
            R = 1 << (64 * ((mo.bit_length() + 63) // 64))
            a3 = R - 1 - rnd.getrandbits(8); b3 = rnd.randrange(mo, R) if R > mo + 1 else mo
            out.append(f"montmulsub {h(a3)} {h(b3)} {h(mo)} {h(a3 * b3 % mo)} {h((a3 - b3) % mo)} {h((b3 - a3) % mo)}")
            try: inv = pow(a, -1, m)
            except ValueError: inv = None
            out.append(f"invmod {h(a)} {h(m)} {h(inv) if inv is not None else 'none'}")
            a2 = a | 1; m2 = m | 1
            try: out.append(f"invmod {h(a2)} {h(m2)} {h(pow(a2, -1, m2))}")
            except ValueError: pass
            if bits <= 4096 or _ == 0:
                p = m | 1
                x = rnd.getrandbits(min(bits, 2048)) if rnd.random() < 0.8 else rnd.getrandbits(17)
                out.append(f"exptmod {h(a)} {h(x)} {h(p)} {h(pow(a, x, p))}")
                pe = m & ~1 or 2
                if bits <= 1024:
                    out.append(f"exptmod {h(a)} {h(x)} {h(pe)} {h(pow(a, x, pe))}")
                x2 = rnd.getrandbits(rnd.choice([1, 64, 160, 256, 2048]))
                out.append(f"expt2 {h(a)} {h(x)} {h(b)} {h(x2)} {h(p)} {h(pow(a, x, p) * pow(b, x2, p) % p)}")
# primes and composites, decided by Miller-Rabin to the first 40 prime bases
def isprime(n):
    if n < 2: return False
    small = [p for p in range(2, 200) if all(p % q for q in range(2, p))][:40]
    for p in small:
        if n % p == 0: return n == p
    d, s = n - 1, 0
    while d % 2 == 0: d, s = d // 2, s + 1
    for a in small:
        x = pow(a, d, n)
        if x in (1, n - 1): continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1: break
        else: return False
    return True
for v in [2, 3, 4, 97, 561, 7919, 2**61 - 1, 2**89 - 1, 2**127 - 1, 2**521 - 1, (2**61 - 1) * (2**89 - 1),
          2**64 + 1, 3215031751, 2**607 - 1, 2**521 + 1, 1619 * 1621, 2**255 - 19]:
    out.append(f"prime {h(v)} {int(isprime(v))}")
print("\n".join(out))
)PY";

mp_int parse(const std::string& hex) {
  mp_int v;
  EXPECT_TRUE(mpIntFromString(v, hex.c_str(), 16));
  return v;
}

std::string hexOf(const mp_int& v) {
  StringBuffer sb;
  EXPECT_EQ(mpIntToString(v, sb, 16), 0);
  return sb.getString();
}

std::string bytesHex(const DataBuffer& db) {
  return db.getSize() ? pubkeytest::toHexUpper(db.getData(), db.getSize()) : "-";
}

void checkLine(const std::string& line) {
  std::istringstream in(line);
  std::string op;
  in >> op;
  std::vector<std::string> t;
  for (std::string s; in >> s;) t.push_back(s);
  SCOPED_TRACE(line.substr(0, 200));
  mp_int r, r2;
  if (op == "add") {
    ASSERT_TRUE(mpIntAdd(parse(t[0]), parse(t[1]), r));
    EXPECT_EQ(hexOf(r), t[2]);
    mp_int a = parse(t[0]);  // aliasing: a = a + b
    mpIntAdd(a, parse(t[1]), a);
    EXPECT_EQ(hexOf(a), t[2]);
  } else if (op == "sub") {
    ASSERT_TRUE(mpIntSub(parse(t[0]), parse(t[1]), r));
    EXPECT_EQ(hexOf(r), t[2]);
  } else if (op == "mul") {
    ASSERT_TRUE(mpIntMul(parse(t[0]), parse(t[1]), r));
    EXPECT_EQ(hexOf(r), t[2]);
  } else if (op == "sqr") {
    ASSERT_TRUE(mpIntSqr(parse(t[0]), r));
    EXPECT_EQ(hexOf(r), t[1]);
  } else if (op == "divmod") {
    ASSERT_TRUE(mpIntDivMod(parse(t[0]), parse(t[1]), &r, &r2));
    EXPECT_EQ(hexOf(r), t[2]);
    EXPECT_EQ(hexOf(r2), t[3]);
  } else if (op == "mod") {
    ASSERT_TRUE(mpIntMod(parse(t[0]), parse(t[1]), r));
    EXPECT_EQ(hexOf(r), t[2]);
  } else if (op == "cmp") {
    int c = mpIntCompare(parse(t[0]), parse(t[1]));
    EXPECT_EQ(c == 0 ? "0" : (c > 0 ? "1" : "-1"), t[2]);
  } else if (op == "gcd") {
    ASSERT_TRUE(mpIntGcd(parse(t[0]), parse(t[1]), r));
    EXPECT_EQ(hexOf(r), t[2]);
  } else if (op == "shl" || op == "shr") {
    uint32_t k = mpIntGetInt(parse(t[1]));
    ASSERT_TRUE(op == "shl" ? mpIntShiftLeft(parse(t[0]), k, r) : mpIntShiftRight(parse(t[0]), k, r));
    EXPECT_EQ(hexOf(r), t[2]);
  } else if (op == "dec") {
    StringBuffer sb;
    EXPECT_EQ(mpIntToString(parse(t[0]), sb, 10), 0);
    EXPECT_EQ(sb.getString(), t[1]);
    ASSERT_TRUE(mpIntFromString(r, t[1].c_str(), 10));
    EXPECT_EQ(hexOf(r), t[0]);
  } else if (op == "bytes") {
    DataBuffer db;
    ASSERT_TRUE(mpIntToUnsignedBytes(parse(t[0]), db));
    EXPECT_EQ(bytesHex(db), t[1]);
    ASSERT_TRUE(mpIntFromUnsignedBytes(r, db.getData(), db.getSize()));
    EXPECT_EQ(hexOf(r), t[0]);
    EXPECT_EQ(mpIntByteCount(r), db.getSize());
  } else if (op == "b64" || op == "b64url") {
    StringBuffer sb;
    mp_int a = parse(t[0]);
    bool url = op == "b64url";
    ASSERT_TRUE(url ? mpIntToBase64Url(a, sb) : mpIntToBase64(a, 0, false, sb));
    EXPECT_EQ(std::string(sb.getString()), t[1]);
    ASSERT_TRUE(url ? mpIntFromBase64Url(r, t[1].c_str()) : mpIntFromBase64(r, t[1].c_str()));
    EXPECT_EQ(hexOf(r), t[0]);
  } else if (op == "ssh") {
    DataBuffer db;
    ASSERT_TRUE(mpIntToSshMpint(parse(t[0]), db));
    EXPECT_EQ(bytesHex(db), t[1]);
  } else if (op == "moddigit") {
    uint64_t rem = 0;
    mp_int d = parse(t[1]);
    ASSERT_TRUE(mpIntModDigit(parse(t[0]), d.limbAt(0), rem));
    mp_int rv;
    mpIntSetDigit(rv, rem);
    EXPECT_EQ(hexOf(rv), t[2]);
  } else if (op == "mulmod") {
    ASSERT_TRUE(mpIntMulMod(parse(t[0]), parse(t[1]), parse(t[2]), r));
    EXPECT_EQ(hexOf(r), t[3]);
  } else if (op == "invmod") {
    bool ok = mpIntInvMod(parse(t[0]), parse(t[1]), r);
    if (t[2] == "none") {
      EXPECT_FALSE(ok);
    } else {
      ASSERT_TRUE(ok);
      EXPECT_EQ(hexOf(r), t[2]);
    }
  } else if (op == "exptmod") {
    ASSERT_TRUE(mpIntExptMod(parse(t[0]), parse(t[1]), parse(t[2]), r));
    EXPECT_EQ(hexOf(r), t[3]);
  } else if (op == "montmulsub") {
    mp_mont mont;
    ASSERT_TRUE(mont.init(parse(t[2])));
    ASSERT_TRUE(mont.mulMod(parse(t[0]), parse(t[1]), r));
    EXPECT_EQ(hexOf(r), t[3]);
    ASSERT_TRUE(mont.subMod(parse(t[0]), parse(t[1]), r));
    EXPECT_EQ(hexOf(r), t[4]);
    ASSERT_TRUE(mont.subMod(parse(t[1]), parse(t[0]), r));
    EXPECT_EQ(hexOf(r), t[5]);
  } else if (op == "expt2") {
    mp_mont mont;
    ASSERT_TRUE(mont.init(parse(t[4])));
    ASSERT_TRUE(mont.exptMod2Public(parse(t[0]), parse(t[1]), parse(t[2]), parse(t[3]), r));
    EXPECT_EQ(hexOf(r), t[5]);
  } else if (op == "prime") {
    bool isPrime = false;
    ASSERT_TRUE(mpIntIsPrime(parse(t[0]), 16, isPrime));
    EXPECT_EQ(isPrime, t[1] == "1");
  } else {
    ADD_FAILURE() << "unknown op " << op;
  }
}

}  // namespace

TEST(MpInt, AgreesWithPythonIntegers) {
  std::string out = runPython(kScript);
  ASSERT_FALSE(out.empty()) << "python3 produced no cases";
  std::istringstream lines(out);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    checkLine(line);
    ++count;
  }
  EXPECT_GT(count, 500);
}

TEST(MpInt, SmallForms) {
  mp_int a;
  StringBuffer sb;
  // Zero: no bytes, "0" in text, no base64, no SSH bytes.
  DataBuffer db;
  EXPECT_TRUE(mpIntToUnsignedBytes(a, db));
  EXPECT_EQ(db.getSize(), 0u);
  EXPECT_FALSE(mpIntToBase64(a, 0, false, sb));
  EXPECT_TRUE(mpIntToHex(a, sb));
  EXPECT_STREQ(sb.getString(), "00");
  // 128 as an SSH mpint is 00 80; 127 is 7F.
  mpIntSetInt(a, 128);
  db.clear();
  mpIntToSshMpint(a, db);
  EXPECT_EQ(bytesHex(db), "0080");
  mpIntSetInt(a, 127);
  db.clear();
  mpIntToSshMpint(a, db);
  EXPECT_EQ(bytesHex(db), "7F");
  // Hex padded to a byte count, odd digit counts get a leading zero.
  mpIntSetInt(a, 0xABC);
  sb.clear();
  mpIntToHexPadded(a, 4, sb);
  EXPECT_STREQ(sb.getString(), "00000ABC");
  sb.clear();
  mpIntToHex(a, sb);
  EXPECT_STREQ(sb.getString(), "0ABC");
  // Base64 with a minimum length and the odd-zero rule: 65537 extended to 3
  // bytes stays 01 00 01; extended to 5 gives 00 00 01 00 01, whose first zero
  // is dropped.
  mpIntSetInt(a, 65537);
  sb.clear();
  mpIntToBase64(a, 0, true, sb);
  EXPECT_STREQ(sb.getString(), "AQAB");
  sb.clear();
  mpIntToBase64(a, 5, true, sb);
  EXPECT_STREQ(sb.getString(), "AAEAAQ==");
  // Text: stops at the first non-digit; lower- and upper-case hex; radix limits.
  EXPECT_TRUE(mpIntFromString(a, "ff zz", 16));
  EXPECT_EQ(mpIntGetInt(a), 255u);
  EXPECT_TRUE(mpIntFromString(a, "-12x", 10));
  EXPECT_TRUE(a.isNegative());
  EXPECT_FALSE(mpIntFromString(a, "1", 65));
  EXPECT_EQ(mpIntToString(a, sb, 1), -1);
  EXPECT_FALSE(mpIntFromBase64(a, "  "));
  EXPECT_FALSE(mpIntFromBase64Url(a, ""));
  // No inverse when the gcd is not 1; division by zero fails.
  mp_int six, nine, r;
  mpIntSetInt(six, 6);
  mpIntSetInt(nine, 9);
  EXPECT_FALSE(mpIntInvMod(six, nine, r));
  mp_int zero;
  EXPECT_FALSE(mpIntDivMod(six, zero, &r, nullptr));
  EXPECT_FALSE(mpIntExptMod(six, six, zero, r));
}

TEST(MpInt, MontgomeryTrio) {
  mp_int p, a, b, ar, br, prod, expect;
  mpIntFromString(p, "F1E2D3C4B5A697887766554433221101FEDCBA98765432100123456789ABCDEF", 16);
  mpIntFromString(a, "123456789ABCDEF0FEDCBA9876543210", 16);
  mpIntFromString(b, "DEADBEEFCAFEBABE0011223344556677", 16);
  uint64_t rho = 0;
  ASSERT_TRUE(mpIntMontgomerySetup(p, rho));
  mp_int R;
  ASSERT_TRUE(mpIntMontgomeryNormalization(R, p));
  // (aR)(bR) reduced once is abR; reduced again is ab.
  mpIntMulMod(a, R, p, ar);
  mpIntMulMod(b, R, p, br);
  mpIntMul(ar, br, prod);
  ASSERT_TRUE(mpIntMontgomeryReduce(prod, p, rho));
  ASSERT_TRUE(mpIntMontgomeryReduce(prod, p, rho));
  mpIntMulMod(a, b, p, expect);
  EXPECT_EQ(mpIntCompare(prod, expect), 0);
  mp_int even;
  mpIntSetInt(even, 10);
  EXPECT_FALSE(mpIntMontgomerySetup(even, rho));
}

TEST(MpInt, PrimeTableAndRounds) {
  const uint32_t* t = mpIntPrimeTable();
  EXPECT_EQ(t[0], 2u);
  EXPECT_EQ(t[3], 7u);
  EXPECT_EQ(t[kMpIntPrimeTableSize - 1], 1619u);
  mp_int carmichael, prime, base;
  mpIntSetInt(carmichael, 561);
  mpIntFromString(prime, "1FFFFFFFFFFFFFFFFFFFFFF", 16);
  bool pass = false;
  mpIntSetInt(base, 2);
  // 561 fools the Fermat test to base 2 but not Miller-Rabin.
  ASSERT_TRUE(mpIntFermat(carmichael, base, pass));
  EXPECT_TRUE(pass);
  ASSERT_TRUE(mpIntMillerRabin(carmichael, base, pass));
  EXPECT_FALSE(pass);
  ASSERT_TRUE(mpIntMillerRabinTable(prime, 0, 20, pass));
  EXPECT_TRUE(pass);
  mp_int rnd;
  ASSERT_TRUE(mpIntRandom(rnd, 32));
  EXPECT_LE(mpIntByteCount(rnd), 32u);
}
