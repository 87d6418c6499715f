// The date formatters of _vnDateParser: RFC 822, ISO 8601, the US form and
// the strftime-like formatTm.
#include <cstdlib>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "platform/system_time.h"
#include "text/date_parser.h"
#include "text/date_text_io.h"
#include "text/file_time64.h"
#include "text/sys_time.h"

namespace varnok {

using datetext::TextArea;
using datetext::Writer;

namespace {

// Writes dates as text through a Writer, mostly on a TextArea that is then copied to the caller's
// StringBuffer. Pattern output goes through formatTmInto and directive, which call each other; the
// fixed forms write their fields directly. Some methods replace the output and others append to
// it. Several take the date by reference and change it, converting it to local time or GMT or
// repairing fields, so a caller that needs the old values must keep a copy.
const char* nameAt(const char* const* table, int count, int index) {
  return index >= 0 && index < count ? table[index] : "?";
}

int hour12(int h) {
  return h % 12 == 0 ? 12 : h % 12;
}

// ISO 8601 weeks: Monday first; week 1 holds the year's first Thursday.
int isoWeeksInYear(int y) {
  auto p = [](int v) { return (v + v / 4 - v / 100 + v / 400) % 7; };
  // p gives the weekday of December 31, with 0 for Sunday. A year has 53 weeks when it ends on a
  // Thursday, or when the year before ended on a Wednesday so that it starts on a Thursday. For
  // 2020, 2510 % 7 is 4, so it has 53.
  return (p(y) == 4 || p(y - 1) == 3) ? 53 : 52;
}

// Relies on correct tm_yday and tm_wday. Friday 2021-01-01 gives (1 - 5 + 10) / 7 = 0 and so falls
// in week 53 of 2020; Monday 2024-12-30 gives 53, more than the 52 of 2024, and becomes week 1 of
// 2025.
void isoWeek(const struct tm& tm, int& isoYear, int& week) {
  int year = tm.tm_year + 1900;
  int isoDow = (tm.tm_wday + 6) % 7 + 1;
  week = (tm.tm_yday + 1 - isoDow + 10) / 7;
  isoYear = year;
  if (week < 1) {
    isoYear = year - 1;
    week = isoWeeksInYear(isoYear);
  } else if (week > isoWeeksInYear(year)) {
    isoYear = year + 1;
    week = 1;
  }
}

void writeOffset(Writer& w, int minutes, bool colon) {
  w.ch(minutes < 0 ? '-' : '+');
  // The sign is already written, so the division works on the magnitude. Otherwise -30 minutes
  // would lose its sign, as -30 / 60 is 0. -330 gives -0530, or -05:30 with the colon.
  int a = std::abs(minutes);
  w.num2(a / 60);
  if (colon) w.ch(':');
  w.num2(a % 60);
}

// Declared ahead because directive expands its composite letters through it.
void formatTmInto(Writer& w, const char* f, const struct tm& tm);

void directive(Writer& w, char c, const struct tm& tm) {
  switch (c) {
    case 'a':
      w.str(nameAt(_vnDateParser::kDayAbbrev, 7, tm.tm_wday));
      break;
    case 'A':
      w.str(nameAt(_vnDateParser::kDayFull, 7, tm.tm_wday));
      break;
    case 'b':
    case 'h':
      w.str(nameAt(_vnDateParser::kMonthAbbrev, 12, tm.tm_mon));
      break;
    case 'B':
      w.str(nameAt(_vnDateParser::kMonthFull, 12, tm.tm_mon));
      break;
    case 'c':
      // Composite letters expand to a pattern of simple ones. No such pattern may contain a
      // composite that leads back to itself, or the recursion would not end.
      formatTmInto(w, "%a %b %e %H:%M:%S %Y", tm);
      break;
    case 'C':
      w.num2((tm.tm_year + 1900) / 100);
      break;
    case 'd':
      w.num2(tm.tm_mday);
      break;
    case 'D':
    case 'x':
      formatTmInto(w, "%m/%d/%y", tm);
      break;
    case 'e':
      w.num(tm.tm_mday, 2);
      break;
    case 'F':
      formatTmInto(w, "%Y-%m-%d", tm);
      break;
    case 'G':
    case 'g':
    case 'V': {
      int isoYear, week;
      // The three letters share one calculation because the ISO year can differ from the calendar
      // year around January 1.
      isoWeek(tm, isoYear, week);
      if (c == 'G') w.num(isoYear, 4, true);
      if (c == 'g') w.num2(isoYear % 100);
      if (c == 'V') w.num2(week);
      break;
    }
    case 'H':
      w.num2(tm.tm_hour);
      break;
    case 'I':
      w.num2(hour12(tm.tm_hour));
      break;
    case 'j':
      w.num(tm.tm_yday + 1, 3, true);
      break;
    case 'k':
      w.num(tm.tm_hour, 2);
      break;
    case 'l':
      w.num(hour12(tm.tm_hour), 2);
      break;
    case 'm':
      w.num2(tm.tm_mon + 1);
      break;
    case 'M':
      w.num2(tm.tm_min);
      break;
    case 'n':
      w.ch('\n');
      break;
    case 'p':
      w.str(tm.tm_hour < 12 ? "am" : "pm");
      break;
    case 'r':
      formatTmInto(w, "%I:%M:%S %p", tm);
      break;
    case 'R':
      formatTmInto(w, "%H:%M", tm);
      break;
    case 's': {
      // The conversion takes a pointer it may write through, while tm is const here, so it gets a
      // copy.
      struct tm copy = tm;
      w.numUnsigned(static_cast<uint32_t>(_vnDateParser::localTmToUnix(&copy)));
      break;
    }
    case 'S':
      w.num2(tm.tm_sec);
      break;
    case 't':
      w.ch('\t');
      break;
    case 'T':
    case 'X':
      formatTmInto(w, "%H:%M:%S", tm);
      break;
    case 'u':
      w.num(tm.tm_wday == 0 ? 7 : tm.tm_wday);
      break;
    case 'U':
      // Weeks start on Sunday, and days before the first Sunday are week 0. A January 1 on Monday
      // gives (0 - 1 + 7) / 7 = 0, one on Sunday gives 1.
      w.num2((tm.tm_yday - tm.tm_wday + 7) / 7);
      break;
    case 'v':
      formatTmInto(w, "%e-%b-%Y", tm);
      break;
    case 'w':
      w.num(tm.tm_wday);
      break;
    case 'W':
      // The same count with weeks that start on Monday, so the weekday is first turned into days
      // since Monday.
      w.num2((tm.tm_yday - (tm.tm_wday == 0 ? 6 : tm.tm_wday - 1) + 7) / 7);
      break;
    case 'y':
      w.num2((tm.tm_year + 1900) % 100);
      break;
    case 'Y':
      w.num(tm.tm_year + 1900, 4, true);
      break;
    case 'z':
      // The offset is the one in force at the time of the call; tm has no influence on it.
      writeOffset(w, _vnDateParser::currentUtcOffsetSeconds() / 60, false);
      break;
    case 'Z':
      w.ch('?');
      break;
    case '+':
      formatTmInto(w, "%a, %d %b %Y %H:%M:%S %z", tm);
      break;
    default:
      w.ch(c);
      break;  // unknown letters (and a second '%') stand for themselves
  }
}

void formatTmInto(Writer& w, const char* f, const struct tm& tm) {
  for (; *f; ++f) {
    // A '%' at the very end is written as it is. Passing it on would take the terminating zero as
    // a letter and let the loop run past the string.
    if (*f != '%' || !f[1]) {
      w.ch(*f);
      continue;
    }
    directive(w, *++f, tm);
  }
}

// The fields of a value as a broken-down time.
struct tm fieldsTm(const VarnokSysTime& v) {
  struct tm tm = v.fieldsAsTm();
  int y = v.year;
  // %j, %U, %W and the ISO weeks need the day of the year, so it is worked out here from the month
  // table. 1 March 2024 gives 59 + 1 - 1 + 1 = 60, counted from 0.
  tm.tm_yday = (v.month >= 1 && v.month <= 12 ? _vnDateParser::kDaysBeforeMonth[v.month - 1] : 0) +
               v.day - 1 + (v.month > 2 && _vnDateParser::isLeapYear(y) ? 1 : 0);
  return tm;
}

// Replaces the text in out, unlike the methods here that append.
void setSb(StringBuffer& out, TextArea& a) {
  out.clearKeepMemory();
  out.appendN(a.c_str(), a.size());
}

// The Z is written without a check, so v must already be in GMT.
void writeGmtIso(Writer& w, const VarnokSysTime& v) {
  w.ymd(v.year, v.month, v.day, '-');
  w.ch('T');
  w.hms(v.hour, v.minute, v.second, ':');
  w.ch('Z');
}

}  // namespace

char* _vnDateParser::formatTm(const char* format, const struct tm& tm, char* out, char* end) {
  // With bad arguments nothing is written and out is returned, so the caller sees a length of
  // zero.
  if (!format || !out || end <= out) return out;
  Writer w(out, end);
  formatTmInto(w, format, tm);
  return w.pos();
}

void _vnDateParser::appendZoneOffset(int minutes, StringBuffer& out) {
  TextArea a;
  writeOffset(a.w(), minutes, false);
  out.append(a.c_str());
}

void _vnDateParser::appendZoneOffsetColon(int minutes, StringBuffer& out) {
  TextArea a;
  writeOffset(a.w(), minutes, true);
  out.append(a.c_str());
}

int32_t _vnDateParser::currentUtcOffsetSeconds() {
  VarnokSysTime now;
  now.setCurrentGmt();
  return now.getUtcOffsetSeconds();
}

bool _vnDateParser::formatRfc822(VarnokSysTime& v, StringBuffer& out) {
  int offsetMinutes = v.isLocal ? v.getUtcOffsetSeconds() / 60 : 0;
  // These repairs are made in the caller's value and keep the table lookups below in bounds. An
  // invalid weekday prints as Sun, an invalid month as Jan.
  if (v.dayOfWeek > 6) v.dayOfWeek = 0;
  if (v.month == 0 || v.month > 12) v.month = 1;
  TextArea a;
  Writer& w = a.w();
  w.str(kDayAbbrev[v.dayOfWeek]);
  w.str(", ");
  w.num2(v.day);
  w.ch(' ');
  w.str(kMonthAbbrev[v.month - 1]);
  w.ch(' ');
  w.num(v.year);
  w.ch(' ');
  w.hms(v.hour, v.minute, v.second, ':');
  w.ch(' ');
  // A value not marked local has offset 0 and ends in GMT, as does a local one whose zone is at
  // zero.
  if (offsetMinutes == 0)
    w.str("GMT");
  else
    writeOffset(w, offsetMinutes, false);
  setSb(out, a);
  return true;
}

bool _vnDateParser::generateCurrentGmtDateRFC822(StringBuffer& out, LogBase& log) {
  LogContextExitor ctx(&log, "generateCurrentGmtDateRFC822");
  VarnokSysTime now;
  now.setCurrentGmt();
  return formatRfc822(now, out);
}

bool _vnDateParser::generateCurrentDateRFC822(StringBuffer& out) {
  VarnokSysTime now;
  now.setCurrentGmt();
  // The offset is read before the switch to local time and written as a number in every case, so a
  // zone at zero gives +0000 and not GMT.
  int offsetMinutes = now.getUtcOffsetSeconds() / 60;
  now.toLocal();
  struct tm tm = fieldsTm(now);
  TextArea a;
  formatTmInto(a.w(), "%a, %d %b %Y %H:%M:%S ", tm);
  writeOffset(a.w(), offsetMinutes, false);
  setSb(out, a);
  return true;
}

bool _vnDateParser::formatIso8601Gmt(VarnokSysTime& v, StringBuffer& out) {
  // Changes the caller's value to GMT, then appends the text to out.
  v.toGmt();
  TextArea a;
  writeGmtIso(a.w(), v);
  out.append(a.c_str());
  return true;
}

bool _vnDateParser::formatIso8601(VarnokSysTime& v, bool local, bool fraction, StringBuffer& out) {
  if (!local) {
    // formatIso8601Gmt appends, so out is emptied first to make both forms replace its content.
    // The fraction flag has no effect on the GMT form.
    out.clearKeepMemory();
    return formatIso8601Gmt(v, out);
  }
  // v stays local after the call. The conversion comes first so that the offset is read from the
  // same local value whose fields are printed.
  v.toLocal();
  int offsetMinutes = v.getUtcOffsetSeconds() / 60;
  TextArea a;
  Writer& w = a.w();
  formatTmInto(w, "%Y-%m-%dT%H:%M:%S", fieldsTm(v));
  if (fraction) {
    w.ch('.');
    w.num(v.milliseconds, 3, true);
  }
  writeOffset(w, offsetMinutes, true);
  setSb(out, a);
  return true;
}

bool _vnDateParser::currentLocalIso8601(StringBuffer& out) {
  VarnokSysTime now;
  now.setCurrentGmt();
  int offsetMinutes = now.getUtcOffsetSeconds() / 60;
  now.toLocal();
  TextArea a;
  formatTmInto(a.w(), "%Y-%m-%dT%H:%M:%S", fieldsTm(now));
  // Here the offset has no colon, unlike the local form of formatIso8601.
  writeOffset(a.w(), offsetMinutes, false);
  setSb(out, a);
  return true;
}

bool _vnDateParser::formatUsDateTime(const FileTime64& t, StringBuffer& out) {
  VarnokSysTime v;
  t.toSysTime(v);
  TextArea a;
  Writer& w = a.w();
  w.num2(v.month);
  w.ch('/');
  w.num2(v.day);
  w.ch('/');
  w.num(v.year, 4, true);
  w.ch(' ');
  w.hms(v.hour, v.minute, v.second, ':');
  // Appended, so text already in out stays in front of the date.
  out.append(a.c_str());
  return true;
}

}  // namespace varnok
