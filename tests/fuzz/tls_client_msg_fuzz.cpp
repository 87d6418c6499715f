// Reads arbitrary bytes as one of the client's messages, as the server
// parses them: ClientHello, the client's Certificate, and an RSA
// ClientKeyExchange body opened with a fixed key.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "tls/tls_protocol.h"
#include "tls_fuzz_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  if (size < 1) return 0;
  LogNull log;
  TlsProtocol p;
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  switch (data[0] % 3) {
    case 0:
      p.parseClientHello(body, n, log);
      break;
    case 1:
      p.parseClientCertificate(body, n, log);
      break;
    default: {
      DataBuffer key;
      key.append(kFuzzRsaKey, sizeof kFuzzRsaKey);
      tls::Secret pms;
      TlsProtocol::rsaPremaster(key, body, n, 0x0303, pms, log);
      break;
    }
  }
  return 0;
}
