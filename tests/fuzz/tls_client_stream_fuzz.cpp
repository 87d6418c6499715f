// Feeds arbitrary bytes to a TLS client handshake as everything the server
// sends: the record layer, alerts, handshake reassembly and the server's
// first flight. The first byte picks the offered versions; later bytes say
// how the stream is cut into reads.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "tls/tls_protocol.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  if (size < 2) return 0;
  LogNull log;
  TlsClientConfig cfg;
  cfg.requireVerify = false;
  cfg.sniHost = "localhost";
  cfg.maxVersion = (data[0] & 1) ? 0x0304 : 0x0303;
  FuzzTransport t(data + 2, size - 2, data[1]);
  TlsProtocol p;
  int reason = 0;
  // No handshake time-out: a slow input must not end the handshake early.
  if (p.clientHandshake(t, cfg, 0, reason, log)) {
    DataBuffer out;
    p.readApplicationData(t, out, 10, log);
  }
  return 0;
}
