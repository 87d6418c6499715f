// The register-block Montgomery product, square and reduction against the
// row-by-row kernels, for moduli of 8 to 64 limbs taken from the input (made
// odd, any top limb but zero; operands reduced below the modulus). Without
// BMI2 and ADX nothing runs.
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
  return 0;
}
