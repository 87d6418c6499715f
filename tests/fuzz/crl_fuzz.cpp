// Reads arbitrary bytes as a certificate revocation list (DER or PEM): its
// fields, the lookup of a serial and the signature check against a
// certificate the input itself carries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "certs/crl.h"
#include "certs/der_reader.h"
#include "certs/varnok_x509.h"
#include "core/log_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  LogNull log;
  CertRevocationList crl;
  // The whole input, and the first DER element of it when more follows (a
  // CRL, then a certificate to check it with).
  crl.load(data, static_cast<uint32_t>(size), log);
  DerReader r(data, static_cast<uint32_t>(size));
  DerTlv first;
  if (!r.next(first) || !crl.load(first.tlv, first.tlvLen, log)) return 0;
  const uint8_t serial[] = {0x01, 0x02, 0x03};
  crl.lists(serial, sizeof serial);
  crl.lists(data, static_cast<uint32_t>(size < 20 ? size : 20));
  for (size_t i = 0; i + 4 < size; ++i) {
    if (data[i] != 0x30 || data[i + 1] != 0x82) continue;
    X509Ptr x = VarnokX509::load(data + i, static_cast<uint32_t>(size - i), nullptr, log);
    if (!x) continue;
    crl.signedBy(*x, log);
    std::vector<std::string> urls, others;
    crlDistributionUrls(*x, urls, &others);
    break;
  }
  return 0;
}
