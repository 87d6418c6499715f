// StringBuffer escapes: percent-encodings, JSON string escapes, hex dumps and
// decoding, XML and HTML entities with numeric character references, small
// markup writers and {$name} templates.
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/hash_map.h"
#include "core/html_entity_tables.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "text/buffer_sinks.h"
#include "text/cls_encode.h"
#include "text/codec_loops.h"
#include "text/content_coding.h"
#include "text/hex_simd.h"
#include "text/percent_sets.h"
#include "text/text_ops.h"
#include "text/url_coding.h"

namespace varnok {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Replaces the text with a percent-encoded copy when some byte changes.
bool percentInPlace(StringBuffer& sb, const PercentSet& set) {
  auto p = reinterpret_cast<const unsigned char*>(sb.getString());
  uint32_t n = sb.length();
  size_t changed = percentChangedCount(p, n, set);
  if (changed == 0) return true;
  uint64_t size = uint64_t{n} + 2 * changed + 4;
  if (size > 0xFFFFFFF0u) return false;
  StringBuffer out;
  out.setSecure(sb.isSecure());
  if (!out.ensureCapacity(static_cast<uint32_t>(size))) return false;
  SbSink sink(out);
  if (!percentEncode(p, n, set, sink)) return false;
  sb.moveFrom(out);
  return true;
}

bool isHexDigit(unsigned char c) {
  return hexDigitValue(c) >= 0;
}
bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// A decoded character-reference byte (1 to 255): the byte itself in
// Windows-1252, or its UTF-8 form.
void appendRefByte(StringBuffer& out, unsigned value, bool utf8) {
  if (!utf8 || value < 0x80) {
    out.appendChar(static_cast<char>(value));
    return;
  }
  const unsigned char* u = cp1252ToUtf8(static_cast<unsigned char>(value));
  out.appendN(u, u[2] ? 3 : 2);
}

void appendUtf8CodeUnit(StringBuffer& out, unsigned unit) {
  if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;  // a lone surrogate has no UTF-8 form
  char b[3];
  if (unit < 0x80) {
    out.appendChar(static_cast<char>(unit));
  } else if (unit < 0x800) {
    out.append2Chars(static_cast<char>(0xC0 | (unit >> 6)),
                     static_cast<char>(0x80 | (unit & 0x3F)));
  } else {
    b[0] = static_cast<char>(0xE0 | (unit >> 12));
    b[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (unit & 0x3F));
    out.appendN(b, 3);
  }
}

// The length of a reference whose digits end at p + digitsEnd: its ";" is
// taken when present, and a reference without one ends at its last digit.
size_t referenceEnd(const unsigned char* p, size_t digitsEnd, size_t left) {
  return digitsEnd < left && p[digitsEnd] == ';' ? digitsEnd + 1 : digitsEnd;
}

// "&#x" references. p points at "&", end bounds the text; returns the number
// of bytes consumed (0: not a reference).
size_t hexReference(const unsigned char* p, const unsigned char* end, bool utf8,
                    StringBuffer& out) {
  size_t left = static_cast<size_t>(end - p);
  if (left < 5 || p[1] != '#' || p[2] != 'x') return 0;
  std::string digits(reinterpret_cast<const char*>(p + 3), left - 3);
  uint32_t whole = hexToUint(digits.c_str());
  if (whole >= 1 && whole <= 255) {
    unsigned v = static_cast<unsigned>(hexDigitValue(p[3]) < 0 ? 0 : hexDigitValue(p[3]));
    size_t used = 1;
    if (left > 4 && isHexDigit(p[4])) {
      v = v * 16 + static_cast<unsigned>(hexDigitValue(p[4]));
      used = 2;
    }
    if (v >= 1 && v <= 255) {
      appendRefByte(out, v, utf8);
      return referenceEnd(p, 3 + used, left);
    }
  }
  if (!utf8) return 0;
  // "&#x00" and one or two digits, and "&#x" with exactly four digits and ";".
  if (p[3] == '0' && p[4] == '0' && left > 5 && isHexDigit(p[5])) {
    unsigned v = static_cast<unsigned>(hexDigitValue(p[5]));
    size_t used = 3;
    if (left > 6 && isHexDigit(p[6])) {
      v = v * 16 + static_cast<unsigned>(hexDigitValue(p[6]));
      used = 4;
    }
    if (v >= 1) {
      appendRefByte(out, v, true);
      return referenceEnd(p, 3 + used, left);
    }
  }
  if (left >= 8 && isHexDigit(p[3]) && isHexDigit(p[4]) && isHexDigit(p[5]) && isHexDigit(p[6]) &&
      p[7] == ';') {
    unsigned unit = 0;
    for (int k = 3; k < 7; ++k) unit = unit * 16 + static_cast<unsigned>(hexDigitValue(p[k]));
    appendUtf8CodeUnit(out, unit);
    return 8;
  }
  return 0;
}

// "&#" decimal references 1 to 255.
size_t decReference(const unsigned char* p, const unsigned char* end, bool utf8,
                    StringBuffer& out) {
  size_t left = static_cast<size_t>(end - p);
  if (left < 4 || p[1] != '#') return 0;
  std::string digits(reinterpret_cast<const char*>(p + 2), left - 2);
  uint32_t whole = parseUnsignedDecimal(digits.c_str());
  if (whole < 1 || whole > 255 || !isDigit(p[2])) return 0;
  unsigned v = p[2] - '0';
  size_t used = 1;
  while (used < 3 && 2 + used < left && isDigit(p[2 + used])) v = v * 10 + (p[2 + used++] - '0');
  if (v < 1 || v > 255) return 0;
  appendRefByte(out, v, utf8);
  return referenceEnd(p, 2 + used, left);
}

using RefDecoder = size_t (*)(const unsigned char*, const unsigned char*, bool, StringBuffer&);

int decodeRefs(const char* text, uint32_t n, StringBuffer& out, bool utf8, RefDecoder one,
               uint32_t minCount) {
  if (!text) return 0;
  n = static_cast<uint32_t>(strnlen(text, n));
  auto p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + n;
  if (n < minCount) {
    out.appendN(text, n);
    return 0;
  }
  int count = 0;
  while (p < end) {
    auto amp = static_cast<const unsigned char*>(std::memchr(p, '&', end - p));
    if (!amp) amp = end;
    out.appendN(p, static_cast<uint32_t>(amp - p));
    if (amp == end) break;
    size_t used = one(amp, end, utf8, out);
    if (used) {
      ++count;
      p = amp + used;
    } else {
      out.appendChar('&');
      p = amp + 1;
    }
  }
  return count;
}

// Replaces the text by a copy with numeric references decoded, when any was.
void decodeRefsInPlace(StringBuffer& sb, bool utf8, RefDecoder one, uint32_t minCount) {
  StringBuffer tmp;
  if (decodeRefs(sb.getString(), sb.length(), tmp, utf8, one, minCount) > 0) sb.moveFrom(tmp);
}

bool decodeHtml(StringBuffer& sb, bool utf8) {
  static const char* const kBasic[][2] = {{"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"},
                                          {"&lt;", "<"},    {"&gt;", ">"},   {"&nbsp;", " "}};
  if (std::strchr(sb.getString(), '&'))
    for (auto& e : kBasic) sb.replaceAll(e[0], e[1]);
  if (std::strchr(sb.getString(), '&')) {
    for (int i = 0; i < kHtmlDecodeEntityCount; ++i) {
      const HtmlEntity& e = kHtmlDecodeEntities[i];
      char repl[4] = {static_cast<char>(e.byte), 0, 0, 0};
      if (utf8 && e.byte >= 0x80) std::memcpy(repl, cp1252ToUtf8(e.byte), 3);
      sb.replaceAll(e.text, repl);
    }
  }
  decodeRefsInPlace(sb, utf8, hexReference, 5);
  decodeRefsInPlace(sb, utf8, decReference, 4);
  return true;
}

// JSON escape of one byte; null when it stays.
const char* jsonShortEscape(unsigned char b) {
  switch (b) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case 8:
      return "\\b";
    case 9:
      return "\\t";
    case 10:
      return "\\n";
    case 12:
      return "\\f";
    case 13:
      return "\\r";
    default:
      return nullptr;
  }
}

}  // namespace

// ---- Percent-encodings ----

bool urlEncodePath(StringBuffer& self) {
  return percentInPlace(self, kPathSet);
}
bool urlEncodeUriChars(StringBuffer& self) {
  return percentInPlace(self, kUriCharsSet);
}
bool urlEncodeQueryChars(StringBuffer& self) {
  return percentInPlace(self, kQueryCharsSet);
}
bool urlEncodeRfc3986(StringBuffer& self) {
  return percentInPlace(self, kRfc3986Set);
}
bool urlEncodeFormPlus(StringBuffer& self) {
  return percentInPlace(self, kFormPlusSet);
}
bool urlEncodeFormPlusAmpEq(StringBuffer& self) {
  return percentInPlace(self, kFormPlusAmpEqSet);
}

// ---- JSON ----

bool jsonEscape(StringBuffer& self) {
  const auto* p = reinterpret_cast<const unsigned char*>(self.getString());
  const uint32_t n = self.length();
  uint64_t extra = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (jsonShortEscape(p[i]))
      extra += 1;
    else if (p[i] < 32)
      extra += 5;
  }
  if (extra == 0) return true;
  if (n + extra + 4 > 0xFFFFFFF0u) return false;
  StringBuffer out;
  out.setSecure(self.isSecure());
  if (!out.ensureCapacity(static_cast<uint32_t>(n + extra + 4))) return false;
  uint32_t start = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const char* esc = jsonShortEscape(p[i]);
    if (!esc && p[i] >= 32) continue;
    out.appendN(p + start, i - start);
    if (esc) {
      out.append(esc);
    } else {
      char u[6] = {'\\', 'u', '0', '0', kHexUpper[p[i] >> 4], kHexUpper[p[i] & 15]};
      out.appendN(u, 6);
    }
    start = i + 1;
  }
  out.appendN(p + start, n - start);
  self.moveFrom(out);
  return true;
}

namespace {

// Four hex digits (a non-digit counts as 0, as the reader always has).
unsigned readUnit(const unsigned char* p) {
  unsigned unit = 0;
  for (int k = 0; k < 4; ++k) {
    int d = hexDigitValue(p[k]);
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

bool jsonUnescapeAppend(const char* text, uint32_t n, StringBuffer& out) {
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

bool appendJsonMember(StringBuffer& self, bool comma, const char* name, const char* value) {
  StringBuffer v(value);
  jsonEscape(v);
  if (comma) self.appendChar(',');
  self.append3("\"", name ? name : "", "\":\"");
  self.appendSb(v);
  self.appendChar('"');
  return true;
}

// ---- Hexadecimal and base64 ----

bool appendHexDump(StringBuffer& self, const void* data, uint32_t n) {
  auto p = static_cast<const unsigned char*>(data);
  if (!p) return true;
  char chunk[160];
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    chunk[k++] = kHexUpper[p[i] >> 4];
    chunk[k++] = kHexUpper[p[i] & 15];
    uint32_t col = i % 16;
    bool lineEnd = col == 15;
    if (lineEnd)
      chunk[k++] = '\n';
    else if ((col & 1) && i + 1 < n)
      chunk[k++] = ' ';
    if (k >= 128) {
      if (!self.appendN(chunk, k)) return false;
      k = 0;
    }
  }
  return self.appendN(chunk, k);
}

bool appendHexData(StringBuffer& self, const void* data, uint32_t n, bool spaced) {
  auto p = static_cast<const unsigned char*>(data);
  if (!p || n == 0) return true;
  uint64_t room = uint64_t{n} * (spaced ? 3 : 2);
  if (room > 0xFFFFFFF0u || !self.ensureCapacity(static_cast<uint32_t>(room))) return false;
  char chunk[3 * 512];
  for (uint32_t i = 0; i < n; i += 512) {
    uint32_t k = n - i < 512 ? n - i : 512, len = 0;
    for (uint32_t j = 0; j < k; ++j) {
      if (spaced) chunk[len++] = ' ';
      chunk[len++] = kHexUpper[p[i + j] >> 4];
      chunk[len++] = kHexUpper[p[i + j] & 15];
    }
    if (!self.appendN(chunk, len)) return false;
  }
  return true;
}

namespace {

bool allHexDigits(const char* text, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (hexDigitValue(static_cast<unsigned char>(text[i])) < 0) return false;
  return true;
}

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

bool hexDecodeAppend(const char* text, uint32_t n, DataBuffer& out) {
  if (!text || !n) return true;
  // Plain digits of even count, the common case, decode in one pass straight
  // onto the buffer; anything else (white space, bad digits) takes the checks below.
  if (!(n & 1)) {
    unsigned char* p = out.getAppendPtr(n / 2 + 1);
    if (!p) return false;
    if (hexDecodeStrict(text, n, p)) {
      out.addToSize(n / 2);
      return true;
    }
  }
  std::string digits;
  if (!allHexDigits(text, n)) {
    for (uint32_t i = 0; i < n; ++i)
      if (!isAsciiSpace(text[i])) digits += text[i];
    if (!allHexDigits(digits.data(), static_cast<uint32_t>(digits.size()))) return false;
    text = digits.data();
    n = static_cast<uint32_t>(digits.size());
  }
  if (n & 1) return false;
  if (!n) return true;
  unsigned char* p = out.getAppendPtr(n / 2 + 1);
  if (!p) return false;
  out.addToSize(static_cast<uint32_t>(hexDecodeRaw(text, n, p)));
  return true;
}

bool hexDecodeToDb(const StringBuffer& self, DataBuffer& out) {
  return hexDecodeAppend(self.getString(), self.length(), out);
}

bool isBase64Text(const StringBuffer& self) {
  const auto* p = reinterpret_cast<const unsigned char*>(self.getString());
  bool padding = false;
  for (uint32_t i = 0; i < self.length(); ++i) {
    unsigned char c = p[i];
    bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (c == '=') {
      padding = true;
      continue;
    }
    if (blank) continue;
    bool alpha =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '+' || c == '/';
    if (!alpha || padding) return false;
  }
  return true;
}

bool appendBase64(StringBuffer& self, const void* data, uint32_t n) {
  return encodeBase64NoCrLf(data, n, self);
}

void base64UrlToStandard(StringBuffer& self) {
  char* p = const_cast<char*>(self.getString());
  for (uint32_t i = 0; i < self.length(); ++i) {
    if (p[i] == '-')
      p[i] = '+';
    else if (p[i] == '_')
      p[i] = '/';
  }
}

bool decodeBinaryByName(const StringBuffer& self, const char* encodingName, DataBuffer& out,
                        LogBase& log) {
  int id = _clsEncode::encodingNameToId(encodingName);
  if (id == 0) {
    log.logError("Unrecognized binary encoding");
    log.logData("binaryEncodingName", encodingName ? encodingName : "");
    return false;
  }
  return _clsEncode::decodeById(id, self, out, true, log);
}

bool decodeEncodedWordsIfAny(StringBuffer& self, LogBase& log) {
  if (!std::strchr(self.getString(), '?')) return true;
  if (std::strstr(self.getString(), "?B?") || std::strstr(self.getString(), "?b?"))
    QB_DecodeToUtf8(self, log);
  if (std::strstr(self.getString(), "?Q?") || std::strstr(self.getString(), "?q?"))
    QB_DecodeToUtf8(self, log);
  return true;
}

// ---- Entities, encoding direction ----

int encodeXmlAmpLtGt(StringBuffer& self) {
  const char* s = self.getString();
  const uint32_t n = self.length();
  StringBuffer out;
  out.setSecure(self.isSecure());
  int count = 0;
  uint32_t start = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const char* repl = nullptr;
    if (s[i] == '<') {
      repl = "&lt;";
    } else if (s[i] == '>') {
      repl = "&gt;";
    } else if (s[i] == '&') {
      bool keep = i + 1 < n && s[i + 1] == '#';
      if (!keep) {
        const char* semi = static_cast<const char*>(std::memchr(s + i + 1, ';', n - i - 1));
        keep = semi && isRecognizedEntityName(s + i + 1, static_cast<uint32_t>(semi - s - i - 1));
      }
      if (!keep) repl = "&amp;";
    }
    if (!repl) continue;
    out.appendN(s + start, i - start);
    out.append(repl);
    start = i + 1;
    ++count;
  }
  if (count == 0) return 0;
  out.appendN(s + start, n - start);
  self.moveFrom(out);
  return count;
}

bool escapeXmlAmpLtGtFrom(StringBuffer& self, uint32_t index) {
  if (index >= self.length()) return true;
  StringBuffer out;
  out.setSecure(self.isSecure());
  out.appendN(self.getString(), index);
  if (!appendXmlEscaped(out, self.getString() + index, self.length() - index)) return false;
  self.moveFrom(out);
  return true;
}

bool appendXmlEscaped(StringBuffer& self, const char* text, uint32_t count) {
  if (!text) return true;
  uint32_t n = count ? static_cast<uint32_t>(strnlen(text, count))
                     : static_cast<uint32_t>(std::strlen(text));
  if (uint64_t{n} * 5 > 0xFFFFFFF0u || !self.ensureCapacity(n * 5)) return false;
  uint32_t start = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const char* repl = text[i] == '<'   ? "&lt;"
                       : text[i] == '>' ? "&gt;"
                       : text[i] == '&' ? "&amp;"
                                        : nullptr;
    if (!repl) continue;
    self.appendN(text + start, i - start);
    self.append(repl);
    start = i + 1;
  }
  return self.appendN(text + start, n - start);
}

bool encodeXmlEntities(StringBuffer& self) {
  self.replaceAll("&", "&amp;");
  self.replaceAll("<", "&lt;");
  self.replaceAll(">", "&gt;");
  self.replaceAll("\"", "&quot;");
  return true;
}

// ---- Entities, decoding direction ----

int decodeXmlEntitiesFrom(StringBuffer& self, uint32_t index) {
  static const char* const kXml[][2] = {
      {"&amp;", "&"}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}};
  if (index >= self.length()) return 0;
  const char* s = self.getString();
  const uint32_t n = self.length();
  StringBuffer out;
  out.setSecure(self.isSecure());
  out.appendN(s, index);
  int count = 0;
  uint32_t start = index;
  for (uint32_t i = index; i < n; ++i) {
    if (s[i] != '&') continue;
    for (auto& e : kXml) {
      size_t len = std::strlen(e[0]);
      if (n - i < len || std::memcmp(s + i, e[0], len) != 0) continue;
      out.appendN(s + start, i - start);
      out.append(e[1]);
      i += static_cast<uint32_t>(len) - 1;
      start = i + 1;
      ++count;
      break;
    }
  }
  if (count == 0) return 0;
  out.appendN(s + start, n - start);
  self.moveFrom(out);
  return count;
}

int decodeLtGtAmp(StringBuffer& self) {
  if (!std::strchr(self.getString(), '&')) return 0;
  int count = static_cast<int>(self.replaceAll("&lt;", "<"));
  count += static_cast<int>(self.replaceAll("&gt;", ">"));
  return count + static_cast<int>(self.replaceAll("&amp;", "&"));
}

bool decodeHtmlEntities(StringBuffer& self) {
  return decodeHtml(self, true);
}
bool decodeHtmlEntitiesCp1252(StringBuffer& self) {
  return decodeHtml(self, false);
}

int decodeHexRefsUtf8(const char* text, uint32_t n, StringBuffer& out) {
  return decodeRefs(text, n, out, true, hexReference, 5);
}
int decodeHexRefsCp1252(const char* text, uint32_t n, StringBuffer& out) {
  return decodeRefs(text, n, out, false, hexReference, 5);
}
int decodeDecRefsUtf8(const char* text, uint32_t n, StringBuffer& out) {
  return decodeRefs(text, n, out, true, decReference, 4);
}
int decodeDecRefsCp1252(const char* text, uint32_t n, StringBuffer& out) {
  return decodeRefs(text, n, out, false, decReference, 4);
}

// ---- Markup writers and templates ----

bool appendXmlElement(StringBuffer& self, const char* tag, const char* content, int attrCount,
                      const char* const* attrNames, const char* const* attrValues) {
  self.append2("<", tag);
  for (int i = 0; i < attrCount; ++i) {
    if (!attrNames || !attrNames[i]) continue;
    self.append3(" ", attrNames[i], "=\"");
    self.append2(attrValues && attrValues[i] ? attrValues[i] : "", "\"");
  }
  if (!content || !*content) return self.append(" />");
  StringBuffer body(content);
  encodeXmlAmpLtGt(body);
  self.appendChar('>');
  self.appendSb(body);
  return self.append3("</", tag, ">");
}

int expandVariables(StringBuffer& self, _vnHashMap& map, int encodingId) {
  const char* s = self.getString();
  const uint32_t n = self.length();
  StringBuffer out;
  out.setSecure(self.isSecure());
  uint32_t i = 0, start = 0;
  while (i + 1 < n) {
    if (s[i] != '{' || s[i + 1] != '$') {
      ++i;
      continue;
    }
    const char* close = static_cast<const char*>(std::memchr(s + i + 2, '}', n - i - 2));
    if (!close) break;  // "{$" and the rest stay as they are
    out.appendN(s + start, i - start);
    std::string name(s + i + 2, close);
    if (name.size() >= 2 && name[1] == '.') name.erase(0, 2);
    StringBuffer value;
    if (map.lookupString(name.c_str(), value)) {
      if (encodingId == 22) {
        jsonEscape(value);
        out.appendSb(value);
      } else if (encodingId == 4) {
        urlEncode(value.getString(), value.length(), out);
      } else {
        out.appendSb(value);
      }
    }
    i = static_cast<uint32_t>(close - s) + 1;
    start = i;
  }
  out.appendN(s + start, n - start);
  self.moveFrom(out);
  return 0;
}

}  // namespace varnok
