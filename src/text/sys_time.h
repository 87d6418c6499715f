// VarnokSysTime: the date-time value that every date interface carries. The
// first eight fields are a SYSTEMTIME; isLocal says whether they are GMT or
// the machine's local time; three flags describe what the source gave; the
// daylight-saving state is cached until the fields change.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/varnok_object.h"
#include "platform/system_time.h"
#include "text/file_time64.h"

namespace varnok {

class LogBase;
class StringBuffer;
class XString;

class VarnokSysTime : public VarnokObject {
 public:
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
  bool isLocal = false;
  bool hasTimeOfDay = true;
  bool hasSeconds = true;
  bool fromUnknownTimezone = false;
  int32_t cachedIsDst = -1;

  VarnokSysTime() = default;
  VarnokSysTime(const VarnokSysTime&) = default;
  VarnokSysTime& operator=(const VarnokSysTime&) = default;
  ~VarnokSysTime() override = default;
  uint32_t getAllocatedSize() const override { return 0; }

  bool clear();
  void copyFrom(const VarnokSysTime& other) { *this = other; }
  bool setCurrentGmt() { return setCurrent(false); }
  bool setCurrentLocal() { return setCurrent(true); }
  bool setCurrent(bool local);

  platform::SYSTEMTIME toSystemTime() const;
  void setFromSystemTime(const platform::SYSTEMTIME& st, bool local);
  void setFromTm(bool local, const struct tm& tm);

  FileTime64 toFileTime() const;
  int64_t toUnixTime64() const { return toFileTime().unixTime; }
  uint32_t getUnixTime32() const { return static_cast<uint32_t>(toUnixTime64()); }
  void setFromUnixTime32(bool local, uint32_t t);
  // As setFromUnixTime32 for a signed 64-bit Unix time.
  void setFromUnixTime64(bool local, int64_t t);

  void toGmt();
  void toLocal();
  int32_t isDst();
  int32_t getUtcOffsetSeconds() const;

  // Exact calendar arithmetic over 1601 to 9999; false (unchanged) past it.
  bool addDays(int32_t n);
  bool addSeconds(int32_t n);
  void addOneSecond();
  int daysInMonth();

  double getOleDate(bool local);
  bool setFromOleDate(bool local, double x);
  int32_t numDaysOld();
  bool isAfter(VarnokSysTime& other);

  void toDosDateTime(bool local, uint16_t& dosDate, uint16_t& dosTime);
  void setFromDosDateTime(uint16_t dosDate, uint16_t dosTime);

  bool setFromAsn1TimeText(const char* text, bool fourDigitYear);
  bool setFromUtcTimeText(const char* text);
  bool setFromTimestampText(bool local, const StringBuffer& text);
  bool setFromRfc822(const char* text, LogBase& log);

  void getRfc822Sb(StringBuffer& out);
  void getRfc822String(XString& out);
  void getCompactIsoGmt(StringBuffer& out) const;
  void logToContext(const char* name, LogBase& log) const;

  // The Unix time of the eight fields read as GMT, carried arithmetically
  // when a field is out of range.
  int64_t fieldsAsGmtUnix() const;
  bool shiftFields(int64_t seconds);
  // The Unix time of the fields read as local time; -1 when the runtime's
  // local-time model cannot convert them.
  int64_t fieldsAsLocalUnix() const;
  // The fields as a broken-down time (tm_isdst -1: the zone rules decide).
  struct tm fieldsAsTm() const;
  // Sets the GMT fields of a Unix time (through FileTime64: milliseconds 0,
  // flags to their defaults).
  void setGmtFromUnix(int64_t t);
  // Sets the day of week from the date.
  void computeDayOfWeek();
};

}  // namespace varnok
