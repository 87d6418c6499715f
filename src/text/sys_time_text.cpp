// The text forms of VarnokSysTime: the general time-stamp reader, RFC 822,
// the compact ISO form of request signing and the log rendering.
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "text/date_parser.h"
#include "text/date_text_io.h"
#include "text/file_time64.h"
#include "text/sys_time.h"

namespace varnok {

using datetext::isDigit;
using datetext::TextArea;
using datetext::Writer;

namespace {

std::string trimmedCollapsed(const char* s) {
  std::string out;
  bool pendingSpace = false;
  for (; *s; ++s) {
    bool ws = *s == ' ' || *s == '\t' || *s == '\r' || *s == '\n';
    if (ws) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += *s;
  }
  return out;
}

// Reads a signed decimal 64-bit number (saturating); false when none.
bool readInt64(const char* p, int64_t& out) {
  while (*p == ' ') ++p;
  bool neg = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (!isDigit(*p)) return false;
  int64_t v = 0;
  for (; isDigit(*p); ++p) v = v > INT64_MAX / 10 - 1 ? INT64_MAX : v * 10 + (*p - '0');
  out = neg ? -v : v;
  return true;
}

int64_t floorDiv(int64_t a, int64_t b) {
  return platform::floorDiv(a, b);
}

// The JSON date form /Date(ms[+-hhmm])/: milliseconds since 1970 and an
// offset that is taken out of them.
void setFromJsonDate(VarnokSysTime& v, const char* text) {
  std::string s = trimmedCollapsed(text);
  size_t date = s.find("Date");
  if (date != std::string::npos) s.erase(date, 4);
  std::string rest;
  for (char c : s)
    if (c != '/' && c != '(' && c != ')') rest += c;
  // The zone sign comes after the first digit, so that a negative count of
  // milliseconds (a date before 1970) is not taken for an offset.
  size_t first = rest.find_first_of("0123456789");
  size_t sign = first == std::string::npos ? std::string::npos : rest.find_first_of("+-", first);
  int64_t offsetSeconds = 0;
  if (sign != std::string::npos) {
    const char* o = rest.c_str() + sign + 1;
    int32_t hhmm = 0;
    if (scanFormat1(o, "%04d", &hhmm) == 1) {
      offsetSeconds = (hhmm / 100) * 3600 + (hhmm % 100) * 60;
      if (rest[sign] == '-') offsetSeconds = -offsetSeconds;
    }
    rest.erase(sign);
  }
  int64_t ms = 0;
  readInt64(rest.c_str(), ms);
  v.setFromUnixTime64(false, floorDiv(ms, 1000) - offsetSeconds);
}

bool isUnixTimeText(const char* s) {
  int dots = 0;
  for (; *s; ++s) {
    if (*s == '.') {
      if (++dots > 1) return false;
    } else if (!isDigit(*s)) {
      return false;
    }
  }
  return true;
}

int count(const char* s, char c) {
  int n = 0;
  for (; *s; ++s) n += *s == c;
  return n;
}

}  // namespace

bool VarnokSysTime::setFromTimestampText(bool local, const StringBuffer& text) {
  const char* s = text.getString();
  if (!s) s = "";
  if (strstr(s, "Date(") && strchr(s, '/')) {
    setFromJsonDate(*this, s);
    return true;
  }
  if (strchr(s, 'T') && count(s, ':') == 2 && count(s, '-') >= 2 &&
      _vnDateParser::parseIso8601(text, *this, nullptr))
    return true;
  if (isUnixTimeText(s)) {
    int64_t t = 0;
    readInt64(s, t);
    setFromUnixTime64(local, t);
    return true;
  }
  size_t n = strlen(s);
  bool asn = (n == 13 || n == 15) && s[n - 1] == 'Z' && !strchr(s, ':') && !strchr(s, '-');
  if (asn) {
    setFromAsn1TimeText(s, n == 15);
    milliseconds = 0;
    isLocal = false;
    return true;
  }
  LogNull quiet;
  return _vnDateParser::parseRfc822Date(s, *this, quiet);
}

bool VarnokSysTime::setFromRfc822(const char* text, LogBase& log) {
  return _vnDateParser::parseRfc822Date(text, *this, log);
}

void VarnokSysTime::getRfc822Sb(StringBuffer& out) {
  _vnDateParser::formatRfc822(*this, out);
}

void VarnokSysTime::getRfc822String(XString& out) {
  StringBuffer sb;
  _vnDateParser::formatRfc822(*this, sb);
  out.setFromSbUtf8(sb);
}

void VarnokSysTime::getCompactIsoGmt(StringBuffer& out) const {
  VarnokSysTime g(*this);
  g.toGmt();
  TextArea a;
  Writer& w = a.w();
  w.ymd(g.year, g.month, g.day, 0);
  w.ch('T');
  w.hms(g.hour, g.minute, g.second, 0);
  w.ch('Z');
  out.append(a.c_str());
}

void VarnokSysTime::logToContext(const char* name, LogBase& log) const {
  LogContextExitor ctx(&log, name);
  TextArea a;
  Writer& w = a.w();
  w.num(month);
  w.ch('/');
  w.num(day);
  w.ch('/');
  w.num(year);
  w.ch(' ');
  w.num(hour);
  w.ch(':');
  w.num2(minute);
  w.ch(':');
  w.num2(second);
  log.logData(isLocal ? "localDateTime" : "gmtDateTime", a.c_str());
  if (fromUnknownTimezone) log.logData("fromUnknownTimezone", "1");
}

void FileTime64::logToContext(const char* name, LogBase& log) const {
  VarnokSysTime v;
  toSysTime(v);
  v.logToContext(name, log);
}

bool _vnDateParser::appendCurrentFileTime(DataBuffer& out) {
  platform::FILETIME ft;
  platform::GetSystemTimeAsFileTime(&ft);
  unsigned char bytes[8];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(ft.dwLowDateTime >> (8 * i));
    bytes[4 + i] = static_cast<unsigned char>(ft.dwHighDateTime >> (8 * i));
  }
  out.clear();
  return out.append(bytes, 8);
}

}  // namespace varnok
