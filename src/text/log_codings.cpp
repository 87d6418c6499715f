// The log helpers that write data in a content coding (base64, quoted-printable,
// a hex dump), and the Log type's base64 member.
#include <cstring>

#include "core/cls_log.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {

bool logDataBase64(LogBase& self, const char* name, const void* bytes, uint32_t len) {
  // Returning before the encoding spares that work when the log is suppressed, and the caller
  // still sees success.
  if (self.suppressed()) return true;
  StringBuffer text;
  encodeBase64NoCrLf(bytes, len, text);
  return self.logData(name, text.getString());
}

bool logDataQP(LogBase& self, const char* name, const char* text) {
  if (self.suppressed()) return true;
  ContentCoding cc;
  StringBuffer qp;
  // A null text is not an error: qp stays empty and the name is logged with an empty value.
  if (text) cc.encodeQuotedPrintable(text, static_cast<uint32_t>(std::strlen(text)), qp);
  return self.logData(name, qp.getString());
}

bool logDataQPSb(LogBase& self, const char* name, const StringBuffer& text) {
  if (self.suppressed()) return true;
  ContentCoding cc;
  StringBuffer qp;
  // The length comes from the buffer, not from std::strlen as in logDataQP, so the text is not cut
  // at a null byte here.
  cc.encodeQuotedPrintable(text.getString(), text.length(), qp);
  return self.logData(name, qp.getString());
}

bool logDataQPBytes(LogBase& self, const char* name, const void* bytes, uint32_t len) {
  if (self.suppressed()) return true;
  // The brackets show where the value begins and ends, even if the encoded body is empty.
  StringBuffer qp("[");
  StringBuffer body;
  encodeBytesByName("qp-2048", bytes, len, body);
  qp.appendSb(body);
  qp.appendChar(']');
  return self.logData(name, qp.getString());
}

bool logDataHexDump(LogBase& self, const char* name, const void* bytes, uint32_t len) {
  if (self.suppressed()) return true;
  // With nothing to dump, an error line replaces the data entry and its result is returned.
  if (!bytes || len == 0) return self.logError("No binary data to log");
  StringBuffer dump;
  appendHexDump(dump, bytes, len);
  return self.logData(name, dump.getString());
}

void ClsLog::LogDataBase64(XString& name, DataBuffer& data) {
  // Held until the function returns, so the encoding and the write to m_log both happen under the
  // lock.
  CritSecExitor lock(this);
  logDataBase64(m_log, name.getUtf8(), data.getData(), data.getSize());
}

}  // namespace varnok
