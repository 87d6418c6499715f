#include "core/str_utils.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/text_search.h"
#include "core/ptr_array.h"
#include "core/string_buffer.h"
#include "core/varnok_object.h"

namespace varnok {

namespace {

inline unsigned char asciiLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
inline bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool isCSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// strtoul-like conversion in 32 bits for bases 8 and 16: leading blanks, an
// optional sign, for base 16 an optional 0x; stops at the first invalid byte.
// `consumed` is 0 when no digit was read.
uint32_t convertUnsigned(const char* s, int base, uint32_t& consumed) {
  consumed = 0;
  if (!s) return 0;
  const char* p = s;
  while (isCSpace(*p)) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigitValue(p[2]) >= 0) p += 2;
  uint32_t v = 0;
  const char* digits = p;
  for (;; ++p) {
    int d = hexDigitValue(*p);
    if (d < 0 || d >= base) break;
    v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
  }
  if (p == digits) return 0;
  consumed = static_cast<uint32_t>(p - s);
  return neg ? 0u - v : v;
}

// Reads decimal digits after blanks and an optional sign. width limits the
// leading zeros and digits read (0xFFFFFFFF: no limit).
uint32_t parseDecimal(const char* s, bool allowPlus, bool allowMinus, uint32_t width,
                      bool& negative, uint32_t& consumed) {
  negative = false;
  consumed = 0;
  if (!s) return 0;
  const char* p = s;
  while (isBlank(*p)) ++p;
  if ((*p == '+' && allowPlus) || (*p == '-' && allowMinus)) negative = (*p++ == '-');
  uint32_t v = 0;
  uint32_t used = 0;
  while (used < width && isDigit(*p)) {
    v = v * 10 + static_cast<uint32_t>(*p - '0');
    ++p;
    ++used;
  }
  consumed = static_cast<uint32_t>(p - s);
  return v;
}

uint32_t writeReversedDigits(uint64_t v, unsigned radix, char* buf, bool upper) {
  const char* digits =
      upper ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" : "0123456789abcdefghijklmnopqrstuvwxyz";
  uint32_t n = 0;
  do {
    buf[n++] = digits[v % radix];
    v /= radix;
  } while (v);
  buf[n] = 0;
  reverseBytes(reinterpret_cast<unsigned char*>(buf), n);
  return n;
}

void fixedHex(uint32_t v, int digits, char* buf, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = hex[v & 0xF];
    v >>= 4;
  }
  buf[digits] = 0;
}

}  // namespace

// ---------------------------------------------------------------- null-safe

uint32_t strLenSafe(const char* s) {
  return s ? static_cast<uint32_t>(std::strlen(s)) : 0;
}

int strCmpSafe(const char* a, const char* b) {
  return std::strcmp(a ? a : "", b ? b : "");
}

int strNCmpSafe(const char* a, const char* b, uint32_t n) {
  return std::strncmp(a ? a : "", b ? b : "", n);
}

int strICmpSafe(const char* a, const char* b) {
  return strNICmpSafe(a, b, 0xFFFFFFFF);
}

int strNICmpSafe(const char* a, const char* b, uint32_t n) {
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a ? a : "");
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b ? b : "");
  for (uint32_t i = 0; i < n; ++i) {
    int ca = asciiLower(pa[i]);
    int cb = asciiLower(pb[i]);
    if (ca != cb) return ca - cb;
    if (!ca) break;
  }
  return 0;
}

void strCpySafe(char* dst, const char* src) {
  if (dst && src) std::memmove(dst, src, std::strlen(src) + 1);
}

void strNCpyPad(char* dst, const char* src, uint32_t n) {
  if (!dst) return;
  uint32_t i = 0;
  if (src)
    for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
}

const char* strChrSafe(const char* s, int c) {
  return s ? std::strchr(s, c) : nullptr;
}

const char* strRChrSafe(const char* s, int c) {
  return s ? std::strrchr(s, c) : nullptr;
}

const char* strChrEither(const char* s, int c1, int c2) {
  if (!s) return nullptr;
  const char* p = std::strchr(s, c1);
  return p ? p : std::strchr(s, c2);
}

const char* strStrSafe(const char* s, const char* pattern) {
  return std::strstr(s ? s : "", pattern ? pattern : "");
}

const char* strNStr(const char* data, const char* pattern, uint32_t n) {
  if (!data || !pattern) return nullptr;
  uint32_t plen = static_cast<uint32_t>(strnlen(pattern, n));
  if (plen == 0) return data;
  for (uint32_t i = 0; i + plen <= n && data[i]; ++i) {
    if (data[i] == pattern[0] && std::strncmp(data + i, pattern, plen) == 0) return data + i;
  }
  return nullptr;
}

const unsigned char* findInBytes(const unsigned char* data, uint32_t len, const char* pattern) {
  if (!data || !pattern || len == 0) return nullptr;
  size_t plen = std::strlen(pattern);
  if (plen == 0) return data;
  if (plen > len) return nullptr;
  return static_cast<const unsigned char*>(memmem(data, len, pattern, plen));
}

void memSetSafe(void* dst, int value, uint32_t n) {
  if (dst && n) std::memset(dst, value, n);
}

void memCpySafe(void* dst, const void* src, uint32_t n) {
  if (dst && src && n) std::memcpy(dst, src, n);
}

int memCompare(const void* a, const void* b, uint32_t n) {
  if (n == 0) return 0;
  int c = std::memcmp(a, b, n);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

char* strDupSafe(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  if (n > 0xFFFFFFFFu) return nullptr;
  char* p = static_cast<char*>(allocBytes(static_cast<uint32_t>(n)));
  if (p) std::memcpy(p, s, n);
  return p;
}

long strToLongSafe(const char* s, char** end, int base) {
  if (!s) {
    if (end) *end = nullptr;
    return 0;
  }
  return std::strtol(s, end, base);
}

void getEnvironmentVariable(const char* name, StringBuffer& out) {
  if (!name) return;
  const char* v = std::getenv(name);
  if (v) out.append(v);
}

// ---------------------------------------------------------------- case folding

unsigned char foldLatin1(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE) return c - 32;
  return c;
}

bool strEqualsNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
  for (;; ++pa, ++pb) {
    if (foldLatin1(*pa) != foldLatin1(*pb)) return false;
    if (!*pa) return true;
  }
}

bool strNEqualsNoCase(const char* a, const char* b, uint32_t n) {
  if (!a || !b) return false;
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
  for (uint32_t i = 0; i < n; ++i) {
    if (foldLatin1(pa[i]) != foldLatin1(pb[i])) return false;
    if (!pa[i]) return true;
  }
  return true;
}

static const char* findNoCase(const char* s, const char* pattern, uint32_t lastStart) {
  if (!s || !pattern || !*s || !*pattern) return nullptr;
  size_t plen = std::strlen(pattern);
  size_t slen = std::strlen(s);
  // Starts at 0..lastStart: the searched range ends plen bytes past the last start.
  uint64_t limit = static_cast<uint64_t>(lastStart) + plen;
  if (limit < slen) slen = static_cast<size_t>(limit);
  size_t at = findBytes(s, slen, pattern, plen, Fold::Latin1);
  return at == std::string_view::npos ? nullptr : s + at;
}

const char* strStrNoCase(const char* s, const char* pattern) {
  return findNoCase(s, pattern, 0xFFFFFFFF);
}

const char* strStrNoCaseN(const char* s, const char* pattern, uint32_t n) {
  return findNoCase(s, pattern, n);
}

void toLowerLatin1(char* s) {
  if (!s) return;
  for (unsigned char* p = reinterpret_cast<unsigned char*>(s); *p; ++p) {
    if ((*p >= 'A' && *p <= 'Z') || (*p >= 0xC0 && *p <= 0xDF)) *p += 32;
  }
}

bool hasXmlSpecialChars(const char* s) {
  return s && std::strpbrk(s, "&<>") != nullptr;
}

bool isSevenBitText(const char* s) {
  if (!s) return true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
    if (*p >= 0x80) return false;
  return true;
}

bool matchesAnyPattern(const char* name, const ExtPtrArray& patterns, bool caseSensitive) {
  int n = patterns.getSize();
  for (int i = 0; i < n; ++i) {
    const StringBuffer* p = patterns.sbAt(i);
    if (!p || p->length() == 0) continue;
    if (wildcardMatch(name, p->getString(), caseSensitive)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- number parsing

uint32_t parseUnsignedDecimal(const char* s) {
  uint32_t consumed;
  return parseUnsignedDecimalCount(s, consumed);
}

uint32_t parseUnsignedDecimalCount(const char* s, uint32_t& consumed) {
  bool neg;
  return parseDecimal(s, true, false, 0xFFFFFFFF, neg, consumed);
}

int32_t parseSignedDecimal(const char* s) {
  uint32_t consumed;
  return parseSignedDecimalCount(s, consumed);
}

int32_t parseSignedDecimalCount(const char* s, uint32_t& consumed) {
  bool neg;
  uint32_t v = parseDecimal(s, true, true, 0xFFFFFFFF, neg, consumed);
  return static_cast<int32_t>(neg ? 0u - v : v);
}

uint32_t parseUnsignedDecimalN(const char* s, uint32_t width, uint32_t& consumed) {
  bool neg;
  return parseDecimal(s, false, false, width, neg, consumed);
}

int32_t parseSignedDecimalN(const char* s, uint32_t width, uint32_t& consumed) {
  bool neg;
  uint32_t v = parseDecimal(s, true, true, width, neg, consumed);
  return static_cast<int32_t>(neg ? 0u - v : v);
}

uint32_t hexToUint(const char* s) {
  uint32_t consumed;
  return convertUnsigned(s, 16, consumed);
}

uint32_t hexToUintCount(const char* s, uint32_t& consumed) {
  return convertUnsigned(s, 16, consumed);
}

uint32_t hexToUintN(const char* s, uint32_t width, uint32_t& consumed) {
  consumed = 0;
  if (!s) return 0;
  uint32_t blanks = 0;
  while (isBlank(s[blanks])) ++blanks;
  uint32_t w = width < 8 ? width : 8;
  char field[9];
  uint32_t i = 0;
  for (; i < w && s[blanks + i]; ++i) field[i] = s[blanks + i];
  field[i] = 0;
  consumed = blanks + w;
  uint32_t unused;
  return convertUnsigned(field, 16, unused);
}

uint32_t hexPrefixToUint(const char* s, uint32_t width) {
  uint32_t consumed;
  return hexToUintN(s, width, consumed);
}

uint32_t octalToUint(const char* s) {
  uint32_t consumed;
  return convertUnsigned(s, 8, consumed);
}

uint32_t octalToUintCount(const char* s, uint32_t& consumed) {
  return convertUnsigned(s, 8, consumed);
}

bool isOctalField(const unsigned char* bytes, uint32_t len) {
  if (!bytes) return len == 0;
  for (uint32_t i = 0; i < len; ++i) {
    unsigned char c = bytes[i];
    if (c != 0 && c != ' ' && (c < '0' || c > '7')) return false;
  }
  return true;
}

const char* parseUintBounded(const char* start, const char* last, uint32_t& value) {
  value = 0;
  if (!start || !last || start > last) return nullptr;
  const char* p = start;
  while (p <= last && (isBlank(*p) || *p == '\r' || *p == '\n')) ++p;
  if (p > last || !isDigit(*p)) return nullptr;
  uint32_t v = 0;
  while (p <= last && isDigit(*p)) v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  value = v;
  return p;
}

const char* parseInt64Bounded(const char* start, const char* last, int64_t& value) {
  value = 0;
  if (!start || !last || start > last) return nullptr;
  const char* p = start;
  while (p <= last && (isBlank(*p) || *p == '\r' || *p == '\n')) ++p;
  if (p > last) return nullptr;
  bool neg = false;
  if (*p == '+' || *p == '-') {
    if (p == last) return nullptr;
    neg = (*p++ == '-');
  }
  if (!isDigit(*p)) return nullptr;
  uint64_t v = 0;
  while (p <= last && isDigit(*p)) v = v * 10 + static_cast<uint64_t>(*p++ - '0');
  value = static_cast<int64_t>(neg ? 0 - v : v);
  return p;
}

// ---------------------------------------------------------------- integer to text

uint32_t intToDecimal(int32_t v, char* buf) {
  if (!buf) return 0;
  if (v >= 0) return uintToDecimal(static_cast<uint32_t>(v), buf);
  buf[0] = '-';
  return 1 + uintToDecimal(0u - static_cast<uint32_t>(v), buf + 1);
}

uint32_t uintToDecimal(uint32_t v, char* buf) {
  return buf ? writeReversedDigits(v, 10, buf, false) : 0;
}
uint32_t uintToHexLower(uint32_t v, char* buf) {
  return buf ? writeReversedDigits(v, 16, buf, false) : 0;
}
uint32_t uintToHexUpper(uint32_t v, char* buf) {
  return buf ? writeReversedDigits(v, 16, buf, true) : 0;
}
void hex2Lower(unsigned char v, char* buf) {
  if (buf) fixedHex(v, 2, buf, false);
}
void hex2Upper(unsigned char v, char* buf) {
  if (buf) fixedHex(v, 2, buf, true);
}
void hex4Lower(uint16_t v, char* buf) {
  if (buf) fixedHex(v, 4, buf, false);
}
void hex4Upper(uint16_t v, char* buf) {
  if (buf) fixedHex(v, 4, buf, true);
}
void hex8Lower(uint32_t v, char* buf) {
  if (buf) fixedHex(v, 8, buf, false);
}
void hex8Upper(uint32_t v, char* buf) {
  if (buf) fixedHex(v, 8, buf, true);
}

uint32_t uintToOctal(uint32_t v, uint32_t minDigits, char* buf) {
  if (!buf) return 0;
  if (minDigits > 11) minDigits = 11;
  char digits[12];
  uint32_t n = writeReversedDigits(v, 8, digits, false);
  uint32_t pad = minDigits > n ? minDigits - n : 0;
  std::memset(buf, '0', pad);
  std::memcpy(buf + pad, digits, n + 1);
  return pad + n;
}

void reverseBytes(unsigned char* buf, uint32_t n) {
  if (!buf || n < 2) return;
  for (uint32_t i = 0, j = n - 1; i < j; ++i, --j) {
    unsigned char t = buf[i];
    buf[i] = buf[j];
    buf[j] = t;
  }
}

// ---------------------------------------------------------------- byte order

void writeUint16(bool littleEndian, uint16_t v, unsigned char* out) {
  if (!out) return;
  out[littleEndian ? 0 : 1] = static_cast<unsigned char>(v);
  out[littleEndian ? 1 : 0] = static_cast<unsigned char>(v >> 8);
}

void writeUint32(bool littleEndian, uint32_t v, unsigned char* out) {
  if (!out) return;
  for (int i = 0; i < 4; ++i)
    out[littleEndian ? i : 3 - i] = static_cast<unsigned char>(v >> (8 * i));
}

void writeUint64(bool littleEndian, uint32_t low, uint32_t high, unsigned char* out) {
  if (!out) return;
  writeUint32(littleEndian, littleEndian ? low : high, out);
  writeUint32(littleEndian, littleEndian ? high : low, out + 4);
}

uint16_t readUint16(bool littleEndian, const unsigned char* p) {
  if (!p) return 0;
  return littleEndian ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                      : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t readUint32(bool littleEndian, const unsigned char* p) {
  if (!p) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[littleEndian ? i : 3 - i]) << (8 * i);
  return v;
}

uint64_t readUint64(bool littleEndian, const unsigned char* p) {
  if (!p) return 0;
  uint64_t a = readUint32(littleEndian, p);
  uint64_t b = readUint32(littleEndian, p + 4);
  return littleEndian ? (a | (b << 32)) : ((a << 32) | b);
}

void readLengthPrefixed(const unsigned char*& cursor, uint32_t& remaining,
                        const unsigned char*& slice, uint32_t& sliceLen) {
  slice = nullptr;
  sliceLen = 0;
  if (!cursor || remaining < 4) return;
  uint32_t n = readUint32(false, cursor);
  cursor += 4;
  remaining -= 4;
  if (n > remaining) return;
  slice = cursor;
  sliceLen = n;
  cursor += n;
  remaining -= n;
}

// ---------------------------------------------------------------- UTF-8

bool hasUtf8Bom(const unsigned char* p, uint32_t len) {
  return p && len >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
}

bool isLegalUtf8Sequence(const unsigned char* p, uint32_t len) {
  if (!p || len < 1 || len > 4) return false;
  unsigned char lead = p[0];
  uint32_t need = lead < 0x80    ? 1
                  : lead < 0xC2  ? 0
                  : lead < 0xE0  ? 2
                  : lead < 0xF0  ? 3
                  : lead <= 0xF4 ? 4
                                 : 0;
  if (need != len) return false;
  if (len == 1) return true;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead == 0xE0) lo = 0xA0;
  if (lead == 0xED) hi = 0x9F;  // no encoded surrogates
  if (lead == 0xF0) lo = 0x90;
  if (lead == 0xF4) hi = 0x8F;
  if (p[1] < lo || p[1] > hi) return false;
  for (uint32_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return false;
  return true;
}

bool looksLikeUtf8(const unsigned char* p, uint32_t len, uint32_t limit) {
  if (!p || len == 0) return true;
  uint32_t i = hasUtf8Bom(p, len) ? 3 : 0;
  uint32_t examined = limit ? limit : 131072;
  uint32_t end = (len - i) > examined ? i + examined : len;
  while (i < end) {
    unsigned char c = p[i];
    uint32_t follow;
    if (c < 0x7F)
      follow = 0;
    else if (c >= 0xC0 && c <= 0xDF)
      follow = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      follow = 2;
    else if (c >= 0xF0 && c <= 0xF7)
      follow = 3;
    else
      return false;
    if (follow > len - i - 1) return false;
    for (uint32_t k = 1; k <= follow; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += follow + 1;
  }
  return true;
}

// ---------------------------------------------------------------- allocation

void* allocBytes(uint32_t n) {
  if (n == 0) return nullptr;
  return std::malloc(n);
}

void* allocZeroed(uint32_t n) {
  return n ? std::calloc(1, n) : nullptr;
}

void* reallocBytes(void* p, uint32_t n) {
  if (n == 0) return nullptr;
  return std::realloc(p, n);
}

template <typename T>
static T* allocArray(uint32_t count) {
  if (count == 0 || count > 0xFFFFFFFFu / sizeof(T)) return nullptr;
  return static_cast<T*>(std::malloc(count * sizeof(T)));
}

int16_t* allocInt16Array(uint32_t count) {
  return allocArray<int16_t>(count);
}
int32_t* allocInt32Array(uint32_t count) {
  return allocArray<int32_t>(count);
}
int64_t* allocInt64Array(uint32_t count) {
  return allocArray<int64_t>(count);
}

namespace {
std::atomic<void (*)(void*)> g_freeObserver{nullptr};
}

void setFreeBytesObserver(void (*observer)(void* block)) {
  g_freeObserver.store(observer);
}

void freeBytes(void* p) {
  if (!p) return;
  if (auto observer = g_freeObserver.load(std::memory_order_relaxed)) observer(p);
  std::free(p);
}

void secureZero(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}

// ---------------------------------------------------------------- quicksort

namespace {

struct SortCtx {
  size_t es;
  bool wordSwap;
  int compareType;
  VarnokQSorter* sorter;

  int cmp(const char* a, const char* b) const { return sorter->qsortCompare(compareType, a, b); }

  void swapN(char* a, char* b, size_t n) const {
    if (wordSwap) {
      for (size_t i = 0; i < n; i += 4) {
        uint32_t t;
        std::memcpy(&t, a + i, 4);
        std::memmove(a + i, b + i, 4);
        std::memcpy(b + i, &t, 4);
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        char t = a[i];
        a[i] = b[i];
        b[i] = t;
      }
    }
  }
  void swap(char* a, char* b) const { swapN(a, b, es); }

  char* med3(char* a, char* b, char* c) const {
    return cmp(a, b) < 0 ? (cmp(b, c) < 0 ? b : (cmp(a, c) < 0 ? c : a))
                         : (cmp(b, c) > 0 ? b : (cmp(a, c) < 0 ? a : c));
  }

  void insertionSort(char* a, size_t n) const {
    for (char* pm = a + es; pm < a + n * es; pm += es)
      for (char* pl = pm; pl > a && cmp(pl - es, pl) > 0; pl -= es) swap(pl, pl - es);
  }

  // Bentley and McIlroy, "Engineering a Sort Function" (1993).
  void sort(char* a, size_t n) const {
    for (;;) {
      if (n < 7) {
        insertionSort(a, n);
        return;
      }
      char* pm = a + (n / 2) * es;
      if (n > 7) {
        char* pl = a;
        char* pn = a + (n - 1) * es;
        if (n > 40) {
          size_t d = (n / 8) * es;
          pl = med3(pl, pl + d, pl + 2 * d);
          pm = med3(pm - d, pm, pm + d);
          pn = med3(pn - 2 * d, pn - d, pn);
        }
        pm = med3(pl, pm, pn);
      }
      swap(a, pm);
      char* pa = a + es;
      char* pb = pa;
      char* pc = a + (n - 1) * es;
      char* pd = pc;
      bool swapped = false;
      for (;;) {
        int r;
        while (pb <= pc && (r = cmp(pb, a)) <= 0) {
          if (r == 0) {
            swapped = true;
            swap(pa, pb);
            pa += es;
          }
          pb += es;
        }
        while (pb <= pc && (r = cmp(pc, a)) >= 0) {
          if (r == 0) {
            swapped = true;
            swap(pc, pd);
            pd -= es;
          }
          pc -= es;
        }
        if (pb > pc) break;
        swap(pb, pc);
        swapped = true;
        pb += es;
        pc -= es;
      }
      if (!swapped) {
        insertionSort(a, n);
        return;
      }
      char* pn = a + n * es;
      size_t r = static_cast<size_t>(pa - a) < static_cast<size_t>(pb - pa) ? pa - a : pb - pa;
      if (r) swapN(a, pb - r, r);
      size_t r2 = static_cast<size_t>(pd - pc) < static_cast<size_t>(pn - pd) - es ? pd - pc
                                                                                   : (pn - pd) - es;
      if (r2) swapN(pb, pn - r2, r2);
      if ((r = pb - pa) > es) sort(a, r / es);
      if ((r = pd - pc) > es) {
        a = pn - r;
        n = r / es;
        continue;
      }
      return;
    }
  }
};

}  // namespace

void quickSort(void* base, uint32_t count, uint32_t elemSize, int compareType,
               VarnokQSorter* sorter) {
  if (!base || !sorter || count < 2 || elemSize == 0) return;
  SortCtx ctx{elemSize, (reinterpret_cast<uintptr_t>(base) % 4 == 0) && (elemSize % 4 == 0),
              compareType, sorter};
  ctx.sort(static_cast<char*>(base), count);
}

// ---------------------------------------------------------------- wildcard match

namespace {

bool bytesEqual(const char* a, const char* b, size_t n, bool cs) {
  if (cs) return std::memcmp(a, b, n) == 0;
  for (size_t i = 0; i < n; ++i)
    if (asciiLower(static_cast<unsigned char>(a[i])) !=
        asciiLower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Leftmost occurrence of seg[0..n) in text.
}  // namespace

bool wildcardMatch(const char* text, const char* pattern, bool caseSensitive) {
  if (!text || !pattern) return false;
  if (!*text) return pattern[std::strspn(pattern, "*")] == 0;
  if (!*pattern) return false;
  size_t tlen = std::strlen(text);
  const char* star = std::strchr(pattern, '*');
  if (!star) {
    size_t n = std::strlen(pattern);
    return tlen == n && bytesEqual(text, pattern, n, caseSensitive);
  }
  size_t head = static_cast<size_t>(star - pattern);
  if (tlen < head || !bytesEqual(text, pattern, head, caseSensitive)) return false;
  // The middle segments are found left to right, each by a linear search of
  // what is left of the text; the text is measured once.
  size_t pos = head;
  const char* p = star;
  for (;;) {
    while (*p == '*') ++p;
    if (!*p) return true;
    const char* next = std::strchr(p, '*');
    if (!next) break;
    size_t n = static_cast<size_t>(next - p);
    size_t found = findBytes(text + pos, tlen - pos, p, n, caseSensitive ? Fold::None : Fold::Ascii);
    if (found == std::string_view::npos) return false;
    pos += found + n;
    p = next;
  }
  size_t n = std::strlen(p);
  return tlen - pos >= n && bytesEqual(text + tlen - n, p, n, caseSensitive);
}

// ---------------------------------------------------------------- TLS versions

int tlsVersionFromName(const char* name) {
  if (!name) return 0;
  char norm[64];
  size_t n = 0;
  for (const char* p = name; *p && n < sizeof(norm) - 1; ++p) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '.') continue;
    norm[n++] = static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
  }
  norm[n] = 0;
  bool orHigher = false, orLower = false;
  auto endsWith = [&](const char* suffix) {
    size_t k = std::strlen(suffix);
    return n >= k && std::memcmp(norm + n - k, suffix, k) == 0;
  };
  if (endsWith("orhigher")) {
    orHigher = true;
    n -= 8;
  } else if (endsWith("orlower")) {
    orLower = true;
    n -= 7;
  }
  norm[n] = 0;
  if (std::strcmp(norm, "ssl30") == 0) return orHigher ? 0 : 30;
  if (std::strcmp(norm, "tls10") == 0) return orHigher ? 331 : (orLower ? 100 : 31);
  if (std::strcmp(norm, "tls11") == 0) return orHigher ? 332 : (orLower ? 111 : 32);
  if (std::strcmp(norm, "tls12") == 0) return orHigher ? 333 : 33;
  return 0;
}

void tlsVersionToName(int code, StringBuffer& out) {
  const char* name = "DEFAULT";
  switch (code) {
    case 30:
      name = "SSL 3.0";
      break;
    case 31:
      name = "TLS 1.0";
      break;
    case 32:
      name = "TLS 1.1";
      break;
    case 33:
      name = "TLS 1.2";
      break;
    case 100:
      name = "TLS 1.0 or lower";
      break;
    case 111:
      name = "TLS 1.1 or lower";
      break;
    case 331:
      name = "TLS 1.0 or higher";
      break;
    case 332:
      name = "TLS 1.1 or higher";
      break;
    case 333:
      name = "TLS 1.2 or higher";
      break;
    default:
      break;
  }
  out.setString(name);
}

// ---------------------------------------------------------------- 64-bit helpers

int64_t makeInt64(uint32_t low, uint32_t high) {
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

void splitInt64(int64_t v, uint32_t& low, uint32_t& high) {
  uint64_t u = static_cast<uint64_t>(v);
  low = static_cast<uint32_t>(u);
  high = static_cast<uint32_t>(u >> 32);
}

bool exceeds32Bits(uint32_t, uint32_t high) {
  return high != 0;
}

bool exceeds31Bits(uint32_t low, uint32_t high) {
  return high != 0 || low >= 0x80000000u;
}

uint32_t clampToUint32(uint32_t low, uint32_t high) {
  return high == 0 ? low : 0xFFFFFFFFu;
}

int32_t toInt32OrZero(uint32_t low, uint32_t high) {
  int64_t v = makeInt64(low, high);
  return (v >= -2147483647LL && v <= 2147483647LL) ? static_cast<int32_t>(v) : 0;
}

uint32_t int64ToText(uint32_t low, uint32_t high, char* buf, int radix) {
  if (!buf) return 0;
  if (radix < 2 || radix > 36) radix = 10;
  int64_t v = makeInt64(low, high);
  if (radix == 10 && v < 0) {
    buf[0] = '-';
    return 1 + writeReversedDigits(0 - static_cast<uint64_t>(v), 10, buf + 1, false);
  }
  return writeReversedDigits(static_cast<uint64_t>(v), static_cast<unsigned>(radix), buf, false);
}

uint32_t int64ToDecimal(uint32_t low, uint32_t high, char* buf) {
  return int64ToText(low, high, buf, 10);
}

bool appendInt64Decimal(uint32_t low, uint32_t high, StringBuffer& sb) {
  char buf[24];
  int64ToDecimal(low, high, buf);
  return sb.append(buf);
}

int parseInt64Decimal(const char* s, uint32_t& low, uint32_t& high) {
  low = high = 0;
  if (!s) return 0;
  const char* p = s;
  while (isCSpace(*p)) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  uint64_t v = 0;
  while (isDigit(*p)) v = v * 10 + static_cast<uint64_t>(*p++ - '0');
  if (neg) v = 0 - v;
  splitInt64(static_cast<int64_t>(v), low, high);
  return static_cast<int64_t>(v) < 0 ? -1 : 0;
}

int64_t parseOctal64(const char* s) {
  if (!s) return 0;
  while (isBlank(*s)) ++s;
  size_t n = 0;
  while (s[n] && !isBlank(s[n])) ++n;
  uint64_t v = 0;
  uint64_t place = 1;
  for (size_t i = n; i > 0; --i) {
    v += static_cast<uint64_t>(static_cast<int64_t>(static_cast<unsigned char>(s[i - 1]) - '0')) *
         place;
    place *= 8;
  }
  return static_cast<int64_t>(v);
}

}  // namespace varnok
