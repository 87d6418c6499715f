#include "mime/content_type.h"

#include <atomic>
#include <cstring>

#include "core/log_base.h"
#include "mime/mime_field.h"
#include "text/content_coding.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

std::atomic<bool> g_noFormatFlowed{false};

void setLowerTrimmed(StringBuffer& dst, const StringBuffer& v) {
  dst.setSb(v);
  dst.toLowerCase();
  dst.trimWhitespace();
}

void appendQuotedParam(StringBuffer& out, const char* name, const char* value) {
  out.appendChar(' ');
  size_t n = std::strlen(name);
  if (n && name[n - 1] == '*')  // an RFC 2231 value read from a header, kept as it stood
    out.append3(name, "=", value);
  else
    appendMimeParameter(out, name, value);
  out.appendChar(';');
}

bool quotedStringCarries(const char* v) {
  for (; *v; ++v) {
    unsigned char c = static_cast<unsigned char>(*v);
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool isAttributeChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr("!#$&+-.^_`|~", c));
}

void appendBareParam(StringBuffer& out, const char* name, const char* value) {
  out.append3(" ", name, "=");
  out.append2(value, ";");
}

}  // namespace

void appendMimeParameter(StringBuffer& out, const char* name, const char* value) {
  if (quotedStringCarries(value)) {
    out.append3(name, "=\"", value);
    out.appendChar('"');
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  out.append2(name, "*=utf-8''");
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p) {
    if (isAttributeChar(*p)) {
      out.appendChar(static_cast<char>(*p));
      continue;
    }
    char esc[3] = {'%', kHex[*p >> 4], kHex[*p & 15]};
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
  for (StringBuffer* sb : {&m_mediaType, &m_name, &m_protocol, &m_micalg, &m_boundary,
                           &m_smimeType, &m_type, &m_reportType})
    sb->clear();
  m_otherParams.clear();
  m_formatFlowed = !noFormatFlowed();
}

void _vnContentType::copyFrom(const _vnContentType& o) {
  m_mediaType.setSb(o.m_mediaType);
  m_name.setSb(o.m_name);
  m_protocol.setSb(o.m_protocol);
  m_micalg.setSb(o.m_micalg);
  m_boundary.setSb(o.m_boundary);
  m_smimeType.setSb(o.m_smimeType);
  m_type.setSb(o.m_type);
  m_reportType.setSb(o.m_reportType);
  m_formatFlowed = o.m_formatFlowed;
  m_otherParams = o.m_otherParams;
}

void _vnContentType::loadFromHeaderValue(const char* value, _vnCharset& charset, LogBase& log) {
  charset.clear();
  clear();
  if (!value) return;
  ParamString ps;
  ps.setString(value, true);
  const char* s = ps.getString().getString();
  const char* p = s;
  while (*p && *p != ';' && *p != ' ' && *p != '\t' && *p != '\r') ++p;
  m_mediaType.appendN(s, static_cast<uint32_t>(p - s));
  m_mediaType.toLowerCase();
  m_mediaType.removeChar(' ');
  m_mediaType.removeChar('\t');
  while (*p == ';' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  StringBuffer rest(p);
  rest.removeChar(' ');
  rest.removeChar('\t');

  StringBuffer extName;
  const char* q = rest.getString();
  while (*q) {
    const char* eq = strchr(q, '=');
    if (!eq) break;
    StringBuffer name, raw, val;
    name.appendN(q, static_cast<uint32_t>(eq - q));
    const char* v = eq + 1;
    const char* semi = strchr(v, ';');
    const char* vend = semi ? semi : v + strlen(v);
    raw.appendN(v, static_cast<uint32_t>(vend - v));
    q = vend;
    while (*q == ';') ++q;
    ps.resolve(raw, val);

    if (name.equalsNoCase("protocol")) setLowerTrimmed(m_protocol, val);
    else if (name.equalsNoCase("micalg")) setLowerTrimmed(m_micalg, val);
    else if (name.equalsNoCase("boundary")) m_boundary.setSb(val);
    else if (name.equalsNoCase("charset")) charset.setByName(val.getString());
    else if (name.equalsNoCase("smime-type")) setLowerTrimmed(m_smimeType, val);
    else if (name.equalsNoCase("report-type")) setLowerTrimmed(m_reportType, val);
    else if (name.equalsNoCase("name")) {
      m_name.setSb(val);
      m_name.trimWhitespace();
    } else if (name.equalsNoCase("type")) setLowerTrimmed(m_type, val);
    else if (name.equalsNoCase("name*0*")) extName.setSb(val);
    else if (name.beginsWithNoCase("name*")) extName.appendSb(val);
    else if (name.beginsWithNoCase("format") && val.beginsWithNoCase("flowed"))
      m_formatFlowed = !noFormatFlowed();
    else
      m_otherParams.emplace_back(name.getString(), val.getString());
  }
  if (extName.length()) {
    StringBuffer decoded, cs;
    decodeStarEncoded(extName, nullptr, decoded, cs, log);
    decoded.trimWhitespace();
    m_name.setSb(decoded);
  }
}

void _vnContentType::buildHeaderValue(StringBuffer& out, const _vnCharset& charset,
                                      bool usAsciiDefault, bool textOnlyCharset, LogBase& log) {
  (void)log;
  StringBuffer value;
  value.appendSb(m_mediaType);
  _vnCharset cs(charset);
  if (usAsciiDefault && !cs.getCodePage() && m_mediaType.beginsWithNoCase("text") &&
      !m_mediaType.containsNoCase("rfc822-headers"))
    cs.setByName("us-ascii");
  if (cs.getCodePage()) {
    bool allowed = m_mediaType.beginsWith("text") || m_type.beginsWith("text") ||
                   m_mediaType.contains("multipart/signed") || m_mediaType.beginsWith("message");
    if (!textOnlyCharset || allowed) value.append2("; charset=", cs.getNameStr());
  }
  value.appendChar(';');
  if (m_type.length() && !m_mediaType.contains("multipart"))
    appendQuotedParam(value, "type", m_type.getString());
  if (m_reportType.length() && m_mediaType.equals("multipart/report"))
    appendQuotedParam(value, "report-type", m_reportType.getString());
  if (m_boundary.length()) appendQuotedParam(value, "boundary", m_boundary.getString());
  if (m_name.length()) appendQuotedParam(value, "name", m_name.getString());
  if (m_protocol.length()) appendQuotedParam(value, "protocol", m_protocol.getString());
  if (m_micalg.length()) appendBareParam(value, "micalg", m_micalg.getString());
  if (m_smimeType.length()) appendBareParam(value, "smime-type", m_smimeType.getString());
  if (m_formatFlowed && noFormatFlowed()) m_formatFlowed = false;
  if (m_formatFlowed && m_mediaType.equalsNoCase("text/plain") && !value.contains("flowed"))
    value.append(" format=flowed;");
  for (const auto& [n, v] : m_otherParams) appendQuotedParam(value, n.c_str(), v.c_str());
  value.trimWhitespace();
  if (value.lastChar() == ';') value.shorten(1);
  value.trimWhitespace();
  out.appendSb(value);
}

}  // namespace varnok
