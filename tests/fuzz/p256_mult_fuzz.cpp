// k G two ways: the signed-window comb of the generator (complete additions
// only) against the windowed multiplication of a point (Jacobian doublings
// between complete additions), for any k below 2^255 (so below n), zero and
// small values with many leading zero windows included.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_util.h"
#include "pubkey/p256.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t k[32] = {};
  const size_t len = size < 32 ? size : 32;
  std::memcpy(k + 32 - len, data, len);
  k[0] &= 0x7f;
  uint8_t one[32] = {};
  one[31] = 1;
  const varnok::p256::Point a = varnok::p256::baseMult(k);
  const varnok::p256::Point b = varnok::p256::scalarMult(varnok::p256::baseMult(one), k);
  if (a.finite != b.finite || (a.finite && std::memcmp(a.xy, b.xy, 64) != 0))
    fuzz::fail("the comb and the windowed multiplication differ");
  return 0;
}
