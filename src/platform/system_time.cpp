#include "platform/system_time.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace varnok::platform {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMs = 10000;
// 3000-12-31 23:59:59 UTC, the last second the runtime's mktime converts.
constexpr int64_t kMaxMakeTime64 = 32535215999LL;

bool isLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned monthLength(int64_t y, unsigned m) {
  static const unsigned kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && isLeap(y)) ? 29 : kLengths[m - 1];
}

void nowAsTimespec(struct timespec& ts) {
  clock_gettime(CLOCK_REALTIME, &ts);
}

void fillFromTm(const struct tm& tm, unsigned ms, SYSTEMTIME* st) {
  st->wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  st->wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  st->wDay = static_cast<uint16_t>(tm.tm_mday);
  st->wHour = static_cast<uint16_t>(tm.tm_hour);
  st->wMinute = static_cast<uint16_t>(tm.tm_min);
  st->wSecond = static_cast<uint16_t>(tm.tm_sec);
  st->wMilliseconds = static_cast<uint16_t>(ms);
}

}  // namespace

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void unixToSystemTime(int64_t secs, SYSTEMTIME* st) {
  int64_t days = floorDiv(secs, kSecondsPerDay);
  int64_t sod = secs - days * kSecondsPerDay;
  int64_t year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  st->wYear = static_cast<uint16_t>(year);
  st->wMonth = static_cast<uint16_t>(month);
  st->wDay = static_cast<uint16_t>(day);
  st->wDayOfWeek = static_cast<uint16_t>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  st->wHour = static_cast<uint16_t>(sod / 3600);
  st->wMinute = static_cast<uint16_t>(sod / 60 % 60);
  st->wSecond = static_cast<uint16_t>(sod % 60);
  st->wMilliseconds = 0;
}

uint64_t fileTimeToU64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME u64ToFileTime(uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<uint32_t>(v);
  ft.dwHighDateTime = static_cast<uint32_t>(v >> 32);
  return ft;
}

int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Carry the month into the year first, then count from 0000-03-01 in
  // 400-year eras so that leap days fall at the end of each counted year.
  int64_t m0 = month - 1;
  year += floorDiv(m0, 12);
  m0 -= floorDiv(m0, 12) * 12;
  int64_t y = m0 < 2 ? year - 1 : year;
  int64_t mp = (m0 + 10) % 12;  // March = 0
  int64_t era = floorDiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * mp + 2) / 5;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (day - 1);
}

void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  int64_t z = days + 719468;
  int64_t era = floorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

bool SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  if (!st || !ft) return false;
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12) return false;
  if (st->wDay < 1 || st->wDay > monthLength(st->wYear, st->wMonth)) return false;
  if (st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999)
    return false;
  int64_t secs = daysFromCivil(st->wYear, st->wMonth, st->wDay) * kSecondsPerDay +
                 st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
  int64_t ticks = (secs + kSecondsFrom1601To1970) * kTicksPerSecond +
                  static_cast<int64_t>(st->wMilliseconds) * kTicksPerMs;
  *ft = u64ToFileTime(static_cast<uint64_t>(ticks));
  return true;
}

bool FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  if (!ft || !st) return false;
  uint64_t v = fileTimeToU64(*ft);
  if (v >= 0x8000000000000000ULL) return false;
  unixToSystemTime(static_cast<int64_t>(v / kTicksPerSecond) - kSecondsFrom1601To1970, st);
  st->wMilliseconds = static_cast<uint16_t>(v % kTicksPerSecond / kTicksPerMs);
  return true;
}

long CompareFileTime(const FILETIME* a, const FILETIME* b) {
  uint64_t x = fileTimeToU64(*a), y = fileTimeToU64(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void GetSystemTime(SYSTEMTIME* st) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  FileTimeToSystemTime(&ft, st);
}

void GetLocalTime(SYSTEMTIME* st) {
  struct timespec ts;
  nowAsTimespec(ts);
  struct tm tm {};
  if (!localTime64(ts.tv_sec, &tm)) {
    GetSystemTime(st);
    return;
  }
  fillFromTm(tm, static_cast<unsigned>(ts.tv_nsec / 1000000), st);
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
  struct timespec ts;
  nowAsTimespec(ts);
  int64_t ticks = (static_cast<int64_t>(ts.tv_sec) + kSecondsFrom1601To1970) * kTicksPerSecond +
                  ts.tv_nsec / 100;
  *ft = u64ToFileTime(static_cast<uint64_t>(ticks));
}

void tzsetOnce() {
  // Not locked on purpose: two threads racing here only run tzset() twice.
  static std::atomic<bool> done{false};
  if (done.load(std::memory_order_acquire)) return;
  tzset();
  done.store(true, std::memory_order_release);
}

bool localTime64(int64_t t, struct tm* out) {
  if (!out) return false;
  tzsetOnce();
  time_t tt = static_cast<time_t>(t);
  return localtime_r(&tt, out) != nullptr;
}

bool inMakeTime64Range(int64_t t) {
  return t >= 0 && t <= kMaxMakeTime64;
}

int64_t makeTime64(struct tm* tm) {
  if (!tm) return -1;
  tzsetOnce();
  time_t t = mktime(tm);
  if (t == static_cast<time_t>(-1)) return -1;
  return inMakeTime64Range(t) ? static_cast<int64_t>(t) : -1;
}


namespace {

int64_t mktimeLocal(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

// Whether local time `t` reads as the given fields under the loaded zone rules.
bool readsAs(int64_t t, int y, int mo, int d, int h, int mi, int s) {
  time_t tt = static_cast<time_t>(t);
  struct tm back {};
  return localtime_r(&tt, &back) && back.tm_year == y - 1900 && back.tm_mon == mo - 1 &&
         back.tm_mday == d && back.tm_hour == h && back.tm_min == mi && back.tm_sec == s;
}

}  // namespace

int64_t localFieldsToUnix(int y, int mo, int d, int h, int mi, int s) {
  // mktime reads the zone file again on every call (a stat per file time or
  // listing line); the start of the hour is converted once and the rest
  // added. An hour whose first and last second both read back, 3599 s apart,
  // has one offset throughout; in any other hour each time is checked by the
  // zone rules already loaded (one that does not come back the same, such as
  // one in a shifted hour, takes mktime), as is every time out of range.
  struct HourStart {
    int y = 0, mo = 0, d = 0, h = -1;
    int64_t t = 0;
    bool linear = false;
    bool hadZone = false;
    std::string zone;  // TZ when the hour was converted
  };
  thread_local HourStart hour;
  tzsetOnce();
  if (mi < 0 || mi > 59 || s < 0 || s > 59) return mktimeLocal(y, mo, d, h, mi, s);
  const char* zone = std::getenv("TZ");
  const bool sameZone = zone ? hour.hadZone && hour.zone == zone : !hour.hadZone;
  if (!sameZone || hour.y != y || hour.mo != mo || hour.d != d || hour.h != h) {
    hour.y = y;
    hour.mo = mo;
    hour.d = d;
    hour.h = h;
    hour.hadZone = zone != nullptr;
    hour.zone = zone ? zone : "";
    hour.t = mktimeLocal(y, mo, d, h, 0, 0);
    hour.linear = hour.t != -1 && readsAs(hour.t, y, mo, d, h, 0, 0) &&
                  readsAs(hour.t + 3599, y, mo, d, h, 59, 59);
  }
  const int64_t t = hour.t + mi * 60 + s;
  if (hour.linear || (hour.t != -1 && readsAs(t, y, mo, d, h, mi, s))) return t;
  return mktimeLocal(y, mo, d, h, mi, s);
}

}  // namespace varnok::platform
