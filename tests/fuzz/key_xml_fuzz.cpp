// The XML key loader (RSA, DSA, ECC in the library's and XML Signature's
// forms, Ed25519) over arbitrary input.
#include <cstddef>
#include <cstdint>

#include "key_fuzz_util.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  StringBuffer xml;
  xml.appendN(data, static_cast<uint32_t>(size));
  _vnPublicKey key;
  if (key.loadAnyXml(xml, log)) fuzz::writeEveryForm(key);
  return 0;
}
