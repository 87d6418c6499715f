/*
 * Writes system error codes to an optional log as text, either a given code or the thread's last
 * one.
 */
#include "fileio/log_util.h"

#include <cstdio>

#include "platform/win_error.h"

namespace varnok::fio {

void logWindowsError(LogBase* log, uint32_t code) {
  if (!log || code == 0) return;
  log->logData("WindowsError", platform::windowsErrorText(code));
}

void logLastWindowsError(LogBase* log) {
  if (!log) return;
  // Both error values are read before the first log call, which could itself change them.
  uint32_t code = platform::GetLastError();
  const int err = platform::lastErrno();
  log->logData("WindowsError", platform::windowsErrorText(code));
  if (err) log->logData("errno", platform::errnoText(err).c_str());
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", code);
  log->logData("WindowsErrorCode", hex);
}

}  // namespace varnok::fio
