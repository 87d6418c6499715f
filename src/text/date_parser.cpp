// The date readers of _vnDateParser: RFC 822 (with the obsolete zone names,
// the am/pm form and long US zone names) and ISO 8601 (extended and compact).
#include "text/date_parser.h"

#include <cstring>
#include <string>

#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/string_buffer.h"
#include "platform/system_time.h"
#include "text/date_text_io.h"
#include "text/sys_time.h"

namespace varnok {

using datetext::isBlank;
using datetext::isDigit;

namespace {

// Reads date text into a VarnokSysTime in GMT. The RFC 822 reader works on a lower-cased copy and
// moves one pointer through date, time and zone, gathering the parts in Rfc822Fields before it
// writes to the result; text shaped like ISO 8601 is handed to the other reader. parseIso8601 cuts
// the string at 'T' and at the offset sign and scans each piece. The two fail differently: most
// RFC 822 errors set the current local time, while ISO errors give a code and may leave the date
// filled in.
constexpr int kMinutesPerDay = 1440;

// Shared by two tables. In kZoneWords the second text is a numeric offset, in kLongZoneNames it is
// a short zone word that must itself be found in kZoneWords.
struct ZoneWord {
  const char* word;
  const char* offset;
};

// East offsets have no plus sign, because readZone accepts only a leading minus.
const ZoneWord kZoneWords[] = {
    {"ut", "0000"},   {"gmt", "0000"},  {"z", "0000"},    {"est", "-0500"}, {"edt", "-0400"},
    {"cst", "-0600"}, {"cdt", "-0500"}, {"mst", "-0700"}, {"mdt", "-0600"}, {"pst", "-0800"},
    {"pdt", "-0700"}, {"a", "-0100"},   {"m", "-1200"},   {"n", "0100"},    {"y", "1200"}};

const ZoneWord kLongZoneNames[] = {
    {"eastern standard time", "est"},  {"central standard time", "cst"},
    {"mountain standard time", "mst"}, {"pacific standard time", "pst"},
    {"eastern daylight time", "edt"},  {"central daylight time", "cdt"},
    {"mountain daylight time", "mdt"}, {"pacific daylight time", "pdt"}};

const char* zoneOffsetText(const std::string& word) {
  for (const auto& z : kZoneWords)
    if (word == z.word) return z.offset;
  // An unknown zone word counts as GMT and is not an error.
  return "0000";
}

void skipBlanks(const char*& p) {
  while (isBlank(*p)) ++p;
}

void skipBlanksAndHyphens(const char*& p) {
  while (isBlank(*p) || *p == '-') ++p;
}

bool endsWord(char c, bool lineFeedToo) {
  return c == 0 || isBlank(c) || c == '-' || (lineFeedToo && c == '\n');
}

// A run of at most `max` digits; false when a further digit follows.
bool readDigitRun(const char*& p, int max, int& value, int& count) {
  value = 0;
  count = 0;
  while (isDigit(*p)) {
    if (count == max) return false;
    value = value * 10 + (*p++ - '0');
    ++count;
  }
  return true;
}

// The month word: up to a blank, line feed, hyphen or the end, at most 5.
bool readMonthWord(const char*& p, std::string& word) {
  word.clear();
  while (!endsWord(*p, true)) {
    if (word.size() == 5) return false;
    word += *p++;
  }
  return true;
}

// Only the first three letters count, so "sept" gives 9. The first list is searched in full before
// the second, and 0 means no match.
int monthFromWord(const std::string& word) {
  if (word.size() < 3) return 0;
  for (int i = 0; i < 12; ++i)
    if (word.compare(0, 3, _vnDateParser::kMonthAbbrevLower[i]) == 0) return i + 1;
  for (int i = 0; i < 12; ++i)
    if (word.compare(0, 3, _vnDateParser::kMonthAbbrevLower2[i]) == 0) return i + 1;
  return 0;
}

std::string readZoneWord(const char*& p) {
  std::string word;
  while (*p && !isBlank(*p) && *p != '\r' && *p != '\n') word += *p++;
  return word;
}

// Numeric zone: [-]hhmm, [-]hh:mm or [-]h; false when none of them reads.
bool readZone(const char* p, bool& negative, int32_t& hours, int32_t& minutes) {
  negative = *p == '-';
  if (negative) ++p;
  hours = minutes = 0;
  // The order matters. "0530" reads as 5 and 30 at once; "05:30" stops at the colon here and is
  // read by the next form; a lone "5" falls through to the last one as hours.
  if (scanFormat2(p, "%02d%02d", &hours, &minutes) == 2) return true;
  if (scanFormat2(p, "%02d:%02d", &hours, &minutes) == 2) return true;
  minutes = 0;
  return scanFormat1(p, "%d", &hours) == 1;
}

struct Rfc822Fields {
  int dayOfWeek = 0;
  int day = 0;
  int month = 0;
  int year = 0;
  // The number of digits as written tells the year "50" from "0050", which have the same value.
  int yearDigits = 0;
  int32_t hour = 0, minute = 0, second = 0;
  std::string monthWord;
  std::string zone;
};

// Reads the date part (steps up to the time); nullptr when a silent
// failure ends the text, else the error text or "" on success.
const char* readRfc822Date(const char*& p, Rfc822Fields& f, bool& silent) {
  silent = false;
  skipBlanks(p);
  // The comma expression sets silent and returns nullptr, so the caller must test silent before it
  // looks at the text behind the pointer.
  if (!*p) return silent = true, nullptr;
  for (int i = 0; i < 7; ++i) {
    // Three letters are enough to match, so full weekday names work as well. The rest of the word
    // is skipped up to a blank, including a comma attached to it; the test for ',' below handles
    // one that stands alone.
    if (strncmp(p, _vnDateParser::kDayAbbrevLower[i], 3) != 0) continue;
    f.dayOfWeek = i;
    while (*p && !isBlank(*p)) ++p;
    skipBlanks(p);
    if (!*p) return silent = true, nullptr;
    if (*p == ',') {
      ++p;
      skipBlanks(p);
      if (!*p) return silent = true, nullptr;
    }
    break;
  }
  int count = 0;
  // Both orders are read: "12 jan 2024" or "12-jan-2024" here, "jan 12 2024" in the other branch.
  if (isDigit(*p)) {
    if (!readDigitRun(p, 3, f.day, count))
      return "parseRfc822Date: day part contains non-numeric chars";
    if (f.day < 1 || f.day > 31) return "parseRfc822Date: day out of range (1-31)";
    skipBlanksAndHyphens(p);
    if (!readMonthWord(p, f.monthWord)) return "parseRfc822Date: month string is too long";
  } else {
    if (!readMonthWord(p, f.monthWord)) return "parseRfc822Date: month string is too long";
    skipBlanksAndHyphens(p);
    if (!readDigitRun(p, 3, f.day, count))
      return "parseRfc822Date: day part contains non-numeric chars";
  }
  skipBlanksAndHyphens(p);
  if (!readDigitRun(p, 6, f.year, f.yearDigits)) return "parseRfc822Date: year string is too long";
  skipBlanks(p);
  return "";
}

// Reads the time, the am/pm word and the zone word.
const char* readRfc822Time(const char*& p, Rfc822Fields& f) {
  f.second = 0;
  // Two numbers are enough, so seconds may be missing and stay 0. The loop below then steps over
  // the whole time word.
  if (scanFormat3(p, "%d:%d:%d", &f.hour, &f.minute, &f.second) < 2)
    return "parseRfc822Date: HH:MM:SS not found";
  while (*p && !isBlank(*p)) ++p;
  skipBlanks(p);
  // The plus is dropped because readZone knows only a minus; "+0200" goes on as "0200". A missing
  // zone becomes "gmt".
  if (*p == '+') {
    ++p;
    skipBlanks(p);
  }
  f.zone = readZoneWord(p);
  if (f.zone.empty()) f.zone = "gmt";
  return "";
}

void applyAmPm(const char*& p, Rfc822Fields& f) {
  if (f.zone != "pm" && f.zone != "am") return;
  // 3 pm becomes 15, while 12 pm stays 12.
  if (f.zone == "pm" && f.hour < 12) f.hour += 12;
  skipBlanks(p);
  if (*p == '+') ++p;
  skipBlanks(p);
  // Marks the start of the remaining text, since the long names have several words and
  // readZoneWord takes only the first. The whole remainder must match: "eastern standard time"
  // gives "est", which zoneOffsetText later turns into -0500.
  const char* rest = p;
  f.zone = readZoneWord(p);
  if (f.zone.empty()) f.zone = "gmt";
  if (f.zone != "eastern" && f.zone != "central" && f.zone != "pacific" && f.zone != "mountain")
    return;
  for (const auto& n : kLongZoneNames)
    if (strcmp(rest, n.word) == 0) f.zone = n.offset;
}

// Returns false in every case, so callers can return its result directly. A null error means that
// the cause is already logged. The value is set to the current local time, so it holds a real date
// even after a failure.
bool failRfc822(LogBase& log, const char* error, VarnokSysTime& value) {
  if (error) log.logError(error);
  log.logError("Returning current date/time");
  value.setCurrentLocal();
  return false;
}

// Moves a calendar date by whole days (month and year carried).
void shiftDate(int32_t& year, int32_t& month, int32_t& day, int64_t days) {
  int64_t y;
  unsigned m, d;
  platform::civilFromDays(platform::daysFromCivil(year, month, day) + days, y, m, d);
  year = static_cast<int32_t>(y);
  month = static_cast<int32_t>(m);
  day = static_cast<int32_t>(d);
}

}  // namespace

bool _vnDateParser::parseRfc822Date(const char* text, VarnokSysTime& value, LogBase& log) {
  if (!text) return failRfc822(log, "parseRfc822Date: empty string", value);
  if (log.verbose()) log.logData("parseRfc822Date", text);

  char work[200];
  size_t n = 0;
  // A leading quote makes the copy drop every quote in the text. At most 199 characters are kept;
  // the rest is ignored.
  bool unquote = text[0] == '"';
  for (const char* s = text; *s && n < sizeof(work) - 1; ++s)
    if (!(unquote && *s == '"')) work[n++] = *s;
  work[n] = 0;

  // This test comes before the lower-casing, as it looks for a capital 'T' and parseIso8601 does
  // too. An error there does not put the current date in value.
  if (n > 10 && work[4] == '-' && work[7] == '-' && work[10] == 'T') {
    StringBuffer sb(work);
    return parseIso8601(sb, value, nullptr);
  }
  for (size_t i = 0; i < n; ++i)
    if (work[i] >= 'A' && work[i] <= 'Z') work[i] = static_cast<char>(work[i] + 32);

  const char* p = work;
  Rfc822Fields f;
  bool silent = false;
  const char* err = readRfc822Date(p, f, silent);
  // Text that ends before the date has really begun returns false with nothing logged as an error
  // and value untouched. err is null then, so this test must precede *err.
  if (silent) return false;
  if (*err) return failRfc822(log, err, value);

  f.month = monthFromWord(f.monthWord);
  if (f.month == 0) {
    log.logError("parseRfc822Date: invalid month abbreviation");
    log.logData("monthAbbrev", f.monthWord.c_str());
    return failRfc822(log, nullptr, value);
  }
  // Two- and three-digit years: 50 and above are 19xx, below 50 are 20xx. A
  // year written with four digits is taken as written.
  if (f.yearDigits < 4 && f.year < 1900) f.year += f.year >= 50 ? 1900 : 2000;

  err = readRfc822Time(p, f);
  if (*err) return failRfc822(log, err, value);
  if (log.verbose()) log.logData("zoneStr", f.zone.c_str());
  applyAmPm(p, f);

  const char* zone = f.zone.c_str();
  // A zone that starts with a digit or a minus is read as a number; anything else is looked up as
  // a word.
  if (zone[0] != '-' && !isDigit(zone[0])) zone = zoneOffsetText(f.zone);
  bool negative;
  int32_t zh, zm;
  if (!readZone(zone, negative, zh, zm))
    return failRfc822(log, "parseRfc822Date: invalid timezone", value);

  value.year = static_cast<uint16_t>(f.year);
  value.month = static_cast<uint16_t>(f.month);
  value.day = static_cast<uint16_t>(f.day);
  value.dayOfWeek = static_cast<uint16_t>(f.dayOfWeek);
  value.hour = static_cast<uint16_t>(f.hour);
  value.minute = static_cast<uint16_t>(f.minute);
  value.second = static_cast<uint16_t>(f.second);
  value.milliseconds = 0;
  // The fields still hold the clock of the written zone. They are marked as GMT only to get a
  // second count, which the offset then corrects.
  value.isLocal = false;
  int64_t t = value.toUnixTime64();
  int64_t offset = static_cast<int64_t>(zh) * 3600 + zm * 60;
  if (offset < 0) offset = 0;
  // West of GMT the offset is added: 10:00 -0500 has an offset of 18000 seconds and becomes 15:00
  // GMT. The sign lives in negative, so offset itself must not be below zero.
  t += negative ? offset : -offset;
  value.setGmtFromUnix(t);
  return true;
}

// Codes: 1 for an unreadable date, 2 for no 'T', 3 for an unreadable time, 4 for an unreadable
// offset, 0 for success. From code 2 on, the date as written is already in value.
bool _vnDateParser::parseIso8601(const StringBuffer& text, VarnokSysTime& value,
                                 int32_t* errorCode) {
  int32_t unused = 0;
  int32_t& err = errorCode ? *errorCode : unused;
  err = 0;
  value.milliseconds = 0;
  value.dayOfWeek = 0;
  const char* s = text.getString();
  if (!s) s = "";
  const char* t = strchr(s, 'T');

  // Date: YYYY-MM-DD, or the compact YYYYMMDD.
  std::string date(s, t ? static_cast<size_t>(t - s) : strlen(s));
  for (char& c : date)
    if (c == '-') c = ' ';
  int32_t year = 0, month = 0, day = 0;
  int got = scanFormat3(date.c_str(), "%d%d%d", &year, &month, &day);
  // "20240115" is read by the first scan as a single number, and only then are fixed widths tried.
  // With hyphens turned to blanks, "2024-01-15" gives three numbers at once.
  if (got == 1) got = scanFormat3(date.c_str(), "%04d%02d%02d", &year, &month, &day);
  if (got < 3) return err = 1, false;
  value.year = static_cast<uint16_t>(year);
  value.month = static_cast<uint16_t>(month);
  value.day = static_cast<uint16_t>(day);
  value.computeDayOfWeek();
  value.cachedIsDst = -1;
  // A date without a time returns false, yet year, month, day and weekday are set and usable;
  // hour, minute and second keep their earlier values.
  if (!t) return err = 2, false;

  // Time: hh:mm:ss or the compact hhmmss, a fraction ignored.
  std::string after(t + 1);
  // Cuts the time off before either offset sign, so that the digits of the offset are not read as
  // part of it.
  std::string time = after.substr(0, after.find('-'));
  time = time.substr(0, time.find('+'));
  if (!time.empty() && time.back() == 'Z') time.pop_back();
  for (char& c : time)
    if (c == ':') c = ' ';
  int32_t hour = 0, minute = 0, second = 0;
  // "10:20:30.5" gives three numbers, and the scan ends at the point. The compact "102030" gives
  // one and is read again with fixed widths.
  if (scanFormat3(time.c_str(), "%d%d%d", &hour, &minute, &second) < 3 &&
      scanFormat3(time.c_str(), "%02d%02d%02d", &hour, &minute, &second) < 3)
    return err = 3, false;

  // Offset: +hh:mm, -hhmm, +hh.
  int64_t offsetMinutes = 0;
  size_t sign = after.find('+');
  // after starts behind the 'T', so a hyphen in it belongs to the offset and not to the date.
  if (sign == std::string::npos) sign = after.find('-');
  if (sign != std::string::npos) {
    std::string off;
    for (char c : after.substr(sign))
      if (c != ':' && c != '+') off += c;
    // The colon and plus were dropped, so "+05:30" is now "0530" and only a minus can stand in
    // front.
    bool negative = !off.empty() && off[0] == '-';
    const char* o = off.c_str() + (negative ? 1 : 0);
    int32_t oh = 0, om = 0;
    if (scanFormat2(o, "%02d%02d", &oh, &om) < 2) {
      // The failed scan may have written to om, so it is cleared before a bare hour such as "05"
      // is read.
      om = 0;
      if (scanFormat1(o, "%d", &oh) < 1) return err = 4, false;
    }
    offsetMinutes = (static_cast<int64_t>(oh) * 60 + om) * (negative ? -1 : 1);
  }
  int64_t minutes = static_cast<int64_t>(hour) * 60 + minute - offsetMinutes;
  // Flooring is needed for times that fall before midnight. 01:00+02:00 gives 60 - 120 = -60, so
  // the shift is -1 and 1380 minutes remain: 23:00 on the day before. Plain division would give 0
  // and leave the minutes negative.
  int64_t dayShift = platform::floorDiv(minutes, kMinutesPerDay);
  minutes -= dayShift * kMinutesPerDay;
  if (dayShift != 0) shiftDate(year, month, day, dayShift);

  value.year = static_cast<uint16_t>(year);
  value.month = static_cast<uint16_t>(month);
  value.day = static_cast<uint16_t>(day);
  // The shift can change the day, so the weekday worked out above may no longer fit and is
  // computed again after the new date is stored.
  value.computeDayOfWeek();
  value.hour = static_cast<uint16_t>(minutes / 60);
  value.minute = static_cast<uint16_t>(minutes % 60);
  value.second = static_cast<uint16_t>(second);
  value.isLocal = false;
  value.cachedIsDst = -1;
  return true;
}

}  // namespace varnok
