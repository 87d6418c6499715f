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

std::string hexOf(const uint64_t* v, int n) {
  std::string s;
  char buf[17];
  for (int i = n - 1; i >= 0; --i) {
    snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v[i]));
    s += buf;
  }
  return s;
}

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
      ASSERT_EQ(hexOf(c, 5), hexOf(asmForm, 5)) << hexOf(ops[i].data(), 4) << " * " << hexOf(ops[j].data(), 4);
      input += hexOf(ops[i].data(), 4) + " " + hexOf(ops[j].data(), 4) + " " + hexOf(c, 5) + "\n";
      ++lines;
    }
    uint64_t c[5], asmForm[5];
    p256f::sqrPortable(c, ops[i].data());
    p256f::sqr(asmForm, ops[i].data());
    ASSERT_EQ(hexOf(c, 5), hexOf(asmForm, 5)) << hexOf(ops[i].data(), 4) << " squared";
    input += hexOf(ops[i].data(), 4) + " " + hexOf(ops[i].data(), 4) + " " + hexOf(c, 5) + "\n";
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

