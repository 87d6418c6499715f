// The file log's line writer: each line starts with the local time.
#include <cstdio>

#include "core/logger.h"
#include "core/os_helpers.h"
#include "core/varnok_log.h"
#include "text/date_parser.h"

namespace varnok {

// One line: the local time, one space, four spaces per level, the text.
void VarnokLog::writeLine(const char* a, const char* b, const char* c) {
  StringBuffer line;
  _vnDateParser::currentLocalIso8601(line);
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
