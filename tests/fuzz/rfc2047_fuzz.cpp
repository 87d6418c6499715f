// RFC 2047 encoded words in a header value: decoded to UTF-8 in place and to raw bytes,
// and through the "q" and "b" encodings.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "fuzz_util.h"
#include "text/content_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  varnok::StringBuffer value;
  value.appendN(in.chars(), in.size());
  varnok::LogNull log;
  switch (sel % 3) {
    case 0:
      varnok::QB_DecodeToUtf8(value, log);
      break;
    case 1: {
      varnok::DataBuffer raw;
      varnok::decodeEncodedWordsRaw(value, raw);
      break;
    }
    default: {
      uint32_t n = 0;
      unsigned char* q = varnok::decodeQ(value.getString(), value.length(), &n);
      varnok::freeBytes(q);
      fuzz::decodeText(sel & 8 ? varnok::_clsEncode::kB : varnok::_clsEncode::kQ, in.chars(),
                       in.size());
      break;
    }
  }
  return 0;
}
