// Part bodies: decoding transfer encodings and charsets on the way in (text
// is stored as UTF-8), and the reverse on the way out.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/log_base.h"
#include "mime/header_text.h"
#include "mime/mime_message.h"
#include "platform/code_pages.h"
#include "text/buffer_sinks.h"
#include "text/codec_loops.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"
#include "text/url_coding.h"
#include "text/uu.h"

namespace varnok {

namespace {

bool allBelow80(const unsigned char* p, uint32_t n, uint32_t limit) {
  if (n > limit) n = limit;
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] >= 0x80) return false;
  return true;
}

bool hasUtf8LeadPair(const unsigned char* p, uint32_t n) {
  for (uint32_t i = 0; i + 1 < n; ++i)
    if ((p[i] == 0xC2 || p[i] == 0xC3) && p[i + 1] >= 0x80) return true;
  return false;
}

bool hasNul(const unsigned char* p, uint32_t n) {
  return n && memchr(p, 0, n) != nullptr;
}

// Base64 in lines of 76 characters, each ended by CRLF, written straight
// into the output's free space (the text ContentCoding::encodeBase64 gives).
void appendBase64Lines(const DataBuffer& src, DataBuffer& out) {
  const uint32_t n = src.getSize();
  if (!n) return;
  const uint32_t lines = n / 57 + 1;
  // Room for the delimiter lines that follow, so the large block is not copied again.
  uint64_t room = static_cast<uint64_t>(n / 3 + 1) * 4 + static_cast<uint64_t>(lines) * 2 + 4096;
  if (room > 0xFFFFFFF0u - out.getSize()) {
    DbSink sink(out);
    encodeBase64Lines(src.getData(), n, 76, sink);
    return;
  }
  // The room grows by a share of the text: a secure buffer copies at each
  // growth, and a message of many parts must not copy its text once per part.
  if (!out.reserveMore(static_cast<uint32_t>(room) + 1)) return;
  unsigned char* dst = out.getAppendPtr(static_cast<uint32_t>(room));
  if (!dst) return;
  char* o = reinterpret_cast<char*>(dst);
  const unsigned char* p = src.getData();
  uint32_t i = 0;
  for (; i + 57 <= n; i += 57) {
    o += base64EncodeRaw(p + i, 57, o, false, true);
    *o++ = '\r';
    *o++ = '\n';
  }
  o += base64EncodeRaw(p + i, n - i, o, false, true);
  *o++ = '\r';
  *o++ = '\n';
  out.addToSize(static_cast<uint32_t>(o - reinterpret_cast<char*>(dst)));
}

void convertAlways(DataBuffer& body, int fromCp, int toCp) {
  if (!body.getSize()) return;
  EncodingConvert conv;
  LogNull quiet;
  DataBuffer out;
  conv.EncConvert(fromCp, toCp, body.getData(), body.getSize(), out, quiet);
  body.takeData(out);
}

bool isLatinFamily(int cp) {
  return (cp >= 1250 && cp <= 1258) || cp == 20127 || (cp >= 28591 && cp <= 28605);
}

}  // namespace

void MimeMessage2::setBodyRaw(const void* data, uint32_t n) {
  if (!data || !n) {
    m_body.clearWithDeallocate();
    return;
  }
  // A new block of exactly n bytes; the data may lie in the old one.
  DataBuffer fresh;
  if (fresh.ensureBuffer(n) && fresh.append(data, n))
    m_body.takeData(fresh);
  else
    m_body.clear();
}

void MimeMessage2::settleBody() {
  if (!m_body.getSize())
    m_body.clearWithDeallocate();
  else
    m_body.shrinkToSizePlus4();
}

void MimeMessage2::setBodyUtf8(const char* text) {
  m_body.clear();
  if (text) m_body.append(text, static_cast<uint32_t>(strlen(text)));
}

void MimeMessage2::setBodyBytes(const void* data, uint32_t n, const _vnCharset& cs, bool convert,
                                LogBase& log) {
  (void)log;
  if (!isValidPart()) return;
  setBodyRaw(data, n);
  if (!convert || !m_body.getSize()) return;
  const unsigned char* p = m_body.getData();
  uint32_t len = m_body.getSize();
  int cp = cs.getCodePage();
  if (cp == 65001) return;
  if (cp == 0) {
    if (allBelow80(p, len, 8192)) return;
    if (hasUtf8LeadPair(p, len)) return;
    cp = 28591;
  }
  if (isLatinFamily(cp) && !allBelow80(p, len, 8192) && hasUtf8LeadPair(p, len)) {
    DataBuffer probe;
    EncodingConvert conv;
    LogNull quiet;
    bool ok = conv.EncConvert(cp, 65001, p, len, probe, quiet) && !conv.hadErrors();
    if (!ok) return;
    m_body.takeData(probe);
    return;
  }
  convertAlways(m_body, cp == 20127 ? 28591 : cp, 65001);
}

void MimeMessage2::setBodyFromText(const StringBuffer& text, const _vnCharset& cs, LogBase& log) {
  (void)log;
  setBodyRaw(text.getString(), text.length());
  int cp = cs.getCodePage();
  if (cp != 0 && cp != 65001) convertAlways(m_body, cp, 65001);
}

bool MimeMessage2::setMimeBodyQP(const char* text, uint32_t n, const _vnCharset& cs, bool isText,
                                 LogBase& log) {
  LogContextExitor ctx(log, "setMimeBodyQP");
  m_body.clear();
  int cp = cs.getCodePage();
  ContentCoding cc;
  cc.setDecodeCharRefs(isText && cp != 1200 && cp != 1201 && cp != 12000 && cp != 12001);
  if (text && n) cc.decodeQuotedPrintable(text, n, m_body);
  if (!isText) return false;
  const unsigned char* p = m_body.getData();
  uint32_t len = m_body.getSize();
  if (len >= 3 && ((p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) ||
                   (p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF)))
    return false;
  if (len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF) return false;
  if (cp == 0 || cp == 65001 || cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001)
    return false;
  switch (cp) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 28595:
    case 51932:
    case 51949:
    case 52936:
      convertAlways(m_body, cp, 65001);
      return false;
    default:
      break;
  }
  bool relabelled = false;
  bool sawC1 = false;
  for (uint32_t i = 0; i + 1 < len; ++i) {
    if ((p[i] == 0xC2 || p[i] == 0xC3) && p[i + 1] >= 0x80) {
      if (m_body.containsSubstring("utf-8", 8000)) cp = 65001;
      break;
    }
    if (p[i] >= 0x82 && p[i] <= 0x9F) sawC1 = true;
  }
  if (sawC1 && cp == 28591) {
    cp = 1252;
    relabelled = true;
  }
  if (cp != 65001) convertAlways(m_body, cp == 20127 ? 28591 : cp, 65001);
  return relabelled;
}

void MimeMessage2::setMimeBodyBase64(const char* text, uint32_t n, const _vnCharset& cs,
                                     bool isText, LogBase& log) {
  LogContextExitor ctx(log, "setMimeBodyBase64");
  decodeBase64(text, n, m_body);
  if (!isText) return;
  int cp = cs.getCodePage();
  if (cp == 0 || cp == 65001) return;
  if (cp == 1200 && allBelow80(m_body.getData(), m_body.getSize(), 8192) &&
      !hasNul(m_body.getData(), m_body.getSize()))
    return;
  convertAlways(m_body, cp == 20127 ? 28591 : cp, 65001);
}

bool MimeMessage2::setMimeBodyByEncoding(const char* encoding, const char* data, uint32_t n,
                                         const _vnCharset& cs, bool isText, bool utf8Input,
                                         LogBase& log) {
  bool relabelled = decodeBodyByEncoding(encoding, data, n, cs, isText, utf8Input, log);
  settleBody();
  return relabelled;
}

bool MimeMessage2::decodeBodyByEncoding(const char* encoding, const char* data, uint32_t n,
                                        const _vnCharset& cs, bool isText, bool utf8Input,
                                        LogBase& log) {
  LogContextExitor ctx(log, "setMimeBodyByEncoding");
  _vnCharset utf8;
  utf8.setByCodePage(65001);
  const _vnCharset& plainCs = utf8Input ? utf8 : cs;
  if (!encoding || !*encoding) {
    setBodyBytes(data, n, plainCs, isText, log);
    return false;
  }
  if (strcasecmp(encoding, "base64") == 0) {
    setMimeBodyBase64(data, n, cs, isText, log);
    return false;
  }
  if (strcasecmp(encoding, "quoted-printable") == 0) return setMimeBodyQP(data, n, cs, isText, log);
  if (strcasecmp(encoding, "uuencode") == 0 || strcasecmp(encoding, "x-uuencode") == 0) {
    StringBuffer text;
    text.appendN(data, n);
    DataBuffer decoded;
    Uu uu;
    uu.decodeBody(text.getString(), false, decoded, log);
    setBodyBytes(decoded.getData(), decoded.getSize(), cs, isText, log);
    setTransferEncoding("base64", log);
    return false;
  }
  setBodyBytes(data, n, plainCs, isText, log);
  if (strcasecmp(encoding, "binary") == 0 && m_ct.m_mediaType.equalsNoCase("message/rfc822"))
    setTransferEncoding("8bit", log);
  return false;
}

void MimeMessage2::setBodyFromEncoded(const char* encoding, const StringBuffer& text,
                                      const _vnCharset& cs, bool isText, LogBase& log) {
  if (encoding && strcasecmp(encoding, "base64") == 0)
    setMimeBodyBase64(text.getString(), text.length(), cs, isText, log);
  else if (encoding && strcasecmp(encoding, "quoted-printable") == 0)
    setMimeBodyQP(text.getString(), text.length(), cs, isText, log);
  else
    setBodyFromText(text, cs, log);
  settleBody();
}

bool MimeMessage2::setBodyFromPlainText(const char* text, LogBase& log) {
  LogContextExitor ctx(log, "setBodyFromPlainText");
  setBodyUtf8(text);
  bool ascii = allBelow80(m_body.getData(), m_body.getSize(), 0xFFFFFFFFu);
  if (m_charset.getNameStr()[0] || ascii) {
    log.logData("existingCharset", m_charset.getNameStr());
    setContentType("text/plain", true, log);
  } else {
    setContentType("text/plain", false, log);
    setCharsetByName("utf-8", log);
  }
  if (!m_encoding.length()) setTransferEncoding(ascii ? "7bit" : "8bit", log);
  return true;
}

void MimeMessage2::urlEncodeBody(const char* charsetName, LogBase& log) {
  (void)log;
  _vnCharset cs;
  if (charsetName && cs.setByName(charsetName) && cs.getCodePage() && cs.getCodePage() != 65001)
    convertAlways(m_body, 65001, cs.getCodePage());
  StringBuffer out;
  urlEncodeForm(m_body.getData(), m_body.getSize(), out);
  m_body.clear();
  m_body.append(out.getString(), out.length());
}

void MimeMessage2::setRawText(const void* data, uint32_t n) {
  m_rawText.reset();
  if (!data || !n) return;
  auto copy = std::make_shared<DataBuffer>();
  if (copy->ensureBuffer(n) && copy->append(data, n)) setRawTextIn(copy, 0, n);
}

void MimeMessage2::setRawTextIn(const std::shared_ptr<const DataBuffer>& owner, uint32_t offset,
                                uint32_t n) {
  m_rawText.reset();
  if (!owner || !n || offset > owner->getSize() || n > owner->getSize() - offset) return;
  auto raw = std::make_unique<MimeRawText>();
  raw->owner = owner;
  raw->view.borrowData(owner->getData() + offset, n);
  m_rawText = std::move(raw);
  // The bytes are the part as it stands now: a later edit below must reach it.
  unmarkEdited();
}

void MimeMessage2::unmarkEdited() {
  // Only below a marked part can a part be marked.
  if (!m_edited) return;
  std::vector<MimeMessage2*> work{this};
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    p->m_edited = false;
    for (MimeMessage2* c : p->m_parts)
      if (c && c->m_edited) work.push_back(c);
  }
}

const DataBuffer& MimeMessage2::getRawText() const {
  static const DataBuffer kNone;
  return m_rawText ? m_rawText->view : kNone;
}

void MimeMessage2::noteEdited() {
  for (MimeMessage2* p = this; p && p->isValidPart() && !p->m_edited; p = p->m_parent) {
    p->m_edited = true;
    p->m_rawText.reset();
  }
}

void MimeMessage2::noteEdited(const std::vector<MimeMessage2*>& parts) {
  for (MimeMessage2* q : parts)
    if (q) q->noteEdited();
}

void MimeMessage2::copyBodyTo(DataBuffer& out) const {
  out.clear();
  out.appendDb(m_body);
}

void MimeMessage2::takeBody(DataBuffer& out) {
  out.clear();
  out.takeData(m_body);
}

void MimeMessage2::getMimeBody8Bit(DataBuffer& out, int cp, LogBase& log) const {
  LogContextExitor ctx(log, "getMimeBody8Bit");
  if (cp == 0 || cp == 65001) {
    out.appendDb(m_body);
    return;
  }
  EncodingConvert conv;
  conv.EncConvert(65001, cp, m_body.getData(), m_body.getSize(), out, log);
}

bool MimeMessage2::isTextForOutput() const {
  int cp = m_charset.getCodePage();
  return (m_ct.m_mediaType.beginsWith("text/") ||
          m_ct.m_mediaType.containsNoCase("application/xml")) &&
         cp != 0 && cp != 65001;
}

void MimeMessage2::getMimeBodyEncodedDb(DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "getMimeBodyEncodedDb");
  DataBuffer converted;
  const DataBuffer* src = &m_body;
  if (isTextForOutput() && m_body.getSize()) {
    int cp = m_charset.getCodePage() == 20127 ? 28591 : m_charset.getCodePage();
    EncodingConvert conv;
    LogNull quiet;
    conv.EncConvert(65001, cp, m_body.getData(), m_body.getSize(), converted, quiet);
    src = &converted;
  }
  if (m_encoding.equalsNoCase("base64")) {
    appendBase64Lines(*src, out);
  } else if (m_encoding.equalsNoCase("quoted-printable")) {
    StringBuffer qp;
    ContentCoding cc;
    cc.encodeQuotedPrintable(src->getData(), src->getSize(), qp);
    out.append(qp.getString(), qp.length());
  } else {
    out.appendDb(*src);
  }
}

void MimeMessage2::getMimeBodyEncoded2(StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "getMimeBodyEncoded2");
  DataBuffer db;
  getMimeBodyEncodedDb(db, log);
  out.appendN(db.getData(), db.getSize());
}

void MimeMessage2::encodeBodyAsStored(StringBuffer& out, LogBase& log) const {
  (void)log;
  ContentCoding cc;
  if (m_encoding.equalsNoCase("base64") || (!m_encoding.equalsNoCase("quoted-printable") &&
                                            hasNul(m_body.getData(), m_body.getSize()))) {
    cc.encodeBase64(m_body.getData(), m_body.getSize(), out);
  } else if (m_encoding.equalsNoCase("quoted-printable")) {
    cc.encodeQuotedPrintable(m_body.getData(), m_body.getSize(), out);
  } else {
    out.appendN(m_body.getData(), m_body.getSize());
  }
}

namespace {

template <class Fn>
void forEachPart(MimeMessage2* root, Fn fn) {
  std::vector<MimeMessage2*> work{root};
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    if (!p || !p->isValidPart()) continue;
    if (!fn(*p)) continue;
    for (int i = p->getNumParts() - 1; i >= 0; --i) work.push_back(p->getPart(i));
  }
}

}  // namespace

void MimeMessage2::convert8Bit(LogBase& log) {
  std::vector<MimeMessage2*> converted;
  forEachPart(this, [&](MimeMessage2& p) {
    if (p.getNumParts()) return true;
    const CompactText& enc = p.m_encoding;
    bool eight = enc.equalsNoCase("8bit") || enc.equalsNoCase("binary");
    bool formData = p.m_disposition.equalsNoCase("form-data") && !enc.length();
    if (!eight && !formData) return false;
    StringBuffer lowerName;
    p.m_filename.copyTo(lowerName);
    lowerName.toLowerCase();
    bool qp = p.m_ct.m_mediaType.beginsWith("text/") || lowerName.endsWith(".txt") ||
              lowerName.endsWith(".xml") || lowerName.contains(".htm") ||
              allBelow80(p.m_body.getData(), p.m_body.getSize(), 4096);
    p.setTransferEncoding(qp ? "quoted-printable" : "base64", log);
    converted.push_back(&p);
    return false;
  });
  noteEdited(converted);
}

namespace {

// Attached messages inside attached messages are each read anew: past this
// depth the call fails rather than spend time and stack on a hostile nest.
constexpr int kMaxAttachedDepth = 32;

// Whether an attached message may hold a leaf encodeBinaryLeavesBase64
// writes base64: one declared binary or one with 8-bit bytes. Most hold
// neither and are not read.
bool mayHoldBinaryLeaf(const DataBuffer& body) {
  const unsigned char* p = body.getData();
  const uint32_t n = body.getSize();
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] >= 0x80) return true;
    if ((p[i] | 0x20) == 'b' && n - i >= 6 &&
        strncasecmp(reinterpret_cast<const char*>(p + i), "binary", 6) == 0)
      return true;
  }
  return false;
}

// Media types whose body is a whole message, header and all, which readers
// (Python's email among them) read as one: its own leaves are encoded, and it
// keeps the identity encoding that RFC 2046 asks of message/rfc822. message/news
// is the older name of message/rfc822.
bool holdsMessage(const CompactText& t) {
  return t.equalsNoCase("message/rfc822") || t.equalsNoCase("message/global") ||
         t.equalsNoCase("message/news");
}

// Whether two trees hold the same parts with the same decoded bodies, the
// parts in `encoded` of `a` written base64 in `b`: the check that the text
// written from `a` reads back as `b` with every part where it was. A text
// leaf of `encoded` without a charset is read as Latin-1 in its identity form
// and as its bytes from base64, which are the bytes it stood in: only its
// encoding is compared.
bool sameContent(const MimeMessage2& a, const MimeMessage2& b,
                 const std::unordered_set<const MimeMessage2*>& encoded) {
  std::vector<std::pair<const MimeMessage2*, const MimeMessage2*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (!x || !y || x->getNumParts() != y->getNumParts()) return false;
    if (encoded.count(x)) {
      if (!y->getTransferEncoding().equalsNoCase("base64")) return false;
      bool noCharsetText =
          x->getCharsetCodePage() == 0 && x->contentType().m_mediaType.beginsWithNoCase("text/");
      if (!noCharsetText && !x->getBodyBuffer().equals(y->getBodyBuffer())) return false;
    } else if (!x->getBodyBuffer().equals(y->getBodyBuffer())) {
      return false;
    }
    for (int i = 0; i < x->getNumParts(); ++i) work.push_back({x->getPart(i), y->getPart(i)});
  }
  return true;
}

// Whether the header line [p, e) begins a Content-Transfer-Encoding field.
bool isEncodingField(const char* p, const char* e) {
  static const char kName[] = "Content-Transfer-Encoding";
  const char* colon = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(e - p)));
  if (!colon) return false;
  const char* n = colon;
  while (n > p && (n[-1] == ' ' || n[-1] == '\t')) --n;
  return static_cast<size_t>(n - p) == sizeof kName - 1 && strncasecmp(p, kName, n - p) == 0;
}

// A leaf's header lines as they stood, its encoding fields (folded lines and
// all) left out and one declaring base64 added at the end.
void appendHeaderAsBase64(const char* h, const char* end, DataBuffer& out) {
  bool drop = false;
  bool ended = true;
  for (const char* p = h; p < end;) {
    const char* e = p;
    while (e < end && *e != '\r' && *e != '\n') ++e;
    const char* next = e + lineEndAt(e, end);
    if (*p != ' ' && *p != '\t') drop = isEncodingField(p, e);
    if (!drop) {
      out.append(p, static_cast<uint32_t>(next - p));
      ended = next > e;
    }
    p = next;
  }
  if (!ended) out.append("\r\n", 2);
  static const char kField[] = "Content-Transfer-Encoding: base64\r\n";
  out.append(kField, sizeof kField - 1);
}

// The text of an attached message with the parts of `inside` written anew
// where they stood: a leaf with its encoding field made base64 and its body
// the base64 lines of the bytes it stood in (an identity encoding: they are
// its data), an attached message with the text it was given. Every other
// byte (fields, folding, charsets, preamble, delimiters) is kept. False when
// a part has no place in the text.
bool spliceEncoded(const DataBuffer& src, const std::vector<MimeMessage2::PartSpan>& spans,
                   const std::vector<MimeMessage2::EncodedLeaf>& inside, DataBuffer& out) {
  std::unordered_map<const MimeMessage2*, const MimeMessage2::PartSpan*> where;
  where.reserve(spans.size());
  for (const auto& s : spans) where.emplace(s.part, &s);
  std::vector<std::pair<const MimeMessage2::PartSpan*, const MimeMessage2::EncodedLeaf*>> edits;
  for (const auto& c : inside) {
    auto at = where.find(c.part);
    if (at == where.end()) return false;
    edits.push_back({at->second, &c});
  }
  std::sort(edits.begin(), edits.end(),
            [](const auto& x, const auto& y) { return x.first->start < y.first->start; });
  const char* base = reinterpret_cast<const char*>(src.getData());
  uint32_t pos = 0;
  for (const auto& [span, c] : edits) {
    if (span->start < pos || span->end > src.getSize() || span->headerEnd > span->bodyStart ||
        span->bodyStart > span->end)
      return false;
    out.append(base + pos, span->start - pos);
    if (c->body) {
      out.append(base + span->start, span->bodyStart - span->start);
      out.appendDb(c->part->getBodyBuffer());
    } else {
      appendHeaderAsBase64(base + span->start, base + span->headerEnd, out);
      if (span->bodyStart > span->headerEnd)
        out.append(base + span->headerEnd, span->bodyStart - span->headerEnd);
      else
        out.append("\r\n", 2);
      DataBuffer data;
      data.append(base + span->bodyStart, span->end - span->bodyStart);
      DataBuffer lines;
      appendBase64Lines(data, lines);
      // The line break before what follows is the text's own.
      if (lines.getSize() >= 2) lines.shorten(2);
      out.appendDb(lines);
    }
    pos = span->end;
  }
  out.append(base + pos, src.getSize() - pos);
  return true;
}

// Signed bytes go as they are. Their CRLF form (lines on the wire, or what a
// signature over them covers) leaves them so unless they hold a bare CR or LF:
// in a binary part that changes its bytes, and encoding the part would break
// the signature, so such text cannot go (logged).
bool signedTextFitsCrlfForm(const DataBuffer& text, int depth, LogBase& log) {
  if (!text.hasBareLineEnd()) return true;
  DataBuffer encoded;
  if (MimeMessage2::encodeBinaryLeavesOfText(text, depth, encoded, log) && !encoded.getSize())
    return true;
  log.logError(
      "Signed text holds a binary part whose bytes its CRLF form changes (a bare CR or LF "
      "becomes CRLF), and encoded its signature would fail: encode binary parts base64 before "
      "signing.");
  return false;
}

}  // namespace

bool MimeMessage2::encodeBinaryLeavesBase64(std::vector<EncodedLeaf>& changed, bool forCrlfForm,
                                            LogBase& log) {
  return encodeBinaryLeavesAt(changed, forCrlfForm, 0, log);
}

bool MimeMessage2::encodeBinaryLeavesAt(std::vector<EncodedLeaf>& changed, bool forCrlfForm,
                                        int depth, LogBase& log) {
  auto toBase64 = [&](MimeMessage2& p) {
    auto header = std::make_unique<MimeHeader>();
    header->copyFrom(p.m_header);
    changed.push_back({&p, std::move(header), p.m_encoding, nullptr});
    p.setTransferEncoding("base64", log);
  };
  bool ok = true;
  forEachPart(this, [&](MimeMessage2& p) {
    // Signed content goes out as the bytes it was signed in.
    if (p.getRawText().getSize()) {
      if (forCrlfForm && !signedTextFitsCrlfForm(p.getRawText(), depth, log)) ok = false;
      return false;
    }
    const CompactText& t = p.m_ct.m_mediaType;
    bool inner = p.getNumParts() || t.beginsWithNoCase("multipart/");
    // A digest's part with no media type is a message (RFC 2046 section 5.1.5).
    const MimeMessage2* parent = p.getParent();
    bool digestMessage = !t.length() && !inner && parent &&
                         parent->m_ct.m_mediaType.equalsNoCase("multipart/digest");
    // Base64 is no encoding a message may take (RFC 2046 section 5.2.1).
    bool message = t.beginsWithNoCase("message/") || digestMessage;
    if (forCrlfForm && inner) return true;
    if (forCrlfForm && !message && p.m_encoding.equalsNoCase("binary")) {
      toBase64(p);
      return false;
    }
    if (forCrlfForm && (holdsMessage(t) || digestMessage) &&
        !p.m_encoding.equalsNoCase("base64") &&
        !p.m_encoding.equalsNoCase("quoted-printable")) {
      ok = p.encodeAttachedMessage(changed, depth + 1, log) && ok;
      return false;
    }
    // A leaf with no media type is text/plain (RFC 2045 section 5.2), in a
    // digest a message.
    if (!t.length() || t.beginsWithNoCase("text/") || t.equalsNoCase("message/rfc822") ||
        t.equalsNoCase("application/xml") || t.equalsNoCase("application/json"))
      return false;
    if (inner) return true;
    // Every byte is looked at: one 8-bit byte anywhere makes the leaf binary.
    if (p.m_encoding.length() && !p.m_encoding.equalsNoCase("binary")) return false;
    if (allBelow80(p.m_body.getData(), p.m_body.getSize(), 0xFFFFFFFFu)) return false;
    toBase64(p);
    return false;
  });
  return ok;
}

bool MimeMessage2::encodeBinaryLeavesOfText(const DataBuffer& src, int depth, DataBuffer& text,
                                            LogBase& log) {
  text.clear();
  if (!mayHoldBinaryLeaf(src)) return true;
  if (depth > kMaxAttachedDepth) {
    log.logError("Attached messages nest too deeply to encode their binary parts.");
    return false;
  }
  std::unique_ptr<MimeMessage2> attached(createNewObject());
  std::vector<PartSpan> spans;
  if (!attached || !attached->loadMimeSpans(src, spans, log)) {
    log.logError("A message could not be read to encode its binary parts.");
    return false;
  }
  std::vector<EncodedLeaf> inside;
  if (!attached->encodeBinaryLeavesAt(inside, true, depth, log)) return false;
  if (inside.empty()) return true;
  // The message is written as the bytes it came in, the encoded parts alone
  // written anew: what the reader does not keep (a byte its charset does not
  // map, a raw 8-bit field, a BOM) is not lost.
  std::unordered_set<const MimeMessage2*> leaves;
  for (const EncodedLeaf& c : inside)
    if (c.header) leaves.insert(c.part);
  std::unique_ptr<MimeMessage2> again(createNewObject());
  if (!spliceEncoded(src, spans, inside, text) || !again || !again->loadMimeDb(text, log) ||
      !sameContent(*attached, *again, leaves)) {
    log.logError("A message would not keep its content with its binary parts encoded.");
    text.clear();
    return false;
  }
  return true;
}

bool MimeMessage2::encodeBinaryLeavesForLines(const DataBuffer& mime, DataBuffer& encoded,
                                              LogBase& log) {
  encoded.clear();
  HeaderIndex idx(reinterpret_cast<const char*>(mime.getData()), mime.getSize());
  if (idx.count("DKIM-Signature") || idx.count("DomainKey-Signature")) {
    // Its signature covers the bytes as given: encoded, it would fail.
    if (!signedTextFitsCrlfForm(mime, 0, log)) return false;
    log.logInfo("The MIME is DKIM or DomainKey signed: it goes as it was signed.");
    return true;
  }
  if (!encodeBinaryLeavesOfText(mime, 0, encoded, log)) {
    log.logError("The MIME's binary parts cannot be encoded to go as lines.");
    return false;
  }
  if (encoded.getSize()) log.logInfo("The MIME's binary parts go base64.");
  return true;
}

bool MimeMessage2::encodeAttachedMessage(std::vector<EncodedLeaf>& changed, int depth,
                                         LogBase& log) {
  DataBuffer text;
  if (!encodeBinaryLeavesOfText(m_body, depth, text, log)) return false;
  if (!text.getSize()) return true;
  auto body = std::make_unique<DataBuffer>();
  body->takeData(m_body);
  m_body.takeData(text);
  changed.push_back({this, nullptr, m_encoding, std::move(body)});
  return true;
}

void MimeMessage2::restoreBinaryLeaves(std::vector<EncodedLeaf>& changed) {
  for (EncodedLeaf& c : changed) {
    if (!c.part->isValidPart()) continue;
    if (c.body) c.part->m_body.takeData(*c.body);
    if (c.header) c.part->m_header.copyFrom(*c.header);
    c.part->m_encoding = c.encoding;
  }
  changed.clear();
}

bool MimeMessage2::getCharsetOf8bitText(StringBuffer& out) const {
  std::vector<const MimeMessage2*> work{this};
  while (!work.empty()) {
    const MimeMessage2* p = work.back();
    work.pop_back();
    if (!p || !p->isValidPart()) continue;
    const CompactText& t = p->m_ct.m_mediaType;
    bool textual = t.beginsWithNoCase("text/") || t.equalsNoCase("application/xml") ||
                   t.equalsNoCase("application/json");
    bool eight = p->m_encoding.equalsNoCase("8bit") || p->m_encoding.equalsNoCase("binary");
    if (textual && eight && p->m_charset.getCodePage() &&
        !allBelow80(p->m_body.getData(), p->m_body.getSize(), 5000)) {
      out.append(p->m_charset.getNameStr());
      return true;
    }
    for (int i = p->getNumParts() - 1; i >= 0; --i) work.push_back(p->getPart(i));
  }
  return false;
}

void MimeMessage2::decodeUuencodedBody(LogBase& log) {
  if (!m_encoding.equalsNoCase("X-UUencode")) return;
  StringBuffer text;
  text.appendN(m_body.getData(), m_body.getSize());
  DataBuffer decoded;
  Uu uu;
  uu.decodeBody(text.getString(), false, decoded, log);
  m_body.takeData(decoded);
  setTransferEncoding("base64", log);
}

}  // namespace varnok
