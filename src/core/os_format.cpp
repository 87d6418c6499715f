// The formatter and scanner of os_helpers.h.
#include <cstdlib>
#include <cstring>

#include "core/os_helpers.h"
#include "core/string_buffer.h"

namespace varnok {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Writes an unsigned number in base 10 or 16 into `out` (at least 40 bytes);
// returns its length.
int numberText(char* out, uint64_t v, bool negative, int base, bool upper) {
  char rev[40];
  int n = 0;
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    rev[n++] = digits[v % static_cast<unsigned>(base)];
    v /= static_cast<unsigned>(base);
  } while (v && n < 39);
  int len = 0;
  if (negative) out[len++] = '-';
  while (n) out[len++] = rev[--n];
  out[len] = 0;
  return len;
}

// The text of a number directive; false for an unknown letter.
bool formatNumber(char letter, const void* arg, char* scratch, int& len) {
  switch (letter) {
    case 'd': {
      const int32_t v = *static_cast<const int32_t*>(arg);
      const uint64_t mag = v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : v;
      len = numberText(scratch, mag, v < 0, 10, false);
      return true;
    }
    case 'u':
      len = numberText(scratch, *static_cast<const uint32_t*>(arg), false, 10, false);
      return true;
    case 'b':
      len = numberText(scratch, *static_cast<const uint8_t*>(arg), false, 10, false);
      return true;
    case 'w':
      len = numberText(scratch, *static_cast<const uint16_t*>(arg), false, 10, false);
      return true;
    case 'x':
      len = numberText(scratch, *static_cast<const uint32_t*>(arg), false, 16, false);
      return true;
    case 'X':
      len = numberText(scratch, *static_cast<const uint32_t*>(arg), false, 16, true);
      return true;
    default:
      return false;
  }
}

}  // namespace

void formatToBufferCore(char* buf, unsigned size, const char* format, const void* const* args,
                        int numArgs) {
  if (!buf || size == 0 || !format || !args) return;
  unsigned pos = 0;
  int argIndex = 0;
  auto room = [&] { return size - 1 - pos; };
  auto put = [&](const char* s, unsigned n) {
    if (n > room()) n = room();
    std::memcpy(buf + pos, s, n);
    pos += n;
  };
  const char* p = format;
  while (*p && room() > 0) {
    if (*p != '%') {
      buf[pos++] = *p++;
      continue;
    }
    const char* afterPercent = p + 1;
    if (!*afterPercent) break;
    const char* q = afterPercent;
    const bool zeroPad = *q == '0';
    int width = 0;
    bool hasWidth = false;
    while (isDigit(*q)) {
      hasWidth = true;
      width = width * 10 + (*q - '0');
      if (width > 100000) width = 100000;
      ++q;
    }
    const char letter = *q;
    const void* arg = argIndex < numArgs ? args[argIndex] : nullptr;
    ++argIndex;
    if (!letter) break;
    if (!arg) {
      p = afterPercent;
      continue;
    }
    if (letter == 's') {
      const char* s = static_cast<const char*>(arg);
      size_t n = std::strlen(s);
      if (hasWidth && n > static_cast<size_t>(width)) n = static_cast<size_t>(width);
      put(s, static_cast<unsigned>(n > room() ? room() : n));
      p = q + 1;
      continue;
    }
    char scratch[40];
    int len = 0;
    if (!formatNumber(letter, arg, scratch, len)) {
      p = afterPercent;
      continue;
    }
    // Zero padding to the width, within the scratch area.
    if (zeroPad && len < width && width < 40) {
      std::memmove(scratch + (width - len), scratch, static_cast<size_t>(len) + 1);
      std::memset(scratch, '0', static_cast<size_t>(width - len));
      len = width;
    }
    unsigned n = static_cast<unsigned>(len);
    if (hasWidth && n > static_cast<unsigned>(width)) n = static_cast<unsigned>(width);
    put(scratch, n);
    p = q + 1;
  }
  buf[pos] = 0;
}

void formatToBuffer1(char* buf, unsigned size, const char* format, const void* a1) {
  const void* args[] = {a1};
  formatToBufferCore(buf, size, format, args, 1);
}
void formatToBuffer2(char* buf, unsigned size, const char* format, const void* a1, const void* a2) {
  const void* args[] = {a1, a2};
  formatToBufferCore(buf, size, format, args, 2);
}
void formatToBuffer3(char* buf, unsigned size, const char* format, const void* a1, const void* a2,
                     const void* a3) {
  const void* args[] = {a1, a2, a3};
  formatToBufferCore(buf, size, format, args, 3);
}
void formatToBuffer4(char* buf, unsigned size, const char* format, const void* a1, const void* a2,
                     const void* a3, const void* a4) {
  const void* args[] = {a1, a2, a3, a4};
  formatToBufferCore(buf, size, format, args, 4);
}
void formatToBuffer5(char* buf, unsigned size, const char* format, const void* a1, const void* a2,
                     const void* a3, const void* a4, const void* a5) {
  const void* args[] = {a1, a2, a3, a4, a5};
  formatToBufferCore(buf, size, format, args, 5);
}
void formatToBuffer6(char* buf, unsigned size, const char* format, const void* a1, const void* a2,
                     const void* a3, const void* a4, const void* a5, const void* a6) {
  const void* args[] = {a1, a2, a3, a4, a5, a6};
  formatToBufferCore(buf, size, format, args, 6);
}
void formatToBuffer7(char* buf, unsigned size, const char* format, const void* a1, const void* a2,
                     const void* a3, const void* a4, const void* a5, const void* a6,
                     const void* a7) {
  const void* args[] = {a1, a2, a3, a4, a5, a6, a7};
  formatToBufferCore(buf, size, format, args, 7);
}

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads decimal digits (at most `maxDigits` when not 0); false when none.
bool readDecimal(const char*& in, int maxDigits, uint64_t& v) {
  v = 0;
  int n = 0;
  while (isDigit(*in) && (maxDigits == 0 || n < maxDigits)) {
    if (v < 0xFFFFFFFFFFull) v = v * 10 + static_cast<unsigned>(*in - '0');
    ++in;
    ++n;
  }
  return n > 0;
}

bool scanSigned(const char*& in, int width, int32_t* out) {
  const char* p = in;
  while (isBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t v = 0;
  if (!readDecimal(p, width, v)) return false;
  *out = static_cast<int32_t>(negative ? 0 - static_cast<uint32_t>(v) : static_cast<uint32_t>(v));
  in = p;
  return true;
}

bool scanUnsigned(const char*& in, int width, uint32_t& out) {
  const char* p = in;
  while (isBlank(*p)) ++p;
  if (*p == '+' && width == 0) ++p;
  uint64_t v = 0;
  if (!readDecimal(p, width, v)) return false;
  out = static_cast<uint32_t>(v);
  in = p;
  return true;
}

bool scanHex(const char*& in, int width, uint32_t* out) {
  char part[9];
  const char* src = in;
  if (width > 0) {
    const int n = width < 8 ? width : 8;
    int i = 0;
    while (i < n && src[i]) {
      part[i] = src[i];
      ++i;
    }
    part[i] = 0;
    src = part;
  }
  char* end = nullptr;
  const unsigned long v = std::strtoul(src, &end, 16);
  if (end == src) return false;
  *out = static_cast<uint32_t>(v);
  in += end - src;
  return true;
}

bool scanOctal(const char*& in, uint32_t* out) {
  const char* p = in;
  while (isBlank(*p)) ++p;
  uint32_t v = 0;
  int n = 0;
  while (*p >= '0' && *p <= '7') {
    v = v * 8 + static_cast<uint32_t>(*p++ - '0');
    ++n;
  }
  if (n == 0) return false;
  *out = v;
  in = p;
  return true;
}

bool scanString(const char*& in, int width, StringBuffer* out) {
  out->clear();
  const char* p = in;
  if (width > 0) {
    while (p - in < width && *p) ++p;
  } else {
    while (*p && !isSpace(*p)) ++p;
  }
  if (p == in) return false;
  out->appendN(in, static_cast<unsigned>(p - in));
  in = p;
  return true;
}

bool scanOne(char letter, const char*& in, int width, void* out) {
  switch (letter) {
    case 'd':
      return scanSigned(in, width, static_cast<int32_t*>(out));
    case 'u':
      return scanUnsigned(in, width, *static_cast<uint32_t*>(out));
    case 'b': {
      uint32_t v = 0;
      if (!scanUnsigned(in, width, v)) return false;
      *static_cast<uint8_t*>(out) = static_cast<uint8_t>(v);
      return true;
    }
    case 'x':
    case 'X':
      return scanHex(in, width, static_cast<uint32_t*>(out));
    case 'o':
      return width == 0 && scanOctal(in, static_cast<uint32_t*>(out));
    case 's':
      return scanString(in, width, static_cast<StringBuffer*>(out));
    default:
      return false;
  }
}

}  // namespace

int scanFormatCore(const char* input, const char* format, void* const* outs, int numOuts) {
  if (!input || !format || !outs || numOuts <= 0 || !*format) return 0;
  const char* in = input;
  const char* f = format;
  int stored = 0;
  while (stored < numOuts && *in && *f) {
    if (isSpace(*f)) {
      while (isSpace(*f)) ++f;
      while (isSpace(*in)) ++in;
      continue;
    }
    if (*f != '%') {
      if (*f != *in) break;
      ++f;
      ++in;
      continue;
    }
    ++f;
    if (!*f) break;
    int width = 0;
    while (isDigit(*f)) width = width * 10 + (*f++ - '0');
    const char letter = *f;
    if (!letter || !outs[stored] || !scanOne(letter, in, width, outs[stored])) break;
    ++f;
    ++stored;
  }
  return stored;
}

int scanFormat1(const char* input, const char* format, void* o1) {
  void* outs[] = {o1};
  return scanFormatCore(input, format, outs, 1);
}
int scanFormat2(const char* input, const char* format, void* o1, void* o2) {
  void* outs[] = {o1, o2};
  return scanFormatCore(input, format, outs, 2);
}
int scanFormat3(const char* input, const char* format, void* o1, void* o2, void* o3) {
  void* outs[] = {o1, o2, o3};
  return scanFormatCore(input, format, outs, 3);
}
int scanFormat4(const char* input, const char* format, void* o1, void* o2, void* o3, void* o4) {
  void* outs[] = {o1, o2, o3, o4};
  return scanFormatCore(input, format, outs, 4);
}
int scanFormat6(const char* input, const char* format, void* o1, void* o2, void* o3, void* o4,
                void* o5, void* o6) {
  void* outs[] = {o1, o2, o3, o4, o5, o6};
  return scanFormatCore(input, format, outs, 6);
}
int scanFormat7(const char* input, const char* format, void* o1, void* o2, void* o3, void* o4,
                void* o5, void* o6, void* o7) {
  void* outs[] = {o1, o2, o3, o4, o5, o6, o7};
  return scanFormatCore(input, format, outs, 7);
}

}  // namespace varnok
