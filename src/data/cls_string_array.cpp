#include "data/cls_string_array.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cls_task.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "data/cls_frame.h"
#include "data/string_seen.h"
#include "fileio/buffer_files.h"
#include "fileio/file_info.h"
#include "fileio/file_sys.h"
#include "platform/code_pages.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"
#include "text/vn_charset.h"

namespace varnok {

ClsStringArray* ClsStringArray::createNewCls() {
  return new (std::nothrow) ClsStringArray();
}

ClsStringArray::ClsStringArray() {
  m_classId = kClassId;
}

ClsStringArray::~ClsStringArray() {
  CritSecExitor lock(this);
  removeAll();
}

bool ClsStringArray::getSerialized(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  LogNull quiet;
  return buildText(out, quiet);
}

// ------------------------------------------------------------------ storing

void ClsStringArray::normalizeSb(StringBuffer& sb) const {
  if (!m_raw) {
    if (m_trim) sb.trimWhitespace();
    if (m_crlf)
      sb.toCRLF();
    else
      sb.toLF();
  }
  sb.shrinkToFit();
}

void ClsStringArray::normalizeStored(StringBuffer* sb) {
  if (!sb) return;
  if (m_seen) m_seen->removeSb(sb);
  normalizeSb(*sb);
  if (m_seen) m_seen->addSb(sb);
}

void ClsStringArray::normalizeAll() {
  for (int i = 0; i < m_strings.getSize(); ++i) normalizeStored(m_strings.sbAt(i));
}

StringSeen* ClsStringArray::seenSet(uint32_t buckets) {
  if (m_seen) return m_seen;
  const int n = m_strings.getSize();
  // Sized as a line load into an empty array sizes it: chains stay short.
  if (n > 521 && static_cast<uint32_t>(n) + 100 > buckets) buckets = static_cast<uint32_t>(n) + 100;
  m_seen = StringSeen::createNewObject(buckets);
  if (!m_seen) return nullptr;
  bool ok = m_seen->reserveMore(static_cast<size_t>(n));
  for (int i = 0; ok && i < n; ++i) ok = m_seen->addSb(m_strings.sbAt(i));
  if (!ok) {
    VarnokObject::deleteObject(m_seen);
    m_seen = nullptr;
  }
  return m_seen;
}

void ClsStringArray::recordSeen(const StringBuffer* sb, const StringSeen::HashPair& hp) {
  if (m_seen && !m_seen->addSb(sb, hp)) {
    VarnokObject::deleteObject(m_seen);
    m_seen = nullptr;
  }
}

bool ClsStringArray::insertSb(int index, StringBuffer* sb) {
  CritSecExitor lock(this);
  return insertSbLocked(index, sb);
}

bool ClsStringArray::insertSbLocked(int index, StringBuffer* sb) {
  if (!sb) return false;
  StringSeen* seen = m_unique ? seenSet() : m_seen;
  if (m_unique && !seen) {
    disposeSb(sb);
    return false;
  }
  StringSeen::HashPair hp{};
  if (seen) {
    hp = StringSeen::hashPair(sb->getString(), sb->length());
    if (m_unique && seen->containsN(hp, sb->getString(), sb->length())) {
      disposeSb(sb);
      return true;
    }
  }
  bool ok;
  if (index < 0 || index >= m_strings.getSize())
    ok = m_strings.append(sb);
  else
    ok = m_strings.insertAt(index, sb);
  if (!ok) {
    disposeSb(sb);
    return false;
  }
  recordSeen(sb, hp);
  return true;
}

bool ClsStringArray::appendNormalized(const char* bytes, uint32_t n, int index) {
  StringBuffer* sb;
  if (!m_raw && !m_trim && m_crlf) {
    // The usual settings: the copy and the CR LF check are one pass.
    sb = StringBuffer::createNewObject();
    if (!sb) return false;
    if (!sb->appendCRLF(bytes, n)) {
      disposeSb(sb);
      return false;
    }
    sb->shrinkToFit();
  } else {
    sb = StringBuffer::createNewFromBytes(bytes, n);
    if (!sb) return false;
    normalizeSb(*sb);
  }
  return insertSb(index, sb);
}

int ClsStringArray::get_Count() {
  CritSecExitor lock(this);
  return m_strings.getSize();
}

void ClsStringArray::put_Unique(bool b) {
  CritSecExitor lock(this);
  m_unique = b;
}
bool ClsStringArray::get_Unique() {
  CritSecExitor lock(this);
  return m_unique;
}

void ClsStringArray::put_Trim(bool b) {
  CritSecExitor lock(this);
  if (m_trim == b) return;
  m_trim = b;
  normalizeAll();
}
bool ClsStringArray::get_Trim() {
  CritSecExitor lock(this);
  return m_trim;
}

void ClsStringArray::put_Crlf(bool b) {
  CritSecExitor lock(this);
  if (m_crlf == b) return;
  m_crlf = b;
  normalizeAll();
}
bool ClsStringArray::get_Crlf() {
  CritSecExitor lock(this);
  return m_crlf;
}

bool ClsStringArray::appendUtf8(const char* text) {
  CritSecExitor lock(this);
  if (!text) return false;
  return appendNormalized(text, static_cast<uint32_t>(std::strlen(text)), -1);
}

bool ClsStringArray::appendUtf8N(const char* bytes, uint32_t n) {
  CritSecExitor lock(this);
  return appendNormalized(bytes ? bytes : "", bytes ? n : 0, -1);
}

bool ClsStringArray::appendAnsi(const char* text) {
  if (!text) return false;
  XString x;
  x.appendAnsi(text);
  const StringBuffer& utf8 = x.getUtf8Sb();
  return appendUtf8N(utf8.getString(), utf8.length());
}

bool ClsStringArray::appendSbArray(const ExtPtrArraySb& items) {
  CritSecExitor lock(this);
  for (int i = 0; i < items.getSize(); ++i) {
    StringBuffer* sb = items.sbAt(i);
    if (sb) appendUtf8N(sb->getString(), sb->length());
  }
  return true;
}

bool ClsStringArray::appendSbRaw(StringBuffer* sb) {
  CritSecExitor lock(this);
  if (!sb) return false;
  m_raw = true;
  m_unique = false;
  return insertSb(-1, sb);
}

// One line of the loader into an empty buffer: the bytes without their CRs,
// normalised. Lines hold no LF, and no CR once those are gone, so only
// trimming applies.
bool ClsStringArray::fillLine(StringBuffer& sb, const char* p, const char* stop, bool hasCr) const {
  auto n = static_cast<uint32_t>(stop - p);
  if (n >= StringBuffer::kInlineSize && !sb.ensureCapacity(n)) return false;
  if (!hasCr || !std::memchr(p, '\r', n)) {
    if (!sb.appendN(p, n)) return false;
  } else {
    // The runs between CRs go in whole (NULs inside a line stay), then the
    // line drops its final NULs as one appendN would.
    char* out = sb.tailRoom(n);
    if (!out) return false;
    uint32_t kept = 0;
    while (p < stop) {
      auto cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(stop - p)));
      const char* run = cr ? cr : stop;
      std::memcpy(out + kept, p, static_cast<size_t>(run - p));
      kept += static_cast<uint32_t>(run - p);
      p = cr ? cr + 1 : stop;
    }
    while (kept && out[kept - 1] == 0) --kept;
    sb.addLength(kept);
  }
  if (!m_raw && m_trim) sb.trimWhitespace();
  sb.shrinkToFit();
  return true;
}

bool ClsStringArray::appendLines(const StringBuffer& text, LogBase& log) {
  CritSecExitor lock(this);
  // Every CR goes and then one final LF: trailing CRs and that LF are cut
  // here, the CRs inside lines as each line is made.
  const char* s = text.getString();
  const char* end = s + text.length();
  while (end > s && end[-1] == '\r') --end;
  if (end > s && end[-1] == '\n') --end;
  const char* first = s;
  while (first < end && *first == '\r') ++first;
  if (first == end) return true;
  if (m_strings.getSize() == 0) {
    // A load into an empty array sizes the seen-set to its lines, counted
    // here when Unique needs the set during the load and else when the set
    // is next made.
    VarnokObject::deleteObject(m_seen);
    m_seen = nullptr;
    if (m_unique) {
      uint32_t parts = 1;
      for (const char* p = s; (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p)
        ++parts;
      if (parts > 521 && !seenSet(parts + 100)) {
        log.logError("checkCreateSeen failed. (internal error)");
        return false;
      }
    }
  }
  // Lines that need nothing applied stay text (see StringList); a text
  // holding a NUL byte takes the other way, as a buffer drops the NULs that
  // end a line.
  if (!m_unique && !m_seen && (m_raw || !m_trim)) {
    const size_t before = static_cast<size_t>(m_strings.getSize());
    const Split r = appendLinesAsText(s, end);
    if (r == Split::done) return true;
    m_strings.abandonText(before);
    if (r == Split::failed) {
      log.logError("Failed to add string");
      return false;
    }
  }
  const bool hasCr = std::memchr(s, '\r', static_cast<size_t>(end - s)) != nullptr;
  return appendLinesAsBuffers(s, end, hasCr, log);
}

namespace {

#if defined(__SSE2__)
inline unsigned bytesEqual(__m128i v, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
#endif

}  // namespace

// One pass over the text: copied into the list's text block with every CR
// dropped and every LF made the NUL that ends its line, each line recorded.
ClsStringArray::Split ClsStringArray::appendLinesAsText(const char* s, const char* end) {
  const auto n = static_cast<size_t>(end - s);
  char* const text = m_strings.beginText(static_cast<uint32_t>(n));
  // A first guess at the line count; the list grows past it when needed.
  if (!text || !m_strings.reserveMore(n / 16 + 1)) return Split::failed;
  char* out = text;
  char* start = text;
  auto lineEnd = [&](char* at) {
    *at = 0;
    bool ok = m_strings.appendLine(start, static_cast<uint32_t>(at - start));
    start = at + 1;
    return ok;
  };
  // Bytes one at a time: false when a NUL comes or memory runs out.
  Split r = Split::done;
  auto bytes = [&](const char* p, size_t count) {
    for (const char* stop = p + count; p < stop; ++p) {
      const char c = *p;
      if (c == '\r') continue;
      if (c == 0) {
        r = Split::hasNul;
        return false;
      }
      *out = c;
      if (c == '\n' && !lineEnd(out)) {
        r = Split::failed;
        return false;
      }
      ++out;
    }
    return true;
  };
  const char* p = s;
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (bytesEqual(v, '\r') | bytesEqual(v, 0)) {
      if (!bytes(p, 16)) return r;
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    for (unsigned mask = bytesEqual(v, '\n'); mask; mask &= mask - 1)
      if (!lineEnd(out + __builtin_ctz(mask))) return Split::failed;
    out += 16;
  }
#endif
  if (!bytes(p, static_cast<size_t>(end - p))) return r;
  if (!lineEnd(out)) return Split::failed;
  m_strings.endText();
  return Split::done;
}

bool ClsStringArray::appendLinesAsBuffers(const char* s, const char* end, bool hasCr,
                                          LogBase& log) {
  StringSeen* seen = m_seen;
  if (m_unique && !seen && !(seen = seenSet())) {
    log.logError("Failed to add string");
    return false;
  }
  // Empty parts between two LF bytes are kept.
  uint32_t made = 0;
  for (const char* p = s;;) {
    auto lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = lf ? lf : end;
    StringBuffer* sb = m_strings.newBuffer(made);
    if (!sb || !fillLine(*sb, p, stop, hasCr)) {
      disposeSb(sb);
      log.logError("Failed to add string");
      return false;
    }
    ++made;
    StringSeen::HashPair hp{};
    if (seen) hp = StringSeen::hashPair(sb->getString(), sb->length());
    if (m_unique && seen->containsN(hp, sb->getString(), sb->length())) {
      disposeSb(sb);
    } else if (!m_strings.append(sb)) {
      disposeSb(sb);
      log.logError("Failed to add string");
      return false;
    } else {
      recordSeen(sb, hp);
      // With Unique the set is needed for the next line.
      if (!(seen = m_seen) && m_unique) {
        log.logError("Failed to add string");
        return false;
      }
    }
    if (!lf) break;
    p = lf + 1;
  }
  return true;
}

// ------------------------------------------------------------------ reading

const char* ClsStringArray::stringAt(int index) {
  CritSecExitor lock(this);
  StringBuffer* sb = m_strings.sbAt(index);
  return sb ? sb->getString() : nullptr;
}

StringBuffer* ClsStringArray::sbAt(int index) {
  CritSecExitor lock(this);
  return m_strings.sbAt(index);
}

bool ClsStringArray::getStringSb(int index, StringBuffer& out) {
  CritSecExitor lock(this);
  StringBuffer* sb = m_strings.sbAt(index);
  return sb && out.appendSb(*sb);
}

std::vector<std::string> copyStringsOf(ClsStringArray* list) {
  std::vector<std::string> out;
  if (!list || !list->isValidObject()) return out;
  CritSecExitor lock(list);
  const int n = list->get_Count();
  for (int i = 0; i < n; ++i) {
    XString s;
    list->getStringX(i, s);
    out.emplace_back(s.getUtf8(), s.getSizeUtf8());
  }
  return out;
}

bool ClsStringArray::getStringX(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  // A loaded line is normalised already: it is read without making its buffer.
  const char* line;
  uint32_t n;
  if (m_strings.isLine(index) && m_strings.textAt(index, line, n)) {
    StringBuffer copy;
    return copy.appendN(line, n) && out.setFromSbUtf8(copy);
  }
  // A stored string was normalised when it came in (or when Trim or Crlf
  // last changed), so it is read as it stands.
  StringBuffer* sb = m_strings.sbAt(index);
  return sb && out.setFromSbUtf8(*sb);
}

int ClsStringArray::findUtf8(const char* text, int start) {
  CritSecExitor lock(this);
  if (!text) return -1;
  uint32_t n = static_cast<uint32_t>(std::strlen(text));
  for (int i = start < 0 ? 0 : start; i < m_strings.getSize(); ++i) {
    const char* p;
    uint32_t len;
    if (m_strings.textAt(i, p, len) && len == n && std::memcmp(p, text, n) == 0) return i;
  }
  return -1;
}

bool ClsStringArray::containsUtf8(const char* text) {
  CritSecExitor lock(this);
  if (!text) return false;
  if (StringSeen* seen = seenSet()) return seen->containsStr(text);
  return findUtf8(text, 0) >= 0;
}

// ------------------------------------------------------------------ removing

bool ClsStringArray::removeAtIndex(int index) {
  CritSecExitor lock(this);
  if (index < 0 || index >= m_strings.getSize()) return false;
  if (m_seen) m_seen->removeSb(m_strings.sbAt(index));
  return m_strings.removeAt(index);
}

bool ClsStringArray::removeUtf8(const char* text) {
  CritSecExitor lock(this);
  if (!text) return false;
  for (int i = findUtf8(text, 0); i >= 0; i = findUtf8(text, i)) removeAtIndex(i);
  return true;
}

void ClsStringArray::removeAll() {
  CritSecExitor lock(this);
  m_strings.clear();
  VarnokObject::deleteObject(m_seen);
  m_seen = nullptr;
}

// ------------------------------------------------------------------ texts

bool ClsStringArray::buildText(XString& out, LogBase&) {
  CritSecExitor lock(this);
  StringBuffer text;
  for (int i = 0; i < m_strings.getSize(); ++i) {
    // A loaded line is normalised already and holds no line break.
    const char* line;
    uint32_t n;
    if (m_strings.isLine(i) && m_strings.textAt(i, line, n)) {
      text.appendN(line, n);
      text.append(m_crlf ? "\r\n" : "\n");
      continue;
    }
    StringBuffer* sb = m_strings.sbAt(i);
    if (!sb) continue;
    if (m_seen) m_seen->removeSb(sb);
    normalizeSb(*sb);
    sb->trimTrailingCrLf();
    if (m_seen) m_seen->addSb(sb);
    text.appendSb(*sb);
    text.append(m_crlf ? "\r\n" : "\n");
  }
  text.trimWhitespace();
  out.clear();
  return out.takeUtf8Sb(text);
}

bool ClsStringArray::SaveToText(XString& out) {
  ClsShortFrame frame(this, "SaveToText");
  return buildText(out, m_log);
}

bool ClsStringArray::Serialize(XString& out) {
  ClsShortFrame frame(this, "Serialize");
  StringBuffer text;
  for (int i = 0; i < m_strings.getSize(); ++i) {
    const char* p;
    uint32_t n;
    if (i) text.appendChar(',');
    if (!m_strings.textAt(i, p, n) || n == 0) continue;
    ContentCoding coder;
    StringBuffer encoded;
    coder.encodeBase64(p, n, encoded);
    encoded.trimTrailingCrLf();
    text.appendSb(encoded);
  }
  out.clear();
  return out.takeUtf8Sb(text);
}

bool ClsStringArray::AppendSerialized(XString& encoded) {
  ClsShortFrame frame(this, "AppendSerialized");
  const StringBuffer& text = encoded.getUtf8Sb();
  if (text.length() == 0) return true;
  const char* s = text.getString();
  const char* end = s + text.length();
  for (const char* p = s;;) {
    const char* comma = static_cast<const char*>(std::memchr(p, ',', end - p));
    const char* stop = comma ? comma : end;
    DataBuffer bytes;
    decodeBase64(p, static_cast<uint32_t>(stop - p), bytes);
    bytes.appendChar(0);
    appendUtf8(reinterpret_cast<const char*>(bytes.getData()));
    if (!comma) break;
    p = comma + 1;
  }
  return true;
}

// ------------------------------------------------------------------ files

namespace {

// File bytes as UTF-8 text: a byte-order mark decides; without one the
// fallback code page does (0: the bytes are UTF-8 already).
bool fileTextToUtf8(const DataBuffer& bytes, const char* charset, StringBuffer& out, LogBase& log) {
  const unsigned char* p = bytes.getData();
  uint32_t n = bytes.getSize();
  int cp = 0;
  uint32_t skip = 0;
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    skip = 3;
    cp = kCodePageUtf8;
  } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    skip = 2;
    cp = kCodePageUtf16Le;
  } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    skip = 2;
    cp = kCodePageUtf16Be;
  }
  DataBuffer utf8;
  EncodingConvert conv;
  bool ok;
  if (cp == kCodePageUtf8)
    ok = utf8.append(p + skip, n - skip);
  else if (cp)
    ok = conv.EncConvert(cp, kCodePageUtf8, p + skip, n - skip, utf8, log);
  else
    ok = conv.convertFromCharsetName(charset, kCodePageUtf8, p, n, utf8, log);
  return ok && out.appendN(utf8.getData(), utf8.getSize());
}

}  // namespace

bool ClsStringArray::loadFromFilePath(const char* path, LogBase& log) {
  DataBuffer bytes;
  if (!loadFileUtf8(bytes, path, &log)) return false;
  StringBuffer text;
  if (!fileTextToUtf8(bytes, "ansi", text, log)) return false;
  text.removeChar('\r');
  return appendLines(text, log);
}

bool ClsStringArray::LoadFromFile(XString& path) {
  ClsShortFrame frame(this, "LoadFromFile");
  m_log.logData("path", path.getUtf8());
  bool ok = loadFromFilePath(path.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsStringArray::LoadFromFile2(XString& path, XString& charset) {
  ClsShortFrame frame(this, "LoadFromFile2");
  m_log.logData("path", path.getUtf8());
  m_log.logData("charset", charset.getUtf8());
  // The charset loader also checks the bytes first for a "-verify" charset.
  XString text;
  bool ok = loadFromFile(text, path.getUtf8(), charset.getUtf8(), m_log) &&
            appendLines(text.getUtf8Sb(), m_log);
  logSuccessFailure(ok);
  return ok;
}

ClsStringArray* ClsStringArray::LoadTaskResult(ClsTask* task) {
  if (!task) return nullptr;
  return static_cast<ClsStringArray*>(task->GetResultObject(kClassId));
}

void ClsStringArray::LoadFromText(XString& str) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadFromText");
  appendLines(str.getUtf8Sb(), m_log);
}

bool ClsStringArray::SaveToFile(XString& path) {
  ClsShortFrame frame(this, "SaveToFile");
  StringBuffer dir;
  DataBuffer bytes;
  bool ok = ensureFileDirectory(path.getUtf8(), dir, m_log);
  for (int i = 0; ok && i < m_strings.getSize(); ++i) {
    const char* p;
    uint32_t n;
    if (!m_strings.isLine(i)) normalizeStored(m_strings.sbAt(i));
    if (m_strings.textAt(i, p, n)) bytes.append(p, n);
    bytes.appendStr(m_crlf ? "\r\n" : "\n");
  }
  if (ok) ok = FileSys::writeEntireFileUtf8(path.getUtf8(), bytes, &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsStringArray::SaveToFile2(XString& path, XString& charset) {
  ClsShortFrame frame(this, "SaveToFile2");
  LogContextExitor inner(m_log, "saveToFile2");
  XString text;
  buildText(text, m_log);
  DataBuffer bytes;
  StringBuffer name(charset.getUtf8());
  if (name.equalsNoCase("ansi")) {
    text.getConvertedCp(platform::ansiCodePage(), bytes);
  } else {
    _vnCharset cs;
    if (!cs.setByName(name.getString())) cs.setByCodePage(kCodePageUtf8);
    if (cs.getBomChoice() == 1)
      text.getConvertedWithPreambleCp(cs.getCodePage(), bytes);
    else
      text.getConvertedCp(cs.getCodePage(), bytes);
  }
  bool ok = FileSys::writeEntireFileUtf8(path.getUtf8(), bytes, nullptr);
  logSuccessFailure(ok);
  return ok;
}

bool ClsStringArray::SaveNthToFile(int index, XString& path) {
  ClsShortFrame frame(this, "SaveNthToFile");
  StringBuffer* sb = m_strings.sbAt(index);
  if (!sb) return false;
  normalizeStored(sb);
  return FileSys::writeEntireFileUtf8(path.getUtf8(), sb->getString(), sb->length(), &m_log);
}

// ------------------------------------------------------------------ members

bool ClsStringArray::Append(XString& str) {
  ClsShortFrame frame(this, "Append");
  const StringBuffer& utf8 = str.getUtf8Sb();
  return appendUtf8N(utf8.getString(), utf8.length());
}

void ClsStringArray::Clear() {
  ClsShortFrame frame(this, "Clear");
  removeAll();
}

bool ClsStringArray::Contains(XString& str) {
  ClsShortFrame frame(this, "Contains");
  return containsUtf8(str.getUtf8());
}

int ClsStringArray::Find(XString& str, int firstIndex) {
  ClsShortFrame frame(this, "FindStr");
  return findUtf8(str.getUtf8(), firstIndex);
}

int ClsStringArray::FindFirstMatch(XString& pattern, int firstIndex) {
  ClsShortFrame frame(this, "FindFirstMatch");
  for (bool caseSensitive : {true, false}) {
    for (int i = firstIndex < 0 ? 0 : firstIndex; i < m_strings.getSize(); ++i) {
      const char* p;
      uint32_t n;
      if (m_strings.textAt(i, p, n) && wildcardMatch(p, pattern.getUtf8(), caseSensitive)) return i;
    }
  }
  return -1;
}

bool ClsStringArray::GetString(int index, XString& out) {
  ClsShortFrame frame(this, "GetString");
  return getStringX(index, out);
}

int ClsStringArray::GetStringLen(int index) {
  CritSecExitor lock(this);
  const char* text;
  uint32_t n;
  if (!m_strings.textAt(index, text, n)) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    p += 3;
    n -= 3;
  }
  int units = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if ((p[i] & 0xC0) == 0x80) continue;  // continuation bytes
    units += p[i] >= 0xF0 ? 2 : 1;        // four-byte forms are surrogate pairs
  }
  return units;
}

void ClsStringArray::InsertAt(int index, XString& str) {
  ClsShortFrame frame(this, "InsertAt");
  const StringBuffer& utf8 = str.getUtf8Sb();
  int n = m_strings.getSize();
  appendNormalized(utf8.getString(), utf8.length(), index < 0 || index > n ? -1 : index);
}

bool ClsStringArray::LastString(XString& out) {
  ClsShortFrame frame(this, "LastString");
  return getStringX(m_strings.getSize() - 1, out);
}

bool ClsStringArray::Pop(XString& out) {
  ClsShortFrame frame(this, "Pop");
  int last = m_strings.getSize() - 1;
  if (!getStringX(last, out)) return false;
  removeAtIndex(last);
  return true;
}

void ClsStringArray::Prepend(XString& str) {
  ClsShortFrame frame(this, "Prepend");
  const StringBuffer& utf8 = str.getUtf8Sb();
  appendNormalized(utf8.getString(), utf8.length(), 0);
}

void ClsStringArray::Remove(XString& str) {
  ClsShortFrame frame(this, "Remove");
  removeUtf8(str.getUtf8());
}

bool ClsStringArray::RemoveAt(int index) {
  ClsShortFrame frame(this, "RemoveAt");
  return removeAtIndex(index);
}

void ClsStringArray::ReplaceAt(int index, XString& str) {
  ClsShortFrame frame(this, "ReplaceAt");
  StringBuffer* sb = m_strings.sbAt(index);
  if (!sb) {
    InsertAt(index, str);
    return;
  }
  if (m_seen) m_seen->removeSb(sb);
  sb->setSb(str.getUtf8Sb());
  normalizeSb(*sb);
  if (m_seen) m_seen->addSb(sb);
}

void ClsStringArray::Sort(bool ascending) {
  ClsShortFrame frame(this, "Sort");
  m_strings.sortSbs(ascending);
}

void ClsStringArray::SplitAndAppend(XString& str, XString& boundary) {
  ClsShortFrame frame(this, "SplitAndAppend");
  const StringBuffer& text = str.getUtf8Sb();
  const StringBuffer& delim = boundary.getUtf8Sb();
  if (delim.length() == 0) {
    // No delimiter: the whole text is one part.
    if (text.length()) appendUtf8(text.getString());
    return;
  }
  const char* s = text.getString();
  const char* end = s + text.length();
  for (const char* p = s; p < end;) {
    const char* hit = strNStr(p, delim.getString(), static_cast<uint32_t>(end - p));
    const char* stop = hit ? hit : end;
    if (stop > p) {
      StringBuffer part;
      part.appendN(p, static_cast<uint32_t>(stop - p));
      if (!appendUtf8(part.getString())) return;
    }
    if (!hit) break;
    p = hit + delim.length();
  }
}

namespace {

// A copy of another list's strings, taken under that list's lock alone, so
// that two threads combining the same two lists in opposite directions
// never wait for each other.
void snapshotOf(ClsStringArray* other, ExtPtrArraySb& copies) {
  copies.setOwnsItems(true);
  CritSecExitor lockOther(other);
  for (int i = 0; i < other->get_Count(); ++i) copies.appendString(other->stringAt(i));
}

}  // namespace

void ClsStringArray::Subtract(ClsStringArray* other) {
  ExtPtrArraySb copies;
  if (other) snapshotOf(other, copies);
  ClsShortFrame frame(this, "Subtract");
  for (int i = 0; i < copies.getSize(); ++i) {
    const char* s = copies.sbAt(i)->getString();
    StringSeen* seen = seenSet();
    if (!seen || seen->containsStr(s)) removeUtf8(s);
  }
}

void ClsStringArray::Union(ClsStringArray* other) {
  ExtPtrArraySb copies;
  if (other) snapshotOf(other, copies);
  ClsShortFrame frame(this, "Union");
  for (int i = 0; i < copies.getSize(); ++i) appendUtf8(copies.sbAt(i)->getString());
}

}  // namespace varnok
