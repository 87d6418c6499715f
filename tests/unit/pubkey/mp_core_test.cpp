// The register-block Montgomery kernels against the row-by-row ones, on
// random operands and on the values that drive every carry: operands of all
// ones below the modulus (and up to R - 1 for the loose forms), moduli just
// above 2^(64n-1) and just below 2^64n.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pubkey/mp_core.h"

using namespace varnok::mpcore;

namespace {

using Limbs = std::vector<limb>;

// m - 1 - k for a small k: operands at the top of the range.
Limbs belowMod(const Limbs& m, limb k) {
  Limbs one(m.size(), 0), r(m.size());
  one[0] = k + 1;
  subN(r.data(), m.data(), one.data(), m.size());
  return r;
}

Limbs reduced(Limbs v, const Limbs& m) {
  while (compare(v.data(), v.size(), m.data(), m.size()) >= 0) subN(v.data(), v.data(), m.data(), m.size());
  return v;
}

void expectKernelsAgree(const Limbs& m, const Limbs& a, const Limbs& b) {
  size_t n = m.size();
  limb rho = montRho(m[0]);
  Limbs t(2 * n + 2), t2(2 * n + 2), r1(n), r2(n);
  montMul(r1.data(), a.data(), b.data(), m.data(), n, rho, t.data());
  montMulPortable(r2.data(), a.data(), b.data(), m.data(), n, rho, t2.data());
  ASSERT_EQ(r1, r2) << "product, n = " << n;
  montSqr(r1.data(), a.data(), m.data(), n, rho, t.data());
  montSqrPortable(r2.data(), a.data(), m.data(), n, rho, t2.data());
  ASSERT_EQ(r1, r2) << "square, n = " << n;
  // The reduction alone, of a value below m * R that is not a product.
  for (size_t i = 0; i < n; ++i) {
    t[i] = b[i];
    t[n + i] = a[i];
  }
  t2 = t;
  montReduce(r1.data(), t.data(), m.data(), n, rho);
  montReducePortable(r2.data(), t2.data(), m.data(), n, rho);
  ASSERT_EQ(r1, r2) << "reduction, n = " << n;
}

// The loose forms take operands up to R - 1 and give a result below R that
// is congruent to the exact one: here the reference is the row kernel on the
// operands reduced below m.
void expectLooseAgree(const Limbs& m, const Limbs& a, const Limbs& b) {
  size_t n = m.size();
  limb rho = montRho(m[0]);
  Limbs t(2 * n + 2), r1(n), r2(n), ar = reduced(a, m), br = reduced(b, m);
  montMulLoose(r1.data(), a.data(), b.data(), m.data(), n, rho, t.data());
  montMulPortable(r2.data(), ar.data(), br.data(), m.data(), n, rho, t.data());
  ASSERT_EQ(reduced(r1, m), r2) << "loose product, n = " << n;
  montSqrLoose(r1.data(), a.data(), m.data(), n, rho, t.data(), 5);
  r2 = ar;
  for (int i = 0; i < 5; ++i) montSqrPortable(r2.data(), r2.data(), m.data(), n, rho, t.data());
  ASSERT_EQ(reduced(r1, m), r2) << "five loose squares, n = " << n;
}

TEST(MpCore, BlockKernelsAgreeWithRows) {
  if (!blockKernels(16)) GTEST_SKIP() << "no BMI2 and ADX on this CPU, or VARNOK_NO_CPU_EXT set";
  std::mt19937_64 rng(46);
  for (size_t n : {8, 16, 24, 32, 48, 64, 128}) {
    ASSERT_TRUE(blockKernels(n));
    std::vector<Limbs> moduli;
    Limbs top(n, ~static_cast<limb>(0));  // 2^64n - 1
    moduli.push_back(top);
    Limbs low(n, 0);  // 2^(64n-1) + 1
    low[0] = 1;
    low[n - 1] = static_cast<limb>(1) << 63;
    moduli.push_back(low);
    for (int k = 0; k < 3; ++k) {
      Limbs m(n);
      for (auto& x : m) x = rng();
      m[0] |= 1;
      m[n - 1] |= static_cast<limb>(1) << 63;
      moduli.push_back(m);
    }
    for (const Limbs& m : moduli) {
      Limbs hi = belowMod(m, 0), hi2 = belowMod(m, 5), zero(n, 0);
      expectKernelsAgree(m, hi, hi);
      expectKernelsAgree(m, hi, hi2);
      expectKernelsAgree(m, zero, hi);
      Limbs ones(n, ~static_cast<limb>(0)), above = belowMod(m, 0);  // R - 1; m - 1 raised by 2^(64n-2) mod R
      above[n - 1] += static_cast<limb>(1) << 62;
      expectLooseAgree(m, ones, ones);
      expectLooseAgree(m, ones, above);
      expectLooseAgree(m, hi, zero);
      for (int k = 0; k < 6; ++k) {
        Limbs a(n), b(n);
        for (auto& x : a) x = rng();
        for (auto& x : b) x = rng();
        expectKernelsAgree(m, reduced(a, m), reduced(b, m));
        expectLooseAgree(m, a, b);
      }
    }
  }
  EXPECT_FALSE(blockKernels(12));
  EXPECT_FALSE(blockKernels(136));
}

}  // namespace
