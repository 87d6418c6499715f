// The PEM and text key loaders (PEM blocks with traditional and PKCS#8
// encryption, the sniffing loaders of text and bytes) over arbitrary input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "key_fuzz_util.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  std::string text(reinterpret_cast<const char*>(data), size);
  XString t(text.c_str()), pw("pw");
  DataBuffer bytes;
  bytes.append(data, static_cast<uint32_t>(size));
  for (bool wantPrivate : {true, false}) {
    _vnPublicKey key;
    if (key.loadPem2(wantPrivate, pw, t, log)) fuzz::writeEveryForm(key);
    _vnPublicKey sniffed;
    if (sniffed.loadAnyStringPw(wantPrivate, t, pw, log)) fuzz::writeEveryForm(sniffed);
  }
  _vnPublicKey a, b, c;
  if (a.loadAnyString(false, t, log)) fuzz::writeEveryForm(a);
  if (b.loadAnyFormat(true, bytes, log)) fuzz::writeEveryForm(b);
  if (c.loadAnyOptionalPw(true, bytes, pw, log)) fuzz::writeEveryForm(c);
  return 0;
}
