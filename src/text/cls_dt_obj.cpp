/*
 * Turns a broken-down date into a line of seven numbers and reads such a line back. Writing first
 * forces the stored fields into range, so it changes the object, while reading stores the numbers
 * as they come and leaves their clamping to the next write.
 */
#include "text/cls_dt_obj.h"

#include <new>

#include "core/os_helpers.h"
#include "core/string_buffer.h"
#include "core/xstring.h"

namespace varnok {

namespace {

int clampInt(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

ClsDtObj* ClsDtObj::createNewCls() {
  return new (std::nothrow) ClsDtObj();
}

ClsDtObj::ClsDtObj() {
  m_classId = kClassId;
}

ClsDtObj::~ClsDtObj() = default;

bool ClsDtObj::getSerialized(XString& out) {
  return Serialize(out);
}

void ClsDtObj::serialize(StringBuffer& out) {
  m_year = clampInt(m_year, 1, 9999);
  m_month = clampInt(m_month, 1, 12);
  // The day is clamped without a look at the month, so 31 February goes out as it is.
  m_day = clampInt(m_day, 1, 31);
  m_hour = clampInt(m_hour, 0, 23);
  m_minute = clampInt(m_minute, 0, 59);
  m_second = clampInt(m_second, 0, 59);
  int utc = m_utc ? 1 : 0;
  char buf[100];
  formatToBuffer7(buf, sizeof buf, "%d %d %d %d %d %d %d", &m_year, &m_month, &m_day, &m_hour,
                  &m_minute, &m_second, &utc);
  out.append(buf);
}

bool ClsDtObj::Serialize(XString& out) {
  StringBuffer sb;
  serialize(sb);
  out.setFromUtf8(sb.getString());
  return true;
}

bool ClsDtObj::deSerialize(const char* text) {
  int utc = 0;
  int n = scanFormat7(text, "%d %d %d %d %d %d %d", &m_year, &m_month, &m_day, &m_hour, &m_minute,
                      &m_second, &utc);
  // The flag changes only after a complete read.
  if (n == 7) m_utc = utc != 0;
  return n == 7;
}

void ClsDtObj::DeSerialize(XString& text) {
  deSerialize(text.getUtf8());
}

}  // namespace varnok
