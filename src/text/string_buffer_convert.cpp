// StringBuffer code-page conversion in place, high-byte counts and the
// system's error texts.
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "platform/code_pages.h"
#include "platform/win_error.h"
#include "text/encoding_convert.h"
#include "text/text_ops.h"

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

bool convertEncoding(StringBuffer& self, int fromCodePage, int toCodePage, LogBase& log) {
  if (self.length() == 0 || fromCodePage == 0 || toCodePage == 0 || fromCodePage == toCodePage)
    return true;
  if (conversionIsIdentity(fromCodePage, toCodePage, self)) return true;
  EncodingConvert conv;
  DataBuffer out;
  out.setSecure(self.isSecure());
  bool ok = conv.EncConvert(fromCodePage, toCodePage,
                            reinterpret_cast<const unsigned char*>(self.getString()), self.length(),
                            out, log);
  self.clear();
  self.appendN(out.getData(), out.getSize());
  return ok;
}

void utf8ToAnsi(StringBuffer& self) {
  convertToAnsiFrom(self, kCodePageUtf8);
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

void convertToAnsiFrom(StringBuffer& self, int codePage) {
  refillWithAnsiConversion(
      self, [codePage](EncodingConvert& c, const unsigned char* p, uint32_t n, DataBuffer& out,
                       LogBase& log) { c.convertToAnsi(codePage, p, n, out, log); });
}

void convertFromAnsiTo(StringBuffer& self, int codePage) {
  refillWithAnsiConversion(
      self, [codePage](EncodingConvert& c, const unsigned char* p, uint32_t n, DataBuffer& out,
                       LogBase& log) { c.convertFromAnsi(codePage, p, n, out, log); });
}

void ansiToUtf8(StringBuffer& self, LogBase&) {
  if (self.length() == 0) return;
  LogNull quiet;
  EncodingConvert conv;
  DataBuffer out;
  out.setSecure(self.isSecure());
  if (!out.ensureBuffer(self.length() + 32)) return;
  conv.convertFromAnsi(kCodePageUtf8, reinterpret_cast<const unsigned char*>(self.getString()),
                       self.length(), out, quiet);
  if (!out.appendChar(0)) return;
  self.takeFromDb(out);
}

}  // namespace varnok
