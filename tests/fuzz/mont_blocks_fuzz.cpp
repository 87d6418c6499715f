// The register-block Montgomery product, square and reduction against the
// row-by-row kernels, for moduli of 8 to 64 limbs taken from the input (made
// odd, any top limb but zero; operands reduced below the modulus), and the
// loose product and repeated squares on the raw operands. Without BMI2 and
// ADX nothing runs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "pubkey/mp_core.h"

using namespace varnok::mpcore;

namespace {

// v below m: v is first cut to m's bit length (so below 2m), then m is
// taken off once if needed.
void below(std::vector<limb>& v, const std::vector<limb>& m) {
  const size_t n = m.size();
  const int top = 63 - __builtin_clzll(m[n - 1]);
  v[n - 1] &= top == 63 ? ~static_cast<limb>(0) : (static_cast<limb>(1) << (top + 1)) - 1;
  if (compare(v.data(), n, m.data(), n) >= 0) subN(v.data(), v.data(), m.data(), n);
}

// v mod m for any v of m's length (m may be small, so possibly many steps:
// by division).
void reduceFully(std::vector<limb>& v, const std::vector<limb>& m) {
  size_t nm = m.size();
  while (nm > 1 && m[nm - 1] == 0) --nm;
  std::vector<limb> r(nm);
  divMod(v.data(), v.size(), m.data(), nm, nullptr, r.data());
  std::fill(v.begin(), v.end(), 0);
  std::copy(r.begin(), r.end(), v.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t n = 8 * (1 + data[0] % 8);
  ++data;
  --size;
  if (!blockKernels(n) || size < 3 * n * 8) return 0;
  std::vector<limb> m(n), a(n), b(n);
  std::memcpy(m.data(), data, n * 8);
  std::memcpy(a.data(), data + n * 8, n * 8);
  std::memcpy(b.data(), data + 2 * n * 8, n * 8);
  m[0] |= 1;
  if (m[n - 1] == 0) m[n - 1] = 1;
  const std::vector<limb> rawA = a, rawB = b;  // any values below R, for the loose forms
  below(a, m);
  below(b, m);
  limb rho = montRho(m[0]);
  std::vector<limb> t(2 * n + 2), t2(2 * n + 2), r1(n), r2(n);
  montMul(r1.data(), a.data(), b.data(), m.data(), n, rho, t.data());
  montMulPortable(r2.data(), a.data(), b.data(), m.data(), n, rho, t2.data());
  if (r1 != r2) fuzz::fail("Montgomery products differ");
  montSqr(r1.data(), a.data(), m.data(), n, rho, t.data());
  montSqrPortable(r2.data(), a.data(), m.data(), n, rho, t2.data());
  if (r1 != r2) fuzz::fail("Montgomery squares differ");
  for (size_t i = 0; i < n; ++i) {
    t[i] = b[i];
    t[n + i] = a[i];
  }
  t2 = t;
  montReduce(r1.data(), t.data(), m.data(), n, rho);
  montReducePortable(r2.data(), t2.data(), m.data(), n, rho);
  if (r1 != r2) fuzz::fail("Montgomery reductions differ");
  // The loose forms on operands up to R - 1: congruent to the exact result
  // (of the operands reduced below m) and below R.
  std::vector<limb> ar = rawA, br = rawB;
  reduceFully(ar, m);
  reduceFully(br, m);
  montMulLoose(r1.data(), rawA.data(), rawB.data(), m.data(), n, rho, t.data());
  montMulPortable(r2.data(), ar.data(), br.data(), m.data(), n, rho, t2.data());
  reduceFully(r1, m);
  if (r1 != r2) fuzz::fail("loose Montgomery products differ");
  const unsigned times = 1 + data[0] % 5;
  montSqrLoose(r1.data(), rawA.data(), m.data(), n, rho, t.data(), times);
  r2 = ar;
  for (unsigned i = 0; i < times; ++i) montSqrPortable(r2.data(), r2.data(), m.data(), n, rho, t2.data());
  reduceFully(r1, m);
  if (r1 != r2) fuzz::fail("loose Montgomery squares differ");
  return 0;
}
