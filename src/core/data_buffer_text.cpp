// DataBuffer scans of text held as bytes: a list of decimal byte values, the
// Unicode encoding a byte-order mark or zero-byte pattern suggests, terminal
// escape sequences removed, and the encoding named by an XML declaration.
#include <cstring>
#include <string>

#include "core/corruption_hook.h"
#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "platform/code_pages.h"

namespace varnok {

// Stops at the first bad item, but values already appended stay: "10,300" appends the byte 10,
// then fails at 300. Null or blank text succeeds and appends nothing.
bool DataBuffer::appendDecimalList(const char* text) {
  if (!text) return true;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ',') ++p;
    if (!*p) return true;
    if (*p == '+') ++p;
    if (*p < '0' || *p > '9') return false;  // neither a number nor a separator
    uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      v = v * 10 + static_cast<uint32_t>(*p - '0');
      // Checked after each digit, so a long run of digits is refused before v could overflow.
      if (v > 255) return false;
    }
    if (!appendChar(static_cast<unsigned char>(v))) return false;
  }
}

int DataBuffer::detectUnicodeEncoding() const {
  if (!checkCanary() || !getData()) return -1;
  const unsigned char* d = getData();
  const uint32_t n = getSize();
  // The four-byte marks must be tested first, because FF FE also opens the UTF-32 little-endian
  // mark and would match the UTF-16 test below.
  if (n >= 4 && std::memcmp(d, "\xFF\xFE\0\0", 4) == 0) return kCodePageUtf32Le;
  if (n >= 4 && std::memcmp(d, "\0\0\xFE\xFF", 4) == 0) return kCodePageUtf32Be;
  if (n >= 2 && d[0] == 0xFF && d[1] == 0xFE) return kCodePageUtf16Le;
  if (n >= 2 && d[0] == 0xFE && d[1] == 0xFF) return kCodePageUtf16Be;
  if (n >= 3 && std::memcmp(d, "\xEF\xBB\xBF", 3) == 0) return kCodePageUtf8;
  // Without a mark, zero bytes at alternate offsets decide: odd offsets are tried first and mean
  // little-endian, so 41 00 gives kCodePageUtf16Le. One eighth of the size must be zeros (10 for
  // 80 bytes), at least one, yet 33 are enough at any size.
  const uint32_t threshold = n > 7 ? n / 8 : 1;
  for (uint32_t start : {1u, 0u}) {
    uint32_t zeros = 0;
    for (uint32_t i = start; i < n; i += 2) {
      if (d[i]) continue;
      if (++zeros > 32) return start ? kCodePageUtf16Le : kCodePageUtf16Be;
    }
    if (zeros >= threshold) return start ? kCodePageUtf16Le : kCodePageUtf16Be;
  }
  return -1;
}

void DataBuffer::stripTerminalEscapes() {
  if (!checkCanary()) {
    doNothing();
    return;
  }
  static const unsigned char kSizeQuery[21] = {0x1B, 0x37, 0x1B, 0x5B, 0x72, 0x1B, 0x5B,
                                               0x39, 0x39, 0x39, 0x3B, 0x39, 0x39, 0x39,
                                               0x48, 0x1B, 0x5B, 0x36, 0x6E, 0x1B, 0x38};
  unsigned char* d = getData();
  const uint32_t n = getSize();
  uint32_t w = 0;
  // Compacts in place: w never passes r, so kept bytes only move towards the front.
  for (uint32_t r = 0; r < n;) {
    if (d[r] != 0x1B) {
      d[w++] = d[r++];
      continue;
    }
    if (n - r >= 21 && std::memcmp(d + r, kSizeQuery, 21) == 0) {
      r += 21;
      continue;
    }
    if (r + 1 < n && d[r + 1] == '[') {
      // The closing 'm' must lie within 16 bytes of the escape byte. ESC [ 3 1 m drops five bytes;
      // with no 'm' in reach, the escape byte is kept and the scan moves on by one.
      const uint32_t limit = n - r < 16 ? n - r : 16;
      const void* m = std::memchr(d + r + 2, 'm', limit > 2 ? limit - 2 : 0);
      if (m) {
        r = static_cast<uint32_t>(static_cast<const unsigned char*>(m) - d) + 1;
        continue;
      }
    }
    d[w++] = d[r++];
  }
  setSize(w);
}

bool DataBuffer::getXmlEncodingName(StringBuffer& out) const {
  out.clear();
  if (getSize() == 0) return false;
  std::string text(reinterpret_cast<const char*>(getData()), getSize());
  // Lowering is byte for byte, so an offset found in this copy also fits text, from which the name
  // is taken with its case unchanged.
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  size_t at = lower.find("encoding");
  if (at == std::string::npos) return false;
  size_t eq = text.find('=', at);
  if (eq == std::string::npos) return false;
  // The blank-skipping loop also tests for NUL because strchr matches the terminator of its own
  // list.
  size_t p = eq + 1;
  while (p < text.size() && std::strchr("\t\n\r ", text[p]) && text[p]) ++p;
  if (p < text.size() && text[p] == '"') ++p;
  if (p < text.size() && text[p] == '\'') ++p;
  size_t end = text.find_first_of("\"'", p);
  // An unclosed or empty value fails, leaving out cleared.
  if (end == std::string::npos || end == p) return false;
  return out.appendN(text.data() + p, static_cast<uint32_t>(end - p));
}

}  // namespace varnok
