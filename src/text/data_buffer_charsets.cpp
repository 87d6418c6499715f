// DataBuffer charset work on whole buffers: reading bytes as text in a named
// charset, UTF-16LE to UTF-8, a UTF-8 test, and re-encoding an XML document
// to UTF-8 by its byte-order mark, zero-byte pattern or declaration.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "platform/code_pages.h"
#include "text/charset_names.h"
#include "text/encoding_convert.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

// Every conversion here runs through EncodingConvert, reading bytes from one DataBuffer and
// writing to another object. The readers hand the result to the caller, while convertXmlToUtf8
// swaps it into the buffer it was given. That method tries the strongest evidence first: a
// byte-order mark, then zero bytes near the start, then the declared encoding name. Pointers into
// a buffer hold only until the buffer is replaced, so each successful replacement is followed by a
// return.
bool convertTo(int fromCp, int toCp, const DataBuffer& in, DataBuffer& out, LogBase& log) {
  EncodingConvert conv;
  return conv.EncConvert(fromCp, toCp, in.getData(), in.getSize(), out, log);
}

// Replaces the buffer with its conversion when that succeeds.
bool tryReplace(DataBuffer& db, int fromCp, LogBase& log) {
  // The conversion goes to a separate buffer, so a failed attempt leaves db as it was and the
  // caller can try another code page on the same bytes.
  DataBuffer out;
  if (!convertTo(fromCp, kCodePageUtf8, db, out, log)) return false;
  db.takeData(out);
  return true;
}

// The lower-cased encoding value of the declaration that starts at `p`
// ("<?xml"), up to its ">"; empty without one.
std::string declarationEncoding(const char* p, const char* end) {
  const char* gt = static_cast<const char*>(std::memchr(p, '>', static_cast<size_t>(end - p)));
  if (!gt) return "";
  std::string decl;
  // Dropping spaces and lower-casing lets one plain search match variants: <?xml Encoding =
  // "UTF-8" ?> is searched as <?xmlencoding="utf-8"?.
  for (const char* q = p; q < gt; ++q)
    if (*q != ' ') decl += static_cast<char>(*q >= 'A' && *q <= 'Z' ? *q + 32 : *q);
  size_t at = decl.find("encoding=\"");
  char quote = '"';
  if (at == std::string::npos) {
    at = decl.find("encoding='");
    quote = '\'';
  }
  if (at == std::string::npos) return "";
  // Both search strings are 10 characters long, so the same step reaches the value for either
  // quote.
  size_t vstart = at + 10;
  size_t vend = decl.find('"', vstart);
  if (vend == std::string::npos) vend = decl.find(quote, vstart);
  if (vend == std::string::npos) return "";
  return decl.substr(vstart, vend - vstart);
}

}  // namespace

std::string xmlDeclaredEncoding(const unsigned char* p, size_t n) {
  if (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) return "utf-8";
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return "utf-16le";
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return "utf-16be";
  const char* t = reinterpret_cast<const char*>(p);
  const char* end = t + n;
  while (t < end && (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n')) ++t;
  // Six bytes are required because t[5] is read next. That byte must be white space, which keeps
  // <?xml-stylesheet from passing as a declaration.
  if (end - t < 6 || std::memcmp(t, "<?xml", 5) != 0) return "";
  char after = t[5];
  if (after != ' ' && after != '\t' && after != '\r' && after != '\n') return "";
  // The declaration is short: only its first bytes are looked at.
  return declarationEncoding(t, end - t > 512 ? t + 512 : end);
}

bool toXStringFromCharset(const DataBuffer& self, const char* name, XString& str) {
  str.clear();
  _vnCharset cs;
  cs.setByName(name);
  DataBuffer utf16;
  LogNull log;
  EncodingConvert conv;
  conv.EncConvert(cs.getCodePage(), kCodePageUtf16Le, self.getData(), self.getSize(), utf16, log);
  // What counts is the output, not the converter's result: no output gives an empty string and
  // true. The division by 2 below turns bytes into 16-bit units.
  if (utf16.getSize() == 0) return true;
  return str.setFromUtf16N(reinterpret_cast<const uint16_t*>(utf16.getData()), utf16.getSize() / 2);
}

bool utf16LeToUtf8Sb(const DataBuffer& self, StringBuffer& sb) {
  sb.clearKeepMemory();
  DataBuffer out;
  LogNull log;
  bool ok = convertTo(kCodePageUtf16Le, kCodePageUtf8, self, out, log);
  // The append stands before ok in the expression so that text converted before a failure still
  // reaches sb, while the caller gets false.
  return sb.appendN(out.getData(), out.getSize()) && ok;
}

bool utf16LeToUtf8Db(const DataBuffer& self, DataBuffer& db) {
  // Clearing comes before the input is read, so self and db must be different objects.
  db.clear();
  LogNull log;
  return convertTo(kCodePageUtf16Le, kCodePageUtf8, self, db, log);
}

bool looksLikeUtf8NotCp(const DataBuffer& self, int codePage) {
  const uint32_t n = self.getSize();
  if (n < 2) return false;
  const unsigned char* d = self.getData();
  bool pattern = false;
  // C2 and C3 lead the two-byte UTF-8 forms of U+0080 to U+00FF; é, for example, is C3 A9. Longer
  // sequences alone do not count as a sign.
  for (uint32_t i = 0; i + 1 < n && !pattern; ++i)
    pattern = (d[i] == 0xC2 || d[i] == 0xC3) && d[i + 1] >= 0x80;
  if (!pattern) return false;
  EncodingConvert conv;
  DataBuffer out;
  LogNull log;
  // The pair alone is not enough: the answer is true only when the bytes also fail to read cleanly
  // in codePage.
  return !conv.EncConvert(codePage, kCodePageUtf8, d, n, out, log) || conv.hadErrors();
}

// False is returned only for a buffer without data. True does not mean that a conversion took
// place, as a document with no usable hint stays unchanged.
bool convertXmlToUtf8(DataBuffer& self, LogBase& log) {
  LogContextExitor ctx(log, "convertXmlToUtf8");
  if (!self.getData()) return false;
  const unsigned char* d = self.getData();
  const uint32_t n = self.getSize();
  if (n >= 2 && ((d[0] == 0xFF && d[1] == 0xFE) || (d[0] == 0xFE && d[1] == 0xFF))) {
    tryReplace(self, d[0] == 0xFF ? kCodePageUtf16Le : kCodePageUtf16Be, log);
    return true;
  }
  if (n >= 3 && std::memcmp(d, "\xEF\xBB\xBF", 3) == 0) {
    self.removeHead(3);
    return true;
  }
  bool zeros = false;
  // More than four bytes are needed because the tests below read d[0] to d[3].
  if (n > 4) {
    const uint32_t scan = n < 200 ? n : 200;
    zeros = std::memchr(d, 0, scan) != nullptr;
  }
  if (zeros) {
    // These attempts are guesses that may fail, so their messages are discarded. The pointer d
    // stays valid from one to the next, since a failed attempt does not touch the buffer.
    LogNull quiet;
    // UTF-32 first when the pattern fits it (two zero bytes in a row), so
    // that a UTF-32 document is not misread as UTF-16.
    if (d[2] == 0 && d[3] == 0 && d[1] == 0 && tryReplace(self, kCodePageUtf32Le, quiet))
      return true;
    if (d[0] == 0 && d[1] == 0 && d[2] == 0 && tryReplace(self, kCodePageUtf32Be, quiet))
      return true;
    // In UTF-16LE "<?" is 3C 00 3F 00, so the odd positions are zero; in UTF-16BE it is 00 3C 00
    // 3F and the even ones are.
    if (d[1] == 0 && d[3] == 0 && tryReplace(self, kCodePageUtf16Le, quiet)) return true;
    if (d[0] == 0 && d[2] == 0 && tryReplace(self, kCodePageUtf16Be, quiet)) return true;
  }
  // The encoding of the XML declaration.
  const char* text = reinterpret_cast<const char*>(self.getData());
  static const char kDecl[] = "<?xml";
  const char* start = std::search(text, text + n, kDecl, kDecl + 5, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
  });
  if (start == text + n) return true;
  std::string value = declarationEncoding(start, text + n);
  if (value.empty() || !isKnownCharsetStr(value.c_str()) || value == "utf-8") return true;
  // A document that claims UTF-16 but has no zero byte in the scanned part contradicts its own
  // label, so the label is ignored.
  if (value == "utf-16" && !zeros) return true;
  if (log.verbose()) log.logData("convertFromCharset", value.c_str());
  StringBuffer name(value.c_str());
  EncodingConvert conv;
  DataBuffer out;
  conv.convertFromCharset(name, kCodePageUtf8, self.getData(), self.getSize(), out, log);
  self.takeData(out);
  return true;
}

}  // namespace varnok
