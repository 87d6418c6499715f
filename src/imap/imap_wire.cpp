/*
 * Cuts the byte stream from an IMAP server into whole responses, parses or converts them, and
 * builds the arguments of commands going the other way. Received bytes enter through
 * ImapEntryReader::feed, and next is then called until it stops returning kEntry. An entry keeps
 * its literals inline, behind their "{n}" announcements, which is the form ImapTokenizer expects.
 * Most reply functions run a tokenizer over one entry and tell by its first words whether it
 * concerns them. Outgoing text collects in ImapCommandParts, which starts a new part at each
 * literal.
 */
#include "imap/imap_wire.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>

#include "core/data_buffer.h"
#include "core/xstring.h"
#include "text/utf7.h"

namespace varnok {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// "{n}" or "{n+}" right before the CRLF that ends the line [begin, end):
// 1 with the count, 0 when the line announces none, -1 with a reason.
int literalAtLineEnd(const char* p, size_t n, uint64_t& count, std::string& reason) {
  // The shortest line that announces a literal has five bytes, such as "{7}" plus CRLF. The
  // closing brace must stand directly before the CRLF, so braces elsewhere in a line announce
  // nothing.
  if (n < 5 || p[n - 3] != '}') return 0;
  size_t close = n - 3;
  size_t i = close;
  if (i > 0 && p[i - 1] == '+') --i;
  size_t digitsEnd = i;
  while (i > 0 && isDigit(p[i - 1])) --i;
  if (i == digitsEnd || i == 0 || p[i - 1] != '{') return 0;
  size_t digits = digitsEnd - i;
  // Ten digits at most keep the sum below 10^10, so the 64-bit value cannot overflow before it is
  // compared with kImapMaxLiteral.
  if (digits > 10) {
    reason = "A literal's byte count has more than 10 digits.";
    return -1;
  }
  uint64_t v = 0;
  for (size_t k = i; k < digitsEnd; ++k) v = v * 10 + static_cast<uint64_t>(p[k] - '0');
  if (v > kImapMaxLiteral) {
    reason = "A literal's byte count is above 2147483647.";
    return -1;
  }
  count = v;
  return 1;
}

}  // namespace

// ---------------------------------------------------------------- reader

namespace {
// Limits what is reserved on the strength of an announced count alone, before a single byte of the
// literal has arrived.
constexpr uint64_t kReserveCap = 16u * 1024u * 1024u;
}

// Takes the next received bytes, cut at whatever point the connection delivered them. Nothing is
// parsed here; next does that.
void ImapEntryReader::feed(const char* p, size_t n) {
  // The shortcut needs a fully consumed buffer: unread bytes in m_buf come earlier in the stream
  // and have to reach m_entry first. Bytes beyond the literal fall through to the buffer.
  if (m_literalLeft && m_pos == m_buf.size()) {
    // Literal bytes go straight into the entry, not through the buffer.
    size_t take = n < m_literalLeft ? n : static_cast<size_t>(m_literalLeft);
    m_entry.append(p, take);
    m_literalLeft -= take;
    p += take;
    n -= take;
  }
  // Consumed bytes are dropped either when nothing is left unread or when they exceed 1 MiB and
  // half of the buffer, so the cost of moving the rest stays small against what was read.
  // m_scanned counts from m_pos and needs no correction.
  if (m_pos && m_pos == m_buf.size()) {
    m_buf.clear();
    m_pos = 0;
  } else if (m_pos > (1u << 20) && m_pos > m_buf.size() / 2) {
    m_buf.erase(0, m_pos);
    m_pos = 0;
  }
  m_buf.append(p, n);
}

void ImapEntryReader::clear() {
  // The memory goes back too: a refused line may have grown it to its bound,
  // and the allocator keeps freed heap pages unless asked to return them.
  bool large = m_buf.capacity() + m_entry.capacity() > (8u << 20);
  // Swapping with a temporary releases the capacity, which std::string::clear would normally keep.
  // The size has to be measured before this point.
  std::string().swap(m_buf);
  m_pos = 0;
  m_scanned = 0;
  std::string().swap(m_entry);
  if (large) malloc_trim(0);
  m_literalLeft = 0;
  m_inEntry = false;
}

// Hands over the received bytes that next has not consumed and empties the buffer. Bytes already
// moved into m_entry are not among them, and m_literalLeft is left as it is.
void ImapEntryReader::takeRest(std::string& out) {
  out.assign(m_buf, m_pos, std::string::npos);
  m_buf.clear();
  m_pos = 0;
  m_scanned = 0;
}

// Builds one response across as many calls as it takes. For "* 1 FETCH (BODY[] {5}", CRLF,
// "hello)", CRLF, the first line sets m_literalLeft to 5, the next turn copies "hello", and the
// line ")" announces no literal and so completes the entry. On kNeedMore the partial state stays
// in the members, and the call is repeated after the next feed.
ImapEntryReader::Result ImapEntryReader::next(std::string& entry, std::string& reason) {
  for (;;) {
    if (m_literalLeft) {
      size_t avail = m_buf.size() - m_pos;
      if (!avail) return kNeedMore;
      size_t take = avail < m_literalLeft ? avail : static_cast<size_t>(m_literalLeft);
      m_entry.append(m_buf, m_pos, take);
      m_pos += take;
      m_literalLeft -= take;
      continue;
    }
    const char* base = m_buf.data() + m_pos;
    size_t avail = m_buf.size() - m_pos;
    // The search resumes one byte before the scanned end, because a CR may have been the last byte
    // of the previous chunk. With "A1 OK" and CR buffered, m_scanned is 6; when the LF arrives,
    // the search starts at index 5 and finds the pair.
    size_t from = m_scanned ? m_scanned - 1 : 0;
    const char* lf = nullptr;
    for (size_t i = from; i + 1 < avail; ++i) {
      if (base[i] == '\r' && base[i + 1] == '\n') {
        lf = base + i + 1;
        break;
      }
    }
    if (!lf) {
      m_scanned = avail;
      if (avail > kImapMaxLine) {
        reason = "A response line is longer than 64 MiB without CRLF.";
        return kError;
      }
      return kNeedMore;
    }
    size_t lineLen = static_cast<size_t>(lf - base) + 1;
    m_scanned = 0;
    size_t keep = lineLen;
    // CR CR LF ends the line as CR LF.
    if (lineLen >= 3 && base[lineLen - 3] == '\r') keep = lineLen - 1;
    uint64_t count = 0;
    int lit = literalAtLineEnd(base, lineLen, count, reason);
    // Returns before m_pos moves, so the refused line stays in the buffer until clear or takeRest.
    if (lit < 0) return kError;
    if (keep != lineLen) {
      m_entry.append(base, lineLen - 3);
      m_entry.append("\r\n");
    } else {
      m_entry.append(base, lineLen);
    }
    m_pos += lineLen;
    m_inEntry = true;
    // Each line and literal has its own limit, but a response may hold many of them, so the sum is
    // checked as well, once per line added.
    if (m_entry.size() > kImapMaxLine + kImapMaxLiteral) {
      reason = "A response is too long.";
      return kError;
    }
    // The announcing line stays in m_entry, since the tokenizer needs the count to find the end of
    // the literal. A count of 0 leaves m_literalLeft at 0, and the loop goes straight on to the
    // rest of the line.
    if (lit > 0) {
      m_literalLeft = count;
      // Address space only (pages are touched as bytes arrive), so the copy
      // never doubles its way up through a large literal.
      m_entry.reserve(m_entry.size() + static_cast<size_t>(std::min<uint64_t>(count, kReserveCap)));
      continue;
    }
    // Swapping avoids copying a large response. The caller's previous content lands in m_entry and
    // is cleared.
    entry.swap(m_entry);
    m_entry.clear();
    m_inEntry = false;
    return kEntry;
  }
}

// ---------------------------------------------------------------- tokenizer

bool ImapToken::isNil() const {
  // Setting bit 0x20 folds the case of the letters. A quoted "NIL" has kind kString and therefore
  // counts as ordinary text.
  return kind == kAtom && text.size() == 3 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'i' &&
         (text[2] | 0x20) == 'l';
}

void ImapTokenizer::skipBlanks() {
  while (m_i < m_s.size() && isBlank(m_s[m_i])) ++m_i;
}

// Moves past blanks as a side effect, which does not change what next returns. A CR or LF outside
// a string or literal counts as the end.
bool ImapTokenizer::atEnd() {
  skipBlanks();
  return m_i >= m_s.size() || m_s[m_i] == '\r' || m_s[m_i] == '\n';
}

// Parses the token in full and then restores the position, so a peek followed by next does the
// work twice.
ImapToken ImapTokenizer::peek() {
  size_t save = m_i;
  ImapToken t = next();
  m_i = save;
  return t;
}

// Returns the next token and moves behind it. At the end of the line the default token comes back
// and the position stays, so further calls give the same answer. Malformed input gives kError,
// which callers notice by testing for the kind they expect.
ImapToken ImapTokenizer::next() {
  ImapToken t;
  skipBlanks();
  if (m_i >= m_s.size() || m_s[m_i] == '\r' || m_s[m_i] == '\n') return t;
  char c = m_s[m_i];
  if (c == '(') {
    ++m_i;
    t.kind = ImapToken::kOpen;
    return t;
  }
  if (c == ')') {
    ++m_i;
    t.kind = ImapToken::kClose;
    return t;
  }
  if (c == '"') {
    ++m_i;
    while (m_i < m_s.size()) {
      char d = m_s[m_i++];
      if (d == '"') {
        t.kind = ImapToken::kString;
        return t;
      }
      // A backslash makes the following byte ordinary text, so a\"b between quotes yields a"b. The
      // line break test comes afterwards and thus also refuses an escaped CR or LF.
      if (d == '\\' && m_i < m_s.size()) d = m_s[m_i++];
      if (d == '\r' || d == '\n') break;
      t.text.push_back(d);
    }
    t.kind = ImapToken::kError;
    return t;
  }
  if (c == '{') {
    size_t j = m_i + 1;
    uint64_t n = 0;
    size_t digits = 0;
    // The loop may take an eleventh digit, which is how the check below recognizes a count that is
    // too long.
    while (j < m_s.size() && isDigit(m_s[j]) && digits <= 10) {
      n = n * 10 + static_cast<uint64_t>(m_s[j] - '0');
      ++j;
      ++digits;
    }
    if (j < m_s.size() && m_s[j] == '+') ++j;
    // The size test precedes the reads at j, so the closing brace and both bytes of the CRLF lie
    // inside the input. It also keeps start at or below the input size, so the subtraction further
    // down cannot wrap around.
    if (digits == 0 || digits > 10 || n > kImapMaxLiteral || j + 2 >= m_s.size() + 0 ||
        m_s[j] != '}' || j + 2 >= m_s.size() + 1 || m_s.substr(j + 1, 2) != "\r\n") {
      t.kind = ImapToken::kError;
      return t;
    }
    size_t start = j + 3;
    if (m_s.size() - start < n) {
      t.kind = ImapToken::kError;
      return t;
    }
    t.literal = m_s.substr(start, static_cast<size_t>(n));
    t.isLiteral = true;
    // With m_literalViews set, text stays empty and the caller has to read literal, which spares a
    // second copy of a large body.
    if (!m_literalViews) t.text.assign(t.literal);
    m_i = start + static_cast<size_t>(n);
    t.kind = ImapToken::kString;
    return t;
  }
  // An atom runs to a blank, a parenthesis or the line end; brackets of a
  // response code or a BODY[...] section stay inside it.
  size_t start = m_i;
  // Inside brackets, blanks and parentheses belong to the atom: BODY[HEADER.FIELDS (FROM)] is one
  // token. A quote or an opening brace ends the atom at any depth.
  int bracket = 0;
  while (m_i < m_s.size()) {
    char d = m_s[m_i];
    if (d == '[') ++bracket;
    if (d == ']' && bracket > 0) --bracket;
    if (d == '\r' || d == '\n' || d == '"' || d == '{') break;
    if (!bracket && (isBlank(d) || d == '(' || d == ')')) break;
    ++m_i;
  }
  if (m_i == start) {
    ++m_i;
    t.kind = ImapToken::kError;
    return t;
  }
  t.kind = ImapToken::kAtom;
  t.text.assign(m_s.data() + start, m_i - start);
  return t;
}

// ---------------------------------------------------------------- arguments

bool imapHasLineBreakOrNul(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

bool imapIsAtom(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f) return false;
    // strchr also matches the terminating NUL of its list, but a zero byte has already been
    // refused by the range test above.
    if (std::strchr("(){%*\"\\]", c)) return false;
  }
  return true;
}

bool imapIsFlag(std::string_view s) {
  // Takes off one leading backslash, as in \Seen. A lone backslash leaves an empty word, which
  // imapIsAtom refuses, and "\*" fails on the asterisk.
  if (!s.empty() && s[0] == '\\') s.remove_prefix(1);
  return imapIsAtom(s);
}

// Applies the predicate to each word between single spaces. A leading, trailing or doubled space
// produces an empty word, which predicates such as imapIsAtom and imapIsFlag refuse. An empty list
// is refused too.
bool imapWordsAre(std::string_view s, bool (*word)(std::string_view)) {
  if (s.empty()) return false;
  size_t i = 0;
  for (;;) {
    size_t sp = s.find(' ', i);
    std::string_view w =
        s.substr(i, sp == std::string_view::npos ? std::string_view::npos : sp - i);
    if (!word(w)) return false;
    if (sp == std::string_view::npos) return true;
    i = sp + 1;
  }
}

// Ends the current part with the announcement and opens a new part with the raw bytes, so a sender
// can pause between the two until the server asks for the literal. The count is in bytes: "é" in
// UTF-8 is announced as {2}.
void ImapCommandParts::appendLiteral(std::string_view s) {
  tail().append("{");
  tail().append(std::to_string(s.size()));
  tail().append("}\r\n");
  parts.emplace_back(s);
}

// Writes plain ASCII as a quoted string and text with any 8-bit byte as a literal, since an IMAP
// quoted string is normally limited to 7-bit characters. An empty string becomes a pair of quotes.
// On false, nothing has been appended.
bool ImapCommandParts::appendString(std::string_view s) {
  if (imapHasLineBreakOrNul(s)) return false;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      appendLiteral(s);
      return true;
    }
  }
  std::string& t = tail();
  t.push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') t.push_back('\\');
    t.push_back(c);
  }
  t.push_back('"');
  return true;
}

// Copies search criteria word by word and turns words with 8-bit bytes into literals. SUBJECT "é
// x" becomes SUBJECT {4} with the four bytes of é x in the next part. Runs of blanks shrink to one
// space. When an unclosed quote makes it return false, the words before it are already in cmd.
bool imapAppendCriteria(std::string_view criteria, ImapCommandParts& cmd) {
  if (imapHasLineBreakOrNul(criteria)) return false;
  size_t i = 0;
  bool first = true;
  while (i < criteria.size()) {
    while (i < criteria.size() && isBlank(criteria[i])) ++i;
    if (i >= criteria.size()) break;
    // token holds the word without quotes and escapes, as a literal needs it, while raw further
    // down is the source text, which ASCII words keep unchanged, quotes included.
    std::string token;
    bool quoted = false;
    bool high = false;
    size_t start = i;
    while (i < criteria.size() && !isBlank(criteria[i])) {
      char c = criteria[i];
      if (c == '"') {
        quoted = true;
        ++i;
        bool closed = false;
        while (i < criteria.size()) {
          char d = criteria[i++];
          if (d == '"') {
            closed = true;
            break;
          }
          if (d == '\\' && i < criteria.size()) d = criteria[i++];
          token.push_back(d);
        }
        if (!closed) return false;
        continue;
      }
      token.push_back(c);
      ++i;
    }
    std::string_view raw = criteria.substr(start, i - start);
    for (unsigned char c : raw)
      if (c >= 0x80) high = true;
    if (!first) cmd.tail().push_back(' ');
    first = false;
    // Parentheses around an 8-bit word stay outside its literal.
    size_t lead = 0, trail = 0;
    if (high && !quoted) {
      while (lead < token.size() && token[lead] == '(') ++lead;
      while (trail < token.size() - lead && token[token.size() - 1 - trail] == ')') ++trail;
    }
    if (high) {
      cmd.tail().append(lead, '(');
      cmd.appendLiteral(std::string_view(token).substr(lead, token.size() - lead - trail));
      cmd.tail().append(trail, ')');
    } else {
      cmd.tail().append(raw);
    }
  }
  return true;
}

// ---------------------------------------------------------------- replies

bool imapIsTagged(std::string_view entry, std::string_view tag) {
  // The space after the tag is part of the test; without it, tag A1 would also match the reply
  // "A10 OK".
  return !tag.empty() && entry.size() > tag.size() && entry.substr(0, tag.size()) == tag &&
         entry[tag.size()] == ' ';
}

// Skips as many bytes as the tag has without comparing them, so imapIsTagged should have matched
// first. With tag A1, "A1 OK done" gives OK. A word in lower case gives an empty string.
std::string imapStatusWord(std::string_view entry, std::string_view tag) {
  size_t i = tag.size();
  if (entry.size() < i) return std::string();
  while (i < entry.size() && entry[i] == ' ') ++i;
  size_t j = i;
  while (j < entry.size() && entry[j] >= 'A' && entry[j] <= 'Z') ++j;
  return std::string(entry.substr(i, j - i));
}

bool imapParseU32(std::string_view s, uint32_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (!isDigit(c)) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after every digit keeps v within 32 bits before the next multiplication, so a digit
    // string of any length cannot overflow. out is written on success alone.
    if (v > 0xffffffffu) return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

// An entry for another keyword returns true and adds nothing, so a caller can pass every untagged
// entry in turn and collect the numbers in out. False means a word that is not a 32-bit number;
// numbers read before it remain in out.
bool imapParseSearchNumbers(std::string_view entry, const char* keyword,
                            std::vector<uint32_t>& out) {
  ImapTokenizer tz(entry);
  ImapToken t = tz.next();
  if (t.kind != ImapToken::kAtom || t.text != "*") return true;
  t = tz.next();
  if (t.kind != ImapToken::kAtom || t.text != keyword) return true;
  for (;;) {
    t = tz.next();
    if (t.kind != ImapToken::kAtom) return true;  // end, or "(MODSEQ n)"
    uint32_t v = 0;
    if (!imapParseU32(t.text, v)) return false;
    out.push_back(v);
  }
}

// Reads a line such as * LIST (\Noselect) "/" "Work". The delimiter must be a string or NIL, and
// NIL is recorded in delimiterNil. The name keeps its wire form, which imapDecodeMailbox turns
// into UTF-8. On false, out may be partly filled.
bool imapParseListEntry(std::string_view entry, ImapListItem& out) {
  ImapTokenizer tz(entry);
  ImapToken t = tz.next();
  if (t.kind != ImapToken::kAtom || t.text != "*") return false;
  t = tz.next();
  if (t.kind != ImapToken::kAtom) return false;
  std::string word = t.text;
  for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (word != "LIST" && word != "LSUB") return false;
  if (tz.next().kind != ImapToken::kOpen) return false;
  for (;;) {
    t = tz.next();
    if (t.kind == ImapToken::kClose) break;
    if (t.kind != ImapToken::kAtom) return false;
    out.flags.push_back(t.text);
  }
  t = tz.next();
  if (t.isNil()) {
    out.delimiterNil = true;
  } else if (t.kind == ImapToken::kString) {
    out.delimiter = t.text;
  } else {
    return false;
  }
  t = tz.next();
  if (t.kind != ImapToken::kString && t.kind != ImapToken::kAtom) return false;
  out.name = t.text;
  return true;
}

// False has two meanings: with reason untouched the entry is not a STATUS response, with reason
// set it is a malformed one. Callers should pass in an empty reason to tell them apart. Each value
// has to fit into 32 bits.
bool imapParseStatusEntry(std::string_view entry, ImapStatusItem& out, std::string& reason) {
  ImapTokenizer tz(entry);
  ImapToken t = tz.next();
  if (t.kind != ImapToken::kAtom || t.text != "*") return false;
  t = tz.next();
  if (t.kind != ImapToken::kAtom || t.text != "STATUS") return false;
  t = tz.next();
  if (t.kind != ImapToken::kString && t.kind != ImapToken::kAtom) {
    reason = "The STATUS response has no mailbox name.";
    return false;
  }
  out.name = t.text;
  if (tz.next().kind != ImapToken::kOpen) {
    reason = "The STATUS response has no item list.";
    return false;
  }
  for (;;) {
    t = tz.next();
    if (t.kind == ImapToken::kClose) return true;
    ImapToken v = tz.next();
    uint32_t n = 0;
    if (t.kind != ImapToken::kAtom || v.kind != ImapToken::kAtom || !imapParseU32(v.text, n)) {
      reason = "The STATUS response holds an item that is not a name and a number.";
      return false;
    }
    out.items.emplace_back(t.text, n);
  }
}

// Rewrites the nested lists as JSON arrays with a stack of levels instead of recursion. "* THREAD
// (2)(3 6 (4 23))" becomes {"threads":[[2],[3,6,[4,23]]]}. A response without threads gives an
// empty array. On false, json holds an incomplete text.
bool imapThreadToJson(std::string_view entry, std::string& json, std::string& reason) {
  json = "{\"threads\":[";
  ImapTokenizer tz(entry);
  ImapToken t = tz.next();
  if (t.kind != ImapToken::kAtom || t.text != "*") {
    reason = "Not a THREAD response.";
    return false;
  }
  t = tz.next();
  if (t.kind != ImapToken::kAtom || t.text != "THREAD") {
    reason = "Not a THREAD response.";
    return false;
  }
  // first[i]: whether level i has written no element yet.
  std::vector<char> first;
  char topFirst = 1;
  for (;;) {
    t = tz.next();
    if (t.kind == ImapToken::kEnd) break;
    if (t.kind == ImapToken::kOpen) {
      if (first.size() >= 1000) {
        reason = "The thread list is nested more than 1000 deep.";
        return false;
      }
      // The reference points into the vector, so it has to be written before push_back, which may
      // move the elements.
      char& f = first.empty() ? topFirst : first.back();
      if (!f) json.push_back(',');
      f = 0;
      json.push_back('[');
      first.push_back(1);
    } else if (t.kind == ImapToken::kClose) {
      if (first.empty()) {
        reason = "Unbalanced ')' in the thread list.";
        return false;
      }
      if (first.back()) {
        reason = "Empty thread in the thread list.";
        return false;
      }
      first.pop_back();
      json.push_back(']');
    } else if (t.kind == ImapToken::kAtom && !first.empty()) {
      uint32_t v = 0;
      if (!imapParseU32(t.text, v)) {
        reason = "A thread member is not a message number.";
        return false;
      }
      if (!first.back()) json.push_back(',');
      first.back() = 0;
      json.append(std::to_string(v));
    } else {
      reason = "Unexpected token in the thread list.";
      return false;
    }
  }
  if (!first.empty()) {
    reason = "Unexpected end of string.";
    return false;
  }
  json.append("]}");
  return true;
}

// Bytes from 0x80 up pass through unchanged, so the result is valid JSON if the input is UTF-8.
// The loop variable is unsigned because with a signed char those bytes would be negative and fall
// into the control character branch.
void imapAppendJsonString(std::string_view s, std::string& out) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      out.append("\\u00");
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

void imapAppendXmlText(std::string_view s, std::string& out) {
  for (unsigned char c : s) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      default:
        // Control bytes other than tab, CR and LF have no place in XML 1.0.
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n')
          out.push_back(' ');
        else
          out.push_back(static_cast<char>(c));
    }
  }
}

// Collects QUOTAROOT and QUOTA entries into one object and skips entries of other kinds or without
// the expected start. "* QUOTA root (STORAGE 10 512)" gives
// {"QUOTA":{"root":"root","resource":"STORAGE","used":10,"max":512}}.
void imapQuotaJson(const std::vector<std::string>& entries, std::string& json) {
  json = "{";
  bool firstEntry = true;
  for (const std::string& e : entries) {
    ImapTokenizer tz(e);
    ImapToken t = tz.next();
    if (t.kind != ImapToken::kAtom || t.text != "*") continue;
    t = tz.next();
    if (t.kind != ImapToken::kAtom) continue;
    if (t.text == "QUOTAROOT") {
      ImapToken mbox = tz.next();
      ImapToken root = tz.next();
      if (mbox.kind != ImapToken::kString && mbox.kind != ImapToken::kAtom) continue;
      if (!firstEntry) json.push_back(',');
      firstEntry = false;
      json.append("\"QUOTAROOT\":{\"mailbox\":");
      imapAppendJsonString(mbox.text, json);
      json.append(",\"root\":");
      imapAppendJsonString(root.kind == ImapToken::kString || root.kind == ImapToken::kAtom
                               ? std::string_view(root.text)
                               : std::string_view(),
                           json);
      json.push_back('}');
    } else if (t.text == "QUOTA") {
      ImapToken root = tz.next();
      if (root.kind != ImapToken::kString && root.kind != ImapToken::kAtom) continue;
      if (tz.next().kind != ImapToken::kOpen) continue;
      // The declarators are evaluated from left to right, so the three tokens come in wire order.
      // For an empty list the first one is the closing parenthesis, and the object then carries
      // the root alone.
      ImapToken res = tz.next(), used = tz.next(), max = tz.next();
      uint32_t u = 0, m = 0;
      if (!firstEntry) json.push_back(',');
      firstEntry = false;
      json.append("\"QUOTA\":{\"root\":");
      imapAppendJsonString(root.text, json);
      if (res.kind == ImapToken::kAtom && imapParseU32(used.text, u) && imapParseU32(max.text, m)) {
        json.append(",\"resource\":");
        imapAppendJsonString(res.text, json);
        json.append(",\"used\":" + std::to_string(u) + ",\"max\":" + std::to_string(m));
      }
      json.push_back('}');
    }
  }
  json.push_back('}');
}

// Converts a numbered untagged line to XML: "* 12 FETCH (FLAGS (\Seen) UID 7)" becomes <flags
// seqnum="12" uid="7"><flag>\Seen</flag></flags>. Lines without a number, such as "* OK", and a
// FETCH without FLAGS return false. xml is appended to, and stays unchanged on false.
bool imapUnsolicitedToXml(std::string_view line, std::string& xml) {
  if (line.size() < 4 || line[0] != '*' || line[1] != ' ') return false;
  size_t i = 2;
  size_t d = i;
  while (d < line.size() && isDigit(line[d])) ++d;
  if (d == i || d >= line.size() || line[d] != ' ') return false;
  uint32_t n = 0;
  if (!imapParseU32(line.substr(i, d - i), n)) return false;
  std::string_view rest = line.substr(d + 1);
  std::string num = std::to_string(n);
  if (rest.substr(0, 5) == "FETCH") {
    ImapTokenizer tz(rest.substr(5));
    if (tz.next().kind != ImapToken::kOpen) return false;
    // Flags and UID are gathered before anything is written, because the UID may follow the flags
    // on the wire but belongs in the opening tag.
    std::vector<std::string> flags;
    bool haveFlags = false;
    std::string uid;
    for (;;) {
      ImapToken name = tz.next();
      if (name.kind != ImapToken::kAtom) break;
      if (name.text == "FLAGS") {
        if (tz.next().kind != ImapToken::kOpen) return false;
        for (;;) {
          ImapToken f = tz.next();
          if (f.kind == ImapToken::kClose) break;
          if (f.kind != ImapToken::kAtom) return false;
          flags.push_back(f.text);
        }
        haveFlags = true;
      } else {
        ImapToken v = tz.next();
        if (v.kind == ImapToken::kOpen) {
          // Skips a parenthesized value such as an ENVELOPE by counting depth, so names inside it
          // are not mistaken for FETCH items.
          int depth = 1;
          while (depth > 0) {
            ImapToken x = tz.next();
            if (x.kind == ImapToken::kEnd || x.kind == ImapToken::kError) return false;
            if (x.kind == ImapToken::kOpen) ++depth;
            if (x.kind == ImapToken::kClose) --depth;
          }
        } else if (name.text == "UID") {
          uint32_t u = 0;
          if (imapParseU32(v.text, u)) uid = std::to_string(u);
        }
      }
    }
    if (!haveFlags) return false;
    xml.append("<flags seqnum=\"" + num + "\"");
    if (!uid.empty()) xml.append(" uid=\"" + uid + "\"");
    xml.push_back('>');
    for (const std::string& f : flags) {
      xml.append("<flag>");
      imapAppendXmlText(f, xml);
      xml.append("</flag>");
    }
    xml.append("</flags>");
    return true;
  }
  // Comparing five letters is enough to tell EXPUNGE, EXISTS and RECENT apart. Any other word is
  // passed on as the complete escaped line.
  std::string_view word = rest.substr(0, 5);
  if (word == "EXPUN") {
    xml.append("<expunge>" + num + "</expunge>");
  } else if (word == "EXIST") {
    xml.append("<exists>" + num + "</exists>");
  } else if (word == "RECEN") {
    xml.append("<recent>" + num + "</recent>");
  } else {
    xml.append("<raw>");
    imapAppendXmlText(line, xml);
    xml.append("</raw>");
  }
  return true;
}

// Returns the text between the first opening bracket and the next closing one: "OK [UIDVALIDITY 3]
// done" gives UIDVALIDITY 3. No brackets and empty brackets both give an empty string.
std::string imapResponseCode(std::string_view text) {
  size_t a = text.find('[');
  if (a == std::string_view::npos) return std::string();
  size_t b = text.find(']', a + 1);
  if (b == std::string_view::npos) return std::string();
  return std::string(text.substr(a + 1, b - a - 1));
}

// ---------------------------------------------------------------- names

bool imapEncodeMailbox(std::string_view utf8, std::string_view separator, std::string& out) {
  bool plain = true;
  for (unsigned char c : utf8)
    if (c >= 0x80 || c == '&') plain = false;
  if (plain) {
    out.assign(utf8);
    return true;
  }
  out.clear();
  // Each run between separators is encoded alone, so the separator stays a
  // direct character whatever the encoder makes of it.
  size_t i = 0;
  for (;;) {
    size_t sep = separator.size() == 1 ? utf8.find(separator[0], i) : std::string_view::npos;
    std::string_view piece = utf8.substr(i, sep == std::string_view::npos ? sep : sep - i);
    XString x;
    if (!x.setFromUtf8N(piece.data(), static_cast<uint32_t>(piece.size()))) return false;
    DataBuffer wide, enc;
    if (piece.size()) {
      wide.append(reinterpret_cast<const unsigned char*>(x.getUtf16()), x.getSizeUtf16());
      imapUtf7Encode(wide, enc);
      out.append(reinterpret_cast<const char*>(enc.getData()), enc.getSize());
    }
    if (sep == std::string_view::npos) return true;
    out.push_back(separator[0]);
    i = sep + 1;
  }
}

bool imapDecodeMailbox(std::string_view wire, std::string& utf8) {
  // Without an ampersand there is nothing to decode, so the name is copied as it is, including any
  // 8-bit bytes. Once an ampersand is present, 8-bit bytes make the name invalid, and utf8 is left
  // untouched.
  if (wire.find('&') == std::string_view::npos) {
    utf8.assign(wire);
    return true;
  }
  for (unsigned char c : wire)
    if (c >= 0x80) return false;
  DataBuffer text, wide;
  text.append(reinterpret_cast<const unsigned char*>(wire.data()),
              static_cast<uint32_t>(wire.size()));
  if (!imapUtf7Decode(text, wide)) return false;
  XString x;
  // The size is in bytes while the call takes UTF-16 units, hence the division by two.
  x.setFromUtf16N(reinterpret_cast<const uint16_t*>(wide.getData()), wide.getSize() / 2);
  utf8.assign(x.getUtf8());
  return true;
}

}  // namespace varnok
