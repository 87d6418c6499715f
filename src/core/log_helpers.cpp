// The typed log helpers that take an XString.
#include "core/log_base.h"
#include "core/xstring.h"

namespace varnok {

bool LogBase::logDataX(const char* name, XString& value) {
  if (m_suppress) return true;
  if (!value.checkIntegrity()) return false;
  return logData(name, value.getUtf8());
}

bool LogBase::logDataMax(const char* name, XString& value, uint32_t maximum) {
  if (m_suppress) return true;
  const char* text = value.getUtf8();
  const uint32_t size = value.getSizeUtf8();
  if (size <= maximum) return logData(name, text);
  // Cut at a character boundary, so the log stays valid UTF-8.
  uint32_t n = maximum;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  StringBuffer cut;
  cut.appendN(text, n);
  cut.append("...");
  return logData(name, cut.getString());
}

bool LogBase::logDataAnsi(const char* name, const char* ansiText) {
  if (m_suppress) return true;
  XString text;
  text.setFromAnsi(ansiText);
  return logData(name, text.getUtf8());
}

}  // namespace varnok
