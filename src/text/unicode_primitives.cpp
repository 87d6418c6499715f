/*
 * Converts text between UTF-8, UTF-32 and the GSM 7-bit alphabet, and maps the case of UTF-16
 * units. The UTF-8 readers share one table of lead bytes: utf8SequenceLength uses it to accept a
 * sequence, and maximalSubpart to decide how far to move past a bad one. The converters collect
 * output in a small stack buffer and append it to the DataBuffer when it is nearly full and once
 * more at the end. They add to out without clearing it, so earlier content stays in front.
 */
#include "text/unicode_primitives.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

#include "text/tables/case_tables.inc"

// The allowed range of the second byte after each lead byte (Unicode's table
// of well-formed sequences); 0 0 for bytes that start no sequence.
struct LeadInfo {
  uint8_t trail;  // number of continuation bytes
  // Bounds for the second byte only; any later byte just has to be a continuation byte.
  uint8_t lo, hi;
};

// A trail of 0 stands for ASCII as well as for bytes that cannot lead, so callers that care must
// test for ASCII first. The narrowed second-byte ranges do the strict checks without decoding:
// after E0, anything below A0 would be over-long; after F0, anything below 90 would be; after F4,
// anything above 8F would pass U+10FFFF.
constexpr LeadInfo leadInfo(uint8_t b) {
  if (b < 0x80) return {0, 0, 0};
  if (b < 0xC2) return {0, 1, 0};  // stray continuation or over-long lead
  if (b < 0xE0) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};  // no encoded surrogates
  if (b < 0xF0) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b < 0xF4) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 1, 0};
}

// The constexpr constructor fills the table at compile time, so it is ready before any code runs.
struct LeadTable {
  LeadInfo e[256];
  constexpr LeadTable() : e() {
    for (int i = 0; i < 256; ++i) e[i] = leadInfo(static_cast<uint8_t>(i));
  }
};
constexpr LeadTable kLead;

inline bool isCont(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Bytes of the longest valid prefix at p (1 when even the lead is bad).
uint32_t maximalSubpart(const unsigned char* p, uint32_t remaining) {
  if (!remaining) return 0;
  const LeadInfo& li = kLead.e[p[0]];
  if (li.trail == 0) return 1;
  uint32_t n = 1;
  // F0 9F 41 gives 2, because 9F may follow F0 but 41 continues nothing. E0 80 gives 1, because 80
  // is below the A0 that E0 requires, and the 80 is then judged as a bad byte of its own.
  if (n < remaining && p[1] >= li.lo && p[1] <= li.hi) {
    ++n;
    while (n <= li.trail && n < remaining && isCont(p[n])) ++n;
  }
  return n;
}

// The code point of a well-formed sequence of n bytes.
uint32_t sequenceValue(const unsigned char* p, uint32_t n) {
  // No checks are made here; n must come from utf8SequenceLength for the same bytes.
  switch (n) {
    case 1:
      return p[0];
    case 2:
      return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    case 3:
      return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    default:
      return (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  }
}

}  // namespace

uint32_t utf8SequenceLength(const unsigned char* p, uint32_t remaining) {
  if (!remaining) return 0;
  if (p[0] < 0x80) return 1;
  const LeadInfo& li = kLead.e[p[0]];
  // The length test comes before p[1] is read, so a sequence cut off by the end of the data is
  // refused without reading past it. The caller gets the same 0 as for a malformed one.
  if (li.trail == 0 || remaining <= li.trail) return 0;
  if (p[1] < li.lo || p[1] > li.hi) return 0;
  for (uint32_t k = 2; k <= li.trail; ++k)
    if (!isCont(p[k])) return 0;
  return li.trail + 1u;
}

// A valid U+0000 also returns 0, but moves pos by one like any other character.
uint32_t decodeUtf8Char(const unsigned char* s, uint32_t length, uint32_t& pos) {
  if (!s || pos >= length) return 0;
  const unsigned char* p = s + pos;
  uint32_t remaining = length - pos;
  uint32_t n = utf8SequenceLength(p, remaining);
  if (n == 0) {
    pos += maximalSubpart(p, remaining);
    return 0;
  }
  pos += n;
  uint32_t c = sequenceValue(p, n);
  if (n < 4) return c;
  c -= 0x10000;
  // U+1F600 comes back as 0xDE00D83D, the high surrogate in the lower half. Since the upper half
  // is at least DC00, a packed pair is always above 0xFFFF and cannot be mistaken for a single
  // unit.
  return (0xD800u + (c >> 10)) | (0xDC00u + (c & 0x3FF)) << 16;
}

// The number of bytes follows from the size of the value alone: U+20AC becomes E2 82 AC.
// Surrogates are not refused and would be written as three bytes, so a caller that needs
// well-formed output must filter them first, as utf32ToUtf8Until does.
bool encodeUtf8Char(uint32_t cp, unsigned char* out, uint32_t& outLen) {
  outLen = 0;
  if (!out) return false;
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    outLen = 1;
  } else if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    outLen = 2;
  } else if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
    out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    outLen = 3;
  } else if (cp < 0x200000) {
    out[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
    out[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    outLen = 4;
  } else {
    out[0] = 0xEF;
    out[1] = 0xBF;
    out[2] = 0xBD;
    outLen = 3;
  }
  return true;
}

int utf8BadSequenceLength(const unsigned char* data, int remaining) {
  if (!data || remaining <= 0) return 0;
  return static_cast<int>(maximalSubpart(data, static_cast<uint32_t>(remaining)));
}

// ---------------------------------------------------------------------------
// Case mapping

namespace {

// Looks a unit up in a table split into 100 buckets by unit % 100. start[b] and start[b + 1] bound
// the bucket's pairs, so start needs 101 entries and the pairs must be grouped by that remainder;
// U+0100 (256) is sought in bucket 56. Each pair holds the unit and its mapping, and a unit
// without a pair maps to itself.
uint16_t lookupCase(const uint16_t* pairs, const uint16_t* start, uint16_t unit) {
  int b = unit % 100;
  for (int i = start[b]; i < start[b + 1]; ++i)
    if (pairs[2 * i] == unit) return pairs[2 * i + 1];
  return unit;
}

}  // namespace

uint16_t toLowerUtf16(uint16_t unit) {
  if (unit < 0x80) return unit >= 'A' && unit <= 'Z' ? unit + 0x20 : unit;
  // In this block a capital and its small letter lie 0x20 apart, as with C9 and E9. D7 is the
  // multiplication sign and would otherwise turn into the division sign, F7.
  if (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7) return unit + 0x20;
  return lookupCase(kCaseLowerPairs, kCaseLowerStart, unit);
}

uint16_t toUpperUtf16(uint16_t unit) {
  if (unit < 0x80) return unit >= 'a' && unit <= 'z' ? unit - 0x20 : unit;
  // FF is left to the table because its capital is U+0178, not DF.
  if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) return unit - 0x20;
  return lookupCase(kCaseUpperPairs, kCaseUpperStart, unit);
}

}  // namespace varnok

// ---------------------------------------------------------------------------
// UTF-8 and UTF-32

namespace varnok {

namespace {

// Writes by shifting, so the byte order does not depend on the host.
void put32(unsigned char* p, uint32_t v, bool bigEndian) {
  if (bigEndian) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
  } else {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
  }
}

}  // namespace

// False means that something was skipped, not that out is unusable: the well-formed characters
// around it are still converted.
bool utf8ToUtf32(bool bigEndian, const unsigned char* data, uint32_t length, DataBuffer& out) {
  if (!data || !length) return true;
  bool ok = true;
  unsigned char stage[4 * 128];
  uint32_t k = 0;
  uint32_t i = 0;
  while (i < length) {
    uint32_t n = utf8SequenceLength(data + i, length - i);
    if (n == 0) {
      // skipped without output; a following character is decoded on its own
      ok = false;
      i += maximalSubpart(data + i, length - i);
      continue;
    }
    put32(stage + 4 * k++, sequenceValue(data + i, n), bigEndian);
    i += n;
    // Flushing as soon as the 128th unit is stored leaves room for the next one.
    if (k == 128) {
      out.append(stage, sizeof(stage));
      k = 0;
    }
  }
  if (k) out.append(stage, 4 * k);
  return ok;
}

uint32_t utf32ToUtf8Until(const unsigned char* data, uint32_t unitCount, DataBuffer& out) {
  // k is below 200 before each character and a character takes at most four bytes, so the extra 8
  // bytes cover the overshoot.
  unsigned char stage[200 + 8];
  uint32_t k = 0, i = 0;
  for (; i < unitCount; ++i) {
    uint32_t v;
    // memcpy is used because data need not be aligned for a 32-bit read.
    std::memcpy(&v, data + 4 * i, 4);
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) break;
    uint32_t len = 0;
    encodeUtf8Char(v, stage + k, len);
    k += len;
    if (k >= 200) {
      out.append(stage, k);
      k = 0;
    }
  }
  if (k) out.append(stage, k);
  return i;
}

uint32_t utf8ValidPrefix(const unsigned char* p, uint32_t n) {
  uint32_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      // One test of the top bits passes eight ASCII bytes at once, whatever the host's byte order.
      // If any bit is set, the code below handles a single character and the loop then tries eight
      // bytes again.
      if (!(word & 0x8080808080808080ull)) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const uint32_t k = utf8SequenceLength(p + i, n - i);
    if (!k) break;
    i += k;
  }
  return i;
}

// Alternates between copying a well-formed run and writing one replacement for a bad sequence. 41
// E2 82 42 becomes 41 EF BF BD 42: the cut-off E2 82 counts as one sequence and gets one U+FFFD.
bool appendUtf8Replacing(const unsigned char* p, uint32_t n, DataBuffer& out) {
  static const unsigned char kReplacement[] = {0xEF, 0xBF, 0xBD};
  uint32_t i = 0;
  while (i < n) {
    const uint32_t good = utf8ValidPrefix(p + i, n - i);
    if (good && !out.append(p + i, good)) return false;
    i += good;
    if (i >= n) break;
    if (!out.append(kReplacement, 3)) return false;
    i += static_cast<uint32_t>(utf8BadSequenceLength(p + i, static_cast<int>(n - i)));
  }
  return true;
}

bool utf32ToUtf8(const unsigned char* data, uint32_t unitCount, DataBuffer& out) {
  bool ok = true;
  uint32_t i = 0;
  while (i < unitCount) {
    // The inner call stops at a bad unit, which is then stepped over before the next call. The
    // units 41, D800, 42 give "AB" and false.
    i += utf32ToUtf8Until(data + 4 * i, unitCount - i, out);
    if (i == unitCount) break;
    ok = false;
    ++i;
  }
  return ok;
}

bool utf8BufToUtf32(bool bigEndian, const DataBuffer& in, DataBuffer& out) {
  if (in.getSize() == 0) return true;
  return utf8ToUtf32(bigEndian, in.getData(), in.getSize(), out);
}

// Empty input succeeds, but one to three bytes hold no whole unit and fail. With longer input the
// division drops an incomplete last unit, so 10 bytes convert as two units.
bool utf32BufToUtf8(const DataBuffer& in, DataBuffer& out) {
  if (in.getSize() == 0) return true;
  if (in.getSize() < 4) return false;
  return utf32ToUtf8(in.getData(), in.getSize() / 4, out);
}

// ---------------------------------------------------------------------------
// GSM 03.38 7-bit default alphabet, one septet per byte

namespace {

// The characters of the default alphabet, indexed by code.
constexpr uint16_t kGsmDefault[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC, 0x00F2, 0x00C7, 0x000A, 0x00D8,
    0x00F8, 0x000D, 0x00C5, 0x00E5, 0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,
    0x03A3, 0x0398, 0x039E, 0x001B, 0x00C6, 0x00E6, 0x00DF, 0x00C9, 0x0020, 0x0021, 0x0022, 0x0023,
    0x00A4, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,
    0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,
};

// A character that takes two bytes, the escape 0x1B followed by code. The euro sign U+20AC is
// written as 1B 65.
struct GsmExtension {
  uint8_t code;
  uint16_t ch;
};
constexpr GsmExtension kGsmExtension[] = {
    {0x0A, 0x000C}, {0x14, 0x005E}, {0x28, 0x007B}, {0x29, 0x007D}, {0x2F, 0x005C},
    {0x3C, 0x005B}, {0x3D, 0x007E}, {0x3E, 0x005D}, {0x40, 0x007C}, {0x65, 0x20AC},
};

// Accented letters the alphabet lacks, written as their base letter.
struct GsmFallback {
  uint16_t ch;
  char base;
};
// The base letter can be written as it stands because A-Z and a-z have the same codes in GSM as in
// ASCII. The accent is lost: reading the result back gives the plain letter.
constexpr GsmFallback kGsmFallback[] = {
    {0xC0, 'A'}, {0xC1, 'A'}, {0xC2, 'A'}, {0xC3, 'A'}, {0xD0, 'D'}, {0xC8, 'E'}, {0xCA, 'E'},
    {0xCB, 'E'}, {0xCC, 'I'}, {0xCD, 'I'}, {0xCE, 'I'}, {0xCF, 'I'}, {0xD2, 'O'}, {0xD3, 'O'},
    {0xD4, 'O'}, {0xD5, 'O'}, {0xD9, 'U'}, {0xDA, 'U'}, {0xDB, 'U'}, {0xDD, 'Y'}, {0xE1, 'a'},
    {0xE2, 'a'}, {0xE3, 'a'}, {0xE7, 'c'}, {0xEA, 'e'}, {0xEB, 'e'}, {0xED, 'i'}, {0xEE, 'i'},
    {0xEF, 'i'}, {0xF0, 'o'}, {0xF3, 'o'}, {0xF4, 'o'}, {0xF5, 'o'}, {0xFA, 'u'}, {0xFB, 'u'},
    {0xFD, 'y'}, {0xFF, 'y'},
};

// The GSM bytes for one character (0 to 2 of them).
int gsmEncode(uint32_t c, uint8_t* out) {
  if (c == 0x1B || c == 0x60) return 0;  // the escape and the grave accent
  // Of the control characters only line feed, carriage return and form feed go on; the first two
  // are in the default alphabet, form feed in the extension table.
  if (c < 0x80 && c != 0x0A && c != 0x0D && c != 0x0C && c < 0x20) return 0;
  for (const GsmExtension& e : kGsmExtension) {
    if (e.ch == c) {
      out[0] = 0x1B;
      out[1] = e.code;
      return 2;
    }
  }
  for (int i = 0; i < 128; ++i) {
    // The index itself is the GSM code: é is found at 5, and @ at 0. Output can therefore contain
    // zero bytes, and its end must be taken from the buffer's size.
    if (kGsmDefault[i] == c && i != 0x1B) {
      out[0] = static_cast<uint8_t>(i);
      return 1;
    }
  }
  // Tried last, so that letters the alphabet does have, such as é or Ä, keep their accents. A
  // character found in none of the tables produces no bytes.
  for (const GsmFallback& f : kGsmFallback) {
    if (f.ch == c) {
      out[0] = static_cast<uint8_t>(f.base);
      return 1;
    }
  }
  return 0;
}

}  // namespace

bool utf8ToGsm(const unsigned char* data, uint32_t length, DataBuffer& out) {
  if (!data) return true;
  uint32_t pos = 0;
  unsigned char stage[256];
  uint32_t k = 0;
  while (pos < length) {
    uint32_t c = data[pos];
    // ASCII, including NUL, does not go through decodeUtf8Char, so a 0 from it below can only mean
    // a bad sequence. The packed surrogate pairs are above 0xFFFF and are dropped by the same
    // test.
    if (c < 0x80) {
      ++pos;
    } else {
      c = decodeUtf8Char(data, length, pos);
      if (c == 0 || c > 0xFFFF) continue;  // bad sequences and supplementary characters
    }
    uint8_t bytes[2];
    int n = gsmEncode(c, bytes);
    for (int i = 0; i < n; ++i) stage[k++] = bytes[i];
    // k is at most 253 when a character is encoded, and two bytes more still fit. The result stays
    // true even when characters were dropped.
    if (k >= sizeof(stage) - 2) {
      out.append(stage, k);
      k = 0;
    }
  }
  if (k) out.append(stage, k);
  return true;
}

bool gsmToUtf8(const unsigned char* data, int length, DataBuffer& out, LogBase& /*log*/) {
  if (!data || length <= 0) return true;
  unsigned char stage[256];
  uint32_t k = 0;
  for (int i = 0; i < length; ++i) {
    uint8_t b = data[i];
    if (b >= 0x80) continue;
    uint32_t c;
    if (b == 0x1B) {
      if (i + 1 >= length) break;  // an escape that ends the text yields nothing
      // The byte after the escape is consumed whether or not it is known, so an unknown pair
      // yields nothing instead of leaving a stray character. No extension maps to 0, which lets c
      // = 0 mean not found.
      uint8_t e = data[++i];
      c = 0;
      for (const GsmExtension& x : kGsmExtension)
        if (x.code == e) c = x.ch;
      if (!c) continue;
    } else {
      c = kGsmDefault[b];
    }
    uint32_t n = 0;
    encodeUtf8Char(c, stage + k, n);
    k += n;
    // The tables hold nothing above U+20AC, so a character adds at most three bytes to a k of at
    // most 251.
    if (k >= sizeof(stage) - 4) {
      out.append(stage, k);
      k = 0;
    }
  }
  if (k) out.append(stage, k);
  return true;
}

// The UTF-16 case mapping of a DataBuffer's 16-bit units, in place.
void toLower16(DataBuffer& self) {
  unsigned char* p = self.getData();
  // Stopping at i + 1 leaves an odd last byte untouched and keeps an empty buffer from being read.
  for (uint32_t i = 0; i + 1 < self.getSize(); i += 2) {
    // Units are read and written low byte first on any host. The mapping gives one unit for one
    // unit, so the size never changes.
    uint16_t u = static_cast<uint16_t>(p[i] | p[i + 1] << 8);
    uint16_t m = toLowerUtf16(u);
    p[i] = static_cast<unsigned char>(m);
    p[i + 1] = static_cast<unsigned char>(m >> 8);
  }
}

// Walks the buffer as toLower16 does, with the same byte order and treatment of an odd last byte.
void toUpper16(DataBuffer& self) {
  unsigned char* p = self.getData();
  for (uint32_t i = 0; i + 1 < self.getSize(); i += 2) {
    uint16_t u = static_cast<uint16_t>(p[i] | p[i + 1] << 8);
    uint16_t m = toUpperUtf16(u);
    p[i] = static_cast<unsigned char>(m);
    p[i + 1] = static_cast<unsigned char>(m >> 8);
  }
}

}  // namespace varnok
