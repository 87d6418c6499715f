// The date helpers of LogBase: dates in RFC 822 style and the time of day,
// and the Log type's members that write them.
#include "core/cls_log.h"
#include "core/log_base.h"
#include "platform/system_time.h"
#include "text/date_parser.h"
#include "text/date_text_io.h"
#include "text/sys_time.h"
#include "text/text_ops.h"

namespace varnok {

bool logDataDateTime(LogBase& self, const char* name, const VarnokSysTime& value) {
  if (self.suppressed()) return true;
  // The formatter works on a copy, so the caller's value cannot change through it.
  VarnokSysTime copy(value);
  StringBuffer sb;
  _vnDateParser::formatRfc822(copy, sb);
  return self.logData(name, sb.getString());
}

bool logCurrentDateTime(LogBase& self, const char* name, bool gmt) {
  if (self.suppressed()) return true;
  StringBuffer sb;
  if (gmt) {
    VarnokSysTime now;
    now.setCurrentGmt();
    _vnDateParser::formatRfc822(now, sb);
  } else {
    // Without gmt, reading the clock and formatting are both left to the date parser.
    _vnDateParser::generateCurrentDateRFC822(sb);
  }
  return self.logData(name, sb.getString());
}

bool logTimestamp(LogBase& self, const char* name) {
  if (self.suppressed()) return true;
  platform::SYSTEMTIME st;
  platform::GetSystemTime(&st);
  datetext::TextArea a;
  // w refers to a writer inside a, so the pieces written below collect in a, which has to live
  // until logData has returned.
  datetext::Writer& w = a.w();
  w.num(st.wHour);
  w.ch(':');
  w.num2(st.wMinute);
  w.ch(':');
  w.num2(st.wSecond);
  w.ch('.');
  w.num(st.wMilliseconds, 3, true);
  return self.logData(name, a.c_str());
}

bool logTimestampN(LogBase& self, int n) {
  // logTimestamp makes the same check, but testing here first avoids building a label that would
  // not be used.
  if (self.suppressed()) return true;
  datetext::TextArea a;
  // For n = 3 the entry is named "Timestamp-3".
  a.w().str("Timestamp-");
  a.w().num(n);
  return logTimestamp(self, a.c_str());
}

void ClsLog::LogDateTime(XString& name, bool gmt) {
  // The lock covers both reading the clock and writing the entry.
  CritSecExitor lock(this);
  logCurrentDateTime(m_log, name.getUtf8(), gmt);
}

void ClsLog::LogTimestamp(XString& name) {
  CritSecExitor lock(this);
  logTimestamp(m_log, name.getUtf8());
}

}  // namespace varnok
