// System time in the Windows shapes the engine was written against: the
// SYSTEMTIME broken-down record, the FILETIME count of 100-ns units since
// 1601-01-01 UTC, and the C runtime's 64-bit local-time model (tzset,
// localtime, mktime), all over POSIX clocks and glibc's time-zone rules.
#pragma once

#include <cstdint>
#include <ctime>

namespace varnok::platform {

struct SYSTEMTIME {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;

uint64_t fileTimeToU64(const FILETIME& ft);
FILETIME u64ToFileTime(uint64_t v);

// Days since 1970-01-01 of a proleptic Gregorian date; month and day may be
// out of range and are carried (month 13 is January of the next year).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);
// The proleptic Gregorian date of a day count since 1970-01-01.
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

// Floor division (rounds toward negative infinity).
int64_t floorDiv(int64_t a, int64_t b);
// The UTC fields of a Unix time, day of week included, milliseconds 0.
void unixToSystemTime(int64_t secs, SYSTEMTIME* st);

// Validates the fields as Windows does (year 1601..30827, a real date, time
// parts in range; the day of week is ignored) and converts them.
bool SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
// Fails for values at or above 2^63, as Windows does; fills the day of week.
bool FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
// -1, 0 or 1 as the first is earlier, equal or later (unsigned 64-bit order).
long CompareFileTime(const FILETIME* a, const FILETIME* b);

void GetSystemTime(SYSTEMTIME* st);  // now, UTC, with milliseconds
void GetLocalTime(SYSTEMTIME* st);   // now, local time, with milliseconds
void GetSystemTimeAsFileTime(FILETIME* ft);

// The C runtime's local-time model. Every function below first runs tzset()
// once per process, so that TZ is read before the first conversion.
void tzsetOnce();
// Local broken-down time of a Unix time (tm_gmtoff filled); false when the
// system cannot represent it.
bool localTime64(int64_t t, struct tm* out);
// Local broken-down time to Unix time (tm_isdst -1 lets the zone rules
// decide). The runtime the library was written for converts only results
// from 1970-01-01 00:00:00 to 3000-12-31 23:59:59 UTC and returns -1 outside
// that range; this keeps the same limits.
int64_t makeTime64(struct tm* tm);
// True when makeTime64 accepts a result of t.
bool inMakeTime64Range(int64_t t);
// Local wall-clock fields to Unix time, as mktime gives them with tm_isdst
// -1 (no range limit), with the runtime's look at the zone file made once
// per hour of the fields rather than on every call. TZ is read each time: a
// change to it takes effect at once.
int64_t localFieldsToUnix(int y, int mo, int d, int h, int mi, int s);

}  // namespace varnok::platform
