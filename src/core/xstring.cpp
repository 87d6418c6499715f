#include "core/xstring.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/corruption_hook.h"
#include "core/log_base.h"
#include "core/string_bytes.h"
#include "core/text_codec.h"
#include "platform/code_pages.h"

namespace varnok {

namespace {

// This build runs little-endian: the wide form is UTF-16LE or UTF-32LE.
constexpr int kHostUtf16 = kCodePageUtf16Le;
constexpr int kHostUtf32 = kCodePageUtf32Le;
const uint16_t kEmptyWide[2] = {0, 0};
const unsigned char kZeros[4] = {0, 0, 0, 0};
std::atomic<TextCodec*> g_textCodec{nullptr};

int ansiCp() {
  return static_cast<int>(platform::ansiCodePage());
}

// Room for n ANSI bytes as UTF-8 (most text grows little). Only a hint: near
// 4 GiB the sum would wrap to a tiny size, so it stays at n there.
uint32_t utf8SizeHint(uint32_t n) {
  const uint64_t hint = uint64_t(n) + n / 16 + 4;
  return hint > UINT32_MAX ? n : static_cast<uint32_t>(hint);
}

bool startsWithBom(const char* s, uint32_t n) {
  return n >= 3 && static_cast<unsigned char>(s[0]) == 0xEF &&
         static_cast<unsigned char>(s[1]) == 0xBB && static_cast<unsigned char>(s[2]) == 0xBF;
}

bool isEncodingId(int cp) {
  return cp >= 1 && cp <= 99 && cp != 37;
}

uint32_t utf16Length(const uint16_t* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Converts through the charset engine with a log that keeps nothing.
bool convert(int fromCp, int toCp, const unsigned char* p, uint32_t n, DataBuffer& out) {
  TextCodec* codec = textCodec();
  LogNull log;
  return codec && codec->convert(fromCp, toCp, p, n, out, false, log);
}

// The code page of a charset name, as the engine's charset object reads it.
int codePageOf(const char* name, bool* known = nullptr) {
  TextCodec* codec = textCodec();
  int cp = kCodePageUtf8;
  bool ok = codec && codec->codePageOfName(name, cp);
  if (known) *known = ok;
  return cp;
}

}  // namespace

void setTextCodec(TextCodec* codec) {
  g_textCodec.store(codec, std::memory_order_release);
}

TextCodec* textCodec() {
  return g_textCodec.load(std::memory_order_acquire);
}

XString::XString() = default;

XString::XString(const char* utf8) {
  m_ansiValid = false;
  m_wideIsUtf16 = false;
  appendUtf8(utf8);
}

XString::~XString() {
  if (!canaryOk()) doNothing();
  if (m_secure) {
    m_utf8.secureClear();
    m_ansi.secureClear();
    m_wide.secureClear();
  }
  m_canary = 0;
}

XString* XString::createNewObject() {
  return new (std::nothrow) XString();
}

bool XString::canaryOk() const {
  return m_canary == kCanary;
}

bool XString::checkIntegrity() const {
  return canaryOk() && m_utf8.isValid() && m_ansi.isValid() && m_utf8.isValidObject() &&
         m_ansi.isValidObject();
}

void XString::setSecureX(bool on) {
  m_secure = on;
  m_utf8.setSecure(on);
  m_ansi.setSecure(on);
  m_wide.setSecure(on);
}

void XString::releaseWide() {
  if (m_secure)
    m_wide.secureClearWithDeallocate();
  else
    m_wide.clearWithDeallocate();
}

void XString::wipeWide() {
  if (m_secure)
    m_wide.secureClear();
  else
    m_wide.clear();
}

uint32_t XString::wideTextBytes() const {
  uint32_t size = m_wide.getSize();
  uint32_t term = wideUnitSize();
  return size >= term ? size - term : 0;
}

// ---------------------------------------------------------------------------
// Deriving the forms

bool XString::deriveUtf8() {
  if (m_utf8Valid) return true;
  bool ok = true;
  if (m_ansiValid) {
    DataBuffer out;
    out.setSecure(m_secure);
    uint32_t n = m_ansi.getSize();
    out.ensureBuffer(utf8SizeHint(n));
    ok = convert(ansiCp(), kCodePageUtf8,
                 reinterpret_cast<const unsigned char*>(m_ansi.getString()), n, out);
    out.appendChar(0);
    m_utf8.takeFromDb(out);
  } else if (m_wideValid) {
    m_utf8.clearKeepMemory();
    uint32_t bytes = wideTextBytes();
    if (bytes >= wideUnitSize()) {
      DataBuffer out;
      out.setSecure(m_secure);
      ok = convert(m_wideIsUtf16 ? kHostUtf16 : kHostUtf32, kCodePageUtf8, m_wide.getData(), bytes,
                   out);
      out.appendChar(0);
      m_utf8.takeFromDb(out);
    }
    m_utf8.shrinkToFit();
  } else {
    weakClear();
  }
  m_utf8Valid = true;
  return ok;
}

const char* XString::getUtf8() {
  deriveUtf8();
  return m_utf8.getString();
}

const StringBuffer& XString::getUtf8Sb() {
  deriveUtf8();
  return m_utf8;
}

StringBuffer& XString::getUtf8SbRw() {
  deriveUtf8();
  if (m_secure)
    m_ansi.secureClear();
  else
    m_ansi.clear();
  releaseWide();
  m_ansiValid = false;
  m_wideValid = false;
  return m_utf8;
}

const char* XString::getAnsi() {
  if (m_ansiValid) return m_ansi.getString();
  if (m_utf8Valid) {
    DataBuffer out;
    out.setSecure(m_secure);
    m_ansiValid =
        convert(kCodePageUtf8, ansiCp(), reinterpret_cast<const unsigned char*>(m_utf8.getString()),
                m_utf8.getSize(), out);
    out.appendChar(0);
    m_ansi.takeFromDb(out);
  } else if (m_wideValid) {
    uint32_t bytes = wideTextBytes();
    m_ansi.clearKeepMemory();
    if (bytes >= wideUnitSize()) {
      DataBuffer out;
      out.setSecure(m_secure);
      m_ansiValid =
          convert(m_wideIsUtf16 ? kHostUtf16 : kHostUtf32, ansiCp(), m_wide.getData(), bytes, out);
      m_ansi.appendN(out.getData(), out.getSize());
      if (m_secure) out.secureClear();
      m_ansi.shrinkToFit();
    }
  }
  return m_ansi.getString();
}

const StringBuffer& XString::getAnsiSb() {
  getAnsi();
  return m_ansi;
}

const uint16_t* XString::getUtf16() {
  if (m_wideValid && m_wideIsUtf16) return reinterpret_cast<const uint16_t*>(m_wide.getData());
  if (m_wideValid) {
    DataBuffer out;
    out.setSecure(m_secure);
    convert(kHostUtf32, kHostUtf16, m_wide.getData(), wideTextBytes(), out);
    out.append(kZeros, 2);
    if (m_secure) m_wide.secureClear();
    m_wide.takeData(out);
  } else if (m_utf8Valid || m_ansiValid) {
    wipeWide();
    if (m_utf8Valid)
      convert(kCodePageUtf8, kHostUtf16, reinterpret_cast<const unsigned char*>(m_utf8.getString()),
              m_utf8.getSize(), m_wide);
    else
      convert(ansiCp(), kHostUtf16, reinterpret_cast<const unsigned char*>(m_ansi.getString()),
              m_ansi.getSize(), m_wide);
    m_wide.append(kZeros, 2);
  } else {
    weakClear();
    return kEmptyWide;
  }
  m_wideValid = true;
  m_wideIsUtf16 = true;
  return m_wide.getData() ? reinterpret_cast<const uint16_t*>(m_wide.getData()) : kEmptyWide;
}

const uint16_t* XString::getWideStr() {
  const uint16_t* p = getUtf16();
  return p ? p : kEmptyWide;
}

const DataBuffer& XString::getWideDb() {
  getUtf16();
  return m_wide;
}

const uint32_t* XString::getUtf32() {
  if (!(m_wideValid && !m_wideIsUtf16)) {
    DataBuffer out;
    out.setSecure(m_secure);
    if (m_wideValid) {
      convert(kHostUtf16, kHostUtf32, m_wide.getData(), wideTextBytes(), out);
    } else if (m_utf8Valid) {
      convert(kCodePageUtf8, kHostUtf32, reinterpret_cast<const unsigned char*>(m_utf8.getString()),
              m_utf8.getSize(), out);
    } else if (m_ansiValid) {
      convert(ansiCp(), kHostUtf32, reinterpret_cast<const unsigned char*>(m_ansi.getString()),
              m_ansi.getSize(), out);
    }
    out.append(kZeros, 4);
    if (m_secure) m_wide.secureClear();
    m_wide.takeData(out);
    m_wideValid = true;
    m_wideIsUtf16 = false;
  }
  return reinterpret_cast<const uint32_t*>(m_wide.getData());
}

uint32_t XString::getSizeUtf8() {
  deriveUtf8();
  return m_utf8.getSize();
}

uint32_t XString::getSizeAnsi() {
  getAnsi();
  return m_ansi.getSize();
}

uint32_t XString::getSizeUtf16() {
  getUtf16();
  return m_wide.getSize() >= 2 ? m_wide.getSize() - 2 : 0;
}

uint32_t XString::getNumChars() {
  if (m_ansiValid) return m_ansi.getSize();
  if (!m_wideValid) getUtf16();
  return wideTextBytes() / wideUnitSize();
}

bool XString::isEmpty() const {
  if (m_utf8Valid) return m_utf8.getSize() == 0;
  if (m_ansiValid) return m_ansi.getSize() == 0;
  if (m_wideValid) return wideTextBytes() == 0;
  return true;
}

// ---------------------------------------------------------------------------
// Conversion to bytes

bool XString::convertForm(int fromCp, const unsigned char* p, uint32_t n, int toCp, DataBuffer& out,
                          bool withBom) {
  TextCodec* codec = textCodec();
  LogNull log;
  return codec && codec->convert(fromCp, toCp, p, n, out, withBom, log);
}

bool XString::getConvertedCp(int codePage, DataBuffer& out) {
  if (codePage == kCodePageUtf8 && m_utf8Valid) return out.appendSb(m_utf8);
  if (m_wideValid &&
      ((codePage == kHostUtf16 && m_wideIsUtf16) || (codePage == kHostUtf32 && !m_wideIsUtf16)))
    return out.append(m_wide.getData(), wideTextBytes());
  if (isEncodingId(codePage)) {
    // The ids of the encoding-mode table read the text as encoded binary
    // (the "ansi" id reads the ANSI form).
    LogNull log;
    StringBuffer text;
    text.appendSb(codePage == TextCodec::kEncodingIdAnsi ? getAnsiSb() : getUtf8Sb());
    TextCodec* codec = textCodec();
    return codec && codec->decodeById(codePage, text, out, log);
  }
  if (m_wideValid) {
    uint32_t bytes = wideTextBytes();
    if (!bytes) return true;
    return convertForm(m_wideIsUtf16 ? kHostUtf16 : kHostUtf32, m_wide.getData(), bytes, codePage,
                       out, false);
  }
  deriveUtf8();
  return convertForm(kCodePageUtf8, reinterpret_cast<const unsigned char*>(m_utf8.getString()),
                     m_utf8.getSize(), codePage, out, false);
}

bool XString::getConvertedWithPreambleCp(int codePage, DataBuffer& out) {
  if (isEncodingId(codePage)) return getConvertedCp(codePage, out);
  if (m_wideValid)
    return convertForm(m_wideIsUtf16 ? kHostUtf16 : kHostUtf32, m_wide.getData(), wideTextBytes(),
                       codePage, out, true);
  deriveUtf8();
  return convertForm(kCodePageUtf8, reinterpret_cast<const unsigned char*>(m_utf8.getString()),
                     m_utf8.getSize(), codePage, out, true);
}

bool XString::getConvertedByName(const char* name, bool withBom, DataBuffer& out) {
  int cp = codePageOf(name);
  return withBom ? getConvertedWithPreambleCp(cp, out) : getConvertedCp(cp, out);
}

bool XString::getConvertedDefaultUtf8(const char* name, DataBuffer& out) {
  bool known = false;
  int cp = codePageOf(name, &known);
  return getConvertedCp(known ? cp : kCodePageUtf8, out);
}

bool XString::getConvertedWithPreambleDefaultUtf8(const char* name, DataBuffer& out) {
  bool known = false;
  int cp = codePageOf(name, &known);
  return getConvertedWithPreambleCp(known ? cp : kCodePageUtf8, out);
}

// ---------------------------------------------------------------------------
// Replacing

void XString::setUtf8Only() {
  m_utf8Valid = true;
  m_ansiValid = false;
  m_wideValid = false;
}

bool XString::setFromUtf8(const char* s) {
  if (!canaryOk()) {
    doNothing();
    return false;
  }
  if (!s || !*s) {
    weakClear();
    return true;
  }
  return setFromUtf8N(s, static_cast<uint32_t>(std::strlen(s)));
}

bool XString::setFromUtf8N(const char* s, uint32_t n) {
  if (!s || !n) {
    weakClear();
    return true;
  }
  if (startsWithBom(s, n)) s += 3, n -= 3;
  releaseWide();
  m_ansi.clearKeepMemory();
  m_utf8.clearKeepMemory();
  setUtf8Only();
  bool ok = m_utf8.appendN(s, n);
  m_utf8.shrinkToFit();
  return ok;
}

bool XString::setFromSbUtf8(const StringBuffer& sb) {
  const char* s = sb.getString();
  uint32_t n = sb.getSize();
  if (startsWithBom(s, n)) s += 3, n -= 3;
  releaseWide();
  m_ansi.clearKeepMemory();
  m_utf8.clearKeepMemory();
  setUtf8Only();
  return m_utf8.appendN(s, n);
}

bool XString::takeUtf8Sb(StringBuffer& sb) {
  releaseWide();
  m_ansi.clearKeepMemory();
  setUtf8Only();
  if (!startsWithBom(sb.getString(), sb.getSize())) {
    if (m_secure) m_utf8.secureClear();
    m_utf8.moveFrom(sb);
    m_utf8.setSecure(m_secure);
    return true;
  }
  m_utf8.clearKeepMemory();
  bool ok = m_utf8.appendN(sb.getString() + 3, sb.getSize() - 3);
  sb.clear();
  return ok;
}

bool XString::takeUtf8Db(DataBuffer& db) {
  releaseWide();
  m_ansi.clearKeepMemory();
  setUtf8Only();
  const char* p = reinterpret_cast<const char*>(db.getData());
  if (!startsWithBom(p, db.getSize())) {
    if (m_secure) m_utf8.secureClear();
    bool ok = m_utf8.takeFromDb(db);
    m_utf8.setSecure(m_secure);
    return ok;
  }
  m_utf8.clearKeepMemory();
  bool ok = m_utf8.appendN(p + 3, db.getSize() - 3);
  db.clear();
  return ok;
}

bool XString::takeUtf16Db(DataBuffer& db) {
  m_utf8.clearKeepMemory();
  m_ansi.clearKeepMemory();
  releaseWide();
  db.shorten(db.getSize() & 1);
  const unsigned char* p = db.getData();
  if (db.getSize() >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF)))
    db.removeChunk(0, 2);
  m_wide.takeData(db);
  if (m_secure) m_wide.setSecure(true);
  const bool ok = m_wide.append(kZeros, 2);
  m_wideValid = true;
  m_wideIsUtf16 = true;
  m_utf8Valid = false;
  m_ansiValid = false;
  return ok;
}

bool XString::setFromAnsi(const char* s) {
  if (!s || !*s) {
    weakClear();
    return true;
  }
  m_utf8.clearKeepMemory();
  releaseWide();
  m_ansi.clearKeepMemory();
  m_ansiValid = true;
  m_utf8Valid = false;
  m_wideValid = false;
  return m_ansi.append(s);
}

bool XString::takeAnsiDb(DataBuffer& db) {
  m_utf8.clearKeepMemory();
  releaseWide();
  m_ansiValid = true;
  m_utf8Valid = false;
  m_wideValid = false;
  if (m_secure) m_ansi.secureClear();
  bool ok = m_ansi.takeFromDb(db);
  m_ansi.setSecure(m_secure);
  return ok;
}

bool XString::setFromUtf16(const uint16_t* s) {
  weakClear();
  return appendUtf16(s);
}

bool XString::setFromUtf16N(const uint16_t* s, uint32_t units) {
  weakClear();
  return appendUtf16N(s, units);
}

bool XString::copyFromX(const XString& other) {
  if (&other == this) return true;
  m_utf8Valid = other.m_utf8Valid;
  m_ansiValid = other.m_ansiValid;
  m_wideValid = other.m_wideValid;
  wipeWide();
  bool utf8Ok = true;
  if (other.m_utf8Valid) {
    m_utf8.clearKeepMemory();
    utf8Ok = m_utf8.appendN(other.m_utf8.getString(), other.m_utf8.getSize());
  } else {
    m_utf8.clearKeepMemory();
  }
  if (!utf8Ok) return false;
  if (other.m_wideValid) {
    m_wideIsUtf16 = other.m_wideIsUtf16;
    if (!m_wide.append(other.m_wide.getData(), other.m_wide.getSize())) {
      m_wide.clear();
      m_wideValid = false;
    }
  }
  m_ansi.clearKeepMemory();
  if (other.m_ansiValid && !m_ansi.appendN(other.m_ansi.getString(), other.m_ansi.getSize())) {
    m_ansi.clearKeepMemory();
    m_ansiValid = false;
  }
  return m_utf8Valid || m_ansiValid || m_wideValid;
}

// ---------------------------------------------------------------------------
// Appending

bool XString::appendUtf8Raw(const char* s, uint32_t n) {
  deriveUtf8();
  bool ok = m_utf8.appendN(s, n);
  m_ansiValid = false;
  m_wideValid = false;
  return ok;
}

bool XString::appendUtf8(const char* s) {
  if (!canaryOk()) {
    doNothing();
    return false;
  }
  if (!s) return true;
  return appendUtf8N(s, static_cast<uint32_t>(std::strlen(s)));
}

bool XString::appendUtf8N(const char* s, uint32_t n) {
  if (!canaryOk()) {
    doNothing();
    return false;
  }
  if (!s || !n) return true;
  if (startsWithBom(s, n)) s += 3, n -= 3;
  if (!n) return true;
  return appendUtf8Raw(s, n);
}

bool appendUtf8AllBytes(XString& out, const char* p, uint32_t n) {
  uint32_t nuls = 0;
  while (nuls < n && p[n - 1 - nuls] == 0) ++nuls;
  if (!out.appendUtf8N(p, n - nuls)) return false;
  return !nuls || appendAllBytes(out.getUtf8SbRw(), p + n - nuls, nuls);
}

bool XString::appendSbUtf8(const StringBuffer& sb) {
  // A buffer's length is its text (appendN leaves no final NUL in it): a NUL
  // at its end was put there as a byte of a value, and stays one.
  return appendUtf8AllBytes(*this, sb.getString(), sb.getSize());
}

bool XString::prependUtf8(const char* s) {
  if (!s || !*s) return true;
  uint32_t n = static_cast<uint32_t>(std::strlen(s));
  if (startsWithBom(s, n)) s += 3;
  deriveUtf8();
  bool ok = m_utf8.prepend(s);
  m_ansiValid = false;
  m_wideValid = false;
  return ok;
}

bool XString::appendInt(int32_t v) {
  deriveUtf8();
  m_ansiValid = false;
  m_wideValid = false;
  return m_utf8.appendInt(v);
}

bool XString::appendInt64(int64_t v) {
  deriveUtf8();
  m_ansiValid = false;
  m_wideValid = false;
  return m_utf8.appendInt64(v);
}

bool XString::appendWideUnits(const unsigned char* p, uint32_t bytes, bool utf16) {
  if (utf16 ? !(m_wideValid && m_wideIsUtf16) : !(m_wideValid && !m_wideIsUtf16)) {
    if (utf16)
      getUtf16();
    else
      getUtf32();
  }
  uint32_t unit = utf16 ? 2 : 4;
  m_wide.shorten(m_wide.getSize() >= unit ? unit : m_wide.getSize());
  bool ok = m_wide.append(p, bytes);
  m_wide.append(kZeros, unit);
  m_ansiValid = false;
  m_utf8Valid = false;
  return ok;
}

bool XString::appendUtf16(const uint16_t* s) {
  if (!canaryOk()) {
    doNothing();
    return false;
  }
  if (!s) return true;
  return appendUtf16N(s, utf16Length(s));
}

bool XString::appendUtf16N(const uint16_t* s, uint32_t units) {
  if (!s || !units) return true;
  if (s[0] == 0xFEFF || s[0] == 0xFFFE) {
    ++s, --units;
    if (!units) return true;
  }
  return appendWideUnits(reinterpret_cast<const unsigned char*>(s), 2 * units, true);
}

bool XString::appendUtf32N(const uint32_t* s, uint32_t units) {
  if (!s || !units) return true;
  if (s[0] == 0x0000FEFF || s[0] == 0xFFFE0000) {
    ++s, --units;
    if (!units) return true;
  }
  return appendWideUnits(reinterpret_cast<const unsigned char*>(s), 4 * units, false);
}

bool XString::appendAnsi(const char* s) {
  if (!s) return true;
  return appendAnsiN(s, static_cast<uint32_t>(std::strlen(s)));
}

bool XString::appendAnsiN(const char* s, uint32_t n) {
  if (!s || !n) return true;
  if (m_ansiValid) {
    m_utf8Valid = false;
    m_wideValid = false;
    return m_ansi.appendN(s, n);
  }
  DataBuffer utf8;
  utf8.setSecure(m_secure);
  utf8.ensureBuffer(utf8SizeHint(n));
  convert(ansiCp(), kCodePageUtf8, reinterpret_cast<const unsigned char*>(s), n, utf8);
  bool ok = appendUtf8Raw(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
  if (m_secure) utf8.secureClear();
  return ok;
}

bool XString::appendUsAscii(const char* s) {
  if (!s || !*s) return true;
  if (m_utf8Valid) {
    m_ansiValid = false;
    m_wideValid = false;
    return m_utf8.append(s);
  }
  if (m_ansiValid) {
    m_wideValid = false;
    return m_ansi.append(s);
  }
  return appendUtf8Raw(s, static_cast<uint32_t>(std::strlen(s)));
}

// ---------------------------------------------------------------------------
// Comparison and case

bool XString::equalsUtf8(const char* s) {
  if (!s) s = "";
  uint32_t n = static_cast<uint32_t>(std::strlen(s));
  if (startsWithBom(s, n)) s += 3, n -= 3;
  deriveUtf8();
  return m_utf8.getSize() == n && std::memcmp(m_utf8.getString(), s, n) == 0;
}

// The 8-bit code pages whose ANSI form the byte-string case mapping serves.
bool XString::ansiCaseMappable() const {
  int cp = ansiCp();
  return m_ansiValid &&
         (cp == 1250 || cp == kCodePageWindows1252 || cp == kCodePageLatin1 || cp == 28592);
}

// Maps the ANSI form where its code page allows, else the UTF-16 form; the
// other forms are derived again when asked for.
void XString::changeCase(bool upper) {
  if (ansiCaseMappable()) {
    upper ? m_ansi.toUpperCase() : m_ansi.toLowerCase();
    m_utf8.clearKeepMemory();
    releaseWide();
    m_utf8Valid = false;
    m_wideValid = false;
    return;
  }
  getUtf16();
  if (TextCodec* codec = textCodec()) codec->mapCase16(m_wide, upper);
  m_ansiValid = false;
  m_utf8Valid = false;
}

void XString::toLowerCase() {
  changeCase(false);
}

void XString::toUpperCase() {
  changeCase(true);
}

// ---------------------------------------------------------------------------
// Clearing

void XString::secureClearAll() {
  m_utf8.secureClear();
  m_ansi.secureClear();
  m_wide.secureClearWithDeallocate();
  setNewFlags();
}

void XString::secureClear() {
  m_utf8.secureClear();
  m_ansi.secureClear();
  m_wide.secureClear();
  setNewFlags();
}

void XString::clearKeepWide() {
  if (m_secure) {
    secureClear();
    return;
  }
  m_utf8.clear();
  m_ansi.clear();
  m_wide.clear();
  setNewFlags();
}

void XString::weakClear() {
  m_utf8.clearKeepMemory();
  m_ansi.clearKeepMemory();
  m_wide.setSize(0);
  setNewFlags();
}

void XString::minimizeMemory() {
  if (m_utf8Valid) {
    m_utf8.shrinkToFit();
    if (m_secure)
      m_ansi.secureClear();
    else
      m_ansi.clear();
    m_ansiValid = false;
    releaseWide();
    m_wideValid = false;
  } else if (m_ansiValid) {
    m_ansi.shrinkToFit();
    if (m_secure)
      m_utf8.secureClear();
    else
      m_utf8.clear();
    m_utf8Valid = false;
    releaseWide();
    m_wideValid = false;
  } else {
    m_utf8.clear();
    m_ansi.clear();
    m_utf8Valid = m_ansiValid = false;
    if (m_wide.getCapacity() > m_wide.getSize() + 4) m_wide.shrinkToSizePlus4();
  }
}

// ---------------------------------------------------------------------------

XBurnAfterUsing::XBurnAfterUsing() {
  setSecureX(true);
}

XBurnAfterUsing::~XBurnAfterUsing() = default;

uint32_t DataBuffer::replaceAllUtf16Le(const XString& find, const XString& repl) {
  XString f, r;
  f.copyFromX(find);
  r.copyFromX(repl);
  uint32_t fn = f.getSizeUtf16();
  if (!fn) return 0;
  const DataBuffer& fw = f.getWideDb();
  const DataBuffer& rw = r.getWideDb();
  return replaceAllBytes(fw.getData(), fn, rw.getData(), r.getSizeUtf16());
}

}  // namespace varnok
