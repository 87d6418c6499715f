// ECDSA signature decoding (DER or raw r || s) and verification with fixed
// keys on three curves; the first byte picks the key, the next 32 are the
// digest, the rest is the signature.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/log_base.h"
#include "pubkey/ecc_key.h"

using namespace varnok;

namespace {

_vnEccKey* makeKey(const char* curve) {
  static LogNull log;
  _vnEccKey* key = new _vnEccKey();
  if (!key->generateNewKey2_ecc(curve, "1f2e3d4c5b6a79881f2e3d4c5b6a7988", "hex", log)) abort();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static _vnEccKey* keys[] = {makeKey("secp256r1"), makeKey("secp521r1"), makeKey("secp256k1")};
  if (size < 33) return 0;
  LogNull log;
  _vnEccKey& key = *keys[data[0] % 3];
  const uint8_t* sig = data + 33;
  const uint32_t sigLen = static_cast<uint32_t>(size - 33);
  mp_int r, s;
  unpackDsaSig(sig, sigLen, r, s, log);
  bool valid = false;
  key.eccVerifyHash(sig, sigLen, data + 1, 32, valid, log);
  return 0;
}
