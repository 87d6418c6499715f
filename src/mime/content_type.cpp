/*
 * Parses a Content-Type value into a lower-cased media type, a set of parameters held as members
 * and a list of the remaining ones, and builds the header text back from them. Loading shields
 * quoted strings, takes the leading token as the media type, then hands each parameter either to a
 * collector of RFC 2231 sections or to its member; the collected sections are decoded once all
 * parameters are read. The charset is not stored here: the caller passes a _vnCharset that loading
 * fills and building reads. A process-wide switch turns format=flowed off for loading and building
 * alike.
 */
#include "mime/content_type.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/string_bytes.h"
#include "mime/mime_field.h"
#include "mime/mime_words.h"
#include "text/content_coding.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

// Shared by all content types in the process. Relaxed order is enough, since the flag stands alone
// and publishes no other data.
std::atomic<bool> g_noFormatFlowed{false};

// The view borrows the text, so it is valid only while t lives and is unchanged.
std::string_view textOf(const CompactText& t) {
  return {t.getString(), t.length()};
}

// A token the MIME code compares with names it knows (a protocol, an
// S/MIME type): blanks at its ends are no part of it, a NUL is.
void setLowerTrimmed(CompactText& dst, const StringBuffer& v) {
  StringBuffer t;
  appendAllBytes(t, v.getString(), v.length());
  t.toLowerCase();
  t.trimWhitespace();
  dst.setSb(t);
}

// The value is taken by its length: a NUL is a byte of it.
void appendQuotedParam(StringBuffer& out, const char* name, std::string_view value) {
  out.appendChar(' ');
  size_t n = std::strlen(name);
  // For example title* with the value utf-8''a%20b goes out as it came; quoting or escaping it
  // again would change its meaning. The test of n keeps an empty name from being read at index -1.
  if (n && name[n - 1] == '*') {  // an RFC 2231 value read from a header, kept as it stood
    out.append2(name, "=");
    out.appendN(value.data(), static_cast<uint32_t>(value.size()));
  } else
    appendMimeParameter(out, name, value);
  out.appendChar(';');
}

// Bytes from 0x80 up pass, so UTF-8 text goes into the quoted form as it is. A quote, a backslash
// or a control character, tab included, calls for the percent form. An empty value passes and is
// written as a pair of quotes.
bool quotedStringCarries(std::string_view v) {
  for (char ch : v) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// NUL is ruled out first because strchr also finds the terminator of its string and would report
// NUL as a member.
bool isAttributeChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr("!#$&+-.^_`|~", c));
}

void appendBareParam(StringBuffer& out, const char* name, const char* value) {
  out.append3(" ", name, "=");
  out.append2(value, ";");
}

// The RFC 2231 sections (name*, name*0, name*0*, name*1*, ...) of the
// parameters the content type keeps, joined in section order and decoded
// once all are read.
class StarParams {
 public:
  // Takes `name`'s value when it is such a section.
  bool take(const StringBuffer& name, const StringBuffer& value) {
    // False means the parameter is not a section, and the caller then treats it as a plain one.
    // name* is section 0 and encoded, name*1 is section 1 and plain, name*1* is section 1 and
    // encoded, and name*x is no section.
    const char* n = name.getString();
    const char* star = std::strchr(n, '*');
    if (!star) return false;
    const char* base = nullptr;
    // Length and letters both have to match, so filename* is not taken for name. base points into
    // kBases, which is why sections can keep the bare pointer.
    for (const char* b : kBases)
      if (std::strlen(b) == static_cast<size_t>(star - n) && strncasecmp(n, b, star - n) == 0)
        base = b;
    if (!base) return false;
    Section sec{base, 0, true, std::string(value.getString(), value.length())};
    const char* p = star + 1;
    if (*p) {
      if (*p < '0' || *p > '9') return false;
      long index = 0;
      // All digits are read, but the number stops growing once it reaches 10000. The largest
      // result is 99999, so a long run of digits cannot overflow.
      for (; *p >= '0' && *p <= '9'; ++p)
        if (index < 10000) index = index * 10 + (*p - '0');
      sec.index = static_cast<int>(index);
      sec.encoded = *p == '*';
      if (sec.encoded) ++p;
      if (*p) return false;
    }
    m_sections.push_back(std::move(sec));
    return true;
  }

  bool has(const char* base) const {
    for (const Section& s : m_sections)
      if (std::strcmp(s.base, base) == 0) return true;
    return false;
  }

  // The decoded value of `base`; false when none of its sections was seen.
  bool decoded(const char* base, StringBuffer& out, LogBase& log) const {
    out.clear();
    std::vector<const Section*> mine;
    for (const Section& s : m_sections)
      if (std::strcmp(s.base, base) == 0) mine.push_back(&s);
    if (mine.empty()) return false;
    // Sections may arrive in any order in the header; those with the same number keep the order
    // they came in.
    std::stable_sort(mine.begin(), mine.end(),
                     [](const Section* a, const Section* b) { return a->index < b->index; });
    // One text for decodeStarEncoded: charset'language' first (empty when the
    // first section gives none), encoded sections as they stand, a plain
    // section's '%' escaped so that it survives the percent decoding.
    std::string joined;
    const Section& first = *mine.front();
    if (!first.encoded || std::count(first.value.begin(), first.value.end(), '\'') < 2)
      joined = "''";
    // Section 0 encoded as utf-8''a%20 and section 1 plain as b%c join to utf-8''a%20b%25c, which
    // decodes to "a b%c". Unescaped, the plain percent sign would be taken for the start of an
    // escape.
    for (const Section* s : mine) {
      if (s->encoded) {
        joined += s->value;
        continue;
      }
      for (char c : s->value) joined += c == '%' ? std::string("%25") : std::string(1, c);
    }
    StringBuffer text, cs;
    appendAllBytes(text, joined.data(), static_cast<uint32_t>(joined.size()));
    return decodeStarEncoded(text, nullptr, out, cs, log);
  }

 private:
  static constexpr const char* kBases[] = {"boundary", "charset", "protocol", "micalg", "name"};
  struct Section {
    const char* base;
    int index;
    bool encoded;
    std::string value;
  };
  std::vector<Section> m_sections;
};

// Skips blanks and comments: "(" to the matching ")", nested comments and
// backslash-quoted characters included. An unclosed comment is not skipped.
const char* skipBlanksAndComments(const char* p, const char* end) {
  // In "(a (b) c) text" the depth goes 1, 2, 1, 0, and the scan resumes after the last bracket,
  // ready for more blanks or another comment. For an unclosed comment the pointer stays on its
  // "(", where leadingToken stops at once and gives an empty token.
  for (;;) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    if (p == end || *p != '(') return p;
    int depth = 0;
    const char* q = p;
    for (; q < end; ++q) {
      if (*q == '\\' && q + 1 < end)
        ++q;
      else if (*q == '(')
        ++depth;
      else if (*q == ')' && --depth == 0)
        break;
    }
    if (q == end) return p;
    p = q + 1;
  }
}

// Which of the parameters the content type keeps in members of its own the
// name is, or -1.
int knownParamIndex(const StringBuffer& name) {
  // The position in this table is the bit number in the seen mask of loadFromHeaderValue, so the
  // table may not outgrow the bits of an unsigned.
  static const char* const kKnown[] = {"protocol",   "micalg",      "boundary", "charset",
                                       "smime-type", "report-type", "name",     "type"};
  for (int i = 0; i < static_cast<int>(std::size(kKnown)); ++i)
    if (name.equalsNoCase(kKnown[i])) return i;
  return -1;
}

}  // namespace

// "(x) text/html; charset=a" gives text/html. The result points into value, and
// loadFromHeaderValue relies on that to go on reading where the token ends.
std::string_view leadingToken(std::string_view value) {
  const char* end = value.data() + value.size();
  const char* s = skipBlanksAndComments(value.data(), end);
  const char* p = s;
  while (p < end && *p != ';' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '(')
    ++p;
  return {s, static_cast<size_t>(p - s)};
}

// Writes no blank before and no semicolon after; callers add them. A name parameter with the value
// a"b becomes name*=utf-8''a%22b. Bytes are escaped as they stand under the utf-8 label, so the
// value has to be UTF-8.
void appendMimeParameter(StringBuffer& out, const char* name, std::string_view value) {
  if (quotedStringCarries(value)) {
    out.append2(name, "=\"");
    out.appendN(value.data(), static_cast<uint32_t>(value.size()));
    out.appendChar('"');
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  out.append2(name, "*=utf-8''");
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (isAttributeChar(c)) {
      out.appendChar(ch);
      continue;
    }
    char esc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.appendN(esc, 3);
  }
}

bool noFormatFlowed() {
  return g_noFormatFlowed.load(std::memory_order_relaxed);
}

void setNoFormatFlowed(bool on) {
  g_noFormatFlowed.store(on, std::memory_order_relaxed);
}

void _vnContentType::clear() {
  for (CompactText* t : {&m_mediaType, &m_name, &m_protocol, &m_micalg, &m_boundary, &m_smimeType,
                         &m_type, &m_reportType})
    t->clear();
  m_otherParams.reset();
  // The flag comes back on unless the process-wide switch forbids it.
  m_formatFlowed = !noFormatFlowed();
}

void _vnContentType::copyFrom(const _vnContentType& o) {
  m_mediaType = o.m_mediaType;
  m_name = o.m_name;
  m_protocol = o.m_protocol;
  m_micalg = o.m_micalg;
  m_boundary = o.m_boundary;
  m_smimeType = o.m_smimeType;
  m_type = o.m_type;
  m_reportType = o.m_reportType;
  m_formatFlowed = o.m_formatFlowed;
  m_otherParams.reset();
  // The list is copied, not shared, so later changes to one object do not reach the other.
  if (o.m_otherParams) m_otherParams = std::make_unique<OtherParams>(*o.m_otherParams);
}

// The result is not success or failure: it tells whether boundary, charset, protocol or micalg
// came in an RFC 2231 form. An RFC 2231 name alone gives false, as does an empty value, which
// leaves both the object and charset cleared.
bool _vnContentType::loadFromHeaderValue(std::string_view value, _vnCharset& charset,
                                         LogBase& log) {
  charset.clear();
  clear();
  if (value.empty()) return false;
  ParamString ps;
  ps.setString(value, true);
  const StringBuffer& shielded = ps.getString();
  const char* end = shielded.getString() + shielded.length();
  std::string_view token = leadingToken(std::string_view(shielded.getString(), shielded.length()));
  StringBuffer media;
  media.appendN(token.data(), static_cast<uint32_t>(token.size()));
  const char* p = skipBlanksAndComments(token.data() + token.size(), end);
  // Lower case is a rule others build on: buildHeaderValue compares the media type with
  // case-sensitive calls such as equals and beginsWith.
  media.toLowerCase();
  media.removeChar(' ');
  media.removeChar('\t');
  storeMimeText(m_mediaType, media);
  while (p < end && (*p == ';' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
  StringBuffer rest;
  appendAllBytes(rest, p, static_cast<uint32_t>(end - p));
  // Blanks can go from the whole rest because quoted values are shielded at this point;
  // eachShieldedParam gets ps along with the text to bring them back.
  rest.removeChar(' ');
  rest.removeChar('\t');

  StarParams stars;
  bool plainCharset = false;
  // Of a parameter given twice the first counts, as mail readers take it.
  unsigned seen = 0;
  auto one = [&](const StringBuffer& name, const StringBuffer& val) {
    // Sections are tried first and skip the duplicate test, since several parts of one parameter
    // are expected.
    if (stars.take(name, val)) return true;
    if (int k = knownParamIndex(name); k >= 0) {
      // With boundary=a; boundary=b the first sets its bit and the second returns here, so a
      // stays. Names outside the table have no bit and are stored as often as they occur.
      if (seen & (1u << k)) return true;
      seen |= 1u << k;
    }
    // Kept apart from charset, which would not show that a name was given if setByName did not
    // know it.
    if (name.equalsNoCase("charset")) plainCharset = true;
    if (name.equalsNoCase("protocol"))
      setLowerTrimmed(m_protocol, val);
    else if (name.equalsNoCase("micalg"))
      setLowerTrimmed(m_micalg, val);
    else if (name.equalsNoCase("boundary"))
      m_boundary.setSb(val);
    else if (name.equalsNoCase("charset"))
      charset.setByName(val.getString());
    else if (name.equalsNoCase("smime-type"))
      setLowerTrimmed(m_smimeType, val);
    else if (name.equalsNoCase("report-type"))
      setLowerTrimmed(m_reportType, val);
    else if (name.equalsNoCase("name"))
      m_name.setSb(val);
    else if (name.equalsNoCase("type"))
      setLowerTrimmed(m_type, val);
    else if (name.beginsWithNoCase("format") && val.beginsWithNoCase("flowed"))
      m_formatFlowed = !noFormatFlowed();
    else {
      if (!m_otherParams) m_otherParams = std::make_unique<OtherParams>();
      m_otherParams->emplace_back(std::string(name.getString(), name.length()),
                                  std::string(val.getString(), val.length()));
    }
    return true;
  };
  eachShieldedParam(ps, rest.getString(), rest.getString() + rest.length(), one);
  // RFC 2231 forms: a name given so replaces a plain one; the others serve
  // where no plain value was given. Either way they are consumed, so the
  // header written back carries one plain parameter.
  StringBuffer decoded;
  if (stars.decoded("name", decoded, log)) m_name.setSb(decoded);
  if (!m_boundary.length() && stars.decoded("boundary", decoded, log)) m_boundary.setSb(decoded);
  if (!m_protocol.length() && stars.decoded("protocol", decoded, log))
    setLowerTrimmed(m_protocol, decoded);
  if (!m_micalg.length() && stars.decoded("micalg", decoded, log))
    setLowerTrimmed(m_micalg, decoded);
  if (!plainCharset && stars.decoded("charset", decoded, log)) {
    decoded.trimWhitespace();
    charset.setByName(decoded.getString());
  }
  return stars.has("boundary") || stars.has("charset") || stars.has("protocol") ||
         stars.has("micalg");
}

// Each parameter is written with a closing semicolon, and the last one is cut off at the end. A
// text/plain type with charset utf-8, the name a.txt and flowed format gives text/plain;
// charset=utf-8; name="a.txt"; format=flowed. The text is appended to out, which is not cleared.
void _vnContentType::buildHeaderValue(StringBuffer& out, const _vnCharset& charset,
                                      bool usAsciiDefault, bool textOnlyCharset, LogBase& log) {
  (void)log;
  StringBuffer value;
  m_mediaType.appendTo(value);
  // Works on a copy, so the us-ascii default below does not reach the caller's charset.
  _vnCharset cs(charset);
  if (usAsciiDefault && !cs.getCodePage() && m_mediaType.beginsWithNoCase("text") &&
      !m_mediaType.containsNoCase("rfc822-headers"))
    cs.setByName("us-ascii");
  if (cs.getCodePage()) {
    // With textOnlyCharset set, an application/json type loses its charset while text, message and
    // multipart/signed types keep theirs.
    bool allowed = m_mediaType.beginsWith("text") || m_type.beginsWith("text") ||
                   m_mediaType.contains("multipart/signed") || m_mediaType.beginsWith("message");
    if (!textOnlyCharset || allowed) value.append2("; charset=", cs.getNameStr());
  }
  value.appendChar(';');
  if (m_type.length() && !m_mediaType.contains("multipart"))
    appendQuotedParam(value, "type", textOf(m_type));
  if (m_reportType.length() && m_mediaType.equals("multipart/report"))
    appendQuotedParam(value, "report-type", textOf(m_reportType));
  if (m_boundary.length()) appendQuotedParam(value, "boundary", textOf(m_boundary));
  if (m_name.length()) appendQuotedParam(value, "name", textOf(m_name));
  if (m_protocol.length()) appendQuotedParam(value, "protocol", textOf(m_protocol));
  if (m_micalg.length()) appendBareParam(value, "micalg", m_micalg.getString());
  if (m_smimeType.length()) appendBareParam(value, "smime-type", m_smimeType.getString());
  if (m_formatFlowed && noFormatFlowed()) m_formatFlowed = false;
  if (m_formatFlowed && m_mediaType.equalsNoCase("text/plain") && !value.contains("flowed"))
    value.append(" format=flowed;");
  if (m_otherParams)
    for (const auto& [n, v] : *m_otherParams) appendQuotedParam(value, n.c_str(), v);
  value.trimWhitespace();
  // Without parameters the value is just the media type and the semicolon added above, so
  // text/html; comes out as text/html.
  if (value.lastChar() == ';') value.shorten(1);
  value.trimWhitespace();
  out.appendSb(value);
}

}  // namespace varnok
