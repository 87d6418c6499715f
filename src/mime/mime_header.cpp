#include "mime/mime_header.h"

#include <strings.h>

#include <cstring>

#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_bytes.h"
#include "crypto/random.h"

namespace varnok {

namespace {

bool isBlankValue(const char* v) {
  for (; *v; ++v)
    if (*v != ' ' && *v != '\t' && *v != '\r' && *v != '\n') return false;
  return true;
}

bool isContentField(const MimeField& f) {
  return f.nameEquals("content-type") || f.nameEquals("content-disposition") ||
         f.nameEquals("content-transfer-encoding");
}

bool nameInList(const MimeField& f, const char* const* names, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (f.nameEquals(names[i])) return true;
  return false;
}

// A name with a line break or a colon could start a header line of its own;
// such names are never set.
bool isUsableFieldName(const char* name) {
  if (!name || !*name) return false;
  return !strpbrk(name, "\r\n:");
}

}  // namespace

bool isSecretHeaderName(const char* name, uint32_t n) {
  static const char* const kSecret[] = {"authorization", "proxy-authorization", "cookie",
                                        "set-cookie"};
  for (const char* s : kSecret)
    if (strlen(s) == n && strncasecmp(s, name, n) == 0) return true;
  return false;
}

void logHeaderFieldSafely(LogBase& log, const char* dataName, const StringBuffer& line) {
  const char* s = line.getString();
  const char* colon = strchr(s, ':');
  if (colon) {
    uint32_t n = static_cast<uint32_t>(colon - s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
    if (isSecretHeaderName(s, n)) {
      StringBuffer masked;
      masked.appendN(s, static_cast<uint32_t>(colon - s));
      masked.append(": ***");
      log.logData(dataName, masked.getString());
      return;
    }
  }
  log.logData(dataName, s);
}

void generateBoundary(StringBuffer& out) {
  out.clear();
  out.append("------------");
  for (int i = 0; i < 12; ++i) {
    out.appendChar('0');
    out.appendChar(static_cast<char>('0' + randomIntInRange(0, 9)));
  }
}

MimeField* MimeHeader::getFieldAt(int index) const {
  if (index < 0 || index >= getNumFields()) return nullptr;
  MimeField* f = m_fields[index].get();
  return f->isValidField() ? f : nullptr;
}

bool MimeHeader::getFieldNameByIndex(int index, StringBuffer& out) const {
  MimeField* f = getFieldAt(index);
  return f && f->name().appendTo(out);
}

bool MimeHeader::getFieldValueByIndex(int index, StringBuffer& out) const {
  MimeField* f = getFieldAt(index);
  return f && f->value().appendTo(out);
}

MimeField* MimeHeader::getFieldByName(const char* name) const {
  if (!name || !*name) return nullptr;
  for (const auto& f : m_fields)
    if (f->nameEquals(name)) return f.get();
  return nullptr;
}

bool MimeHeader::hasField(const char* name) const {
  return getFieldByName(name) != nullptr;
}

bool MimeHeader::hasFieldWithValue(const char* name, const char* value) const {
  if (!name || !*name || !value) return false;
  for (const auto& f : m_fields)
    if (f->nameEquals(name) && f->value().equalsNoCase(value)) return true;
  return false;
}

bool MimeHeader::hasFieldMatching(const char* name, const char* pattern, bool ignoreCase) const {
  if (!name || !*name || !pattern) return false;
  for (const auto& f : m_fields)
    if (f->nameEquals(name) && wildcardMatch(f->value().getString(), pattern, !ignoreCase))
      return true;
  return false;
}

bool MimeHeader::getFieldValue(const char* name, StringBuffer& out) const {
  MimeField* f = getFieldByName(name);
  return f && f->value().appendTo(out);
}

bool MimeHeader::getFieldValueN(const char* name, uint32_t nameLen, StringBuffer& out) const {
  if (!name) return false;
  StringBuffer n;
  n.appendN(name, nameLen);
  return getFieldValue(n.getString(), out);
}

bool MimeHeader::getFieldAttribute(const char* fieldName, const char* paramName,
                                   StringBuffer& out, LogBase& log) const {
  (void)log;
  out.clear();
  if (!fieldName || !paramName) return false;
  MimeField* f = getFieldByName(fieldName);
  if (!f) return false;
  // The walk the content type's own parameters take: quoted strings
  // shielded, blanks outside them dropped, each value its bytes.
  StringBuffer whole;
  f->value().copyTo(whole);
  ParamString ps;
  ps.setString(std::string_view(whole.getString(), whole.length()), true);
  StringBuffer s;
  ps.blankless(s);
  const char* p = s.getString();
  const char* end = p + s.length();
  // A first piece without '=' is the field's main value (a media type).
  const char* semi = static_cast<const char*>(memchr(p, ';', s.length()));
  const char* eq = static_cast<const char*>(memchr(p, '=', s.length()));
  if (semi && (!eq || semi < eq)) p = semi;
  bool found = false;
  eachShieldedParam(ps, p, end, [&](const StringBuffer& name, const StringBuffer& val) {
    if (!name.equalsNoCase(paramName)) return true;
    appendAllBytes(out, val.getString(), val.length());
    found = true;
    return false;
  });
  return found;
}

int MimeHeader::getTotalSize() const {
  int total = 0;
  for (const auto& f : m_fields) total += f->getSize();
  return total;
}

void MimeHeader::clear() {
  m_fields.clear();
  m_codePage = 0;
}

void MimeHeader::appendField(MimeField* f) {
  if (f) m_fields.emplace_back(f);
}

void MimeHeader::prependField(MimeField* f) {
  if (f) m_fields.emplace(m_fields.begin(), f);
}

void MimeHeader::addField(const char* name, const char* value, bool insertFirst, LogBase& log) {
  if (!value || !isUsableFieldName(name)) return;
  MimeField* f = MimeField::createNew();
  if (!f) return;
  f->mfSetContents(name, value, m_control, log);
  insertFirst ? prependField(f) : appendField(f);
}

void MimeHeader::appendNewField(const char* name, const char* value, LogBase& log) {
  if (!isUsableFieldName(name)) return;
  MimeField* f = MimeField::createNew();
  if (!f) return;
  f->mfSetContents(name, value ? value : "", m_control, log);
  appendField(f);
}

void MimeHeader::replaceField(const char* name, const char* value, LogBase& log) {
  setField(name, value, false, false, log);
}

void MimeHeader::setField(const char* name, const char* value, bool insertFirst, bool allowEmpty,
                          LogBase& log) {
  if (!isUsableFieldName(name)) return;
  if (!value || isBlankValue(value)) {
    if (!value || !allowEmpty) {
      removeField(name, true);
      return;
    }
  }
  MimeField* first = nullptr;
  size_t out = 0;
  for (size_t i = 0; i < m_fields.size(); ++i) {
    if (m_fields[i]->nameEquals(name)) {
      if (first) continue;  // later fields of the name are dropped
      first = m_fields[i].get();
    }
    if (out != i) m_fields[out] = std::move(m_fields[i]);
    ++out;
  }
  m_fields.resize(out);
  if (first) {
    first->mfSetContents(name, value, m_control, log);
    return;
  }
  MimeField* f = MimeField::createNew();
  if (!f) return;
  f->mfSetContents(name, value, m_control, log);
  insertFirst ? prependField(f) : appendField(f);
}

void MimeHeader::addParsedField(MimeField* f, LogBase& log) {
  if (!f) return;
  // A header keeps one Content-Type; of repeated ones the first counts, as
  // mail readers take it. It is kept as read, its value whole (a NUL in it is
  // a byte of it); an empty one is none.
  (void)log;
  if (f->nameEquals("content-type") && (hasField("content-type") || !f->value().length())) {
    delete f;
    return;
  }
  appendField(f);
}

void MimeHeader::removeField(const char* name, bool all) {
  if (!name || !*name) return;
  for (size_t i = 0; i < m_fields.size();) {
    if (m_fields[i]->nameEquals(name)) {
      m_fields.erase(m_fields.begin() + static_cast<long>(i));
      if (!all) return;
    } else {
      ++i;
    }
  }
}

void MimeHeader::removeFieldsWithPrefix(const char* prefix) {
  if (!prefix || !*prefix) return;
  std::erase_if(m_fields, [&](const auto& f) { return f->name().beginsWithNoCase(prefix); });
}

void MimeHeader::removeNonContentFields() {
  std::erase_if(m_fields, [](const auto& f) { return !isContentField(*f); });
}

void MimeHeader::moveFieldToEnd(const char* name) {
  if (!name) return;
  for (size_t i = 0; i < m_fields.size(); ++i) {
    if (!m_fields[i]->nameEquals(name)) continue;
    auto f = std::move(m_fields[i]);
    m_fields.erase(m_fields.begin() + static_cast<long>(i));
    m_fields.push_back(std::move(f));
    return;
  }
}

void MimeHeader::collapseMultiple(const char* name, LogBase& log) {
  LogContextExitor ctx(log, "collapseMultiple");
  if (!name) return;
  MimeField* first = nullptr;
  StringBuffer joined;
  int count = 0;
  for (const auto& f : m_fields) {
    if (!f->nameEquals(name)) continue;
    if (count++) joined.appendChar(',');
    else first = f.get();
    f->value().appendTo(joined);
  }
  if (count < 2) return;
  first->setValueSb(joined);
  bool seen = false;
  std::erase_if(m_fields, [&](const auto& f) {
    if (!f->nameEquals(name)) return false;
    if (!seen) return !(seen = true);
    return true;
  });
}

bool MimeHeader::replaceInValues(const char* pattern, const char* replacement, LogBase& log) {
  if (!pattern || !*pattern) return false;
  bool changed = false;
  for (const auto& f : m_fields) {
    StringBuffer v;
    f->value().copyTo(v);
    if (!v.replaceAll(pattern, replacement ? replacement : "")) continue;
    f->setValueSb(v);
    changed = true;
    if (log.verbose()) {
      StringBuffer line;
      line.append3("updated ", f->name().getString(), " to [");
      f->value().appendTo(line);
      line.appendChar(']');
      log.logInfo(line.getString());
    }
  }
  return changed;
}

void MimeHeader::setAllowEncoding(bool on) {
  for (const auto& f : m_fields) f->m_allowEncoding = on;
}

void MimeHeader::copyFieldsFrom(const MimeHeader& other) {
  m_fields.clear();
  m_codePage = 0;
  for (const auto& f : other.m_fields) appendField(f->clone());
}

bool MimeHeader::copyFrom(const MimeHeader& other) {
  m_fields.clear();
  m_codePage = other.m_codePage;
  m_allowHeaderFolding = other.m_allowHeaderFolding;
  m_control.m_httpMode = other.m_control.m_httpMode;
  m_control.m_reportMode = other.m_control.m_reportMode;
  for (const auto& f : other.m_fields) appendField(f->clone());
  return true;
}

bool MimeHeader::getAddBoundary(StringBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "getAddBoundary");
  out.clear();
  if (getFieldAttribute("Content-Type", "boundary", out, log)) return true;
  MimeField* ct = getFieldByName("Content-Type");
  if (!ct || !ct->value().beginsWithNoCase("multipart")) return false;
  generateBoundary(out);
  StringBuffer value;
  ct->value().copyTo(value);
  value.append("; boundary=");
  value.appendSb(out);
  replaceField("Content-Type", value.getString(), log);
  return true;
}

void MimeHeader::getMimeHeader(StringBuffer& out, const char* skipPrefix, int cp, bool contentOnly,
                               LogBase& log) {
  if (cp == 0) cp = m_codePage;
  if (cp == 0 || cp == 65000) cp = 65001;
  if (skipPrefix && !*skipPrefix) skipPrefix = nullptr;
  StringBuffer line;
  for (const auto& f : m_fields) {
    if (!f->isValidField()) continue;
    if (skipPrefix && f->name().beginsWithNoCase(skipPrefix)) continue;
    if (contentOnly && !isContentField(*f)) continue;
    f->emitMfEncoded(line, cp, m_control, log);
    appendAllBytes(out, line.getString(), line.length());
    out.appendCrLf();
  }
  while (out.lastChar() == '\n') out.shorten(2);
}

void MimeHeader::writeFieldLine(MimeField& f, StringBuffer& out, int cp, LogBase& log) {
  if (!m_allowHeaderFolding) f.m_allowFolding = false;
  StringBuffer line;
  f.emitMfEncoded(line, cp, m_control, log);
  if (log.verbose()) logHeaderFieldSafely(log, "headerField", line);
  appendAllBytes(out, line.getString(), line.length());
  out.appendCrLf();
}

bool MimeHeader::emitNamedField(const char* name, StringBuffer& out, int cp, LogBase& log) {
  if (cp == 0) cp = m_codePage;
  if (cp == 0 || cp == 65000) cp = 65001;
  MimeField* f = getFieldByName(name);
  if (!f) return false;
  writeFieldLine(*f, out, cp, log);
  return true;
}

void MimeHeader::writeRemaining(StringBuffer& out, int cp, const char* const* skip, size_t nSkip,
                                bool skipEmptyDisposition, LogBase& log) {
  if (cp == 0) cp = m_codePage;
  if (cp == 0 || cp == 65000) cp = 65001;
  for (const auto& f : m_fields) {
    if (!f->isValidField() || nameInList(*f, skip, nSkip)) continue;
    if (skipEmptyDisposition && f->nameEquals("Content-Disposition") && !f->value().length())
      continue;
    writeFieldLine(*f, out, cp, log);
  }
}

void MimeHeader::getMimeHeaderHttp1(StringBuffer& out, const char* verb, int cp,
                                    const HttpHeaderFlags& settings, const char* extraLines,
                                    LogBase& log) {
  LogContextExitor ctx(log, "getMimeHeaderHttp1", log.verbose());
  emitNamedField("User-Agent", out, cp, log);
  emitNamedField("Accept", out, cp, log);
  emitNamedField("Accept-Language", out, cp, log);
  if (!emitNamedField("Accept-Encoding", out, cp, log))
    out.append(settings.allowGzip ? "Accept-Encoding: gzip\r\n" : "Accept-Encoding: \r\n");
  emitNamedField("Referer", out, cp, log);
  if (extraLines) out.append(extraLines);
  emitNamedField("Connection", out, cp, log);
  emitNamedField("Upgrade-Insecure-Requests", out, cp, log);
  emitNamedField("DNT", out, cp, log);
  static const char* const kSkip[] = {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding",
                                      "Connection", "Upgrade-Insecure-Requests", "DNT", "Referer",
                                      "Content-Length", "Transfer-Encoding", "Expect",
                                      "Content-Type"};
  size_t n = sizeof(kSkip) / sizeof(kSkip[0]);
  writeRemaining(out, cp, kSkip, settings.appSetContentType ? n - 1 : n, false, log);
  if (verb && strcmp(verb, "PUT") == 0) out.append("Content-Length: 0\r\n");
}

void MimeHeader::getMimeHeaderHttp2(StringBuffer& out, int cp, bool omitContentType,
                                    bool omitContentLength, bool omitExpect,
                                    bool omitTransferEncoding, bool omitContentEncoding,
                                    bool omitContentTransferEncoding, LogBase& log) {
  LogContextExitor ctx(log, "getMimeHeaderHttp2", log.verbose());
  static const char* const kFirst[] = {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding",
                                       "Connection", "Upgrade-Insecure-Requests", "DNT"};
  std::vector<const char*> skip(std::begin(kFirst), std::end(kFirst));
  for (const char* name : kFirst) emitNamedField(name, out, cp, log);
  if (omitContentType) skip.push_back("Content-Type");
  if (omitContentLength) skip.push_back("Content-Length");
  if (omitExpect) skip.push_back("Expect");
  if (omitTransferEncoding) skip.push_back("Transfer-Encoding");
  if (omitContentEncoding) skip.push_back("Content-Encoding");
  if (omitContentTransferEncoding) skip.push_back("Content-Transfer-Encoding");
  writeRemaining(out, cp, skip.data(), skip.size(), true, log);
}

void MimeHeader::getMimeHeaderHttp2(StringBuffer& out, int cp, const char* cookieLines,
                                    const char* contentTypeLine, const char* contentLengthLine,
                                    bool expectContinue, LogBase& log) {
  LogContextExitor ctx(log, "getMimeHeaderHttp2", log.verbose());
  for (const char* name : {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Referer"})
    emitNamedField(name, out, cp, log);
  for (const char* line : {contentTypeLine, contentLengthLine, cookieLines})
    if (line && *line) out.append(line);
  for (const char* name : {"Cookie", "DNT", "Connection", "Upgrade-Insecure-Requests"})
    emitNamedField(name, out, cp, log);
  if (expectContinue) out.append("Expect: 100-continue\r\n");
  static const char* const kSkip[] = {
      "User-Agent", "Accept",  "Accept-Language", "Accept-Encoding", "Connection",
      "Upgrade-Insecure-Requests", "DNT", "Referer", "Cookie", "Content-Type", "Content-Length",
      "Transfer-Encoding", "Expect"};
  size_t n = sizeof(kSkip) / sizeof(kSkip[0]);
  writeRemaining(out, cp, kSkip, expectContinue ? n : n - 1, false, log);
}

}  // namespace varnok
