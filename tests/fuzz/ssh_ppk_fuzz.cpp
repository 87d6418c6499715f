// Reads arbitrary text as a PuTTY key file, without and with a passphrase:
// through the SSH key type's reader, and through the generic key loaders that
// reach it by the registered seam (public part only, and private).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "pubkey/public_key.h"
#include "ssh/ssh_ppk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool wired = (varnok::registerPuttyKeyReader(), true);
  (void)wired;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  varnok::LogNull log;
  for (const char* pass : {"", "secret"}) {
    varnok::_vnPublicKey key;
    std::string comment;
    varnok::ppkLoad(text, pass, key, comment, log);
  }
  varnok::_vnPublicKey pub;
  varnok::ppkLoadPublic(text, pub, log);
  // The generic loaders pick the PuTTY reader by the file's first line.
  std::string withHeader = "PuTTY-User-Key-File-2: ssh-rsa\n";
  withHeader.append(text);
  varnok::DataBuffer bytes;
  bytes.append(withHeader.data(), static_cast<uint32_t>(withHeader.size()));
  for (bool wantPrivate : {false, true}) {
    varnok::_vnPublicKey key;
    key.loadAnyFormat(wantPrivate, bytes, log);
    varnok::XString pw;
    pw.appendUtf8("secret");
    varnok::_vnPublicKey key2;
    key2.loadAnyOptionalPw(wantPrivate, bytes, pw, log);
  }
  return 0;
}
