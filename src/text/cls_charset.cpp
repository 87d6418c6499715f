/*
 * Converts bytes and text between character sets under settings stored on the object, with helpers
 * for charset names, numeric entities, URL decoding and validity checks. The charset setters
 * resolve names to code pages up front. A conversion then takes the lock, opens a log context,
 * refuses if either name was unknown, configures an EncodingConvert from the error settings and
 * adds the result to the caller's buffer. When m_saveLast is set, the full conversions also keep
 * their input and output for the LastInput and LastOutput properties. ConvertToUnicode and
 * ConvertFromUnicode choose between routes through UTF-16 and UTF-8 by code page and settings.
 */
#include "text/cls_charset.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "platform/code_pages.h"
#include "platform/memory_advice.h"
#include "text/charset_names.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"
#include "text/text_ops.h"
#include "text/url_coding.h"
#include "text/vn_charset.h"

namespace varnok {

// Matching ignores ASCII case, so "Windows-1252" meets the "windows-" prefix. The last three names
// must match whole: "utf8" without its hyphen gives false, as does null, which is read as an empty
// name.
bool isByteOrientedSource(const char* name) {
  std::string s = name ? name : "";
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s.rfind("iso-2022-", 0) == 0 || s.rfind("iso-8859-", 0) == 0 ||
         s.rfind("windows-", 0) == 0 || s == "utf-8" || s == "ascii" || s == "us-ascii";
}

// Edits the buffer in place: 41 00 42 00 becomes 41 42. ConvertData therefore hands it a working
// buffer rather than the caller's.
void reduceUtf16LeAscii(DataBuffer& data) {
  if (data.looksLikeUtf16LeAscii()) data.keepEvenBytes();
}

void appendPreambleForCodePage(int codePage, DataBuffer& out) {
  switch (codePage) {
    case kCodePageUtf16Le:
      out.append("\xFF\xFE", 2);
      break;
    case kCodePageUtf16Be:
      out.append("\xFE\xFF", 2);
      break;
    case kCodePageUtf32Le:
    case kCodePageUtf32LeAlias:
      // The length is passed explicitly because the mark contains NUL bytes, at which a length
      // taken from the string would stop.
      out.append("\xFF\xFE\0\0", 4);
      break;
    case kCodePageUtf32Be:
    case kCodePageUtf32BeAlias:
      out.append("\0\0\xFE\xFF", 4);
      break;
    case kCodePageUtf8:
      out.append("\xEF\xBB\xBF", 3);
      break;
    default:
      break;
  }
}

// The nothrow form makes a failed allocation return null, so callers test the pointer instead of
// catching an exception.
ClsCharset* ClsCharset::createNewCls() {
  return new (std::nothrow) ClsCharset();
}

// These names have to agree with the UTF-8 code pages that the header gives m_toCodePage and
// m_fromCodePage, since name and number are stored separately.
ClsCharset::ClsCharset() : m_toCharsetName("utf-8"), m_fromCharsetName("utf-8") {}

ClsCharset::~ClsCharset() = default;

// ---- Entry and settings ----

void ClsCharset::shortEntry(const char* name) {
  // Each caller balances this with m_log.leaveContext() on every path that returns afterwards,
  // including the early refusals.
  logShortHeader(name);
}

// Both sides are tested even when the conversion uses only one, so ConvertToUtf16 fails on an
// unknown ToCharset although its target is fixed.
bool ClsCharset::unknownCharsetFails() {
  const bool from = m_fromCodePage == kUnknownCodePage;
  const bool to = m_toCodePage == kUnknownCodePage;
  if (!from && !to) return false;
  m_log.logError("Unknown charset name");
  if (from) m_log.logData("fromCharset", m_fromCharsetName.getString());
  if (to) m_log.logData("toCharset", m_toCharsetName.getString());
  return true;
}

void ClsCharset::configure(EncodingConvert& conv) const {
  conv.setErrorAction(m_errorAction);
  conv.setAltToCodePage(m_altToCodePage);
  // At most 100 substitute bytes reach the converter: of 250 stored bytes the first 100 are used,
  // while m_errorBytes keeps them all.
  uint32_t n = m_errorBytes.getSize() < 100 ? m_errorBytes.getSize() : 100;
  conv.setReplacementBytes(m_errorBytes.getData(), static_cast<int>(n));
}

// Clears whether or not m_saveLast is set, so that after saving is switched off the next
// conversion does not leave older data on show.
void ClsCharset::resetLast() {
  m_lastInput.clear();
  m_lastOutput.clear();
}

// Appends without clearing, so the caller must have emptied m_lastInput first, through resetLast
// or, in VerifyData, directly.
void ClsCharset::keepLastInput(const DataBuffer& in) {
  if (m_saveLast) m_lastInput.appendDb(in);
}

void ClsCharset::keepLastOutput(const DataBuffer& out) {
  if (m_saveLast) m_lastOutput.appendDb(out);
}

void ClsCharset::get_AltToCharset(XString& out) {
  StringBuffer name;
  // Code page 0 means that no alternative is set, and the property then reads as an empty string.
  if (m_altToCodePage) codePageToCharsetName(m_altToCodePage, name);
  out.setFromSbUtf8(name);
}

void ClsCharset::put_AltToCharset(XString& name) {
  int cp = charsetToCodePageStr(name.getUtf8());
  // An unrecognised name leaves the earlier alternative in force. The FromCharset and ToCharset
  // setters differ: they record the failure.
  if (cp) m_altToCodePage = cp;
}

void ClsCharset::get_FromCharset(XString& out) {
  out.setFromSbUtf8(m_fromCharsetName);
}

void ClsCharset::put_FromCharset(XString& name) {
  int cp = charsetToCodePageStr(name.getUtf8());
  // The name is stored as given even when the lookup fails, so that the getter and the error log
  // can show what was set. The lookup's 0 becomes kUnknownCodePage on the next line.
  m_fromCharsetName.setString(name.getUtf8());
  m_fromCodePage = cp ? cp : kUnknownCodePage;
}

void ClsCharset::get_ToCharset(XString& out) {
  out.setFromSbUtf8(m_toCharsetName);
}

// Follows the same rule as put_FromCharset. The cached direct tables need no reset here, because
// cachedTable compares a table's code page with the current one before using it.
void ClsCharset::put_ToCharset(XString& name) {
  int cp = charsetToCodePageStr(name.getUtf8());
  m_toCharsetName.setString(name.getUtf8());
  m_toCodePage = cp ? cp : kUnknownCodePage;
}

namespace {

void setHexDump(const DataBuffer& db, XString& out) {
  StringBuffer sb;
  appendHexDump(sb, db.getData(), db.getSize());
  out.setFromSbUtf8(sb);
}

// Quoted-printable in one long line.
void setQp(const DataBuffer& db, XString& out) {
  ContentCoding cc;
  cc.setMaxLineLength(9999999);
  StringBuffer sb;
  cc.encodeQuotedPrintable(db.getData(), db.getSize(), sb);
  out.setFromSbUtf8(sb);
}

// The bytes 41 00 00 give 2, and a buffer of nothing but NULs gives its full size. The end > 0
// test comes first, so an empty buffer is never read.
uint32_t trailingNulCount(const DataBuffer& db) {
  const unsigned char* p = db.getData();
  uint32_t end = db.getSize();
  while (end > 0 && p[end - 1] == 0) --end;
  return db.getSize() - end;
}

// Appends n NUL characters, in runs short enough for appendCharN.
bool appendNuls(StringBuffer& sb, uint32_t n) {
  constexpr uint32_t kRun = 0x100000;
  // The step subtracts the same minimum that the body appended, so the unsigned count lands
  // exactly on 0 instead of wrapping. For n = 0x180000 the runs are 0x100000 and 0x80000.
  for (; n > 0; n -= std::min(n, kRun))
    if (!sb.appendCharN('\0', std::min(n, kRun))) return false;
  return true;
}

}  // namespace

// The dump is built on request from the kept bytes; nothing is kept by calls made while m_saveLast
// is off.
void ClsCharset::get_LastInputAsHex(XString& out) {
  setHexDump(m_lastInput, out);
}
void ClsCharset::get_LastOutputAsHex(XString& out) {
  setHexDump(m_lastOutput, out);
}
void ClsCharset::get_LastInputAsQP(XString& out) {
  setQp(m_lastInput, out);
}
void ClsCharset::get_LastOutputAsQP(XString& out) {
  setQp(m_lastOutput, out);
}

// ---- Names ----

int ClsCharset::CharsetToCodePage(XString& name) {
  // Trimming works on a separate StringBuffer, which leaves the caller's name as it was.
  StringBuffer sb(name.getUtf8());
  sb.trimWhitespace();
  return charsetNameToCodePage(sb);
}

bool ClsCharset::CodePageToCharset(int codePage, XString& out) {
  StringBuffer name;
  bool ok = codePageToCharsetName(codePage, name);
  // The output is replaced even when the lookup fails, so the return value is what tells a known
  // code page from an unknown one.
  out.setFromSbUtf8(name);
  return ok;
}

// ---- Conversions ----

bool ClsCharset::ConvertData(DataBuffer& in, DataBuffer& out) {
  CritSecExitor lock(this);
  shortEntry("ConvertData");
  // This check precedes resetLast, so a refused call leaves the previously kept input and output
  // in place. unicodeConversion resets first and so loses them on refusal.
  if (unknownCharsetFails()) {
    logSuccessFailure(false);
    m_log.leaveContext();
    return false;
  }
  m_log.logDataInt("fromCodePage", m_fromCodePage);
  m_log.logDataInt("toCodePage", m_toCodePage);
  DataBuffer data;
  data.appendDb(in);
  // The decision rests on the name, not the code page. Input 41 00 declared as windows-1252 is
  // reduced to 41, while a source named utf-16 passes untouched.
  if (isByteOrientedSource(m_fromCharsetName.getString())) reduceUtf16LeAscii(data);
  if (m_log.verbose()) logDataQPBytes(m_log, "incomingBytesQP", data.getData(), data.getSize());
  m_log.logDataUint32("numBytes", data.getSize());
  resetLast();
  // Kept after the reduction, so LastInput shows the bytes the converter received, which may be
  // half of what the caller passed.
  keepLastInput(data);
  EncodingConvert conv;
  configure(conv);
  m_log.logDataInt("errorAction", m_errorAction);
  m_log.logDataInt("altToCodePage", m_altToCodePage);
  if (m_errorBytes.getSize())
    logDataQPBytes(m_log, "defaultBytesQP", m_errorBytes.getData(), m_errorBytes.getSize());
  else
    m_log.logInfo("No default bytes");
  bool ok =
      conv.EncConvert(m_fromCodePage, m_toCodePage, data.getData(), data.getSize(), out, m_log);
  keepLastOutput(out);
  if (m_log.verbose()) logDataQPBytes(m_log, "outputBytesQP", out.getData(), out.getSize());
  m_log.logDataUint32("outSizeInBytes", out.getSize());
  // Failure does not empty the output: whatever was converted stays in out and has already been
  // kept as the last output.
  if (!ok) {
    m_log.logData("from_charset", m_fromCharsetName.getString());
    m_log.logData("to_charset", m_toCharsetName.getString());
    m_log.logError("Non-convertable characters may have been dropped or substituted");
  }
  m_log.leaveContext();
  return ok;
}

// One end of the conversion is fixed by side and the other comes from the settings: kToUtf16 and
// kToUtf8 read FromCharset, and kFromUtf16 writes ToCharset. The name is used for the log, so
// several public methods can share this body.
bool ClsCharset::unicodeConversion(const char* name, UnicodeSide side, const DataBuffer& in,
                                   DataBuffer& out) {
  CritSecExitor lock(this);
  shortEntry(name);
  resetLast();
  if (unknownCharsetFails()) {
    logSuccessFailure(false);
    m_log.leaveContext();
    return false;
  }
  keepLastInput(in);
  const unsigned char* p = in.getData();
  uint32_t n = in.getSize();
  int fromCp = side == kFromUtf16 ? kCodePageUtf16Le : m_fromCodePage;
  int toCp = side == kToUtf16 ? kCodePageUtf16Le : side == kToUtf8 ? kCodePageUtf8 : m_toCodePage;
  // A big-endian mark overrides the declared little-endian order: FE FF 00 41 is read as the
  // letter A instead of swapped units. The n >= 2 test keeps shorter input from being read past
  // its end.
  if (fromCp == kCodePageUtf16Le && n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    fromCp = kCodePageUtf16Be;  // the byte-order mark says big-endian
  } else if (side != kFromUtf16 && fromCp == kCodePageUtf16Le && n >= 2 && p[0] == 0xFF &&
             p[1] == 0xFE) {
    // Skips the little-endian mark, so FF FE 41 00 reaches the converter as 41 00. With kFromUtf16
    // the mark is text supplied by the caller and is passed along.
    p += 2;
    n -= 2;
  }
  if (m_log.verbose()) logDataQPBytes(m_log, "incomingBytesQP", p, n);
  EncodingConvert conv;
  configure(conv);
  // UTF-16 takes at most two bytes per input byte: the output grows once.
  if (side == kToUtf16 && n < 0x7FFFFFFF && out.ensureBuffer(out.getSize() + 2 * n))
    platform::adviseLargeBlock(out.getData() + out.getSize(), 2 * size_t{n});
  bool ok = side == kFromUtf16 ? convertUtf16(conv, fromCp, toCp, p, n, out)
                               : conv.EncConvert(fromCp, toCp, p, n, out, m_log);
  keepLastOutput(out);
  if (m_log.verbose()) {
    logDataQPBytes(m_log, "outputBytesQP", out.getData(), out.getSize());
    if (side == kFromUtf16) m_log.logDataInt("toCodePage", m_toCodePage);
  }
  if (!ok) m_log.logError("Non-convertable characters may have been dropped or substituted");
  logSuccessFailure(ok);
  m_log.leaveContext();
  return ok;
}

// UTF-16 is never a PDF file, but the converter passes data whose bytes
// start like one through unconverted (the text 倥䙄ㄭ... does): such a text's
// first unit is converted on its own, so that the rest no longer starts so.
bool ClsCharset::convertUtf16(EncodingConvert& conv, int fromCp, int toCp, const unsigned char* p,
                              uint32_t n, DataBuffer& out) {
  // The length test must come before memcmp, which reads six bytes.
  if (n <= 6 || std::memcmp(p, "%PDF-1", 6) != 0)
    return conv.EncConvert(fromCp, toCp, p, n, out, m_log);
  // Two bytes are one UTF-16 unit. Here it is 25 50, or U+5025, which is no surrogate, so the
  // split cannot part a pair. The rest is converted even if this unit fails, and the two results
  // are combined afterwards.
  const bool first = conv.EncConvert(fromCp, toCp, p, 2, out, m_log);
  return conv.EncConvert(fromCp, toCp, p + 2, n - 2, out, m_log) && first;
}

bool ClsCharset::ConvertToUtf16(DataBuffer& in, DataBuffer& out) {
  return unicodeConversion("ConvertToUtf16", kToUtf16, in, out);
}

bool ClsCharset::isUnicodeForm(int codePage) {
  switch (codePage) {
    case kCodePageUtf8:
    case kCodePageUtf7:
    case kCodePageUtf16Le:
    case kCodePageUtf16Be:
    case kCodePageUtf32Le:
    case kCodePageUtf32Be:
    case kCodePageUtf32LeAlias:
    case kCodePageUtf32BeAlias:
      return true;
    default:
      return false;
  }
}

// With m_saveLast on, the full route keeps the UTF-16 form as the last input, which the direct
// route never builds; a verbose log shows that form too. These conditions match directAllowed,
// plus the exclusion of Unicode targets.
bool ClsCharset::convertsDirectly(int codePage) const {
  return !isUnicodeForm(codePage) && m_errorAction == 0 && !m_saveLast && !m_log.verbose();
}

// ConvertFromUnicode without the UTF-16 form: straight from UTF-8.
bool ClsCharset::convertFromUtf8(const unsigned char* p, uint32_t n, DataBuffer& out) {
  CritSecExitor lock(this);
  shortEntry("ConvertFromUnicode");
  resetLast();
  // The check is needed on this route as well: kUnknownCodePage is not a Unicode form, so
  // convertsDirectly lets it through to here.
  if (unknownCharsetFails()) {
    logSuccessFailure(false);
    m_log.leaveContext();
    return false;
  }
  EncodingConvert conv;
  configure(conv);
  // Code-page text takes no more bytes than its UTF-8 form: the output grows once.
  out.ensureBuffer(out.getSize() + n);
  bool ok = conv.EncConvert(kCodePageUtf8, m_toCodePage, p, n, out, m_log);
  if (!ok) m_log.logError("Non-convertable characters may have been dropped or substituted");
  logSuccessFailure(ok);
  m_log.leaveContext();
  return ok;
}

// A code page converts to UTF-16, which the string takes over and the
// binding decodes once. Unicode input goes straight to UTF-8 instead, so that a
// lone surrogate meets the error action rather than reaching the string.
bool ClsCharset::ConvertToUnicode(const DataBuffer& in, XString& out) {
  if (isUnicodeForm(m_fromCodePage)) {
    DataBuffer utf8;
    bool ok = unicodeConversion("ConvertToUnicode", kToUtf8, in, utf8);
    out.clear();
    // Taking the bytes trims trailing NULs; they are characters here, so they go back by count.
    const uint32_t nuls = trailingNulCount(utf8);
    out.takeUtf8Db(utf8);
    // The append stands before && ok so that the NULs return even after a partly failed
    // conversion. For 41 00 00 the count is 2, taking the bytes leaves 41, and two NULs are added
    // back. The count has to be made before takeUtf8Db takes the bytes.
    return appendNuls(out.getUtf8SbRw(), nuls) && ok;
  }
  DataBuffer utf16;
  bool ok = unicodeConversion("ConvertToUnicode", kToUtf16, in, utf16);
  out.clear();
  // The string takes the text before ok is considered, so the caller receives the converted part
  // along with a false result.
  return out.takeUtf16Db(utf16) && ok;
}

bool ClsCharset::ConvertFromUtf16(DataBuffer& in, DataBuffer& out) {
  return unicodeConversion("ConvertFromUtf16", kFromUtf16, in, out);
}

namespace {

// The converter passes data that starts as a PDF file through unchanged
// between byte-oriented code pages; a text's UTF-8 form must not reach it as
// such, or it would come out as UTF-8 rather than in the target code page.
bool looksLikePdf(const StringBuffer& utf8) {
  return utf8.getSize() > 6 && std::memcmp(utf8.getString(), "%PDF-1", 6) == 0;
}

}  // namespace

bool ClsCharset::ConvertFromUnicode(XString& text, DataBuffer& out) {
  if (convertsDirectly(m_toCodePage)) {
    const StringBuffer& utf8 = text.getUtf8Sb();
    if (!looksLikePdf(utf8))
      return convertFromUtf8(reinterpret_cast<const unsigned char*>(utf8.getString()),
                             utf8.getSize(), out);
  }
  // Reached for Unicode targets, for settings that need the full route and for text starting like
  // a PDF file. In UTF-16LE such text begins 25 00 50 00, which no longer matches the "%PDF-1"
  // prefix.
  DataBuffer utf16;
  text.getUtf16LeBytes(false, utf16);
  return unicodeConversion("ConvertFromUnicode", kFromUtf16, utf16, out);
}

// ---- HTML ----

// One numeric reference per character of 0x80 or more (a surrogate pair is
// one character, so the reference names its code point).
void ClsCharset::entityEncode(XString& text, XString& out, bool hex) {
  const uint32_t* cps = text.getUtf32();
  StringBuffer sb;
  char buf[16];
  // Stops at the first zero code point; a null array gives empty output.
  for (; cps && *cps; ++cps) {
    uint32_t c = *cps;
    // ASCII is copied as it stands, including & and <, so existing markup survives and is not
    // escaped.
    if (c < 0x80) {
      sb.appendChar(static_cast<char>(c));
      continue;
    }
    // U+00E9 becomes &#233; or &#xe9;. The longest result for a 32-bit value, &#4294967295;, has
    // 13 characters and fits buf with its terminator.
    std::snprintf(buf, sizeof buf, hex ? "&#x%x;" : "&#%u;", c);
    sb.append(buf);
  }
  out.clear();
  out.appendSbUtf8(sb);
}

bool ClsCharset::EntityEncodeDec(XString& text, XString& out) {
  entityEncode(text, out, false);
  return true;
}

bool ClsCharset::EntityEncodeHex(XString& text, XString& out) {
  entityEncode(text, out, true);
  return true;
}

bool ClsCharset::LowerCase(XString& text, XString& out) {
  out.copyFromX(text);
  out.toLowerCase();
  return true;
}

bool ClsCharset::UpperCase(XString& text, XString& out) {
  out.copyFromX(text);
  out.toUpperCase();
  return true;
}

bool ClsCharset::UrlDecodeStr(XString& text, XString& out) {
  DataBuffer bytes;
  urlDecode(text.getAnsi(), bytes);
  out.clear();
  // The length is passed because the decoded bytes may contain a NUL, for instance from %00.
  out.appendAnsiN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  return true;
}

// ---- Error substitutes ----

void ClsCharset::SetErrorBytes(DataBuffer& bytes) {
  m_errorBytes.clear();
  m_errorBytes.appendDb(bytes);
}

void ClsCharset::SetErrorString(XString& text, XString& charset) {
  DataBuffer utf16;
  text.getUtf16LeBytes(false, utf16);
  // The substitute is encoded once, in the charset named here. A later change of ToCharset does
  // not encode it again.
  m_errorBytes.clear();
  // This converter is deliberately left without configure, so the object's current error settings
  // do not shape the new substitute. Its messages go to LogNull.
  EncodingConvert conv;
  LogNull log;
  conv.EncConvert(kCodePageUtf16Le, charsetToCodePageStr(charset.getUtf8()), utf16.getData(),
                  utf16.getSize(), m_errorBytes, log);
}

// ---- Verification ----

bool ClsCharset::verifyBytes(const char* charset, const DataBuffer& data, bool isFile) {
  EncodingConvert conv;
  configure(conv);
  // UTF-16 and UTF-32 are checked by conversion to UTF-8, which (unlike a
  // copy into UTF-16) meets every lone or reversed surrogate.
  const int cp = charsetToCodePageStr(charset);
  const bool wide = cp == kCodePageUtf16Le || cp == kCodePageUtf16Be || cp == kCodePageUtf32Le ||
                    cp == kCodePageUtf32Be || cp == kCodePageUtf32LeAlias ||
                    cp == kCodePageUtf32BeAlias;
  DataBuffer converted;
  // The converted text is thrown away; only the verdict counts. Both tests are required, so a
  // conversion that returns true but recorded errors still marks the data as nonconforming.
  bool ok = conv.EncConvert(cp, wide ? kCodePageUtf8 : kCodePageUtf16Le, data.getData(),
                            data.getSize(), converted, m_log) &&
            !conv.hadErrors();
  if (!ok) {
    m_log.logError("Data does not conform to charset");
    // Logged for files only, because VerifyData has already written the charset to the log.
    if (isFile) m_log.logData("charset", charset);
  }
  return ok;
}

bool ClsCharset::VerifyData(XString& charset, DataBuffer& data) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "VerifyData");
  m_log.logData("charset", charset.getUtf8());
  // Only the last input is replaced, since verification has no output to offer; LastOutput still
  // shows the latest conversion that was kept.
  m_lastInput.clear();
  keepLastInput(data);
  m_log.logDataHex("hexSample", data.getData(), data.getSize() < 16 ? data.getSize() : 16);
  // The charset comes from the argument, so an unknown FromCharset or ToCharset does not make
  // verification fail. ctx closes the log context on this early return.
  if (!isKnownCharsetStr(charset.getUtf8())) {
    m_log.logError("Invalid charset name");
    return false;
  }
  bool ok = verifyBytes(charset.getUtf8(), data, false);
  if (ok) m_log.logInfo("Success.");
  return ok;
}

}  // namespace varnok
