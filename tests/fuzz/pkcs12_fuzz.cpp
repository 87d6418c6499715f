// Reads arbitrary bytes as a PFX, with a password (integrity check on) and
// without one (the check skipped, so the decryption and bag paths run), and
// writes back what loaded.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "pkcs/pkcs12.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  LogNull log;
  DataBuffer pfx;
  pfx.append(data, static_cast<uint32_t>(size));
  Pkcs12 p12;
  p12.pkcs12FromDb(pfx, "pw", log);
  if (p12.pkcs12FromDb(pfx, nullptr, log) && p12.numCerts() > 0) {
    DataBuffer out;
    p12.pkcs12ToDb("pw", false, out, log);
  }
  return 0;
}
