// The JWK key loader (RSA, EC and OKP keys) over arbitrary input.
#include <cstddef>
#include <cstdint>

#include "key_fuzz_util.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  StringBuffer json;
  json.appendN(data, static_cast<uint32_t>(size));
  _vnPublicKey key;
  if (key.loadAnyJwk(json, log)) fuzz::writeEveryForm(key);
  return 0;
}
