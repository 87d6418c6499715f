// Date texts: RFC 822 and ISO 8601 reading and writing, the time-stamp
// reader and formatTm, checked against Python's email.utils, datetime and
// the C library's strftime where they give an independent answer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "date_test_util.h"
#include "text/date_parser.h"
#include "text/file_time64.h"
#include "text/sys_time.h"
#include "text/text_ops.h"

using datetest::gmt;
using varnok::_vnDateParser;
using varnok::FileTime64;
using varnok::StringBuffer;
using varnok::VarnokSysTime;

namespace {

// Collects what the parser logs.
class RecordingLog : public varnok::LogBase {
 public:
  // Messages are kept in arrival order, so a test can check both which text was logged and that,
  // say, the specific error came before the closing one.
  std::vector<std::string> errors;
  std::vector<std::string> data;
  bool logError(const char* text) override {
    errors.push_back(text);
    return true;
  }
  // Name and value are joined into one string, so a test compares both at once, for example
  // "monthAbbrev=foo".
  bool logData(const char* name, const char* value) override {
    data.push_back(std::string(name) + "=" + value);
    return true;
  }
};

// The " local" suffix makes the zone flag part of the comparison: an expected text without it
// fails on a value whose isLocal is set. Milliseconds and day of week are left out, so tests that
// care about them check them separately.
std::string fields(const VarnokSysTime& t) {
  char buf[64];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u%s", t.year, t.month, t.day, t.hour,
           t.minute, t.second, t.isLocal ? " local" : "");
  return buf;
}

// The value is taken as a copy because formatRfc822 may correct bad fields in the value it is
// given, as FormattersEdgeCases shows; the caller's value stays as it was.
std::string rfc822(VarnokSysTime t) {
  StringBuffer sb;
  _vnDateParser::formatRfc822(t, sb);
  return sb.getString();
}

// `local` selects local time with a numeric offset instead of GMT with Z, and `fraction` adds
// three digits of milliseconds. The copy keeps the caller's value unchanged here too.
std::string iso(VarnokSysTime t, bool local, bool fraction = false) {
  StringBuffer sb;
  _vnDateParser::formatIso8601(t, local, fraction, sb);
  return sb.getString();
}

// For tests that look at the result alone; the ones that check messages pass a RecordingLog to the
// parser directly.
bool parseRfc(const char* text, VarnokSysTime& t) {
  varnok::LogNull log;
  return _vnDateParser::parseRfc822Date(text, t, log);
}

// The limit passed is one byte short of the buffer, so formatTm may write up to 199 characters and
// there is still room for the terminator that this helper puts at the returned end.
std::string formatTm(const char* format, const struct tm& tm) {
  char buf[200];
  char* end = _vnDateParser::formatTm(format, tm, buf, buf + sizeof buf - 1);
  *end = 0;
  return buf;
}

// RFC 5322 dates with zones (numeric, obsolete names, comments), one a line.
std::vector<std::string> rfc5322Dates() {
  // Empty lines and lines starting with # are skipped. A fixture file that cannot be opened gives
  // an empty list, which the caller's minimum count turns into a test failure.
  std::vector<std::string> out;
  std::ifstream in(std::string(VARNOK_FIXTURES_DIR) + "/dates/rfc5322_dates.txt");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

}  // namespace

TEST(DateText, Rfc5322DatesAgreeWithEmailUtils) {
  if (!datetest::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  auto dates = rfc5322Dates();
  // Without this check a missing or shortened fixture file would leave the loop below with little
  // or nothing to compare, and the test would still pass.
  ASSERT_GE(dates.size(), 20u);
  std::string prog = "import email.utils\nfor s in [\n";
  // The dates are pasted unescaped between double quotes in the Python source, so a fixture line
  // must not hold a double quote, and a backslash in it would be read as a Python escape.
  for (const auto& s : dates) prog += "  \"" + s + "\",\n";
  // The number added to t is the count of seconds from 0001-01-01 to 1970-01-01, and 10**7 turns
  // seconds into 100-nanosecond ticks. Python computes this with unlimited integers, so the
  // expected value cannot overflow.
  prog += R"PY(]:
    t = int(email.utils.parsedate_to_datetime(s).timestamp())
    print(t, email.utils.formatdate(t, usegmt=True), (t + 62135596800) * 10**7)
)PY";
  auto lines = datetest::pythonLines(prog);
  ASSERT_EQ(lines.size(), dates.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(dates[i] + " -> " + lines[i]);
    std::istringstream in(lines[i]);
    long long t, ticks;
    in >> t;
    std::string formatted;
    in >> std::ws;
    std::getline(in, formatted);
    // The date in the middle contains spaces, so the ticks are cut off at the last one. A line
    // such as "1609459199 Thu, 31 Dec 2020 23:59:59 GMT 637450559990000000" splits into its three
    // parts this way.
    ticks = std::stoll(formatted.substr(formatted.rfind(' ') + 1));
    formatted = formatted.substr(0, formatted.rfind(' '));
    VarnokSysTime v;
    ASSERT_TRUE(parseRfc(dates[i].c_str(), v));
    EXPECT_FALSE(v.isLocal);
    EXPECT_EQ(v.toUnixTime64(), t);
    EXPECT_EQ(rfc822(v), formatted);
    EXPECT_EQ(v.toFileTime().toDotNetTicks(), ticks);
  }
}

TEST(DateText, Rfc822Forms) {
  // The expected fields are in GMT, after the zone has been applied: 23:59:59 EST is five hours
  // behind, giving 04:59:59 on the next day. Single letters are zones as well, so 10:00 N becomes
  // 09:00 and 10:00 Y becomes 22:00 on the day before, while the unknown name XYZ counts as GMT.
  // Two-digit years split into 49 for 2049 and 99 for 1999, but the four digits 0099 mean the year
  // 99.
  struct Case {
    const char* text;
    const char* fields;
  } cases[] = {
      {"Thu, 31 Dec 2020 23:59:59 GMT", "2020-12-31 23:59:59"},
      {"31 Dec 2020 23:59:59 +0000", "2020-12-31 23:59:59"},
      {"Dec 31 2020 23:59:59", "2020-12-31 23:59:59"},
      {"31-Dec-2020 23:59:59 GMT", "2020-12-31 23:59:59"},
      {"\"Thu, 31 Dec 2020 23:59:59 GMT\"", "2020-12-31 23:59:59"},
      {"  thu,  31 DEC 2020 23:59:59 gmt", "2020-12-31 23:59:59"},
      {"Thursday, 31 Dec 2020 23:59:59 EST", "2021-01-01 04:59:59"},
      {"1 Jan 21 10:00 pm", "2021-01-01 22:00:00"},
      {"1 Jan 21 12:30 am", "2021-01-01 12:30:00"},
      {"1 Jan 2021 10:00 pm Eastern Standard Time", "2021-01-02 03:00:00"},
      {"1 Jul 2021 10:00 am pacific daylight time", "2021-07-01 17:00:00"},
      {"1 Mai 2021 10:00:00", "2021-05-01 10:00:00"},
      {"1 Dez 2021 10:00:00", "2021-12-01 10:00:00"},
      {"2 Jan 2021 10:00:00 -0530", "2021-01-02 15:30:00"},
      {"2 Jan 2021 10:00:00 +05:30", "2021-01-02 04:30:00"},
      {"2 Jan 2021 10:00:00 +5", "2021-01-02 05:00:00"},
      {"2 Jan 2021 10:00:00 N", "2021-01-02 09:00:00"},
      {"2 Jan 2021 10:00:00 Y", "2021-01-01 22:00:00"},
      {"2 Jan 2021 10:00:00 A", "2021-01-02 11:00:00"},
      {"2 Jan 2021 10:00:00 XYZ", "2021-01-02 10:00:00"},
      {"1 Jan 99 00:00:00", "1999-01-01 00:00:00"},
      {"1 Jan 49 00:00:00", "2049-01-01 00:00:00"},
      {"1 Jan 1850 00:00:00", "1850-01-01 00:00:00"},
      {"1 Jan 0099 00:00:00", "0099-01-01 00:00:00"},
      {"2020-12-31T23:30:00-05:00", "2021-01-01 04:30:00"},
      {"2021-01-01T00:30:00+01:00", "2020-12-31 23:30:00"},
  };
  for (const auto& c : cases) {
    VarnokSysTime v;
    EXPECT_TRUE(parseRfc(c.text, v)) << c.text;
    EXPECT_EQ(fields(v), c.fields) << c.text;
  }
  // fields() does not show the day of week, so it is checked here. The text says Thursday, but in
  // GMT the date is Friday 1 January 2021, which is 5 when Sunday is 0.
  VarnokSysTime thu;
  ASSERT_TRUE(parseRfc("Thursday, 31 Dec 2020 23:59:59 EST", thu));
  EXPECT_EQ(thu.dayOfWeek, 5);  // recomputed for the GMT date
}

TEST(DateText, Rfc822ErrorsAndSilentFailures) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"1 January 2021 10:00:00", "parseRfc822Date: month string is too long"},
      {"1234 Jan 2021 10:00:00", "parseRfc822Date: day part contains non-numeric chars"},
      {"32 Jan 2021 10:00:00", "parseRfc822Date: day out of range (1-31)"},
      {"1 Jan 2021000 10:00:00", "parseRfc822Date: year string is too long"},
      {"1 Foo 2021 10:00:00", "parseRfc822Date: invalid month abbreviation"},
      {"1 Jan 2021 noon", "parseRfc822Date: HH:MM:SS not found"},
      {"1 Jan 2021 10:00:00 -x", "parseRfc822Date: invalid timezone"},
  };
  // Read once before the loop to compare with the fallback value. The clock runs on between the
  // two readings, so the year is the field compared.
  VarnokSysTime now;
  now.setCurrentLocal();
  for (const auto& c : cases) {
    RecordingLog log;
    // A fixed date well in the past, so the later checks on isLocal and year can tell a replaced
    // value from one left alone.
    VarnokSysTime v = gmt(2000, 1, 1);
    EXPECT_FALSE(_vnDateParser::parseRfc822Date(c.text, v, log)) << c.text;
    // These failures report twice, first the specific reason and then the notice that the current
    // time is used instead. A caller that ignores the false result therefore holds a plausible but
    // unrelated date.
    ASSERT_EQ(log.errors.size(), 2u) << c.text;
    EXPECT_EQ(log.errors[0], c.error);
    EXPECT_EQ(log.errors[1], "Returning current date/time");
    EXPECT_TRUE(v.isLocal) << c.text;  // the current local time
    EXPECT_EQ(v.year, now.year);
  }
  // The rejected month is also logged as data, in lower case, although the input has "Foo".
  RecordingLog month;
  VarnokSysTime v;
  _vnDateParser::parseRfc822Date("1 Foo 2021 10:00:00", v, month);
  ASSERT_EQ(month.data.size(), 1u);
  EXPECT_EQ(month.data[0], "monthAbbrev=foo");

  // A null pointer logs an error, unlike the empty string in the loop below, which fails without a
  // message.
  RecordingLog nullLog;
  EXPECT_FALSE(_vnDateParser::parseRfc822Date(nullptr, v, nullLog));
  EXPECT_EQ(nullLog.errors.at(0), "parseRfc822Date: empty string");

  // Blank texts and a lone weekday form the second kind of failure: false is returned, nothing is
  // logged and the value keeps its old contents, instead of becoming the current time.
  for (const char* quiet : {"", "   \t ", "Thu", "Thu,", "Thu, "}) {
    RecordingLog log;
    VarnokSysTime keep = gmt(2000, 1, 1);
    EXPECT_FALSE(_vnDateParser::parseRfc822Date(quiet, keep, log)) << "[" << quiet << "]";
    EXPECT_TRUE(log.errors.empty());
    EXPECT_EQ(fields(keep), "2000-01-01 00:00:00");
  }
}

TEST(DateText, Iso8601Reading) {
  struct Case {
    const char* text;
    // The codes tell which part failed: 1 for the date, 2 for a missing time, 3 for the time and 4
    // for the zone; 0 is success. With code 2 the call returns false but the date is still stored,
    // so "2020-12-31" yields that day at midnight.
    int err;
    const char* fields;
  } cases[] = {
      {"2020-12-31T23:30:00-05:00", 0, "2021-01-01 04:30:00"},
      {"2021-01-01T00:30:00+01:00", 0, "2020-12-31 23:30:00"},
      {"20201231T233000Z", 0, "2020-12-31 23:30:00"},
      {"2020-12-31T23:59:59.999Z", 0, "2020-12-31 23:59:59"},
      {"2020-02-29T23:00:00-01:00", 0, "2020-03-01 00:00:00"},
      {"2021-12-31T23:00:00-0130", 0, "2022-01-01 00:30:00"},
      {"2021-01-01T01:00:00+05", 0, "2020-12-31 20:00:00"},
      {"2020-12-31", 2, "2020-12-31 00:00:00"},
      {"2020-12T10:00:00Z", 1, nullptr},
      {"2020-12-31Tnoon", 3, nullptr},
      {"2020-12-31T10:00:00+x", 4, nullptr},
  };
  for (const auto& c : cases) {
    VarnokSysTime v;
    // Set beforehand so that the check below proves that a successful parse clears the flag.
    v.isLocal = true;
    // A value that is not among the codes, so a parser that left the error unwritten would be
    // noticed.
    int32_t err = -1;
    StringBuffer sb(c.text);
    EXPECT_EQ(_vnDateParser::parseIso8601(sb, v, &err), c.err == 0) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
    if (c.err == 0) {
      EXPECT_FALSE(v.isLocal);
    }
    if (c.fields) {
      // The first 19 characters are the date and time without a possible " local" suffix, because
      // the zone flag is not fixed for a parse that failed.
      EXPECT_EQ(fields(v).substr(0, 19), c.fields) << c.text;
    }
  }
}

TEST(DateText, Iso8601AgreesWithPythonDatetime) {
  if (!datetest::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  const char* texts[] = {
      "2020-12-31T23:59:59Z",      "2020-12-31T23:59:59+01:00",     "2020-12-31T23:30:00-05:00",
      "2021-01-01T00:30:00+01:00", "2020-12-31T23:59:59.123+05:30", "20201231T233000Z",
      "20201231T233000+0100",      "2020-12-31T23:59:59",           "1850-06-01T12:00:00Z",
      "2020-02-29T23:00:00-01:00", "2021-12-31T23:00:00-01:30",     "2038-01-19T03:14:08Z"};
  std::string prog = "from datetime import datetime, timezone\nfor s in [\n";
  for (const char* s : texts) prog += std::string("  \"") + s + "\",\n";
  // The script follows the parser's rules: a text without a zone counts as UTC, the fraction is
  // dropped rather than rounded, and UTC is written as Z. So "2020-12-31T23:59:59.123+05:30"
  // becomes "2020-12-31T18:29:59Z".
  prog += R"PY(]:
    d = datetime.fromisoformat(s)
    if d.tzinfo is None: d = d.replace(tzinfo=timezone.utc)
    u = d.astimezone(timezone.utc).replace(microsecond=0)
    print(int(u.timestamp()), u.isoformat().replace("+00:00", "Z"))
)PY";
  auto lines = datetest::pythonLines(prog);
  ASSERT_EQ(lines.size(), std::size(texts));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(std::string(texts[i]) + " -> " + lines[i]);
    std::istringstream in(lines[i]);
    long long t;
    std::string formatted;
    in >> t >> formatted;
    VarnokSysTime v;
    StringBuffer sb(texts[i]);
    // Passing null for the error code is allowed when the true or false result is enough.
    ASSERT_TRUE(_vnDateParser::parseIso8601(sb, v, nullptr));
    EXPECT_EQ(v.toUnixTime64(), t);
    EXPECT_EQ(iso(v, false), formatted);
    // The general time-stamp reader takes the extended form (the compact
    // one is not among its forms).
    if (texts[i][4] == '-') {
      VarnokSysTime w;
      ASSERT_TRUE(w.setFromTimestampText(false, sb));
      EXPECT_EQ(w.toUnixTime64(), t);
    }
  }
}

TEST(DateText, LocalIso8601AndRfc822FollowTz) {
  if (!datetest::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    if (!datetest::haveZone(zone)) GTEST_SKIP() << "no zone data for " << zone;
    // Three steps of 45 minutes from five starting instants give the 15 lines expected below. For
    // Berlin the first start, 00:30 UTC on 28 March, leads to 01:15 and 02:00 UTC and so passes
    // the change at 01:00 UTC. The added last instant takes the Berlin date over the end of the
    // year.
    std::string prog = datetest::zoneProgram(zone, R"PY(
for base in bases + [datetime(2020,12,31,22,59,59,tzinfo=utc)]:
    for step in range(3):
        u = base + timedelta(minutes=45*step)
        l = u.astimezone(z)
        print(int(u.timestamp()), l.isoformat(), l.strftime("%a, %d %b %Y %H:%M:%S %z"))
)PY");
    auto lines = datetest::pythonLines(prog);
    ASSERT_EQ(lines.size(), 15u);
    // The Python program names its zone itself and does not depend on TZ. The object lives until
    // the end of this pass of the loop, so the old TZ is back before the next zone is handled.
    datetest::ScopedTz tz(zone);
    for (const auto& line : lines) {
      SCOPED_TRACE(std::string(zone) + ": " + line);
      std::istringstream in(line);
      long long u;
      std::string isoText, rfcText;
      in >> u >> isoText >> std::ws;
      // The RFC text contains spaces, so it is taken as the rest of the line, after the two values
      // without spaces.
      std::getline(in, rfcText);
      VarnokSysTime v;
      v.setFromUnixTime64(false, u);
      EXPECT_EQ(iso(v, true), isoText);
      // The ISO formatter was given the GMT value and converted it by itself. The RFC formatter
      // follows the value's own flag, so the value has to be made local first to get a numeric
      // offset instead of GMT.
      v.toLocal();
      EXPECT_EQ(rfc822(v), rfcText);
      // The local text reads back to the same instant.
      VarnokSysTime back;
      StringBuffer sb(isoText.c_str());
      ASSERT_TRUE(_vnDateParser::parseIso8601(sb, back, nullptr));
      EXPECT_EQ(back.toUnixTime64(), u);
      VarnokSysTime back2;
      ASSERT_TRUE(parseRfc(rfcText.c_str(), back2));
      EXPECT_EQ(back2.toUnixTime64(), u);
    }
  }
}

TEST(DateText, FormattersEdgeCases) {
  EXPECT_EQ(rfc822(gmt(2020, 12, 31, 23, 59, 59)), "Thu, 31 Dec 2020 23:59:59 GMT");
  varnok::XString xs;
  VarnokSysTime x = gmt(2020, 12, 31, 23, 59, 59);
  x.getRfc822String(xs);
  EXPECT_STREQ(xs.getUtf8(), "Thu, 31 Dec 2020 23:59:59 GMT");
  // Passed to the formatter directly and not through rfc822(), because the point is that the
  // caller's own value is corrected: month 13 becomes 1 and weekday 9 becomes 0, which prints as
  // Sun.
  VarnokSysTime bad = gmt(2020, 13, 1);
  bad.dayOfWeek = 9;
  StringBuffer sb;
  _vnDateParser::formatRfc822(bad, sb);
  EXPECT_EQ(std::string(sb.getString()), "Sun, 01 Jan 2020 00:00:00 GMT");
  EXPECT_EQ(bad.month, 1);
  EXPECT_EQ(bad.dayOfWeek, 0);

  EXPECT_EQ(iso(gmt(2020, 12, 31, 23, 59, 59), false), "2020-12-31T23:59:59Z");
  EXPECT_EQ(iso(gmt(999, 1, 2, 3, 4, 5), false), "0999-01-02T03:04:05Z");
  {
    // With a zero offset the two formats differ for a local value: the RFC text says GMT, while
    // the ISO text keeps the numeric +00:00.
    datetest::ScopedTz tz("UTC");
    VarnokSysTime l = gmt(2020, 12, 31, 23, 59, 59);
    l.isLocal = true;
    EXPECT_EQ(rfc822(l), "Thu, 31 Dec 2020 23:59:59 GMT");
    EXPECT_EQ(iso(l, true, true), "2020-12-31T23:59:59.000+00:00");
  }
  {
    // The sign in a POSIX TZ string is what must be added to local time to reach UTC, so -1 lies
    // east of Greenwich. This form needs no zone data on the machine.
    datetest::ScopedTz tz("CET-1");  // UTC+1 all year
    VarnokSysTime l = gmt(2020, 12, 31, 23, 59, 59);
    l.isLocal = true;
    l.milliseconds = 7;
    EXPECT_EQ(rfc822(l), "Thu, 31 Dec 2020 23:59:59 +0100");
    EXPECT_EQ(iso(l, true, true), "2020-12-31T23:59:59.007+01:00");
    StringBuffer compact;
    // 23:59:59 at +01:00 is 22:59:59 in GMT; the 7 milliseconds are dropped.
    l.getCompactIsoGmt(compact);
    EXPECT_EQ(std::string(compact.getString()), "20201231T225959Z");
    StringBuffer line;
    _vnDateParser::currentLocalIso8601(line);
    std::string s = line.getString();
    // 19 characters of date and time plus five of offset. The offset has no colon here, unlike in
    // the text from formatIso8601.
    EXPECT_EQ(s.size(), 24u);
    EXPECT_EQ(s.substr(19), "+0100");
    StringBuffer hdr;
    _vnDateParser::generateCurrentDateRFC822(hdr);
    EXPECT_EQ(std::string(hdr.getString()).substr(std::string(hdr.getString()).size() - 6),
              " +0100");
  }
  FileTime64 f;
  f.unixTime = 1609459199;
  // The initial "x " shows that the text is appended to what the buffer holds. The expected time
  // is the GMT one, whatever TZ the process runs with.
  StringBuffer us("x ");
  _vnDateParser::formatUsDateTime(f, us);
  EXPECT_EQ(std::string(us.getString()), "x 12/31/2020 23:59:59");

  StringBuffer z;
  // Offsets are in minutes: -330 is minus 5 hours 30 minutes. Both calls append, so the two
  // results stand next to each other.
  _vnDateParser::appendZoneOffset(-330, z);
  _vnDateParser::appendZoneOffsetColon(60, z);
  EXPECT_EQ(std::string(z.getString()), "-0530+01:00");
}

TEST(DateText, FormatTmAgreesWithStrftime) {
  // Directives whose output must equal that of strftime. Others, such as %p with its lower-case am
  // and pm, are compared with fixed texts further down.
  const char* directives = "aAbBCdDFGgVHIjmMnRStTuUwWyY";
  // Several dates lie where the ISO week year (%G, %g, %V) differs from the calendar year: Sunday
  // 2021-01-03 is still in week 53 of 2020, and Monday 2008-12-29 is already in week 1 of 2009.
  int dates[][6] = {{2020, 12, 31, 0, 0, 0},    {2021, 1, 3, 13, 5, 9},  {2021, 1, 4, 12, 0, 0},
                    {2015, 12, 31, 23, 59, 59}, {2016, 1, 1, 11, 30, 0}, {2008, 12, 29, 1, 2, 3},
                    {2010, 1, 3, 22, 0, 0},     {2000, 2, 29, 6, 7, 8},  {1999, 12, 26, 0, 0, 0}};
  for (auto& d : dates) {
    VarnokSysTime v = gmt(d[0], d[1], d[2], d[3], d[4], d[5]);
    struct tm tm {};
    time_t t = static_cast<time_t>(v.toUnixTime64());
    // gmtime_r also fills in the day of the week and of the year, which the week directives are
    // computed from.
    gmtime_r(&t, &tm);
    for (const char* p = directives; *p; ++p) {
      char fmt[3] = {'%', *p, 0};
      char expect[64];
      strftime(expect, sizeof expect, fmt, &tm);
      EXPECT_EQ(formatTm(fmt, tm), expect) << fmt << " on " << fields(v);
    }
  }
  struct tm midnight {};
  // Years count from 1900, and the zeroed month and weekday already mean January and Sunday.
  midnight.tm_year = 121;
  midnight.tm_mday = 3;  // Sunday 2021-01-03
  midnight.tm_yday = 2;
  // At hour 0 the 12-hour directives give 12 while %k gives 0, and %u numbers Sunday as 7 although
  // tm_wday holds 0.
  EXPECT_EQ(formatTm("%p %I %l %u %e|%k|", midnight), "am 12 12 7 3|0|");
  midnight.tm_hour = 12;
  EXPECT_EQ(formatTm("%p %r", midnight), "pm 12:00:00 pm");
  // An unknown directive leaves its letter without the percent sign, and a percent sign at the
  // very end of the format is kept.
  EXPECT_EQ(formatTm("%Z %% %q 100%", midnight), "? % q 100%");
  // The cut at 36 characters keeps the first two results whole and just the first letter of what
  // %+ produces.
  EXPECT_EQ(formatTm("%c|%v|%+", midnight).substr(0, 36), "Sun Jan 3 12:00:00 2021|3-Jan-2021|S");
  {
    // The structure holds local clock fields, so TZ is fixed to make the expected count the same
    // on any machine. 4102444800 is above 2147483647 and would come out negative as a signed
    // 32-bit number.
    datetest::ScopedTz utc("UTC");
    struct tm late {};
    late.tm_year = 2100 - 1900;  // past 2038: the low 32 bits, unsigned
    late.tm_mday = 1;
    late.tm_isdst = -1;
    EXPECT_EQ(formatTm("%s", late), "4102444800");
  }
  // Weekdays run from 0 to 6 and months from 0 to 11; values outside print a question mark rather
  // than index past the name tables.
  midnight.tm_wday = 9;
  midnight.tm_mon = 12;
  EXPECT_EQ(formatTm("%a %b", midnight), "? ?");
  char small[5];
  // With room for four characters the output stops after the year. The text is compared by length
  // because no terminator is added here.
  char* end = _vnDateParser::formatTm("%Y-%m-%d", midnight, small, small + 4);
  EXPECT_EQ(end - small, 4);
  EXPECT_EQ(std::string(small, 4), "2021");
}

TEST(DateText, TimestampTextForms) {
  struct Case {
    // An offset inside /Date()/ is subtracted, so midnight +0100 becomes 23:00 on the day before.
    // Milliseconds round down, not towards zero: -1500 is 1.5 seconds before 1970 and gives
    // 23:59:58. A bare number counts seconds and may exceed 32 bits, and an empty text is accepted
    // as 1970-01-01.
    const char* text;
    const char* fields;
  } cases[] = {
      {"/Date(1609459200000)/", "2021-01-01 00:00:00"},
      {"/Date(1609459200000+0100)/", "2020-12-31 23:00:00"},
      {"/Date(1609459200000-0100)/", "2021-01-01 01:00:00"},
      {"/Date(1609459200000+0530)/", "2020-12-31 18:30:00"},
      {"/Date(1609459200000-0530)/", "2021-01-01 05:30:00"},
      {" / Date( -631152000000 ) / ", "1950-01-01 00:00:00"},
      {"/Date(-1500)/", "1969-12-31 23:59:58"},
      {"1609459200", "2021-01-01 00:00:00"},
      {"1609459200.75", "2021-01-01 00:00:00"},
      {"5000000000", "2128-06-11 08:53:20"},
      {"", "1970-01-01 00:00:00"},
      {"201231235959Z", "2020-12-31 23:59:59"},
      {"20201231235959Z", "2020-12-31 23:59:59"},
      {"2020-12-31T23:59:59Z", "2020-12-31 23:59:59"},
      {"2020-12-31T23:59:59+01:00", "2020-12-31 22:59:59"},
      {"Thu, 31 Dec 2020 23:59:59 GMT", "2020-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    VarnokSysTime v;
    v.isLocal = true;
    StringBuffer sb(c.text);
    EXPECT_TRUE(v.setFromTimestampText(false, sb)) << c.text;
    EXPECT_EQ(fields(v), c.fields) << c.text;
  }
  VarnokSysTime d;
  StringBuffer asn("201231235959Z");
  d.setFromTimestampText(false, asn);
  EXPECT_EQ(d.dayOfWeek, 4);
  StringBuffer unixLocal("1609459200");
  // With true the result is marked as local, but the clock fields of a plain number are not
  // shifted to the process zone.
  d.setFromTimestampText(true, unixLocal);
  EXPECT_TRUE(d.isLocal);
  EXPECT_EQ(fields(d), "2021-01-01 00:00:00 local");
  StringBuffer junk("not a date");
  EXPECT_FALSE(d.setFromTimestampText(false, junk));
}

TEST(DateText, LogToContext) {
  RecordingLog log;
  VarnokSysTime t = gmt(2020, 12, 31, 23, 5, 9);
  // The name passed in does not appear among the data entries; the entry is named after the zone
  // flag instead. The unknown-zone flag adds an entry when it is set, so the two calls log one and
  // two entries.
  t.logToContext("when", log);
  t.isLocal = true;
  t.fromUnknownTimezone = true;
  t.logToContext("when", log);
  ASSERT_EQ(log.data.size(), 3u);
  EXPECT_EQ(log.data[0], "gmtDateTime=12/31/2020 23:05:09");
  EXPECT_EQ(log.data[1], "localDateTime=12/31/2020 23:05:09");
  EXPECT_EQ(log.data[2], "fromUnknownTimezone=1");
}

TEST(DateText, LogDateHelpers) {
  RecordingLog log;
  VarnokSysTime t = gmt(2020, 12, 31, 23, 59, 59);
  logDataDateTime(log, "when", t);
  logCurrentDateTime(log, "gmt", true);
  logTimestamp(log, "ts");
  logTimestampN(log, 3);
  ASSERT_EQ(log.data.size(), 4u);
  EXPECT_EQ(log.data[0], "when=Thu, 31 Dec 2020 23:59:59 GMT");
  VarnokSysTime parsed;
  // Skips the leading "gmt=" so that the rest parses as a date.
  ASSERT_TRUE(parseRfc(log.data[1].substr(4).c_str(), parsed));
  VarnokSysTime now;
  now.setCurrentGmt();
  // A few seconds of slack allow for the time that passes between logging and reading the clock
  // here.
  EXPECT_LE(std::llabs(parsed.toUnixTime64() - now.toUnixTime64()), 5);
  EXPECT_EQ(log.data[1].substr(log.data[1].size() - 4), " GMT");
  // h:mm:ss.mmm, the hours unpadded.
  std::string ts = log.data[2].substr(3);
  size_t c1 = ts.find(':');
  ASSERT_NE(c1, std::string::npos);
  // From the first colon on, ":mm:ss.mmm" is ten characters, however many digits the hour has.
  EXPECT_EQ(ts.size() - c1, 10u);
  EXPECT_EQ(ts[c1 + 3], ':');
  EXPECT_EQ(ts[c1 + 6], '.');
  EXPECT_EQ(log.data[3].substr(0, 12), "Timestamp-3=");

  log.data.clear();
  // A suppressed log must receive nothing from the helpers that produce the current time.
  log.setSuppress(true);
  logCurrentDateTime(log, "x", false);
  logTimestamp(log, "y");
  EXPECT_TRUE(log.data.empty());
}
