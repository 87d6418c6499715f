// The public class of the Python type Log: a program's own log of the kind
// every public object keeps. Its methods write straight into the object's
// log without clearing it or writing a method header, so entries accumulate
// until Clear.
#pragma once

#include <cstdint>

#include "core/cls_base.h"

namespace varnok {

class ClsLog : public ClsBase {
 public:
  static ClsLog* createNewCls();
  ClsLog() = default;

  void resetContent() override;

  void Clear(XString& rootTag);
  void EnterContext(XString& name);
  void LeaveContext();
  void LogData(XString& name, XString& value);
  void LogDataBase64(XString& name, DataBuffer& data);  // text/log_codings.cpp
  void LogDataHex(XString& name, DataBuffer& data);
  void LogDataMax(XString& name, XString& value, int maxBytes);
  // The current date and time in RFC 822 style: GMT when gmt, else local
  // (text/log_dates.cpp, with the date engine).
  void LogDateTime(XString& name, bool gmt);
  void LogError(XString& text);
  void LogInfo(XString& text);
  void LogInt(XString& name, int value);
  void LogInt64(XString& name, int64_t value);
  // The current GMT time of day as h:mm:ss.mmm (text/log_dates.cpp).
  void LogTimestamp(XString& name);
};

}  // namespace varnok
