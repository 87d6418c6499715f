#include "http/cls_http_base.h"

#include <strings.h>

#include <cstdio>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "http/cls_cache.h"
#include "http/http_body_request.h"
#include "http/http_url.h"
#include "net/socket_params.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

const char kFireFoxAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:109.0) Gecko/20100101 Firefox/115.0";
const char kIEAgent[] = "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko";

}  // namespace

_clsHttp::_clsHttp() {
  m_standing.push_back({"Accept", "*/*"});
  m_cache = ClsCache::createNewCls();
}

_clsHttp::~_clsHttp() {
  LogNull log;
  m_pool.closeAll(log);
  m_password.secureClear();
  m_authToken.secureClear();
  if (m_cache) m_cache->decRefCount();
}

// ---------------------------------------------------------------- settings

const std::string* _clsHttp::standingField(const std::string& name) const {
  for (const HttpField& f : m_standing)
    if (equalsNoCase(f.name, name.c_str())) return &f.value;
  return nullptr;
}

void _clsHttp::addStandingField(const std::string& name, const std::string& value) {
  CritSecExitor lock(this);
  m_standing.push_back({name, value});
}

void _clsHttp::clearStandingFields() {
  CritSecExitor lock(this);
  m_standing.clear();
}

void _clsHttp::setStandingField(const std::string& name, const std::string& value) {
  for (HttpField& f : m_standing)
    if (equalsNoCase(f.name, name.c_str())) {
      f.value = value;
      return;
    }
  m_standing.push_back({name, value});
}

void _clsHttp::removeStandingField(const std::string& name) {
  for (size_t i = 0; i < m_standing.size();) {
    if (equalsNoCase(m_standing[i].name, name.c_str()))
      m_standing.erase(m_standing.begin() + static_cast<long>(i));
    else
      ++i;
  }
}

void _clsHttp::getStanding(const char* name, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (const std::string* v = standingField(name)) out.setFromUtf8(v->c_str());
}

void _clsHttp::putStanding(const char* name, XString& v) {
  CritSecExitor lock(this);
  std::string value = v.getUtf8();
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    m_log.logError("A header value with CR or LF is refused.");
    m_log.logData("name", name);
    return;
  }
  if (value.empty())
    removeStandingField(name);
  else
    setStandingField(name, value);
}

void _clsHttp::put_AutoAddHostHeader(bool b) {
  m_autoHost = b;
  if (b) removeStandingField("Host");
}

void _clsHttp::put_RequiredContentType(XString& v) {
  CritSecExitor lock(this);
  std::string s = v.getUtf8();
  size_t semi = s.find(';');
  if (semi != std::string::npos) s.resize(semi);
  m_requiredContentType = trimmed(s);
}

void _clsHttp::setAuthSwitch(const char* word, bool on) {
  CritSecExitor lock(this);
  if (on)
    m_authMethod = word;
  else if (m_authMethod == word)
    m_authMethod.clear();
}

void _clsHttp::put_MimicFireFox(bool b) {
  m_mimicFireFox = b;
  if (b) setStandingField("User-Agent", kFireFoxAgent);
}

void _clsHttp::put_MimicIE(bool b) {
  m_mimicIE = b;
  if (b) setStandingField("User-Agent", kIEAgent);
}

void _clsHttp::put_AuthToken(XString& v) {
  v.setSecureX(true);
  m_authToken.setSecureX(true);
  m_authToken.copyFromX(v);
}

void _clsHttp::put_Password(XString& v) {
  v.setSecureX(true);
  m_password.setSecureX(true);
  m_password.copyFromX(v);
}

int _clsHttp::get_NumCacheLevels() {
  return m_cache ? m_cache->get_Level() : 0;
}

void _clsHttp::put_NumCacheLevels(int n) {
  if (m_cache) m_cache->put_Level(n);
}

int _clsHttp::get_NumCacheRoots() {
  return m_cache ? m_cache->get_NumRoots() : 0;
}

void _clsHttp::AddCacheRoot(XString& dir) {
  CritSecExitor lock(this);
  if (m_cache) m_cache->AddRoot(dir);
}

bool _clsHttp::GetCacheRoot(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetCacheRoot");
  out.clear();
  bool ok = m_cache && m_cache->GetRoot(index, out);
  if (!ok) m_log.logError("No cache root at that index.");
  return ok;
}

void _clsHttp::get_LastContentType(XString& out) {
  out.clear();
  if (const std::string* v = m_lastHeader.field("content-type")) out.setFromUtf8(v->c_str());
}

void _clsHttp::get_LastModDate(XString& out) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  out.clear();
  const std::string* v = m_lastHeader.field("Last-Modified");
  if (!v || v->empty()) return;
  char word[64], mon[64];
  int day = 0, year = 0;
  if (std::sscanf(v->c_str(), "%63s %d %63s %d", word, &day, mon, &year) != 4) return;
  for (int i = 0; i < 12; ++i) {
    if (strcasecmp(mon, kMonths[i]) != 0) continue;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d", year, i + 1, day);
    out.setFromUtf8(buf);
    return;
  }
}

// Replaces each "{$name}" with the URL-encoded value of the variable.
bool _clsHttp::substituteUrlVars(std::string& url, LogBase& log) {
  if (m_urlVars.empty() || url.find("{$") == std::string::npos) return true;
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t b = url.find("{$", pos);
    if (b == std::string::npos) break;
    size_t e = url.find('}', b);
    if (e == std::string::npos) break;
    out += url.substr(pos, b - pos);
    std::string name = url.substr(b + 2, e - b - 2);
    auto it = m_urlVars.find(name);
    if (it == m_urlVars.end()) {
      log.logError("URL variable not set.");
      log.logData("name", name.c_str());
      return false;
    }
    out += urlEncode(it->second);
    pos = e + 1;
  }
  out += url.substr(pos);
  url = out;
  return true;
}

void _clsHttp::warnIfLoginHasDomain(LogBase& log) {
  std::string login = m_login.getUtf8();
  size_t bs = login.find('\\');
  if (bs == std::string::npos) return;
  LogContextExitor ctx(log, "PossibleLoginDomainError");
  std::string domain = login.substr(0, bs);
  std::string user = login.substr(bs + 1);
  log.logInfo("Warning: Your Login seems to contain a domain part.");
  log.logData("loginValue", login.c_str());
  log.logInfo(
      "If an NTLM authentication failure occurs, try setting the LoginDomain and Login properties "
      "as follows:");
  log.logInfo(("Set http.LoginDomain = \"" + domain + "\"").c_str());
  log.logInfo(("Set http.Login = \"" + user + "\"").c_str());
}

void _clsHttp::bodyToText(const std::string& body, const HttpResponseHeader& h, XString& out) {
  httpBodyText(body, h, out);
}

void _clsHttp::setStandingHeader(const std::string& name, const std::string& value) {
  CritSecExitor lock(this);
  if (value.empty())
    removeStandingField(name);
  else
    setStandingField(name, value);
}

// ---------------------------------------------------------------- the request road

bool _clsHttp::httpRequestBody(const char* verb, const std::string& url, std::string& body,
                               ProgressMonitor* pm, LogBase& log, HttpRequestOutcome* outcome,
                               unsigned maxBody) {
  CritSecExitor lock(this);
  body.clear();
  SocketParams sp(pm);
  HttpExchange ex;
  ex.verb = verb;
  ex.url = url;
  unsigned keep = m_maxResponseSize;
  if (maxBody) m_maxResponseSize = maxBody;
  bool ok = httpRequest(ex, sp, log);
  m_maxResponseSize = keep;
  if (outcome) {
    outcome->completed = ex.completed;
    outcome->fromCache = ex.fromCache;
    outcome->status = m_lastStatus;
  }
  if (!ex.completed) return false;
  body.swap(ex.body);
  if (m_lastStatus >= 400) {
    log.logDataInt("responseStatus", m_lastStatus);
    log.logError("Returning failed status because of HTTP response code.");
    return false;
  }
  return ok;
}

bool _clsHttp::httpRequestStr(const char* verb, XString& url, XString& outText, ProgressMonitor* pm,
                              LogBase& log, HttpRequestOutcome* outcome, unsigned maxBody) {
  CritSecExitor lock(this);
  LogContextExitor ctx(log, "httpRequestStr");
  outText.clear();
  std::string body;
  HttpRequestOutcome res;
  bool ok = httpRequestBody(verb, url.getUtf8(), body, pm, log, &res, maxBody);
  if (outcome) *outcome = res;
  if (!res.completed) return false;
  bodyToText(body, m_lastHeader, outText);
  if (m_keepResponseBody || outText.getSizeUtf8() <= 65536) m_lastResponseBody = outText.getUtf8();
  return ok;
}

}  // namespace varnok
