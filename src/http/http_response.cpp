/*
 * Reads the receiving side of HTTP/1.x: a header block into a status and fields, a chunked body
 * into a sink, and authentication challenges into schemes with parameters. findHeaderEnd() tells
 * where the header block stops, and parse() or parseLenient() takes it apart. ChunkedDecoder keeps
 * its state between feed() calls, so the body may arrive cut at any byte. The case-insensitive
 * comparisons and trimmed() at the top support the parsers here and the request code as well.
 */
#include "http/http_response.h"

#include <cctype>
#include <cstring>

#include "core/log_base.h"

namespace varnok {

namespace {

inline char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isTokenChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Leaves out controls, the space, DEL and bytes from 0x80 up. "=" is among the separators below,
  // and that is what ends a parameter name in the challenge scanner.
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

// "=" is not included, because it may only stand at the end of such a token; parseChallenges()
// reads that padding in a separate step.
bool isToken68Char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~+/", c) != nullptr;
}

}  // namespace

bool equalsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool containsNoCase(const std::string& hay, const char* needle) {
  size_t n = std::strlen(needle);
  if (n == 0) return true;
  if (hay.size() < n) return false;
  for (size_t i = 0; i + n <= hay.size(); ++i) {
    size_t j = 0;
    while (j < n && lower(hay[i + j]) == lower(needle[j])) ++j;
    if (j == n) return true;
  }
  return false;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // Text made only of blanks has to leave here, as the length computed below needs two real
  // positions.
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string contentTypeCharset(const std::string& ct) {
  size_t p = 0;
  while ((p = ct.find(';', p)) != std::string::npos) {
    ++p;
    // With no further ";" the length is npos - p, still larger than what is left, and substr()
    // cuts it to the rest of the string.
    std::string param = trimmed(ct.substr(p, ct.find(';', p) - p));
    // More than 8 characters are asked for, so an empty "charset=" is passed over and a later one
    // can still count. The quoted form charset="utf-8" gives utf-8.
    if (param.size() > 8 && equalsNoCase(param.substr(0, 8), "charset=")) {
      std::string cs = trimmed(param.substr(8));
      if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
      return cs;
    }
  }
  return std::string();
}

// ---------------------------------------------------------------- header

void HttpResponseHeader::clear() {
  m_status = 0;
  m_minorVersion = 1;
  m_statusText.clear();
  m_statusLine.clear();
  m_fields.clear();
  m_text.clear();
}

namespace {

// Accepts CRLF and bare LF, and keeps a last line that has no newline. Empty lines at the end are
// dropped, so the blank line that closes a header block does not reach the parsers; those in the
// middle stay.
void splitLines(const char* p, size_t n, std::vector<std::string>& lines) {
  size_t pos = 0;
  while (pos < n) {
    size_t e = pos;
    while (e < n && p[e] != '\n') ++e;
    size_t len = e - pos;
    if (len && p[pos + len - 1] == '\r') --len;
    lines.emplace_back(p + pos, len);
    pos = e + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
}

}  // namespace

// On false, lineError tells what was wrong with the status line: 1 when it does not start with
// "HTTP", 2 when it has no space, 3 when no digit follows. A value of 0 together with false means
// that the fields failed to parse.
bool HttpResponseHeader::parseLenient(const char* p, size_t n, int& lineError, LogBase& log) {
  clear();
  lineError = 0;
  m_text.assign(p, n);
  std::vector<std::string> lines;
  splitLines(p, n, lines);
  m_statusLine = lines.empty() ? std::string() : lines[0];
  const std::string& sl = m_statusLine;
  if (sl.compare(0, 4, "HTTP") != 0) {
    lineError = 1;
    return false;
  }
  size_t sp = sl.find(' ');
  if (sp == std::string::npos) {
    lineError = 2;
    return false;
  }
  size_t i = sp + 1;
  while (i < sl.size() && (sl[i] == ' ' || sl[i] == '\t')) ++i;
  // At most nine digits are taken, so the value fits an int and std::stoi() below cannot throw for
  // range.
  size_t d = i;
  while (d < sl.size() && std::isdigit(static_cast<unsigned char>(sl[d])) && d - i < 9) ++d;
  if (d == i) {
    lineError = 3;
    return false;
  }
  m_status = std::stoi(sl.substr(i, d - i));
  // Only a line that starts with "HTTP/1.0" gives 0; anything else, "HTTP/2 200" included, counts
  // as 1.
  m_minorVersion = sl.compare(0, 7, "HTTP/1.") == 0 && sl.size() > 7 && sl[7] == '0' ? 0 : 1;
  size_t textAt = sl.find(' ', d);
  if (textAt != std::string::npos) m_statusText = trimmed(sl.substr(textAt + 1));
  std::string fields;
  for (size_t k = 1; k < lines.size(); ++k) fields += lines[k] + "\n";
  HttpResponseHeader tmp;
  // parse() does the field work behind a status line it is sure to accept. Only the fields are
  // moved over, so m_text and m_statusLine keep the real input.
  std::string fake = "HTTP/1.1 200 OK\n" + fields;
  if (!tmp.parse(fake.data(), fake.size(), log)) return false;
  m_fields = std::move(tmp.m_fields);
  return true;
}

bool HttpResponseHeader::parse(const char* p, size_t n, LogBase& log) {
  clear();
  m_text.assign(p, n);
  std::vector<std::string> lines;
  splitLines(p, n, lines);
  if (lines.empty()) {
    log.logError("Empty HTTP response header.");
    return false;
  }
  m_statusLine = lines[0];
  const std::string& sl = m_statusLine;
  // The length test comes first and makes the indexes up to 11 valid. The accepted shape is
  // "HTTP/1.1 200", followed by nothing or by a space and the text.
  if (sl.size() < 12 || sl.compare(0, 7, "HTTP/1.") != 0 || !std::isdigit(static_cast<unsigned char>(sl[7])) ||
      sl[8] != ' ' || !std::isdigit(static_cast<unsigned char>(sl[9])) ||
      !std::isdigit(static_cast<unsigned char>(sl[10])) || !std::isdigit(static_cast<unsigned char>(sl[11])) ||
      (sl.size() > 12 && sl[12] != ' ')) {
    log.logError("Invalid HTTP status line.");
    log.logData("statusLine", sl.substr(0, 200).c_str());
    return false;
  }
  m_minorVersion = sl[7] - '0';
  m_status = (sl[9] - '0') * 100 + (sl[10] - '0') * 10 + (sl[11] - '0');
  // Index 12 is the space, so the text starts at 13. "HTTP/1.1 200 " has size 13 and leaves the
  // text empty.
  if (sl.size() > 13) m_statusText = sl.substr(13);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    // A line that starts with a blank continues the previous value and is joined to it with one
    // space, so the order of m_fields matters while parsing.
    if (isBlank(line[0])) {
      if (m_fields.empty()) {
        log.logError("HTTP response header starts with a continuation line.");
        return false;
      }
      std::string& v = m_fields.back().value;
      std::string more = trimmed(line);
      if (!more.empty()) {
        if (!v.empty()) v += ' ';
        v += more;
      }
      continue;
    }
    size_t colon = line.find(':');
    // A colon in first place would mean an empty name. One bad line fails the whole parse, with
    // the fields read so far left in m_fields.
    if (colon == std::string::npos || colon == 0) {
      log.logError("HTTP response header field without a name or colon.");
      log.logData("line", line.substr(0, 200).c_str());
      return false;
    }
    HttpField f;
    f.name = trimmed(line.substr(0, colon));
    f.value = trimmed(line.substr(colon + 1));
    m_fields.push_back(std::move(f));
  }
  return true;
}

// The pointer leads into m_fields and is valid only until the header is cleared, parsed again or
// destroyed. Null means absent; an empty value gives a pointer to an empty string.
const std::string* HttpResponseHeader::field(const char* name) const {
  for (const HttpField& f : m_fields)
    if (equalsNoCase(f.name, name)) return &f.value;
  return nullptr;
}

// Appends in received order without clearing `out`, so the values of several names can be
// collected in one list.
void HttpResponseHeader::fieldsNamed(const char* name, std::vector<std::string>& out) const {
  for (const HttpField& f : m_fields)
    if (equalsNoCase(f.name, name)) out.push_back(f.value);
}

bool HttpResponseHeader::hasToken(const char* name, const char* token) const {
  for (const HttpField& f : m_fields) {
    if (!equalsNoCase(f.name, name)) continue;
    size_t pos = 0;
    const std::string& v = f.value;
    // Compares whole list items, not substrings: "gzip;q=1, chunked" yields "gzip" and "chunked".
    // The last item sets pos to size + 1, which ends the loop.
    while (pos <= v.size()) {
      size_t comma = v.find(',', pos);
      if (comma == std::string::npos) comma = v.size();
      std::string item = trimmed(v.substr(pos, comma - pos));
      size_t semi = item.find(';');
      if (semi != std::string::npos) item = trimmed(item.substr(0, semi));
      if (equalsNoCase(item, token)) return true;
      pos = comma + 1;
    }
  }
  return false;
}

// Returns the number of bytes up to and including the blank line, or 0 while it has not arrived,
// so the caller can read more and ask again. "A\r\n\r\nB" gives 5. CRLF and bare LF may be mixed.
size_t findHeaderEnd(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != '\n') continue;
    if (i + 1 < n && p[i + 1] == '\n') return i + 2;
    if (i + 2 < n && p[i + 1] == '\r' && p[i + 2] == '\n') return i + 3;
  }
  return 0;
}

// ---------------------------------------------------------------- chunked

bool parseChunkSize(const std::string& line, uint64_t& size) {
  size = 0;
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  size_t digits = 0;
  for (; i < line.size(); ++i) {
    char c = line[i];
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      break;
    if (size >> 60) return false;  // one more digit would pass 64 bits
    size = (size << 4) | static_cast<uint64_t>(v);
    ++digits;
  }
  if (!digits) return false;
  while (i < line.size() && isBlank(line[i])) ++i;
  // What follows ";" is an extension and is ignored: "1A;x" gives 1 * 16 + 10 = 26. Any other
  // character after the digits makes the line invalid.
  return i == line.size() || line[i] == ';';
}

bool ChunkedDecoder::endSizeLine(LogBase& log) {
  if (m_line.empty()) return true;  // tolerate an extra blank line between chunks
  uint64_t size = 0;
  if (!parseChunkSize(m_line, size)) {
    log.logError("Invalid chunk size in chunked response body (past 64 bits or not hex).");
    log.logData("chunkSizeLine", m_line.substr(0, 80).c_str());
    m_error = Error::kSizeLine;
    return false;
  }
  // A limit of 0 means that no limit is set.
  if (m_maxChunk && size > m_maxChunk) {
    log.logError("Chunk size too large.");
    log.logData("chunkSizeLine", m_line.substr(0, 80).c_str());
    m_error = Error::kTooLarge;
    return false;
  }
  m_line.clear();
  m_remaining = size;
  // A chunk of size 0 is the last one, and trailer lines follow it rather than data.
  m_state = size ? State::kData : State::kTrailer;
  return true;
}

bool ChunkedDecoder::endTrailerLine(LogBase& log) {
  // The empty line ends the whole body. It arrives here even without trailer fields, as the line
  // right after the zero chunk.
  if (m_line.empty()) {
    m_state = State::kDone;
    return true;
  }
  size_t colon = m_line.find(':');
  if (colon == std::string::npos || colon == 0) {
    log.logError("Invalid trailer field in chunked response body.");
    m_error = Error::kTrailer;
    return false;
  }
  HttpField f;
  f.name = trimmed(m_line.substr(0, colon));
  f.value = trimmed(m_line.substr(colon + 1));
  m_trailers.push_back(std::move(f));
  m_line.clear();
  return true;
}

// Runs as a state machine over whatever piece has come in. `used` reports how far it read: bytes
// behind the end of the body are left for the caller, and a call after the end uses 0 bytes.
bool ChunkedDecoder::feed(const unsigned char* p, size_t n, size_t& used, LogBase& log) {
  size_t i = 0;
  while (i < n && m_state != State::kDone) {
    switch (m_state) {
      case State::kData: {
        size_t take = n - i;
        // The cast cannot lose bits, because m_remaining is smaller than `take` here and `take` is
        // a size_t.
        if (take > m_remaining) take = static_cast<size_t>(m_remaining);
        if (!m_sink(p + i, take)) return failWith(Error::kSink, i, used);
        i += take;
        // The counters move only after the sink has accepted the bytes, so m_total does not
        // include a refused piece.
        m_remaining -= take;
        m_total += take;
        if (!m_remaining) m_state = State::kDataCrlf;
        break;
      }
      case State::kDataCrlf: {
        char c = static_cast<char>(p[i++]);
        // CR and LF may come in different calls, so the state stays until the LF is seen. A bare
        // LF is accepted too.
        if (c == '\r') break;
        if (c != '\n') {
          log.logError("Chunk data not followed by CRLF.");
          return failWith(Error::kDataCrlf, i, used);
        }
        m_state = State::kSize;
        break;
      }
      case State::kSize:
      case State::kTrailer: {
        const unsigned char* nl = static_cast<const unsigned char*>(std::memchr(p + i, '\n', n - i));
        size_t end = nl ? static_cast<size_t>(nl - p) : n;
        // An unfinished line waits in m_line for the next call: "1" and then "0\r\n" are read as
        // size 0x10, which is 16.
        m_line.append(reinterpret_cast<const char*>(p + i), end - i);
        if (m_state == State::kTrailer) m_trailerBytes += end - i;
        // Checked before the newline is known, so a line that never ends cannot grow m_line
        // without bound. Trailers are measured by their running sum, because m_line is emptied
        // after each field.
        bool tooLong = m_state == State::kSize ? m_line.size() > kMaxLine
                                                : m_trailerBytes > kMaxHttpHeaderBytes;
        if (tooLong) {
          log.logError(m_state == State::kSize ? "Chunk size line too long."
                                               : "Chunked trailer over 1 MiB.");
          return failWith(Error::kLineTooLong, end, used);
        }
        i = end;
        // This leaves only the switch. i equals n at this point, so the loop ends and the state is
        // kept.
        if (!nl) break;
        ++i;
        // The CR is taken from m_line and not from the input, since it may have come with an
        // earlier call.
        if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
        bool ok = m_state == State::kSize ? endSizeLine(log) : endTrailerLine(log);
        if (!ok) {
          used = i;
          return false;
        }
        break;
      }
      case State::kDone:
        break;
    }
  }
  used = i;
  return true;
}

// ---------------------------------------------------------------- challenges

const std::string* HttpChallenge::param(const char* name) const {
  for (const HttpField& f : params)
    if (equalsNoCase(f.name, name)) return &f.value;
  return nullptr;
}

namespace {

// Holds a reference to the text, so the string must outlive the scanner. The methods move the
// shared position i, except atParam(), which only looks ahead.
struct ChallengeScanner {
  const std::string& s;
  size_t i = 0;
  void skipBlanks() {
    while (i < s.size() && isBlank(s[i])) ++i;
  }
  void skipSeparators() {
    while (i < s.size() && (isBlank(s[i]) || s[i] == ',')) ++i;
  }
  std::string token() {
    size_t b = i;
    while (i < s.size() && isTokenChar(s[i])) ++i;
    return s.substr(b, i - b);
  }
  // Expects i at the opening quote. A backslash is dropped and the character after it kept, so
  // "a\"b" gives a"b. Without a closing quote the rest of the text is taken.
  std::string quoted() {
    std::string out;
    ++i;  // opening quote
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      out += s[i++];
    }
    if (i < s.size()) ++i;
    return out;
  }
  // At a parameter "name=" (and not a token68's "=" padding).
  bool atParam() const {
    size_t j = i;
    while (j < s.size() && isTokenChar(s[j])) ++j;
    if (j == i) return false;
    size_t k = j;
    while (k < s.size() && isBlank(s[k])) ++k;
    if (k >= s.size() || s[k] != '=') return false;
    ++k;
    while (k < s.size() && isBlank(s[k])) ++k;
    // In "abc==" a second "=" follows, and in "abc=" nothing does; both are padding and give
    // false. A name, "=" and the start of a value give true.
    return k < s.size() && s[k] != '=' && s[k] != ',';
  }
};

}  // namespace

// One value may hold several challenges. In Basic realm="a", Digest realm="b" the word Digest is
// followed by another word and not by "=", so atParam() is false and a new challenge begins.
// Results are appended to `out`.
void parseChallenges(const std::vector<std::string>& values, std::vector<HttpChallenge>& out) {
  for (const std::string& v : values) {
    ChallengeScanner sc{v};
    sc.skipSeparators();
    while (sc.i < v.size()) {
      HttpChallenge ch;
      ch.scheme = sc.token();
      if (ch.scheme.empty()) {
        // Without this step the position would not move and the loop would never end.
        ++sc.i;  // skip a byte that cannot start anything
        sc.skipSeparators();
        continue;
      }
      sc.skipBlanks();
      // After the scheme comes a single token, a parameter list or nothing. "Negotiate abc=="
      // gives the token "abc==", with the padding included.
      if (sc.i < v.size() && v[sc.i] != ',' && !sc.atParam()) {
        size_t b = sc.i;
        while (sc.i < v.size() && isToken68Char(v[sc.i])) ++sc.i;
        while (sc.i < v.size() && v[sc.i] == '=') ++sc.i;
        ch.token = v.substr(b, sc.i - b);
        if (sc.i == b) ++sc.i;
      }
      while (true) {
        sc.skipSeparators();
        if (!sc.atParam()) break;
        HttpField f;
        f.name = sc.token();
        // Names are stored in lower case, while values keep the case they came in.
        for (char& c : f.name) c = lower(c);
        sc.skipBlanks();
        ++sc.i;  // "="
        sc.skipBlanks();
        if (sc.i < v.size() && v[sc.i] == '"')
          f.value = sc.quoted();
        else
          f.value = sc.token();
        ch.params.push_back(std::move(f));
      }
      out.push_back(std::move(ch));
      sc.skipSeparators();
    }
  }
}

}  // namespace varnok
