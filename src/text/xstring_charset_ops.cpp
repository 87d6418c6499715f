// XString operations that need the charset engine's own tables: named
// charsets and encodings, case-blind comparison of wide text, HTML and
// encoded-word decoding.
#include <strings.h>

#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "platform/code_pages.h"
#include "text/cls_encode.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"
#include "text/unicode_primitives.h"
#include "text/url_coding.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

int ansiCodePage() {
  return static_cast<int>(platform::ansiCodePage());
}

const char* skipPartialBom(const char* s) {
  auto u = reinterpret_cast<const unsigned char*>(s);
  if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) return s + 3;
  return s;
}

// Lower-cases a UTF-16 unit for comparisons.
uint16_t fold16(uint16_t u) {
  return u < 0x80 ? static_cast<uint16_t>(std::tolower(u)) : toLowerUtf16(u);
}

std::string trimmedName(const char* name, bool dropQuotes) {
  std::string s = name ? name : "utf-8";
  if (dropQuotes) std::erase(s, '"');
  StringBuffer sb(s.c_str());
  sb.trimWhitespace();
  return sb.length() ? sb.getString() : "utf-8";
}

}  // namespace

bool XString::takeFromEncodedDb(DataBuffer& db, const char* name) {
  std::string cs = trimmedName(name, false);
  if (cs == "utf-8") return takeUtf8Db(db);
  if (cs == "ansi") return takeAnsiDb(db);
  if (db.getSize() == 0) return true;
  DataBuffer utf8;
  EncodingConvert conv;
  LogNull log;
  StringBuffer csName(cs.c_str());
  conv.convertFromCharset(csName, kCodePageUtf8, db.getData(), db.getSize(), utf8, log);
  return takeUtf8Db(utf8);
}

// The three appenders read the names "utf-8" and "ansi" with or without
// regard to case, as their callers have always relied on.
bool XString::appendFromEncodedN(const void* bytes, uint32_t n, const char* name) {
  return appendFromEncodedImpl(bytes, n, trimmedName(name, false).c_str(), false, false);
}

bool XString::appendFromEncodedDb(const DataBuffer& db, const char* name) {
  return appendFromEncodedImpl(db.getData(), db.getSize(), trimmedName(name, true).c_str(), true,
                               false);
}

bool XString::appendFromEncoded(const char* text, const char* name) {
  if (!text) return true;
  return appendFromEncodedImpl(text, static_cast<uint32_t>(std::strlen(text)),
                               trimmedName(name, false).c_str(), true, true);
}

bool XString::appendFromEncodedImpl(const void* bytes, uint32_t n, const char* cs, bool utf8AnyCase,
                                    bool ansiAnyCase) {
  if (!bytes || n == 0) return true;
  auto p = static_cast<const char*>(bytes);
  bool isUtf8 = utf8AnyCase ? strcasecmp(cs, "utf-8") == 0 : std::strcmp(cs, "utf-8") == 0;
  if (isUtf8) return appendUtf8N(p, n);
  bool isAnsi = ansiAnyCase ? strcasecmp(cs, "ansi") == 0 : std::strcmp(cs, "ansi") == 0;
  if (isAnsi) return appendAnsiN(p, n);
  DataBuffer utf8;
  EncodingConvert conv;
  LogNull log;
  StringBuffer csName(cs);
  conv.convertFromCharset(csName, kCodePageUtf8, reinterpret_cast<const unsigned char*>(p), n, utf8,
                          log);
  return appendUtf8N(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
}

bool XString::setFromBytesInCp(int codePage, const DataBuffer& db, LogBase* log) {
  if (codePage == kCodePageUtf8) {
    int detected = db.detectUnicodeEncoding();
    if (detected == kCodePageUtf16Le || detected == kCodePageUtf16Be ||
        detected == kCodePageUtf32Le || detected == kCodePageUtf32Be)
      codePage = detected;
  }
  if (codePage == kCodePageUtf8)
    return setFromUtf8N(reinterpret_cast<const char*>(db.getData()), db.getSize());
  LogNull quiet;
  DataBuffer utf8;
  EncodingConvert conv;
  conv.EncConvert(codePage, kCodePageUtf8, db.getData(), db.getSize(), utf8, log ? *log : quiet);
  utf8.appendChar(0);
  return takeUtf8Db(utf8);
}

bool XString::setFromBytesInCharset(const char* name, const DataBuffer& db, LogBase* log) {
  _vnCharset cs;
  int cp = cs.setByName(name) ? cs.getCodePage() : ansiCodePage();
  return setFromBytesInCp(cp, db, log);
}

bool XString::equalsIgnoreCaseUtf8(const char* s) {
  if (!s) s = "";
  s = skipPartialBom(s);
  const auto* a = reinterpret_cast<const unsigned char*>(getUtf8());
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  const uint32_t na = getSizeUtf8(), nb = static_cast<uint32_t>(std::strlen(s));
  uint32_t i = 0, j = 0;
  while (i < na && j < nb) {
    if (a[i] < 0x80 || b[j] < 0x80) {
      if (a[i] >= 0x80 || b[j] >= 0x80) return false;
      if (std::tolower(a[i]) != std::tolower(b[j])) return false;
      ++i;
      ++j;
      continue;
    }
    uint32_t ca = decodeUtf8Char(a, na, i), cb = decodeUtf8Char(b, nb, j);
    if (!ca || !cb) return false;  // cut off or malformed
    if (ca == cb) continue;
    if (ca > 0xFFFF || cb > 0xFFFF) return false;
    if (toLowerUtf16(static_cast<uint16_t>(ca)) != toLowerUtf16(static_cast<uint16_t>(cb)))
      return false;
  }
  return i == na && j == nb;
}

bool XString::equalsIgnoreCaseUtf16(const uint16_t* s) {
  static const uint16_t kEmpty[1] = {0};
  if (!s) s = kEmpty;
  if (s[0] == 0xFEFF || s[0] == 0xFFFE) ++s;
  const uint16_t* t = getUtf16();
  for (;; ++s, ++t) {
    uint16_t a = *t, b = *s;
    if ((a < 0x80) != (b < 0x80)) return false;
    if (fold16(a) != fold16(b)) return false;
    if (!a) return true;
  }
}

bool XString::equalsIgnoreCaseX(XString& other) {
  if (m_utf8Valid || other.m_utf8Valid) return equalsIgnoreCaseUtf8(other.getUtf8());
  if (m_ansiValid && other.m_ansiValid) return equalsIgnoreCaseAnsi(other.getAnsi());
  if (m_wideValid || other.m_wideValid) return equalsIgnoreCaseUtf16(other.getUtf16());
  return equalsIgnoreCaseUtf8(other.getUtf8());
}

bool XString::affixMatches(const char* s, bool ignoreCase, bool atEnd) {
  if (!s) return false;
  s = skipPartialBom(s);
  const uint32_t n = static_cast<uint32_t>(std::strlen(s));
  if (n == 0) return true;
  const StringBuffer& me = getUtf8Sb();
  if (me.length() < n) return false;
  if (!ignoreCase) return atEnd ? me.endsWith(s) : me.beginsWith(s);
  const char* part = me.getString() + (atEnd ? me.length() - n : 0);
  StringBuffer piece;
  piece.appendN(part, n);
  if (piece.is7bit(0)) return piece.beginsWithNoCase(s);
  XString tmp;
  tmp.appendUtf8N(part, n);
  return tmp.equalsIgnoreCaseUtf8(s);
}

bool XString::beginsWithUtf8(const char* s, bool ignoreCase) {
  return affixMatches(s, ignoreCase, false);
}

bool XString::endsWithUtf8(const char* s, bool ignoreCase) {
  return affixMatches(s, ignoreCase, true);
}

bool XString::decodeHtmlEntities() {
  StringBuffer text;
  text.appendSb(getUtf8Sb());
  text.decodeHtmlEntities();
  StringBuffer hexed, dec;
  if (decodeHexRefsUtf8(text.getString(), text.length(), hexed) > 0) text.moveFrom(hexed);
  if (decodeDecRefsUtf8(text.getString(), text.length(), dec) > 0) text.moveFrom(dec);
  return takeUtf8Sb(text);
}

bool XString::qbDecode() {
  LogNull log;
  return QB_DecodeToUtf8(utf8Edit(), log);
}

bool XString::reEncode(const char* fromName, const char* toName) {
  int from = _clsEncode::encodingNameToId(fromName);
  int to = _clsEncode::encodingNameToId(toName);
  if (from == 0 || to == 0) return false;
  DataBuffer bytes;
  bytes.setSecure(true);
  LogNull log;
  StringBuffer text;
  text.appendSb(from == _clsEncode::kAnsi ? getAnsiSb() : getUtf8Sb());
  if (!_clsEncode::decodeById(from, text, bytes, false, log)) return false;
  clear();
  StringBuffer out;
  EncodeOptions opts;
  bool ok = _clsEncode::encodeById(to, bytes.getData(), bytes.getSize(), out, opts, log);
  return takeUtf8Sb(out) && ok;
}

bool XString::urlEncodeInCharset(const char* name) {
  DataBuffer bytes;
  moveToCharsetBytes(name, bytes);
  StringBuffer out;
  urlEncode(bytes.getData(), bytes.getSize(), out);
  return takeUtf8Sb(out);
}

bool XString::moveToCharsetBytes(const char* name, DataBuffer& db) {
  db.clear();
  _vnCharset cs;
  int cp = cs.setByName(name) ? cs.getCodePage() : kCodePageUtf8;
  bool ok = true;
  if (cp == kCodePageUtf8 && m_utf8Valid)
    ok = db.takeString(m_utf8);
  else
    ok = getConvertedCp(cp, db);
  clearKeepWide();
  return ok;
}

int XString::codePageOfCharsetName(const XString& name) {
  XString copy;
  copy.copyFromX(name);
  _vnCharset cs;
  return cs.setByName(copy.getUtf8()) ? cs.getCodePage() : ansiCodePage();
}

bool XString::appendHexDump(const void* data, uint32_t n) {
  StringBuffer& sb = eightBitForm();
  bool ok = sb.appendHexDump(data, n);
  afterEightBitEdit(sb);
  return ok;
}

bool XString::appendHexData(const void* data, uint32_t n) {
  StringBuffer& sb = eightBitForm();
  bool ok = sb.appendHexData(data, n, false);
  afterEightBitEdit(sb);
  return ok;
}

int XString::replaceAllUtf8(const char* find, const char* repl, bool ignoreCase) {
  if (!find || !*find) return 0;
  if (!repl) repl = "";
  if (!ignoreCase) return static_cast<int>(utf8Edit().replaceAll(find, repl));
  StringBuffer f(find), r(repl);
  if (f.is7bit(0) && r.is7bit(0)) return static_cast<int>(utf8Edit().replaceAllNoCase(find, repl));
  XString fx(find), rx(repl);
  getUtf16();
  uint32_t count = m_wide.replaceAllWide(fx.getUtf16(), rx.getUtf16());
  if (count) {
    m_ansiValid = false;
    m_utf8Valid = false;
    deriveUtf8();
    m_wideValid = false;
  }
  return static_cast<int>(count);
}

bool XString::replaceVariables(_vnHashMap& map, int encodingId) {
  if (!canaryOk()) {
    doNothing();
    return false;
  }
  utf8Edit().expandVariables(map, encodingId);
  return true;
}

int XString::decodeXmlEntities() {
  StringBuffer& sb = m_ansiValid ? m_ansi : eightBitForm();
  int n = sb.decodeLtGtAmp();
  if (n) afterEightBitEdit(sb);
  return n;
}

int XString::encodeXmlEntities() {
  StringBuffer& sb = m_ansiValid ? m_ansi : eightBitForm();
  int n = sb.encodeXmlAmpLtGt();
  if (n) afterEightBitEdit(sb);
  return n;
}

}  // namespace varnok
