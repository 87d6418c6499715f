// XString operations: setting and appending, comparing, searching,
// replacing, cutting (those that need the charset engine's own tables sit in
// text/xstring_charset_ops.cpp). Each names the form it
// works on: a UTF-8 edit derives UTF-8, edits it and leaves only UTF-8
// valid; an 8-bit edit works on UTF-8 when that is valid, else on the ANSI
// form when that is valid, else on a derived UTF-8 form.
#include <strings.h>

#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "core/text_codec.h"
#include "core/xstring.h"
#include "platform/code_pages.h"

namespace varnok {

namespace {

// Skips a whole three-byte UTF-8 byte-order mark, EF BB BF; one or two of those bytes alone are
// kept as text. The && chain stops at the first mismatch, so a text shorter than three bytes is
// not read past its terminator. s must not be null, which the callers here check first.
const char* skipPartialBom(const char* s) {
  auto u = reinterpret_cast<const unsigned char*>(s);
  if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) return s + 3;
  return s;
}

// Reports failure when no codec is registered, so a caller sees false both for a missing charset
// engine and for a conversion that failed.
bool convertBytes(int fromCp, int toCp, const void* p, uint32_t n, DataBuffer& out, LogBase& log) {
  TextCodec* codec = textCodec();
  return codec &&
         codec->convert(fromCp, toCp, static_cast<const unsigned char*>(p), n, out, false, log);
}

// UTF-8 text to bytes in a code page (a copy for UTF-8).
bool toCodePage(const char* utf8, int cp, std::string& out) {
  // out always starts empty and receives the bytes the converter produced even when it reports
  // failure. The length comes from strlen, so the text ends at its first NUL character.
  out.clear();
  if (cp == kCodePageUtf8) {
    out = utf8;
    return true;
  }
  DataBuffer db;
  LogNull log;
  bool ok =
      convertBytes(kCodePageUtf8, cp, utf8, static_cast<uint32_t>(std::strlen(utf8)), db, log);
  out.assign(reinterpret_cast<const char*>(db.getData()), db.getSize());
  return ok;
}

}  // namespace

// ---- Form helpers ----

StringBuffer& XString::eightBitForm() {
  // UTF-8 wins when both 8-bit forms are valid. With only the wide form valid, UTF-8 is derived
  // first, so the buffer handed out holds the current text. Byte-wise edits made on it should use
  // ASCII characters, because a higher byte means something else in UTF-8 than in the ANSI code
  // page.
  if (m_utf8Valid) return m_utf8;
  if (m_ansiValid) return m_ansi;
  deriveUtf8();
  return m_utf8;
}

// Tells by address which form was edited, so it must be given the very reference that
// eightBitForm() returned. The edited form keeps its valid flag and the other two become stale, so
// later reads convert from the edit.
void XString::afterEightBitEdit(const StringBuffer& edited) {
  if (&edited == &m_utf8) {
    m_ansiValid = false;
    m_wideValid = false;
  } else {
    m_utf8Valid = false;
    m_wideValid = false;
  }
}

DataBuffer& XString::wideForm() {
  getUtf16();
  return m_wide;
}

void XString::afterWideEdit() {
  m_ansiValid = false;
  m_utf8Valid = false;
  deriveUtf8();
  m_wideValid = false;
}

StringBuffer& XString::utf8Edit() {
  return getUtf8SbRw();
}

// ---- Set and copy ----

XString* XString::clone() const {
  // The caller owns the returned object. A copy that fails is deleted here, so the result is
  // either a complete copy or null.
  XString* x = createNewObject();
  if (x && !x->copyFromX(*this)) {
    delete x;
    return nullptr;
  }
  return x;
}

// ---- Append ----

bool XString::appendUint32(uint32_t v) {
  StringBuffer& sb = utf8Edit();
  return sb.appendUint32(v);
}

bool XString::appendUtf16Le(const uint16_t* s) {
  return appendUtf16(s);
}
bool XString::appendUtf16LeN(const uint16_t* s, uint32_t units) {
  return appendUtf16N(s, units);
}

bool XString::appendX(XString& other) {
  // Appending a string to itself goes through a copy, because the append would otherwise read from
  // the same buffer it is growing. The copy has another address, so the recursion ends after one
  // step.
  if (&other == this) {
    XString copy;
    copy.copyFromX(other);
    return appendX(copy);
  }
  // Takes the other string's text from a form that is already valid, so the other string is not
  // converted. UTF-8 is preferred, then wide, then ANSI.
  if (other.m_utf8Valid) return appendSbUtf8(other.m_utf8);
  if (other.m_wideValid) {
    const uint32_t unit = other.wideUnitSize();
    // The stored wide form counts its terminator: "ab" in UTF-16 is 6 bytes, so 6 / 2 = 3 units,
    // of which 2 are appended. One unit or none is an empty text, and appending that succeeds
    // without a change.
    const uint32_t units = other.m_wide.getSize() / unit;
    if (units <= 1) return true;
    if (other.m_wideIsUtf16)
      return appendUtf16N(reinterpret_cast<const uint16_t*>(other.m_wide.getData()), units - 1);
    return appendUtf32N(reinterpret_cast<const uint32_t*>(other.m_wide.getData()), units - 1);
  }
  return appendAnsiN(other.m_ansi.getString(), other.m_ansi.length());
}

// Pads at the front, as a string of hex digits needs: "F1A" has length 3 and becomes "0F1A". The
// length is counted in bytes of the ANSI form when that is valid, else of the UTF-8 form.
bool XString::padToEvenLength() {
  uint32_t len = m_ansiValid ? m_ansi.length() : getSizeUtf8();
  if (len % 2 == 0) return true;
  return prependUtf8("0");
}

// ---- Compare ----

bool XString::equalsX(XString& other) {
  // The other string's valid form decides the comparison, so the conversion work falls on this
  // string. Only when the other has just its ANSI form are both brought to UTF-8.
  if (other.m_utf8Valid) return getUtf8Sb().equalsSb(other.m_utf8);
  if (other.m_wideValid) {
    // This string's wide form in the other's unit width, compared byte for byte.
    if (other.m_wideIsUtf16)
      getUtf16();
    else
      getUtf32();
    return m_wide.equals(other.m_wide);
  }
  return getUtf8Sb().equalsSb(other.getUtf8Sb());
}

bool XString::equalsIgnoreCaseUsAscii(const char* s) {
  if (!s) s = "";
  const char* t = getUtf8();
  for (;; ++s, ++t) {
    // The terminators take part in the comparison: for "ab" against "abc" the third step compares
    // 0 with 'c' and fails. A byte of 0x80 or more in this text gives false even when both sides
    // hold the same byte, so "é" does not equal "é" here.
    auto a = static_cast<unsigned char>(*t), b = static_cast<unsigned char>(*s);
    if (a >= 0x80) return false;
    if (std::tolower(a) != std::tolower(b)) return false;
    if (!a) return true;
  }
}

bool XString::equalsIgnoreCaseAnsi(const char* s) {
  return getAnsiSb().equalsNoCase(s ? s : "");
}

bool XString::endsWithUtf8Exact(const char* s) {
  // A null suffix counts as matched, while a null pattern in matchesUtf8() does not match.
  return !s || getUtf8Sb().endsWith(s);
}

bool XString::beginsWithAnsi(const char* s, bool ignoreCase) {
  const StringBuffer& a = getAnsiSb();
  return ignoreCase ? a.beginsWithNoCase(s) : a.beginsWith(s);
}

bool XString::matchesUtf8(const char* pattern, bool caseSensitive) {
  if (!pattern) return false;
  return wildcardMatch(getUtf8(), skipPartialBom(pattern), caseSensitive);
}

bool XString::is7bit() {
  return (m_ansiValid ? getAnsiSb() : getUtf8Sb()).is7bit(0);
}

// ---- Search ----

bool XString::containsSubstringUtf8(const char* s) {
  return s && getUtf8Sb().contains(skipPartialBom(s));
}

bool XString::containsSubstringNoCaseUtf8(const char* s) {
  if (!s) return false;
  // The argument passes through a temporary XString to reach its ANSI form, so that both sides of
  // the search are bytes of the same code page.
  XString arg(s);
  return getAnsiSb().containsNoCase(arg.getAnsi());
}

bool XString::containsSubstringNoCaseAnsi(const char* s) {
  return s && getAnsiSb().containsNoCase(s);
}

bool XString::containsWholeWordCp(const char* word, bool caseSensitive, int codePage) {
  if (!word) return false;
  // Text and word must be in the same code page before they are compared, because the whole-word
  // search works on bytes.
  std::string text, w;
  toCodePage(getUtf8(), codePage, text);
  toCodePage(word, codePage, w);
  return findWholeWord(text.c_str(), w.c_str(), caseSensitive, false) != nullptr;
}

// The result is a position in the UTF-16 form, not a byte offset: in "a€b" the letter b is at 2,
// though it is at byte 4 in UTF-8. A character outside the basic plane counts as two. An empty
// needle is found at 0; a null or absent one gives -1.
int XString::indexOfUtf8(const char* s) {
  if (!s) return -1;
  XString needle(s);
  const uint16_t* hay = getUtf16();
  const uint16_t* pat = needle.getUtf16();
  const uint32_t hn = getSizeUtf16() / 2, pn = needle.getSizeUtf16() / 2;
  if (pn == 0) return 0;
  for (uint32_t i = 0; i + pn <= hn; ++i)
    if (std::memcmp(hay + i, pat, pn * 2) == 0) return static_cast<int>(i);
  return -1;
}

const char* XString::findLastCharUtf8(char c) {
  return getUtf8Sb().findLastChar(c);
}

char XString::ansiCharAt(int index) {
  const StringBuffer& a = getAnsiSb();
  return index < 0 ? 0 : static_cast<char>(a.charAt(static_cast<uint32_t>(index)));
}

bool XString::getBetween(const char* first, const char* second, const char* end, XString& out) {
  // out must be another string than this one, because it is emptied before this text is read.
  // After a marker that is not found it stays empty and the result is false.
  out.clear();
  const char* p = getUtf8();
  // Each marker is searched for behind the one before it. With "=", "[" and "]", the text "k=[v];"
  // gives "v". A null or empty marker is skipped, and without an end marker the rest of the text
  // is taken.
  for (const char* marker : {first, second}) {
    if (!marker || !*marker) continue;
    const char* hit = std::strstr(p, marker);
    if (!hit) return false;
    p = hit + std::strlen(marker);
  }
  if (end && *end) {
    const char* stop = std::strstr(p, end);
    if (!stop) return false;
    return out.appendUtf8N(p, static_cast<uint32_t>(stop - p));
  }
  return out.appendUtf8(p);
}

// ---- Replace and remove ----

bool XString::replaceFirstUtf8(const char* find, const char* repl, bool ignoreCase) {
  // utf8Edit() drops the ANSI and wide forms before the search runs, so even a search without a
  // hit makes later reads of them convert again.
  return utf8Edit().replaceFirst(find, repl ? repl : "", ignoreCase);
}

bool XString::replaceLastUtf8(const char* find, const char* repl) {
  return utf8Edit().replaceLast(find, repl ? repl : "");
}

bool XString::replaceAfterLastUtf8(const char* find, const char* repl) {
  if (!find || !*find) return false;
  StringBuffer& sb = utf8Edit();
  const char* s = sb.getString();
  const char* last = nullptr;
  // Moving on by one byte, not by the length of the marker, also finds overlapping hits: "aa" in
  // "aaa" is last found at 1.
  for (const char* hit = std::strstr(s, find); hit; hit = std::strstr(hit + 1, find)) last = hit;
  if (!last) return false;
  // Keeps the marker itself: for "a/b/c" with "/" the last hit is at 3, the cut falls at 3 + 1 =
  // 4, and repl is added to "a/b/".
  sb.truncateTo(static_cast<uint32_t>(last - s + std::strlen(find)));
  return sb.append(repl ? repl : "");
}

int XString::replaceWholeWordsCp(const char* find, const char* repl, int codePage) {
  std::string text, f, r;
  toCodePage(getUtf8(), codePage, text);
  toCodePage(find ? find : "", codePage, f);
  toCodePage(repl ? repl : "", codePage, r);
  StringBuffer sb(text.c_str());
  uint32_t count = sb.replaceWholeWord(f.c_str(), r.c_str(), false);
  // Without a hit the string is left as it was, which spares it the way through the code page and
  // back.
  if (!count) return 0;
  DataBuffer utf8;
  LogNull log;
  if (codePage == kCodePageUtf8)
    utf8.appendSb(sb);
  else
    convertBytes(codePage, kCodePageUtf8, sb.getString(), sb.length(), utf8, log);
  setFromUtf8N(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
  return static_cast<int>(count);
}

bool XString::replaceBetween(const char* begin, const char* end, const char* repl,
                             bool dropMarkers) {
  return utf8Edit().replaceBetween(begin, end, repl ? repl : "", dropMarkers);
}

int XString::replaceAllBetween(const char* begin, const char* end, const char* find,
                               const char* repl) {
  return static_cast<int>(utf8Edit().replaceInSections(begin, end, find, repl ? repl : ""));
}

int XString::replaceChar(char from, char to) {
  StringBuffer& sb = eightBitForm();
  uint32_t n = sb.replaceChar(from, to);
  // The other forms are dropped only after a real change; when n is 0 they still match the text
  // and stay usable.
  if (n) afterEightBitEdit(sb);
  return static_cast<int>(n);
}

int XString::removeChar(char c) {
  StringBuffer& sb = eightBitForm();
  uint32_t n = sb.removeChar(c);
  if (n) afterEightBitEdit(sb);
  return static_cast<int>(n);
}

int XString::removeDoubleQuotes() {
  return removeChar('"');
}

// ---- Cut and trim ----

int XString::trim() {
  StringBuffer& sb = eightBitForm();
  uint32_t n = sb.trimWhitespace();
  if (n) afterEightBitEdit(sb);
  return static_cast<int>(n);
}

int XString::collapseWhitespace() {
  StringBuffer& sb = eightBitForm();
  uint32_t n = sb.collapseWhitespace();
  if (n) afterEightBitEdit(sb);
  return static_cast<int>(n);
}

bool XString::chopAtFirstSubstrUtf8(const char* find, bool keepFind) {
  if (!find || !*find) return false;
  StringBuffer& sb = utf8Edit();
  const char* hit = std::strstr(sb.getString(), find);
  if (!hit) return false;
  // In "name: value" the marker ": " is at 4, so the text becomes "name", or "name: " (4 + 2 = 6
  // bytes) with keepFind.
  sb.truncateTo(static_cast<uint32_t>(hit - sb.getString() + (keepFind ? std::strlen(find) : 0)));
  return true;
}

bool XString::chopAtFirstChar(char c) {
  StringBuffer& sb = eightBitForm();
  bool found = sb.truncateAtChar(c);
  if (found) afterEightBitEdit(sb);
  return found;
}

bool XString::chopAtLastChar(char c) {
  StringBuffer& sb = eightBitForm();
  bool found = sb.truncateAtLastChar(c);
  if (found) afterEightBitEdit(sb);
  return found;
}

void XString::shortenNumUtf8Bytes(uint32_t n) {
  utf8Edit().shorten(n);
}

void XString::shortenNumChars(uint32_t n) {
  getUtf16();
  const uint32_t units = m_wide.getSize() / 2;
  // units includes the terminator, so units - 1 is the text length. Removing that much or more
  // empties the string, and the check also keeps the unsigned subtraction below from wrapping
  // around.
  if (units == 0 || n >= units - 1) {
    weakClear();
    return;
  }
  // For "hello" and n = 2 there are 6 units: (6 - 1 - 2) * 2 = 6 bytes keep "hel", and two zero
  // bytes end the text again. n counts UTF-16 units, so a surrogate pair takes two.
  m_wide.setSize((units - 1 - n) * 2);
  m_wide.appendTwoBytes(0, 0);
  m_utf8Valid = false;
  m_ansiValid = false;
}

// ---- Case, line ends, numbers ----

int XString::toCRLF() {
  StringBuffer& sb = eightBitForm();
  uint32_t n = sb.toCRLF();
  if (n) afterEightBitEdit(sb);
  return static_cast<int>(n);
}

void XString::toLF() {
  StringBuffer& sb = eightBitForm();
  sb.toLF();
  // No count is consulted here as in toCRLF(), so the other forms become stale even when there was
  // nothing to change.
  afterEightBitEdit(sb);
}

int32_t XString::intValue() {
  return getUtf8Sb().intValue();
}

// ---- Encodings and bytes ----

bool XString::getUtf16Bytes(bool withTerminator, DataBuffer& db) {
  return getUtf16LeBytes(withTerminator, db);
}

bool XString::getUtf16LeBytes(bool withTerminator, DataBuffer& db) {
  db.clear();
  getUtf16();
  uint32_t n = getSizeUtf16();
  // Two bytes more than the text size are read for the terminator, which relies on the wide form
  // being stored with one.
  return db.append(m_wide.getData(), withTerminator ? n + 2 : n);
}

bool XString::getUtf16BeBytes(bool withTerminator, DataBuffer& db) {
  if (!getUtf16LeBytes(withTerminator, db)) return false;
  // Swaps every two-byte unit after the copy, so this string's own wide form keeps its order: 'A'
  // goes from 41 00 to 00 41, and a terminator stays zero.
  db.byteSwap16();
  return true;
}

// ---- Access ----

const StringBuffer& XString::get8bitSb() {
  // Prefers ANSI, the reverse of eightBitForm(), which prefers UTF-8. The result does not tell
  // which encoding was chosen, so callers must not depend on it for text beyond ASCII.
  return m_ansiValid ? m_ansi : getUtf8Sb();
}

const char* XString::get8bitText(uint32_t* len) {
  const StringBuffer& sb = get8bitSb();
  if (len) *len = sb.length();
  return sb.getString();
}

}  // namespace varnok
