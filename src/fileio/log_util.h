// Logging helpers for the file layer: every operation takes an optional log
// (null means silence), so these test it once and keep the call sites short.
#pragma once

#include <cstdint>
#include <string>

#include "core/log_base.h"

namespace varnok::fio {

inline void logError(LogBase* log, const char* text) {
  if (log) log->logError(text);
}
inline void logInfo(LogBase* log, const char* text) {
  if (log) log->logInfo(text);
}
inline void logData(LogBase* log, const char* name, const char* value) {
  if (log) log->logData(name, value ? value : "");
}
inline void logData(LogBase* log, const char* name, const std::string& value) {
  if (log) log->logData(name, value.c_str());
}
inline void logDataInt(LogBase* log, const char* name, int32_t value) {
  if (log) log->logDataInt(name, value);
}
inline void logDataInt64(LogBase* log, const char* name, int64_t value) {
  if (log) log->logDataInt64(name, value);
}
inline void logDataBool(LogBase* log, const char* name, bool value) {
  if (log) log->logDataBool(name, value);
}
inline bool isVerbose(LogBase* log) {
  return log && log->verbose();
}

// "WindowsError" with the system's text for the code (nothing for 0).
void logWindowsError(LogBase* log, uint32_t code);
// "WindowsError" and "WindowsErrorCode" ("0x%x") for the thread's last error.
void logLastWindowsError(LogBase* log);

// Enters a named context when a log is given and leaves it at scope end.
class LogScope {
 public:
  LogScope(LogBase* log, const char* name) : m_log(log) {
    if (m_log) m_log->enterContext(name, true);
  }
  ~LogScope() {
    if (m_log) m_log->leaveContext();
  }
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  LogBase* m_log;
};

}  // namespace varnok::fio
