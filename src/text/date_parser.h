// _vnDateParser: the date texts of the library (RFC 822, ISO 8601, the US
// month/day/year form), a strftime-like formatter, and the day-number, OLE
// date and local-time helpers behind VarnokSysTime. Stateless: callers use
// the static operations.
#pragma once

#include <cstdint>
#include <ctime>

namespace varnok {

class DataBuffer;
class FileTime64;
class LogBase;
class StringBuffer;
class VarnokSysTime;

class _vnDateParser {
 public:
  _vnDateParser() = default;
  virtual ~_vnDateParser() = default;

  // Name tables (index = day of week, or month - 1).
  static const char* const kDayAbbrev[7];
  static const char* const kDayAbbrevLower[7];
  static const char* const kDayFull[7];
  static const char* const kMonthAbbrev[12];
  static const char* const kMonthAbbrevLower[12];
  static const char* const kMonthAbbrevLower2[12];
  static const char* const kMonthFull[12];
  static const uint16_t kDaysBeforeMonth[13];

  // Text forms.
  static bool formatRfc822(VarnokSysTime& value, StringBuffer& out);
  static bool generateCurrentGmtDateRFC822(StringBuffer& out, LogBase& log);
  static bool generateCurrentDateRFC822(StringBuffer& out);
  static bool formatIso8601(VarnokSysTime& value, bool local, bool fraction, StringBuffer& out);
  static bool formatIso8601Gmt(VarnokSysTime& value, StringBuffer& out);
  static bool currentLocalIso8601(StringBuffer& out);
  static bool formatUsDateTime(const FileTime64& t, StringBuffer& out);
  // Writes at most end - out bytes and no terminator; returns the position
  // after the last byte written.
  static char* formatTm(const char* format, const struct tm& tm, char* out, char* end);
  static void appendZoneOffset(int minutes, StringBuffer& out);
  static void appendZoneOffsetColon(int minutes, StringBuffer& out);
  static int32_t currentUtcOffsetSeconds();

  static bool parseRfc822Date(const char* text, VarnokSysTime& value, LogBase& log);
  static bool parseIso8601(const StringBuffer& text, VarnokSysTime& value,
                           int32_t* errorCode = nullptr);

  // Calendar helpers.
  static int fixInvalidFields(VarnokSysTime& value);
  static int dayOfWeek(int year, int month, int day);
  static bool isLeapYear(int year);
  static int32_t numDaysOld(VarnokSysTime& value);

  // The runtime's local-time model.
  static bool unixToLocalTm(int64_t t, struct tm* out);
  static int64_t localTmToUnix(struct tm* tm);
  static int64_t unixToLocalClock(int64_t t);

  // OLE automation dates: days since 1899-12-30 00:00, time of day as the
  // fraction (negative dates count the fraction away from zero).
  static int32_t oleDateToDayNumber(double x);
  static bool oleDateFromFields(int year, int month, int day, int hour, int minute, int second,
                                double& out);
  static bool oleDateToTm(double x, struct tm& out);
  static double toLocalOleDate(VarnokSysTime& value);
  static void setFromLocalOleDate(VarnokSysTime& value, double x);

  // The current time as a little-endian FILETIME in 8 bytes (low word
  // first), as NTLMv2 time stamps carry it.
  static bool appendCurrentFileTime(DataBuffer& out);
};

}  // namespace varnok
