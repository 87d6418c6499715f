// The P-256 field product and square, assembly and C forms, against Python:
// each result is below 2p and equals a b / 2^256 mod p. Operands at the
// carry extremes (0, 1, p - 1, p - 2, words of all ones, 2^255, R mod p)
// paired with each other and with random values below p.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pubkey/p256_field.h"
#include "pubkey_test_util.h"

using namespace varnok::ec;
using namespace pubkeytest;

namespace {

using Words = std::vector<uint64_t>;

const Words kP = {~0ULL, 0xffffffffULL, 0, 0xffffffff00000001ULL};

std::vector<Words> operands() {
  std::vector<Words> v = {{0, 0, 0, 0},
                          {1, 0, 0, 0},
                          {~0ULL - 2, 0xffffffffULL, 0, 0xffffffff00000001ULL},  // p - 2
                          {~0ULL - 1, 0xffffffffULL, 0, 0xffffffff00000001ULL},  // p - 1
                          {1, 0xffffffff00000000ULL, ~0ULL, 0xfffffffeULL},           // R mod p
                          {0, 0, 0, 1ULL << 63},
                          {~0ULL, ~0ULL, ~0ULL, 0xfffffffeffffffffULL},
                          {~0ULL, 0, ~0ULL, 0},
                          {0, ~0ULL, 0, 0xffffffff00000000ULL}};
  std::mt19937_64 rng(256);
  for (int i = 0; i < 40; ++i) {
    Words w(4);
    for (uint64_t& x : w) x = rng();
    w[3] %= kP[3];
    v.push_back(w);
  }
  return v;
}

}  // namespace

TEST(P256Field, ProductAndSquareMatchPython) {
  const std::vector<Words> ops = operands();
  std::string input;
  size_t lines = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    for (size_t j = i; j < ops.size(); j += (i < 9 ? 1 : 7)) {
      uint64_t c[5], asmForm[5];
      p256f::mulPortable(c, ops[i].data(), ops[j].data());
      p256f::mul(asmForm, ops[i].data(), ops[j].data());
      ASSERT_EQ(wordsHex(c, 5), wordsHex(asmForm, 5)) << wordsHex(ops[i].data(), 4) << " * " << wordsHex(ops[j].data(), 4);
      input += wordsHex(ops[i].data(), 4) + " " + wordsHex(ops[j].data(), 4) + " " + wordsHex(c, 5) + "\n";
      ++lines;
    }
    uint64_t c[5], asmForm[5];
    p256f::sqrPortable(c, ops[i].data());
    p256f::sqr(asmForm, ops[i].data());
    ASSERT_EQ(wordsHex(c, 5), wordsHex(asmForm, 5)) << wordsHex(ops[i].data(), 4) << " squared";
    input += wordsHex(ops[i].data(), 4) + " " + wordsHex(ops[i].data(), 4) + " " + wordsHex(c, 5) + "\n";
    ++lines;
  }
  std::istringstream out(runPython(
      "import sys\n"
      "p = 2**256 - 2**224 + 2**192 + 2**96 - 1\n"
      "rinv = pow(2**256, -1, p)\n"
      "for line in sys.stdin:\n"
      "    a, b, t = (int(v, 16) for v in line.split())\n"
      "    print('ok' if t < 2 * p and t % p == a * b * rinv % p else 'bad %x %x' % (a, b))\n",
      input));
  size_t seen = 0;
  std::string word;
  while (out >> word) {
    if (word == "ok") {
      ++seen;
      continue;
    }
    std::string a, b;
    out >> a >> b;
    ADD_FAILURE() << "wrong result for " << a << " * " << b;
    ++seen;
  }
  EXPECT_EQ(seen, lines);
}

// The four-word sum, difference and final subtraction against Python for
// moduli of several shapes: P-256's p and n, a prime just below 2^256, one
// of 224 bits, and one without special form. Operands 0, 1, m - 2, m - 1 and
// random values below m; the subtraction gets t = a and t = a + m.
TEST(P256Field, FourWordSumDifferenceAndReductionMatchPython) {
  const std::vector<Words> moduli = {
      kP,
      {0xf3b9cac2fc632551ULL, 0xbce6faada7179e84ULL, ~0ULL, 0xffffffff00000000ULL},
      {0xfffffffefffffc2fULL, ~0ULL, ~0ULL, ~0ULL},
      {1, 0xffffffff00000000ULL, ~0ULL, 0xffffffffULL},
      {0x2013481d1f6e5377ULL, 0x6e3bf623d5262028ULL, 0x3e660a909d838d72ULL, 0xa9fb57dba1eea9bcULL}};
  std::mt19937_64 rng(4);
  std::string input;
  size_t lines = 0;
  for (const Words& m : moduli) {
    std::vector<Words> ops = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    for (uint64_t k : {2, 1}) {
      Words w = m;
      for (int i = 0; i < 4; ++i) {  // w = m - k, borrowing up
        const uint64_t before = w[i];
        w[i] -= i == 0 ? k : 1;
        if (before >= (i == 0 ? k : 1)) break;
      }
      ops.push_back(w);
    }
    for (int i = 0; i < 6; ++i) {
      Words w(4);
      for (uint64_t& x : w) x = rng();
      w[3] %= m[3];
      ops.push_back(w);
    }
    for (const Words& a : ops) {
      for (const Words& b : ops) {
        uint64_t s[4], d[4];
        p256f::addMod(s, a.data(), b.data(), m.data());
        p256f::subMod(d, a.data(), b.data(), m.data());
        input += wordsHex(m.data(), 4) + " " + wordsHex(a.data(), 4) + " " + wordsHex(b.data(), 4) + " " + wordsHex(s, 4) + " " +
                 wordsHex(d, 4) + "\n";
        ++lines;
      }
      uint64_t t[5] = {a[0], a[1], a[2], a[3], 0}, r1[4], r2[4];
      p256f::reduceMod(r1, t, m.data());
      unsigned __int128 c = 0;
      for (int i = 0; i < 4; ++i) {
        c += (unsigned __int128)t[i] + m[i];
        t[i] = static_cast<uint64_t>(c);
        c >>= 64;
      }
      t[4] = static_cast<uint64_t>(c);
      p256f::reduceMod(r2, t, m.data());
      EXPECT_EQ(wordsHex(r1, 4), wordsHex(a.data(), 4)) << "t = a, m " << wordsHex(m.data(), 4);
      EXPECT_EQ(wordsHex(r2, 4), wordsHex(a.data(), 4)) << "t = a + m, m " << wordsHex(m.data(), 4);
    }
  }
  std::istringstream out(runPython(
      "import sys\n"
      "for line in sys.stdin:\n"
      "    m, a, b, s, d = (int(v, 16) for v in line.split())\n"
      "    print('ok' if s == (a + b) % m and d == (a - b) % m else 'bad %x %x %x' % (m, a, b))\n",
      input));
  size_t seen = 0;
  std::string word;
  while (out >> word) {
    ++seen;
    if (word == "ok") continue;
    std::string m, a, b;
    out >> m >> a >> b;
    ADD_FAILURE() << "m " << m << ": wrong sum or difference of " << a << " and " << b;
  }
  EXPECT_EQ(seen, lines);
}
