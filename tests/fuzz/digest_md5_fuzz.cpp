// Reads arbitrary bytes as a DIGEST-MD5 challenge: the directive parser on
// the raw text, and the whole response computation on its base64 form.
#include <cstddef>
#include <cstdint>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "smtppop/package_exchange.h"
#include "text/content_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::LogNull log;
  varnok::DigestMd5Challenge ch;
  varnok::parseDigestMd5Challenge(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size),
                                  ch, log);
  varnok::StringBuffer b64;
  varnok::encodeBase64NoCrLf(data, static_cast<uint32_t>(size), b64);
  varnok::StringBuffer out;
  varnok::digestMd5_calc("user", "password", "AUTHENTICATE", size & 1 ? "imap" : "smtp",
                         b64.getString(), out, log);
  return 0;
}
