// The date-time value: calendar arithmetic, Unix time, FILETIME, .NET ticks,
// OLE dates, MS-DOS words and local time, checked against Python's datetime
// and zoneinfo where they give an independent answer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "core/data_buffer.h"
#include "date_test_util.h"
#include "platform/system_time.h"
#include "text/date_parser.h"
#include "text/file_time64.h"
#include "text/sys_time.h"

using datetest::gmt;
using varnok::_vnDateParser;
using varnok::FileTime64;
using varnok::VarnokSysTime;

namespace {

// This sets the flag without converting anything: the numbers given are taken as the local clock.
// The weekday computed by gmt() stays right, since it depends on the date alone.
VarnokSysTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  VarnokSysTime t = gmt(y, mo, d, h, mi, s);
  t.isLocal = true;
  return t;
}

// Milliseconds, weekday and flags are not compared. The checks do not stop the test, so one bad
// value reports each wrong field, and the caller's trace tells which input it was.
void expectFields(const VarnokSysTime& t, int y, int mo, int d, int h, int mi, int s) {
  EXPECT_EQ(t.year, y);
  EXPECT_EQ(t.month, mo);
  EXPECT_EQ(t.day, d);
  EXPECT_EQ(t.hour, h);
  EXPECT_EQ(t.minute, mi);
  EXPECT_EQ(t.second, s);
}

// Dividing by a timedelta of one microsecond keeps the FILETIME and tick columns in exact
// integers. Python numbers Monday as 0, so the weekday is shifted to make Sunday 0, and repr
// prints the OLE date with enough digits to read back the same double.
const char* kCalendarTable = R"PY(
import calendar
from datetime import datetime, timedelta
dates = [(100,1,1,0,0,0), (1601,1,1,0,0,0), (1850,6,15,12,34,56), (1899,12,29,6,0,0),
         (1899,12,30,0,0,0), (1900,2,28,23,59,59), (1900,3,1,0,0,0), (1969,12,31,23,59,59),
         (1970,1,1,0,0,0), (1980,1,1,0,0,0), (2000,2,29,23,59,58), (2020,12,31,23,59,59),
         (2038,1,19,3,14,8), (2106,2,7,6,28,16), (2400,2,29,12,0,0), (9999,12,31,23,59,59)]
us = timedelta(microseconds=1)
for d in dates:
    dt = datetime(*d)
    t = calendar.timegm(dt.timetuple())
    ft = (dt - datetime(1601,1,1)) // us * 10
    ticks = (dt - datetime(1,1,1)) // us * 10
    days = (dt.date() - datetime(1899,12,30).date()).days
    frac = (dt.hour*3600 + dt.minute*60 + dt.second) / 86400.0
    ole = days - frac if days < 0 else days + frac
    dow = (dt.weekday() + 1) % 7
    print(*d, t, ft, ticks, dow, repr(ole))
)PY";

}  // namespace

TEST(DateValue, ConstructedAndClearedState) {
  VarnokSysTime t;
  expectFields(t, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(t.dayOfWeek, 0);
  EXPECT_EQ(t.milliseconds, 0);
  EXPECT_FALSE(t.isLocal);
  EXPECT_TRUE(t.hasTimeOfDay);
  EXPECT_TRUE(t.hasSeconds);
  EXPECT_FALSE(t.fromUnknownTimezone);
  // -1 stands for a daylight-saving state not worked out yet; isDst() stores 0 or 1 here.
  EXPECT_EQ(t.cachedIsDst, -1);
  EXPECT_EQ(t.getAllocatedSize(), 0u);
  t = gmt(2020, 1, 2, 3, 4, 5);
  // Both flags are moved away from their defaults so that clear() is seen to restore them, not
  // just the numbers.
  t.isLocal = true;
  t.hasSeconds = false;
  EXPECT_TRUE(t.clear());
  expectFields(t, 0, 0, 0, 0, 0, 0);
  EXPECT_FALSE(t.isLocal);
  EXPECT_TRUE(t.hasSeconds);
}

TEST(DateValue, ConversionsAgreeWithPythonCalendar) {
  if (!datetest::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  auto lines = datetest::pythonLines(kCalendarTable);
  ASSERT_EQ(lines.size(), 16u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    std::istringstream in(line);
    int y, mo, d, h, mi, s, dow;
    long long unix, ticks;
    // For the row of the year 100 Python prints a negative FILETIME. Reading it into an unsigned
    // variable wraps it to the same 64 bits that toFileTime() produces for a date before 1601, so
    // the comparison below still holds.
    unsigned long long ft;
    double ole;
    in >> y >> mo >> d >> h >> mi >> s >> unix >> ft >> ticks >> dow >> ole;
    VarnokSysTime t = gmt(y, mo, d, h, mi, s);
    EXPECT_EQ(t.dayOfWeek, dow);
    FileTime64 f = t.toFileTime();
    EXPECT_EQ(f.unixTime, unix);
    EXPECT_EQ(f.toDotNetTicks(), ticks);
    EXPECT_EQ(varnok::platform::fileTimeToU64(f.toFileTime()), ft);
    // The copy takes the call, so t is still as built when toSystemTime() reads it further down.
    VarnokSysTime copy = t;
    EXPECT_DOUBLE_EQ(copy.getOleDate(false), ole);

    // And back: from the Unix time, the ticks, the FILETIME and the OLE date.
    VarnokSysTime back;
    back.setFromUnixTime64(false, unix);
    expectFields(back, y, mo, d, h, mi, s);
    EXPECT_EQ(back.dayOfWeek, dow);
    FileTime64 fromTicks;
    fromTicks.setFromDotNetTicks(ticks);
    EXPECT_EQ(fromTicks.unixTime, unix);
    FileTime64 fromFt;
    // The high and low 32-bit halves are passed separately, high half first.
    fromFt.setFromFileTimeParts(static_cast<uint32_t>(ft >> 32), static_cast<uint32_t>(ft));
    EXPECT_EQ(fromFt.unixTime, unix);
    // The accepted OLE range ends at 9999-12-31 00:00:00.
    VarnokSysTime fromOle;
    // The last row, 9999-12-31 23:59:59, is a little above 2958465.0 and must be refused, so the
    // expected result is computed from the row instead of being true throughout.
    ASSERT_EQ(fromOle.setFromOleDate(false, ole), ole <= 2958465.0);
    if (ole <= 2958465.0) {
      expectFields(fromOle, y, mo, d, h, mi, s);
      EXPECT_EQ(fromOle.dayOfWeek, dow);
    }

    // A SYSTEMTIME cannot name a year before 1601, so the row for the year 100 skips this part.
    if (y >= 1601) {
      varnok::platform::SYSTEMTIME st = t.toSystemTime();
      varnok::platform::FILETIME pft;
      ASSERT_TRUE(varnok::platform::SystemTimeToFileTime(&st, &pft));
      EXPECT_EQ(varnok::platform::fileTimeToU64(pft), ft);
      varnok::platform::SYSTEMTIME st2;
      ASSERT_TRUE(varnok::platform::FileTimeToSystemTime(&pft, &st2));
      // The weekday comes from the FILETIME alone here, which makes it an independent check on the
      // conversion.
      EXPECT_EQ(st2.wDayOfWeek, dow);
      EXPECT_EQ(st2.wYear, y);
      EXPECT_EQ(st2.wSecond, s);
    }
  }
}

TEST(DateValue, PlatformRejectsInvalidSystemTimes) {
  using varnok::platform::SYSTEMTIME;
  varnok::platform::FILETIME ft;
  struct Case {
    // In each row one field lies just outside its range, such as 29 February in a common year or
    // hour 24, so a refusal can be traced to that field.
    uint16_t y, mo, d, h, mi, s, ms;
  } bad[] = {{1600, 12, 31, 0, 0, 0, 0}, {2021, 2, 29, 0, 0, 0, 0},   {2020, 13, 1, 0, 0, 0, 0},
             {2020, 4, 31, 0, 0, 0, 0},  {2020, 1, 1, 24, 0, 0, 0},   {2020, 1, 1, 0, 60, 0, 0},
             {2020, 1, 1, 0, 0, 60, 0},  {2020, 1, 1, 0, 0, 0, 1000}, {2020, 1, 0, 0, 0, 0, 0}};
  for (const auto& c : bad) {
    SYSTEMTIME st;
    st.wYear = c.y, st.wMonth = c.mo, st.wDay = c.d, st.wHour = c.h, st.wMinute = c.mi,
    st.wSecond = c.s, st.wMilliseconds = c.ms;
    EXPECT_FALSE(varnok::platform::SystemTimeToFileTime(&st, &ft)) << c.y << "-" << c.mo;
  }
  SYSTEMTIME leap;
  leap.wYear = 2020, leap.wMonth = 2, leap.wDay = 29, leap.wMilliseconds = 999;
  ASSERT_TRUE(varnok::platform::SystemTimeToFileTime(&leap, &ft));
  SYSTEMTIME back;
  ASSERT_TRUE(varnok::platform::FileTimeToSystemTime(&ft, &back));
  // The milliseconds survive the round trip because a FILETIME counts in units of 100 nanoseconds.
  EXPECT_EQ(back.wMilliseconds, 999);
  // This sets the top bit of the 64-bit value, which the conversion refuses.
  ft.dwHighDateTime = 0x80000000u;
  EXPECT_FALSE(varnok::platform::FileTimeToSystemTime(&ft, &back));
}

TEST(DateValue, FileTime64RecordOperations) {
  FileTime64 f;
  EXPECT_EQ(f.unixTime, 0);
  // Unix time 0 lies 11644473600 seconds after 1601-01-01; times 10^7 that is the FILETIME
  // expected here.
  EXPECT_EQ(varnok::platform::fileTimeToU64(f.toFileTime()), 116444736000000000ULL);
  EXPECT_EQ(f.toDotNetTicks(), 621355968000000000LL);
  f.unixTime = 1609459200;
  EXPECT_EQ(f.getFileTimeHigh(), static_cast<uint32_t>(132539328000000000ULL >> 32));
  EXPECT_EQ(f.getFileTimeLow(), static_cast<uint32_t>(132539328000000000ULL));

  // Sub-second parts before 1970 stay in their own second.
  f.setFromFileTime(varnok::platform::u64ToFileTime(116444736000000000ULL - 5000000));
  EXPECT_EQ(f.unixTime, -1);
  f.setFromDotNetTicks(621355968000000000LL - 1);
  EXPECT_EQ(f.unixTime, -1);
  // 1.9999999 seconds after 1970 is still second 1: the remainder is dropped, not rounded.
  f.setFromDotNetTicks(621355968000000000LL + 19999999);
  EXPECT_EQ(f.unixTime, 1);

  // The seconds are above the signed 32-bit maximum and the nanoseconds one short of a full
  // second; neither may change the count.
  f.setFromUnixTimeNs(4000000000u, 999999999u);
  EXPECT_EQ(f.unixTime, 4000000000LL);

  // Times past the 64-bit tick range saturate; ticks and FILETIMEs at the
  // ends of their range convert without overflowing.
  f.unixTime = 910670515199LL;  // 30827-12-31 23:59:59, the last SYSTEMTIME second
  // Counted from year 1 this is about 9.73 * 10^18 ticks, more than the 9.22 * 10^18 that fit.
  EXPECT_EQ(f.toDotNetTicks(), INT64_MAX);
  f.unixTime = -1000000000000LL;
  EXPECT_EQ(f.toDotNetTicks(), INT64_MIN);
  f.unixTime = 2246293027635LL;  // the fields of a DtObj can name a year past 65535
  // The product would exceed even 64 unsigned bits, so without saturation it would wrap to some
  // unrelated date.
  EXPECT_EQ(varnok::platform::fileTimeToU64(f.toFileTime()), 0x7FFFFFFFFFFFFFFFULL);
  f.setFromDotNetTicks(INT64_MIN);
  // INT64_MIN ticks are -922337203685.4775808 seconds, which rounds down to -922337203686 before
  // the distance from year 1 to 1970 is taken off.
  EXPECT_EQ(f.unixTime, -922337203686LL - 62135596800LL);
  f.setFromFileTime(varnok::platform::u64ToFileTime(0x8000000000000000ULL));
  // The top bit is read as a sign, so this is the same lowest count as above, measured from 1601
  // instead of year 1.
  EXPECT_EQ(f.unixTime, -922337203686LL - 11644473600LL);

  FileTime64 a, b;
  a.unixTime = 5;
  // The two times differ by exactly 2^32 seconds, so their low halves are equal and compareLow32
  // cannot tell them apart, while compare looks at the whole value.
  b.unixTime = 5 + (1LL << 32);
  EXPECT_EQ(FileTime64::compareLow32(a, b), 0);
  EXPECT_EQ(a.compare(b), -1);
  EXPECT_EQ(b.compare(a), 1);
  // A time before 1970 must sort first, which requires a signed comparison.
  b.unixTime = -3;
  EXPECT_EQ(b.compare(a), -1);

  // The three flags travel with the date both ways.
  VarnokSysTime t = gmt(2020, 12, 31, 23, 59, 59);
  t.hasSeconds = false;
  t.fromUnknownTimezone = true;
  FileTime64 r = t.toFileTime();
  EXPECT_EQ(r.hasSeconds, 0);
  EXPECT_EQ(r.fromUnknownTimezone, 1);
  VarnokSysTime u;
  r.toSysTime(u);
  EXPECT_FALSE(u.hasSeconds);
  EXPECT_TRUE(u.fromUnknownTimezone);
  EXPECT_EQ(u.dayOfWeek, 4);

  FileTime64 now;
  now.setCurrentTime();
  EXPECT_GT(now.unixTime, 1600000000);
}

TEST(DateValue, OleDateEdgesAndRefusals) {
  VarnokSysTime t;
  ASSERT_TRUE(t.setFromOleDate(false, 0.0));
  expectFields(t, 1899, 12, 30, 0, 0, 0);
  EXPECT_EQ(t.dayOfWeek, 6);
  // The whole part and the fraction are read separately: -1 is the day before 1899-12-30, and 0.25
  // counts forward from its midnight to 06:00. Treating -1.25 as one signed distance would give
  // 18:00 on 28 December.
  ASSERT_TRUE(t.setFromOleDate(false, -1.25));
  expectFields(t, 1899, 12, 29, 6, 0, 0);

  // A refused value reports false and leaves the value alone.
  VarnokSysTime keep = gmt(2020, 5, 6, 7, 8, 9);
  // One day past the upper limit, one day before 0100-01-01, and a NaN, which fails ordinary range
  // comparisons and so needs care of its own.
  for (double x : {2958466.0, -657435.0, std::nan("")}) {
    VarnokSysTime v = keep;
    EXPECT_FALSE(v.setFromOleDate(true, x));
    expectFields(v, 2020, 5, 6, 7, 8, 9);
    // The call asked for a local value, so this shows that a refusal leaves the flag alone as well
    // as the fields.
    EXPECT_FALSE(v.isLocal);
  }
  ASSERT_TRUE(t.setFromOleDate(false, 2958465.0));
  expectFields(t, 9999, 12, 31, 0, 0, 0);

  // Half a second rounds to the nearest second.
  ASSERT_TRUE(t.setFromOleDate(false, 1.0 + 59.6 / 86400.0));
  expectFields(t, 1899, 12, 31, 0, 1, 0);

  double out = 0;
  EXPECT_FALSE(_vnDateParser::oleDateFromFields(2021, 2, 29, 0, 0, 0, out));
  // On failure the output is set to 2.0, which is 1900-01-01. That is also a valid result, as the
  // call below shows, so the returned flag is what tells them apart.
  EXPECT_EQ(out, 2.0);
  EXPECT_FALSE(_vnDateParser::oleDateFromFields(10000, 1, 1, 0, 0, 0, out));
  EXPECT_TRUE(_vnDateParser::oleDateFromFields(1900, 1, 1, 25, 61, 61, out));
  EXPECT_EQ(out, 2.0);  // out-of-range time parts count as 0
  VarnokSysTime bad = gmt(2020, 13, 1);
  // getOleDate has no flag to return, so an invalid date comes back as the same 2.0.
  EXPECT_EQ(bad.getOleDate(false), 2.0);

  EXPECT_EQ(_vnDateParser::oleDateToDayNumber(0.0), 693959);
  // The upper limit is the same as for setFromOleDate; past it the result is -1 instead of a day
  // number.
  EXPECT_EQ(_vnDateParser::oleDateToDayNumber(2958466.0), -1);
}

TEST(DateValue, DosWords) {
  // Even seconds agree with the definition (zipfile writes the same words).
  VarnokSysTime t = gmt(2020, 12, 31, 23, 59, 58);
  uint16_t date, time;
  t.toDosDateTime(false, date, time);
  // The day takes the low five bits, the month starts at bit 5 and the years since 1980 at bit 9,
  // so 2020 is stored as 40. In the time word the seconds are stored in units of two, 58 as 29.
  EXPECT_EQ(date, 31 | 12 << 5 | 40 << 9);
  EXPECT_EQ(time, 29 | 59 << 5 | 23 << 11);

  // hh:mm:59 rounds to the next minute, carried through the calendar.
  t = gmt(2020, 12, 31, 23, 59, 59);
  t.toDosDateTime(false, date, time);
  EXPECT_EQ(date, 1 | 1 << 5 | 41 << 9);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(t.year, 2020);  // the value itself is not advanced
  t = gmt(2020, 6, 1, 12, 0, 57);
  t.toDosDateTime(false, date, time);
  // An odd second rounds up: 57 becomes 58, stored as 29. The same step takes 59 to 60, which has
  // no place in the word and needs the carry tested above.
  EXPECT_EQ(time & 31, 29);

  t = gmt(1975, 6, 1);
  t.toDosDateTime(false, date, time);
  // Unlike the rounding, the limit on the year is written back into the value, so a caller that
  // still needs the real year has to keep a copy.
  EXPECT_EQ(t.year, 1980);
  EXPECT_EQ(date >> 9, 0);
  t = gmt(2040, 6, 1);
  t.toDosDateTime(false, date, time);
  // The upper limit is 2037, although the seven bits of the year could hold more.
  EXPECT_EQ(t.year, 2037);

  VarnokSysTime r;
  r.setFromDosDateTime(31 | 12 << 5 | 40 << 9, 29 | 59 << 5 | 23 << 11);
  expectFields(r, 2020, 12, 31, 23, 59, 58);
  EXPECT_EQ(r.dayOfWeek, 4);
  // DOS words carry no zone, so the value is marked local and its origin unknown.
  EXPECT_TRUE(r.isLocal);
  EXPECT_TRUE(r.fromUnknownTimezone);
  r.setFromDosDateTime(1 | 1 << 5, 30);  // 60 seconds
  EXPECT_EQ(r.second, 0);
  // 0xC000 is 24 << 11. Hour and minute are each out of range and become 0, while the date is
  // kept.
  r.setFromDosDateTime(1 | 1 << 5, 0xC000 | 61 << 5);  // hour 24, minute 61
  EXPECT_EQ(r.hour, 0);
  EXPECT_EQ(r.minute, 0);

  VarnokSysTime now;
  now.setCurrentGmt();
  // Day 0 and month 0 do not form a date, so the current GMT time is used instead and the local
  // mark from the earlier calls is gone.
  r.setFromDosDateTime(0, 0);
  EXPECT_FALSE(r.isLocal);
  EXPECT_EQ(r.year, now.year);
  r.setFromDosDateTime(1 | 13 << 5, 0);
  EXPECT_FALSE(r.fromUnknownTimezone);
}

TEST(DateValue, SecondArithmetic) {
  // exact across 1970, and refused (unchanged) outside 1601 to 9999
  VarnokSysTime t = gmt(1970, 1, 1, 0, 0, 5);
  EXPECT_TRUE(t.addSeconds(-10));
  expectFields(t, 1969, 12, 31, 23, 59, 55);
  t = gmt(1601, 1, 1, 0, 0, 5);
  // Ten seconds back from five past midnight would land in 1600, before the first date allowed.
  EXPECT_FALSE(t.addSeconds(-10));
  expectFields(t, 1601, 1, 1, 0, 0, 5);

  // Dates before 1970 and after 2106 move by the seconds asked, without
  // wrapping through a 32-bit count.
  t = gmt(1960, 1, 1);
  t.addSeconds(1);
  expectFields(t, 1960, 1, 1, 0, 0, 1);
  // This is second 4294967295, the last that fits in 32 unsigned bits, so adding two crosses the
  // limit.
  t = gmt(2106, 2, 7, 6, 28, 15);
  t.addSeconds(2);
  expectFields(t, 2106, 2, 7, 6, 28, 17);

  t = local(2020, 6, 1, 12);
  t.addSeconds(0);
  EXPECT_TRUE(t.isLocal);

  t = gmt(2020, 12, 31, 23, 59, 59);
  t.addOneSecond();
  expectFields(t, 2021, 1, 1, 0, 0, 0);
  t = gmt(2020, 2, 28, 23, 59, 59);
  t.addOneSecond();
  expectFields(t, 2020, 2, 29, 0, 0, 0);

  VarnokSysTime m = gmt(2020, 0, 1);
  EXPECT_EQ(m.daysInMonth(), 31);
  // daysInMonth writes the corrected month back: 0 becomes 1 and 13 becomes 12. A caller that only
  // wants a count still has its value changed.
  EXPECT_EQ(m.month, 1);
  m.month = 13;
  EXPECT_EQ(m.daysInMonth(), 31);
  EXPECT_EQ(m.month, 12);
  // 1900 is divisible by 100 but not by 400 and has no 29 February; 2000 has one.
  m = gmt(1900, 2, 1);
  EXPECT_EQ(m.daysInMonth(), 28);
  m = gmt(2000, 2, 1);
  EXPECT_EQ(m.daysInMonth(), 29);
}

TEST(DateValue, FixInvalidFields) {
  VarnokSysTime t = gmt(2021, 2, 29);
  // The result is the day after correction. An impossible 29 February becomes the 1st, not the
  // 28th.
  EXPECT_EQ(_vnDateParser::fixInvalidFields(t), 1);
  EXPECT_EQ(t.day, 1);
  t = gmt(2020, 2, 29);
  EXPECT_EQ(_vnDateParser::fixInvalidFields(t), 29);
  VarnokSysTime now;
  now.setCurrentGmt();
  t = gmt(1950, 13, 5, 24, 60, 60);
  t.milliseconds = 10000;
  _vnDateParser::fixInvalidFields(t);
  // The year is replaced by the current one. The other fields are checked for their range alone,
  // since replacements taken from a running clock have no fixed value.
  EXPECT_EQ(t.year, now.year);
  EXPECT_LE(t.hour, 23);
  EXPECT_LT(t.minute, 60);
  EXPECT_LT(t.second, 60);
  EXPECT_LE(t.milliseconds, 9999);
}

TEST(DateValue, AsnAndUtcTimeTexts) {
  VarnokSysTime t;
  // The second argument selects the year form: false for two digits, true for four.
  t.setFromAsn1TimeText("201231235959Z", false);
  expectFields(t, 2020, 12, 31, 23, 59, 59);
  EXPECT_EQ(t.dayOfWeek, 4);
  t.setFromAsn1TimeText("501231235959Z", false);
  // Two-digit years from 50 belong to the 1900s; 49, tested below, is 2049.
  EXPECT_EQ(t.year, 1950);
  t.setFromAsn1TimeText("18500101120000Z", true);
  expectFields(t, 1850, 1, 1, 12, 0, 0);
  t.isLocal = true;
  // A null text is refused with false. The local flag set just before is there to be cleared by
  // the successful call that follows.
  EXPECT_FALSE(t.setFromUtcTimeText(nullptr));
  EXPECT_TRUE(t.setFromUtcTimeText("491231235959Z"));
  EXPECT_EQ(t.year, 2049);
  EXPECT_FALSE(t.isLocal);
}

// Local time follows TZ, across the daylight-saving changes of 2021.
TEST(DateValue, LocalTimeFollowsTz) {
  if (!datetest::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    if (!datetest::haveZone(zone)) GTEST_SKIP() << "no zone data for " << zone;
    // Four steps of 30 minutes from four starts give 16 lines. For Berlin, 00:30 UTC on 31 October
    // is 02:30 local at offset 7200, and an hour later the clock shows 02:30 again at offset 3600,
    // so the same local fields must lead back to two instants.
    std::string prog = datetest::zoneProgram(zone, R"PY(
for base in bases:
    for step in range(4):
        u = base + timedelta(minutes=30*step)
        l = u.astimezone(z)
        print(int(u.timestamp()), l.year, l.month, l.day, l.hour, l.minute, l.second,
              int(l.utcoffset().total_seconds()), 1 if l.dst() else 0, (l.weekday()+1)%7)
)PY");
    auto lines = datetest::pythonLines(prog);
    ASSERT_EQ(lines.size(), 16u);
    datetest::ScopedTz tz(zone);
    for (const auto& line : lines) {
      SCOPED_TRACE(std::string(zone) + ": " + line);
      std::istringstream in(line);
      long long u;
      int y, mo, d, h, mi, s, off, dst, dow;
      in >> u >> y >> mo >> d >> h >> mi >> s >> off >> dst >> dow;
      VarnokSysTime t;
      t.setFromUnixTime64(false, u);
      // Asked of a GMT value, this gives the offset that the process zone has at that instant.
      EXPECT_EQ(t.getUtcOffsetSeconds(), off);
      t.toLocal();
      ASSERT_TRUE(t.isLocal);
      expectFields(t, y, mo, d, h, mi, s);
      EXPECT_EQ(t.dayOfWeek, dow);
      EXPECT_EQ(_vnDateParser::unixToLocalClock(u), u + off);
      FileTime64 f;
      f.unixTime = u;
      f.toLocalClock();
      EXPECT_EQ(f.unixTime, u + off);
      // Also within the repeated hour of the autumn change, where the local
      // fields alone name two instants.
      EXPECT_EQ(t.getUtcOffsetSeconds(), off);
      EXPECT_EQ(t.isDst(), dst);
      EXPECT_EQ(t.toUnixTime64(), u);
      VarnokSysTime fresh = t;
      // Dropping the cached state leaves the fields alone to decide, which works except in the
      // repeated hour. That hour is 2 in Berlin and 1 in New York, and no answer is required for
      // it.
      fresh.cachedIsDst = -1;
      bool ambiguous = (std::string(zone) == "Europe/Berlin" && mo == 10 && h == 2) ||
                       (std::string(zone) == "America/New_York" && mo == 11 && h == 1);
      if (!ambiguous) {
        EXPECT_EQ(fresh.isDst(), dst);
      }
      t.toGmt();
      EXPECT_FALSE(t.isLocal);
      EXPECT_EQ(t.toUnixTime64(), u);
    }
  }
}

TEST(DateValue, DstCacheIsResetWhenFieldsChange) {
  if (!datetest::haveZone("Europe/Berlin")) GTEST_SKIP() << "no zone data";
  datetest::ScopedTz tz("Europe/Berlin");
  VarnokSysTime t = local(2021, 7, 1, 12);
  EXPECT_EQ(t.isDst(), 1);
  EXPECT_EQ(t.cachedIsDst, 1);
  // Without a reset the summer state cached by isDst() would be applied to a January date and
  // shift it by an hour.
  ASSERT_TRUE(t.setFromOleDate(true, 44197.5));  // 2021-01-01 12:00
  EXPECT_EQ(t.cachedIsDst, -1);
  EXPECT_EQ(t.isDst(), 0);
  t.addOneSecond();
  EXPECT_EQ(t.cachedIsDst, -1);

  // A stale state left by a caller that wrote the fields never moves the time.
  VarnokSysTime w = local(2021, 1, 1, 12);
  // The summer state is wrong for January. Noon in Berlin is then 11:00 UTC, the expected count;
  // trusting the cache would give 10:00 UTC, 3600 seconds less.
  w.cachedIsDst = 1;
  EXPECT_EQ(w.toUnixTime64(), 1609498800);
}

TEST(DateValue, LocalConversionLimits) {
  if (!datetest::haveZone("America/New_York")) GTEST_SKIP() << "no zone data";
  datetest::ScopedTz tz("America/New_York");
  // The local-time model converts 1970-01-01 .. 3000-12-31 UTC only.
  VarnokSysTime early = local(1969, 12, 31, 18, 0, 0);  // 23:00 UTC
  // -1 reports that the value cannot be converted; the real instant would be -3600. The first
  // convertible second gives 0 just below.
  EXPECT_EQ(early.toUnixTime64(), -1);
  VarnokSysTime edge = local(1969, 12, 31, 19, 0, 0);  // 1970-01-01 00:00 UTC
  EXPECT_EQ(edge.toUnixTime64(), 0);
  VarnokSysTime late = local(3001, 1, 2);
  EXPECT_EQ(late.toUnixTime64(), -1);

  // A GMT instant outside that range is kept as GMT rather than lost.
  VarnokSysTime old = gmt(1850, 6, 1, 12);
  old.toLocal();
  // toLocal() returns quietly, so a caller that needs local time must look at isLocal afterwards.
  EXPECT_FALSE(old.isLocal);
  expectFields(old, 1850, 6, 1, 12, 0, 0);
  EXPECT_EQ(old.getUtcOffsetSeconds(), 0);
  // Its local clock still comes from the zone rules, on all 64 bits.
  int64_t u = gmt(1960, 7, 1, 12).toUnixTime64();
  // New York was on summer time on that day, four hours behind UTC.
  EXPECT_EQ(_vnDateParser::unixToLocalClock(u), u - 4 * 3600);
}

TEST(DateValue, DayArithmeticInLocalTime) {
  if (!datetest::haveZone("Europe/Berlin")) GTEST_SKIP() << "no zone data";
  datetest::ScopedTz tz("Europe/Berlin");
  // One day after 2021-03-27 12:00 local is 2021-03-28 12:00 local: 23 hours.
  VarnokSysTime t = local(2021, 3, 27, 12);
  int64_t before = t.toUnixTime64();
  // Cleared to show that addDays sets it again.
  t.hasSeconds = false;
  EXPECT_TRUE(t.addDays(1));
  EXPECT_TRUE(t.isLocal);
  EXPECT_TRUE(t.hasSeconds);
  expectFields(t, 2021, 3, 28, 12, 0, 0);
  EXPECT_EQ(t.toUnixTime64() - before, 23 * 3600);

  // A GMT value is made local before the day is taken off, so the result is noon in Berlin on the
  // day before and no longer a GMT value.
  VarnokSysTime g = gmt(2021, 1, 1, 11);  // 12:00 local
  g.addDays(-1);
  EXPECT_TRUE(g.isLocal);
  expectFields(g, 2020, 12, 31, 12, 0, 0);

  VarnokSysTime far = local(9999, 12, 31);
  EXPECT_FALSE(far.addDays(1));  // past 9999: refused, unchanged
  EXPECT_TRUE(far.isLocal);
  expectFields(far, 9999, 12, 31, 0, 0, 0);

  VarnokSysTime a = gmt(2020, 1, 1, 0, 0, 1), b = gmt(2020, 1, 1);
  EXPECT_TRUE(a.isAfter(b));
  EXPECT_FALSE(b.isAfter(a));

  VarnokSysTime old = gmt(2000, 1, 1);
  int32_t days = old.numDaysOld();
  EXPECT_GT(days, 7000);
  VarnokSysTime ancient = gmt(50, 1, 1);
  // -9999 is the answer for a date too early to be counted, so a caller must not read it as an
  // age.
  EXPECT_EQ(ancient.numDaysOld(), -9999);
}

TEST(DateValue, CurrentFileTimeBytes) {
  varnok::DataBuffer db;
  db.append("junk", 4);
  ASSERT_TRUE(_vnDateParser::appendCurrentFileTime(db));
  // Eight bytes and not twelve: the four put in before are replaced, in spite of the method's
  // name.
  ASSERT_EQ(db.getSize(), 8u);
  uint64_t ft = 0;
  for (int i = 7; i >= 0; --i) ft = ft << 8 | db.getData()[i];  // little-endian, low word first
  FileTime64 now;
  now.setCurrentTime();
  FileTime64 got;
  got.setFromFileTime(varnok::platform::u64ToFileTime(ft));
  // Two seconds of slack cover the dropped fraction and the time between the two readings.
  EXPECT_LE(std::llabs(got.unixTime - now.unixTime), 2);
}
