#include "core/log_base.h"

#include "core/data_buffer.h"
#include "core/str_utils.h"
#include "platform/ticks.h"
#include "platform/win_error.h"

namespace varnok {

namespace {
std::atomic<bool> g_verboseTls{false};

bool isLogSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
}  // namespace

bool processVerboseTls() {
  return g_verboseTls.load(std::memory_order_relaxed);
}
void setProcessVerboseTls(bool on) {
  g_verboseTls.store(on, std::memory_order_relaxed);
}

LogBase::LogBase() : m_verboseTls(processVerboseTls()) {}

LogBase::~LogBase() {
  clearLastJsonData();
}

void LogBase::getXml(StringBuffer&) {}
void LogBase::getHtml(StringBuffer&) {}
void LogBase::getText(StringBuffer&) {}
bool LogBase::saveLastError(LogBase*, const char*) {
  return true;
}
bool LogBase::logError(const char*) {
  return true;
}
bool LogBase::logInfo(const char*) {
  return true;
}
bool LogBase::logXml(const char*) {
  return true;
}
bool LogBase::clearLog() {
  return true;
}
bool LogBase::enterContext(const char*, bool) {
  return true;
}
bool LogBase::leaveContext() {
  return true;
}
bool LogBase::logData(const char*, const char*) {
  return true;
}
bool LogBase::debugLogLine(const char*) {
  return true;
}
bool LogBase::debugLogData(const char*, const char*) {
  return true;
}
bool LogBase::debugLogInt(const char*, int) {
  return true;
}

void LogBase::pushVerbose(bool value) {
  if (m_verboseDepth >= kFlagStackDepth) return;
  m_verboseStack[m_verboseDepth++] = m_verboseLogging;
  m_verboseLogging = value;
}

void LogBase::popVerbose() {
  if (m_verboseDepth > 0) m_verboseLogging = m_verboseStack[--m_verboseDepth] != 0;
}

void LogBase::pushSuppress(bool value) {
  if (m_suppressDepth >= kFlagStackDepth) return;
  m_suppressStack[m_suppressDepth++] = m_suppress;
  m_suppress = value;
}

void LogBase::popSuppress() {
  if (m_suppressDepth > 0) m_suppress = m_suppressStack[--m_suppressDepth] != 0;
}

bool LogBase::hasUncommonOption(const char* keyword) const {
  return strStrNoCase(m_uncommonOptions.getString(), keyword) != nullptr;
}

void LogBase::clearLastJsonData() {
  if (!m_lastJsonData) return;
  RefCountedObject* record = m_lastJsonData;
  m_lastJsonData = nullptr;
  record->decRefCount();
}

// ---------------------------------------------------------------- typed helpers

bool LogBase::logDataSb(const char* name, const StringBuffer& value) {
  if (m_suppress) return true;
  return logData(name, value.getString());
}

bool LogBase::logDataSbTrim(const char* name, const StringBuffer& value) {
  if (m_suppress) return true;
  const char* s = value.getString();
  uint32_t start = 0, end = value.length();
  while (start < end && isLogSpace(s[start])) ++start;
  while (end > start && isLogSpace(s[end - 1])) --end;
  StringBuffer trimmed;
  trimmed.appendN(s + start, end - start);
  return logData(name, trimmed.getString());
}

bool LogBase::logDataSbTrimEnd(const char* name, const StringBuffer& value) {
  if (!name) return false;
  if (m_suppress) return true;
  if (!isLogSpace(static_cast<char>(value.lastChar()))) return logData(name, value.getString());
  return logDataSbTrim(name, value);
}

bool LogBase::logDataSbMax(const char* name, const StringBuffer& value, uint32_t maximum) {
  if (m_suppress) return true;
  if (value.length() < maximum) return logData(name, value.getString());
  StringBuffer cut;
  cut.appendN(value.getString(), maximum);
  cut.append("...");
  return logData(name, cut.getString());
}

bool LogBase::logDataBracketed(const char* name, const char* text) {
  if (m_suppress) return true;
  StringBuffer sb;
  sb.append3("[", text, "]");
  return logData(name, sb.getString());
}

bool LogBase::logDataBool(const char* name, bool value) {
  if (m_suppress) return true;
  return logData(name, value ? "True" : "False");
}

bool LogBase::logDataInt(const char* name, int32_t value) {
  if (m_suppress) return true;
  char buf[16];
  intToDecimal(value, buf);
  return logData(name, buf);
}

bool LogBase::logDataUint32(const char* name, uint32_t value) {
  if (m_suppress) return true;
  char buf[16];
  uintToDecimal(value, buf);
  return logData(name, buf);
}

bool LogBase::logDataInt64(const char* name, int64_t value) {
  if (m_suppress) return true;
  char buf[24];
  uint32_t lo, hi;
  splitInt64(value, lo, hi);
  int64ToDecimal(lo, hi, buf);
  return logData(name, buf);
}

bool LogBase::logDataHex32(const char* name, uint32_t value) {
  if (m_suppress) return true;
  char buf[16] = "0x";
  uintToHexLower(value, buf + 2);
  return logData(name, buf);
}

bool LogBase::logDataHex(const char* name, const void* bytes, uint32_t len) {
  if (m_suppress) return true;
  if (!bytes || len == 0) return logData(name, "(empty)");
  StringBuffer sb;
  if (!sb.ensureCapacity(len * 2)) return false;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (uint32_t i = 0; i < len; ++i) sb.appendHex(p[i], false, 2);
  return logData(name, sb.getString());
}

bool LogBase::logDataHexDb(const char* name, const DataBuffer& db) {
  return logDataHex(name, db.getData(), db.getSize());
}

bool LogBase::logElapsedMs(const char* name, uint32_t startTick) {
  if (m_suppress) return true;
  uint32_t now = platform::GetTickCount();
  if (now < startTick) return true;
  uint32_t elapsed = now - startTick;
  if (elapsed >= 900000000u) return true;
  StringBuffer sb("Elapsed time: ");
  sb.appendUint32(elapsed);
  sb.append(" millisec");
  return logData(name, sb.getString());
}

bool LogBase::logMemoryAllocFailure(int failurePoint, int numBytes) {
  if (m_suppress) return true;
  logError("Memory allocation failed.");
  logDataInt("failurePoint", failurePoint);
  return logDataInt("numBytes", numBytes);
}

bool LogBase::logLastWindowsError() {
  if (m_suppress) return true;
  uint32_t code = platform::GetLastError();
  const int err = platform::lastErrno();
  logData("WindowsError", platform::windowsErrorText(code));
  if (err) logData("errno", platform::errnoText(err).c_str());
  return logDataHex32("WindowsErrorCode", code);
}

bool LogBase::logWindowsError(uint32_t code) {
  if (m_suppress || code == 0) return true;
  return logData("WindowsError", platform::windowsErrorText(code));
}

// ---------------------------------------------------------------- contexts

LogContextExitor::LogContextExitor(LogBase* log, const char* name) : m_log(log) {
  if (m_log) m_log->enterContext(name, true);
}

LogContextExitor::LogContextExitor(LogBase& log, const char* name, bool enter) {
  if (!enter) return;
  m_log = &log;
  m_log->enterContext(name, true);
}

LogContextExitor::~LogContextExitor() {
  if (m_stamp != kStamp) doNothing();
  if (m_log) m_log->leaveContext();
  m_log = nullptr;
  clearStamp(m_stamp);
}

}  // namespace varnok
