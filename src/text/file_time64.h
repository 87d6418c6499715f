// FileTime64: whole seconds since 1970-01-01 00:00:00 UTC with the three
// quality flags of a date, the compact form of a date-time value that file
// records embed and that comparisons and arithmetic use.
#pragma once

#include <cstdint>

#include "platform/system_time.h"

namespace varnok {

class LogBase;
class VarnokSysTime;

class FileTime64 {
 public:
  int64_t unixTime = 0;
  uint8_t hasTimeOfDay = 1;
  uint8_t hasSeconds = 1;
  uint8_t fromUnknownTimezone = 0;

  FileTime64() = default;

  void clear();
  void copyFrom(const FileTime64& other);

  void setFromFileTime(const platform::FILETIME& ft);
  void setFromFileTimeParts(uint32_t high, uint32_t low);
  platform::FILETIME toFileTime() const;
  uint32_t getFileTimeLow() const;
  uint32_t getFileTimeHigh() const;

  int64_t toDotNetTicks() const;
  void setFromDotNetTicks(int64_t ticks);
  // The nanoseconds are dropped: the record keeps whole seconds.
  void setFromUnixTimeNs(uint32_t seconds, uint32_t nanoseconds);
  uint32_t getUnixTime32() const { return static_cast<uint32_t>(unixTime); }

  // The GMT fields of this time (milliseconds 0), with the three flags.
  void toSysTime(VarnokSysTime& out) const;

  int compare(const FileTime64& other) const;
  static int compareLow32(const FileTime64& a, const FileTime64& b);

  void setCurrentTime();
  // Replaces the Unix time by its local clock (the Unix time shifted by the
  // zone's offset at that instant).
  void toLocalClock();

  void logToContext(const char* name, LogBase& log) const;
};

}  // namespace varnok
