// StringBuffer comparison, search, trimming, filters and replacement, the
// HTML entities of windows-1252 text, the count of high bytes, the text of a
// Windows error code, and the CRLF form of text and bytes.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/data_buffer.h"
#include "core/html_entity_tables.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "platform/win_error.h"

namespace varnok {

namespace {

inline bool isWs(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Folds ASCII letters alone, so the comparisons built on it treat accented letters of different
// case as different.
inline unsigned char lowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
// Works on single-byte Latin text, where capital and small letters lie 0x20 apart: 0xE9 becomes
// 0xC9.
inline unsigned char upperLatin1(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0) return c - 32;
  return c;
}

// Leftmost non-overlapping last occurrence of pattern in text.
const char* lastOccurrence(const char* text, const char* pattern) {
  // The pattern must not be empty: strstr would then return the same position forever, so the
  // callers test for it. After a hit the search jumps over the whole pattern, so "aa" in "aaa" is
  // found at 0 and not at 1.
  size_t plen = std::strlen(pattern);
  const char* last = nullptr;
  for (const char* p = std::strstr(text, pattern); p; p = std::strstr(p + plen, pattern)) last = p;
  return last;
}

// Compares by count and does not stop at a NUL, so both sides must have n readable bytes.
bool noCaseEqualN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (lowerAscii(static_cast<unsigned char>(a[i])) !=
        lowerAscii(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- helpers

void StringBuffer::replaceWith(StringBuffer& rebuilt) {
  // Callers fill the rebuilt text completely before handing it over, so a failed append on the way
  // leaves this text as it was.
  moveFrom(rebuilt);
}

// Can only shorten: a length at or past the end changes nothing. The other truncating methods rely
// on that and pass their computed position unchecked.
void StringBuffer::cutAt(uint32_t n) {
  if (n >= m_length) return;
  m_length = n;
  m_str[n] = 0;
}

// Compacts the text in place; w never passes i, so no unread byte is overwritten. The filter runs
// once per byte in order, so it may carry state, and it may take its argument by reference to
// change the byte that is written back.
template <typename Keep>
uint32_t StringBuffer::filterBytes(Keep keep) {
  uint32_t w = 0;
  for (uint32_t i = 0; i < m_length; ++i) {
    unsigned char c = static_cast<unsigned char>(m_str[i]);
    if (keep(c)) m_str[w++] = static_cast<char>(c);
  }
  uint32_t removed = m_length - w;
  // The bytes between the new and the old end still hold old text, so a secure buffer wipes them
  // before the length shrinks.
  if (removed && m_secure) secureZero(m_str + w, removed);
  m_length = w;
  m_str[w] = 0;
  return removed;
}

// ---------------------------------------------------------------- equality and tests

bool StringBuffer::equals(const char* s) const {
  // A null pointer equals an empty text. strcmp ends at the first NUL, whereas equalsSb compares
  // the full length.
  return s ? std::strcmp(m_str, s) == 0 : m_length == 0;
}

bool StringBuffer::equalsSb(const StringBuffer& other) const {
  return m_length == other.m_length && std::memcmp(m_str, other.m_str, m_length) == 0;
}

bool StringBuffer::equalsNoCase(const char* s) const {
  return s ? strICmpSafe(m_str, s) == 0 : m_length == 0;
}

bool StringBuffer::equalsNoCaseN(const char* s, uint32_t n) const {
  if (n != m_length) return false;
  if (!s) return m_length == 0;
  if (m_length == 0) return false;
  return noCaseEqualN(m_str, s, n);
}

bool StringBuffer::equalsSbNoCase(const StringBuffer& other) const {
  return m_length == other.m_length && noCaseEqualN(m_str, other.m_str, m_length);
}

int StringBuffer::compare(const char* s) const {
  return strCmpSafe(m_str, s);
}

int StringBuffer::compareNoCase(const char* s) const {
  return strICmpSafe(m_str, s);
}

bool StringBuffer::beginsWith(const char* s) const {
  return s && std::strncmp(m_str, s, std::strlen(s)) == 0;
}

// If s ends before n bytes, its terminator takes part in the comparison: on the text "abc", s "ab"
// with n 5 fails because 'c' meets the NUL.
bool StringBuffer::beginsWithN(const char* s, uint32_t n) const {
  return s && std::strncmp(m_str, s, n) == 0;
}

bool StringBuffer::beginsWithNoCase(const char* s) const {
  return s && strNICmpSafe(m_str, s, strLenSafe(s)) == 0;
}

bool StringBuffer::beginsWithNoCaseN(const char* s, uint32_t n) const {
  return s && strNICmpSafe(m_str, s, n) == 0;
}

bool StringBuffer::endsWith(const char* s) const {
  if (!s) return false;
  uint32_t n = strLenSafe(s);
  // The length test comes first, as m_length - n would otherwise wrap around and point far outside
  // the text.
  return n <= m_length && std::memcmp(m_str + m_length - n, s, n) == 0;
}

bool StringBuffer::endsWithNoCase(const char* s) const {
  if (!s) return false;
  uint32_t n = strLenSafe(s);
  return n <= m_length && noCaseEqualN(m_str + m_length - n, s, n);
}

bool StringBuffer::contains(const char* s) const {
  return s && std::strstr(m_str, s) != nullptr;
}

bool StringBuffer::containsNoCase(const char* s) const {
  return strStrNoCase(m_str, s) != nullptr;
}

bool StringBuffer::containsChar(char c) const {
  // A NUL is refused because strchr would find the terminator and report it as present.
  return m_length && c && std::strchr(m_str, c) != nullptr;
}

bool StringBuffer::containsAnyOf(const char* set) const {
  return set && *set && std::strpbrk(m_str, set);
}

bool StringBuffer::containsByteInRange(unsigned char low, unsigned char high) const {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(m_str); *p; ++p)
    if (*p >= low && *p <= high) return true;
  return false;
}

bool StringBuffer::matchesWildcard(const char* pattern, bool caseSensitive) const {
  return pattern && wildcardMatch(m_str, pattern, caseSensitive);
}

bool StringBuffer::is7bit(uint32_t n) const {
  // Zero, or a count past the end, means the whole text.
  uint32_t count = (n == 0 || n > m_length) ? m_length : n;
  for (uint32_t i = 0; i < count; ++i)
    if (static_cast<unsigned char>(m_str[i]) >= 0x80) return false;
  return true;
}

bool StringBuffer::isAllWhitespace() const {
  for (uint32_t i = 0; i < m_length; ++i)
    if (!isWs(static_cast<unsigned char>(m_str[i]))) return false;
  return true;
}

bool StringBuffer::isValidUtf8() const {
  return looksLikeUtf8(reinterpret_cast<const unsigned char*>(m_str), m_length, 0);
}

// Signs and spaces fail the test. With allowDot one dot may stand anywhere, so "1.5" passes and
// "1.2.3" fails at the second dot; an empty text passes.
bool StringBuffer::isDecimalNumber(bool allowDot) const {
  bool dotSeen = false;
  for (uint32_t i = 0; i < m_length; ++i) {
    char c = m_str[i];
    if (c >= '0' && c <= '9') continue;
    if (c == '.' && allowDot && !dotSeen) {
      dotSeen = true;
      continue;
    }
    return false;
  }
  return true;
}

uint32_t StringBuffer::countChar(char c) const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_length; ++i) n += m_str[i] == c;
  return n;
}

// ---------------------------------------------------------------- searching and extracting

const char* StringBuffer::findStr(const char* s) const {
  return s ? std::strstr(m_str, s) : nullptr;
}

int StringBuffer::indexOf(const char* s) const {
  const char* p = findStr(s);
  return p ? static_cast<int>(p - m_str) : -1;
}

const char* StringBuffer::findLastChar(char c) const {
  return std::strrchr(m_str, c);
}

// The offset is counted from start, not from the beginning of the text: in "key: v;" with start 5
// and ";" the hit is at 6, the offset is 1 and "v" is appended. It is 0 on failure too, so the
// result has to be checked.
bool StringBuffer::captureUntil(const char* pattern, uint32_t start, uint32_t& offset,
                                StringBuffer& out) const {
  offset = 0;
  if (!pattern || start >= m_length) return false;
  const char* hit = std::strstr(m_str + start, pattern);
  if (!hit) return false;
  offset = static_cast<uint32_t>(hit - (m_str + start));
  return out.appendN(m_str + start, offset);
}

bool StringBuffer::appendBetween(const char* startMarker, const char* endMarker,
                                 StringBuffer& out) const {
  if (!startMarker || !*startMarker || !endMarker || !*endMarker) return false;
  const char* a = std::strstr(m_str, startMarker);
  if (!a) return false;
  // The end marker is sought after the start marker, so the two may be the same string.
  a += std::strlen(startMarker);
  const char* b = std::strstr(a, endMarker);
  if (!b) return false;
  return out.appendN(a, static_cast<uint32_t>(b - a));
}

bool StringBuffer::appendSection(const char* startMarker, const char* endMarker, bool inclusive,
                                 StringBuffer& out) const {
  if (!startMarker || !*startMarker || !endMarker || !*endMarker) return false;
  const char* a = std::strstr(m_str, startMarker);
  if (!a) return false;
  const char* afterStart = a + std::strlen(startMarker);
  // The inclusive search begins one byte into the start marker, so the end marker may overlap it.
  // In "<a>x>" with "<a>" and ">", the inclusive form gives "<a>" and the other form gives "x".
  const char* b = std::strstr(inclusive ? a + 1 : afterStart, endMarker);
  if (!b) return false;
  if (inclusive) return out.appendN(a, static_cast<uint32_t>(b + std::strlen(endMarker) - a));
  if (b < afterStart) return true;
  return out.appendN(afterStart, static_cast<uint32_t>(b - afterStart));
}

// With cut, the pattern goes as well: "a/b/c" on "/" leaves "a/b" here and appends "c" to out.
// Without a hit the result is false, but out still receives the whole text and cut empties this
// buffer.
bool StringBuffer::afterLast(const char* pattern, bool cut, StringBuffer& out) {
  if (&out == this) return false;
  const char* hit = (pattern && *pattern) ? lastOccurrence(m_str, pattern) : nullptr;
  if (!hit) {
    out.appendSb(*this);
    if (cut) clear();
    return false;
  }
  if (!out.append(hit + std::strlen(pattern))) return false;
  if (cut) cutAt(static_cast<uint32_t>(hit - m_str));
  return true;
}

// Mirror of afterLast: "a=b=c" on "=" with cut appends "a" to out and leaves "b=c". A missing
// pattern also moves or copies the whole text and returns false.
bool StringBuffer::beforeFirst(const char* pattern, bool cut, StringBuffer& out) {
  if (&out == this) return false;
  const char* hit = (pattern && *pattern) ? std::strstr(m_str, pattern) : nullptr;
  if (!hit) {
    out.appendSb(*this);
    if (cut) clear();
    return false;
  }
  uint32_t at = static_cast<uint32_t>(hit - m_str);
  if (!out.appendN(m_str, at)) return false;
  if (cut) removeChunk(0, at + strLenSafe(pattern));
  return true;
}

bool StringBuffer::splitOffAfterLastChar(char c, StringBuffer& out) {
  if (m_length == 0 || static_cast<unsigned char>(c) >= 0x80) return false;
  const char* hit = std::strrchr(m_str, c);
  // strrchr with a NUL would return the terminator, so that case is turned away with the missing
  // one.
  if (!hit || !c) return false;
  if (!out.append(hit + 1)) return false;
  cutAt(static_cast<uint32_t>(hit - m_str));
  return true;
}

// Both outputs are appended to, not replaced, and the character itself goes to neither.
bool StringBuffer::splitAtChar(char c, StringBuffer& before, StringBuffer& after) const {
  const char* hit = c ? std::strchr(m_str, c) : nullptr;
  if (!hit) return false;
  return before.appendN(m_str, static_cast<uint32_t>(hit - m_str)) && after.append(hit + 1);
}

// ---------------------------------------------------------------- cutting

bool StringBuffer::truncateAtChar(char c) {
  const char* hit = c ? std::strchr(m_str, c) : nullptr;
  if (!hit) return false;
  cutAt(static_cast<uint32_t>(hit - m_str));
  return true;
}

bool StringBuffer::truncateAtLastChar(char c) {
  const char* hit = c ? std::strrchr(m_str, c) : nullptr;
  if (!hit) return false;
  cutAt(static_cast<uint32_t>(hit - m_str));
  return true;
}

bool StringBuffer::truncateAtStr(const char* pattern, bool keep) {
  if (!pattern || !*pattern) return false;
  const char* hit = std::strstr(m_str, pattern);
  if (!hit) return false;
  cutAt(static_cast<uint32_t>(hit - m_str) + (keep ? strLenSafe(pattern) : 0));
  return true;
}

bool StringBuffer::removeThroughChar(char c, bool inclusive) {
  const char* hit = c ? std::strchr(m_str, c) : nullptr;
  if (!hit) return false;
  removeChunk(0, static_cast<uint32_t>(hit - m_str) + (inclusive ? 1 : 0));
  return true;
}

bool StringBuffer::removeBefore(const char* pattern, bool inclusive) {
  if (!pattern || !*pattern) return false;
  const char* hit = std::strstr(m_str, pattern);
  if (!hit) return false;
  removeChunk(0, static_cast<uint32_t>(hit - m_str) + (inclusive ? strLenSafe(pattern) : 0));
  return true;
}

// The last pattern stays: "a/b/c" with "/" and "x" becomes "a/b/x".
bool StringBuffer::truncateAfterLastAndAppend(const char* pattern, const char* s) {
  if (!pattern || !*pattern) return false;
  const char* hit = lastOccurrence(m_str, pattern);
  if (!hit) return false;
  cutAt(static_cast<uint32_t>(hit - m_str) + strLenSafe(pattern));
  return append(s);
}

void StringBuffer::shorten(uint32_t n) {
  // Taking off more than there is empties the text instead of wrapping below zero.
  cutAt(n >= m_length ? 0 : m_length - n);
}

void StringBuffer::truncateTo(uint32_t n) {
  cutAt(n);
}

uint32_t StringBuffer::removeChunk(uint32_t start, uint32_t n) {
  // A chunk that reaches past the end is not clipped but refused, and the length comes back
  // unchanged. The sum is made in 64 bits so that a large n cannot wrap and pass the test.
  if (start >= m_length || static_cast<uint64_t>(start) + n > m_length || n == 0) return m_length;
  // The extra byte carries the terminator along.
  std::memmove(m_str + start, m_str + start + n, m_length - start - n + 1);
  m_length -= n;
  // Removing 2 bytes from "abcdef" leaves length 4 with its terminator at 4; positions 5 and 6
  // still hold old bytes and are the ones wiped.
  if (m_secure) secureZero(m_str + m_length + 1, n);
  return m_length;
}

// ---------------------------------------------------------------- trimming

uint32_t StringBuffer::trimWhitespace() {
  uint32_t before = m_length;
  // Trimming the right end first leaves fewer bytes to move, and a text of nothing but white space
  // is already empty when the leading count starts.
  trimRight();
  uint32_t lead = 0;
  while (lead < m_length && isWs(static_cast<unsigned char>(m_str[lead]))) ++lead;
  removeChunk(0, lead);
  return before - m_length;
}

uint32_t StringBuffer::trimRight() {
  uint32_t n = m_length;
  while (n && isWs(static_cast<unsigned char>(m_str[n - 1]))) --n;
  uint32_t removed = m_length - n;
  cutAt(n);
  return removed;
}

uint32_t StringBuffer::trimSpacesTabs() {
  uint32_t before = m_length;
  uint32_t n = m_length;
  while (n && (m_str[n - 1] == ' ' || m_str[n - 1] == '\t')) --n;
  cutAt(n);
  uint32_t lead = 0;
  while (lead < m_length && (m_str[lead] == ' ' || m_str[lead] == '\t')) ++lead;
  removeChunk(0, lead);
  return before - m_length;
}

uint32_t StringBuffer::trimTrailingCrLf() {
  uint32_t n = m_length;
  while (n && (m_str[n - 1] == '\r' || m_str[n - 1] == '\n')) --n;
  uint32_t removed = m_length - n;
  cutAt(n);
  return removed;
}

uint32_t StringBuffer::collapseWhitespace() {
  bool prevSpace = false;
  // Taking the byte by reference makes filterBytes store the space in place of a tab, CR or LF.
  // "a", space, tab, LF, "b" becomes "a b" and returns 2. A leading or trailing run is reduced to
  // one space, not removed.
  return filterBytes([&prevSpace](unsigned char& c) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    bool space = c == ' ';
    bool keep = !(space && prevSpace);
    prevSpace = space;
    return keep;
  });
}

void StringBuffer::removeWhitespace() {
  filterBytes([](unsigned char c) { return !isWs(c); });
}

// ---------------------------------------------------------------- case

// By length: a NUL is a byte of the text.
void StringBuffer::toLowerCase() {
  // Bytes 0xC0 to 0xDF are shifted as well, 0xC9 to 0xE9, so the text must be in a single-byte
  // Latin charset; in UTF-8 a lead byte such as 0xC3 would turn into 0xE3.
  unsigned char* p = reinterpret_cast<unsigned char*>(m_str);
  for (unsigned char* end = p + m_length; p < end; ++p)
    if ((*p >= 'A' && *p <= 'Z') || (*p >= 0xC0 && *p <= 0xDF)) *p += 0x20;
}

void StringBuffer::toUpperCase() {
  unsigned char* p = reinterpret_cast<unsigned char*>(m_str);
  for (unsigned char* end = p + m_length; p < end; ++p) *p = upperLatin1(*p);
}

void StringBuffer::capitalizeWords() {
  bool start = true;
  for (unsigned char* p = reinterpret_cast<unsigned char*>(m_str); *p; ++p) {
    if (start) *p = upperLatin1(*p);
    // A letter after a space, tab, LF or hyphen is raised, so "north-west wind" becomes
    // "North-West Wind". Other letters keep their case.
    start = *p == ' ' || *p == '\t' || *p == '\n' || *p == '-';
  }
}

// ---------------------------------------------------------------- filters

uint32_t StringBuffer::replaceChar(char from, char to) {
  // The scan ends at the first NUL, unlike filterBytes, which goes by length.
  uint32_t n = 0;
  for (char* p = m_str; *p; ++p) {
    if (*p == from) {
      *p = to;
      ++n;
    }
  }
  return n;
}

// An ASCII byte never occurs inside a multi-byte UTF-8 sequence, so replacing
// ASCII bytes leaves every other character intact.
uint32_t StringBuffer::replaceCharUtf8(char from, char to) {
  if (static_cast<unsigned char>(from) >= 0x80 || static_cast<unsigned char>(to) >= 0x80) return 0;
  return replaceChar(from, to);
}

// set5 must have five readable bytes. A shorter set may be padded with NULs, which match nothing
// because the loop ends at a NUL.
void StringBuffer::replaceAnyOf5(const char* set5, char replacement) {
  if (!set5) return;
  for (char* p = m_str; *p; ++p)
    if (std::memchr(set5, *p, 5)) *p = replacement;
}

uint32_t StringBuffer::removeChar(char c) {
  // The filter sees unsigned bytes. Without the cast, a c of 0x80 or more would be negative where
  // char is signed and would equal none of them.
  return filterBytes([c](unsigned char b) { return b != static_cast<unsigned char>(c); });
}

uint32_t StringBuffer::removeCharFrom(char c, uint32_t start) {
  // Counts positions in the original text, which works because the filter runs once per byte in
  // order: removing '.' from "a.b.c" with start 2 gives "a.bc".
  uint32_t i = 0;
  return filterBytes([c, start, &i](unsigned char b) {
    return i++ < start || b != static_cast<unsigned char>(c);
  });
}

void StringBuffer::removeHighBytes() {
  filterBytes([](unsigned char b) { return b < 0x80; });
}

void StringBuffer::keepDigitsAndSpaces() {
  filterBytes([](unsigned char b) { return (b >= '0' && b <= '9') || b == ' '; });
}

uint32_t StringBuffer::removeControlChars() {
  return filterBytes(
      [](unsigned char b) { return b >= 0x20 || b == '\t' || b == '\n' || b == '\r'; });
}

// Bytes from 0x80 up are kept, so names in UTF-8 or a single-byte charset keep their letters.
// Spaces and slashes are dropped.
void StringBuffer::keepFilenameChars() {
  filterBytes([](unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
           b >= 0x80 || std::strchr("!-.:_", b) != nullptr;
  });
}

void StringBuffer::sanitizePathChars() {
  replaceChar('\\', '/');
  // The colon and the quote stay in the text, while NUL bytes are dropped together with the listed
  // characters.
  filterBytes([](unsigned char b) { return b && !std::strchr("*<>?|", b); });
}

// Each byte is replaced one for one, so the length is unchanged. Bytes that become a letter or
// digit when 0x80 is taken off are mapped that way, such as 0xC1 to 'A' and 0xB0 to '0'; the rest
// become '0'.
void StringBuffer::forceAlphanumeric() {
  for (uint32_t i = 0; i < m_length; ++i) {
    unsigned char b = static_cast<unsigned char>(m_str[i]);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) continue;
    if ((b >= 0xC1 && b <= 0xDA) || (b >= 0xE1 && b <= 0xFA) || (b >= 0xB0 && b <= 0xB9))
      m_str[i] = static_cast<char>(b - 0x80);
    else
      m_str[i] = '0';
  }
}

// The backslash goes and the byte after it stays as it is, so \n turns into the letter n and a
// doubled backslash into one. A single backslash at the end is dropped.
void StringBuffer::unescapeBackslashes() {
  bool escaped = false;
  filterBytes([&escaped](unsigned char b) {
    if (escaped) {
      escaped = false;
      return true;
    }
    if (b == '\\') {
      escaped = true;
      return false;
    }
    return true;
  });
}

bool StringBuffer::stripDirectory() {
  uint32_t n = m_length < 2048 ? m_length : 2048;
  int last = -1;
  for (uint32_t i = 0; i < n && m_str[i]; ++i)
    if (m_str[i] == '/' || m_str[i] == '\\') last = static_cast<int>(i);
  if (last < 0) return false;
  removeChunk(0, static_cast<uint32_t>(last) + 1);
  return true;
}

// ---------------------------------------------------------------- replacing strings

const char* StringBuffer::findIn(const char* text, const char* pattern, FindMode mode) {
  switch (mode) {
    case FindMode::Exact:
      return std::strstr(text, pattern);
    case FindMode::NoCase:
      return strStrNoCase(text, pattern);
  }
  return nullptr;
}

// hit must point into this text. A null replacement reports the hit as true and changes nothing,
// unlike replaceAllWith, where null deletes the pattern.
bool StringBuffer::replaceOccurrence(const char* hit, const char* pattern,
                                     const char* replacement) {
  if (!hit) return false;
  if (!replacement) return true;
  uint32_t at = static_cast<uint32_t>(hit - m_str);
  uint32_t plen = strLenSafe(pattern);
  // The text after the pattern is saved before the cut, because the replacement is written over
  // its place.
  StringBuffer tail;
  tail.setSecure(m_secure);
  if (!tail.appendN(m_str + at + plen, m_length - at - plen)) return false;
  cutAt(at);
  return append(replacement) && appendSb(tail);
}

bool StringBuffer::replaceFirst(const char* pattern, const char* replacement, bool noCase) {
  if (!pattern || !*pattern) return false;
  return replaceOccurrence(noCase ? strStrNoCase(m_str, pattern) : std::strstr(m_str, pattern),
                           pattern, replacement);
}

bool StringBuffer::replaceLast(const char* pattern, const char* replacement) {
  if (!pattern || !*pattern) return false;
  return replaceOccurrence(lastOccurrence(m_str, pattern), pattern, replacement);
}

// The result is built aside, so the text stays unchanged on failure; 0 then means the same as no
// hit. Hits do not overlap, and replaced text is not searched again.
uint32_t StringBuffer::replaceAllWith(const char* pattern, const char* replacement, FindMode mode) {
  if (!pattern || !*pattern) return 0;
  const char* hit = findIn(m_str, pattern, mode);
  if (!hit) return 0;
  if (!replacement) replacement = "";
  uint32_t plen = strLenSafe(pattern), rlen = strLenSafe(replacement);
  StringBuffer out;
  out.setSecure(m_secure);
  if (mode == FindMode::Exact) {
    uint64_t count = 0;
    for (const char* p = hit; p; p = std::strstr(p + plen, pattern)) ++count;
    // The sum is signed because a shorter replacement makes the difference negative. A length of
    // 10 with 3 hits, a pattern of 2 and a replacement of 5 gives 10 + 3 * 3 = 19. The NoCase mode
    // skips this pass and lets out grow as needed.
    int64_t size =
        static_cast<int64_t>(m_length) + static_cast<int64_t>(count) * (int64_t{rlen} - plen);
    if (size > 0xFFFFFFF0LL || !out.ensureCapacity(static_cast<uint32_t>(size))) return 0;
  }
  uint32_t count = 0;
  const char* pos = m_str;
  while (hit) {
    if (!out.appendN(pos, static_cast<uint32_t>(hit - pos)) || !out.appendN(replacement, rlen))
      return 0;
    ++count;
    pos = hit + plen;
    hit = findIn(pos, pattern, mode);
  }
  // The rest is copied by length, so bytes after an embedded NUL are kept, although the search
  // does not reach past it.
  if (!out.appendN(pos, static_cast<uint32_t>(m_str + m_length - pos))) return 0;
  replaceWith(out);
  return count;
}

uint32_t StringBuffer::replaceAll(const char* pattern, const char* replacement) {
  return replaceAllWith(pattern, replacement, FindMode::Exact);
}

uint32_t StringBuffer::replaceAllNoCase(const char* pattern, const char* replacement) {
  return replaceAllWith(pattern, replacement, FindMode::NoCase);
}

uint32_t StringBuffer::replaceWholeWord(const char* pattern, const char* replacement,
                                        bool extended) {
  if (!pattern || !*pattern) return 0;
  if (!replacement) replacement = "";
  bool (*word)(unsigned char) = extended ? isWordCharExt : isWordChar;
  uint32_t plen = strLenSafe(pattern);
  StringBuffer out;
  out.setSecure(m_secure);
  uint32_t count = 0;
  const char* pos = m_str;
  // The bytes around an occurrence are judged in the original text.
  for (const char* from = m_str;;) {
    const char* hit = std::strstr(from, pattern);
    if (!hit) break;
    bool beforeOk = hit == m_str || !word(static_cast<unsigned char>(hit[-1]));
    bool afterOk = hit[plen] == 0 || !word(static_cast<unsigned char>(hit[plen]));
    if (!beforeOk || !afterOk) {
      // Only the search moves on; pos stays, so the rejected hit is copied later with the text
      // before the next one. Replacing "cat" by "dog" in "cat concat cat" gives "dog concat dog"
      // and returns 2.
      from = hit + 1;
      continue;
    }
    if (!out.appendN(pos, static_cast<uint32_t>(hit - pos)) || !out.append(replacement)) return 0;
    ++count;
    pos = from = hit + plen;
  }
  if (!count) return 0;
  if (!out.appendN(pos, static_cast<uint32_t>(m_str + m_length - pos))) return 0;
  replaceWith(out);
  return count;
}

uint32_t StringBuffer::replaceStringWithChar(const char* pattern, char c) {
  if (!pattern || !*pattern) return 0;
  uint32_t plen = strLenSafe(pattern);
  // From here on the pattern has at least two bytes, so each hit shrinks the text and w cannot
  // overtake r while both work in the same buffer.
  if (plen == 1) return replaceChar(pattern[0], c);
  uint32_t count = 0, w = 0, r = 0;
  while (r < m_length) {
    if (std::strncmp(m_str + r, pattern, plen) == 0) {
      m_str[w++] = c;
      r += plen;
      ++count;
    } else {
      m_str[w++] = m_str[r++];
    }
  }
  if (m_secure && w < m_length) secureZero(m_str + w, m_length - w);
  m_length = w;
  m_str[w] = 0;
  return count;
}

bool StringBuffer::replaceBetween(const char* startMarker, const char* endMarker, const char* text,
                                  bool dropMarkers) {
  if (!startMarker || !endMarker || !text || !*startMarker || !*endMarker) return false;
  const char* a = std::strstr(m_str, startMarker);
  if (!a) return false;
  const char* inner = a + std::strlen(startMarker);
  const char* b = std::strstr(inner, endMarker);
  if (!b) return false;
  // On "a[b]c" with "[" and "]" and the text "X", keeping the markers gives "a[X]c" and dropping
  // them gives "aXc". Just the first such pair is replaced.
  const char* cutFrom = dropMarkers ? a : inner;
  const char* cutTo = dropMarkers ? b + std::strlen(endMarker) : b;
  StringBuffer out;
  out.setSecure(m_secure);
  if (!out.appendN(m_str, static_cast<uint32_t>(cutFrom - m_str)) || !out.append(text) ||
      !out.appendN(cutTo, static_cast<uint32_t>(m_str + m_length - cutTo)))
    return false;
  replaceWith(out);
  return true;
}

uint32_t StringBuffer::replaceInSections(const char* startMarker, const char* endMarker,
                                         const char* from, const char* to) {
  if (!startMarker || !endMarker || !*startMarker || !*endMarker) return 0;
  uint32_t slen = strLenSafe(startMarker), elen = strLenSafe(endMarker);
  StringBuffer out, section;
  out.setSecure(m_secure);
  section.setSecure(m_secure);
  uint32_t sections = 0;
  const char* pos = m_str;
  for (;;) {
    const char* a = std::strstr(pos, startMarker);
    if (!a) break;
    const char* b = std::strstr(a + slen, endMarker);
    // A start marker with no end marker after it finishes the loop, and the text from pos on is
    // then copied unchanged.
    if (!b) break;
    section.clear();
    if (!out.appendN(pos, static_cast<uint32_t>(a + slen - pos)) ||
        !section.appendN(a + slen, static_cast<uint32_t>(b - a - slen)))
      return 0;
    // The replacement sees one section without its markers, so neither the markers nor the text
    // outside can match. The return value counts sections, whether or not something was replaced
    // in them.
    section.replaceAll(from, to);
    if (!out.appendSb(section) || !out.appendN(b, elen)) return 0;
    pos = b + elen;
    ++sections;
  }
  if (!sections) return 0;
  if (!out.appendN(pos, static_cast<uint32_t>(m_str + m_length - pos))) return 0;
  replaceWith(out);
  return sections;
}

// ---------------------------------------------------------------- line endings

namespace {

// The bare CRs and LFs of s[0, len): a pair (s[i-1], s[i]) holds a bare LF or
// a bare CR exactly when one of "s[i-1] is CR" and "s[i] is LF" holds without
// the other (an LF first or a CR last is bare too). Sixteen byte pairs at a
// time, and four such runs tested together, so a text already in CR LF is
// passed over at memory speed. With Copy the bytes also go to `to` on the way.
template <bool Copy>
uint32_t bareLineEnds(const unsigned char* s, uint32_t len, unsigned char* to) {
  // An empty input has to leave here, since the first and last byte are read below.
  if (!len) return 0;
  if (Copy) to[0] = s[0];
  auto bytesEqual = [](uint64_t w, uint64_t pattern) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    uint64_t t = w ^ pattern;
    // The sum stays within each byte, as 0x7F + 0x7F is 0xFE, so no carry disturbs the neighbour.
    // A byte equal to the pattern has t = 0 and yields 0x80; any other has its top bit set before
    // the inversion and yields 0.
    return ~(((t & low7) + low7) | t | low7);  // 0x80 in each byte equal to the pattern
  };
  // These two ends have no pair to show them: a first LF has no byte before it, and a last CR has
  // none after it.
  uint32_t bare = (s[0] == '\n') + (s[len - 1] == '\r');
  // Pairs begin at index 1 because each step also reads the byte before. In "a\nb\r\nc" the pair
  // (a, LF) holds one condition and counts, while (CR, LF) holds both and cancels out.
  uint32_t i = 1;
#if defined(__SSE2__)
  const __m128i lfs = _mm_set1_epi8('\n'), crs = _mm_set1_epi8('\r');
  // 0xFF in each byte of the sixteen at `at` that ends a bare pair.
  auto oddPairs = [&](uint32_t at) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at - 1));
    if (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), w);
    return _mm_xor_si128(_mm_cmpeq_epi8(w, lfs), _mm_cmpeq_epi8(prev, crs));
  };
  auto count = [](__m128i v) {
    return static_cast<uint32_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(v))));
  };
  for (; i + 64 <= len; i += 64) {
    __m128i a = oddPairs(i), b = oddPairs(i + 16), c = oddPairs(i + 32), d = oddPairs(i + 48);
    // The copy has already been made inside oddPairs, so skipping the count for a block without
    // bare line ends loses nothing.
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))))
      bare += count(a) + count(b) + count(c) + count(d);
  }
  for (; i + 16 <= len; i += 16) bare += count(oddPairs(i));
#endif
  for (; i + 8 <= len; i += 8) {
    uint64_t w, prev;
    // memcpy reads the eight bytes at any alignment; the second load is the same window one byte
    // earlier.
    std::memcpy(&w, s + i, 8);
    std::memcpy(&prev, s + i - 1, 8);
    if (Copy) std::memcpy(to + i, &w, 8);
    uint64_t odd = bytesEqual(w, 0x0A0A0A0A0A0A0A0AULL) ^ bytesEqual(prev, 0x0D0D0D0D0D0D0D0DULL);
    // Each byte of the mask is 0x80 or 0: the sum of the bytes counts them.
    if (odd) bare += static_cast<uint32_t>(((odd >> 7) * 0x0101010101010101ULL) >> 56);
  }
  for (; i < len; ++i) {
    if (Copy) to[i] = s[i];
    // On two bools, != is the same exclusive or that the wider loops apply.
    bare += (s[i] == '\n') != (s[i - 1] == '\r');
  }
  return bare;
}

// The bytes with every bare CR and bare LF written as CR LF (room for n plus
// the bare line ends counted above); returns the end of what was written.
unsigned char* writeCrlfForm(const unsigned char* s, uint32_t n, unsigned char* to) {
  uint32_t i = 0;
  while (i < n) {
    uint32_t j = i;
    while (j < n && s[j] != '\r' && s[j] != '\n') ++j;
    std::memcpy(to, s + i, j - i);
    to += j - i;
    if (j == n) break;
    // A CR LF pair is consumed as two bytes and a bare one as one, and both are written as two.
    // "a\rb\r\n" is 5 bytes with 1 bare line end and becomes the 6 bytes "a\r\nb\r\n".
    i = j + (s[j] == '\r' && j + 1 < n && s[j + 1] == '\n' ? 2 : 1);
    *to++ = '\r';
    *to++ = '\n';
  }
  return to;
}

}  // namespace

// Each call judges its input alone. A CR LF divided between two calls becomes two line ends: "a\r"
// then "\nb" gives "a\r\n\r\nb". Text should therefore be passed with its pairs whole.
bool DataBuffer::appendCrlfForm(const void* p, uint32_t n) {
  if (!n) return true;
  if (!p) return false;
  const auto* s = static_cast<const unsigned char*>(p);
  const uint32_t bare = bareLineEnds<false>(s, n, nullptr);
  if (!bare) return append(p, n);
  // The sum is made in 64 bits, since n + bare could wrap in 32 and ask for too little room.
  if (uint64_t{n} + bare > 0xFFFFFFF0u) return false;
  unsigned char* to = getAppendPtr(n + bare);
  if (!to) return false;
  addToSize(static_cast<uint32_t>(writeCrlfForm(s, n, to) - to));
  return true;
}

bool DataBuffer::toCrlfForm() {
  if (!bareLineEnds<false>(m_data, m_size, nullptr)) return true;
  // The new form is longer than the old, so it is written to a second buffer. If that fails, the
  // data here is still untouched.
  DataBuffer out;
  out.setSecure(m_secure);
  if (!out.appendCrlfForm(m_data, m_size)) return false;
  takeData(out);
  return true;
}

bool StringBuffer::appendCRLF(const void* p, uint32_t n) {
  // With text already present, the conversion covers the old text too, so a CR at its end and an
  // LF at the start of p join into one pair.
  if (m_length || !p || !n) {
    if (!appendN(p, n)) return false;
    toCRLF();
    return true;
  }
  char* out = tailRoom(n);
  if (!out) return false;
  // For an empty buffer one pass both copies and counts, so input already in CR LF form needs no
  // second buffer.
  uint32_t bare = bareLineEnds<true>(static_cast<const unsigned char*>(p), n,
                                     reinterpret_cast<unsigned char*>(out));
  addLength(n);
  // As appendN does, the text keeps no final NULs; then the count is redone.
  while (m_length && m_str[m_length - 1] == 0) --m_length;
  m_str[m_length] = 0;
  if (bare || m_length != n) toCRLF();
  return true;
}

// Returns the number of line ends changed. A 0 also covers the case where no room was available,
// and the text is then unchanged.
uint32_t StringBuffer::toCRLF() {
  const uint32_t bare =
      bareLineEnds<false>(reinterpret_cast<const unsigned char*>(m_str), m_length, nullptr);
  if (!bare) return 0;
  StringBuffer out;
  out.setSecure(m_secure);
  // A result past the 32-bit limit leaves the text unchanged.
  if (uint64_t{m_length} + bare > 0xFFFFFFF0u) return 0;
  char* to = out.tailRoom(m_length + bare);
  if (!to) return 0;
  auto* begin = reinterpret_cast<unsigned char*>(to);
  unsigned char* end =
      writeCrlfForm(reinterpret_cast<const unsigned char*>(m_str), m_length, begin);
  out.addLength(static_cast<uint32_t>(end - begin));
  replaceWith(out);
  return bare;
}

// Drops a CR only when an LF follows and leaves a lone CR alone, so "a\r\nb\rc" becomes "a\nb\rc".
// The text never grows, which allows working in place.
void StringBuffer::toLF() {
  uint32_t w = 0;
  for (uint32_t i = 0; i < m_length; ++i) {
    if (m_str[i] == '\r' && i + 1 < m_length && m_str[i + 1] == '\n') continue;
    m_str[w++] = m_str[i];
  }
  m_length = w;
  m_str[w] = 0;
}

// ---------------------------------------------------------------- numbers

int32_t StringBuffer::intValue() const {
  return m_length ? parseSignedDecimal(m_str) : 0;
}

uint32_t StringBuffer::uintValue() const {
  return m_length ? parseUnsignedDecimal(m_str) : 0;
}

int64_t StringBuffer::int64Value() const {
  // Reads leading white space, one sign and digits up to the first other byte; without digits the
  // result is 0. The unsigned sum wraps on too many digits instead of overflowing, and also lets
  // the lowest int64 value through, whose positive form would not fit.
  const char* p = m_str;
  while (isWs(static_cast<unsigned char>(*p))) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint64_t>(*p++ - '0');
  return static_cast<int64_t>(neg ? 0 - v : v);
}

// Stops at the first byte that is not a hex digit, so "1f" gives 1 * 16 + 15 = 31 and "0x1F" gives
// 0. Past eight digits the low 32 bits remain.
uint32_t hexStrToInt(const char* s) {
  if (!s) return 0;
  uint32_t v = 0;
  for (; *s; ++s) {
    unsigned char c = upperLatin1(static_cast<unsigned char>(*s));
    if (c >= '0' && c <= '9')
      v = v * 16 + (c - '0');
    else if (c >= 'A' && c <= 'F')
      v = v * 16 + (c - 'A' + 10);
    else
      break;
  }
  return v;
}

// ---------------------------------------------------------------- words

bool isWordChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
    return true;
  // In Latin-1 the bytes from 0xC0 up are letters except the multiplication sign 0xD7 and the
  // division sign 0xF7.
  return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

bool isWordCharExt(unsigned char c) {
  // The NUL test keeps strchr from matching its own terminator, which would make the end of a text
  // look like a word character.
  return isWordChar(c) || (c && std::strchr("!%&-./:;?@", c) != nullptr);
}

const char* findWholeWord(const char* text, const char* pattern, bool caseSensitive,
                          bool extended) {
  if (!text || !pattern || !*text || !*pattern) return nullptr;
  bool (*word)(unsigned char) = extended ? isWordCharExt : isWordChar;
  size_t plen = std::strlen(pattern);
  const char* from = text;
  for (;;) {
    const char* hit = caseSensitive ? std::strstr(from, pattern) : strStrNoCase(from, pattern);
    if (!hit) return nullptr;
    // The start is compared with text, not from, so after a rejected hit the byte before the next
    // one is still examined. With extended, "cat" is no whole word in "cat.txt" because the dot
    // counts as part of the word.
    bool beforeOk = hit == text || !word(static_cast<unsigned char>(hit[-1]));
    bool afterOk = hit[plen] == 0 || !word(static_cast<unsigned char>(hit[plen]));
    if (beforeOk && afterOk) return hit;
    from = hit + 1;
  }
}

// Unchanged runs are copied in one go when an entity interrupts them. The ampersand is encoded
// each time, so a second call turns "&lt;" into "&amp;lt;".
bool StringBuffer::encodeHtmlEntitiesCp1252() {
  const auto* p = reinterpret_cast<const unsigned char*>(getString());
  const uint32_t n = length();
  StringBuffer out;
  out.setSecure(isSecure());
  bool changed = false;
  uint32_t start = 0;
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char b = p[i];
    const char* named = nullptr;
    switch (b) {
      case '"':
        named = "quot";
        break;
      case '\'':
        named = "apos";
        break;
      case '&':
        named = "amp";
        break;
      case '<':
        named = "lt";
        break;
      case '>':
        named = "gt";
        break;
      default:
        // A high byte with no entity name stays in the text as it is.
        named = b >= 0x80 ? cp1252EntityName(b) : nullptr;
    }
    if (!named) continue;
    out.appendN(p + start, i - start);
    out.append3("&", named, ";");
    start = i + 1;
    changed = true;
  }
  if (!changed) return true;
  if (!out.appendN(p + start, n - start)) return false;
  moveFrom(out);
  return true;
}

void StringBuffer::countHighBytes(uint32_t& highBytes, uint32_t& markedBytes) const {
  highBytes = markedBytes = 0;
  for (uint32_t i = 0; i < m_length; ++i) {
    unsigned char c = static_cast<unsigned char>(m_str[i]);
    if (c < 0x80) continue;
    ++highBytes;
    // markedBytes counts a subset of the high bytes, so it cannot exceed highBytes. The ranges
    // include both ends.
    bool marked = c == 0x81 || c == 0x83 || (c >= 0x85 && c <= 0x8C) || (c >= 0xA4 && c <= 0xA8) ||
                  (c >= 0xAA && c <= 0xAD) || (c >= 0xAF && c <= 0xBF);
    markedBytes += marked;
  }
}

void StringBuffer::appendWindowsErrorText(uint32_t code) {
  // A code without a message text of its own appends the single character x.
  const char* text = platform::windowsErrorText(code);
  // The comparison depends on the exact wording that windowsErrorText returns for an unknown code;
  // if that changes, the wording itself is appended instead of x.
  append(std::strcmp(text, "Unknown error.") == 0 ? "x" : text);
  // Trims the whole buffer, so white space at the start of text that was already there goes too.
  trimWhitespace();
}

void StringBuffer::appendLastWindowsError() {
  appendWindowsErrorText(platform::GetLastError());
}

}  // namespace varnok
