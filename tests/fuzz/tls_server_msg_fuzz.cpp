// Reads arbitrary bytes as one of the server's handshake messages, as the
// client parses them: ServerHello, Certificate (TLS 1.2 and 1.3),
// EncryptedExtensions, ServerKeyExchange (ECDHE and DHE), CertificateRequest
// (both forms). The 0x08 bit of the first byte makes the parsers take every
// extension and two ALPN names as offered, so the extension checks run
// past the unsolicited-extension refusal.
#include <cstddef>
#include <cstdint>

#include "core/log_base.h"
#include "tls/tls_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  if (size < 1) return 0;
  LogNull log;
  TlsProtocol p;
  if (data[0] & 0x08)
    p.offerForParsing({0, 5, 10, 11, 13, 16, 23, 28, 35, 41, 42, 43, 44, 45, 51, 0xff01},
                      {"h2", "http/1.1"});
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  switch (data[0] & 7) {
    case 0:
      p.parseServerHello(body, n, log);
      break;
    case 1:
      p.parseCertificateMsg(body, n, false, log);
      break;
    case 2:
      p.parseCertificateMsg(body, n, true, log);
      break;
    case 3:
      p.parseEncryptedExtensions(body, n, log);
      break;
    case 4:
      p.parseServerKeyExchange(body, n, log);
      break;
    case 5:
      p.parseCertificateRequest(body, n, false, log);
      break;
    case 6:
      p.parseCertificateRequest(body, n, true, log);
      break;
    default:
      p.selectSuiteForParsing(0x009E);
      p.parseServerKeyExchange(body, n, log);
      break;
  }
  return 0;
}
