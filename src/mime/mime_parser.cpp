// The MIME parser: text of any line-end style to a part tree. Parts are
// parsed from a work list, never by recursion, and multipart delimiters are
// found through an index of every "--" in the text, so deep nesting costs
// neither stack nor repeated scans.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/log_base.h"
#include "mime/mime_message.h"
#include "platform/code_pages.h"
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

const char* findStr(const char* s, uint32_t n, const char* pat) {
  return findBytes(s, n, pat, static_cast<uint32_t>(strlen(pat)));
}

// Every bare LF and bare CR becomes CRLF.
std::string toCrlf(const char* s, uint32_t n) {
  std::string out;
  out.reserve(n + n / 8 + 8);
  for (uint32_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < n && s[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

void replaceAllStd(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  s.swap(out);
}

// Where the header ends, with the blank-line pattern that ends it; a repaired
// copy of the text replaces the text when its line ends had to be mended.
struct HeaderEnd {
  int64_t pos = -1;
  std::string terminator = "\r\n\r\n";
  std::shared_ptr<std::string> repaired;
};

HeaderEnd findEndOfHeader2(const char* text, uint32_t n, bool tolerant, LogBase& log) {
  LogContextExitor ctx(log, "findEndOfHeader2");
  HeaderEnd r;
  auto at = [&](const char* p) { return p ? static_cast<int64_t>(p - text) : -1; };
  if (n >= 2 && text[0] == '\r' && text[1] == '\n') {
    r.pos = 0;
    return r;
  }
  r.pos = at(findStr(text, n, "\r\n\r\n"));
  // The repairs look only at the header region, so a body's own bytes
  // never change how (or whether) the text is mended.
  uint32_t region = r.pos >= 0 ? static_cast<uint32_t>(r.pos) + 4 : n;
  if (region > n) region = n;
  int64_t crcr = -1, lflf = -1;
  if (tolerant) {
    crcr = at(findStr(text, region, "\r\r"));
    if (crcr >= 0 && (r.pos < 0 || crcr < r.pos)) r.pos = crcr;
    else crcr = -1;
    lflf = at(findStr(text, region, "\n\n"));
    if (lflf >= 0 && r.pos < 0 && findStr(text, static_cast<uint32_t>(lflf), "\r\n")) r.pos = lflf;
  }
  if (r.pos >= 0) {
    if (!tolerant) {
      int64_t lf = at(findStr(text, static_cast<uint32_t>(r.pos), "\n\n"));
      if (lf >= 0) {
        r.pos = lf;
        r.terminator = "\n\n";
      }
      return r;
    }
    if (lflf >= 0 || crcr >= 0) {
      std::string work(text, n);
      if (crcr >= 0) {
        replaceAllStd(work, "\r\n", "%_CRLF_%_CRLF_%");
        replaceAllStd(work, "\r", "\r\n");
        replaceAllStd(work, "%_CRLF_%_CRLF_%", "\r\n");
      }
      auto fixed = std::make_shared<std::string>(toCrlf(work.data(), static_cast<uint32_t>(work.size())));
      size_t e = fixed->find("\r\n\r\n");
      r.pos = e == std::string::npos ? -1 : static_cast<int64_t>(e);
      r.terminator = "\r\n\r\n";
      r.repaired = fixed;
    }
    if (r.pos >= 0) return r;
  }
  if (int64_t p = at(findStr(text, n, "\r\n\r\r\n")); p >= 0) {
    r.pos = p;
    r.terminator = "\r\n\r\r\n";
    return r;
  }
  if (int64_t p = at(findStr(text, n, "\r\n\r")); p >= 0) {
    r.pos = p;
    r.terminator = "\r\n\r";
    return r;
  }
  if (int64_t p = at(findStr(text, n, "\n\r\n")); p >= 0) {
    int64_t lf = at(findStr(text, static_cast<uint32_t>(p), "\n\n"));
    if (lf >= 0) {
      log.logInfo("Using LFLF instead..");
      r.pos = lf;
      r.terminator = "\n\n";
    } else {
      r.pos = p;
      r.terminator = "\n\r\n";
    }
    return r;
  }
  std::shared_ptr<std::string> second;
  if (findStr(text, n, "\n\n")) {
    second = std::make_shared<std::string>(toCrlf(text, n));
  } else {
    std::string work(text, n);
    if (work.find("\r\r\n") != std::string::npos) {
      replaceAllStd(work, "\r\r\r\n", "\r\n");
      replaceAllStd(work, "\r\r\n", "\r\n");
    } else {
      replaceAllStd(work, "\r\n", "--{CR}--{LF}--");
      replaceAllStd(work, "\r", "\r\n");
      replaceAllStd(work, "--{CR}--{LF}--", "\r\n");
      work = toCrlf(work.data(), static_cast<uint32_t>(work.size()));
    }
    size_t e = work.find("\r\n\r\n");
    if (e != std::string::npos) {
      r.pos = static_cast<int64_t>(e);
      r.repaired = std::make_shared<std::string>(std::move(work));
      return r;
    }
    if (!findStr(text, n, "\r\r")) {
      r.pos = -1;
      return r;
    }
    std::string crs;
    crs.reserve(n + n / 8);
    for (uint32_t i = 0; i < n; ++i) {
      if (text[i] == '\r') crs += "\r\n";
      else crs += text[i];
    }
    second = std::make_shared<std::string>(std::move(crs));
  }
  size_t e = second->find("\r\n\r\n");
  r.pos = e == std::string::npos ? -1 : static_cast<int64_t>(e);
  r.repaired = second;
  return r;
}

// Every "--" of one text, by what follows it up to the line end, so that
// "--" + boundary + line end is found without scanning the text again.
class DelimiterIndex {
 public:
  enum Eol : uint8_t { kNone, kCrLf, kLf, kCr };

  DelimiterIndex(const char* base, uint32_t n) : m_base(base) {
    const char* end = base + n;
    const char* p = base;
    while (p + 1 < end) {
      const char* d = static_cast<const char*>(memchr(p, '-', static_cast<size_t>(end - p - 1)));
      if (!d) break;
      if (d[1] != '-') {
        p = d + 1;
        continue;
      }
      add(d, end);
      p = d + 1;
    }
  }

  // The first "--" + key + line end of the mode at or after `from` and
  // before `to`; -1 when none.
  int64_t findOpen(const StringBuffer& key, Eol mode, uint32_t from, uint32_t to) const {
    auto it = m_open.find(std::string_view(key.getString(), key.length()));
    if (it == m_open.end()) return -1;
    const auto& v = it->second;
    auto pos = std::lower_bound(v.begin(), v.end(), from,
                                [](const Entry& e, uint32_t f) { return e.pos < f; });
    uint32_t need = key.length() + 2 + (mode == kCrLf ? 2 : 1);
    for (; pos != v.end(); ++pos) {
      if (static_cast<uint64_t>(pos->pos) + need > to) return -1;
      if (pos->eol == mode || (mode == kCr && pos->eol == kCrLf)) return pos->pos;
    }
    return -1;
  }

  // The first line that starts with "--" + key + "--", in [from, to).
  int64_t findClose(const StringBuffer& key, uint32_t from, uint32_t to) const {
    auto it = m_close.find(std::string_view(key.getString(), key.length()));
    if (it == m_close.end()) return -1;
    const auto& v = it->second;
    auto pos = std::lower_bound(v.begin(), v.end(), from);
    if (pos == v.end() || static_cast<uint64_t>(*pos) + key.length() + 4 > to) return -1;
    return *pos;
  }

 private:
  struct Entry {
    uint32_t pos;
    Eol eol;
  };

  void add(const char* d, const char* end) {
    const char* k = d + 2;
    const char* e = k;
    const char* limit = end - k > kMaxIndexedKey ? k + kMaxIndexedKey : end;
    while (e < limit && *e != '\r' && *e != '\n') ++e;
    if (e == limit && limit != end) return;
    Eol eol = kNone;
    if (e < end) eol = *e == '\n' ? kLf : (e + 1 < end && e[1] == '\n' ? kCrLf : kCr);
    uint32_t pos = static_cast<uint32_t>(d - m_base);
    std::string_view key(k, static_cast<size_t>(e - k));
    m_open[key].push_back({pos, eol});
    bool lineStart = d == m_base || d[-1] == '\n' || d[-1] == '\r';
    if (!lineStart) return;
    for (size_t j = 0; j + 1 < key.size(); ++j)
      if (key[j] == '-' && key[j + 1] == '-') {
        auto& list = m_close[key.substr(0, j)];
        if (list.empty() || list.back() != pos) list.push_back(pos);
      }
  }

  const char* m_base;
  std::unordered_map<std::string_view, std::vector<Entry>> m_open;
  std::unordered_map<std::string_view, std::vector<uint32_t>> m_close;
};

// The charset an HTML text declares, or empty; the head of a page is enough.
void htmlDeclaredCharset(const DataBuffer& body, StringBuffer& out) {
  out.clear();
  uint32_t n = body.getSize() < 65536 ? body.getSize() : 65536;
  StringBuffer html;
  html.appendN(body.getData(), n);
  _vnHtmlHelp::getCharset(html, out);
}

}  // namespace

// One part waiting to be parsed: its text is a slice of the caller's input or
// of a repaired copy that the job keeps alive.
struct PendingPart {
  MimeMessage2* part;
  const char* text;
  uint32_t n;
  std::shared_ptr<std::string> owner;
  // The sub-parts of a signed multipart keep their exact bytes.
  bool keepRawText = false;
};

class MimeParseJob {
 public:
  MimeParseJob(bool tolerant, StringBuffer& clue, LogBase& log, bool utf8Input)
      : m_tolerant(tolerant), m_clue(clue), m_log(log), m_utf8Input(utf8Input) {}

  bool run(MimeMessage2* root, const char* text, uint32_t n) {
    bool ok = true;
    m_buffers.emplace_back(text, n);
    std::vector<PendingPart> work{{root, text, n, nullptr}};
    while (!work.empty()) {
      PendingPart job = std::move(work.back());
      work.pop_back();
      std::vector<PendingPart> children;
      bool r = loadOne(job, children);
      if (job.part == root) ok = r;
      for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back(std::move(*it));
    }
    return ok;
  }

 private:
  bool loadOne(PendingPart& job, std::vector<PendingPart>& children);
  void parseMimeBody(MimeMessage2& part, const char* data, uint32_t n,
                     const std::shared_ptr<std::string>& owner,
                     std::vector<PendingPart>& children);
  void splitMultipart(MimeMessage2& part, const char* data, uint32_t n, bool isSigned,
                      const std::shared_ptr<std::string>& owner,
                      std::vector<PendingPart>& children);
  void parseLeaf(MimeMessage2& part, const char* data, uint32_t n);
  const DelimiterIndex& indexFor(const char* base, uint32_t n);

  bool m_tolerant;
  StringBuffer& m_clue;
  LogBase& m_log;
  bool m_utf8Input;
  std::unordered_map<const char*, std::unique_ptr<DelimiterIndex>> m_indexes;
  // The start and length of each buffer whose slices the jobs hold.
  std::vector<std::pair<const char*, uint32_t>> m_buffers;
  const char* m_indexBase = nullptr;
};

const DelimiterIndex& MimeParseJob::indexFor(const char* data, uint32_t n) {
  const char* base = data;
  uint32_t len = n;
  for (const auto& [b, l] : m_buffers)
    if (data >= b && data + n <= b + l) {
      base = b;
      len = l;
      break;
    }
  auto& slot = m_indexes[base];
  if (!slot) slot = std::make_unique<DelimiterIndex>(base, len);
  m_indexBase = base;
  return *slot;
}

bool MimeParseJob::loadOne(PendingPart& job, std::vector<PendingPart>& children) {
  MimeMessage2& part = *job.part;
  LogContextExitor ctx(m_log, "loadMimeComplete");
  part.clearPart();
  if (job.keepRawText) part.setRawText(job.text, job.n);
  const char* text = job.text;
  uint32_t n = job.n;
  if (!text) return false;
  if (n >= 5 && memcmp(text, "From ", 5) == 0) {
    const char* cr = static_cast<const char*>(memchr(text, '\r', n));
    const char* lf = static_cast<const char*>(memchr(text, '\n', n));
    const char* e = cr && lf ? (cr < lf ? cr : lf) : (cr ? cr : lf);
    if (e) {
      while (e < text + n && (*e == '\r' || *e == '\n')) ++e;
      if (e < text + n) {
        if (m_log.verbose()) m_log.logInfo("Skipping MBOX leading From line...");
        n -= static_cast<uint32_t>(e - text);
        text = e;
      }
    }
  }
  HeaderEnd he = findEndOfHeader2(text, n, m_tolerant, m_log);
  std::shared_ptr<std::string> owner = job.owner;
  if (he.repaired) {
    owner = he.repaired;
    text = owner->data();
    n = static_cast<uint32_t>(owner->size());
    m_buffers.emplace_back(text, n);
  }
  int hint = m_utf8Input ? 65001 : 0;
  if (he.pos >= 0) {
    uint32_t eoh = static_cast<uint32_t>(he.pos);
    if (eoh > 0) {
      // The header, its terminator and a bounded look at the body (for
      // charset names) go to the reader as one NUL-terminated text.
      uint32_t take = eoh + static_cast<uint32_t>(he.terminator.size());
      uint32_t extra = n - (take < n ? take : n);
      if (extra > 65536) extra = 65536;
      StringBuffer head;
      head.appendN(text, take + extra <= n ? take + extra : n);
      part.header().loadMimeHeaderText(head.getString(), he.terminator.c_str(), hint, m_clue,
                                       m_log);
      part.refreshCachedFields(m_log);
    }
    uint32_t b = eoh;
    for (int k = 0; k < 2; ++k) {
      if (b + 1 < n && text[b] == '\r' && text[b + 1] == '\n') b += 2;
      else if (b < n && text[b] == '\n') b += 1;
    }
    if (b < n) parseMimeBody(part, text + b, n - b, owner, children);
    return true;
  }
  if (n >= 2 && text[0] == '\r' && text[1] == '\n') {
    StringBuffer none;
    part.header().loadMimeHeaderText("Content-Type: text/plain", nullptr, 0, none, m_log);
    part.refreshCachedFields(m_log);
    part.setBodyBytes(text, n, part.charset(), true, m_log);
    return true;
  }
  if (n > kMaxHeaderOnly) {
    m_log.logError("Header larger than 20MB?  This cannot be MIME...");
    part.clearPart();
    return false;
  }
  StringBuffer head;
  head.appendN(text, n);
  part.header().loadMimeHeaderText(head.getString(), nullptr, hint, m_clue, m_log);
  part.refreshCachedFields(m_log);
  return true;
}

void MimeParseJob::parseMimeBody(MimeMessage2& part, const char* data, uint32_t n,
                                 const std::shared_ptr<std::string>& owner,
                                 std::vector<PendingPart>& children) {
  LogContextExitor ctx(m_log, "parseMimeBody");
  if (!data) {
    part.clearBody();
    return;
  }
  bool isSigned = part.isMultipartSigned(m_log);
  if (part.isMultipart() && part.contentType().m_boundary.length()) {
    splitMultipart(part, data, n, isSigned, owner, children);
    return;
  }
  parseLeaf(part, data, n);
}

void MimeParseJob::splitMultipart(MimeMessage2& part, const char* data, uint32_t n, bool isSigned,
                                  const std::shared_ptr<std::string>& owner,
                                  std::vector<PendingPart>& children) {
  const DelimiterIndex& index = indexFor(data, n);
  const char* base = m_indexBase;
  uint32_t from = static_cast<uint32_t>(data - base);
  uint32_t to = from + n;

  StringBuffer boundary;
  part.contentType().m_boundary.copyTo(boundary);
  DelimiterIndex::Eol mode = DelimiterIndex::kCrLf;
  int64_t first = index.findOpen(boundary, mode, from, to);
  if (first < 0) {
    mode = DelimiterIndex::kLf;
    first = index.findOpen(boundary, mode, from, to);
  }
  if (first < 0) {
    mode = DelimiterIndex::kCr;
    first = index.findOpen(boundary, mode, from, to);
  }
  if (first < 0 && boundary.contains("=_alternative")) {
    StringBuffer repaired;
    repaired.setSb(boundary);
    repaired.replaceFirst("=_alternative", "=_alternative ", false);
    StringBuffer delim("--");
    delim.appendSb(repaired);
    if (findBytes(data, n, delim.getString(), delim.length())) {
      part.m_ct.m_boundary.setSb(repaired);
      boundary.setSb(repaired);
      mode = DelimiterIndex::kCrLf;
      first = index.findOpen(boundary, mode, from, to);
    }
  }
  bool ansiUsed = false;
  StringBuffer original;
  original.setSb(boundary);
  if (first < 0 && !boundary.is7bit(0)) {
    convertEncoding(boundary, 65001, static_cast<int>(platform::ansiCodePage()), m_log);
    mode = DelimiterIndex::kCrLf;
    first = index.findOpen(boundary, mode, from, to);
    ansiUsed = first >= 0;
  }
  if (first < 0) {
    part.setBodyBytes(data, n, part.charset(), true, m_log);
    return;
  }
  uint32_t eolLen = mode == DelimiterIndex::kCrLf ? 2 : 1;
  uint32_t delimLen = boundary.length() + 2 + eolLen;
  uint32_t start = static_cast<uint32_t>(first) + delimLen;

  for (;;) {
    int64_t next = index.findOpen(boundary, mode, start, to);
    bool last = false;
    uint32_t contentEnd;
    if (next < 0) {
      int64_t close = index.findClose(boundary, start, to);
      last = true;
      if (close >= 0) {
        next = close;
      }
    }
    if (next >= 0) {
      uint32_t cut = static_cast<uint32_t>(next);
      uint32_t drop = eolLen;
      contentEnd = cut >= start + drop ? cut - drop : start;
    } else {
      contentEnd = to;
    }
    uint32_t len = contentEnd > start ? contentEnd - start : 0;
    if (len > 4) {
      MimeMessage2* child = MimeMessage2::createNewObject();
      if (!child) break;
      part.appendPart(child);
      // Either sub-part of a signed multipart may be the signed content.
      children.push_back({child, base + start, len, owner, isSigned});
    }
    if (last || next < 0) break;
    start = static_cast<uint32_t>(next) + delimLen;
    if (start >= to) break;
  }
  if (ansiUsed) {
    StringBuffer seven;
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
}

void MimeParseJob::parseLeaf(MimeMessage2& part, const char* data, uint32_t n) {
  int cp = part.getCharsetCodePage();
  if (!m_clue.length() && cp != 0 && cp != 65001 && cp != 20127)
    m_clue.setString(part.getCharsetName());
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
  const char* enc = part.getTransferEncoding().length() ? part.getTransferEncoding().getString()
                                                         : nullptr;
  StringBuffer encCopy;
  if (enc) encCopy.setString(enc);
  const char* encoding = enc ? encCopy.getString() : nullptr;
  if (!attachment && ctv.containsNoCase("text/html") && !part.getCharsetCodePage()) {
    part.setMimeBodyByEncoding(encoding, data, n, decodeCs, false, m_utf8Input, m_log);
    StringBuffer declared;
    htmlDeclaredCharset(part.getBodyBuffer(), declared);
    if (declared.length()) {
      if (declared.equalsNoCase("unicode") || declared.equalsNoCase("utf-16")) {
        uint32_t look = part.getBodyBuffer().getSize() < 1000 ? part.getBodyBuffer().getSize() : 1000;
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

bool MimeMessage2::loadMimeComplete(const char* text, uint32_t n, bool tolerant, StringBuffer& clue,
                                    LogBase& log, bool utf8Input) {
  if (!isValidPart()) return false;
  MimeParseJob job(tolerant, clue, log, utf8Input);
  return job.run(this, text, n);
}

bool MimeMessage2::loadMimeSb(const StringBuffer& text, LogBase& log, bool utf8Input) {
  if (!isValidPart() || !text.isValid()) return false;
  StringBuffer clue;
  return loadMimeComplete(text.getString(), text.length(), true, clue, log, utf8Input);
}

bool MimeMessage2::loadMimeDb(const DataBuffer& bytes, LogBase& log) {
  StringBuffer clue;
  return loadMimeComplete(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize(), false,
                          clue, log, false);
}

}  // namespace varnok
