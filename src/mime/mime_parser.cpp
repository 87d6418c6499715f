// The MIME parser: text of any line-end style to a part tree. Parts are
// parsed from a stack of open multipart levels, never by recursion, and
// multipart delimiter lines are found through an index of every line of the
// text that starts with "--", so deep nesting costs neither stack nor
// repeated scans, and a long list of sub-parts costs nothing beyond the parts
// themselves.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_base.h"
#include "core/string_bytes.h"
#include "mime/header_text.h"
#include "mime/mime_message.h"
#include "text/encoding_convert.h"
#include "text/text_ops.h"
#include "xml/html_help.h"

namespace varnok {

namespace {

constexpr uint32_t kMaxHeaderOnly = 20000000;
constexpr uint32_t kMaxIndexedKey = 998;

const char* findBytes(const char* s, uint32_t n, const char* pat, uint32_t m) {
  if (!m || m > n) return nullptr;
  return static_cast<const char*>(memmem(s, n, pat, m));
}

// Where the header of a part ends (mimeHeaderSpan). No repair rewrites the
// text: the body is the text after the header as it stands. After a skipped
// mbox line the text's first line is the message's second.
MimeHeaderSpan findEndOfHeader2(const char* text, uint32_t n, bool mboxSkipped, LogBase& log) {
  LogContextExitor ctx(log, "findEndOfHeader2");
  return mimeHeaderSpan(text, n, !mboxSkipped);
}

// The header lines as the header reader takes them: each line end made
// CRLF, then the empty line that ends them.
void headerTextForReader(const char* text, uint32_t n, StringBuffer& out) {
  out.ensureCapacity(n);
  const char* end = text + n;
  for (const char* p = text; p < end;) {
    const char* e = p;
    while (e < end && *e != '\r' && *e != '\n') ++e;
    appendAllBytes(out, p, static_cast<uint32_t>(e - p));  // a NUL that ends a line is a byte of it
    out.append2Chars('\r', '\n');
    p = e + lineEndAt(e, end);
  }
  out.append2Chars('\r', '\n');
}

// The length of the line end that the first n bytes of text end with.
uint32_t finalLineEnd(const char* text, uint32_t n) {
  if (n >= 2 && text[n - 2] == '\r' && text[n - 1] == '\n') return 2;
  return n >= 1 && (text[n - 1] == '\n' || text[n - 1] == '\r') ? 1 : 0;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimTrailingBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The delimiter lines of one text, found once: every line that starts with
// "--" (at the start of the text or after a CR or an LF), one record each,
// sorted by what follows the dashes. A delimiter line is "--" + boundary,
// then blanks (transport padding) up to its line end or the end of the text;
// a close delimiter line has "--" after the boundary and then only blanks
// (RFC 2046). A line that merely starts with a close delimiter closes
// nothing. The lines of one key stand together in the sorted order, so every
// lookup is a binary search for the boundary asked, and a line costs one
// record however long it is and however many dashes it holds.
class DelimiterIndex {
 public:
  struct Line {
    uint32_t pos;      // of the "--"
    uint32_t partEnd;  // where the line break before the line starts
    uint32_t after;    // past its line end: where the next part starts
    bool close;
  };

  DelimiterIndex(const char* base, uint32_t n) : m_base(base), m_end(base + n) {
    // Counted first, so the records take their room once.
    size_t count = 0;
    forEachLine([&](const char*, const char*) { ++count; });
    m_lines.reserve(count);
    forEachLine([&](const char* d, const char* lineEnd) { addLine(d, lineEnd); });
    m_sorted.resize(m_lines.size());
    for (uint32_t i = 0; i < m_sorted.size(); ++i) m_sorted[i] = i;
    std::sort(m_sorted.begin(), m_sorted.end(), [this](uint32_t a, uint32_t b) {
      const Rec& x = m_lines[a];
      const Rec& y = m_lines[b];
      if (x.head != y.head) return x.head < y.head;
      // A key of at most 8 bytes is all in its head: the shorter comes first.
      int c = x.len <= 8 || y.len <= 8 ? 0 : compare(x, key(y));
      if (c) return c < 0;
      return x.len != y.len ? x.len < y.len : a < b;
    });
  }

  // The first delimiter or close delimiter line of the boundary in [from, to).
  bool findNext(std::string_view boundary, uint32_t from, uint32_t to, Line& line) const {
    std::string_view key = delimiterBoundary(boundary);
    if (!findKey(key, false, from, to, line)) return findKey(key, true, from, to, line);
    Line close;
    if (findKey(key, true, from, line.pos, close)) line = close;
    return true;
  }

 private:
  // What follows the dashes of a line, blanks at its end left out, compared
  // over at most kCap bytes: one byte more than the longest key a lookup
  // asks for, so a longer line never equals one.
  static constexpr uint32_t kCap = kMaxIndexedKey + 3;
  struct Rec {
    uint64_t head;  // its first 8 bytes, big-endian, zero-padded: most comparisons end here
    uint32_t pos;   // of the "--"
    uint32_t len;   // of the key, at most kCap
  };

  std::string_view key(const Rec& r) const { return {m_base + r.pos + 2, r.len}; }

  // Three-way, in byte order, a key before every longer key it begins.
  int compare(const Rec& r, std::string_view q) const {
    int c = memcmp(key(r).data(), q.data(), std::min<size_t>(r.len, q.size()));
    if (c) return c;
    return r.len < q.size() ? -1 : (r.len > q.size() ? 1 : 0);
  }
  // The first line at or after `from` whose key is the boundary (or, for a
  // close line, the boundary and "--"), ending by `to`.
  bool findKey(std::string_view boundary, bool close, uint32_t from, uint32_t to,
               Line& line) const {
    if (boundary.size() > kMaxIndexedKey) return false;
    std::string q(boundary);
    if (close) q += "--";
    auto it =
        std::lower_bound(m_sorted.begin(), m_sorted.end(), from, [&](uint32_t i, uint32_t at) {
          int c = compare(m_lines[i], q);
          return c ? c < 0 : m_lines[i].pos < at;
        });
    if (it == m_sorted.end() || compare(m_lines[*it], q) != 0) return false;
    const Rec& r = m_lines[*it];
    if (r.pos + 2 + q.size() > to) return false;
    line = describe(r.pos, close);
    return true;
  }

  Line describe(uint32_t pos, bool close) const {
    const char* d = m_base + pos;
    uint32_t breakLen = 0;
    if (pos >= 2 && d[-2] == '\r' && d[-1] == '\n')
      breakLen = 2;
    else if (pos >= 1 && (d[-1] == '\n' || d[-1] == '\r'))
      breakLen = 1;
    const char* e = d + 2;
    while (e < m_end && *e != '\r' && *e != '\n') ++e;
    if (e < m_end && *e == '\r') ++e;
    if (e < m_end && *e == '\n') ++e;
    return {pos, pos - breakLen, offset(e), close};
  }

  // Calls f(d, lineEnd) for each line that starts with "--": `d` is its
  // "--", `lineEnd` the CR or LF that ends it, or the end of the text.
  template <class F>
  void forEachLine(F f) const {
    const char* p = m_base;
    while (p + 1 < m_end) {
      const char* d = static_cast<const char*>(memchr(p, '-', static_cast<size_t>(m_end - p - 1)));
      if (!d) break;
      bool lineStart = d == m_base || d[-1] == '\n' || d[-1] == '\r';
      if (d[1] != '-' || !lineStart) {
        p = d + 1;
        continue;
      }
      const char* lineEnd = d + 2;
      while (lineEnd < m_end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
      f(d, lineEnd);
      p = lineEnd;
    }
  }

  void addLine(const char* d, const char* lineEnd) {
    std::string_view rest = trimTrailingBlanks(std::string_view(d + 2, lineEnd - d - 2));
    uint32_t len = static_cast<uint32_t>(std::min<size_t>(rest.size(), kCap));
    uint64_t head = 0;
    for (uint32_t i = 0; i < 8; ++i)
      head = (head << 8) | (i < len ? static_cast<unsigned char>(rest[i]) : 0);
    m_lines.push_back({head, offset(d), len});
  }
  uint32_t offset(const char* q) const { return static_cast<uint32_t>(q - m_base); }

  const char* m_base;
  const char* m_end;
  std::vector<Rec> m_lines;        // in text order
  std::vector<uint32_t> m_sorted;  // line numbers by key, then by place
};

// Quoted-printable and uuencoded text is read a line at a time, and their
// decoders end lines at LF; a bare CR ends a line there too.
bool readByLines(const char* encoding) {
  return encoding &&
         (strcasecmp(encoding, "quoted-printable") == 0 || strcasecmp(encoding, "uuencode") == 0 ||
          strcasecmp(encoding, "x-uuencode") == 0);
}

bool hasBareCr(const char* s, uint32_t n) {
  for (const char* end = s + n; (s = static_cast<const char*>(memchr(s, '\r', end - s))); ++s)
    if (s + 1 == end || s[1] != '\n') return true;
  return false;
}

std::string bareCrAsCrlf(const char* s, uint32_t n) {
  std::string out;
  out.reserve(n + n / 16);
  for (uint32_t i = 0; i < n; ++i) {
    out += s[i];
    if (s[i] == '\r' && (i + 1 == n || s[i + 1] != '\n')) out += '\n';
  }
  return out;
}

// The charset an HTML text declares, or empty; the head of a page is enough.
void htmlDeclaredCharset(const DataBuffer& body, StringBuffer& out) {
  out.clear();
  uint32_t n = body.getSize() < 65536 ? body.getSize() : 65536;
  StringBuffer html;
  html.appendN(body.getData(), n);
  _vnHtmlHelp::getCharset(html, out);
}

}  // namespace

// The caller's text that every part is parsed from, with the delimiter index
// of its multipart bodies, built when the first of them is split.
struct ParseText {
  ParseText(const char* b, uint32_t len) : base(b), n(len) {}
  DelimiterIndex& delimiters() {
    if (!index) index = std::make_unique<DelimiterIndex>(base, n);
    return *index;
  }
  // The sub-parts of a signed multipart keep their exact bytes as slices of
  // one copy of its body [from, to), or of the input itself when its owner
  // hands it over. A signed body inside the one last copied is already in it,
  // so nested signed parts copy nothing more, and the copies of one text
  // together hold at most the text once.
  void copySignedBody(uint32_t from, uint32_t to) {
    if (signedCopy && from >= signedFrom && to - signedFrom <= signedCopy->getSize()) return;
    signedCopy.reset();
    auto copy = std::make_shared<DataBuffer>();
    if (!copy->ensureBuffer(to - from) || !copy->append(base + from, to - from)) return;
    signedCopy = std::move(copy);
    signedFrom = from;
  }
  void keepRawText(MimeMessage2& part, const char* text, uint32_t len) const {
    uint32_t at = static_cast<uint32_t>(text - base);
    if (signedCopy && at >= signedFrom) part.setRawTextIn(signedCopy, at - signedFrom, len);
  }

  const char* base;
  uint32_t n;
  std::unique_ptr<DelimiterIndex> index;
  std::shared_ptr<const DataBuffer> signedCopy;
  uint32_t signedFrom = 0;
};

// One part to parse: a slice of a text.
struct PendingPart {
  MimeMessage2* part;
  const char* text;
  uint32_t n;
  std::shared_ptr<ParseText> source;
  // The sub-parts of a signed multipart keep their exact bytes.
  bool keepRawText = false;
};

// A multipart part being split. Its sub-parts are taken one at a time, each
// parsed (with all its own sub-parts) before the next delimiter is searched,
// so the parse holds one of these per open nesting level and nothing per
// sub-part.
struct SplitLevel {
  MimeMessage2* part;
  std::shared_ptr<ParseText> source;
  // The boundary in the code page it was found in, when that is not the
  // part's own (UTF-8) boundary.
  std::unique_ptr<std::string> ansiKey;
  uint32_t from;  // the body: [from, to) of the source
  uint32_t next;  // where the next sub-part starts
  uint32_t to;
  bool isSigned;
  bool done = false;

  std::string_view key() const {
    if (ansiKey) return *ansiKey;
    const CompactText& b = part->contentType().m_boundary;
    return std::string_view(b.getString(), b.length());
  }
};

class MimeParseJob {
 public:
  MimeParseJob(LogBase& log, bool utf8Input, std::vector<MimeMessage2::PartSpan>* spans = nullptr)
      : m_log(log), m_utf8Input(utf8Input), m_spans(spans) {}

  // With an owner of the text, signed parts keep their bytes in it.
  bool run(MimeMessage2* root, const char* text, uint32_t n,
           const std::shared_ptr<const DataBuffer>& owner = nullptr) {
    auto input = std::make_shared<ParseText>(text, n);
    input->signedCopy = owner;
    bool ok = loadOne({root, text, n, input});
    while (!m_levels.empty()) {
      PendingPart child;
      bool found = nextSubPart(m_levels.back(), child);
      // A level whose last sub-part is out is closed first, so that a chain
      // of last sub-parts nested in each other holds no levels.
      if (!found || m_levels.back().done) finishSplit();
      if (found) loadOne(child);
    }
    return ok;
  }

 private:
  bool loadOne(const PendingPart& job);
  void parseMimeBody(MimeMessage2& part, const char* data, uint32_t n,
                     const std::shared_ptr<ParseText>& source);
  void startSplit(MimeMessage2& part, const char* data, uint32_t n, bool isSigned,
                  const std::shared_ptr<ParseText>& source);
  bool nextSubPart(SplitLevel& level, PendingPart& child);
  void finishSplit();
  void parseLeaf(MimeMessage2& part, const char* data, uint32_t n);

  LogBase& m_log;
  bool m_utf8Input;
  std::vector<MimeMessage2::PartSpan>* m_spans;
  std::vector<SplitLevel> m_levels;
};

bool MimeParseJob::loadOne(const PendingPart& job) {
  MimeMessage2& part = *job.part;
  LogContextExitor ctx(m_log, "loadMimeComplete");
  part.clearPart();
  if (job.keepRawText) job.source->keepRawText(part, job.text, job.n);
  const char* text = job.text;
  uint32_t n = job.n;
  if (!text) return false;
  if (size_t mbox = mboxLineLength(text, n)) {
    if (m_log.verbose()) m_log.logInfo("Skipping MBOX leading From line...");
    n -= static_cast<uint32_t>(mbox);
    text += mbox;
  }
  MimeHeaderSpan he = findEndOfHeader2(text, n, text != job.text, m_log);
  if (!he.ended && n > kMaxHeaderOnly) {
    m_log.logError("Header larger than 20MB?  This cannot be MIME...");
    part.clearPart();
    return false;
  }
  if (he.headerLen) {
    // The header goes to the reader as one text of its length (a NUL in a
    // field is a byte of its value).
    StringBuffer head;
    headerTextForReader(text, static_cast<uint32_t>(he.headerLen), head);
    part.header().loadMimeHeaderText(head.getString(), head.length(), "\r\n\r\n", m_log);
    part.refreshCachedFields(m_log);
  }
  if (m_spans) {
    const auto at = static_cast<uint32_t>(text - job.source->base);
    const auto bodyAt = static_cast<uint32_t>(std::min<size_t>(he.bodyStart, n));
    m_spans->push_back({&part, at, at + static_cast<uint32_t>(std::min<size_t>(he.headerLen, n)),
                        at + bodyAt, at + n});
  }
  if (he.bodyStart < n)
    parseMimeBody(part, text + he.bodyStart, static_cast<uint32_t>(n - he.bodyStart), job.source);
  return true;
}

void MimeParseJob::parseMimeBody(MimeMessage2& part, const char* data, uint32_t n,
                                 const std::shared_ptr<ParseText>& source) {
  LogContextExitor ctx(m_log, "parseMimeBody");
  if (!data) {
    part.clearBody();
    return;
  }
  bool isSigned = part.isMultipartSigned(m_log);
  if (part.isMultipart() && part.contentType().m_boundary.length()) {
    startSplit(part, data, n, isSigned, source);
    return;
  }
  parseLeaf(part, data, n);
}

void MimeParseJob::startSplit(MimeMessage2& part, const char* data, uint32_t n, bool isSigned,
                              const std::shared_ptr<ParseText>& source) {
  const DelimiterIndex& index = source->delimiters();
  uint32_t from = static_cast<uint32_t>(data - source->base);
  uint32_t to = from + n;

  StringBuffer boundary;
  part.contentType().m_boundary.copyTo(boundary);
  DelimiterIndex::Line first;
  auto find = [&] {
    return index.findNext(std::string_view(boundary.getString(), boundary.length()), from, to,
                          first);
  };
  bool found = find();
  if (!found && boundary.contains("=_alternative")) {
    StringBuffer repaired;
    repaired.setSb(boundary);
    repaired.replaceFirst("=_alternative", "=_alternative ", false);
    StringBuffer delim("--");
    delim.appendSb(repaired);
    if (findBytes(data, n, delim.getString(), delim.length())) {
      part.m_ct.m_boundary.setSb(repaired);
      boundary.setSb(repaired);
      found = find();
    }
  }
  std::unique_ptr<std::string> ansiKey;
  if (!found && !boundary.is7bit(0)) {
    // The header reader took the boundary's raw bytes that are no UTF-8 in the
    // declared charset or as Latin-1: the delimiter lines hold those bytes,
    // whatever the locale.
    StringBuffer utf8;
    utf8.setSb(boundary);
    int declared = part.getCharsetCodePage();
    for (int cp : {declared > 0 && declared != 65001 ? declared : 28591, 28591}) {
      boundary.setSb(utf8);
      convertEncoding(boundary, 65001, cp, m_log);
      found = find();
      if (found) break;
    }
    if (found) ansiKey = std::make_unique<std::string>(boundary.getString(), boundary.length());
  }
  if (!found) {
    part.setBodyBytes(data, n, part.charset(), true, m_log);
    return;
  }
  // A close before any delimiter line ends a multipart that has no parts:
  // its text before the close is its body, and what follows is epilogue.
  if (first.close) {
    part.setBodyBytes(data, first.pos - from, part.charset(), true, m_log);
    return;
  }
  m_levels.push_back({&part, source, std::move(ansiKey), from, first.after, to, isSigned});
}

bool MimeParseJob::nextSubPart(SplitLevel& level, PendingPart& child) {
  DelimiterIndex& index = level.source->delimiters();
  std::string_view key = level.key();
  while (!level.done) {
    uint32_t start = level.next;
    DelimiterIndex::Line line;
    bool found = index.findNext(key, start, level.to, line);
    // Delimiter lines straight after a delimiter line, a close among them,
    // hold no part between them: the line break before each is the line end
    // of the one before, so none of them closes, and the part starts after
    // the last.
    while (found && line.pos == start && start < level.to) {
      start = line.after;
      found = index.findNext(key, start, level.to, line);
    }
    // The line break before a delimiter line belongs to the delimiter; a last
    // part that runs to the end of the text without a close delimiter leaves
    // its final line break to the close that is missing.
    uint32_t contentEnd = found ? std::max(start, line.partEnd) : level.to;
    if (!found && level.to == level.source->n)
      contentEnd = std::max(start, contentEnd - finalLineEnd(level.source->base, contentEnd));
    if (!found || line.close) {
      level.done = true;
    } else {
      level.next = line.after;
      if (level.next >= level.to) level.done = true;
    }
    uint32_t len = contentEnd > start ? contentEnd - start : 0;
    // A content of nothing but line breaks is no part; any other is one,
    // however short.
    const char* content = level.source->base + start;
    if (std::all_of(content, content + len, [](char c) { return c == '\r' || c == '\n'; }))
      continue;
    MimeMessage2* sub = MimeMessage2::createNewObject();
    if (!sub) {
      level.done = true;
      return false;
    }
    level.part->appendPart(sub);
    // Either sub-part of a signed multipart may be the signed content.
    if (level.isSigned) level.source->copySignedBody(level.from, level.to);
    child = {sub, content, len, level.source, level.isSigned};
    return true;
  }
  return false;
}

// After the last sub-part: a boundary that was found only in another code
// page than UTF-8 is replaced by a 7-bit form of the part's own boundary.
void MimeParseJob::finishSplit() {
  SplitLevel level = std::move(m_levels.back());
  m_levels.pop_back();
  if (!level.ansiKey) return;
  MimeMessage2& part = *level.part;
  StringBuffer seven;
  const CompactText& original = part.contentType().m_boundary;
  for (uint32_t i = 0; i < original.length(); ++i) {
    unsigned char c = original.charAt(i);
    if (c > 0x80) {
      c = static_cast<unsigned char>(c - 0x80);
      if (c < '0') c = '0';
      if (c > 'z') c = 'z';
    }
    seven.appendChar(static_cast<char>(c));
  }
  part.m_ct.m_boundary.clear();
  part.setBoundary(seven.getString(), m_log);
}

void MimeParseJob::parseLeaf(MimeMessage2& part, const char* data, uint32_t n) {
  StringBuffer ctv;
  bool hasCt = part.header().getFieldValue("Content-Type", ctv);
  if (ctv.containsNoCase("image/") || ctv.containsNoCase("audio/") ||
      ctv.containsNoCase("video/") || ctv.containsNoCase("application/")) {
    part.m_charset.clear();
  }
  bool isText;
  bool attachment = part.getDispositionSb().equalsNoCase("attachment");
  auto hasNul = [&] { return n && memchr(data, 0, n) != nullptr; };
  if (attachment) {
    part.m_charset.clear();
    isText = false;
  } else if (!hasCt) {
    isText = !hasNul();
  } else if (ctv.containsNoCase("text/") || ctv.containsNoCase("application/xml")) {
    int c = part.getCharsetCodePage();
    isText = c == 1200 || c == 1201 || !hasNul();
  } else {
    isText = false;
  }
  _vnCharset decodeCs(part.charset());
  if (decodeCs.getCodePage() == 20127) decodeCs.setByCodePage(28591);
  const char* enc =
      part.getTransferEncoding().length() ? part.getTransferEncoding().getString() : nullptr;
  StringBuffer encCopy;
  if (enc) encCopy.setString(enc);
  const char* encoding = enc ? encCopy.getString() : nullptr;
  std::string lines;
  if (readByLines(encoding) && hasBareCr(data, n)) {
    lines = bareCrAsCrlf(data, n);
    data = lines.data();
    n = static_cast<uint32_t>(lines.size());
  }
  if (!attachment && ctv.containsNoCase("text/html") && !part.getCharsetCodePage()) {
    part.setMimeBodyByEncoding(encoding, data, n, decodeCs, false, m_utf8Input, m_log);
    StringBuffer declared;
    htmlDeclaredCharset(part.getBodyBuffer(), declared);
    if (declared.length()) {
      if (declared.equalsNoCase("unicode") || declared.equalsNoCase("utf-16")) {
        uint32_t look =
            part.getBodyBuffer().getSize() < 1000 ? part.getBodyBuffer().getSize() : 1000;
        if (!memchr(part.getBodyBuffer().getData(), 0, look)) declared.setString("windows-1252");
      }
      if (part.setCharsetByName(declared.getString(), m_log)) decodeCs.copyFrom(part.charset());
    }
  }
  bool relabel =
      part.setMimeBodyByEncoding(encoding, data, n, decodeCs, isText, m_utf8Input, m_log);
  if (relabel) part.setCharsetByName("windows-1252", m_log);
  uint32_t i = 0;
  while (i < n && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
  if (n - i >= 8 && strncasecmp(data + i, "<x-html>", 8) == 0 &&
      !part.getContentType().equals("text/html"))
    part.setContentType("text/html", true, m_log);
}

bool MimeMessage2::loadMimeComplete(const char* text, uint32_t n, LogBase& log, bool utf8Input,
                                    const std::shared_ptr<const DataBuffer>& owner) {
  if (!isValidPart()) return false;
  MimeParseJob job(log, utf8Input);
  return job.run(this, text, n, owner);
}

bool MimeMessage2::loadMimeSb(const StringBuffer& text, LogBase& log, bool utf8Input) {
  if (!isValidPart() || !text.isValid()) return false;
  return loadMimeComplete(text.getString(), text.length(), log, utf8Input);
}

bool MimeMessage2::loadMimeDb(const DataBuffer& bytes, LogBase& log) {
  return loadMimeComplete(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize(), log,
                          false);
}

bool MimeMessage2::loadMimeSpans(const DataBuffer& bytes, std::vector<PartSpan>& spans,
                                 LogBase& log) {
  if (!isValidPart()) return false;
  MimeParseJob job(log, false, &spans);
  return job.run(this, reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
}

bool MimeMessage2::loadMimeOwned(const std::shared_ptr<const DataBuffer>& bytes, LogBase& log) {
  if (!bytes) return false;
  return loadMimeComplete(reinterpret_cast<const char*>(bytes->getData()), bytes->getSize(), log,
                          false, bytes);
}

}  // namespace varnok
