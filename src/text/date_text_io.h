// A bounded writer for the date texts, with numbers written by the
// library's formatter.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/os_helpers.h"

namespace varnok::datetext {

inline bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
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
  // Decimal number through the library's formatter: with zero set, zeros
  // fill it up to the width; a width is also the field size (a longer
  // number keeps its first characters).
  void num(int32_t v, int width = 0, bool zero = false) {
    char fmt[8] = "%";
    int i = 1;
    if (zero) fmt[i++] = '0';
    if (width > 0 && width < 10) fmt[i++] = static_cast<char>('0' + width);
    fmt[i++] = 'd';
    fmt[i] = 0;
    char text[40];
    formatToBuffer1(text, sizeof text, fmt, &v);
    str(text);
  }
  void numUnsigned(uint32_t v) {
    char text[16];
    formatToBuffer1(text, sizeof text, "%u", &v);
    str(text);
  }
  void num2(int32_t v) { num(v, 2, true); }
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
