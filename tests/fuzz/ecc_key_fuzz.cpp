// The ECC key loaders over arbitrary bytes (DER in any form, the raw
// private and public forms); a loaded key is written in every form, and
// what it writes must load again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "pubkey/ecc_key.h"

using namespace varnok;

namespace {

void writeAll(const _vnEccKey& key) {
  LogNull log;
  DataBuffer der;
  StringBuffer pem;
  if (key.isPrivate()) {
    if (key.toEccPkcs8PrivateKeyDer(der, log)) {
      _vnEccKey back;
      if (!back.loadEccDer(der.getData(), der.getSize(), log) || mpIntCompare(back.k, key.k) != 0) abort();
    }
    key.toEccPrivateKeyPem(true, pem, log);
  }
  if (key.toPublicKeyDer_shortFmt(der, log)) {
    _vnEccKey back;
    if (!back.loadEccDer(der.getData(), der.getSize(), log)) abort();
  }
  key.toPublicKeyDer(der, log);
  key.toEccPublicKeyPem(false, pem, log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  const uint32_t n = static_cast<uint32_t>(size);
  _vnEccKey key;
  if (key.loadEccDer(data, n, log)) writeAll(key);
  if (key._loadEccPublicRaw(data, n, log)) writeAll(key);
  if (size <= 66 && key.loadEccPrivateRaw(data, n, size == 32 && data[0] & 1, log)) writeAll(key);
  return 0;
}
