#include "data/json_repair.h"

#include <emmintrin.h>

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "text/unicode_primitives.h"

namespace varnok {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the valid escape at p (p[0] is the backslash), or 0.
uint32_t escapeLength(const char* p, uint32_t left) {
  if (left < 2) return 0;
  switch (p[1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return 2;
    case 'u':
      return left >= 6 && isHex(p[2]) && isHex(p[3]) && isHex(p[4]) && isHex(p[5]) ? 6 : 0;
    default:
      return 0;
  }
}

// Bytes that need a look in string text: control characters, quote, backslash.
bool special(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// Leading bytes of p that are plainly fine, 16 at a time.
uint32_t plainRun(const char* p, uint32_t n) {
  uint32_t i = 0;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i top = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(v, top), v);
    __m128i hit =
        _mm_or_si128(ctl, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)));
    if (_mm_movemask_epi8(hit)) break;
    i += 16;
  }
  while (i < n && !special(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

}  // namespace

bool jsonBareTokenValid(const char* p, uint32_t n) {
  if ((n == 4 && (std::memcmp(p, "true", 4) == 0 || std::memcmp(p, "null", 4) == 0)) ||
      (n == 5 && std::memcmp(p, "false", 5) == 0))
    return true;
  uint32_t i = 0;
  if (i < n && p[i] == '-') ++i;
  if (i >= n || !isDigit(p[i])) return false;
  if (p[i] == '0') {
    ++i;
  } else {
    while (i < n && isDigit(p[i])) ++i;
  }
  if (i < n && p[i] == '.') {
    ++i;
    if (i >= n || !isDigit(p[i])) return false;
    while (i < n && isDigit(p[i])) ++i;
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    if (i >= n || !isDigit(p[i])) return false;
    while (i < n && isDigit(p[i])) ++i;
  }
  return i == n;
}

bool jsonStringBodyValid(const char* p, uint32_t n) {
  uint32_t i = 0;
  for (;;) {
    i += plainRun(p + i, n - i);
    if (i >= n) return true;
    if (p[i] != '\\') return false;
    uint32_t k = escapeLength(p + i, n - i);
    if (!k) return false;
    i += k;
  }
}

void appendJsonStringBody(const char* p, uint32_t n, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  uint32_t i = 0;
  while (i < n) {
    uint32_t run = plainRun(p + i, n - i);
    out.append(p + i, run);
    i += run;
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(p[i]);
    uint32_t k = c == '\\' ? escapeLength(p + i, n - i) : 0;
    if (k) {
      out.append(p + i, k);
      i += k;
      continue;
    }
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, 6);
    }
    ++i;
  }
}

bool repairJsonUtf8(DataBuffer& text, LogBase& log) {
  const uint32_t good = utf8ValidPrefix(text.getData(), text.getSize());
  if (good == text.getSize()) return true;
  log.logError("The JSON text is not valid UTF-8; each bad sequence became U+FFFD.");
  log.logDataUint32("offset", good);
  DataBuffer fixed;
  if (!appendUtf8Replacing(text.getData(), text.getSize(), fixed)) return false;
  text.takeData(fixed);
  return true;
}

}  // namespace varnok
