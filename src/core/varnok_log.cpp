#include "core/varnok_log.h"

#include <atomic>
#include <cstdio>

#include "core/logger.h"
#include "core/os_helpers.h"

namespace varnok {

namespace {

std::atomic<LogLineClock> g_lineClock{nullptr};

}  // namespace

void setLogLineClock(LogLineClock clock) {
  g_lineClock.store(clock, std::memory_order_release);
}

void VarnokLog::setLogFilePath(const char* path) {
  CritSecExitor lock(this);
  m_logFilePath.setString(path ? path : "");
  m_fileLogging = m_logFilePath.getSize() != 0;
}

void VarnokLog::getLogFilePath(StringBuffer& out) {
  CritSecExitor lock(this);
  out.appendSb(m_logFilePath);
}

void VarnokLog::appendText(StringBuffer& out) {
  CritSecExitor lock(this);
  out.appendSb(m_keptText);
}

void VarnokLog::clearText(const char* firstLine) {
  {
    CritSecExitor lock(this);
    m_keptText.clear();
    m_pendingContexts.clear();
    m_indent = 0;
  }
  StringBuffer trimmed;
  appendTrimmedText(firstLine, trimmed);
  if (trimmed.getSize() != 0) logLine(firstLine);
}

bool VarnokLog::enterContext(const char* name, bool) {
  CritSecExitor lock(this);
  try {
    m_pendingContexts.emplace_back(name ? name : "");
  } catch (...) {
    return false;
  }
  return true;
}

bool VarnokLog::leaveContext() {
  CritSecExitor lock(this);
  if (!m_pendingContexts.empty())
    m_pendingContexts.pop_back();
  else if (m_indent > 0)
    --m_indent;
  return true;
}

bool VarnokLog::logLine(const char* text) {
  return logData(text, nullptr);
}

bool VarnokLog::logData(const char* name, const char* value) {
  if (!m_fileLogging && !m_keepText) return true;
  CritSecExitor lock(this);
  for (const std::string& pending : m_pendingContexts) {
    writeLine(pending.c_str(), ": ", nullptr);
    ++m_indent;
  }
  m_pendingContexts.clear();
  if (value)
    writeLine(name ? name : "", ": ", value);
  else
    writeLine(name ? name : "", nullptr, nullptr);
  return true;
}

// One line: the local time, one space, four spaces per level, the text.
void VarnokLog::writeLine(const char* a, const char* b, const char* c) {
  StringBuffer line;
  if (LogLineClock clock = g_lineClock.load(std::memory_order_acquire)) clock(line);
  line.appendChar(' ');
  line.appendCharN(' ', static_cast<uint32_t>(4 * m_indent));
  line.append(a);
  if (b) line.append(b);
  if (c) line.append(c);
  line.appendCrLf();
  if (m_keepText) m_keptText.appendSb(line);
  if (!m_fileLogging) return;
  FILE* f = openFileWithFallbacks(m_logFilePath.getString(), "ab");
  if (!f) return;
  StringBuffer trimmed;
  appendTrimmedText(line.getString(), trimmed);
  std::fwrite(trimmed.getString(), 1, trimmed.getSize(), f);
  std::fputs("\r\n", f);
  std::fclose(f);
}

}  // namespace varnok
