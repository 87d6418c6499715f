// The listing parsers: detection, each format's fields, MLSD facts and NLST,
// the name index, and the mends (no read past a field, overflow, links).
#include "ftp/ftp_listing.h"
#include "text/file_time64.h"
#include "text/sys_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace varnok::ftp;

namespace {

// 2024-06-15 12:00 local.
int64_t now() {
  // Listing lines with a month and day but no year take their year from this moment, so a fixed
  // value keeps the expected years the same whenever the tests run.
  return localToUnix(2024, 6, 15, 12, 0, 0);
}

// Runs the whole path of a listing: split into lines, detect the format, parse. The detected
// format comes back through code, and the two flags parseDirListing also sets are dropped. Callers
// start code at -1, so a format that was never set shows up in the comparison.
DirListing parse(const std::string& text, int& code, const std::string& pattern = "*") {
  std::vector<std::string> lines = splitLines(text);
  ParseContext ctx;
  ctx.now = now();
  ctx.listPattern = pattern;
  DirListing out;
  bool rec = false, gxs = false;
  code = parseDirListing(lines, ctx, out, rec, gxs, nullptr);
  return out;
}

// The inverse of localToUnix. Tests compare the broken-down local fields instead of raw seconds,
// so the expected values hold in whatever zone the machine runs.
void localFields(int64_t t, struct tm& tm) {
  time_t tt = static_cast<time_t>(t);
  localtime_r(&tt, &tm);
}

}  // namespace

// Four lines cover a directory with a blank in its name, a file dated by year, a symbolic link,
// and a size too large for 64 bits. The entries keep the order of the lines, which the indexes
// below rely on.
TEST(Unix, FieldsLinksAndYears) {
  int code = -1;
  DirListing d = parse(
      "drwxr-xr-x    2 ftp      ftp          4096 Jun 16 10:30 sub dir\n"
      "-rw-r--r--    1 owner    grp            12 Dec 31  2020 a&b<c.txt\n"
      "lrwxrwxrwx    1 ftp      ftp             5 Mar  3 10:00 link -> a.txt\n"
      "-rw-r--r--    1 ftp      ftp  99999999999999999999999 Jan 1 2020 huge\n",
      code);
  EXPECT_EQ(code, kFmtUnix);
  ASSERT_EQ(d.entries.size(), 4u);
  const FtpEntry& dir = d.entries[0];
  EXPECT_EQ(dir.name, "sub dir");
  EXPECT_TRUE(dir.isDirectory);
  struct tm tm {};
  localFields(dir.lastModTime, tm);
  // June 16 is after "today" (June 15): the previous year.
  EXPECT_EQ(tm.tm_year + 1900, 2023);
  EXPECT_EQ(tm.tm_hour, 10);
  // "10:30" supplies an hour and a minute but no seconds, and the two flags report that
  // separately.
  EXPECT_TRUE(dir.hasTime);
  EXPECT_FALSE(dir.hasSeconds);
  const FtpEntry& f = d.entries[1];
  EXPECT_EQ(f.name, "a&b<c.txt");
  EXPECT_EQ(f.size, 12);
  EXPECT_EQ(f.owner, "owner");
  EXPECT_EQ(f.group, "grp");
  EXPECT_EQ(f.permissions, "-rw-r--r--");
  // "Dec 31  2020" has a year where the other form has a clock time, so the date is known and the
  // time of day is not.
  EXPECT_FALSE(f.hasTime);
  localFields(f.lastModTime, tm);
  EXPECT_EQ(tm.tm_year + 1900, 2020);
  EXPECT_EQ(tm.tm_mon + 1, 12);
  // The name ends before " -> a.txt". A link counts as a file as well as a symlink, and its
  // permissions stay empty although the line begins with a mode string.
  const FtpEntry& l = d.entries[2];
  EXPECT_EQ(l.name, "link");
  EXPECT_TRUE(l.isSymlink);
  EXPECT_TRUE(l.isFile);
  EXPECT_EQ(l.permissions, "");
  // The 23-digit size does not fit in int64_t. The entry is kept with size 0 instead of being
  // dropped or given a wrapped number.
  EXPECT_EQ(d.entries[3].size, 0);
  // Lookup by name also works in another case; the result is the index into entries, here the
  // second line.
  EXPECT_EQ(d.find("A&B<C.TXT"), 1);
}

// The list pattern is "*.bin" here, and the "." line gives no entry.
TEST(Unix, OwnerWithoutGroupAndNarrowPattern) {
  int code = -1;
  DirListing d = parse(
      "-rw-r--r--   1 owner  1234 Jan  5  2021 x.bin\n"
      "drwxr-xr-x   3 ftp ftp 4096 Jan  5 2021 .\n",
      code, "*.bin");
  ASSERT_EQ(d.entries.size(), 1u);
  // With one column between the link count and the size, that column is the owner and the group
  // stays empty; 1234 must not be taken for a group name.
  EXPECT_EQ(d.entries[0].size, 1234);
  EXPECT_EQ(d.entries[0].owner, "owner");
  EXPECT_EQ(d.entries[0].group, "");
}

// Covers the two ends of the 12-hour clock: 10:15PM becomes hour 22, and 12:00AM becomes hour 0,
// not 12. Two-digit years fall on both sides of the century: 24 gives 2024 and 99 gives 1999.
TEST(Type1, AmPmAndYears) {
  int code = -1;
  DirListing d = parse(
      "01-02-24  10:15PM       <DIR>          dir one\n"
      "12-31-99  12:00AM              1234 file.txt\n",
      code);
  EXPECT_EQ(code, kFmtType1);
  ASSERT_EQ(d.entries.size(), 2u);
  struct tm tm {};
  localFields(d.entries[0].lastModTime, tm);
  EXPECT_EQ(tm.tm_hour, 22);
  EXPECT_EQ(tm.tm_year + 1900, 2024);
  EXPECT_TRUE(d.entries[0].isDirectory);
  EXPECT_EQ(d.entries[0].name, "dir one");
  localFields(d.entries[1].lastModTime, tm);
  EXPECT_EQ(tm.tm_hour, 0);
  EXPECT_EQ(tm.tm_year + 1900, 1999);
  EXPECT_EQ(d.entries[1].size, 1234);
}

// A listing with nothing but a blank line still gets a definite format code, so an empty directory
// is a valid result with no entries.
TEST(Type1, EmptyListingIsType1) {
  int code = -1;
  DirListing d = parse("\n", code);
  EXPECT_EQ(code, kFmtType1);
  EXPECT_TRUE(d.entries.empty());
}

// A long name stands alone on its line and its other columns follow on the next, indented. The two
// lines must be joined into one entry, while the "Directory" heading and the "Total of" line give
// none.
TEST(OpenVms, WrappedNameAndBlocks) {
  int code = -1;
  DirListing d = parse(
      "Directory DISK$USER:[DIR]\n"
      "LONGFILENAME.TXT;1\n"
      "     12/36  2-JAN-2024 10:15 [GROUP,OWNER] (RWED,RWED,RE,)\n"
      "SUB.DIR;1 1/3 2-JAN-2024 10:15:30 [G,O] (RWE,RWE,RE,RE)\n"
      "Total of 2 files.\n",
      code);
  EXPECT_EQ(code, kFmtOpenVms);
  ASSERT_EQ(d.entries.size(), 2u);
  // The version suffix ";1" stays part of the name.
  EXPECT_EQ(d.entries[0].name, "LONGFILENAME.TXT;1");
  // The size comes from the second number of "12/36", counted in blocks of 512 bytes: 36 * 512 =
  // 18432.
  EXPECT_EQ(d.entries[0].size, 36 * 512);
  EXPECT_FALSE(d.entries[0].hasSeconds);
  // The line has no separate directory mark; the name SUB.DIR;1 is a directory's.
  EXPECT_TRUE(d.entries[1].isDirectory);
}

// The leading "d" or "-" tells directories from files, and the rights are stored without their
// square brackets.
TEST(Netware, DirectoryRights) {
  int code = -1;
  DirListing d = parse(
      "d [RWCEAFMS] owner        512 Jan 01 10:00 folder\n"
      "- [R----F--] owner       1024 Feb 02  2020 file.txt\n",
      code);
  EXPECT_EQ(code, kFmtNetware);
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_TRUE(d.entries[0].isDirectory);
  EXPECT_EQ(d.entries[0].permissions, "RWCEAFMS");
  EXPECT_EQ(d.entries[1].size, 1024);
}

// The two lines write dates differently, and the separator decides the order of the fields. The
// directory's trailing slash is taken off its name, and a blank inside a file name is kept.
TEST(As400, DirectoriesAndDates) {
  int code = -1;
  DirListing d = parse(
      "QSYS        12345 01/02/24 10:11:12 *DIR   mydir/\n"
      "QSYS         6789 02.01.24 10:11:12 *STMF  file one.txt\n",
      code);
  EXPECT_EQ(code, kFmtAs400);
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_TRUE(d.entries[0].isDirectory);
  EXPECT_EQ(d.entries[0].name, "mydir");
  EXPECT_EQ(d.entries[1].name, "file one.txt");
  // "02.01.24" is written with dots and reads day first, so it is 2 January. Read month first it
  // would be 1 February, which both checks below would catch.
  struct tm tm {};
  localFields(d.entries[1].lastModTime, tm);
  EXPECT_EQ(tm.tm_mday, 2);
  EXPECT_EQ(tm.tm_mon + 1, 1);
}

// Bare names say nothing about their type, so both flags stay false; callers cannot treat "not a
// directory" as "is a file" for this format.
TEST(SimplePaths, OneNamePerLine) {
  int code = -1;
  DirListing d = parse("alpha-long-name.txt\nbeta-long-name.txt\n", code);
  EXPECT_EQ(code, kFmtSimplePaths);
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_FALSE(d.entries[0].isFile);
  EXPECT_FALSE(d.entries[0].isDirectory);
}

// Eight lines give five entries. The "cdir" line, the line of unknown type and the line without a
// blank before a name are dropped, so the indexes below count the surviving lines.
TEST(Mlsd, FactsLinksAndMissingFacts) {
  DirListing d;
  parseMlsdEntries(splitLines("type=cdir;modify=20240102030405; .\r\n"
                              "type=file;size=12;modify=20240102030405;UNIX.owner=me; name with "
                              "blanks\r\n"
                              "type=dir;modify=20240102030405; sub\r\n"
                              "type=OS.unix=slink:/target;modify=20240102030405; link\r\n"
                              "type=file;modify=20240102030405; nosize\r\n"
                              "type=file;size=5; nomodify\r\n"
                              "type=weird;size=1; dropped\r\n"
                              "nospace\r\n"),
                   d, nullptr);
  ASSERT_EQ(d.entries.size(), 5u);
  // The name starts after the first blank that follows the facts, so later blanks belong to it.
  EXPECT_EQ(d.entries[0].name, "name with blanks");
  EXPECT_EQ(d.entries[0].size, 12);
  EXPECT_EQ(d.entries[0].owner, "me");
  // The modify fact is in UTC, unlike the times of the column listings, so it can be compared as a
  // plain number: 2024-01-02 03:04:05 UTC is 1704164645 in any zone.
  EXPECT_EQ(d.entries[0].lastModTime, 1704164645);
  // The line has no create fact, and the modification time stands in for it.
  EXPECT_EQ(d.entries[0].createTime, d.entries[0].lastModTime);
  EXPECT_TRUE(d.entries[1].isDirectory);
  EXPECT_TRUE(d.entries[2].isSymlink);
  // A missing size or modify fact does not drop the line; the field is 0, which a caller cannot
  // tell from a real zero.
  EXPECT_EQ(d.entries[3].size, 0);
  EXPECT_EQ(d.entries[4].lastModTime, 0);
}

// The input holds "a", a blank line and an unterminated "b". The blank line stays as an entry with
// an empty name, and "b" is left out because a cut-off name could be a wrong one.
TEST(Nlst, LastLineWithoutLineFeedIsDropped) {
  DirListing d;
  parseNlstEntries(splitLines("a\r\n\r\nb"), d);
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[1].name, "");
}

// Two names that differ in case alone must both stay reachable. An exact match wins, so "README"
// finds index 1 although index 0 also matches when case is ignored; a spelling that matches
// neither exactly, "readme", finds the first one added.
TEST(Index, CaseKeys) {
  DirListing d;
  FtpEntry a, b;
  a.name = "Readme";
  b.name = "README";
  d.add(std::move(a));
  d.add(std::move(b));
  EXPECT_EQ(d.find("Readme"), 0);
  EXPECT_EQ(d.find("README"), 1);
  EXPECT_EQ(d.find("readme"), 0);
  EXPECT_EQ(d.find("nothing"), -1);
}

// The names chosen share their first letters (jan, jun, jul; mar, may; apr, aug), so a comparison
// of one or two letters would confuse them. An unknown name gives 1, the same as January.
TEST(Months, Abbreviations) {
  EXPECT_EQ(monthNameToNumber("jan"), 1);
  EXPECT_EQ(monthNameToNumber("jun"), 6);
  EXPECT_EQ(monthNameToNumber("jul"), 7);
  EXPECT_EQ(monthNameToNumber("aug"), 8);
  EXPECT_EQ(monthNameToNumber("apr"), 4);
  EXPECT_EQ(monthNameToNumber("may"), 5);
  EXPECT_EQ(monthNameToNumber("mar"), 3);
  EXPECT_EQ(monthNameToNumber("x"), 1);
}

// The column formats read their time of day from one field: a field that
// reads gives the time (with or without seconds), one that does not leaves
// the date at midnight with no time of day.
TEST(Columns, TimeOfDayOrDateOnly) {
  // One listing with its format and the single entry expected from it. The fields y to s are local
  // wall time and stay 0 from h on where the time of day does not read.
  struct Row {
    int code;
    const char* text;
    const char* name;
    int64_t size;
    const char* owner;
    int y, mo, d, h, mi, s;
    bool hasTime, hasSeconds;
  } rows[] = {
      {kFmtGxs, "Filename Sender Class Size\nfile1 own grp x 00123 240615 103045\n", "file1", 123,
       "own", 2024, 6, 15, 10, 30, 45, true, true},
      {kFmtGxs, "Filename Sender Class Size\nfile2 own grp x 7 991231 bad\n", "file2", 7, "own",
       1999, 12, 31, 0, 0, 0, false, false},
      {kFmtU1, "00123 JUN-15-2024 10:30:45 a.txt\n", "a.txt", 123, "", 2024, 6, 15, 10, 30, 45,
       true, true},
      {kFmtU1, "5 JAN-02-2020 xx b.txt\n", "b.txt", 5, "", 2020, 1, 2, 0, 0, 0, false, false},
      {kFmtCway, "own x 0012 15.06 2024 10.30.45 a.txt\n", "a.txt", 12, "own", 2024, 6, 15, 10, 30,
       45, true, true},
      {kFmtCway, "own x 7 01.12 1999 bad b.txt\n", "b.txt", 7, "own", 1999, 12, 1, 0, 0, 0, false,
       false},
      {kFmtEntGateway, "-D x own 123 x Jun 15 10:30 a.txt\n", "a.txt", 123, "own", 2024, 6, 15, 10,
       30, 0, true, false},
      {kFmtTandem, "File Code EOF Last Modification Owner RWEP\nB 0 7 01-Dec-99 bad 1,2 NNNN\n",
       "B", 0, "", 1999, 12, 1, 0, 0, 0, false, false},
  };
  for (const Row& r : rows) {
    std::vector<std::string> lines = splitLines(r.text);
    ParseContext ctx;
    ctx.now = now();
    DirListing out;
    // The format is given by the row, so detection plays no part and short samples are enough. A
    // failure here points to the column parser itself.
    parseAsFormat(r.code, false, lines, ctx, out);
    // This must stop the test, since entries[0] is read next. It also shows that the heading lines
    // in some rows give no entry.
    ASSERT_EQ(out.entries.size(), 1u) << r.text;
    const FtpEntry& e = out.entries[0];
    EXPECT_EQ(e.name, r.name);
    EXPECT_EQ(e.size, r.size) << r.text;
    EXPECT_EQ(e.owner, r.owner) << r.text;
    EXPECT_EQ(e.hasTime, r.hasTime) << r.text;
    EXPECT_EQ(e.hasSeconds, r.hasSeconds) << r.text;
    struct tm tm {};
    // Zero-padded sizes read as decimal, "00123" giving 123, and a packed date such as "991231"
    // gives 1999-12-31 at midnight when the next field is "bad".
    localFields(e.lastModTime, tm);
    EXPECT_EQ(tm.tm_year + 1900, r.y) << r.text;
    EXPECT_EQ(tm.tm_mon + 1, r.mo) << r.text;
    EXPECT_EQ(tm.tm_mday, r.d) << r.text;
    EXPECT_EQ(tm.tm_hour, r.h) << r.text;
    EXPECT_EQ(tm.tm_min, r.mi) << r.text;
    EXPECT_EQ(tm.tm_sec, r.s) << r.text;
  }
}

// Servers end listing lines with CR LF: the formats split raw at single spaces
// keep no CR in the last field (the name), and a column header is no entry.
TEST(Columns, LineEndsAndHeadersGiveNoNames) {
  // One listing with CR LF line ends and the complete list of names it should give, in order. In
  // the first row the name is put together from two columns: PAY and the control number 000123
  // give "PAY.000123".
  struct Row {
    int code;
    const char* text;
    std::vector<std::string> names;
  } rows[] = {
      {kFmtEdi,
       "Control # Sender ID Size Date Name\r\n000123 X Y S01 40 0105/1030 PAY\r\n",
       {"PAY.000123"}},
      {kFmtMvs,
       "Volume Unit Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname\r\n"
       "W1 3390 2024/06/15 1 15 FB 80 3120 PO USER.CNTL\r\nMigrated USER.OLD\r\n",
       {"USER.CNTL", "USER.OLD"}},
      {kFmtMvsZos,
       "L CT=3 BID=ALL\r\nS=1 CT=5 X BID=ORDERS.240615103045\r\n",
       {"ORDERS.240615103045"}},
      {kFmtU1, "size  date  time  name\r\n00004096 JUN-15-2024 10:30:45 A.TXT\r\n", {"A.TXT"}},
  };
  for (const Row& r : rows) {
    int code = -1;
    // Unlike the test above, this goes through detection, so the headings and carriage returns
    // must not lead to another format either.
    DirListing d = parse(r.text, code);
    EXPECT_EQ(code, r.code) << r.text;
    std::vector<std::string> names;
    for (const FtpEntry& e : d.entries) names.push_back(e.name);
    // Comparing whole lists catches an entry made from a heading, a lost line and a carriage
    // return left on a name.
    EXPECT_EQ(names, r.names) << r.text;
  }
}

// Listing times are local: the conversion equals mktime's, across the shifts
// of a one-hour and of a half-hour daylight-saving zone. Where a wall time
// occurs twice, either instant is right, so only the wall time is compared.
TEST(LocalTime, EqualsMktimeAcrossZoneShifts) {
  // The value is copied because the pointer from getenv may no longer be valid once setenv changes
  // the variable.
  const char* saved = getenv("TZ");
  std::string keep = saved ? saved : "";
  struct Zone {
    const char* tz;
    // The day before each change of clocks; the two days sampled from its midnight therefore
    // include the shift.
    int y, mo, d;
  } zones[] = {{"Europe/Berlin", 2024, 3, 30},
               {"Europe/Berlin", 2024, 10, 26},
               {"Australia/Lord_Howe", 2024, 4, 6},
               {"Australia/Lord_Howe", 2024, 10, 5}};
  for (const Zone& z : zones) {
    setenv("TZ", z.tz, 1);
    // localtime_r is not required to look at TZ again by itself, so the new zone is put in force
    // explicitly.
    tzset();
    struct tm start {};
    start.tm_year = z.y - 1900;
    start.tm_mon = z.mo - 1;
    start.tm_mday = z.d;
    start.tm_isdst = -1;
    const time_t from = mktime(&start);
    // A step of 433 seconds does not divide the hour, so the samples fall on varying minutes and
    // seconds. Two days of 86400 seconds give 400 samples.
    for (time_t t = from; t < from + 2 * 86400; t += 7 * 60 + 13) {
      struct tm f {};
      localtime_r(&t, &f);
      int64_t got =
          localToUnix(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
      struct tm m = f;
      // The flag that localtime_r filled in is cleared, so mktime has the same knowledge as
      // localToUnix: the wall time alone.
      m.tm_isdst = -1;
      const int64_t want = static_cast<int64_t>(mktime(&m));
      // A difference is acceptable where the clocks went back and a wall time exists twice.
      // Turning the result into local fields again must then still give the time that was asked
      // for.
      if (got == want) continue;
      struct tm g {};
      localFields(got, g);
      EXPECT_TRUE(g.tm_hour == f.tm_hour && g.tm_min == f.tm_min && g.tm_sec == f.tm_sec &&
                  g.tm_mday == f.tm_mday)
          << z.tz << " " << t;
    }
  }
  // An unset TZ and an empty one mean different things, so the saved pointer decides which to
  // restore. The checks above are EXPECT, which do not leave the function, so this part is reached
  // after a failure too.
  if (saved)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// A wall time is converted in the zone TZ names at the call, even when the
// same hour was just converted in another: a listing's time, and a file time
// of an archive (a DOS date and time, local), each in its zone.
TEST(LocalTime, FollowsAChangeOfZone) {
  const char* saved = getenv("TZ");
  std::string keep = saved ? saved : "";
  // 2024-06-15 12:34:56 in each zone (date -d, and 9 h and 2 h east of UTC).
  struct Zone {
    const char* tz;
    int64_t want;
  } const zones[] = {{"UTC", 1718454896}, {"Asia/Tokyo", 1718422496},
                     {"Europe/Berlin", 1718447696}, {"UTC", 1718454896}};
  // A DOS date packs years since 1980, the month and the day; the time packs hour, minute and
  // seconds halved. 28 therefore stands for 56 seconds, and an odd second could not be expressed
  // or compared here.
  const uint16_t dosDate = (2024 - 1980) << 9 | 6 << 5 | 15, dosTime = 12 << 11 | 34 << 5 | 28;
  for (const Zone& z : zones) {
    setenv("TZ", z.tz, 1);
    tzset();
    EXPECT_EQ(localToUnix(2024, 6, 15, 12, 34, 56), z.want) << z.tz;
    varnok::VarnokSysTime st;
    st.setFromDosDateTime(dosDate, dosTime);
    EXPECT_EQ(st.toFileTime().unixTime, z.want) << z.tz;
  }
  if (saved)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}
