// The date helpers of LogBase: dates in RFC 822 style and the time of day,
// and the Log type's members that write them.
#include "core/cls_log.h"
#include "core/log_base.h"
#include "platform/system_time.h"
#include "text/date_parser.h"
#include "text/date_text_io.h"
#include "text/sys_time.h"

namespace varnok {

bool LogBase::logDataDateTime(const char* name, const VarnokSysTime& value) {
  if (m_suppress) return true;
  VarnokSysTime copy(value);
  StringBuffer sb;
  _vnDateParser::formatRfc822(copy, sb);
  return logData(name, sb.getString());
}

bool LogBase::logCurrentDateTime(const char* name, bool gmt) {
  if (m_suppress) return true;
  StringBuffer sb;
  if (gmt) {
    VarnokSysTime now;
    now.setCurrentGmt();
    _vnDateParser::formatRfc822(now, sb);
  } else {
    _vnDateParser::generateCurrentDateRFC822(sb);
  }
  return logData(name, sb.getString());
}

bool LogBase::logTimestamp(const char* name) {
  if (m_suppress) return true;
  platform::SYSTEMTIME st;
  platform::GetSystemTime(&st);
  datetext::TextArea a;
  datetext::Writer& w = a.w();
  w.num(st.wHour);
  w.ch(':');
  w.num2(st.wMinute);
  w.ch(':');
  w.num2(st.wSecond);
  w.ch('.');
  w.num(st.wMilliseconds, 3, true);
  return logData(name, a.c_str());
}

bool LogBase::logTimestampN(int n) {
  if (m_suppress) return true;
  datetext::TextArea a;
  a.w().str("Timestamp-");
  a.w().num(n);
  return logTimestamp(a.c_str());
}

void ClsLog::LogDateTime(XString& name, bool gmt) {
  CritSecExitor lock(this);
  m_log.logCurrentDateTime(name.getUtf8(), gmt);
}

void ClsLog::LogTimestamp(XString& name) {
  CritSecExitor lock(this);
  m_log.logTimestamp(name.getUtf8());
}

}  // namespace varnok
