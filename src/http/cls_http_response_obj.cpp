#include "http/cls_http_response_obj.h"

#include <new>

#include "core/cls_task.h"
#include "core/log_base.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/buffer_files.h"
#include "http/http_body_request.h"
#include "http/http_cookies.h"
#include "http/http_url.h"
#include "net/url_object.h"
#include "text/content_coding.h"
#include "text/date_parser.h"
#include "text/sys_time.h"

namespace varnok {

ClsHttpResponse* ClsHttpResponse::createNewCls() { return new (std::nothrow) ClsHttpResponse(); }
ClsHttpResponse::ClsHttpResponse() { m_classId = kClassId; }
ClsHttpResponse::~ClsHttpResponse() = default;

void ClsHttpResponse::setFrom(HttpBodyResponse& r, const std::string& domain) {
  CritSecExitor lock(this);
  LogNull quiet;
  m_header.clear();
  if (!r.header.empty()) m_header.parse(r.header.data(), r.header.size(), quiet);
  m_body = std::move(r.body);
  m_domain = domain;
  m_finalUrl = r.finalUrl;
  m_cookiesGathered = false;
  m_cookies.clear();
}

void ClsHttpResponse::setHeaderText(const std::string& block) {
  CritSecExitor lock(this);
  LogNull quiet;
  m_header.clear();
  m_header.parse(block.data(), block.size(), quiet);
}

void ClsHttpResponse::setDomainFromUrl(const std::string& url) {
  UrlObject u;
  LogNull quiet;
  if (u.loadUrl(url.c_str(), quiet)) m_domain = u.m_host.getString();
}

void ClsHttpResponse::bodyText(XString& out) { httpBodyText(m_body, m_header, out); }

void ClsHttpResponse::get_Body(DataBuffer& out) {
  CritSecExitor lock(this);
  out.append(m_body.data(), static_cast<uint32_t>(m_body.size()));
}

void ClsHttpResponse::get_BodyStr(XString& out) {
  CritSecExitor lock(this);
  bodyText(out);
}

void ClsHttpResponse::get_BodyQP(XString& out) {
  CritSecExitor lock(this);
  ContentCoding cc;
  StringBuffer sb;
  cc.encodeQuotedPrintable(m_body.data(), static_cast<uint32_t>(m_body.size()), sb);
  out.setFromSbUtf8(sb);
}

bool headerValueAttr(const std::string& value, const std::string& attr, std::string& out) {
  out.clear();
  size_t p = value.find(';');
  while (p != std::string::npos) {
    size_t next = value.find(';', p + 1);
    std::string item = trimmed(value.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1));
    size_t eq = item.find('=');
    if (eq != std::string::npos && equalsNoCase(trimmed(item.substr(0, eq)), attr.c_str())) {
      std::string v = trimmed(item.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      out = v;
      return true;
    }
    p = next;
  }
  return false;
}

void ClsHttpResponse::get_Charset(XString& out) {
  CritSecExitor lock(this);
  std::string cs;
  const std::string* ct = m_header.field("Content-Type");
  if (!ct || !headerValueAttr(*ct, "charset", cs) || cs.empty()) cs = "us-ascii";
  out.setFromUtf8(cs.c_str());
}

unsigned ClsHttpResponse::get_ContentLength() {
  CritSecExitor lock(this);
  const std::string* cl = m_header.field("Content-Length");
  if (!cl) return 0;
  std::string v = trimmed(*cl);
  if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos) return 0;
  unsigned long long n = std::stoull(v);
  return n > 0xffffffffull ? 0xffffffffu : static_cast<unsigned>(n);
}

void ClsHttpResponse::get_DateStr(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Date");
  VarnokSysTime t;
  const std::string* d = m_header.field("Date");
  if (!d || !_vnDateParser::parseRfc822Date(trimmed(*d).c_str(), t, m_log)) t.setCurrentGmt();
  _vnDateParser::fixInvalidFields(t);
  StringBuffer sb;
  _vnDateParser::formatRfc822(t, sb);
  out.setFromSbUtf8(sb);
}

void ClsHttpResponse::get_Domain(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_domain.c_str());
}

void ClsHttpResponse::get_FinalRedirectUrl(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_finalUrl.c_str());
}

std::string ClsHttpResponse::fieldsText() const {
  // The fields without the status line, each line ending CRLF.
  const std::string& t = m_header.m_text;
  size_t p = t.find('\n');
  std::string rest = p == std::string::npos ? std::string() : t.substr(p + 1);
  std::string out;
  out.reserve(rest.size() + 16);
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\r') continue;
    if (rest[i] == '\n') {
      out += "\r\n";
      continue;
    }
    out += rest[i];
  }
  while (out.size() >= 4 && out.compare(out.size() - 4, 4, "\r\n\r\n") == 0) out.resize(out.size() - 2);
  if (!out.empty() && (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)) out += "\r\n";
  return out;
}

void ClsHttpResponse::get_FullMime(XString& out) {
  CritSecExitor lock(this);
  XString body;
  bodyText(body);
  std::string s = fieldsText() + "\r\n" + body.getUtf8();
  out.setFromUtf8N(s.data(), static_cast<uint32_t>(s.size()));
}

void ClsHttpResponse::get_Header(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(fieldsText().c_str());
}

int ClsHttpResponse::get_NumHeaderFields() {
  CritSecExitor lock(this);
  return static_cast<int>(m_header.m_fields.size());
}

int ClsHttpResponse::get_StatusCode() {
  CritSecExitor lock(this);
  return m_header.m_status;
}

void ClsHttpResponse::get_StatusLine(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_header.m_statusLine.c_str());
}

void ClsHttpResponse::get_StatusText(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_header.m_statusText.c_str());
}

bool ClsHttpResponse::GetBodyBd(ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "GetBodyBd");
  bd->data.clear();
  bd->data.append(m_body.data(), static_cast<uint32_t>(m_body.size()));
  return true;
}

bool ClsHttpResponse::GetBodySb(ClsStringBuilder* sb) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "GetBodySb");
  XString t;
  bodyText(t);
  sb->text.appendUtf8N(t.getUtf8(), t.getSizeUtf8());
  return true;
}

void ClsHttpResponse::gatherCookies(LogBase& log) {
  if (m_cookiesGathered) {
    if (log.verbose()) log.logInfo("Cookies were already gathered.");
    return;
  }
  std::string defDomain;
  if (!m_domain.empty()) {
    // The registrable part of the host (an IP address stands whole).
    std::string base = m_domain;
    if (!isIpHost(base)) base = getBaseDomain(base);
    defDomain = "." + base;
    if (log.verbose()) {
      log.logData("domain", m_domain.c_str());
      log.logData("domainBase", defDomain.c_str());
    }
  }
  std::vector<std::string> values, v2;
  m_header.fieldsNamed("Set-Cookie", values);
  m_header.fieldsNamed("Set-Cookie2", v2);
  values.insert(values.end(), v2.begin(), v2.end());
  for (const std::string& v : values) {
    SetCookieParse p;
    if (!parseSetCookie(v, p)) continue;
    Cookie c;
    c.name = p.name;
    c.value = p.value;
    c.domain = p.hasDomain ? (p.domain.empty() || p.domain[0] == '.' ? p.domain : "." + p.domain)
                           : defDomain;
    c.path = p.hasPath ? p.path : "/";
    std::string e;
    size_t semi = v.find(';');
    if (semi != std::string::npos) headerValueAttr(v.substr(semi), "expires", e);
    c.expires = e;
    m_cookies.push_back(std::move(c));
  }
  m_cookiesGathered = true;
}

const ClsHttpResponse::Cookie* ClsHttpResponse::cookieAt(int index, LogBase& log) {
  gatherCookies(log);
  if (index < 0 || static_cast<size_t>(index) >= m_cookies.size()) return nullptr;
  return &m_cookies[static_cast<size_t>(index)];
}

int ClsHttpResponse::get_NumCookies() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "NumCookies");
  gatherCookies(m_log);
  return static_cast<int>(m_cookies.size());
}

bool ClsHttpResponse::GetCookieDomain(int index, XString& out) {
  CritSecExitor lock(this);
  LogNull quiet;
  out.clear();
  const Cookie* c = cookieAt(index, quiet);
  if (c) out.setFromUtf8(c->domain.c_str());
  return c != nullptr;
}

bool ClsHttpResponse::GetCookiePath(int index, XString& out) {
  CritSecExitor lock(this);
  LogNull quiet;
  out.clear();
  const Cookie* c = cookieAt(index, quiet);
  if (c) out.setFromUtf8(c->path.c_str());
  return c != nullptr;
}

bool ClsHttpResponse::GetCookieExpiresStr(int index, XString& out) {
  CritSecExitor lock(this);
  LogNull quiet;
  out.clear();
  const Cookie* c = cookieAt(index, quiet);
  if (c) out.setFromUtf8(c->expires.c_str());
  return c != nullptr;
}

bool ClsHttpResponse::GetCookieName(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetCookieName");
  out.clear();
  const Cookie* c = cookieAt(index, m_log);
  if (!c) {
    m_log.logError("Index out of range.");
    return false;
  }
  out.setFromUtf8(c->name.c_str());
  return !c->name.empty();
}

bool ClsHttpResponse::GetCookieValue(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetCookieValue");
  out.clear();
  const Cookie* c = cookieAt(index, m_log);
  if (!c) {
    m_log.logError("Index out of range.");
    return false;
  }
  out.setFromUtf8(c->value.c_str());
  return !c->value.empty();
}

bool ClsHttpResponse::GetHeaderField(XString& name, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  const std::string* v = m_header.field(name.getUtf8());
  if (!v) return false;
  out.setFromUtf8(v->c_str());
  return true;
}

bool ClsHttpResponse::GetHeaderFieldAttr(XString& name, XString& attr, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  const std::string* v = m_header.field(name.getUtf8());
  std::string a;
  if (!v || !headerValueAttr(*v, attr.getUtf8(), a)) return false;
  out.setFromUtf8(a.c_str());
  return true;
}

bool ClsHttpResponse::GetHeaderName(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (index < 0 || static_cast<size_t>(index) >= m_header.m_fields.size()) return false;
  out.setFromUtf8(m_header.m_fields[static_cast<size_t>(index)].name.c_str());
  return true;
}

bool ClsHttpResponse::GetHeaderValue(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (index < 0 || static_cast<size_t>(index) >= m_header.m_fields.size()) return false;
  out.setFromUtf8(m_header.m_fields[static_cast<size_t>(index)].value.c_str());
  return true;
}

bool ClsHttpResponse::SaveBodyBinary(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveBodyBinary");
  DataBuffer db;
  db.append(m_body.data(), static_cast<uint32_t>(m_body.size()));
  bool ok = saveToFileUtf8(db, path.getUtf8(), &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttpResponse::SaveBodyText(bool crlf, XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveBodyText");
  StringBuffer sb;
  sb.appendN(m_body.data(), static_cast<uint32_t>(m_body.size()));
  if (crlf) sb.toCRLF();
  else sb.toLF();
  bool ok = saveToFile(sb, path.getUtf8(), &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttpResponse::UrlEncParamValue(XString& encoded, XString& name, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UrlEncParamValue");
  out.clear();
  std::string text = encoded.getUtf8();
  std::string want = name.getUtf8();
  if (text.empty()) return false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t amp = text.find('&', pos);
    std::string item = text.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      if (urlDecode(item.substr(0, eq)) == want) {
        out.setFromUtf8(urlDecode(item.substr(eq + 1)).c_str());
        return true;
      }
    } else if (urlDecode(item) == want) {
      return true;
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return false;
}

ClsHttpResponse* ClsHttpResponse::LoadTaskResult(ClsTask* task) {
  if (!task) return nullptr;
  return static_cast<ClsHttpResponse*>(task->GetResultObject(kClassId));
}

}  // namespace varnok
