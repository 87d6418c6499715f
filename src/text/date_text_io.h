// Small number readers and a bounded writer for the date texts. The readers
// take decimal numbers as the library's scanner does (blanks and one sign
// skipped, at most `width` digits); the writer pads and cuts numbers as the
// library's formatter does (a width is the field size).
#pragma once

#include <cstdint>
#include <cstring>

namespace varnok::datetext {

inline bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads an optionally signed decimal number at p (leading spaces and tabs
// skipped, at most width digits when width > 0); advances p past it. False,
// with p unchanged, when no digit was read.
inline bool readInt(const char*& p, int width, int32_t& out) {
  const char* q = p;
  while (isBlank(*q)) ++q;
  bool neg = false;
  if (*q == '+' || *q == '-') neg = *q++ == '-';
  int64_t v = 0;
  int n = 0;
  while (isDigit(*q) && (width <= 0 || n < width)) {
    if (v < 10000000000LL) v = v * 10 + (*q - '0');
    ++q;
    ++n;
  }
  if (n == 0) return false;
  if (v > INT32_MAX) v = INT32_MAX;
  out = static_cast<int32_t>(neg ? -v : v);
  p = q;
  return true;
}

// Reads up to `count` numbers of the given widths, each optionally preceded
// by the separator character (0 for none); returns how many were read, as a
// scan with "%Nd<sep>%Nd..." would.
inline int readInts(const char* p, char sep, const int* widths, int32_t** outs, int count) {
  for (int i = 0; i < count; ++i) {
    if (i > 0 && sep) {
      if (*p != sep) return i;
      ++p;
    }
    if (!readInt(p, widths[i], *outs[i])) return i;
  }
  return count;
}

// A bounded output area; writing stops silently at the end.
class Writer {
 public:
  Writer(char* begin, char* end) : p_(begin), end_(end) {}
  char* pos() const { return p_; }

  void ch(char c) {
    if (p_ < end_) *p_++ = c;
  }
  void str(const char* s) {
    while (s && *s) ch(*s++);
  }
  // Decimal number. With zero set, zeros fill it up to the width; a width
  // is also the field size: a longer number keeps its first characters.
  void num(int64_t v, int width = 0, bool zero = false) {
    char digits[24];
    int n = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    char text[48];
    int len = 0;
    if (v < 0) text[len++] = '-';
    while (n) text[len++] = digits[--n];
    int pad = zero && width > len ? width - len : 0;
    if (width > 0 && len > width) len = width;
    for (int i = 0; i < pad; ++i) ch('0');
    for (int i = 0; i < len; ++i) ch(text[i]);
  }
  void num2(int64_t v) { num(v, 2, true); }
  // YYYY<sep>MM<sep>DD and hh<sep>mm<sep>ss; a separator of 0 writes none.
  void ymd(int y, int m, int d, char sep) {
    num(y, 4, true);
    triple2(-1, m, d, sep);
  }
  void hms(int h, int m, int s, char sep) { triple2(h, m, s, sep); }

 private:
  void triple2(int a, int b, int c, char sep) {
    if (a >= 0) num2(a);
    if (sep) ch(sep);
    num2(b);
    if (sep) ch(sep);
    num2(c);
  }
  char* p_;
  char* end_;
};

// A Writer over its own 200-byte area, as the date formatters use.
class TextArea {
 public:
  TextArea() : w_(buf_, buf_ + sizeof(buf_) - 1) {}
  Writer& w() { return w_; }
  const char* c_str() {
    *w_.pos() = 0;
    return buf_;
  }
  uint32_t size() const { return static_cast<uint32_t>(w_.pos() - buf_); }

 private:
  char buf_[200];
  Writer w_;
};

}  // namespace varnok::datetext
