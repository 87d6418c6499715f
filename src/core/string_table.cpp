/*
 * Keeps strings back to back in m_text and finds each again through two parallel arrays of start
 * offset and length. Whole buffers and split text are both added through appendBytes, which keeps
 * text, arrays and m_count in step or undoes its work. Readers cut their string out of m_text by
 * offset and length, as no separator lies between neighbours.
 */
#include "core/string_table.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/xstring.h"

namespace varnok {

_vnStringTable* _vnStringTable::createNew() {
  return new (std::nothrow) _vnStringTable();
}

void _vnStringTable::clear() {
  CritSecExitor lock(this);
  m_text.clear();
  m_offsets.clear();
  m_lengths.clear();
  m_count = 0;
}

// Takes no lock itself, because appendSb and splitAndAppend already hold it. If either array
// cannot grow, the text is cut back to its old length, so a failed call leaves no half-added
// string.
bool _vnStringTable::appendBytes(const char* p, uint32_t n) {
  const uint32_t offset = m_text.length();
  if (!m_text.appendN(p, n)) return false;
  // appendN drops trailing NUL bytes; the stored length is what the text holds.
  const uint32_t len = m_text.length() - offset;
  if (!m_offsets.append(static_cast<int32_t>(offset))) {
    m_text.truncateTo(offset);
    return false;
  }
  if (!m_lengths.append(static_cast<int32_t>(len))) {
    m_offsets.pop();
    m_text.truncateTo(offset);
    return false;
  }
  ++m_count;
  return true;
}

bool _vnStringTable::appendSb(bool allowEmpty, const StringBuffer& sb) {
  CritSecExitor lock(this);
  if (sb.length() == 0 && !allowEmpty) return false;
  return appendBytes(sb.getString(), sb.length());
}

int _vnStringTable::findSubstring(int start, const char* text, bool caseSensitive) {
  CritSecExitor lock(this);
  if (!text) return -1;
  const uint32_t tlen = static_cast<uint32_t>(std::strlen(text));
  for (int i = start < 0 ? 0 : start; i < m_count; ++i) {
    const char* s = m_text.getString() + m_offsets.elementAt(i);
    const auto len = static_cast<uint32_t>(m_lengths.elementAt(i));
    // An empty text matches the first string from start on when case counts, and nothing when case
    // is ignored.
    if (tlen == 0) {
      if (caseSensitive) return i;
      continue;
    }
    // The bound keeps a hit inside this string; without it a match could run on into the next one.
    for (uint32_t k = 0; k + tlen <= len; ++k) {
      bool hit =
          caseSensitive ? std::memcmp(s + k, text, tlen) == 0 : strNEqualsNoCase(s + k, text, tlen);
      if (hit) return i;
    }
  }
  return -1;
}

bool _vnStringTable::getStringSb(int index, StringBuffer& out) {
  CritSecExitor lock(this);
  if (index < 0 || index >= m_count) return false;
  return out.appendN(m_text.getString() + m_offsets.elementAt(index),
                     static_cast<uint32_t>(m_lengths.elementAt(index)));
}

bool _vnStringTable::appendAllCrLf(StringBuffer& out) {
  CritSecExitor lock(this);
  for (int i = 0; i < m_count; ++i) {
    if (!out.appendN(m_text.getString() + m_offsets.elementAt(i),
                     static_cast<uint32_t>(m_lengths.elementAt(i))) ||
        !out.appendCrLf())
      return false;
  }
  return true;
}

bool _vnStringTable::splitAndAppend(const char* text, char delimiter, bool quoteAware,
                                    bool backslashEscape) {
  CritSecExitor lock(this);
  if (!text) return true;
  std::string piece;
  bool inQuotes = false;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (backslashEscape && c == '\\') {
      // The backslash stays in the piece together with the character it protects.
      piece += c;
      if (p[1]) piece += *++p;
      continue;
    }
    if (quoteAware && c == '"') {
      // Quotes are kept too: with a comma as delimiter, a,"b,c",d gives a, "b,c" and d.
      inQuotes = !inQuotes;
      piece += c;
      continue;
    }
    if (c == delimiter && !inQuotes) {
      if (!appendBytes(piece.data(), static_cast<uint32_t>(piece.size()))) return false;
      piece.clear();
      continue;
    }
    piece += c;
  }
  // No delimiter follows the last piece, so it is added here.
  return appendBytes(piece.data(), static_cast<uint32_t>(piece.size()));
}

int _vnStringTable::numStrings() {
  CritSecExitor lock(this);
  return m_count;
}

}  // namespace varnok
