// Reads arbitrary bytes as an OCSP reply: into JSON, for the status of a
// certificate the reply itself carries (checked against itself as issuer),
// and on the road of a certificate's revocation check, where the reply (and,
// after it, a CRL) comes back from the fetcher.
#include <cstddef>
#include <cstdint>

#include "certs/der_reader.h"
#include "certs/ocsp.h"
#include "certs/revocation.h"
#include "certs/varnok_x509.h"
#include "core/log_base.h"
#include "data/cls_json_object.h"

namespace {
const uint8_t* g_data = nullptr;
size_t g_size = 0;
// Every source answers with the fuzz input.
bool fetchInput(const std::string&, const char*, const varnok::DataBuffer*, int,
                varnok::DataBuffer& reply, varnok::LogBase&) {
  reply.append(g_data, static_cast<uint32_t>(g_size));
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  g_data = data;
  g_size = size;
  setRevocationFetcher(&fetchInput);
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
    checkCertRevocation(*x, x.get(), 1700000000, log);
    break;
  }
  return 0;
}
