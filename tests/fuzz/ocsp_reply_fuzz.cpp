// Reads arbitrary bytes as an OCSP reply: into JSON, and for the status of
// a certificate the reply itself carries (checked against itself as issuer).
#include <cstddef>
#include <cstdint>

#include "certs/der_reader.h"
#include "certs/ocsp.h"
#include "certs/varnok_x509.h"
#include "core/log_base.h"
#include "data/cls_json_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  LogNull log;
  ClsJsonObject* json = ClsJsonObject::createNewCls();
  parseOcspReply(data, static_cast<uint32_t>(size), *json, log);
  json->decRefCount();
  // The first certificate-shaped element anywhere in the input stands for
  // both the certificate and its issuer.
  for (size_t i = 0; i + 4 < size; ++i) {
    if (data[i] != 0x30 || data[i + 1] != 0x82) continue;
    X509Ptr x = VarnokX509::load(data + i, static_cast<uint32_t>(size - i), nullptr, log);
    if (!x) continue;
    DataBuffer nonce;
    nonce.appendCharN(7, 32);
    ocspCertStatus(data, static_cast<uint32_t>(size), *x, *x, &nonce, 1700000000, log);
    ocspCertStatus(data, static_cast<uint32_t>(size), *x, *x, nullptr, 1700000000, log);
    break;
  }
  return 0;
}
