// Punycode (RFC 3492): arbitrary text decoded, and arbitrary valid UTF-8 text encoded and
// decoded back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/log_base.h"
#include "core/xstring.h"
#include "fuzz_util.h"
#include "text/punycode.h"
#include "text/unicode_primitives.h"

namespace {

// Strictly well-formed UTF-8 without NUL: only such text comes back byte for byte.
bool wellFormedUtf8(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n;) {
    const uint32_t len = varnok::utf8SequenceLength(p + i, n - i);
    if (len == 0 || p[i] == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  varnok::LogNull log;
  varnok::XString text, out;
  text.appendUtf8N(in.chars(), in.size());
  if ((sel & 1) == 0) {
    varnok::punyDecode(text, out, log);
    return 0;
  }
  if (!wellFormedUtf8(in.data(), in.size())) return 0;
  varnok::XString back;
  if (!varnok::punyEncode(text, out, log)) return 0;
  if (!varnok::punyDecode(out, back, log)) fuzz::fail("decoding own output");
  if (std::strcmp(back.getUtf8(), text.getUtf8()) != 0) fuzz::fail("round trip changed the text");
  return 0;
}
