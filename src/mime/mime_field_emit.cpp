// Writing a MimeField as header text: the value in the output code page, as
// encoded words where needed, parameters re-quoted, and folded lines. A value
// is written with every byte it holds, a NUL at its end too.
#include <strings.h>

#include <cstring>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_bytes.h"
#include "mime/email_address.h"
#include "mime/mime_field.h"
#include "text/charset_names.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"

namespace varnok {

namespace {

bool isSpecialCodePage(int cp) {
  switch (cp) {
    case 874: case 932: case 936: case 949: case 950: case 1200: case 1201: case 1256:
    case 1361: case 20866: case 21866: case 28596:
      return true;
    default:
      return cp > 50000 && cp < 65000;
  }
}

bool convertUtf8To(int cp, const StringBuffer& v, DataBuffer& out, LogBase& log) {
  if (cp == 0) return false;
  EncodingConvert conv;
  LogNull quiet;
  (void)log;
  return conv.EncConvert(65001, cp, reinterpret_cast<const unsigned char*>(v.getString()),
                         v.length(), out, quiet) &&
         !conv.hadErrors();
}

const char* asText(const DataBuffer& db) {
  return reinterpret_cast<const char*>(db.getData());
}

// No CR or LF of a value may begin a header line of its own: every line
// break must be CRLF followed by a blank or TAB (a fold). Lone CRs and LFs
// become blanks and a CRLF before any other byte gets a blank after it.
void keepLineBreaksFolded(StringBuffer& out, uint32_t from) {
  const char* s = out.getString();
  uint32_t n = out.length();
  bool clean = true;
  for (uint32_t i = from; i < n; ++i) {
    if (s[i] != '\r' && s[i] != '\n') continue;
    if (s[i] == '\r' && i + 2 < n && s[i + 1] == '\n' && (s[i + 2] == ' ' || s[i + 2] == '\t')) {
      i += 2;
      continue;
    }
    clean = false;
    break;
  }
  if (clean) return;
  StringBuffer fixed;
  appendAllBytes(fixed, s, from);
  for (uint32_t i = from; i < n; ++i) {
    char c = s[i];
    if (c == '\r' && i + 1 < n && s[i + 1] == '\n') {
      fixed.append("\r\n");
      ++i;
      if (i + 1 >= n || (s[i + 1] != ' ' && s[i + 1] != '\t')) fixed.appendChar(' ');
    } else if (c == '\r' || c == '\n') {
      fixed.appendChar(' ');
    } else {
      fixed.appendChar(c);
    }
  }
  out.clearKeepMemory();
  appendAllBytes(out, fixed.getString(), fixed.length());
}

}  // namespace

void MimeField::emitMfEncoded(StringBuffer& out, int codePage, const MimeControl& control,
                              LogBase& log) {
  if (!isValidField()) return;
  out.clearKeepMemory();
  m_mfName.appendTo(out);
  out.append(": ");
  emitMfEncodedValue(out, codePage, control, log);
}

void MimeField::emitMfEncodedValue(StringBuffer& out, int cp, const MimeControl& control,
                                   LogBase& log) {
  if (!isValidField()) return;
  uint32_t start = out.length();
  StringBuffer v;
  m_value.copyTo(v);
  bool v7 = v.is7bit(0);
  if (!isSpecialCodePage(cp)) {
    if (cp == 20127) {
      if (v7)
        appendFolded(out, v.getString(), v.length());
      else
        emitMfData(out, false, v.getString(), v.length(), 65001, control, log);
    } else if (cp == 65001) {
      emitMfData(out, v7, v.getString(), v.length(), 65001, control, log);
    } else {
      DataBuffer conv;
      if (convertUtf8To(cp, v, conv, log)) {
        emitMfData(out, true, asText(conv), conv.getSize(), cp, control, log);
      } else if (cp == 28591 || cp == 1252) {
        DataBuffer alt;
        if (convertUtf8To(28592, v, alt, log))
          emitMfData(out, true, asText(alt), alt.getSize(), 28592, control, log);
        else
          emitMfData(out, true, v.getString(), v.length(), 65001, control, log);
      } else {
        emitMfData(out, true, v.getString(), v.length(), 65001, control, log);
      }
    }
  } else if (cp >= 50220 && cp <= 50225 && v7) {
    appendAllBytes(out, v.getString(), v.length());
  } else if (cp == 1200 || cp == 1201) {
    emitMfData(out, false, v.getString(), v.length(), 65001, control, log);
  } else {
    DataBuffer conv;
    if (convertUtf8To(cp, v, conv, log))
      emitMfData(out, false, asText(conv), conv.getSize(), cp, control, log);
    else
      emitMfData(out, false, v.getString(), v.length(), 65001, control, log);
  }
  keepLineBreaksFolded(out, start);
}

void MimeField::emitMfData(StringBuffer& out, bool useQ, const char* text, uint32_t n, int cp,
                           const MimeControl& control, LogBase& log) {
  if (!isValidField() || !text || !n) return;
  switch (m_fieldKind) {
    case kAttributes:
      emitMfAttributes(out, useQ, text, n, cp, control, log);
      return;
    case kAddresses: {
      StringBuffer probe;
      probe.appendN(text, n);
      bool reportList = control.m_reportMode && !probe.containsNoCase("undisclosed-recipients") &&
                        !m_mfName.equalsNoCase("From");
      // Encoded words may stand only in display names: a mailbox list that
      // needs encoding is written mailbox by mailbox, so addresses stay bare.
      bool mailboxes = needsEncoding(m_value.getString(), m_value.length(), 65001);
      if ((reportList || mailboxes) && m_value.containsChar('@')) {
        emitMfAddressList(out, useQ, text, n, cp, control, log);
        return;
      }
      break;
    }
    default:
      break;
  }
  emitMfText(out, useQ, text, n, cp, control, log);
}

bool MimeField::needsEncoding(const char* text, uint32_t n, int cp) const {
  if (!m_allowEncoding) return false;
  bool needs = false;
  if (cp >= 50220 && cp <= 50230) {
    needs = hasIso2022Marker(text, n);
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80 || c == '\r' || c == '\n') {
        needs = true;
        break;
      }
    }
  }
  return needs && !containsEncodedWordMarker(text, n);
}

void MimeField::emitMfText(StringBuffer& out, bool useQ, const char* text, uint32_t n, int cp,
                           const MimeControl& control, LogBase& log) {
  (void)control;
  if (!isValidField() || !text || !n) return;
  if (cp == 65000) cp = 65001;
  if (!needsEncoding(text, n, cp)) {
    if (m_allowFolding)
      appendFolded(out, text, n);
    else
      appendAllBytes(out, text, n);
    return;
  }
  StringBuffer charset;
  if (!codePageToCharsetName(cp, charset)) charset.append("utf-8");
  bool fold = m_allowFolding && m_fieldKind == kText;
  ContentCoding cc;
  if (useQ) {
    if (m_fieldKind == kAddresses) cc.setEncodeCommas(true);
    cc.encodeQWords(text, n, fold, cp, charset.getString(), out);
  } else {
    cc.encodeBWords(text, n, fold, cp, charset.getString(), out, log);
  }
}

uint32_t MimeField::parseParamValue(const char* text, uint32_t n, bool& quoted,
                                    StringBuffer& value) {
  quoted = false;
  value.clear();
  uint32_t end = 0;
  bool inQuote = false;
  while (end < n) {
    char c = text[end];
    if (c == '"') inQuote = !inQuote;
    if (c == ';' && !inQuote) break;
    ++end;
  }
  uint32_t a = 0, b = end;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (a < b && ws(text[a])) ++a;
  while (b > a && ws(text[b - 1])) --b;
  if (a < b && text[a] == '"') {
    ++a;
    quoted = true;
  }
  if (b > a && text[b - 1] == '"') {
    --b;
    quoted = true;
  }
  if (b > a) appendAllBytes(value, text + a, b - a);
  return end;
}

bool MimeField::needsQuotes(const char* name, uint32_t nameLen, const StringBuffer& written) {
  if (nameLen == 7 && strncasecmp(name, "charset", 7) == 0) return false;
  // An RFC 2231 value (name*=charset'lang'text) is never quoted.
  if (nameLen && name[nameLen - 1] == '*') return false;
  // A NUL is a control character: only a quoted string carries it.
  return written.containsAnyOf(" \t'();=-/.") ||
         memchr(written.getString(), 0, written.length()) != nullptr;
}

void MimeField::emitMfAttributes(StringBuffer& out, bool useQ, const char* text, uint32_t n,
                                 int cp, const MimeControl& control, LogBase& log) {
  if (!isValidField() || !text) return;
  if (n > 999000000) log.logError("invalid dataSize detected.");
  if (cp >= 50220 && cp <= 50230 && hasIso2022Marker(text, n)) {
    emitMfText(out, useQ, text, n, cp, control, log);
    return;
  }
  // A token (the media type, a parameter's name) is written as the reader
  // takes it, without the NULs that end it; a parameter's value keeps them.
  auto emitToken = [&](const char* t, uint32_t len) {
    while (len && t[len - 1] == 0) --len;
    emitMfText(out, useQ, t, len, cp, control, log);
  };
  uint32_t pos = 0;
  while (pos < n) {
    uint32_t d = pos;
    // The value is read by its length: a NUL is a byte of it.
    while (d < n && text[d] != ';' && text[d] != '=') ++d;
    if (d >= n) {
      emitToken(text + pos, n - pos);
      return;
    }
    if (text[d] == '=' && m_allowFolding && d > pos && (text[pos] == ' ' || text[pos] == '\t'))
      breakBeforeParameter(out, text + pos, n - pos);
    if (d > pos) emitToken(text + pos, d - pos);
    char delim = text[d];
    out.appendChar(delim);
    if (d + 1 >= n) return;
    if (delim == ';') {
      pos = d + 1;
      continue;
    }
    const char* nameStart = text + pos;
    uint32_t nameLen = d - pos;
    while (nameLen && (*nameStart == ' ' || *nameStart == '\t')) ++nameStart, --nameLen;
    bool quoted = false;
    StringBuffer value;
    uint32_t used = parseParamValue(text + d + 1, n - d - 1, quoted, value);
    if (value.length()) {
      StringBuffer written;
      emitMfText(written, useQ, value.getString(), value.length(), cp, control, log);
      if (control.m_httpMode && !quoted) {
        appendAllBytes(out, written.getString(), written.length());
      } else if (needsQuotes(nameStart, nameLen, written)) {
        out.appendChar('"');
        appendAllBytes(out, written.getString(), written.length());
        out.appendChar('"');
      } else {
        appendAllBytes(out, written.getString(), written.length());
      }
    } else if (quoted) {
      out.append("\"\"");
    }
    pos = d + 1 + used;
    if (pos < n && text[pos] == ';') {
      out.appendChar(';');
      ++pos;
    }
    uint32_t blanks = pos;
    while (blanks < n && (text[blanks] == ' ' || text[blanks] == '\t')) ++blanks;
    if (blanks > pos && blanks < n) pos = blanks - 1;
    else
      pos = blanks;
  }
}

static uint32_t currentLineLength(const StringBuffer& out) {
  const char* lastLf = out.findLastChar('\n');
  if (!lastLf) return out.length();
  return static_cast<uint32_t>(out.getString() + out.length() - lastLf - 1);
}

// Starts a continuation line before a parameter (its text begins with a
// blank) that would carry the line past 78 bytes.
void MimeField::breakBeforeParameter(StringBuffer& out, const char* param, uint32_t n) const {
  uint32_t len = 0;
  bool inQuote = false;
  while (len < n && (inQuote || param[len] != ';')) {
    if (param[len] == '"') inQuote = !inQuote;
    ++len;
  }
  uint32_t line = currentLineLength(out);
  if (line > 1 && line + len + 3 > 78) out.append("\r\n");
}

void MimeField::emitMfAddressList(StringBuffer& out, bool useQ, const char* text, uint32_t n,
                                  int cp, const MimeControl& control, LogBase& log) {
  (void)text;
  (void)n;
  (void)control;
  if (!isValidField()) return;
  // Written mailbox by mailbox, each group around its members.
  std::vector<_vnEmailAddress> list;
  std::vector<_vnEmailAddress::Group> groups;
  _vnEmailAddress::parseEmailAddressList(std::string_view(m_value.getString(), m_value.length()),
                                         list, groups, 0, log);
  _vnEmailAddress::emitAsMimeField(list, cp, true, true, useQ, out, log, &groups);
}

void MimeField::appendFolded(StringBuffer& out, const char* text, uint32_t n) const {
  if (!text || !n) return;
  uint32_t line = currentLineLength(out);
  if (!m_allowFolding || line + n <= 78) {
    appendAllBytes(out, text, n);
    return;
  }
  bool structured = m_fieldKind == kAttributes || m_fieldKind == kAddresses;
  bool inQuote = false;
  StringBuffer block;
  for (uint32_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c == '"') inQuote = !inQuote;
    bool mayFold = !inQuote && line > 32 && n - i >= 2 && text[i + 1] != '>';
    if (mayFold && c == ' ' && line > 68) {
      block.append("\r\n ");
      line = 1;
      continue;
    }
    if (mayFold && structured && (c == ';' || c == ',') && text[i + 1] == ' ') {
      block.appendChar(c);
      block.append("\r\n ");
      ++i;
      line = 1;
      continue;
    }
    block.appendChar(c);
    ++line;
    if (c == '\n') line = 0;
  }
  appendAllBytes(out, block.getString(), block.length());
}

}  // namespace varnok
