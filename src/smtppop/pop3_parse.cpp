#include "smtppop/pop3_parse.h"

#include <strings.h>

#include <cstring>

namespace varnok {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void skipSpaces(const char*& p, const char* end) {
  while (p < end && isSpace(*p)) ++p;
}

void skipWord(const char*& p, const char* end) {
  while (p < end && !isSpace(*p)) ++p;
}

}  // namespace

bool pop3ScanInt(const char*& p, const char* end, int64_t& out) {
  const char* q = p;
  skipSpaces(q, end);
  bool neg = false;
  if (q < end && (*q == '-' || *q == '+')) {
    neg = *q == '-';
    ++q;
  }
  if (q >= end || *q < '0' || *q > '9') return false;
  uint64_t v = 0;
  bool big = false;
  for (; q < end && *q >= '0' && *q <= '9'; ++q) {
    if (v > (UINT64_C(1) << 62)) big = true;
    if (!big) v = v * 10 + static_cast<uint64_t>(*q - '0');
  }
  if (big || v > (UINT64_C(1) << 62)) v = UINT64_C(1) << 62;
  out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  p = q;
  return true;
}

bool pop3ParseStat(const char* p, uint32_t n, int64_t& count, int64_t& size) {
  const char* end = p + n;
  skipSpaces(p, end);
  if (p >= end) return false;
  skipWord(p, end);
  return pop3ScanInt(p, end, count) && pop3ScanInt(p, end, size);
}

bool pop3ParseIntPair(const char* p, uint32_t n, int64_t& a, int64_t& b) {
  const char* end = p + n;
  return pop3ScanInt(p, end, a) && pop3ScanInt(p, end, b);
}

bool pop3ParseNumWord(const char* p, uint32_t n, int64_t& num, const char*& word, uint32_t& wlen) {
  const char* end = p + n;
  if (!pop3ScanInt(p, end, num)) return false;
  skipSpaces(p, end);
  const char* w = p;
  skipWord(p, end);
  if (p == w) return false;
  word = w;
  wlen = static_cast<uint32_t>(p - w);
  return true;
}

void pop3ForEachListingLine(const char* text, uint32_t n,
                            const std::function<void(const char*, uint32_t)>& fn) {
  const char* p = text;
  const char* end = text + n;
  while (p < end) {
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
    const char* eol = cr;
    if (!eol) eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) return;
    const char* a = p;
    const char* b = eol;
    while (a < b && isSpace(*a)) ++a;
    while (b > a && isSpace(b[-1])) --b;
    uint32_t len = static_cast<uint32_t>(b - a);
    bool skip = (len >= 3 && strncasecmp(a, "+OK", 3) == 0) || (len == 1 && *a == '.');
    if (len && !skip) fn(a, len);
    p = eol;
    while (p < end && (*p == '\r' || *p == '\n')) ++p;
  }
}

bool pop3AfterWords(const char* p, uint32_t len, int words, const char*& rest, uint32_t& restLen) {
  const char* end = p + len;
  while (end > p && (end[-1] == '\r' || end[-1] == '\n')) --end;
  for (int i = 0; i < words; ++i) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    skipWord(p, end);
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
  }
  if (p >= end) return false;
  rest = p;
  restLen = static_cast<uint32_t>(end - p);
  return true;
}

}  // namespace varnok
