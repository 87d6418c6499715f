#include "docsig/pdf_text.h"

#include <cstdint>

#include "core/data_buffer.h"
#include "core/xstring.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// The code points of PDFDocEncoding 0x18-0x1F and 0x80-0xA0 (0 where undefined); every other
// code but 0x7F and 0xAD is its own Latin-1 code point.
const uint16_t k18[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
const uint16_t k80[33] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039,
                          0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A,
                          0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131,
                          0x0142, 0x0153, 0x0161, 0x017E, 0x0000, 0x20AC};

uint32_t pdfDocCodePoint(unsigned char c) {
  if (c >= 0x18 && c <= 0x1F) return k18[c - 0x18];
  if (c >= 0x80 && c <= 0xA0) return k80[c - 0x80] ? k80[c - 0x80] : 0xFFFD;
  if (c == 0x7F || c == 0xAD) return 0xFFFD;
  return c;
}

void appendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool startsWith(const std::string& s, const char* bom, size_t n) {
  return s.size() >= n && s.compare(0, n, bom, n) == 0;
}

}  // namespace

bool utf8ToPdfDocEncoding(const std::string& utf8, std::string& out) {
  out.clear();
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!n || i + n > utf8.size()) return false;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    int code = -1;
    for (int b = 0; b < 256 && code < 0; ++b)
      if (pdfDocCodePoint(static_cast<unsigned char>(b)) == cp && cp != 0xFFFD) code = b;
    if (code < 0) return false;
    out.push_back(static_cast<char>(code));
  }
  return true;
}

std::string pdfTextToUtf8(const std::string& bytes) {
  if (startsWith(bytes, "\xFE\xFF", 2)) {
    DataBuffer db;
    db.append(bytes.data() + 2, static_cast<uint32_t>(bytes.size() - 2));
    XString text;
    appendFromEncodedDb(text, db, "utf-16be");
    return text.getUtf8();
  }
  if (startsWith(bytes, "\xEF\xBB\xBF", 3)) return bytes.substr(3);
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) appendUtf8(pdfDocCodePoint(c), out);
  return out;
}

}  // namespace varnok
