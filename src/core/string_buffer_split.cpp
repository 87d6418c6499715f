// StringBuffer splitting, tokenising, delimited fields and the shielding of
// ISO-2022-JP escape runs.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ptr_array.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"

namespace varnok {

namespace {

// Four bytes count as white space here. Vertical tab, form feed and the byte 0xA0 are ordinary
// text to the tokenisers below.
inline bool isWs(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Collects one piece through a stack chunk and hands finished pieces to the array.
class PieceCollector {
 public:
  PieceCollector(ExtPtrArray& out, bool shrink) : m_out(out), m_shrink(shrink) {}
  ~PieceCollector() { secureZero(m_chunk, sizeof(m_chunk)); }

  // The piece object is created with its first byte. The byte that fills the chunk, the 255th,
  // flushes it at once, so m_n is below the chunk size whenever put stores the next one.
  bool put(char c) {
    if (!m_piece && !start()) return false;
    m_chunk[m_n++] = c;
    return m_n < sizeof(m_chunk) || flush();
  }
  // Bytes still waiting in the chunk come before p in the piece, so they are flushed first. The
  // bytes of p then go straight to the piece without passing through the chunk.
  bool putN(const char* p, uint32_t n) {
    if (!m_piece && !start()) return false;
    return flush() && m_piece->appendN(p, n);
  }
  // A piece is started even if no byte came, so an empty field still yields an empty StringBuffer:
  // "a,,b" becomes three entries. The array takes over the object when appendObject succeeds; if
  // it refuses, the object is deleted here.
  bool finish() {
    if (!m_piece && !start()) return false;
    if (!flush()) return false;
    if (m_shrink) m_piece->shrinkToFit();
    StringBuffer* done = m_piece;
    m_piece = nullptr;
    if (m_out.appendObject(done)) return true;
    delete done;
    return false;
  }
  bool empty() const { return !m_piece || (m_n == 0 && m_piece->length() == 0); }
  void abandon() {
    delete m_piece;
    m_piece = nullptr;
    m_n = 0;
  }

 private:
  bool start() {
    m_piece = StringBuffer::createNewObject();
    m_n = 0;
    return m_piece != nullptr;
  }
  // The count goes back to zero even when appendN fails, so m_n stays a valid index into the
  // chunk.
  bool flush() {
    bool ok = m_piece->appendN(m_chunk, m_n);
    m_n = 0;
    return ok;
  }

  ExtPtrArray& m_out;
  bool m_shrink;
  StringBuffer* m_piece = nullptr;
  char m_chunk[255];
  uint32_t m_n = 0;
};

// Tracks the quote and escape state while a text is walked byte by byte.
struct QuoteState {
  // Callers fill these two by position, as QuoteState{quotes, escapes}, so their order must not
  // change. They switch the rules on; the two flags below are the running state.
  bool quotes, escapes;
  bool inQuote = false, escaped = false;
  // True when the byte is ordinary text (inside quotes, escaped, or a quote
  // or backslash itself).
  bool shielded(char c) {
    // This test has to come first: in a\"b the quote follows a backslash and must be used up as
    // text before the quote test could toggle inQuote. Backslashes work the same way inside
    // quotes.
    if (escaped) {
      escaped = false;
      return true;
    }
    if (escapes && c == '\\') {
      escaped = true;
      return true;
    }
    // A doubled quote inside a quoted field toggles twice and leaves the state as it was, so no
    // delimiter can slip between the two.
    if (quotes && c == '"') {
      inQuote = !inQuote;
      return true;
    }
    return inQuote;
  }
};

// Walks the delimiters of a record, calling `at(position)` for each one that
// is not shielded until it returns true. Sixteen bytes at a time while no
// quote or escape is open and the block holds none; a block that does goes
// byte by byte through the quote state.
template <class F>
bool walkDelimiters(const char* s, uint32_t len, char delimiter, QuoteState& st, F&& at) {
  uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i vd = _mm_set1_epi8(delimiter);
  const __m128i vq = _mm_set1_epi8('"');
  const __m128i vb = _mm_set1_epi8('\\');
  while (i + 16 <= len) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    unsigned special = 0;
    if (st.quotes) special |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vq)));
    if (st.escapes) special |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vb)));
    // An open quote or a pending escape carried over from the previous block also forces the byte
    // walk, even if this block holds no special byte. The inner loop moves i to the end of the
    // block itself, hence the continue without adding 16.
    if (special || st.inQuote || st.escaped) {
      for (uint32_t end = i + 16; i < end; ++i)
        if (!st.shielded(s[i]) && s[i] == delimiter && at(i)) return true;
      continue;
    }
    // Each set bit marks a delimiter. The lowest is taken and then cleared by m &= m - 1, so
    // positions are reported in ascending order: bits 2 and 5 give i + 2, then i + 5.
    for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vd))); m;
         m &= m - 1)
      if (at(i + static_cast<uint32_t>(__builtin_ctz(m)))) return true;
    i += 16;
  }
#endif
  // Takes the last bytes that do not fill a block, or the whole text when SSE2 is not available.
  // The state in st carries over from the blocks.
  for (; i < len; ++i)
    if (!st.shielded(s[i]) && s[i] == delimiter && at(i)) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- splitting

bool StringBuffer::split(ExtPtrArray& out, char delimiter, bool quotes, bool escapes) const {
  // A maximum of 0 sets no limit.
  return splitMax(out, 0, delimiter, quotes, escapes);
}

bool StringBuffer::splitMax(ExtPtrArray& out, int maximum, char delimiter, bool quotes,
                            bool escapes) const {
  // An empty text adds no entry, while a text of one delimiter adds two empty ones.
  if (m_length == 0) return true;
  PieceCollector piece(out, true);
  QuoteState st{quotes, escapes};
  for (uint32_t i = 0; i < m_length; ++i) {
    char c = m_str[i];
    if (st.shielded(c) || c != delimiter) {
      if (!piece.put(c)) return false;
      continue;
    }
    if (!piece.finish()) return false;
    // The limit is compared with the size of the array, so entries already in it count. With
    // "a,b,c" and a maximum of 2, the size is 1 after "a", and the rest "b,c" goes in as one piece
    // with its delimiters and quotes unparsed.
    if (maximum > 1 && out.getSize() == maximum - 1)
      return piece.putN(m_str + i + 1, m_length - i - 1) && piece.finish();
  }
  return piece.finish();
}

bool StringBuffer::splitAnyOf(ExtPtrArray& out, const char* delimiters, bool quotes,
                              bool escapes) const {
  if (m_length == 0) return true;
  const char* set = delimiters ? delimiters : "";
  PieceCollector piece(out, false);
  QuoteState st{quotes, escapes};
  for (uint32_t i = 0; i < m_length; ++i) {
    char c = m_str[i];
    // strchr also finds the terminator of the set, so a NUL byte in the text is excluded first and
    // stays ordinary text.
    bool ends = c && std::strchr(set, c) != nullptr;
    // shielded must see every byte, delimiter or not, to keep its state right, so it stands first
    // in the condition.
    if (st.shielded(c) || !ends) {
      if (!piece.put(c)) return false;
    } else if (!piece.finish()) {
      return false;
    }
  }
  return piece.finish();
}

// CR, LF and CR LF each end one line, and a line break at the end leaves an empty last line:
// "a\r\nb\r" gives "a", "b" and "". With quotes on, a line break inside quotes is part of the
// line.
bool StringBuffer::splitIntoLines(ExtPtrArray& out, bool quotes, bool escapes) const {
  if (m_length == 0) return true;
  PieceCollector piece(out, true);
  QuoteState st{quotes, escapes};
  for (uint32_t i = 0; i < m_length; ++i) {
    char c = m_str[i];
    if (st.shielded(c) || (c != '\r' && c != '\n')) {
      if (!piece.put(c)) return false;
      continue;
    }
    if (c == '\r' && i + 1 < m_length && m_str[i + 1] == '\n') ++i;
    if (!piece.finish()) return false;
  }
  return piece.finish();
}

bool StringBuffer::splitLines(ExtPtrArray& out) const {
  if (!isValidObject()) return false;
  // The line ends are rewritten in a copy because this method is const. The copy takes over the
  // secure flag, and a lone CR that toLF leaves in place still ends a line through the delimiter
  // set.
  StringBuffer copy;
  copy.setSecure(m_secure);
  if (!copy.appendN(m_str, m_length)) return false;
  copy.toLF();
  return copy.splitAnyOf(out, "\r\n", false, false);
}

bool StringBuffer::splitAndTrim(ExtPtrArray& out, char delimiter, bool quotes, bool escapes) const {
  bool ok = split(out, delimiter, quotes, escapes);
  // The loop covers the whole array, including entries that were there before the call, and runs
  // even when the split failed part way.
  for (int i = 0; i < out.getSize(); ++i)
    if (StringBuffer* sb = out.sbAt(i)) sb->trimWhitespace();
  return ok;
}

// Empty pieces are dropped, unlike in split: "a--b----c" on "--" gives "a", "b" and "c". When
// maxCount pieces have been added the walk stops and the remaining text is not returned; 0 means
// no limit.
bool StringBuffer::splitOnString(const StringBuffer& delimiter, ExtPtrArray& out,
                                 int maxCount) const {
  uint32_t dlen = delimiter.length();
  if (dlen == 0) return false;
  int added = 0;
  const char* p = m_str;
  const char* end = m_str + m_length;
  while (p < end) {
    const char* hit = std::strstr(p, delimiter.getString());
    const char* stop = hit ? hit : end;
    if (stop > p) {
      StringBuffer* sb = createNewFromBytes(p, static_cast<uint32_t>(stop - p));
      if (!sb) return false;
      if (!out.appendObject(sb)) {
        delete sb;
        return false;
      }
      if (maxCount != 0 && ++added >= maxCount) return true;
    }
    if (!hit) break;
    p = hit + dlen;
  }
  return true;
}

// White space separates tokens and is dropped, while an unquoted delimiter becomes a token of its
// own: "a=b c" with "=" gives "a", "=", "b" and "c". Quotes and backslashes shield both and remain
// in the token.
bool StringBuffer::tokenize(ExtPtrArray& out, const char* delimiters) const {
  if (m_length == 0) return true;
  const char* set = delimiters ? delimiters : "";
  PieceCollector token(out, true);
  QuoteState st{true, true};
  for (uint32_t i = 0; i < m_length; ++i) {
    char c = m_str[i];
    if (st.shielded(c)) {
      if (!token.put(c)) return false;
      continue;
    }
    bool delim = c && std::strchr(set, c) != nullptr;
    if (!delim && !isWs(static_cast<unsigned char>(c))) {
      if (!token.put(c)) return false;
      continue;
    }
    if (!token.empty() && !token.finish()) return false;
    token.abandon();
    if (delim && !(token.put(c) && token.finish())) return false;
  }
  return token.finish();
}

// Delimiters only separate here and are not counted themselves, so "a=b c" with "=" counts 3 where
// tokenize returns 4 entries.
int StringBuffer::countTokens(const char* delimiters) const {
  const char* set = delimiters ? delimiters : "";
  QuoteState st{true, true};
  int count = 0;
  bool inToken = false;
  for (uint32_t i = 0; i < m_length; ++i) {
    char c = m_str[i];
    bool sep =
        !st.shielded(c) && (isWs(static_cast<unsigned char>(c)) || (c && std::strchr(set, c)));
    if (sep) {
      inToken = false;
    } else if (!inToken) {
      inToken = true;
      ++count;
    }
  }
  return count;
}

// ---------------------------------------------------------------- fields

int StringBuffer::countFields(char delimiter, bool quotes, bool escapes) const {
  if (m_length == 0) return 0;
  QuoteState st{quotes, escapes};
  // Starts at one for the field after the last delimiter. The callback returns false each time, so
  // the walk runs to the end.
  int n = 1;
  walkDelimiters(m_str, m_length, delimiter, st, [&n](uint32_t) {
    ++n;
    return false;
  });
  return n;
}

namespace {

// Start and end (the delimiter after it, or the length) of field `index`;
// false when the record has fewer fields.
bool locateField(const char* s, uint32_t len, int index, char delimiter, bool quotes, bool escapes,
                 uint32_t& start, uint32_t& end) {
  QuoteState st{quotes, escapes};
  int field = 0;
  start = 0;
  // For "a,b,c" and index 1, the delimiter at 1 raises field to 1 and sets start to 2; the
  // delimiter at 3 then finds field equal to index and sets end to 3.
  const bool found = walkDelimiters(s, len, delimiter, st, [&](uint32_t i) {
    if (field == index) {
      end = i;
      return true;
    }
    if (++field == index) start = i + 1;
    return false;
  });
  if (found) return true;
  // The last field has no delimiter after it, so the walk ends without a hit and the length serves
  // as its end. A smaller field count means the record is too short.
  if (field != index) return false;
  end = len;
  return true;
}

}  // namespace

bool StringBuffer::getField(int index, char delimiter, bool quotes, bool escapes,
                            StringBuffer& out) const {
  out.clear();
  if (index < 0 || index > 10000000 || m_length == 0) return false;
  uint32_t start, end;
  if (!locateField(m_str, m_length, index, delimiter, quotes, escapes, start, end)) return false;
  // A field without quotes or escapes is taken as it stands.
  const char* field = m_str + start;
  const uint32_t n = end - start;
  if ((!quotes || !std::memchr(field, '"', n)) && (!escapes || !std::memchr(field, '\\', n)))
    return out.appendN(field, n);
  bool inQuote = false;
  for (uint32_t i = start; i < end; ++i) {
    char c = m_str[i];
    if (escapes && c == '\\' && i + 1 < end) {
      if (!out.appendChar(m_str[++i])) return false;
      continue;
    }
    if (quotes && c == '"') {
      // Inside quotes, a doubled quote stands for one quote and a single one closes: "x""y" in the
      // record gives x"y. The quotes that open and close are dropped.
      if (inQuote && i + 1 < end && m_str[i + 1] == '"') {
        if (!out.appendChar('"')) return false;
        ++i;
        continue;
      }
      inQuote = !inQuote;
      continue;
    }
    if (!out.appendChar(c)) return false;
  }
  return true;
}

bool StringBuffer::setField(int index, char delimiter, bool quotes, bool escapes,
                            const StringBuffer& value) {
  if (index < 0 || index > 1000000) return false;
  // Passing this same buffer, or an invalid one, writes an empty field: the cut below would change
  // a source that is this text. The value goes in as it stands, with no quoting or escaping added.
  bool valueOk = &value != this && value.isValidObject();
  const char* v = valueOk ? value.m_str : "";
  uint32_t vlen = valueOk ? value.m_length : 0;
  if (m_length == 0) {
    if (index == 0 && vlen == 0) return appendChar(delimiter);
    return appendCharN(delimiter, static_cast<uint32_t>(index)) && appendN(v, vlen);
  }
  uint32_t start, end;
  if (!locateField(m_str, m_length, index, delimiter, quotes, escapes, start, end)) {
    // Missing fields are filled in as empty ones. For "a,b" and index 4 there are 2 fields, so 4 -
    // 2 + 1 = 3 delimiters are added and the result is "a,b,,," followed by the value.
    int fields = countFields(delimiter, quotes, escapes);
    return appendCharN(delimiter, static_cast<uint32_t>(index - fields + 1)) && appendN(v, vlen);
  }
  // The tail, which begins with the delimiter after the field, is copied before the cut because
  // the new value is written over its place.
  StringBuffer tail;
  tail.setSecure(m_secure);
  if (!tail.appendN(m_str + end, m_length - end)) return false;
  cutAt(start);
  return appendN(v, vlen) && appendSb(tail);
}

bool StringBuffer::removeField(int index, char delimiter, bool quotes, bool escapes) {
  if (index < 0 || index > 10000000 || m_length == 0) return false;
  uint32_t start, end;
  if (!locateField(m_str, m_length, index, delimiter, quotes, escapes, start, end)) return false;
  // Removing index 1 from "a,b,c" has start 2 and end 3, so two bytes go from position 1 and "a,c"
  // remains.
  if (end < m_length) {
    // Field 0 goes with the delimiter after it; a later field with the one before it.
    if (index == 0)
      removeChunk(0, end + 1);
    else
      removeChunk(start - 1, end - start + 1);
    return true;
  }
  cutAt(index == 0 ? 0 : start - 1);
  return true;
}

// Finds the first "name=" with exact case and takes what follows up to the next semicolon or the
// end, untrimmed: "a=1; b=2" with "b" gives "2". The name is trimmed first; out is empty on
// failure.
bool StringBuffer::getParamValue(const char* name, StringBuffer& out) const {
  out.clear();
  if (!name) return false;
  StringBuffer key(name);
  key.trimWhitespace();
  key.appendChar('=');
  const char* hit = std::strstr(m_str, key.getString());
  if (!hit) return false;
  const char* v = hit + key.length();
  return out.appendN(v, static_cast<uint32_t>(std::strcspn(v, ";")));
}

// By length: a NUL is a byte of the name or the value.
bool StringBuffer::splitNameValue(StringBuffer& name, StringBuffer& value, bool unquote) const {
  name.clear();
  value.clear();
  const char* p = m_str;
  const char* end = m_str + m_length;
  while (p < end && isWs(static_cast<unsigned char>(*p))) ++p;
  // The first equals sign splits, so later ones belong to the value: x = a=b gives "x" and "a=b".
  // Without one, the whole text becomes the name, the value stays empty and the result is still
  // true.
  const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
  if (!eq) {
    if (!name.appendN(p, static_cast<uint32_t>(end - p))) return false;
    name.trimWhitespace();
    return true;
  }
  if (!name.appendN(p, static_cast<uint32_t>(eq - p))) return false;
  name.trimWhitespace();
  const char* v = eq + 1;
  while (v < end && isWs(static_cast<unsigned char>(*v))) ++v;
  if (!value.appendN(v, static_cast<uint32_t>(end - v))) return false;
  value.trimWhitespace();
  if (unquote) {
    if (value.charAt(0) == '"') value.removeChunk(0, 1);
    if (value.lastChar() == '"') value.shorten(1);
  }
  return true;
}

// Returns the length of the line as found in the text, before trimming and without its line end. A
// 0 can mean null, an empty line or a failed append.
uint32_t StringBuffer::setFromLine(const char* text, bool trim, bool lowerCase) {
  clear();
  if (!text) return 0;
  uint32_t n = static_cast<uint32_t>(std::strcspn(text, "\r\n"));
  if (!appendN(text, n)) return 0;
  if (trim) trimWhitespace();
  if (lowerCase) toLowerCase();
  return n;
}

// ---------------------------------------------------------------- ISO-2022 shielding

namespace {
constexpr const char* kPlaceholder = "VN_ISO2022_";
}

// The text is rebuilt aside and swapped in at the end, so a failure leaves it unchanged, though
// pieces may already have received entries by then.
bool StringBuffer::shieldIso2022(ExtPtrArray& pieces) {
  StringBuffer out;
  out.setSecure(m_secure);
  const char* cur = m_str;
  const char* end = m_str + m_length;
  int number = 0;
  while (cur < end) {
    uint32_t run = static_cast<uint32_t>(std::strcspn(cur, "\x1b$B"));
    if (run == 0) {
      // Standing on a special byte: the rest stays as it is.
      if (!out.appendN(cur, static_cast<uint32_t>(end - cur))) return false;
      break;
    }
    if (!out.appendN(cur, run)) return false;
    cur += run;
    if (cur >= end) break;
    StringBuffer* piece = createNewObject();
    if (!piece) return false;
    const char* close = strStrNoCase(cur, "\x1b(B");
    // Without a closing sequence the piece stays empty and cur does not move. The placeholder is
    // written, the next turn finds a run of 0 and copies the rest, and unshielding later replaces
    // that placeholder with nothing.
    if (close) {
      const char* stop = close + 3;
      if (!piece->appendN(cur, static_cast<uint32_t>(stop - cur))) {
        delete piece;
        return false;
      }
      cur = stop;
    }
    if (!pieces.appendObject(piece)) {
      delete piece;
      return false;
    }
    if (!out.append(kPlaceholder) || !out.appendInt(++number)) return false;
  }
  replaceWith(out);
  return true;
}

bool StringBuffer::unshieldIso2022(const ExtPtrArray& pieces) {
  StringBuffer name;
  // Numbers start at 1, as in shieldIso2022, and must be restored in ascending order:
  // "VN_ISO2022_1" is also the start of "VN_ISO2022_10", but number 1 stands earlier in the text
  // and so is found first. A placeholder that is gone is skipped.
  for (int i = 0; i < pieces.getSize(); ++i) {
    const StringBuffer* piece = pieces.sbAt(i);
    name.setString(kPlaceholder);
    name.appendInt(i + 1);
    if (!replaceFirst(name.getString(), piece ? piece->getString() : "", false)) continue;
  }
  return true;
}

}  // namespace varnok
