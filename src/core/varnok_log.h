// A line log with a file of its own: every entry becomes one line carrying
// the local time, indented by the open contexts. A context is written only
// once something is logged inside it, so empty contexts leave no trace.
#pragma once

#include <string>
#include <vector>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"

namespace varnok {

// The local time that starts each line comes from the date engine, which sits
// in a higher layer and registers it at module start (wireSeams); until then
// a line starts with its indent alone.
using LogLineClock = bool (*)(StringBuffer& out);
void setLogLineClock(LogLineClock clock);

class VarnokLog : public LogBase, public VarnokCritSec {
 public:
  VarnokLog() = default;
  ~VarnokLog() override = default;

  bool logError(const char* text) override { return logLine(text); }
  bool logInfo(const char* text) override { return logLine(text); }
  bool logXml(const char* text) override { return logLine(text); }
  bool enterContext(const char* name, bool flag) override;
  bool leaveContext() override;
  bool logData(const char* name, const char* value) override;

  // File logging is on exactly while the path is not empty.
  void setLogFilePath(const char* path);
  void getLogFilePath(StringBuffer& out);
  // The lines kept while keeping is on.
  void appendText(StringBuffer& out);
  // Empties the kept text and the pending contexts; then logs the first
  // line, when given and not blank.
  void clearText(const char* firstLine);
  void setKeepText(bool on) { m_keepText = on; }

  bool logLine(const char* text);

 private:
  void writeLine(const char* a, const char* b, const char* c);

  int m_indent = 0;
  StringBuffer m_keptText;
  StringBuffer m_logFilePath;
  bool m_fileLogging = false;
  std::vector<std::string> m_pendingContexts;
  bool m_keepText = false;
};

}  // namespace varnok
