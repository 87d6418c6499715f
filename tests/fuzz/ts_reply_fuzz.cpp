// Checks arbitrary bytes as an RFC 3161 TimeStampResp, with and without a
// TSA certificate, and as a bare token against a stamped value and a nonce.
#include <cstddef>
#include <cstdint>

#include "certs/system_certs.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "pkcs/cms_timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  if (size > (1u << 20)) return 0;
  LogNull log;
  SystemCerts sources;
  DataBuffer token;
  verifyTimestampReply(data, static_cast<uint32_t>(size), nullptr, &sources, token, log);
  DataBuffer stamped, nonce;
  stamped.append("signature", 9);
  nonce.appendChar(0x42);
  TimestampExpect expect;
  expect.stamped = &stamped;
  expect.nonce = &nonce;
  checkTimestampToken(data, static_cast<uint32_t>(size), expect, sources, 0, nullptr, log);
  return 0;
}
