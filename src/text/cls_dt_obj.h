// ClsDtObj: the public class of the DtObj type, a plain broken-down date
// (year, month, day, hour, minute, second and a UTC flag) with a one-line
// text form of seven numbers. Its fields are not validated when set; only
// Serialize clamps them.
#pragma once

#include "core/cls_base.h"

namespace varnok {

class StringBuffer;
class XString;

class ClsDtObj : public ClsBase {
 public:
  // Its members only compute on its own fields: the frame takes its lock around each.
  static constexpr bool kFrameLocksMembers = true;
  static constexpr int kClassId = 7;
  static ClsDtObj* createNewCls();

  ClsDtObj();
  ~ClsDtObj() override;

  bool getSerialized(XString& out) override;

  int get_Year() { return m_year; }
  void put_Year(int v) { m_year = v; }
  int get_Month() { return m_month; }
  void put_Month(int v) { m_month = v; }
  int get_Day() { return m_day; }
  void put_Day(int v) { m_day = v; }
  int get_Hour() { return m_hour; }
  void put_Hour(int v) { m_hour = v; }
  int get_Minute() { return m_minute; }
  void put_Minute(int v) { m_minute = v; }
  int get_Second() { return m_second; }
  void put_Second(int v) { m_second = v; }
  // The struct tm forms are offsets of the fields; at the ends of the int
  // range they wrap (32-bit two's complement) rather than overflow.
  int get_StructTmMonth() { return wrapAdd(m_month, -1); }
  void put_StructTmMonth(int v) { m_month = wrapAdd(v, 1); }
  int get_StructTmYear() { return wrapAdd(m_year, -1900); }
  void put_StructTmYear(int v) { m_year = wrapAdd(v, 1900); }
  bool get_Utc() { return m_utc; }
  void put_Utc(bool b) { m_utc = b; }

  // Clamps the fields in place and writes "year month day hour minute
  // second utc".
  bool Serialize(XString& out);
  void DeSerialize(XString& text);

  void serialize(StringBuffer& out);
  // True only when all seven numbers were read; the fields read before a
  // failure stay stored.
  bool deSerialize(const char* text);

  static int wrapAdd(int v, int d) {
    return static_cast<int>(static_cast<unsigned>(v) + static_cast<unsigned>(d));
  }

  int m_month = 1;
  int m_day = 1;
  int m_year = 1900;
  int m_hour = 0;
  int m_minute = 0;
  int m_second = 0;
  bool m_utc = false;
};

}  // namespace varnok
