// Reads arbitrary bytes as an EncryptedPrivateKeyInfo and decrypts it with a
// password, with the PKCS#12 markers, through every scheme it names.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "pubkey/asn1.h"
#include "pubkey/pkcs8_crypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  LogNull log;
  uint32_t used = 0;
  Asn1Ref top(Asn1::decode(data, static_cast<uint32_t>(size), used, log));
  if (!top) return 0;
  for (const char* pw : {"pw", "..M.O.G.J..", "pw.NO_TRUNCATE_64"}) {
    XString password;
    password.setFromUtf8(pw);
    DataBuffer out;
    Pkcs8SchemeInfo info;
    int failPoint = 0;
    pkcs8DecryptEx(top.get(), password, out, &info, failPoint, log);
  }
  return 0;
}
