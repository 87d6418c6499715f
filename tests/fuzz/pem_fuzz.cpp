// Reads arbitrary text as PEM (keys with and without a password, bag and key
// attribute lines, PKCS7 blocks) and arbitrary bytes as a P7B, then writes
// what loaded back as PEM.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "pkcs/pem_items.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  LogNull log;
  std::string text(reinterpret_cast<const char*>(data), size);
  XString password;
  password.setFromUtf8("pw");
  PemItems items;
  items.loadPem(text.c_str(), password, log);
  items.loadP7b(data, static_cast<uint32_t>(size), log);
  StringBuffer out;
  XString empty;
  items.toPem(true, false, false, false, "", empty, out, log);
  return 0;
}
