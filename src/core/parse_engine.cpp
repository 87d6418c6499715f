#include "core/parse_engine.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/str_utils.h"

namespace varnok {

ParseEngine::ParseEngine(const DataBuffer& db) {
  m_text.appendN(db.getData(), db.getSize());
}

void ParseEngine::setString(const char* text) {
  StringBuffer copy(text);
  m_text.moveFrom(copy);
  m_pos = 0;
}

void ParseEngine::setStringSb(const StringBuffer& sb) {
  if (&sb != &m_text) m_text.setSb(sb);
  m_pos = 0;
}

bool ParseEngine::appendText(const char* text) {
  if (!text) return false;
  StringBuffer copy(text);
  return m_text.appendSb(copy);
}

bool ParseEngine::appendBytes(const void* p, uint32_t n) {
  return p && n && m_text.appendN(p, n);
}

unsigned char ParseEngine::nextChar() {
  auto c = static_cast<unsigned char>(*cur());
  if (c) ++m_pos;
  return c;
}

void ParseEngine::removeCharFromPosition(char c) {
  m_text.removeCharFrom(c, static_cast<uint32_t>(m_pos));
}

void ParseEngine::skipChars(const char* set) {
  if (!set || !*set) return;
  while (*cur() && std::strchr(set, *cur())) ++m_pos;
}

void ParseEngine::skipFourChars(char a, char b, char c, char d) {
  for (char x = *cur(); x && (x == a || x == b || x == c || x == d); x = *cur()) ++m_pos;
}

unsigned char ParseEngine::seekChar(char c) {
  while (*cur() && *cur() != c) ++m_pos;
  return static_cast<unsigned char>(*cur());
}

bool ParseEngine::seekCharUnlessStop(char target, char stop) {
  for (char x = *cur(); x; x = *cur()) {
    if (x == target) return true;
    if (x == stop) return false;
    ++m_pos;
  }
  return true;
}

bool ParseEngine::captureInt(int& out) {
  out = 0;
  const char* start = cur();
  const char* p = start;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == start) return false;
  int64_t v = 0;
  for (const char* q = start; q < p; ++q) v = v * 10 + (*q - '0');
  out = static_cast<int>(v);
  m_pos += static_cast<int>(p - start);
  return true;
}

int ParseEngine::copyTo(uint32_t end, StringBuffer& out) {
  const int n = static_cast<int>(end) - m_pos;
  out.appendN(cur(), static_cast<uint32_t>(n));
  m_pos = static_cast<int>(end);
  return n;
}

int ParseEngine::captureToAnyOf(const char* set, StringBuffer& out) {
  if (!set || !*set) return 0;
  size_t k = std::strcspn(cur(), set);
  return copyTo(static_cast<uint32_t>(m_pos + k), out);
}

int ParseEngine::captureToSet(const char* set, int n, StringBuffer& out) {
  const char* s = m_text.getString();
  uint32_t i = static_cast<uint32_t>(m_pos);
  for (; s[i]; ++i)
    if (std::memchr(set, s[i], static_cast<size_t>(n))) break;
  return copyTo(i, out);
}

int ParseEngine::captureToAnyOfUnescaped(const char* set, StringBuffer& out) {
  if (!set || !*set) return 0;
  const char* s = m_text.getString();
  uint32_t i = static_cast<uint32_t>(m_pos);
  for (; s[i]; ++i)
    if (std::strchr(set, s[i]) && !(i > static_cast<uint32_t>(m_pos) && s[i - 1] == '\\')) break;
  return copyTo(i, out);
}

int ParseEngine::captureToChar(char c, StringBuffer& out) {
  const char* p = std::strchr(cur(), c);
  uint32_t end = p ? static_cast<uint32_t>(p - m_text.getString()) : m_text.length();
  if (!c) end = static_cast<uint32_t>(m_pos + std::strlen(cur()));
  return copyTo(end, out);
}

int ParseEngine::captureToCharUnescaped(char c, StringBuffer& out) {
  const char* s = m_text.getString();
  uint32_t i = static_cast<uint32_t>(m_pos);
  while (s[i] && s[i] != c) {
    if (s[i] == '\\') {
      if (!s[i + 1]) {
        ++i;  // a final backslash is copied and ends the scan
        break;
      }
      i += 2;
      continue;
    }
    ++i;
  }
  return copyTo(i, out);
}

int ParseEngine::quotedCapture(char c, bool iso2022, StringBuffer& out) {
  const char* s = m_text.getString();
  uint32_t i = static_cast<uint32_t>(m_pos);
  char quote = 0;
  bool doubleByte = false;
  bool justClosed = false;
  for (; s[i]; ++i) {
    char x = s[i];
    if (iso2022 && x == 0x1B && s[i + 1] && s[i + 2]) {
      if (s[i + 1] == '$' && s[i + 2] == 'B') doubleByte = true;
      if (s[i + 1] == '(' && s[i + 2] == 'B') doubleByte = false;
    }
    if (doubleByte) continue;
    if (quote) {
      if (x == quote) {
        quote = 0;
        justClosed = true;
      }
      continue;
    }
    if (x == c) return copyTo(i, out);
    if ((x == '"' || x == '\'') && !(iso2022 && justClosed)) {
      quote = x;
      continue;
    }
    justClosed = false;
  }
  return captureToChar(c, out);  // no unquoted stop byte: quotes do not count
}

int ParseEngine::captureToCharQuoted(char c, StringBuffer& out) {
  return quotedCapture(c, false, out);
}

int ParseEngine::captureToCharQuotedIso2022(char c, StringBuffer& out) {
  return quotedCapture(c, true, out);
}

bool ParseEngine::captureBalanced(char open, char close, int depth, StringBuffer& out) {
  if (depth == 0) return true;
  const char* s = m_text.getString();
  uint32_t i = static_cast<uint32_t>(m_pos);
  for (; s[i]; ++i) {
    if (s[i] == close && --depth == 0) {
      copyTo(i + 1, out);
      return true;
    }
    if (s[i] == open) ++depth;
  }
  copyTo(i, out);
  return false;
}

bool ParseEngine::seekNoCase(const char* text) {
  const char* hit = text ? strStrNoCase(cur(), text) : nullptr;
  if (!hit) return false;
  m_pos = static_cast<int>(hit - m_text.getString());
  return true;
}

bool ParseEngine::seekPastNoCase(const char* text) {
  if (!seekNoCase(text)) return false;
  m_pos += static_cast<int>(std::strlen(text));
  return true;
}

bool ParseEngine::seekAndCopyNoCase(const char* text, StringBuffer& out) {
  const char* hit = text ? strStrNoCase(cur(), text) : nullptr;
  if (!hit) return false;
  copyTo(static_cast<uint32_t>(hit - m_text.getString() + std::strlen(text)), out);
  return true;
}

bool ParseEngine::seekPast(const char* text) {
  const char* hit = text ? std::strstr(cur(), text) : nullptr;
  if (!hit) return false;
  m_pos = static_cast<int>(hit - m_text.getString() + std::strlen(text));
  return true;
}

}  // namespace varnok
