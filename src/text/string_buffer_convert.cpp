// StringBuffer code-page conversion in place, high-byte counts and the
// system's error texts.
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "platform/code_pages.h"
#include "platform/win_error.h"
#include "text/encoding_convert.h"

namespace varnok {

namespace {

bool inRange(int v, int lo, int hi) {
  return v >= lo && v <= hi;
}

// Conversions that cannot change the bytes need not reach the engine.
bool conversionIsIdentity(int from, int to, const StringBuffer& sb) {
  if (from == kCodePageUsAscii)
    return inRange(to, 1250, 1258) || inRange(to, kCodePageLatin1, 28605) || to == kCodePageUtf8;
  if (from == kCodePageOem437 &&
      (to == kCodePageWindows1252 || to == kCodePageLatin1 || to == kCodePageUtf8))
    return sb.is7bit(0);
  return false;
}

}  // namespace

bool StringBuffer::convertEncoding(int fromCodePage, int toCodePage, LogBase& log) {
  if (m_length == 0 || fromCodePage == 0 || toCodePage == 0 || fromCodePage == toCodePage)
    return true;
  if (conversionIsIdentity(fromCodePage, toCodePage, *this)) return true;
  EncodingConvert conv;
  DataBuffer out;
  out.setSecure(m_secure);
  bool ok = conv.EncConvert(fromCodePage, toCodePage, reinterpret_cast<const unsigned char*>(m_str),
                            m_length, out, log);
  clear();
  appendN(out.getData(), out.getSize());
  return ok;
}

void StringBuffer::utf8ToAnsi() {
  convertToAnsiFrom(kCodePageUtf8);
}

// Runs one ANSI conversion over the text and refills the buffer with the
// result; the log output is discarded.
template <typename Convert>
static void refillWithAnsiConversion(StringBuffer& sb, Convert convert) {
  if (sb.length() == 0) return;
  LogNull log;
  EncodingConvert conv;
  DataBuffer out;
  out.setSecure(sb.isSecure());
  convert(conv, reinterpret_cast<const unsigned char*>(sb.getString()), sb.length(), out, log);
  sb.clear();
  sb.appendN(out.getData(), out.getSize());
}

void StringBuffer::convertToAnsiFrom(int codePage) {
  refillWithAnsiConversion(
      *this, [codePage](EncodingConvert& c, const unsigned char* p, uint32_t n, DataBuffer& out,
                        LogBase& log) { c.convertToAnsi(codePage, p, n, out, log); });
}

void StringBuffer::convertFromAnsiTo(int codePage) {
  refillWithAnsiConversion(
      *this, [codePage](EncodingConvert& c, const unsigned char* p, uint32_t n, DataBuffer& out,
                        LogBase& log) { c.convertFromAnsi(codePage, p, n, out, log); });
}

void StringBuffer::ansiToUtf8(LogBase&) {
  if (m_length == 0) return;
  LogNull quiet;
  EncodingConvert conv;
  DataBuffer out;
  out.setSecure(m_secure);
  if (!out.ensureBuffer(m_length + 32)) return;
  conv.convertFromAnsi(kCodePageUtf8, reinterpret_cast<const unsigned char*>(m_str), m_length, out,
                       quiet);
  if (!out.appendChar(0)) return;
  takeFromDb(out);
}

void StringBuffer::countHighBytes(uint32_t& highBytes, uint32_t& markedBytes) const {
  highBytes = markedBytes = 0;
  for (uint32_t i = 0; i < m_length; ++i) {
    unsigned char c = static_cast<unsigned char>(m_str[i]);
    if (c < 0x80) continue;
    ++highBytes;
    bool marked = c == 0x81 || c == 0x83 || inRange(c, 0x85, 0x8C) || inRange(c, 0xA4, 0xA8) ||
                  inRange(c, 0xAA, 0xAD) || inRange(c, 0xAF, 0xBF);
    markedBytes += marked;
  }
}

void StringBuffer::appendWindowsErrorText(uint32_t code) {
  // A code without a message text of its own appends the single character x.
  const char* text = platform::windowsErrorText(code);
  append(std::strcmp(text, "Unknown error.") == 0 ? "x" : text);
  trimWhitespace();
}

void StringBuffer::appendLastWindowsError() {
  appendWindowsErrorText(platform::GetLastError());
}

}  // namespace varnok
