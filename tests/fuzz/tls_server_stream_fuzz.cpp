// Feeds arbitrary bytes to a TLS server handshake as everything the client
// sends: the record layer, handshake reassembly, the ClientHello, the
// client's Certificate, ClientKeyExchange (ECDHE and RSA), CertificateVerify
// and Finished. The first byte picks the server key and whether a client
// certificate is asked for; the second says how the stream is cut into reads.
#include <cstddef>
#include <cstdint>

#include "certs/shared_cert_chain.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "tls/tls_protocol.h"
#include "tls_fuzz_keys.h"

namespace {

class FuzzTransport : public varnok::TlsTransport {
 public:
  FuzzTransport(const uint8_t* p, size_t n, uint8_t cut) : m_p(p), m_n(n), m_cut(cut ? cut : 1) {}
  bool readSome(varnok::DataBuffer& out, uint32_t, varnok::LogBase&) override {
    if (!m_n) return false;
    size_t take = m_cut * 37u;
    if (take > m_n) take = m_n;
    out.append(m_p, static_cast<uint32_t>(take));
    m_p += take;
    m_n -= take;
    return true;
  }
  bool writeAll(const uint8_t*, size_t, uint32_t, varnok::LogBase&) override { return true; }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_cut;
};

varnok::CertPtr serverCert(bool ec) {
  using namespace varnok;
  LogNull log;
  CertPtr c = ec ? certCreateFromDer(kFuzzEcCert, sizeof kFuzzEcCert, nullptr, log)
                 : certCreateFromDer(kFuzzRsaCert, sizeof kFuzzRsaCert, nullptr, log);
  DataBuffer key;
  if (ec)
    key.append(kFuzzEcKey, sizeof kFuzzEcKey);
  else
    key.append(kFuzzRsaKey, sizeof kFuzzRsaKey);
  if (c) c->setPrivateKeyDer(key);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  static CertPtr ec = serverCert(true), rsa = serverCert(false);
  static SharedCertChainPtr ecChain = std::make_shared<SharedCertChain>(std::vector<CertPtr>{ec});
  static SharedCertChainPtr rsaChain = std::make_shared<SharedCertChain>(std::vector<CertPtr>{rsa});
  if (size < 2 || !ec || !rsa) return 0;
  LogNull log;
  TlsServerConfig cfg;
  cfg.chain = (data[0] & 1) ? ecChain : rsaChain;
  if (data[0] & 2) cfg.acceptableCaDns.push_back("CN=fuzz");
  FuzzTransport t(data + 2, size - 2, data[1]);
  TlsProtocol p;
  int reason = 0;
  // No handshake time-out: a slow input must not end the handshake early.
  if (p.serverHandshake(t, cfg, 0, reason, log)) {
    DataBuffer out;
    p.readApplicationData(t, out, 10, log);
  }
  return 0;
}
