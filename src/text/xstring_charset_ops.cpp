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
#include "text/text_ops.h"
#include "text/unicode_primitives.h"
#include "text/url_coding.h"
#include "text/vn_charset.h"

namespace varnok {

static bool appendFromEncodedImpl(XString& self, const void* bytes, uint32_t n, const char* cs,
                                  bool utf8AnyCase, bool ansiAnyCase);
static bool affixMatches(XString& self, const char* s, bool ignoreCase, bool atEnd);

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

bool takeFromEncodedDb(XString& self, DataBuffer& db, const char* name) {
  std::string cs = trimmedName(name, false);
  if (cs == "utf-8") return self.takeUtf8Db(db);
  if (cs == "ansi") return self.takeAnsiDb(db);
  if (db.getSize() == 0) return true;
  DataBuffer utf8;
  EncodingConvert conv;
  LogNull log;
  StringBuffer csName(cs.c_str());
  conv.convertFromCharset(csName, kCodePageUtf8, db.getData(), db.getSize(), utf8, log);
  return self.takeUtf8Db(utf8);
}

// The three appenders read the names "utf-8" and "ansi" with or without
// regard to case, as their callers have always relied on.
bool appendFromEncodedN(XString& self, const void* bytes, uint32_t n, const char* name) {
  return appendFromEncodedImpl(self, bytes, n, trimmedName(name, false).c_str(), false, false);
}

bool appendFromEncodedDb(XString& self, const DataBuffer& db, const char* name) {
  return appendFromEncodedImpl(self, db.getData(), db.getSize(), trimmedName(name, true).c_str(),
                               true, false);
}

bool appendFromEncoded(XString& self, const char* text, const char* name) {
  if (!text) return true;
  return appendFromEncodedImpl(self, text, static_cast<uint32_t>(std::strlen(text)),
                               trimmedName(name, false).c_str(), true, true);
}

static bool appendFromEncodedImpl(XString& self, const void* bytes, uint32_t n, const char* cs,
                                  bool utf8AnyCase, bool ansiAnyCase) {
  if (!bytes || n == 0) return true;
  auto p = static_cast<const char*>(bytes);
  bool isUtf8 = utf8AnyCase ? strcasecmp(cs, "utf-8") == 0 : std::strcmp(cs, "utf-8") == 0;
  if (isUtf8) return self.appendUtf8N(p, n);
  bool isAnsi = ansiAnyCase ? strcasecmp(cs, "ansi") == 0 : std::strcmp(cs, "ansi") == 0;
  if (isAnsi) return self.appendAnsiN(p, n);
  DataBuffer utf8;
  EncodingConvert conv;
  LogNull log;
  StringBuffer csName(cs);
  conv.convertFromCharset(csName, kCodePageUtf8, reinterpret_cast<const unsigned char*>(p), n, utf8,
                          log);
  return self.appendUtf8N(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
}

bool setFromBytesInCp(XString& self, int codePage, const DataBuffer& db, LogBase* log) {
  if (codePage == kCodePageUtf8) {
    int detected = db.detectUnicodeEncoding();
    if (detected == kCodePageUtf16Le || detected == kCodePageUtf16Be ||
        detected == kCodePageUtf32Le || detected == kCodePageUtf32Be)
      codePage = detected;
  }
  if (codePage == kCodePageUtf8)
    return self.setFromUtf8N(reinterpret_cast<const char*>(db.getData()), db.getSize());
  LogNull quiet;
  DataBuffer utf8;
  EncodingConvert conv;
  conv.EncConvert(codePage, kCodePageUtf8, db.getData(), db.getSize(), utf8, log ? *log : quiet);
  utf8.appendChar(0);
  return self.takeUtf8Db(utf8);
}

bool setFromBytesInCharset(XString& self, const char* name, const DataBuffer& db, LogBase* log) {
  _vnCharset cs;
  int cp = cs.setByName(name) ? cs.getCodePage() : ansiCodePage();
  return setFromBytesInCp(self, cp, db, log);
}

bool equalsIgnoreCaseUtf8(XString& self, const char* s) {
  if (!s) s = "";
  s = skipPartialBom(s);
  const auto* a = reinterpret_cast<const unsigned char*>(self.getUtf8());
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  const uint32_t na = self.getSizeUtf8(), nb = static_cast<uint32_t>(std::strlen(s));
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

bool equalsIgnoreCaseUtf16(XString& self, const uint16_t* s) {
  static const uint16_t kEmpty[1] = {0};
  if (!s) s = kEmpty;
  if (s[0] == 0xFEFF || s[0] == 0xFFFE) ++s;
  const uint16_t* t = self.getUtf16();
  for (;; ++s, ++t) {
    uint16_t a = *t, b = *s;
    if ((a < 0x80) != (b < 0x80)) return false;
    if (fold16(a) != fold16(b)) return false;
    if (!a) return true;
  }
}

bool equalsIgnoreCaseX(XString& self, XString& other) {
  if (self.isUtf8Valid() || other.isUtf8Valid()) return equalsIgnoreCaseUtf8(self, other.getUtf8());
  if (self.isAnsiValid() && other.isAnsiValid()) return self.equalsIgnoreCaseAnsi(other.getAnsi());
  if (self.isWideValid() || other.isWideValid())
    return equalsIgnoreCaseUtf16(self, other.getUtf16());
  return equalsIgnoreCaseUtf8(self, other.getUtf8());
}

static bool affixMatches(XString& self, const char* s, bool ignoreCase, bool atEnd) {
  if (!s) return false;
  s = skipPartialBom(s);
  const uint32_t n = static_cast<uint32_t>(std::strlen(s));
  if (n == 0) return true;
  const StringBuffer& me = self.getUtf8Sb();
  if (me.length() < n) return false;
  if (!ignoreCase) return atEnd ? me.endsWith(s) : me.beginsWith(s);
  const char* part = me.getString() + (atEnd ? me.length() - n : 0);
  StringBuffer piece;
  piece.appendN(part, n);
  if (piece.is7bit(0)) return piece.beginsWithNoCase(s);
  XString tmp;
  tmp.appendUtf8N(part, n);
  return equalsIgnoreCaseUtf8(tmp, s);
}

bool beginsWithUtf8(XString& self, const char* s, bool ignoreCase) {
  return affixMatches(self, s, ignoreCase, false);
}

bool endsWithUtf8(XString& self, const char* s, bool ignoreCase) {
  return affixMatches(self, s, ignoreCase, true);
}

bool decodeHtmlEntities(XString& self) {
  StringBuffer text;
  text.appendSb(self.getUtf8Sb());
  decodeHtmlEntities(text);
  StringBuffer hexed, dec;
  if (decodeHexRefsUtf8(text.getString(), text.length(), hexed) > 0) text.moveFrom(hexed);
  if (decodeDecRefsUtf8(text.getString(), text.length(), dec) > 0) text.moveFrom(dec);
  return self.takeUtf8Sb(text);
}

bool qbDecode(XString& self) {
  LogNull log;
  return QB_DecodeToUtf8(self.getUtf8SbRw(), log);
}

bool reEncode(XString& self, const char* fromName, const char* toName) {
  int from = _clsEncode::encodingNameToId(fromName);
  int to = _clsEncode::encodingNameToId(toName);
  if (from == 0 || to == 0) return false;
  DataBuffer bytes;
  bytes.setSecure(true);
  LogNull log;
  StringBuffer text;
  text.appendSb(from == _clsEncode::kAnsi ? self.getAnsiSb() : self.getUtf8Sb());
  if (!_clsEncode::decodeById(from, text, bytes, false, log)) return false;
  self.clear();
  StringBuffer out;
  EncodeOptions opts;
  bool ok = _clsEncode::encodeById(to, bytes.getData(), bytes.getSize(), out, opts, log);
  return self.takeUtf8Sb(out) && ok;
}

bool urlEncodeInCharset(XString& self, const char* name) {
  DataBuffer bytes;
  moveToCharsetBytes(self, name, bytes);
  StringBuffer out;
  urlEncode(bytes.getData(), bytes.getSize(), out);
  return self.takeUtf8Sb(out);
}

bool moveToCharsetBytes(XString& self, const char* name, DataBuffer& db) {
  db.clear();
  _vnCharset cs;
  int cp = cs.setByName(name) ? cs.getCodePage() : kCodePageUtf8;
  bool ok = true;
  if (cp == kCodePageUtf8 && self.isUtf8Valid())
    ok = db.takeString(self.getUtf8SbRw());
  else
    ok = self.getConvertedCp(cp, db);
  self.clearKeepWide();
  return ok;
}

int codePageOfCharsetName(const XString& name) {
  XString copy;
  copy.copyFromX(name);
  _vnCharset cs;
  return cs.setByName(copy.getUtf8()) ? cs.getCodePage() : ansiCodePage();
}

bool appendHexDump(XString& self, const void* data, uint32_t n) {
  StringBuffer& sb = self.eightBitForm();
  bool ok = appendHexDump(sb, data, n);
  self.afterEightBitEdit(sb);
  return ok;
}

bool appendHexData(XString& self, const void* data, uint32_t n) {
  StringBuffer& sb = self.eightBitForm();
  bool ok = appendHexData(sb, data, n, false);
  self.afterEightBitEdit(sb);
  return ok;
}

int replaceAllUtf8(XString& self, const char* find, const char* repl, bool ignoreCase) {
  if (!find || !*find) return 0;
  if (!repl) repl = "";
  if (!ignoreCase) return static_cast<int>(self.getUtf8SbRw().replaceAll(find, repl));
  StringBuffer f(find), r(repl);
  if (f.is7bit(0) && r.is7bit(0))
    return static_cast<int>(self.getUtf8SbRw().replaceAllNoCase(find, repl));
  XString fx(find), rx(repl);
  uint32_t count = replaceAllWide(self.wideForm(), fx.getUtf16(), rx.getUtf16());
  if (count) self.afterWideEdit();
  return static_cast<int>(count);
}

bool replaceVariables(XString& self, _vnHashMap& map, int encodingId) {
  if (!self.canaryOk()) {
    doNothing();
    return false;
  }
  expandVariables(self.getUtf8SbRw(), map, encodingId);
  return true;
}

int decodeXmlEntities(XString& self) {
  StringBuffer& sb = self.eightBitForm();
  int n = decodeLtGtAmp(sb);
  if (n) self.afterEightBitEdit(sb);
  return n;
}

int encodeXmlEntities(XString& self) {
  StringBuffer& sb = self.eightBitForm();
  int n = encodeXmlAmpLtGt(sb);
  if (n) self.afterEightBitEdit(sb);
  return n;
}

}  // namespace varnok
