#include "mime/mime_field.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "core/log_base.h"
#include "core/string_bytes.h"
#include "mime/header_text.h"
#include "mime/mime_words.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

const char* const kAddressFields[] = {
    "to",          "cc",          "bcc",       "from",      "sender",     "reply-to",
    "return-path", "resent-from", "resent-to", "resent-cc", "resent-bcc", "VNX-Bounce-Address"};

bool isAddressFieldName(const StringBuffer& name) {
  for (const char* n : kAddressFields)
    if (name.equalsNoCase(n)) return true;
  return false;
}

bool isAttributeFieldName(const StringBuffer& name) {
  return name.equalsNoCase("content-type") || name.equalsNoCase("content-location") ||
         name.equalsNoCase("content-disposition");
}

// Removes every CR, then every LF; the whitespace that began each
// continuation line stays.
void unfold(StringBuffer& value) {
  if (!value.containsChar('\r') && !value.containsChar('\n')) return;
  value.removeChar('\r');
  value.removeChar('\n');
}

// Tabs between the parts of a parameter list become blanks; a quoted
// string keeps its tabs, as they are bytes of the value (a boundary or a
// filename holding one).
void blankTabsOutsideQuotes(StringBuffer& value) {
  if (!value.containsChar('\t')) return;
  StringBuffer out;
  const char* p = value.getString();
  bool quoted = false;
  for (uint32_t i = 0; i < value.length(); ++i) {
    char c = p[i];
    if (quoted && c == '\\' && i + 1 < value.length()) {
      out.appendChar(c);
      out.appendChar(p[++i]);
      continue;
    }
    if (c == '"') quoted = !quoted;
    out.appendChar(c == '\t' && !quoted ? ' ' : c);
  }
  value.setSb(out);
}

bool isTrimByte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void setTrimmedName(StringBuffer& out, const char* p, uint32_t n) {
  while (n && isTrimByte(*p)) ++p, --n;
  while (n && isTrimByte(p[n - 1])) --n;
  out.clear();
  out.appendN(p, n);
}

}  // namespace

MimeField::Kind MimeField::kindOfName(const char* name, uint32_t n) {
  StringBuffer trimmed;
  setTrimmedName(trimmed, name, n);
  return isAddressFieldName(trimmed)     ? kAddresses
         : isAttributeFieldName(trimmed) ? kAttributes
                                         : kText;
}

bool hasEncodedWords(const StringBuffer& value) {
  if (!value.containsChar('?')) return false;
  return value.contains("?Q?") || value.contains("?B?") || value.contains("?q?") ||
         value.contains("?b?");
}

bool containsEncodedWordMarker(const char* text, uint32_t n) {
  if (!text || n < 4) return false;
  for (uint32_t i = 0; i + 3 < n; ++i) {
    if (text[i] != '?') continue;
    char c = text[i + 1];
    if ((c == 'B' || c == 'Q' || c == 'b' || c == 'q') && text[i + 2] == '?') return true;
    ++i;
  }
  return false;
}

bool hasIso2022Marker(const char* text, uint32_t n) {
  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (text[i] == '(' && text[i + 1] == 'B') return true;
    if (text[i] == '$' && text[i + 1] == ')') return true;
  }
  return false;
}

MimeField::~MimeField() {
  m_fieldStamp = 0;
}

MimeField* MimeField::createNew() {
  return new (std::nothrow) MimeField();
}

void MimeField::mfSetContents(const char* name, const char* value, const MimeControl& control,
                              LogBase& log) {
  if (!isValidField()) return;
  StringBuffer n, v;
  setTrimmedName(n, name ? name : "", name ? static_cast<uint32_t>(strlen(name)) : 0);
  v.setString(value ? value : "");
  postProcess(n, v, control, log);
}

bool MimeField::mfSetContentsSb(const StringBuffer& line, const MimeControl& control,
                                LogBase& log) {
  if (!isValidField()) return false;
  m_mfName.clear();
  m_value.clear();
  const char* s = line.getString();
  const char* colon = static_cast<const char*>(memchr(s, ':', line.length()));
  if (!colon) return false;
  StringBuffer n, v;
  setTrimmedName(n, s, static_cast<uint32_t>(colon - s));
  const char* p = colon + 1;
  const char* end = s + line.length();
  if (p < end && (*p == ' ' || *p == '\t')) ++p;
  appendAllBytes(v, p, static_cast<uint32_t>(end - p));
  postProcess(n, v, control, log);
  return true;
}

void MimeField::setMfPostProcess(const MimeControl& control, LogBase& log) {
  if (!isValidField()) return;
  StringBuffer n, v;
  m_mfName.copyTo(n);
  m_value.copyTo(v);
  postProcess(n, v, control, log);
}

void MimeField::postProcess(StringBuffer& name, StringBuffer& value, const MimeControl& control,
                            LogBase& log) {
  m_fieldKind = kText;
  m_allowEncoding = !control.m_httpMode;
  m_allowFolding = !control.m_httpMode;
  bool isAddress = !control.m_httpMode && isAddressFieldName(name);

  if (value.contains("name*0=") && (value.contains("?B?") || value.contains("?Q?")))
    combineStarQB(value, value.contains("filename*0=") ? "filename" : "name", log);

  if (hasEncodedWords(value)) {
    m_allowEncoding = true;
    if (!isAddress) {
      QB_DecodeToUtf8(value, log);
      unfold(value);
    }
  } else if (!isAddress) {
    unfold(value);
  }

  name.replaceAnyOf5(kNameBytesReadAsDash, '-');

  if (control.m_reportMode &&
      (name.equalsNoCase("received") || name.equalsNoCase("dkim-signature") ||
       name.equalsNoCase("domainkey-signature")))
    value.collapseWhitespace();

  m_fieldKind = kText;
  if (!control.m_httpMode) {
    if (isAddress) {
      m_fieldKind = kAddresses;
    } else if (isAttributeFieldName(name)) {
      m_fieldKind = kAttributes;
      blankTabsOutsideQuotes(value);
    }
  }

  if (m_allowEncoding &&
      (name.equalsNoCase("received") || name.equalsNoCase("content-transfer-encoding"))) {
    m_allowEncoding = false;
    m_allowFolding = false;
    value.replaceChar('\t', ' ');
  }
  if (m_allowFolding && name.equalsNoCase("user-agent")) m_allowFolding = false;
  value.trimWhitespace();
  storeMimeText(m_mfName, name);
  storeMimeText(m_value, value);
}

void MimeField::combineStarQB(StringBuffer& value, const char* paramName, LogBase& log) {
  if (!paramName) return;
  LogContextExitor ctx(log, "combineStarQB");
  std::string v(value.getString(), value.length());
  size_t semi = v.find(';');
  if (semi == std::string::npos) return;
  size_t searchFrom = semi + 1;
  // The pieces name*0="..", name*1="..", ... are taken out of the value, and
  // one name=".." holding their contents goes where the first stood.
  std::string joined = std::string(paramName) + "=\"";
  size_t firstAt = std::string::npos;
  for (int i = 0; i < 100; ++i) {
    std::string key = std::string(paramName) + "*" + std::to_string(i) + "=";
    size_t hit = v.find(key, searchFrom);
    if (hit == std::string::npos) break;
    size_t q1 = v.find('"', hit);
    size_t q2 = q1 == std::string::npos ? q1 : v.find('"', q1 + 1);
    if (q2 == std::string::npos) {
      if (i == 0) return;
      break;
    }
    joined.append(v, q1 + 1, q2 - q1 - 1);
    v.erase(hit, q2 + 1 - hit);
    if (i == 0)
      firstAt = hit;
    else if (hit < firstAt)
      firstAt = q2 + 1 <= firstAt ? firstAt - (q2 + 1 - hit) : hit;
    if (v.compare(firstAt, 2, " ;") == 0) v.erase(firstAt, 1);
  }
  if (firstAt == std::string::npos) return;
  joined += '"';
  v.insert(firstAt, joined);
  value.clear();
  value.appendN(v.data(), static_cast<uint32_t>(v.size()));
}

void MimeField::setValueSb(const StringBuffer& value) {
  storeMimeText(m_value, value);
}

MimeField* MimeField::clone() const {
  if (!isValidField()) return nullptr;
  MimeField* f = createNew();
  if (!f) return nullptr;
  f->m_allowFolding = m_allowFolding;
  f->m_allowEncoding = m_allowEncoding;
  f->m_fieldKind = m_fieldKind;
  f->m_mfName = m_mfName;
  f->m_value = m_value;
  return f;
}

int MimeField::getSize() const {
  if (!isValidField()) return 0;
  return static_cast<int>(m_mfName.length() + m_value.length() + 4);
}

bool MimeField::nameEquals(const char* name) const {
  return isValidField() && name && m_mfName.equalsNoCase(name);
}

void MimeField::logValue(LogBase& log) const {
  if (isValidField()) log.logData("mimeFieldValue", m_value.getString());
}

namespace {

// "[[" follows, blanks between and before its brackets left out.
bool looksLikePlaceholder(const char* p, const char* end) {
  for (int brackets = 0; brackets < 2; ++brackets) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p == end || *p++ != '[') return false;
  }
  return true;
}

}  // namespace

void ParamString::setString(std::string_view value, bool unescape) {
  m_shielded.clear();
  m_pieces.clear();
  const char* text = value.data();
  size_t n = value.size();
  if (!n || n > 100000000) return;
  auto placeholder = [&] {
    m_shielded.append("<[[");
    m_shielded.appendInt(static_cast<int>(m_pieces.size()));
    m_shielded.append("]]>");
  };
  for (size_t i = 0; i < n;) {
    char c = text[i];
    if (c == '<' && looksLikePlaceholder(text + i + 1, text + n)) {
      // A "<" of the text that would read as a placeholder, even once the
      // caller drops the blanks, stands for itself.
      placeholder();
      m_pieces.push_back({"<", "<", false});
      ++i;
      continue;
    }
    if (c != '"') {
      m_shielded.appendChar(c);
      ++i;
      continue;
    }
    // A quoted string ends at its closing quote, or at a line break (dropped)
    // or the end of the text.
    Piece piece;
    size_t start = i++;
    while (i < n && text[i] != '"' && text[i] != '\r' && text[i] != '\n') {
      char q = text[i++];
      if (unescape && q == '\\') {
        if (i >= n) break;
        char next = text[i++];
        if (next != '"') piece.content += '\\';
        piece.content += next;
      } else {
        piece.content += q;
      }
    }
    size_t stop = i < n && text[i] == '"' ? i + 1 : i;
    piece.text.assign(text + start, stop - start);
    if (i < n) ++i;
    placeholder();
    m_pieces.push_back(std::move(piece));
  }
}

void ParamString::blankless(StringBuffer& out) const {
  out.clear();
  appendAllBytes(out, m_shielded.getString(), m_shielded.length());
  out.removeChar(' ');
  out.removeChar('\t');
}

const char* ParamString::getParam(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_pieces.size() || !m_pieces[index].quoted)
    return nullptr;
  return m_pieces[index].content.c_str();
}

const ParamString::Piece* ParamString::pieceAt(const char* p, const char* end, size_t& len) const {
  if (end - p < 7 || memcmp(p, "<[[", 3) != 0) return nullptr;
  const char* q = p + 3;
  size_t index = 0;
  while (q < end && *q >= '0' && *q <= '9' && index < m_pieces.size())
    index = index * 10 + static_cast<size_t>(*q++ - '0');
  if (q == p + 3 || index >= m_pieces.size() || end - q < 3 || memcmp(q, "]]>", 3) != 0)
    return nullptr;
  len = static_cast<size_t>(q + 3 - p);
  return &m_pieces[index];
}

void ParamString::resolve(const StringBuffer& value, StringBuffer& out) const {
  out.clear();
  const char* p = value.getString();
  const char* end = p + value.length();
  size_t len = 0;
  const Piece* only = pieceAt(p, end, len);
  if (only && len == value.length()) {
    const std::string& whole = only->quoted ? only->content : only->text;
    appendAllBytes(out, whole.data(), static_cast<uint32_t>(whole.size()));
    return;
  }
  while (p < end) {
    const char* at = static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), "<[[", 3));
    const char* stop = at ? at : end;
    appendAllBytes(out, p, static_cast<uint32_t>(stop - p));
    if (!at) break;
    const Piece* piece = pieceAt(at, end, len);
    if (!piece) {
      // Not one of ours (a caller's value cut inside one): kept as it is.
      out.appendN(at, 3);
      p = at + 3;
      continue;
    }
    appendAllBytes(out, piece->text.data(), static_cast<uint32_t>(piece->text.size()));
    p = at + len;
  }
}

}  // namespace varnok
