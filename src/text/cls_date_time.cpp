/*
 * Holds one date and time in m_sysTime and translates it to and from timestamps, Unix, DOS, OLE,
 * NTP and tick values and ClsDtObj objects. The isLocal flag travels with the fields and says
 * which clock they are on. Several getters call toLocal or toGmt on m_sysTime itself, so reading a
 * value can change the stored form and not just the result. The helpers unixTime and timestampText
 * take no lock; their callers here hold it.
 */
#include "text/cls_date_time.h"

#include <cstring>
#include <new>
#include <string>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "text/cls_dt_obj.h"
#include "text/date_parser.h"

namespace varnok {

namespace {

void replaceAll(std::string& s, const char* what, const std::string& with) {
  size_t n = strlen(what);
  // The search resumes behind the inserted text, so a replacement that contains the token is not
  // expanded again. The token must not be empty, since an empty one is found at every position and
  // the loop would not end.
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, n, with);
}

std::string formatted(const char* format, uint16_t v) {
  char buf[16];
  // The formatter gets the address of v, not its value, so the format and the 16-bit type have to
  // change together.
  formatToBuffer1(buf, sizeof buf, format, &v);
  return buf;
}

}  // namespace

ClsDateTime* ClsDateTime::createNewCls() {
  return new (std::nothrow) ClsDateTime();
}

ClsDateTime::ClsDateTime() {
  m_classId = kClassId;
  // A new object starts at the current time in GMT, so it holds a usable date before any setter is
  // called.
  m_sysTime.setCurrentGmt();
}

ClsDateTime::~ClsDateTime() = default;

bool ClsDateTime::getSerialized(XString& out) {
  // Yields a local timestamp, whereas Serialize writes the GMT fields through a ClsDtObj.
  return GetAsTimestamp(true, out);
}

void ClsDateTime::setFromSysTime(const VarnokSysTime& t) {
  CritSecExitor cs(this);
  m_sysTime.copyFrom(t);
}

FileTime64 ClsDateTime::toFileTime() {
  CritSecExitor cs(this);
  return m_sysTime.toFileTime();
}

bool ClsDateTime::setFromTimestampText(bool isLocal, const StringBuffer& text) {
  CritSecExitor cs(this);
  return m_sysTime.setFromTimestampText(isLocal, text);
}

// Converts t in place before copying from it. Callers that pass m_sysTime therefore change its
// stored form and must hold the lock.
void ClsDateTime::fillDtObj(VarnokSysTime& t, bool local, ClsDtObj& out) {
  if (local)
    t.toLocal();
  else
    t.toGmt();
  out.m_month = t.month;
  out.m_day = t.day;
  out.m_year = t.year;
  out.m_hour = t.hour;
  out.m_minute = t.minute;
  out.m_second = t.second;
  // A GMT instant that the local-time model cannot convert stays GMT, and
  // says so.
  out.m_utc = !t.isLocal;
}

int64_t ClsDateTime::unixTime() {
  return m_sysTime.toUnixTime64();
}

bool ClsDateTime::AddDays(int n) {
  CritSecExitor cs(this);
  return m_sysTime.addDays(n);
}

bool ClsDateTime::AddSeconds(int n) {
  CritSecExitor cs(this);
  return m_sysTime.addSeconds(n);
}

void ClsDateTime::DeSerialize(XString& text) {
  ClsDtObj* obj = ClsDtObj::createNewCls();
  if (!obj) return;
  // Text that cannot be parsed leaves the current date unchanged. The temporary object is released
  // on both outcomes.
  if (obj->deSerialize(text.getUtf8())) SetFromDtObj(obj);
  obj->decRefCount();
}

// Positive when this date is the later one. The two locks are taken one after the other, never
// nested, so two threads comparing the same pair in opposite order cannot block each other. A null
// argument gives 0, the same as equal times.
int64_t ClsDateTime::DiffSeconds(ClsDateTime* other) {
  if (!other) return 0;
  int64_t mine, theirs;
  {
    CritSecExitor cs(this);
    mine = unixTime();
  }
  {
    CritSecExitor cs(other);
    theirs = other->unixTime();
  }
  return mine - theirs;
}

int64_t ClsDateTime::unitSeconds(int n, XString& units) {
  std::string u = units.getUtf8();
  while (!u.empty() && strchr(" \t\r\n", u.back())) u.pop_back();
  size_t start = u.find_first_not_of(" \t\r\n");
  u = start == std::string::npos ? "" : u.substr(start);
  for (char& c : u)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // Comes after trimming and lowercasing, so " Hours " is reduced to "hour" and n = 2 gives 7200.
  // Names that match none of the units below, the empty one included, count as seconds.
  if (!u.empty() && u.back() == 's') u.pop_back();
  // Widened before multiplying: in 32 bits, n * 86400 would overflow from 24856 days on.
  int64_t v = n;
  if (u == "minute") return v * 60;
  if (u == "hour") return v * 3600;
  if (u == "day") return v * 86400;
  return v;
}

bool ClsDateTime::ExpiresWithin(int n, XString& units) {
  CritSecExitor cs(this);
  // The limit is inclusive, and a date already past also counts as expiring within the span.
  return unixTime() <= currentUnixTime64() + unitSeconds(n, units);
}

ClsDateTime* ClsDateTime::LoadTaskResult(ClsTask* task) {
  if (!task) return nullptr;
  // The downcast relies on the task being asked for kClassId, the id that the constructor stores
  // in m_classId.
  return static_cast<ClsDateTime*>(task->GetResultObject(kClassId));
}

bool ClsDateTime::OlderThan(int n, XString& units) {
  CritSecExitor cs(this);
  // Strict comparison: a date exactly n units old is not yet older.
  return unixTime() < currentUnixTime64() - unitSeconds(n, units);
}

int64_t ClsDateTime::GetAsDateTimeTicks(bool local) {
  CritSecExitor cs(this);
  FileTime64 ft = m_sysTime.toFileTime();
  // The shift applies to the local ft, so m_sysTime keeps its form, unlike in GetAsDosDate.
  if (local) ft.toLocalClock();
  return ft.toDotNetTicks();
}

unsigned ClsDateTime::GetAsDosDate(bool local) {
  CritSecExitor cs(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "GetAsDosDate");
  logVersion(m_log);
  if (local)
    m_sysTime.toLocal();
  else
    m_sysTime.toGmt();
  uint16_t date = 0, time = 0;
  m_sysTime.toDosDateTime(local, date, time);
  // The date fills the high 16 bits and the time the low 16, the layout SetFromDosDate takes
  // apart. Noon on 2024-01-15 has date 0x582F and time 0x6000, giving 0x582F6000.
  return static_cast<unsigned>(date) << 16 | time;
}

bool ClsDateTime::GetAsIso8601(XString& format, bool local, XString& out) {
  CritSecExitor cs(this);
  VarnokSysTime& t = m_sysTime;
  if (local)
    t.toLocal();
  else
    t.toGmt();
  std::string s = format.getUtf8();
  // Tokens are case-sensitive, which is what separates MM for the month from mm for the minute.
  // The format YYYY-MM-DDThh:mm:ssTZD can give 2024-01-15T09:30:00Z.
  replaceAll(s, "YYYY", formatted("%04w", t.year));
  replaceAll(s, "MM", formatted("%02w", t.month));
  replaceAll(s, "DD", formatted("%02w", t.day));
  replaceAll(s, "hh", formatted("%02w", t.hour));
  replaceAll(s, "mm", formatted("%02w", t.minute));
  replaceAll(s, "ss", formatted("%02w", t.second));
  std::string zone = "Z";
  // A zero offset keeps the Z, whether the time is GMT or a local time that matches it.
  int minutes = t.isLocal ? t.getUtcOffsetSeconds() / 60 : 0;
  if (minutes != 0) {
    StringBuffer sb;
    _vnDateParser::appendZoneOffset(minutes, sb);
    zone = sb.getString();
  }
  replaceAll(s, "TZD", zone);
  out.setFromUtf8(s.c_str());
  return true;
}

double ClsDateTime::GetAsOleDate(bool local) {
  CritSecExitor cs(this);
  return m_sysTime.getOleDate(local);
}

bool ClsDateTime::GetAsRfc822(bool local, XString& out) {
  CritSecExitor cs(this);
  if (local)
    m_sysTime.toLocal();
  else
    m_sysTime.toGmt();
  StringBuffer sb;
  _vnDateParser::formatRfc822(m_sysTime, sb);
  out.setFromUtf8(sb.getString());
  return true;
}

void ClsDateTime::timestampText(bool local, StringBuffer& out) {
  _vnDateParser::formatIso8601(m_sysTime, local, false, out);
}

bool ClsDateTime::GetAsTimestamp(bool local, XString& out) {
  CritSecExitor cs(this);
  StringBuffer sb;
  timestampText(local, sb);
  out.setFromUtf8(sb.getString());
  return true;
}

unsigned ClsDateTime::GetAsUnixTime(bool local) {
  CritSecExitor cs(this);
  uint32_t t = m_sysTime.getUnixTime32();
  return local ? static_cast<uint32_t>(_vnDateParser::unixToLocalClock(t)) : t;
}

int64_t ClsDateTime::GetAsUnixTime64(bool local) {
  CritSecExitor cs(this);
  int64_t t = unixTime();
  return local ? _vnDateParser::unixToLocalClock(t) : t;
}

bool ClsDateTime::GetAsUnixTimeStr(bool local, XString& out) {
  StringBuffer sb;
  // Takes no lock of its own, as GetAsUnixTime64 holds it while reading.
  sb.appendInt64(GetAsUnixTime64(local));
  out.setFromUtf8(sb.getString());
  return true;
}

ClsDtObj* ClsDateTime::GetDtObj(bool local) {
  CritSecExitor cs(this);
  ClsDtObj* obj = ClsDtObj::createNewCls();
  // The new object goes to the caller, who receives null if it could not be allocated.
  if (obj) fillDtObj(m_sysTime, local, *obj);
  return obj;
}

bool ClsDateTime::Serialize(XString& out) {
  CritSecExitor cs(this);
  ClsDtObj* obj = ClsDtObj::createNewCls();
  if (!obj) {
    out.clear();
    return true;
  }
  // Asks for GMT fields, so the text does not depend on the local time zone; m_sysTime is
  // converted along the way.
  fillDtObj(m_sysTime, false, *obj);
  obj->Serialize(out);
  obj->decRefCount();
  return true;
}

bool ClsDateTime::SetFromCurrentSystemTime() {
  CritSecExitor cs(this);
  return m_sysTime.setCurrentGmt();
}

bool ClsDateTime::SetFromDateTimeTicks(bool local, int64_t ticks) {
  CritSecExitor cs(this);
  FileTime64 ft;
  ft.setFromDotNetTicks(ticks);
  ft.toSysTime(m_sysTime);
  // Ticks carry no zone. The flag is set after toSysTime has filled the fields, so it labels them
  // without shifting the clock.
  m_sysTime.isLocal = local;
  return true;
}

bool ClsDateTime::SetFromDosDate(bool local, unsigned dosDateTime) {
  CritSecExitor cs(this);
  m_sysTime.setFromDosDateTime(static_cast<uint16_t>(dosDateTime >> 16),
                               static_cast<uint16_t>(dosDateTime));
  m_sysTime.isLocal = local;
  return true;
}

bool ClsDateTime::SetFromDtObj(ClsDtObj* obj) {
  if (!obj) return false;
  // Holds both objects' locks, so the fields are copied from one consistent state of obj.
  CritSecPairExitor cs(this, obj);
  VarnokSysTime& t = m_sysTime;
  t.year = static_cast<uint16_t>(obj->m_year);
  t.month = static_cast<uint16_t>(obj->m_month);
  t.day = static_cast<uint16_t>(obj->m_day);
  t.hour = static_cast<uint16_t>(obj->m_hour);
  t.minute = static_cast<uint16_t>(obj->m_minute);
  t.second = static_cast<uint16_t>(obj->m_second);
  // The copied fields stop at seconds, so the old milliseconds are cleared instead of being mixed
  // into the new date.
  t.milliseconds = 0;
  // Must follow the year, month and day, from which it is derived.
  t.computeDayOfWeek();
  t.isLocal = !obj->m_utc;
  // Drops the daylight-saving answer cached for the previous date.
  t.cachedIsDst = -1;
  return true;
}

// The int is reread as unsigned and the addition wraps at 2^32: the count 2208988800 plus
// 2085978496 gives 0, which is 1970-01-01. Smaller counts land after that wrap, so 0 means
// 2036-02-07.
bool ClsDateTime::SetFromNtpTime(int ntpSeconds) {
  CritSecExitor cs(this);
  // NTP counts from 1900-01-01; 2085978496 is -2208988800 modulo 2^32.
  m_sysTime.setFromUnixTime32(false, static_cast<uint32_t>(ntpSeconds) + 2085978496u);
  return true;
}

bool ClsDateTime::SetFromOleDate(bool local, double oleDate) {
  CritSecExitor cs(this);
  return m_sysTime.setFromOleDate(local, oleDate);
}

bool ClsDateTime::SetFromRfc822(XString& text) {
  CritSecExitor cs(this);
  LogContextExitor ctx(this, "SetFromRfc822");
  // Clearing first means that a failed parse does not leave the earlier date in place.
  m_sysTime.clear();
  bool ok = _vnDateParser::parseRfc822Date(text.getUtf8(), m_sysTime, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsDateTime::SetFromTimestamp(XString& text) {
  CritSecExitor cs(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "SetFromTimestamp");
  logVersion(m_log);
  const char* s = text.getUtf8();
  if (!strchr(s, '-')) {
    std::string t = s;
    size_t a = t.find_first_not_of(" \t\r\n"), b = t.find_last_not_of(" \t\r\n");
    t = a == std::string::npos ? "" : t.substr(a, b - a + 1);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    // Accepts twelve digits and one closing character without separators: 240115093000Z becomes
    // 2024-01-15 09:30:00. If six numbers cannot be read, control falls through to the ISO 8601
    // parser.
    if (t.find(':') == std::string::npos && t.size() == 13 &&
        scanFormat6(t.c_str(), "%02d%02d%02d%02d%02d%02d", &y, &mo, &d, &h, &mi, &sec) == 6) {
      m_sysTime.clear();
      // Two-digit years from 71 are 19xx, below 71 20xx.
      m_sysTime.year = static_cast<uint16_t>(y >= 71 ? 1900 + y : 2000 + y);
      m_sysTime.month = static_cast<uint16_t>(mo);
      m_sysTime.day = static_cast<uint16_t>(d);
      m_sysTime.hour = static_cast<uint16_t>(h);
      m_sysTime.minute = static_cast<uint16_t>(mi);
      m_sysTime.second = static_cast<uint16_t>(sec);
      m_sysTime.computeDayOfWeek();
      return true;
    }
  }
  // Text with a hyphen, and whatever the compact form did not match, is parsed here from a cleared
  // value, so failure discards the previous date.
  m_sysTime.clear();
  StringBuffer sb(s);
  return _vnDateParser::parseIso8601(sb, m_sysTime, nullptr);
}

bool ClsDateTime::SetFromUnixTime(bool local, unsigned t) {
  CritSecExitor cs(this);
  m_sysTime.setFromUnixTime32(local, t);
  return true;
}

bool ClsDateTime::SetFromUnixTime64(bool local, int64_t t) {
  CritSecExitor cs(this);
  m_sysTime.setFromUnixTime64(local, t);
  return true;
}

int ClsDateTime::get_IsDst() {
  CritSecExitor cs(this);
  // Folds results other than 1 into 0, so the property reads as a plain yes or no.
  return m_sysTime.isDst() == 1 ? 1 : 0;
}

int ClsDateTime::get_UtcOffset() {
  CritSecExitor cs(this);
  return m_sysTime.getUtcOffsetSeconds();
}

}  // namespace varnok
