// Loads arbitrary text as a certificate vault document under a fixed master
// password, then takes every certificate out (inflating its DER and opening
// its stored key) and writes the document back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "pkcs/vault_cert_mgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  if (size > (1u << 20)) return 0;
  LogNull log;
  CertMgr mgr;
  mgr.setMasterPassword("fuzz master");
  mgr.loadXml(std::string(reinterpret_cast<const char*>(data), size), log);
  std::vector<CertPtr> certs;
  mgr.allCerts(certs, log);
  std::string xml;
  mgr.getXml(xml);
  return 0;
}
