// Reads arbitrary text as a PuTTY key file, without and with a passphrase.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log_base.h"
#include "pubkey/public_key.h"
#include "ssh/ssh_ppk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  varnok::LogNull log;
  for (const char* pass : {"", "secret"}) {
    varnok::_vnPublicKey key;
    std::string comment;
    varnok::ppkLoad(text, pass, key, comment, log);
  }
  return 0;
}
