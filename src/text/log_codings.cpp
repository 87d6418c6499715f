// The log helpers that write data in a content coding (base64, quoted-printable,
// a hex dump), and the Log type's base64 member.
#include <cstring>

#include "core/cls_log.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "text/content_coding.h"

namespace varnok {

bool LogBase::logDataBase64(const char* name, const void* bytes, uint32_t len) {
  if (m_suppress) return true;
  StringBuffer text;
  encodeBase64NoCrLf(bytes, len, text);
  return logData(name, text.getString());
}

bool LogBase::logDataQP(const char* name, const char* text) {
  if (m_suppress) return true;
  ContentCoding cc;
  StringBuffer qp;
  if (text) cc.encodeQuotedPrintable(text, static_cast<uint32_t>(std::strlen(text)), qp);
  return logData(name, qp.getString());
}

bool LogBase::logDataQPSb(const char* name, const StringBuffer& text) {
  if (m_suppress) return true;
  ContentCoding cc;
  StringBuffer qp;
  cc.encodeQuotedPrintable(text.getString(), text.length(), qp);
  return logData(name, qp.getString());
}

bool LogBase::logDataQPBytes(const char* name, const void* bytes, uint32_t len) {
  if (m_suppress) return true;
  StringBuffer qp("[");
  StringBuffer body;
  encodeBytesByName("qp-2048", bytes, len, body);
  qp.appendSb(body);
  qp.appendChar(']');
  return logData(name, qp.getString());
}

bool LogBase::logDataHexDump(const char* name, const void* bytes, uint32_t len) {
  if (m_suppress) return true;
  if (!bytes || len == 0) return logError("No binary data to log");
  StringBuffer dump;
  dump.appendHexDump(bytes, len);
  return logData(name, dump.getString());
}

void ClsLog::LogDataBase64(XString& name, DataBuffer& data) {
  CritSecExitor lock(this);
  m_log.logDataBase64(name.getUtf8(), data.getData(), data.getSize());
}

}  // namespace varnok
