#include "mime/mime_field.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "core/log_base.h"
#include "mime/mime_words.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

const char* const kAddressFields[] = {"to",          "cc",        "bcc",        "from",
                                      "sender",      "reply-to",  "return-path", "resent-from",
                                      "resent-to",   "resent-cc", "resent-bcc", "VNX-Bounce-Address"};

bool isAddressFieldName(const StringBuffer& name) {
  for (const char* n : kAddressFields)
    if (name.equalsNoCase(n)) return true;
  return false;
}

// Removes every CR, then every LF; the whitespace that began each
// continuation line stays.
void unfold(StringBuffer& value) {
  if (!value.containsChar('\r') && !value.containsChar('\n')) return;
  value.removeChar('\r');
  value.removeChar('\n');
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
  v.appendN(p, static_cast<uint32_t>(end - p));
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

  name.replaceAnyOf5(" <>\"'", '-');

  if (control.m_reportMode &&
      (name.equalsNoCase("received") || name.equalsNoCase("dkim-signature") ||
       name.equalsNoCase("domainkey-signature")))
    value.collapseWhitespace();

  m_fieldKind = kText;
  if (!control.m_httpMode) {
    if (isAddress) {
      m_fieldKind = kAddresses;
    } else if (name.equalsNoCase("content-type") || name.equalsNoCase("content-location") ||
               name.equalsNoCase("content-disposition")) {
      m_fieldKind = kAttributes;
      value.replaceChar('\t', ' ');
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
  StringBuffer copy;
  copy.setSb(value);
  const char* semi = strchr(copy.getString(), ';');
  if (!semi) return;
  uint32_t searchFrom = static_cast<uint32_t>(semi - copy.getString()) + 1;

  StringBuffer joined;
  joined.append2(paramName, "=\"");
  auto finish = [&]() {
    joined.appendChar('"');
    value.replaceFirst("NAME_RESULT", joined.getString(), false);
  };
  for (int i = 0; i < 100; ++i) {
    StringBuffer key;
    key.append2(paramName, "*");
    key.appendInt(i);
    key.appendChar('=');
    const char* hit = strstr(copy.getString() + searchFrom, key.getString());
    if (!hit) {
      finish();
      return;
    }
    const char* q1 = strchr(hit, '"');
    const char* q2 = q1 ? strchr(q1 + 1, '"') : nullptr;
    if (!q1 || !q2) {
      if (i > 0) finish();
      return;
    }
    StringBuffer piece;
    piece.appendN(hit, static_cast<uint32_t>(q2 + 1 - hit));
    value.replaceFirst(piece.getString(), i == 0 ? "NAME_RESULT" : "", false);
    value.replaceFirst("NAME_RESULT ;", "NAME_RESULT;", false);
    if (q2 > q1 + 1) joined.appendN(q1 + 1, static_cast<uint32_t>(q2 - q1 - 1));
  }
  finish();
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

void ParamString::setString(const char* text, bool unescape) {
  m_shielded.clear();
  m_pieces.removeAllObjects();
  if (!text || !*text) return;
  size_t n = strlen(text);
  if (n > 100000000) return;
  bool inQuote = false;
  int count = 0;
  StringBuffer* piece = nullptr;
  auto close = [&]() {
    m_shielded.appendInt(count);
    m_shielded.append("]]>");
    m_pieces.appendSb(piece);
    piece = nullptr;
    ++count;
    inQuote = false;
  };
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (!inQuote) {
      if (c == '"') {
        piece = StringBuffer::createNewObject();
        if (!piece) return;
        m_shielded.append("<[[");
        inQuote = true;
      } else {
        m_shielded.appendChar(c);
      }
      continue;
    }
    if (unescape && c == '\\') {
      if (i + 1 >= n) break;
      char next = text[++i];
      if (next != '"') piece->appendChar('\\');
      piece->appendChar(next);
    } else if (c == '"' || c == '\r' || c == '\n') {
      close();
    } else {
      piece->appendChar(c);
    }
  }
  if (inQuote) close();
}

const char* ParamString::getParam(int index) const {
  if (index < 0 || index >= m_pieces.getSize()) return nullptr;
  return m_pieces.getStringAt(index);
}

void ParamString::resolve(const StringBuffer& value, StringBuffer& out) const {
  out.clear();
  if (!value.beginsWith("<[[")) {
    out.setSb(value);
    return;
  }
  const char* p = getParam(atoi(value.getString() + 3));
  if (p) out.append(p);
}

}  // namespace varnok
