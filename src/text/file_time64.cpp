/*
 * Converts a time kept as whole signed seconds since 1970 to and from FILETIME, .NET ticks and
 * calendar fields. Both tick formats count 100 ns units from their own epoch, so output goes
 * through secondsToTicks, and input through a floor division that is followed by taking off the
 * epoch. The setters that take a number replace unixTime and leave the three flags alone, while
 * clear, copyFrom and setCurrentTime replace the flags too.
 */
#include "text/file_time64.h"

#include "text/date_parser.h"
#include "text/sys_time.h"

namespace varnok {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom0001To1970 = 62135596800LL;
// The years a SYSTEMTIME can carry: 0001-01-01 .. 30827-12-31 23:59:59.
constexpr int64_t kMinSysTimeUnix = -kSecondsFrom0001To1970;
constexpr int64_t kMaxSysTimeUnix = 910670515199LL;

// (seconds + offset) ticks; a value past the 64-bit range saturates instead
// of overflowing.
int64_t secondsToTicks(int64_t seconds, int64_t offset) {
  int64_t s, ticks;
  // The offsets passed in are positive, so an overflow in either step has the sign of seconds, and
  // that sign picks the end of the range.
  if (__builtin_add_overflow(seconds, offset, &s) ||
      __builtin_mul_overflow(s, kTicksPerSecond, &ticks))
    return seconds < 0 ? INT64_MIN : INT64_MAX;
  return ticks;
}

}  // namespace

void FileTime64::clear() {
  *this = FileTime64();
}

void FileTime64::copyFrom(const FileTime64& other) {
  *this = other;
}

void FileTime64::setFromFileTime(const platform::FILETIME& ft) {
  // Floor division keeps instants before 1970 in their own second. The epoch
  // is a whole number of seconds, so it is taken off after the division,
  // where no tick count can overflow.
  int64_t ticks = static_cast<int64_t>(platform::fileTimeToU64(ft));
  unixTime = platform::floorDiv(ticks, kTicksPerSecond) - platform::kSecondsFrom1601To1970;
}

void FileTime64::setFromFileTimeParts(uint32_t high, uint32_t low) {
  platform::FILETIME ft;
  ft.dwHighDateTime = high;
  ft.dwLowDateTime = low;
  setFromFileTime(ft);
}

platform::FILETIME FileTime64::toFileTime() const {
  int64_t ticks = secondsToTicks(unixTime, platform::kSecondsFrom1601To1970);
  // An instant before 1601 has negative ticks, which the cast wraps to a large unsigned value;
  // setFromFileTime casts back to signed and recovers it.
  return platform::u64ToFileTime(static_cast<uint64_t>(ticks));
}

uint32_t FileTime64::getFileTimeLow() const {
  return toFileTime().dwLowDateTime;
}

uint32_t FileTime64::getFileTimeHigh() const {
  return toFileTime().dwHighDateTime;
}

int64_t FileTime64::toDotNetTicks() const {
  return secondsToTicks(unixTime, kSecondsFrom0001To1970);
}

void FileTime64::setFromDotNetTicks(int64_t ticks) {
  unixTime = platform::floorDiv(ticks, kTicksPerSecond) - kSecondsFrom0001To1970;
}

void FileTime64::setFromUnixTimeNs(uint32_t seconds, uint32_t /*nanoseconds*/) {
  unixTime = seconds;
}

void FileTime64::toSysTime(VarnokSysTime& out) const {
  int64_t t = unixTime;
  if (t < kMinSysTimeUnix) t = kMinSysTimeUnix;
  if (t > kMaxSysTimeUnix) t = kMaxSysTimeUnix;
  platform::SYSTEMTIME st;
  platform::unixToSystemTime(t, &st);
  out.setFromSystemTime(st, false);
  // Assigned after setFromSystemTime, so this object's flags stand whatever that call set.
  out.hasTimeOfDay = hasTimeOfDay != 0;
  out.hasSeconds = hasSeconds != 0;
  out.fromUnknownTimezone = fromUnknownTimezone != 0;
}

int FileTime64::compare(const FileTime64& other) const {
  return unixTime < other.unixTime ? -1 : (unixTime > other.unixTime ? 1 : 0);
}

// Orders by the unsigned low 32 bits: -1 becomes 0xFFFFFFFF and sorts after 0, and times 2^32
// seconds apart compare equal.
int FileTime64::compareLow32(const FileTime64& a, const FileTime64& b) {
  uint32_t x = a.getUnixTime32(), y = b.getUnixTime32();
  return x < y ? -1 : (x > y ? 1 : 0);
}

void FileTime64::setCurrentTime() {
  VarnokSysTime now;
  now.setCurrentGmt();
  copyFrom(now.toFileTime());
}

// The shifted value is stored back in unixTime, so a second call shifts it again.
void FileTime64::toLocalClock() {
  unixTime = _vnDateParser::unixToLocalClock(unixTime);
}

}  // namespace varnok
