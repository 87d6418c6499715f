#include "text/sys_time.h"

#include <cstring>

#include "platform/system_time.h"
#include "text/date_parser.h"

namespace varnok {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

uint16_t u16(int64_t v) {
  return static_cast<uint16_t>(v);
}

// Reads up to n decimal digits; stops at the first byte that is not one.
int readDigits(const char*& p, int n) {
  int v = 0;
  for (int i = 0; i < n && *p >= '0' && *p <= '9'; ++i, ++p) v = v * 10 + (*p - '0');
  return v;
}

int twoDigitYear(int yy, int pivot) {
  return yy >= pivot ? 1900 + yy : 2000 + yy;
}

}  // namespace

bool VarnokSysTime::clear() {
  *this = VarnokSysTime();
  return true;
}

bool VarnokSysTime::setCurrent(bool local) {
  platform::SYSTEMTIME st;
  if (local)
    platform::GetLocalTime(&st);
  else
    platform::GetSystemTime(&st);
  setFromSystemTime(st, local);
  hasTimeOfDay = true;
  hasSeconds = true;
  fromUnknownTimezone = false;
  return true;
}

platform::SYSTEMTIME VarnokSysTime::toSystemTime() const {
  platform::SYSTEMTIME st;
  st.wYear = year;
  st.wMonth = month;
  st.wDayOfWeek = dayOfWeek;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  st.wMilliseconds = milliseconds;
  return st;
}

void VarnokSysTime::setFromSystemTime(const platform::SYSTEMTIME& st, bool local) {
  year = st.wYear;
  month = st.wMonth;
  dayOfWeek = st.wDayOfWeek;
  day = st.wDay;
  hour = st.wHour;
  minute = st.wMinute;
  second = st.wSecond;
  milliseconds = st.wMilliseconds;
  isLocal = local;
  cachedIsDst = -1;
}

void VarnokSysTime::setFromTm(bool local, const struct tm& tm) {
  year = u16(tm.tm_year + 1900);
  month = u16(tm.tm_mon + 1);
  dayOfWeek = u16(tm.tm_wday);
  day = u16(tm.tm_mday);
  hour = u16(tm.tm_hour);
  minute = u16(tm.tm_min);
  second = u16(tm.tm_sec);
  milliseconds = 0;
  isLocal = local;
  cachedIsDst = -1;
}

int64_t VarnokSysTime::fieldsAsGmtUnix() const {
  // Milliseconds are dropped; fields out of range carry into the next unit.
  return platform::daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
         second;
}

struct tm VarnokSysTime::fieldsAsTm() const {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_wday = dayOfWeek;
  tm.tm_isdst = -1;
  return tm;
}

int64_t VarnokSysTime::fieldsAsLocalUnix() const {
  if (cachedIsDst < 0) {
    // No daylight-saving state to honour: the zone rules alone decide.
    const int64_t t = platform::localFieldsToUnix(year, month, day, hour, minute, second);
    return platform::inMakeTime64Range(t) ? t : -1;
  }
  struct tm tm = fieldsAsTm();
  int64_t t = _vnDateParser::localTmToUnix(&tm);
  if (t == -1 || cachedIsDst < 0 || (tm.tm_isdst > 0) == (cachedIsDst > 0)) return t;
  // In the repeated hour of a daylight-saving change the fields name two
  // instants; the daylight-saving state recorded when the value was made
  // local picks the right one. It is used only when it leads to the very
  // same fields, so a stale state can never move the time.
  struct tm hinted = fieldsAsTm();
  hinted.tm_isdst = cachedIsDst;
  int64_t h = _vnDateParser::localTmToUnix(&hinted);
  bool same = h != -1 && hinted.tm_year == tm.tm_year && hinted.tm_mon == tm.tm_mon &&
              hinted.tm_mday == tm.tm_mday && hinted.tm_hour == tm.tm_hour &&
              hinted.tm_min == tm.tm_min && hinted.tm_sec == tm.tm_sec;
  return same ? h : t;
}

FileTime64 VarnokSysTime::toFileTime() const {
  FileTime64 ft;
  ft.unixTime = isLocal ? fieldsAsLocalUnix() : fieldsAsGmtUnix();
  ft.hasTimeOfDay = hasTimeOfDay;
  ft.hasSeconds = hasSeconds;
  ft.fromUnknownTimezone = fromUnknownTimezone;
  return ft;
}

void VarnokSysTime::setGmtFromUnix(int64_t t) {
  FileTime64 ft;
  ft.unixTime = t;
  ft.toSysTime(*this);
}

void VarnokSysTime::setFromUnixTime32(bool local, uint32_t t) {
  setGmtFromUnix(t);
  isLocal = local;
}

void VarnokSysTime::setFromUnixTime64(bool local, int64_t t) {
  setGmtFromUnix(t);
  isLocal = local;
}

void VarnokSysTime::toGmt() {
  if (!isLocal) return;
  toFileTime().toSysTime(*this);
}

void VarnokSysTime::toLocal() {
  if (isLocal) return;
  int64_t t = fieldsAsGmtUnix();
  struct tm tm {};
  // An instant the local-time model cannot convert back stays GMT, so that
  // no conversion loses it.
  if (!platform::inMakeTime64Range(t) || !_vnDateParser::unixToLocalTm(t, &tm)) return;
  setFromTm(true, tm);
  cachedIsDst = tm.tm_isdst > 0 ? 1 : 0;
}

int32_t VarnokSysTime::isDst() {
  if (cachedIsDst != -1) return cachedIsDst;
  struct tm tm = fieldsAsTm();
  int64_t t = _vnDateParser::localTmToUnix(&tm);
  cachedIsDst = (t != -1 && tm.tm_isdst > 0) ? 1 : 0;
  return cachedIsDst;
}

int32_t VarnokSysTime::getUtcOffsetSeconds() const {
  if (!isLocal) {
    // The zone's offset at this instant; taking it from the local fields
    // would be ambiguous in the repeated hour of a daylight-saving change.
    int64_t t = fieldsAsGmtUnix();
    struct tm tm {};
    if (!platform::inMakeTime64Range(t) || !_vnDateParser::unixToLocalTm(t, &tm)) return 0;
    return static_cast<int32_t>(tm.tm_gmtoff);
  }
  int64_t local = fieldsAsLocalUnix();
  if (local == -1) return 0;
  return static_cast<int32_t>(fieldsAsGmtUnix() - local);
}

namespace {

// 1601-01-01 and 10000-01-01 as seconds from 1970: the span date arithmetic covers.
constexpr int64_t kFirstSecond = -11644473600LL;
constexpr int64_t kPastLastSecond = 253402300800LL;

}  // namespace

// The fields moved by a whole number of seconds on the calendar, as they
// stand (a local time keeps its wall-clock reading); false, unchanged, when
// the result would leave 1601 to 9999.
bool VarnokSysTime::shiftFields(int64_t seconds) {
  const int64_t r = fieldsAsGmtUnix() + seconds;
  if (r < kFirstSecond || r >= kPastLastSecond) return false;
  const bool local = isLocal;
  const uint16_t ms = milliseconds;
  setGmtFromUnix(r);
  isLocal = local;
  milliseconds = ms;
  cachedIsDst = -1;
  return true;
}

// Days are added to the local calendar date, the wall clock kept; where the
// start or the result lies outside the local-time model, to the GMT date.
bool VarnokSysTime::addDays(int32_t n) {
  const int64_t shift = int64_t{n} * kSecondsPerDay;
  VarnokSysTime t = *this;
  t.toLocal();
  if (t.isLocal) {
    // a local value the model cannot place has only its fields to move
    const bool placed = t.fieldsAsLocalUnix() != -1;
    if (!t.shiftFields(shift)) return false;
    if (!placed || t.fieldsAsLocalUnix() != -1) {
      *this = t;
      return true;
    }
  }
  t = *this;
  t.toGmt();
  if (!t.shiftFields(shift)) return false;
  *this = t;
  return true;
}

bool VarnokSysTime::addSeconds(int32_t n) {
  if (n == 0) return true;
  if (!isLocal) return shiftFields(n);
  // a local time moves by elapsed seconds: through the instant it stands for
  const int64_t r = toUnixTime64() + n;
  if (r < kFirstSecond || r >= kPastLastSecond) return false;
  setGmtFromUnix(r);
  return true;
}

void VarnokSysTime::addOneSecond() {
  cachedIsDst = -1;
  if (++second < 60) return;
  second = 0;
  if (++minute < 60) return;
  minute = 0;
  if (++hour < 24) return;
  hour = 0;
  if (++day <= daysInMonth()) return;
  day = 1;
  if (++month <= 12) return;
  month = 1;
  ++year;
}

int VarnokSysTime::daysInMonth() {
  static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  if (month == 2 && _vnDateParser::isLeapYear(year)) return 29;
  return kLengths[month - 1];
}

double VarnokSysTime::getOleDate(bool local) {
  if (local)
    toLocal();
  else
    toGmt();
  double out = 2.0;
  _vnDateParser::oleDateFromFields(year, month, day, hour, minute, second, out);
  return out;
}

bool VarnokSysTime::setFromOleDate(bool local, double x) {
  struct tm tm {};
  if (!_vnDateParser::oleDateToTm(x, tm)) return false;
  setFromTm(local, tm);
  return true;
}

int32_t VarnokSysTime::numDaysOld() {
  VarnokSysTime now;
  now.setCurrentGmt();
  int32_t a = _vnDateParser::oleDateToDayNumber(_vnDateParser::toLocalOleDate(now));
  int32_t b = _vnDateParser::oleDateToDayNumber(_vnDateParser::toLocalOleDate(*this));
  if (a == -1 || b == -1) return -9999;
  return a - b;
}

bool VarnokSysTime::isAfter(VarnokSysTime& other) {
  double mine = getOleDate(false);
  return other.getOleDate(false) < mine;
}

void VarnokSysTime::toDosDateTime(bool local, uint16_t& dosDate, uint16_t& dosTime) {
  if (local) toLocal();
  if (year < 1980) year = 1980;
  if (year > 2037) year = 2037;
  VarnokSysTime t(*this);
  if (t.second == 59) t.addOneSecond();
  dosDate = u16(t.day | t.month << 5 | (t.year - 1980) << 9);
  dosTime = u16((t.second + 1) / 2 | t.minute << 5 | t.hour << 11);
}

void VarnokSysTime::setFromDosDateTime(uint16_t dosDate, uint16_t dosTime) {
  uint16_t d = dosDate & 31, m = (dosDate >> 5) & 15;
  if (d == 0 || m < 1 || m > 12) {
    setCurrentGmt();
    return;
  }
  year = u16(1980 + (dosDate >> 9));
  month = m;
  day = d;
  computeDayOfWeek();
  hour = dosTime > 0xBFFF ? 0 : u16(dosTime >> 11);
  minute = u16((dosTime >> 5) & 63);
  if (minute >= 60) minute = 0;
  second = u16((dosTime & 31) * 2);
  if (second > 58) second = 0;
  milliseconds = 0;
  isLocal = true;
  fromUnknownTimezone = true;
  hasTimeOfDay = true;
  hasSeconds = true;
  cachedIsDst = -1;
}

bool VarnokSysTime::setFromAsn1TimeText(const char* text, bool fourDigitYear) {
  if (!text) return true;
  const char* p = text;
  year = u16(fourDigitYear ? readDigits(p, 4) : twoDigitYear(readDigits(p, 2), 50));
  month = u16(readDigits(p, 2));
  day = u16(readDigits(p, 2));
  hour = u16(readDigits(p, 2));
  minute = u16(readDigits(p, 2));
  second = u16(readDigits(p, 2));
  computeDayOfWeek();
  cachedIsDst = -1;
  return true;
}

bool VarnokSysTime::setFromUtcTimeText(const char* text) {
  if (!text) return false;
  setFromAsn1TimeText(text, false);
  isLocal = false;
  return true;
}

void VarnokSysTime::computeDayOfWeek() {
  dayOfWeek = u16(_vnDateParser::dayOfWeek(year, month, day));
}

}  // namespace varnok
