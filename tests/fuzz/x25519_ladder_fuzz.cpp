// X25519's four-limb MULX/ADX ladder against the five-limb one, on scalars
// and u-coordinates (any 32 bytes, non-canonical ones included) from the
// input. Without BMI2 and ADX only the portable ladder runs.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/cpu_ext.h"
#include "fuzz_util.h"
#include "pubkey/curve25519.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 64) return 0;
  uint8_t k[32], u[32], a[32], b[32];
  std::memcpy(k, data, 32);
  std::memcpy(u, data + 32, 32);
  k[0] &= 248;
  k[31] = static_cast<uint8_t>((k[31] & 63) | 64);
  varnok::x25519_detail::scalarMultPortable(a, u, k);
  if (!varnok::cpu::hasBmi2() || !varnok::cpu::hasAdx()) return 0;
  varnok::x25519_detail::scalarMultAdx(b, u, k);
  if (std::memcmp(a, b, 32) != 0) fuzz::fail("X25519 field forms differ");
  return 0;
}
