/*
 * Scans raw header and body bytes for fields, tags and the header's end, and writes the relaxed
 * DKIM forms. The single-field readers offer line starts from eachLineStart to nameAt, and
 * valueEnd then follows the folded lines. They start a line only after an LF, while mimeHeaderSpan
 * and HeaderIndex also take a bare CR as a line end, so the two groups may list different fields
 * for one text. HeaderIndex gets its range from mboxLineLength and mimeHeaderSpan and keeps
 * offsets into the caller's text, which must outlive it. For tag lists, getTagValue is lenient and
 * parseTagList strict.
 */
#include "mime/header_text.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"

namespace varnok {

namespace {

// CR and LF are no blanks here: the continuation tests and the relaxed body form depend on telling
// line ends from spaces.
inline bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t';
}
inline bool isWs(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A field named `name` starts at p: the name (folding case) and then ':'.
bool nameAt(const char* p, const char* end, const char* name, size_t m) {
  // The + 1 counts the colon, so neither the compare nor p[m] reads past end; for "To" at least
  // three bytes must be left.
  if (static_cast<size_t>(end - p) < m + 1) return false;
  if (!strNEqualsNoCase(p, name, static_cast<uint32_t>(m))) return false;
  // The colon must stand directly after the name, so "Subject-X:" does not match "Subject", and
  // neither does "Subject :", though isHeaderLine accepts such a line.
  return p[m] == ':';
}

// Calls f(pos) for the start of the text and the byte after each LF in
// [text, end), stopping when f returns true.
template <class F>
const char* eachLineStart(const char* text, const char* end, F f) {
  const char* p = text;
  while (p < end) {
    if (f(p)) return p;
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
    // A text that ends in LF leaves p at end, so no empty line start after it is offered to f.
    if (!lf) break;
    p = static_cast<const char*>(lf) + 1;
  }
  return nullptr;
}

// The end of a field's value starting at p: one past the first LF not
// followed by a blank, or end.
const char* valueEnd(const char* p, const char* end) {
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!lf) return end;
    p = static_cast<const char*>(lf) + 1;
    // The p >= end test comes first because the last LF may be the text's final byte, with nothing
    // after it to read.
    if (p >= end || !isBlank(static_cast<unsigned char>(*p))) return p;
  }
  return end;
}

// Folds and the final line break stay in the value, and a second space does too: "To:  a\r\n
// b\r\nX: y" appends " a\r\n b\r\n".
void appendValueFrom(const char* pos, const char* end, StringBuffer& out) {
  const void* colon = std::memchr(pos, ':', static_cast<size_t>(end - pos));
  if (!colon) return;
  const char* v = static_cast<const char*>(colon) + 1;
  if (v < end && *v == ' ') ++v;
  const char* e = valueEnd(v, end);
  out.appendN(v, static_cast<uint32_t>(e - v));
}

// Appends the bytes of [p, end) with every run of the bytes `sep` accepts
// made one space, and none at the end.
template <class Sep>
void appendCollapsed(const char* p, const char* end, Sep sep, std::string& out) {
  // A run is only noted here and written when a further byte follows, which is how the trailing
  // run disappears. A leading run still gives one space: " a \t b " becomes " a b".
  bool pendingSpace = false;
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (sep(c)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out.push_back(static_cast<char>(c));
  }
}

// The result points at the CR that ends the last header line, so a caller that wants that line
// whole must add 2.
const char* findCrlfCrlf(const char* text, size_t n) {
  size_t at = std::string_view(text, n).find("\r\n\r\n");
  return at == std::string_view::npos ? nullptr : text + at;
}

}  // namespace

// Callers advance by the result. "\r\n" gives 2, but "\n\r" gives 1, and its CR then counts as a
// line end of its own.
size_t lineEndAt(const char* p, const char* end) {
  if (p >= end) return 0;
  if (*p == '\n') return 1;
  if (*p != '\r') return 0;
  return p + 1 < end && p[1] == '\n' ? 2 : 1;
}

namespace {

// Takes 0x21 to 0x7e without the colon. Bytes from 0x80 up fail, so a line with one in its name
// ends the header in mimeHeaderSpan.
bool isFieldNameChar(unsigned char c) {
  return c > ' ' && c < 0x7f && c != ':';
}

// Blanks before the colon are allowed, as the obsolete syntax of RFC 5322
// allows them.
bool isHeaderLine(const char* p, const char* end) {
  // Reads *p unchecked, so p must be below end. A line of blanks alone passes as a header line,
  // not as the empty line that ends the header.
  if (isBlank(static_cast<unsigned char>(*p))) return true;
  if (end - p >= 5 && std::memcmp(p, "From ", 5) == 0) return true;
  while (p < end && isFieldNameChar(static_cast<unsigned char>(*p))) ++p;
  while (p < end && isBlank(static_cast<unsigned char>(*p))) ++p;
  // The name may be empty: a line that begins with ':' counts as a header line. Neither loop above
  // can cross a line end, since CR and LF are in neither set.
  return p < end && *p == ':';
}

}  // namespace

// Walks line by line: "A: 1\r\n\r\nhi" gives headerLen 6 and bodyStart 8, while in "A: 1\nhi" the
// line "hi" ends the header and both are 5.
MimeHeaderSpan mimeHeaderSpan(const char* text, size_t n, bool firstLineIsMbox) {
  MimeHeaderSpan r;
  const char* end = text + n;
  const char* last = nullptr;  // the start of the last header line
  const char* p = text;
  while (p < end) {
    // The empty line must be tested before isHeaderLine, which would otherwise reject it and leave
    // its line end at the front of the body.
    if (size_t blank = lineEndAt(p, end)) {
      r.headerLen = static_cast<size_t>(p - text);
      r.bodyStart = r.headerLen + blank;
      r.ended = true;
      return r;
    }
    if (!isHeaderLine(p, end)) {
      r.ended = true;
      break;
    }
    last = p;
    while (p < end && *p != '\r' && *p != '\n') ++p;
    p += lineEndAt(p, end);
  }
  // Reached by the break above or by running out of text. In the second case ended stays false,
  // even if a "From " line is given to the body below.
  r.headerLen = r.bodyStart = static_cast<size_t>(p - text);
  // A header that ends without an empty line gives its last line back to the
  // body when that is a "From " line (an mbox separator there is the body's
  // first line, as Python's email reads it); the text's own first line is the
  // message's mbox line and stays in the header, where the reader skips it.
  if (last && end - last >= 5 && std::memcmp(last, "From ", 5) == 0 &&
      (last > text || !firstLineIsMbox))
    r.headerLen = r.bodyStart = static_cast<size_t>(last - text);
  return r;
}

// The result is a view into the caller's bytes and lives no longer than they do; a boundary of
// blanks alone becomes empty.
std::string_view delimiterBoundary(std::string_view boundary) {
  while (!boundary.empty() && (boundary.back() == ' ' || boundary.back() == '\t'))
    boundary.remove_suffix(1);
  return boundary;
}

// A CRLF CRLF wins even when an LF LF stands before it. The length leaves out the last header
// line's own line end: "A: 1\r\n\r\n" gives 4.
size_t headerBlockLength(const char* text, size_t n) {
  std::string_view t(text, n);
  size_t at = t.find("\r\n\r\n");
  if (at != std::string_view::npos) return at;
  at = t.find("\n\n");
  if (at != std::string_view::npos) return at;
  return n;
}

// Takes all line ends after the line, so empty lines below it do not end the header: "From
// a\r\n\r\nTo: b" gives 10.
size_t mboxLineLength(const char* text, size_t n) {
  if (n < 5 || std::memcmp(text, "From ", 5) != 0) return 0;
  size_t e = 5;
  while (e < n && text[e] != '\r' && text[e] != '\n') ++e;
  if (e == n) return 0;
  while (e < n && (text[e] == '\r' || text[e] == '\n')) ++e;
  return e < n ? e : 0;
}

// kField is the fallback, with no test for a colon. HeaderIndex passes only lines that
// mimeHeaderSpan has already accepted, so an empty line does not arrive from there.
HeaderLineKind headerLineKind(const char* line, size_t len) {
  if (len >= 5 && std::memcmp(line, "From ", 5) == 0) return HeaderLineKind::kMbox;
  if (len && isBlank(static_cast<unsigned char>(line[0]))) return HeaderLineKind::kContinuation;
  return HeaderLineKind::kField;
}

void copyHeaderFieldValue(const char* pos, StringBuffer& out) {
  if (!pos) return;
  appendValueFrom(pos, pos + std::strlen(pos), out);
}

bool getHeaderFieldValue(const char* text, const char* name, StringBuffer& out) {
  // An empty name is refused because nameAt would match it at any line that starts with ':'.
  if (!text || !name || !*name) return false;
  // The end is the text's NUL, not the header block's end, so a body line can match when the
  // header has no such field.
  const char* end = text + std::strlen(text);
  size_t m = std::strlen(name);
  const char* at = eachLineStart(text, end, [&](const char* p) { return nameAt(p, end, name, m); });
  if (!at) return false;
  appendValueFrom(at, end, out);
  return true;
}

bool getNthHeaderFieldValue(int index, const char* text, const char* name, StringBuffer& out) {
  if (!text || !name || !*name || index < 0) return false;
  size_t n = std::strlen(text);
  // The block stops before the last line's CRLF, so for "A: 1\r\n\r\n" this gives "1", where
  // getHeaderFieldValue gives "1\r\n".
  const char* end = text + headerBlockLength(text, n);
  size_t m = std::strlen(name);
  int seen = 0;
  // The && keeps seen from rising on other fields. With index 1, the first match compares 0 and
  // goes on, the second compares 1 and stops the scan.
  const char* at = eachLineStart(
      text, end, [&](const char* p) { return nameAt(p, end, name, m) && seen++ == index; });
  if (!at) return false;
  appendValueFrom(at, end, out);
  return true;
}

int countHeaderFields(const char* text, const char* name) {
  if (!text || !name || !*name) return 0;
  size_t n = std::strlen(text);
  const char* end = text + headerBlockLength(text, n);
  size_t m = std::strlen(name);
  int count = 0;
  // The callback returns false throughout, so the scan visits each line start of the block.
  eachLineStart(text, end, [&](const char* p) {
    if (nameAt(p, end, name, m)) ++count;
    return false;
  });
  return count;
}

bool getHeaderField(bool first, const char* text, const char* name, StringBuffer& out) {
  if (!text || !name || !*name) return false;
  size_t n = std::strlen(text);
  // LF LF is no end here, unlike in headerBlockLength: without a CRLF CRLF the whole text is
  // searched.
  const char* stop = findCrlfCrlf(text, n);
  // The field's value may run on to the CRLF that ends the block.
  const char* end = stop ? stop + 2 : text + n;
  size_t m = std::strlen(name);
  const char* found = nullptr;
  eachLineStart(text, stop ? stop + 2 : end, [&](const char* p) {
    if (p >= end || !nameAt(p, end, name, m)) return false;
    found = p;
    // Returning true stops at the first match; false lets each later match overwrite found, which
    // leaves the last one.
    return first;
  });
  if (!found) return false;
  const char* e = valueEnd(found + m + 1, end);
  out.appendN(found, static_cast<uint32_t>(e - found));
  return true;
}

bool getHeaderFieldNames(const char* text, StringBuffer& out) {
  // Cleared before the checks, so a failed call leaves out empty rather than holding old names.
  out.clear();
  if (!text) return false;
  size_t n = std::strlen(text);
  const char* stop = findCrlfCrlf(text, n);
  if (!stop) return false;
  const char* p = text;
  bool firstName = true;
  while (p < stop) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(stop - p)));
    // The stop lies before the last line's CRLF, so that line has no LF in range and ends at stop.
    const char* lineEnd = eol ? eol : stop;
    if (!isBlank(static_cast<unsigned char>(*p))) {
      const char* colon =
          static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(lineEnd - p)));
      // A line with neither a leading blank nor a colon ends the listing; the names gathered so
      // far are kept and the call still returns true.
      if (!colon) break;
      if (!firstName) out.appendChar(':');
      out.appendN(p, static_cast<uint32_t>(colon - p));
      firstName = false;
    }
    if (!eol) break;
    p = eol + 1;
  }
  return true;
}

bool getTagValue(const char* list, const char* tagName, StringBuffer& out) {
  if (!list || !tagName) return false;
  std::string name;
  const char* p = list;
  while (*p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // White space clears the name gathered so far, so only the characters directly before '=' are
    // compared: in "a b=1" the name is "b".
    if (isWs(c) || c == ';') {
      name.clear();
      ++p;
      continue;
    }
    if (c != '=') {
      name.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
    ++p;
    bool match = strEqualsNoCase(name.c_str(), tagName);
    while (*p && isWs(static_cast<unsigned char>(*p))) ++p;
    const char* v = p;
    const char* e;
    // A quoted value may hold ';' and ends at the next quote, with no escapes; without a closing
    // quote it runs to the end of the list.
    if (*p == '"') {
      v = p + 1;
      const char* q = std::strchr(v, '"');
      e = q ? q : v + std::strlen(v);
      if (match) {
        out.appendN(v, static_cast<uint32_t>(e - v));
        return true;
      }
      // Resumes behind the closing quote before looking for ';', so in a="x;y"; b=2 the ';' inside
      // the quotes does not start a new tag.
      p = q ? q + 1 : e;
      const char* semi = std::strchr(p, ';');
      p = semi ? semi : p + std::strlen(p);
    } else {
      // Only ';' ends an unquoted value, so a '=' inside it stays, and so does white space before
      // the ';'.
      const char* semi = std::strchr(v, ';');
      e = semi ? semi : v + std::strlen(v);
      if (match) {
        out.appendN(v, static_cast<uint32_t>(e - v));
        return true;
      }
      p = e;
    }
    name.clear();
  }
  return false;
}

void removeAllWhitespace(StringBuffer& sb) {
  const char* s = sb.getString();
  uint32_t n = sb.length();
  // The kept bytes are gathered apart because sb is still being read through s; sb is cleared only
  // when the loop is done.
  std::string kept;
  kept.reserve(n);
  for (uint32_t i = 0; i < n; ++i)
    if (!isWs(static_cast<unsigned char>(s[i]))) kept.push_back(s[i]);
  sb.clear();
  sb.appendN(kept.data(), static_cast<uint32_t>(kept.size()));
}

void unfoldHeaderLines(StringBuffer& sb) {
  // One pass into a new buffer: a blank after a line break drops the break
  // (one CR or LF, and the byte before it when that too is CR or LF).
  const char* s = sb.getString();
  uint32_t n = sb.length();
  std::string outText;
  outText.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The blank itself is kept, so "a\r\n\tb" becomes "a\tb". A break with no blank after it
    // stays, which preserves a field's final CRLF.
    if (isBlank(c) && !outText.empty() && (outText.back() == '\r' || outText.back() == '\n')) {
      outText.pop_back();
      if (!outText.empty() && (outText.back() == '\r' || outText.back() == '\n'))
        outText.pop_back();
    }
    outText.push_back(static_cast<char>(c));
  }
  sb.clear();
  sb.appendN(outText.data(), static_cast<uint32_t>(outText.size()));
}

// Appends to out, so several fields can be written one after another. "Subject : A\r\n  b \r\n"
// becomes "subject:A b\r\n".
void appendRelaxedHeader(std::string_view field, std::string& out) {
  size_t colon = field.find(':');
  // Stays 0 when there is no colon or the field starts with one; the whole field is then collapsed
  // as a value, with no name lower-cased.
  size_t i = 0;
  // Name: lower-cased, blanks before the colon dropped.
  if (colon != std::string_view::npos && colon > 0) {
    size_t nameEnd = colon;
    while (nameEnd > 0 && isWs(static_cast<unsigned char>(field[nameEnd - 1]))) --nameEnd;
    for (size_t k = 0; k < nameEnd; ++k) {
      unsigned char c = static_cast<unsigned char>(field[k]);
      // The fold goes by byte value and not by the locale, so the same field gives the same bytes
      // in any process.
      if (c >= 'A' && c <= 'Z')
        c += 32;
      else if (c >= 0xC0 && c <= 0xDF)
        c += 0x20;
      out.push_back(static_cast<char>(c));
    }
    out.push_back(':');
    i = colon + 1;
    while (i < field.size() && isWs(static_cast<unsigned char>(field[i]))) ++i;
  }
  // Value: unfolded, every run of blanks, CRs and LFs one space, none at the end.
  appendCollapsed(field.data() + i, field.data() + field.size(), isWs, out);
  out.append("\r\n");
}

bool relaxedCanonHeader(StringBuffer& field) {
  // Built in a separate string because the view passed below points at field's own bytes, which
  // must stay until the form is complete.
  std::string outText;
  appendRelaxedHeader(std::string_view(field.getString(), field.length()), outText);
  field.clear();
  field.appendN(outText.data(), static_cast<uint32_t>(outText.size()));
  return true;
}

int countTrailingEmptyLines(const char* text, uint32_t length) {
  if (!text || length < 4) return 0;
  int count = 0;
  uint32_t n = length;
  while (n >= 4 && std::memcmp(text + n - 4, "\r\n\r\n", 4) == 0) {
    // Counts bytes, two for each empty line, and leaves out the CRLF of the line before:
    // "a\r\n\r\n\r\n" gives 4, and cutting 4 bytes leaves "a\r\n".
    count += 2;
    n -= 2;
  }
  return count;
}

// Lines end at CRLF; in each, the spaces and tabs at its end go and every
// other run of them becomes one space (a bare CR or LF stays a byte of the
// line). Empty lines at the end go; what is left ends with CRLF, and a body
// of nothing but empty lines is empty.
bool relaxedCanonBody(const char* body, size_t n, std::string& out) {
  if (!body) return false;
  // Bytes already in out belong to the caller; the trimming below measures from here so that it
  // cannot cut into them.
  size_t start = out.size();
  size_t i = 0;
  while (i < n) {
    size_t eol = std::string_view(body + i, n - i).find("\r\n");
    size_t lineEnd = eol == std::string_view::npos ? n : i + eol;
    appendCollapsed(body + i, body + lineEnd, isBlank, out);
    // Added to a last line without a line end too: "a" gives "a\r\n".
    out.append("\r\n");
    i = eol == std::string_view::npos ? n : lineEnd + 2;
  }
  // Trailing empty lines; a body of empty lines only is empty.
  while (out.size() - start >= 4 && out.compare(out.size() - 4, 4, "\r\n\r\n") == 0)
    out.resize(out.size() - 2);
  // Exactly two bytes can only be a lone CRLF, since a line with content adds at least three.
  if (out.size() - start == 2) out.resize(start);
  return true;
}

bool relaxedCanonBody(const char* body, StringBuffer& out) {
  if (!body) return false;
  std::string t;
  relaxedCanonBody(body, std::strlen(body), t);
  out.appendN(t.data(), static_cast<uint32_t>(t.size()));
  return true;
}

bool getBodyAfterHeader(const char* text, uint32_t length, DataBuffer& out) {
  if (!text || length < 5) return false;
  // The 5 asks for the four bytes of CRLF CRLF and one more, so a message with an empty body
  // returns false.
  for (uint32_t i = 0; i + 5 <= length; ++i) {
    // A NUL ends the search only before the empty line; the body is copied by length, NULs
    // included.
    if (text[i] == 0) return false;
    if (text[i] == '\r' && std::memcmp(text + i, "\r\n\r\n", 4) == 0) {
      out.append(text + i + 4, length - i - 4);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- HeaderIndex

HeaderIndex::HeaderIndex(const char* text, size_t n) : m_text(text) {
  size_t skip = mboxLineLength(text, n);
  // Once an mbox line has been skipped, a "From " line at the new start is not the message's own,
  // so firstLineIsMbox is false and that line may go to the body.
  MimeHeaderSpan span = mimeHeaderSpan(text + skip, n - skip, skip == 0);
  m_headerEnd = skip + span.headerLen;
  m_bodyStart = skip + span.bodyStart;
  m_ended = span.ended;
  const char* end = text + m_headerEnd;
  bool afterMbox = false;  // a "From " line below the last field
  for (const char* p = text + skip; p < end;) {
    const char* e = p;
    while (e < end && *e != '\r' && *e != '\n') ++e;
    const char* next = e + lineEndAt(e, end);
    HeaderLineKind kind = headerLineKind(p, static_cast<size_t>(e - p));
    if (kind == HeaderLineKind::kMbox) {
      // The line is left out of the fields, but matters if a continuation follows: that would
      // extend a field across it.
      afterMbox = !m_fields.empty();
    } else if (kind == HeaderLineKind::kContinuation && !m_fields.empty()) {
      if (afterMbox) m_contiguous = false;
      // The end moves past any skipped "From " line as well, so whole() and value() then include
      // that line's bytes.
      m_fields.back().end = static_cast<size_t>(next - text);
    } else {
      // A field is named only once its last line is known, because its colon may stand on a
      // continuation. This must precede the push_back, as nameLastField works on the back element.
      if (!m_fields.empty()) nameLastField();
      m_fields.push_back(Field{static_cast<size_t>(p - text), 0, static_cast<size_t>(next - text),
                               std::string(), false});
      afterMbox = false;
    }
    p = next;
  }
  if (!m_fields.empty()) nameLastField();
}

// Names the last field: the bytes before the first colon of its lines joined
// without their line ends, trimmed of blanks.
void HeaderIndex::nameLastField() {
  Field& f = m_fields.back();
  const char* p = m_text + f.start;
  const void* colon = std::memchr(p, ':', f.end - f.start);
  // Such a field stays in fields() but out of m_byName, and value() then starts at its first byte.
  if (!colon) return;
  f.colon = static_cast<size_t>(static_cast<const char*>(colon) - m_text);
  std::string_view before(p, f.colon - f.start);
  std::string nm;
  if (before.find_first_of("\r\n") == std::string_view::npos) {
    nm.assign(before);
  } else {
    // Needed when the colon stands on a later line: " a\r\n b: 1" joins to " a b", is trimmed to
    // "a b" and is stored as "a-b".
    for (char c : before)
      if (c != '\r' && c != '\n') nm.push_back(c);
  }
  size_t a = nm.find_first_not_of(" \t"), b = nm.find_last_not_of(" \t");
  if (a == std::string::npos) return;
  f.name = nm.substr(a, b - a + 1);
  for (char& k : f.name) {
    // The test of k comes first because strchr finds the terminator when asked for 0, which would
    // turn a NUL in a name into '-'.
    if (k && std::strchr(kNameBytesReadAsDash, k)) k = '-';
    unsigned char u = static_cast<unsigned char>(k);
    if ((u < 0x20 && u != '\t') || u > 0x7e) m_plainNames = false;
  }
  f.named = true;
  // Fields are named in the order they are pushed, so the positions under each key rise from top
  // to bottom.
  m_byName[key(f.name)].push_back(static_cast<int>(m_fields.size() - 1));
}

// Stored names and lookups both pass through here, so case does not matter. The dash replacement
// is not repeated for lookups, so instances() must be asked for the name as stored.
std::string HeaderIndex::key(std::string_view name) {
  std::string k(name);
  for (char& c : k) c = static_cast<char>(foldLatin1(static_cast<unsigned char>(c)));
  return k;
}

std::string_view HeaderIndex::value(const Field& f) const {
  size_t v = f.named ? f.colon + 1 : f.start;
  if (v < f.end && m_text[v] == ' ') ++v;
  if (v > f.end) v = f.end;
  return {m_text + v, f.end - v};
}

const std::vector<int>& HeaderIndex::instances(std::string_view name) const {
  auto it = m_byName.find(key(name));
  // A missing name yields the empty member m_none, so the returned reference stays valid as long
  // as the index does.
  return it == m_byName.end() ? m_none : it->second;
}

// ---------------------------------------------------------------- tag lists

const TagList::Tag* TagList::find(std::string_view name) const {
  // The compare is exact, case included. The pointer refers into tags and is good only until that
  // vector changes.
  for (const Tag& t : tags)
    if (t.name == name) return &t;
  return nullptr;
}

bool parseTagList(std::string_view text, TagList& out, std::string& error) {
  // Tags parsed before an error stay in out, so its contents count only when the call returns
  // true; error is left untouched on success.
  out.tags.clear();
  size_t i = 0;
  size_t n = text.size();
  while (i < n) {
    size_t semi = text.find(';', i);
    size_t end = semi == std::string_view::npos ? n : semi;
    std::string_view spec = text.substr(i, end - i);
    size_t a = 0, b = spec.size();
    while (a < b && isWs(static_cast<unsigned char>(spec[a]))) ++a;
    while (b > a && isWs(static_cast<unsigned char>(spec[b - 1]))) --b;
    // An empty entry is skipped, so a trailing ';' or a doubled one is no error.
    if (a < b) {
      size_t eq = spec.find('=', a);
      if (eq == std::string_view::npos || eq >= b) {
        error = "Tag without a value: " + std::string(spec.substr(a, b - a));
        return false;
      }
      size_t ne = eq;
      while (ne > a && isWs(static_cast<unsigned char>(spec[ne - 1]))) --ne;
      std::string name(spec.substr(a, ne - a));
      // A name needs a letter first, then letters, digits or '_'. White space inside it fails, as
      // only the ends were trimmed.
      bool valid = !name.empty() &&
                   ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
      for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
          valid = false;
      if (!valid) {
        error = "Invalid tag name: " + name;
        return false;
      }
      // Stops at b, so "p=" gives an empty value with valueStart equal to valueEnd.
      size_t va = eq + 1;
      while (va < b && isWs(static_cast<unsigned char>(spec[va]))) ++va;
      for (const TagList::Tag& t : out.tags)
        if (t.name == name) {
          error = "Tag given more than once: " + name;
          return false;
        }
      TagList::Tag t;
      t.name = std::move(name);
      t.value = std::string(spec.substr(va, b - va));
      // Adding i turns offsets in the entry into offsets in text: for "a=1; b=xy" the second entry
      // has i 4, va 3 and b 5, so its value spans 7 to 9.
      t.valueStart = i + va;
      t.valueEnd = i + b;
      out.tags.push_back(std::move(t));
    }
    // Must come before the step below, where npos + 1 would wrap to 0 and start the list over.
    if (semi == std::string_view::npos) break;
    i = semi + 1;
  }
  return true;
}

}  // namespace varnok
