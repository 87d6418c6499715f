// ClsDateTime: the public class of the VnDateTime type and the date object
// that every subsystem returning a date to Python creates. It holds one
// VarnokSysTime (the current GMT time from construction) and offers its
// conversions and text forms; every operation runs under the object lock.
#pragma once

#include <cstdint>

#include "core/cls_base.h"
#include "text/sys_time.h"

namespace varnok {

class ClsDtObj;
class ClsTask;
class StringBuffer;
class XString;

class ClsDateTime : public ClsBase {
 public:
  static constexpr int kClassId = 6;
  static ClsDateTime* createNewCls();

  ClsDateTime();
  ~ClsDateTime() override;

  // The local time stamp (GetAsTimestamp with local true).
  bool getSerialized(XString& out) override;

  // ---- Engine operations ----
  VarnokSysTime& getSysTime() { return m_sysTime; }
  void setFromSysTime(const VarnokSysTime& t);
  FileTime64 toFileTime();
  bool setFromTimestampText(bool isLocal, const StringBuffer& text);
  // Converts the value to local time or GMT in place and copies its fields.
  static void fillDtObj(VarnokSysTime& t, bool local, ClsDtObj& out);

  // ---- Python members ----
  bool AddDays(int n);
  bool AddSeconds(int n);
  void DeSerialize(XString& text);
  int64_t DiffSeconds(ClsDateTime* other);
  bool ExpiresWithin(int n, XString& units);
  int64_t GetAsDateTimeTicks(bool local);
  unsigned GetAsDosDate(bool local);
  bool GetAsIso8601(XString& format, bool local, XString& out);
  double GetAsOleDate(bool local);
  bool GetAsRfc822(bool local, XString& out);
  bool GetAsTimestamp(bool local, XString& out);
  unsigned GetAsUnixTime(bool local);
  int64_t GetAsUnixTime64(bool local);
  bool GetAsUnixTimeStr(bool local, XString& out);
  ClsDtObj* GetDtObj(bool local);
  // The task's result object when it is a date (a new reference), else null.
  ClsDateTime* LoadTaskResult(ClsTask* task);
  bool OlderThan(int n, XString& units);
  bool Serialize(XString& out);
  bool SetFromCurrentSystemTime();
  bool SetFromDateTimeTicks(bool local, int64_t ticks);
  bool SetFromDosDate(bool local, unsigned dosDateTime);
  bool SetFromDtObj(ClsDtObj* obj);
  bool SetFromNtpTime(int ntpSeconds);
  bool SetFromOleDate(bool local, double oleDate);
  bool SetFromRfc822(XString& text);
  bool SetFromTimestamp(XString& text);
  bool SetFromUnixTime(bool local, unsigned t);
  bool SetFromUnixTime64(bool local, int64_t t);
  int get_IsDst();
  int get_UtcOffset();

 private:
  int64_t unixTime();
  // Seconds of n units ("minute", "hour", "day", else seconds).
  static int64_t unitSeconds(int n, XString& units);
  void timestampText(bool local, StringBuffer& out);

  VarnokSysTime m_sysTime;
};

}  // namespace varnok
