// RFC 2231 parameter values ("charset'language'text" with percent escapes, or plain text)
// decoded to UTF-8 under a default charset.
#include <cstddef>
#include <cstdint>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fuzz_util.h"
#include "text/content_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kDefaults[] = {"utf-8",  "iso-8859-1", "windows-1252", "shift_jis",
                                          "gb2312", "utf-16",     "bogus"};
  fuzz::Input in(data, size);
  const char* charset = kDefaults[in.take() % (sizeof kDefaults / sizeof kDefaults[0])];
  varnok::StringBuffer value, out, charsetOut;
  value.appendN(in.chars(), in.size());
  varnok::LogNull log;
  varnok::decodeStarEncoded(value, charset, out, charsetOut, log);
  return 0;
}
