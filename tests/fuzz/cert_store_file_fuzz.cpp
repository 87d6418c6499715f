// Reads arbitrary bytes as a certificate store file (PKCS#7 certificates),
// then writes the certificates it could parse back and reads that again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "certs/cert_store.h"
#include "core/log_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  std::vector<std::vector<uint8_t>> ders;
  std::string why;
  if (!readPkcs7CertsDer(data, static_cast<uint32_t>(size), ders, why)) return 0;
  LogNull log;
  std::vector<CertPtr> certs;
  for (const auto& d : ders)
    if (X509Ptr x = VarnokX509::load(d.data(), static_cast<uint32_t>(d.size()), nullptr, log))
      certs.push_back(std::make_shared<Certificate>(x));
  std::vector<uint8_t> out;
  writePkcs7CertsDer(certs, out);
  std::vector<std::vector<uint8_t>> again;
  if (!readPkcs7CertsDer(out.data(), static_cast<uint32_t>(out.size()), again, why) ||
      again.size() != certs.size())
    __builtin_trap();
  return 0;
}
