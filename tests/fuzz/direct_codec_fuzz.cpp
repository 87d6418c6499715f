// The flat-table loops against the conversion engine on arbitrary input: the
// first byte picks a code page and a direction; bytes are decoded, or the
// payload is read as UTF-16 units (U+0000 and surrogates made plain) and
// encoded. Both ways must give the engine's result exactly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fuzz_util.h"
#include "text/direct_codec_loops.h"
#include "text/encoding_convert.h"

namespace {

constexpr int kUtf16 = 1200;

std::string engine(int from, int to, const void* p, size_t n, bool& ok) {
  varnok::EncodingConvert conv;
  varnok::DataBuffer out;
  varnok::LogNull log;
  ok = conv.EncConvert(from, to, static_cast<const unsigned char*>(p), static_cast<uint32_t>(n),
                       out, log);
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

bool same(const std::string& a, const void* b, size_t n) {
  return a.size() == n && (n == 0 || std::memcmp(a.data(), b, n) == 0);
}

void checkDecode(const varnok::DirectDecodeTable& t, const uint8_t* p, size_t n) {
  std::vector<uint16_t> units(n + 1);
  uint32_t bits = 0;
  size_t count = 0;
  if (t.multiByte) {
    count = varnok::decodeMultiByte(t, p, n, units.data(), bits);
  } else {
    const varnok::SingleByteScan scan = varnok::scanSingleByte(t, p, n);
    varnok::decodeSingleByte16(t, p, n, units.data(), scan);
    count = n - scan.dropped;
    bits = scan.unitBits;
  }
  bool ok = false;
  if (!same(engine(t.codePage, kUtf16, p, n, ok), units.data(), 2 * count))
    fuzz::fail("decoding differs from the engine");
  uint32_t want = 0;
  for (size_t i = 0; i < count; ++i)
    if (units[i] >= 0x80) want |= units[i];
  if (want != bits) fuzz::fail("unit bits differ");
}

void checkEncode(const varnok::DirectEncodeTable& t, const uint8_t* p, size_t n) {
  std::vector<uint16_t> text(n / 2);
  for (size_t i = 0; i < text.size(); ++i) {
    uint16_t u = static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8);
    if (u == 0 || (u >= 0xD800 && u <= 0xDFFF)) u = static_cast<uint16_t>((u & 0x7F) | 1);
    text[i] = u;
  }
  if (!text.empty() && text[0] == 0xFEFF) text[0] = 'a';  // read as a byte-order mark
  if (!text.empty() && text[0] == 0xFFFE) text[0] = 'b';
  // The engine passes data starting like a PDF file through; Charset splits
  // such a text before it (see ClsCharset::convertUtf16).
  if (text.size() >= 3 && std::memcmp(text.data(), "%PDF-1", 6) == 0) text[0] = 'c';
  std::vector<unsigned char> out(2 * text.size() + 1);
  const varnok::DirectEncoded r = varnok::encodeDirect(t, text.data(), text.size(), out.data());
  bool ok = false;
  const std::string want = engine(kUtf16, t.codePage, text.data(), 2 * text.size(), ok);
  if (r.refused || !same(want, out.data(), r.written)) fuzz::fail("encoding differs from the engine");
  if (!text.empty() && r.dropped == ok) fuzz::fail("dropped characters reported differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kCodePages[] = {1252, 28591, 20127, 437, 866, 1251, 1253, 20866, 874, 10000,
                                   932,  936,   949,   950, 51932, 51936, 51949, 52936, 20932};
  constexpr size_t kCount = sizeof kCodePages / sizeof kCodePages[0];
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  const int cp = kCodePages[(sel >> 1) % kCount];
  if (sel & 1) {
    if (const varnok::DirectEncodeTable* t = varnok::directEncodeTable(cp))
      checkEncode(*t, in.data(), in.size());
  } else if (const varnok::DirectDecodeTable* t = varnok::directDecodeTable(cp)) {
    checkDecode(*t, in.data(), in.size());
  }
  return 0;
}
