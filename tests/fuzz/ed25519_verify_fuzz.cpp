// Ed25519 verification of arbitrary keys, signatures and messages (point
// and scalar decoding of outside input), and X25519 of arbitrary points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pubkey/curve25519.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 96) return 0;
  const uint8_t* pub = data;
  const uint8_t* sig = data + 32;
  varnok::ed25519VerifyDetached(sig, data + 96, size - 96, pub);

  std::vector<uint8_t> out(size - 32 + 64);
  int64_t len = 0;
  const bool ok = varnok::ed25519Open(out.data(), &len, data + 32, size - 32, pub);
  if (ok != (len >= 0)) abort();

  uint8_t shared[32];
  varnok::x25519ScalarMult(shared, pub, sig);
  return 0;
}
