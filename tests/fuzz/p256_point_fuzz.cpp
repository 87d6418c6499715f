// P-256 point decoding of arbitrary bytes; a decoded point must encode and
// decode again, and verification of the bytes after it as r and s must not
// fail in any other way than returning false.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pubkey/p256.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t pointLen = size >= 65 && data[0] == 4 ? 65 : 33;
  if (size < pointLen) return 0;
  varnok::p256::Point p;
  if (!varnok::p256::decodePoint(p, data, pointLen)) return 0;
  uint8_t enc[65];
  varnok::p256::Point again;
  if (!varnok::p256::encodePoint(enc, p) || !varnok::p256::decodePoint(again, enc, sizeof enc)) abort();
  if (size >= pointLen + 64) {
    const uint8_t* sig = data + pointLen;
    varnok::p256::ecdsaVerify(sig + 64, size - pointLen - 64, sig, sig + 32, p);
  }
  return 0;
}
