// The division-step inversion of the curve fields against Python's pow(x,
// -1, m), for p and n of every catalogue curve: x = 0, 1, 2, m - 1, m + 1
// and the largest value of the limb count (unreduced inputs), powers of two
// and random values; the factor c is 1, m - 1 or random.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "pubkey/ec_engine.h"
#include "pubkey/ec_modinv.h"
#include "pubkey_test_util.h"

using namespace varnok;
using namespace pubkeytest;

namespace {

// Limbs are stored least significant first, so the string is read from its end, 16 digits to a
// limb. For "1F", F gives 15 and 1 adds 1 << 4, making 0x1F. OR with 32 folds upper case to lower,
// and digits beyond n limbs are dropped.
void parseHex(const std::string& h, uint64_t* v, int n) {
  for (int i = 0; i < n; ++i) v[i] = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    const char c = h[h.size() - 1 - i];
    const uint64_t d = static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 32) - 'a' + 10);
    if (i / 16 < static_cast<size_t>(n)) v[i / 16] |= d << (4 * (i % 16));
  }
}

struct Case {
  std::string m, x, c, got;
};

// Runs every x of the table against m with three factors.
template <int N>
void addCases(const char* mHex, std::mt19937_64& rng, std::vector<Case>& cases) {
  uint64_t m[N];
  parseHex(mHex, m, N);
  ec::DivstepInverse<N> inv;
  inv.init(m);
  std::vector<std::vector<uint64_t>> xs;
  auto add = [&](std::vector<uint64_t> x) { xs.push_back(std::move(x)); };
  std::vector<uint64_t> v(N, 0);
  add(v);
  v[0] = 1;
  add(v);
  v[0] = 2;
  add(v);
  v.assign(m, m + N);
  v[0] -= 1;
  add(v);
  // Only the low limb is changed, with no carry. If the low limb of m is all ones, this wraps to 0
  // and the check below skips the case.
  v[0] += 2;
  if (v[0] > 1) add(v);  // m + 1, not reduced
  add(std::vector<uint64_t>(N, ~0ULL));
  // For N = 4 these are bits 63, 191 and 254: the top bit of the lowest limb, the top bit of the
  // limb below the highest, and the second highest bit of all.
  for (int k : {63, 64 * N - 65, 64 * N - 2}) {
    v.assign(N, 0);
    v[k / 64] = 1ULL << (k % 64);
    add(v);
  }
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < N; ++j) v[j] = rng();
    // A top limb below that of m makes the whole value smaller than m.
    v[N - 1] %= m[N - 1];
    add(v);
  }
  for (size_t i = 0; i < xs.size(); ++i) {
    uint64_t c[N] = {}, out[N];
    // Each x gets one factor, chosen by its position: 1 gives the plain inverse, m - 1 the negated
    // one, and the third a random multiple.
    if (i % 3 == 1) {
      for (int j = 0; j < N; ++j) c[j] = m[j];
      c[0] -= 1;
    } else if (i % 3 == 2) {
      for (int j = 0; j < N; ++j) c[j] = rng();
      c[N - 1] %= m[N - 1];
    } else {
      c[0] = 1;
    }
    inv.invert(xs[i].data(), c, out);
    cases.push_back(Case{wordsHex(m, N), wordsHex(xs[i].data(), N), wordsHex(c, N), wordsHex(out, N)});
  }
}

}  // namespace

TEST(EcModInv, MatchesPythonForEveryCurveModulus) {
  // The fixed seed gives the same cases in every run, so a failure can be repeated.
  std::mt19937_64 rng(2718);
  std::vector<Case> cases;
  for (int i = 0; i < ec::curveCount(); ++i) {
    const ec::CurveInfo& info = ec::curveInfo(i);
    for (const char* m : {info.p, info.n}) {
      // fieldSize is in bytes and is rounded up to 64-bit limbs: 32 gives 4, 66 gives 9.
      switch ((info.fieldSize + 7) / 8) {
        case 3: addCases<3>(m, rng, cases); break;
        case 4: addCases<4>(m, rng, cases); break;
        case 5: addCases<5>(m, rng, cases); break;
        case 6: addCases<6>(m, rng, cases); break;
        case 8: addCases<8>(m, rng, cases); break;
        case 9: addCases<9>(m, rng, cases); break;
        default: ADD_FAILURE() << "no limb count for " << info.name;
      }
    }
  }
  std::string input;
  for (const Case& c : cases) input += c.m + " " + c.x + " " + c.c + "\n";
  // One Python process handles all cases in order. pow raises an error for a multiple of m, so the
  // expected result there is set to 0.
  std::istringstream want(runPython(
      "import sys\n"
      "for line in sys.stdin:\n"
      "    m, x, c = (int(v, 16) for v in line.split())\n"
      "    print('%x' % (c * pow(x, -1, m) % m if x % m else 0))\n",
      input));
  size_t count = 0;
  std::string w;
  while (want >> w) {
    ASSERT_LT(count, cases.size());
    const Case& c = cases[count++];
    // Python prints no leading zeros, so they are cut from the fixed-width result; the min keeps
    // one digit when all are zero.
    EXPECT_EQ(w, c.got.substr(std::min(c.got.find_first_not_of('0'), c.got.size() - 1))) << "m " << c.m << " x " << c.x
                                                                                        << " c " << c.c;
  }
  // Catches a script that stopped early, which the loop alone would not notice.
  EXPECT_EQ(count, cases.size());
}
