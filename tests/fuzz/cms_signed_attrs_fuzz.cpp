// Reads the signed attributes of the first signers of arbitrary bytes taken
// as a SignedData, as GetSignedAttributes lists them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "pkcs/cms_sign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  if (size > (1u << 20)) return 0;
  LogNull log;
  for (int i = -1; i < 3; ++i) {
    std::string out;
    getSignedAttributes(i, data, static_cast<uint32_t>(size), out, log);
  }
  return 0;
}
