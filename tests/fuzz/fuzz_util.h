// Helpers shared by the fuzz targets: reading selector bytes off the front of an input, and
// the round trip of a codec that must give back every byte string it encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "text/cls_date_time.h"
#include "text/cls_encode.h"

namespace fuzz {

// The input seen as a few selector bytes followed by the payload.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  // The next byte (0 once the input is used up).
  uint8_t take() {
    if (m_size == 0) return 0;
    --m_size;
    return *m_data++;
  }
  const uint8_t* data() const { return m_data; }
  uint32_t size() const { return static_cast<uint32_t>(m_size); }
  const char* chars() const { return reinterpret_cast<const char*>(m_data); }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

// Stops the run with a finding: libFuzzer reports it and keeps the input.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Decodes text under an encoding id (any result is fine, but no crash).
inline void decodeText(int id, const char* text, uint32_t n) {
  varnok::StringBuffer sb;
  sb.appendN(text, n);
  varnok::DataBuffer out;
  varnok::LogNull log;
  varnok::_clsEncode::decodeById(id, sb, out, false, log);
}

// Encodes bytes under an encoding id and decodes the text: the bytes must come back.
// Empty input is left out: decoders may refuse empty text.
inline void roundTrip(int id, const uint8_t* data, uint32_t n) {
  if (n == 0) return;
  varnok::StringBuffer text;
  varnok::LogNull log;
  varnok::EncodeOptions opts;
  if (!varnok::_clsEncode::encodeById(id, data, n, text, opts, log)) return;
  varnok::DataBuffer back;
  if (!varnok::_clsEncode::decodeById(id, text, back, false, log)) fail("decoding own output");
  if (back.getSize() != n || (n != 0 && std::memcmp(back.getData(), data, n) != 0))
    fail("round trip changed the bytes");
}

// The usual body of a codec target: the first byte picks one of the ids and whether the
// payload is decoded as text or round-tripped as bytes.
inline int codecTarget(const int* ids, size_t count, const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t sel = in.take();
  const int id = ids[(sel >> 1) % count];
  if (sel & 1)
    roundTrip(id, in.data(), in.size());
  else
    decodeText(id, in.chars(), in.size());
  return 0;
}

// The body of a UTF-7 target: the first byte picks decoding arbitrary text, or encoding
// arbitrary UTF-16 and decoding it back unchanged. The encoder skips a leading byte-order
// mark, so the text is compared without it.
using WideCodec = bool (*)(const varnok::DataBuffer&, varnok::DataBuffer&);
inline int utf7Target(WideCodec encode, WideCodec decode, const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t sel = in.take();
  varnok::DataBuffer input;
  input.append(in.data(), in.size());
  if ((sel & 1) == 0) {
    varnok::DataBuffer utf16;
    decode(input, utf16);
    return 0;
  }
  if (input.getSize() % 2 != 0) input.shorten(1);
  const bool bom = input.getSize() >= 2 && input.getData()[0] == 0xFF && input.getData()[1] == 0xFE;
  varnok::DataBuffer expected;
  expected.append(input.getData() + (bom ? 2 : 0), input.getSize() - (bom ? 2 : 0));
  varnok::DataBuffer text, back;
  if (!encode(input, text)) return 0;
  if (!decode(text, back)) fail("decoding own output");
  if (!back.equals(expected)) fail("round trip changed the text");
  return 0;
}

// The body of a date target: the text is read by one of the date's setters, and the date
// is then written back in every form it offers.
using DateSetter = bool (varnok::ClsDateTime::*)(varnok::XString&);
inline int dateTarget(DateSetter set, const uint8_t* data, size_t size) {
  varnok::ClsDateTime* dt = varnok::ClsDateTime::createNewCls();
  if (!dt) return 0;
  varnok::XString text;
  text.appendUtf8N(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  if ((dt->*set)(text)) {
    varnok::XString out, format;
    format.appendUtf8("YYYY-MM-DDThh:mm:ssTZD");
    for (bool local : {false, true}) {
      dt->GetAsRfc822(local, out);
      dt->GetAsTimestamp(local, out);
      dt->GetAsIso8601(format, local, out);
      dt->GetAsUnixTimeStr(local, out);
    }
  }
  dt->decRefCount();
  return 0;
}

}  // namespace fuzz
