#include "data/json_text.h"

#include <emmintrin.h>

#include <cstring>

#include "core/string_buffer.h"

namespace varnok {

namespace {

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits (a non-digit counts as 0, as the reader always has).
unsigned readUnit(const unsigned char* p) {
  unsigned unit = 0;
  for (int k = 0; k < 4; ++k) {
    int d = hexValue(p[k]);
    unit = unit * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
  }
  return unit;
}

bool appendCodePoint(StringBuffer& out, unsigned cp) {
  char b[4];
  if (cp < 0x80) {
    return out.appendChar(static_cast<char>(cp));
  }
  if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return out.appendN(b, 2);
  }
  if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return out.appendN(b, 3);
  }
  b[0] = static_cast<char>(0xF0 | (cp >> 18));
  b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  b[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return out.appendN(b, 4);
}

char simpleEscape(unsigned char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

}  // namespace

const char* findQuoteOrBackslash(const char* p, const char* end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)));
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
  while (p < end && *p != '"' && *p != '\\') ++p;
  return p;
}

bool appendJsonUnescaped(const char* text, uint32_t n, StringBuffer& out) {
  if (!text || n == 0) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* end = p + n;
  if (!out.ensureCapacity(n)) return false;
  while (p < end) {
    const auto* bs = static_cast<const unsigned char*>(std::memchr(p, '\\', end - p));
    if (!bs) return out.appendN(p, static_cast<uint32_t>(end - p));
    if (bs > p && !out.appendN(p, static_cast<uint32_t>(bs - p))) return false;
    p = bs + 1;
    if (p >= end) return true;  // a final lone backslash is dropped
    unsigned char c = *p;
    if (char plain = simpleEscape(c)) {
      if (!out.appendChar(plain)) return false;
      ++p;
      continue;
    }
    if (c != 'u') {
      ++p;  // unknown escape: both bytes go
      continue;
    }
    if (end - p < 5) {
      ++p;  // "\u" without four bytes: the rest is copied
      continue;
    }
    unsigned unit = readUnit(p + 1);
    p += 5;
    if (unit >= 0xD800 && unit <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
      unsigned low = readUnit(p + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        if (!appendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00))) return false;
        p += 6;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;  // a lone half has no UTF-8 form
    if (!appendCodePoint(out, unit)) return false;
  }
  return true;
}

}  // namespace varnok
