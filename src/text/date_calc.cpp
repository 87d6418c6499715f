// The calendar, OLE-date and local-time helpers of _vnDateParser.
#include <cmath>

#include "platform/system_time.h"
#include "text/date_parser.h"
#include "text/sys_time.h"

namespace varnok {

namespace {

// Converts between calendar fields, Unix times and OLE dates, with day numbers as the common
// ground. An OLE date counts days from 1899-12-30, and its fraction is the time of day taken as a
// magnitude, so before that day the time is subtracted: -1.25 is 06:00 on 1899-12-29. The two
// constants for the day numbers of 1899-12-30 and 1970-01-01 link this count to the platform's day
// functions. The name tables are shared with the formatters and parsers.
constexpr double kOleMin = -657434.0;  // 0100-01-01
constexpr double kOleMax = 2958465.0;  // 9999-12-31
constexpr double kOleHalfSecond = 1.0 / 172800.0;
constexpr int32_t kOleEpochDayNumber = 693959;  // 1899-12-30 counted from 0000-01-01
constexpr int64_t kDayNumberOf1970 = 719528;

bool oleInRange(double x) {
  return x >= kOleMin && x <= kOleMax;
}  // false for NaN

// Moves the value half a second away from zero, the direction in which the time grows on either
// side of the epoch, so that later truncation gives the nearest second.
double roundedOle(double x) {
  if (x > 0) return x + kOleHalfSecond;
  if (x < 0) return x - kOleHalfSecond;
  return x;
}

}  // namespace

const char* const _vnDateParser::kDayAbbrev[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const _vnDateParser::kDayAbbrevLower[7] = {"sun", "mon", "tue", "wed",
                                                       "thu", "fri", "sat"};
const char* const _vnDateParser::kDayFull[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};
const char* const _vnDateParser::kMonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const _vnDateParser::kMonthAbbrevLower[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
// Further spellings, tried by the parser after the first list. The position gives the month, so
// entries that repeat the first list must stay.
const char* const _vnDateParser::kMonthAbbrevLower2[12] = {
    "ian", "fev", "mar", "apr", "mai", "jun", "jul", "aug", "set", "okt", "nov", "dez"};
const char* const _vnDateParser::kMonthFull[12] = {"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};
// Counts for a common year; callers add the leap day. The 13th entry lets the length of December
// be taken as 365 - 334 = 31.
const uint16_t _vnDateParser::kDaysBeforeMonth[13] = {0,   31,  59,  90,  120, 151, 181,
                                                      212, 243, 273, 304, 334, 365};

bool _vnDateParser::isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int _vnDateParser::dayOfWeek(int year, int month, int day) {
  int64_t days = platform::daysFromCivil(year, month, day);
  // 11 is 4, for Thursday, plus 7, which keeps the sum positive for days before 1970: for
  // 1969-12-31, -1 + 11 = 10 gives 3, Wednesday.
  return static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
}

int _vnDateParser::fixInvalidFields(VarnokSysTime& v) {
  VarnokSysTime now;
  now.setCurrentGmt();
  if (v.year < 1960 || v.year > 5000) v.year = now.year;
  if (v.month == 0 || v.month > 12) v.month = now.month;
  if (v.dayOfWeek > 6) v.dayOfWeek = now.dayOfWeek;
  if (v.hour > 23) v.hour = now.hour;
  if (v.minute >= 60) v.minute = now.minute;
  if (v.second >= 60) v.second = now.second;
  if (v.milliseconds > 9999) v.milliseconds = now.milliseconds;
  v.cachedIsDst = -1;
  // The length depends on year and month, so the day can be checked only after both are repaired.
  // February 30 becomes the 1st and the method returns 1; for a valid day it returns the length of
  // the month.
  int len = v.daysInMonth();
  if (v.day == 0 || v.day > len) {
    v.day = 1;
    return 1;
  }
  return len;
}

int32_t _vnDateParser::numDaysOld(VarnokSysTime& value) {
  return value.numDaysOld();
}

bool _vnDateParser::unixToLocalTm(int64_t t, struct tm* out) {
  if (!out) return false;
  return platform::localTime64(t, out);
}

int64_t _vnDateParser::localTmToUnix(struct tm* tm) {
  return platform::makeTime64(tm);
}

// Gives a count that shows the local clock when read as GMT: at two hours east, 0 becomes 7200. If
// the local time cannot be had, t comes back unchanged.
int64_t _vnDateParser::unixToLocalClock(int64_t t) {
  struct tm tm {};
  if (!platform::localTime64(t, &tm)) return t;
  return t + tm.tm_gmtoff;
}

int32_t _vnDateParser::oleDateToDayNumber(double x) {
  // -1 cannot be mistaken for a day, because the earliest date in range has the number 36525.
  if (!oleInRange(x)) return -1;
  return static_cast<int32_t>(std::trunc(roundedOle(x))) + kOleEpochDayNumber;
}

bool _vnDateParser::oleDateFromFields(int year, int month, int day, int hour, int minute,
                                      int second, double& out) {
  // On failure the caller is left with 2.0, which is 1900-01-01.
  out = 2.0;
  if (year > 9999 || month < 1 || month > 12) return false;
  // A time part that is too large becomes zero and does not fail the call, unlike a bad month or
  // day.
  if (hour > 23) hour = 0;
  if (minute > 59) minute = 0;
  if (second > 59) second = 0;
  bool leap = isLeapYear(year);
  int len = kDaysBeforeMonth[month] - kDaysBeforeMonth[month - 1] + (leap && month == 2 ? 1 : 0);
  if (day < 1 || day > len) return false;
  // year / 4 already counts the leap day of the year itself, so it is taken off again for January
  // and February. For 2000-01-01 this gives 36526.
  int32_t days = year * 365 + year / 4 - year / 100 + year / 400 + day +
                 kDaysBeforeMonth[month - 1] - (leap && month <= 2 ? 1 : 0) - kOleEpochDayNumber;
  double fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
  out = days < 0 ? days - fraction : days + fraction;
  return true;
}

bool _vnDateParser::oleDateToTm(double x, struct tm& out) {
  if (!oleInRange(x)) return false;
  double r = roundedOle(x);
  double whole = std::trunc(r);
  int64_t dayNumber = static_cast<int64_t>(whole) + kOleEpochDayNumber;
  int64_t y;
  unsigned m, d;
  platform::civilFromDays(dayNumber - kDayNumberOf1970, y, m, d);
  // Taking magnitudes gives the time of day on both sides of zero. Since whole comes from the
  // rounded value, 23:59:59.7 moves to midnight of the next day.
  double frac = std::fabs(r) - std::fabs(whole);
  int secs = static_cast<int>(frac * 86400.0);
  if (secs > 86399) secs = 86399;
  out = {};
  out.tm_year = static_cast<int>(y) - 1900;
  out.tm_mon = static_cast<int>(m) - 1;
  out.tm_mday = static_cast<int>(d);
  out.tm_hour = secs / 3600;
  out.tm_min = secs / 60 % 60;
  out.tm_sec = secs % 60;
  // Day numbers in range are positive, so the remainder is too: 719527 % 7 is 4, the Thursday of
  // 1970-01-01.
  out.tm_wday = static_cast<int>((dayNumber - 1) % 7);
  out.tm_yday = kDaysBeforeMonth[m - 1] + static_cast<int>(d) - 1 +
                (m > 2 && isLeapYear(static_cast<int>(y)) ? 1 : 0);
  out.tm_isdst = -1;
  return true;
}

double _vnDateParser::toLocalOleDate(VarnokSysTime& value) {
  return value.getOleDate(true);
}

void _vnDateParser::setFromLocalOleDate(VarnokSysTime& value, double x) {
  value.clear();
  // The caller is not told of a date that cannot be used; value then holds the current GMT time.
  if (!value.setFromOleDate(true, x)) value.setCurrentGmt();
}

}  // namespace varnok
