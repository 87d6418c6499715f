// The log interface that nearly every engine operation takes: errors,
// information lines and named data in nested named contexts, plus the
// per-object settings that travel with the log into engine code (verbose,
// suppress and abort flags, the UncommonOptions text) and the LastJsonData
// record. LogNull discards everything; LogContextExitor opens a named
// context for the length of a block.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/string_buffer.h"

namespace varnok {

class ClsBase;
class ClsJsonObject;
class DataBuffer;
class RefCountedObject;
class VarnokSysTime;
class XString;

// The process-wide VerboseTls setting, copied into every log made afterwards.
bool processVerboseTls();
void setProcessVerboseTls(bool on);

// Up to four cached CNG algorithm-provider handles. This platform has no CNG
// library, so the handles stay null and closing them does nothing.
class _vnCngHandles {
 public:
  _vnCngHandles() = default;
  _vnCngHandles(const _vnCngHandles&) = delete;
  _vnCngHandles& operator=(const _vnCngHandles&) = delete;
  ~_vnCngHandles() = default;
  void* m_handles[4] = {nullptr, nullptr, nullptr, nullptr};
};

class LogBase {
 public:
  static constexpr int kFlagStackDepth = 64;

  LogBase();
  LogBase(const LogBase&) = delete;
  LogBase& operator=(const LogBase&) = delete;
  virtual ~LogBase();

  // ---- The log interface (LogBase itself: nothing, or true) ----
  virtual void getXml(StringBuffer& out);
  virtual void getHtml(StringBuffer& out);
  virtual void getText(StringBuffer& out);
  virtual bool saveLastError(LogBase* unused, const char* path);
  virtual bool logError(const char* text);
  virtual bool logInfo(const char* text);
  virtual bool logXml(const char* text);
  virtual bool clearLog();
  virtual bool enterContext(const char* name, bool flag);  // the flag has no effect
  virtual bool leaveContext();
  virtual bool logData(const char* name, const char* value);
  virtual bool debugLogLine(const char* text);
  virtual bool debugLogData(const char* name, const char* value);
  virtual bool debugLogInt(const char* name, int value);

  // ---- Flag stacks (a 65th push is ignored; popping an empty stack does nothing) ----
  void pushVerbose(bool value);
  void popVerbose();
  void pushSuppress(bool value);
  void popSuppress();

  // ---- Flags ----
  bool verbose() const { return m_verboseLogging; }
  void setVerbose(bool on) { m_verboseLogging = on; }
  bool suppressed() const { return m_suppress; }
  void setSuppress(bool on) { m_suppress = on; }
  bool verboseTls() const { return m_verboseTls; }
  void setVerboseTls(bool on) { m_verboseTls = on; }
  // AbortCurrent: set from any thread, polled by long operations.
  bool abortCurrent() const { return m_abortCurrent.load(std::memory_order_relaxed); }
  void setAbortCurrent(bool on) { m_abortCurrent.store(on, std::memory_order_relaxed); }

  // The owning object's UncommonOptions text; keywords are tested ignoring case.
  StringBuffer& uncommonOptions() { return m_uncommonOptions; }
  bool hasUncommonOption(const char* keyword) const;

  // ---- LastJsonData record ----
  // clearLastJsonData releases the record (m_lastJsonData); the functions that
  // make and fill it are the JSON object's (data/last_json_data.h).
  void clearLastJsonData();

  // ---- Typed helpers (return at once while the suppress flag is set) ----
  bool logDataSb(const char* name, const StringBuffer& value);
  bool logDataSbTrim(const char* name, const StringBuffer& value);
  bool logDataSbTrimEnd(const char* name, const StringBuffer& value);
  bool logDataSbMax(const char* name, const StringBuffer& value, uint32_t maximum);
  bool logDataBracketed(const char* name, const char* text);
  bool logDataBool(const char* name, bool value);
  bool logDataInt(const char* name, int32_t value);
  bool logDataUint32(const char* name, uint32_t value);
  bool logDataInt64(const char* name, int64_t value);
  bool logDataHex32(const char* name, uint32_t value);
  bool logDataHex(const char* name, const void* bytes, uint32_t len);
  bool logDataHexDb(const char* name, const DataBuffer& db);
  bool logElapsedMs(const char* name, uint32_t startTick);
  bool logMemoryAllocFailure(int failurePoint, int numBytes);
  // Defined with the per-object logger (core/log_helpers.cpp).
  bool logDataX(const char* name, XString& value);
  bool logDataMax(const char* name, XString& value, uint32_t maximum);
  // Text in the process ANSI code page, logged as UTF-8.
  bool logDataAnsi(const char* name, const char* ansiText);
  // "WindowsError" with the message text of the thread's last error, then
  // "WindowsErrorCode".
  bool logLastWindowsError();
  // "WindowsError" with the message text of the code; nothing for 0.
  bool logWindowsError(uint32_t code);
  // Dates and data in a content coding: free functions of the text layer
  // (text/text_ops.h); digests and scrambled texts: of crypto
  // (crypto/scrambled_text.h).

  // The log's own one-reference record, null until first used.
  RefCountedObject* m_lastJsonData = nullptr;
  _vnCngHandles m_cngHandles;

 protected:
  int m_verboseDepth = 0;
  unsigned char m_verboseStack[kFlagStackDepth] = {};
  int m_suppressDepth = 0;
  unsigned char m_suppressStack[kFlagStackDepth] = {};
  StringBuffer m_uncommonOptions;
  bool m_suppress = false;
  bool m_verboseLogging = false;
  bool m_verboseTls = false;
  std::atomic<bool> m_abortCurrent{false};
};

// A log that keeps nothing; engine code can still read and set its flags.
class LogNull : public LogBase {
 public:
  LogNull() = default;
  ~LogNull() override = default;
};

// Opens a named context for the length of a block.
class LogContextExitor {
 public:
  static constexpr uint32_t kStamp = 0xcc38a8b8;

  // Runs the public method header (defined with ClsBase).
  LogContextExitor(ClsBase* obj, const char* name);
  // Enters a context on the log when it is not null.
  LogContextExitor(LogBase* log, const char* name);
  LogContextExitor(LogBase& log, const char* name) : LogContextExitor(&log, name) {}
  // Enters the context only when `enter` is true (verbose-only sections).
  LogContextExitor(LogBase& log, const char* name, bool enter);
  LogContextExitor(const LogContextExitor&) = delete;
  LogContextExitor& operator=(const LogContextExitor&) = delete;
  virtual ~LogContextExitor();

 private:
  uint32_t m_stamp = kStamp;
  LogBase* m_log = nullptr;
};

}  // namespace varnok
