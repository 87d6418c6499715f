// Loads arbitrary text as a signed document and verifies every signature
// found, with an HMAC key and without one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "docsig/xml_dsig_verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool hmac = (data[0] & 1) != 0;
  varnok::XmlSigVerifier v;
  varnok::LogNull log;
  if (!v.load(std::string(reinterpret_cast<const char*>(data + 1), size - 1), log)) return 0;
  if (hmac) {
    v.hmacKey.append("secret", 6);
    v.haveHmacKey = true;
  }
  for (int i = 0; i < v.numSignatures() && i < 4; ++i) {
    v.selector = i;
    v.verifySignature(true, log);
    std::string uri;
    v.referenceUri(0, uri);
    v.signerFirstCertificates(log);
  }
  return 0;
}
