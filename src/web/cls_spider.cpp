#include "web/cls_spider.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/cls_task.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "http/cls_cache.h"
#include "http/http_response.h"
#include "http/http_url.h"
#include "net/varnok_url.h"
#include "web/web_fetch.h"
#include "web/web_text.h"
#include "xml/html_help.h"

namespace varnok {

using webtext::cutAt;
using webtext::findNoCase;
using webtext::hasNoCase;
using webtext::lower;
using webtext::startsNoCase;

namespace {

std::string trimmedWs(const std::string& s) {
  return webtext::trimmed(s);
}

std::vector<std::string> envList(const char* name) {
  const char* v = std::getenv(name);
  return v ? webtext::splitCommaList(v) : std::vector<std::string>();
}

bool anyMatches(const std::vector<std::string>& patterns, const std::string& url) {
  for (const std::string& p : patterns)
    if (wildcardMatch(url.c_str(), p.c_str(), false)) return true;
  return false;
}

// The end of a tag that starts at `lt`: the first ">" outside quotes, else
// the end of the text. One pass; a quote that never closes runs to the end
// and the tag is then taken to the first ">" after `lt`.
size_t tagEnd(const std::string& s, size_t lt) {
  char quote = 0;
  for (size_t i = lt; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  size_t gt = s.find('>', lt);
  return gt == std::string::npos ? s.size() : gt;
}

}  // namespace

ClsSpider* ClsSpider::createNewCls() {
  return new ClsSpider();
}

ClsSpider::ClsSpider() {
  m_classId = kClassId;
  put_ConnectTimeout(10);
  put_ReadTimeout(10);
  put_MimicFireFox(true);
  put_FollowRedirects(true);
  put_MaxResponseSize(300000);
  put_UpdateCache(true);
  put_FetchFromCache(true);
  put_MaxUrlLen(300);
  m_visited.reserve(19997);
  m_skipHosts = envList("VARNOK2_SPIDER_SKIP_HOSTS");
  m_unwrapPrefixes = envList("VARNOK2_SPIDER_UNWRAP_PREFIXES");
  for (const std::string& w : envList("VARNOK2_SPIDER_KEEP_INDEX_HOSTS"))
    m_keepIndexHosts += (m_keepIndexHosts.empty() ? "" : ",") + w;
}

ClsSpider::~ClsSpider() = default;

void ClsSpider::resetContent() {
  CritSecExitor lock(this);
  m_avoid.clear();
  m_avoidOutbound.clear();
  m_mustMatch.clear();
  m_outbound.clear();
  m_spidered.clear();
  m_unspidered.clear();
  m_failed.clear();
}

void ClsSpider::AddAvoidOutboundLinkPattern(XString& p) {
  CritSecExitor lock(this);
  m_avoidOutbound.emplace_back(p.getUtf8());
}

void ClsSpider::AddAvoidPattern(XString& p) {
  CritSecExitor lock(this);
  m_avoid.emplace_back(p.getUtf8());
}

void ClsSpider::AddMustMatchPattern(XString& p) {
  CritSecExitor lock(this);
  m_mustMatch.emplace_back(p.getUtf8());
}

namespace {

// The lower-cased scheme ("http" or "https"), host and port of a URL; false
// for any other scheme.
bool urlOrigin(const std::string& url, std::string& scheme, std::string& host, int& port) {
  if (startsNoCase(url, "https://"))
    scheme = "https";
  else if (startsNoCase(url, "http://"))
    scheme = "http";
  else
    return false;
  CrackedUrl c;
  VarnokUrl::crackUrl(url, c);
  host = lower(trimmedWs(c.host));
  port = c.port;
  return true;
}

}  // namespace

// The domain itself or a name under it (at a label boundary).
bool ClsSpider::hostInDomain(const std::string& hostIn) const {
  std::string h = lower(hostIn), d = lower(m_domain);
  if (d.empty()) return false;
  if (h == d) return true;
  return h.size() > d.size() + 1 && h.compare(h.size() - d.size(), d.size(), d) == 0 &&
         h[h.size() - d.size() - 1] == '.';
}

void ClsSpider::addOrigin(const std::string& url) {
  std::string scheme, host;
  int port = 0;
  if (!urlOrigin(url, scheme, host, port)) return;
  std::pair<std::string, int> o(scheme, port);
  if (std::find(m_origins.begin(), m_origins.end(), o) == m_origins.end()) m_origins.push_back(o);
}

bool ClsSpider::mayFollowRedirect(const std::string& url, LogBase& log) {
  if (!isOutsideUrl(url)) return true;
  log.logInfo("The redirect leaves the crawl's scheme, host and port: it is not followed.");
  log.logData("redirectUrl", url.c_str());
  return false;
}

bool ClsSpider::addUnspideredUrl(const std::string& url) {
  if (m_domain.empty()) VarnokUrl::getHostFromUrl(url, m_domain);
  std::string h;
  VarnokUrl::getHostFromUrl(url, h);
  h = trimmedWs(h);
  if (!h.empty() && !hostInDomain(h)) return false;
  if (m_unspidered.size() >= kMaxListEntries) {
    m_log.logError("The unspidered list is full: the URL is dropped.");
    return false;
  }
  m_unspidered.push_back(url);
  m_visited.insert(url);
  return true;
}

void ClsSpider::AddUnspidered(XString& url) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddUnspidered");
  m_log.logDataX("url", url);
  std::string u = VarnokUrl::normalizeUrl(url.getUtf8());
  bool ok = addUnspideredUrl(u);
  // A start URL the caller adds brings its scheme and port into the crawl.
  if (ok) addOrigin(u);
  logSuccessFailure(ok);
}

bool ClsSpider::CanonicalizeUrl(XString& url, XString& out) {
  out.setFromUtf8(canonicalizeUrl(url.getUtf8(), m_keepIndexHosts).c_str());
  return true;
}

void ClsSpider::ClearFailedUrls() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ClearFailedUrls");
  m_failed.clear();
}

void ClsSpider::ClearOutboundLinks() {
  CritSecExitor lock(this);
  m_outbound.clear();
}

void ClsSpider::ClearSpideredUrls() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ClearSpideredUrls");
  m_spidered.clear();
}

bool ClsSpider::CrawlNext(ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CrawlNext");
  bool ok = crawl(0, pev);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSpider::crawl(size_t index, ProgressEvent* pev) {
  LogContextExitor ctx(m_log, "_crawl");
  m_lastHtml.clear();
  if (!m_robotsFetched) {
    std::string discard;
    fetchRobotsTxt(discard, pev);
  }
  m_lastUrl.clear();
  while (index < m_unspidered.size()) {
    std::string u = m_unspidered[index];
    m_lastUrl = u;
    m_unspidered.erase(m_unspidered.begin() + static_cast<std::ptrdiff_t>(index));
    m_lastModDate.clear();
    m_log.logData("url", u.c_str());
    std::string text;
    HttpRequestOutcome res;
    bool ok = fetchText(*this, u, text, pev, m_log, &res);
    m_lastFromCache = res.fromCache;
    if (!ok) {
      m_failed.push_back(u);
      continue;
    }
    if (const std::string* lm = lastResponseHeader().field("Last-Modified")) m_lastModDate = *lm;
    m_spidered.push_back(u);
    XString finalUrl;
    get_FinalRedirectUrl(finalUrl);
    std::string f = finalUrl.getUtf8();
    bool outside = get_WasRedirected() && isOutsideUrl(f);
    const HttpResponseHeader& h = lastResponseHeader();
    const std::string* loc = h.field("Location");
    if (!outside && loc && h.m_status >= 300 && h.m_status < 400) {
      // A redirect that was not followed because it leaves the crawl.
      f = resolveHttpUrl(get_WasRedirected() ? f : u, trimmedWs(*loc));
      outside = isOutsideUrl(f);
    }
    if (outside) {
      if (!anyMatches(m_avoidOutbound, f) && m_outbound.size() < kMaxListEntries)
        m_outbound.push_back(f);
    } else {
      processPage(u, text);
    }
    m_lastHtml.swap(text);
    return true;
  }
  m_log.logError("No unspidered URLs remaining.");
  return false;
}

void ClsSpider::processPage(const std::string& pageUrl, const std::string& text) {
  LogContextExitor ctx(m_log, "processPage");
  bool addNew = !(m_windDownCount > 0 && m_spidered.size() > static_cast<size_t>(m_windDownCount));
  std::vector<std::string> links;
  collectHyperlinks(text, links);
  processUrls(addNew, pageUrl, links);
}

std::string ClsSpider::schemeTwin(const std::string& url) {
  std::string t = url;
  if (t.compare(0, 8, "https://") == 0) {
    t.replace(0, 8, "http://");
    return t;
  }
  size_t p = t.find("http://");
  if (p != std::string::npos) t.replace(p, 7, "https://");
  return t;
}

void ClsSpider::unwrapRedirectLink(std::string& link) const {
  for (const std::string& prefix : m_unwrapPrefixes) {
    if (link.compare(0, prefix.size(), prefix) != 0) continue;
    size_t star = link.find("/*");
    if (star != std::string::npos) link = urlDecode(link.substr(star + 2));
    return;
  }
  if (link.compare(0, 11, "/redir.php?") == 0) {
    size_t u = link.find("url=");
    if (u != std::string::npos) link = urlDecode(link.substr(u + 4));
  }
}

void ClsSpider::collectHyperlinks(const std::string& text, std::vector<std::string>& out) {
  LogContextExitor ctx(m_log, "collectHyperlinks");
  bool verbose = m_log.verbose();
  std::unordered_set<std::string> seen;
  size_t pos = 0;
  StringBuffer cleaned;
  for (;;) {
    size_t lt = findNoCase(text, "<a ", pos);
    if (lt == std::string::npos) break;
    size_t gt = tagEnd(text, lt);
    std::string tag = text.substr(lt, gt - lt);
    tag += '>';
    pos = gt < text.size() ? gt + 1 : text.size();
    size_t close = findNoCase(text, "</a>", pos);
    if (close != std::string::npos) pos = close + 4;
    cleaned.clear();
    _vnHtmlHelp::cleanTagText(tag.c_str(), cleaned, nullptr);
    std::string c(cleaned.getString(), cleaned.length());
    std::string link;
    bool found = false;
    for (const char* key : {"href=\"", "href='"}) {
      size_t h = findNoCase(c, key, 0);
      if (h == std::string::npos) continue;
      size_t start = h + 6;
      size_t end = c.find(key[5], start);
      link = c.substr(start, end == std::string::npos ? std::string::npos : end - start);
      found = true;
      break;
    }
    if (!found) continue;
    link = trimmedWs(link);
    std::replace(link.begin(), link.end(), '\\', '/');
    if (link.empty() || link[0] == '#') continue;
    if (verbose) m_log.logData("href_url", link.c_str());
    if (anyMatches(m_avoid, link)) {
      if (verbose) m_log.logInfo("Excluded by avoid pattern.");
      continue;
    }
    if (hasNoCase(link, "ftp:")) {
      if (verbose) m_log.logInfo("Skipping FTP links.");
      continue;
    }
    cutAt(link, '#');
    if (m_chopAtQuery) cutAt(link, '?');
    if (m_avoidHttps && hasNoCase(link, "https:")) {
      if (verbose) m_log.logInfo("Skipping because of AvoidHttps property.");
      continue;
    }
    link = trimmedWs(link);
    if (link.empty()) continue;
    unwrapRedirectLink(link);
    if (verbose) m_log.logData("finalUrl", link.c_str());
    if (seen.count(link) || seen.count(schemeTwin(link))) {
      if (verbose) m_log.logInfo("URL already in hashmap.");
      continue;
    }
    if (verbose) m_log.logInfo("Adding URL to hashmap.");
    seen.insert(link);
    out.push_back(link);
  }
}

bool ClsSpider::isSkippedLink(const std::string& link) const {
  for (const char* p : {"mailto:", "ftp:", "javascript"})
    if (startsNoCase(link, p)) return true;
  for (const std::string& h : m_skipHosts)
    if (hasNoCase(link, h.c_str())) return true;
  static const char* const kExt[] = {".zip", ".exe", ".jpg", ".gif", ".jar", ".msi",
                                     ".doc", ".pdf", ".cab", ".psd", ".eps"};
  for (const char* ext : kExt) {
    size_t at = findNoCase(link, ext, 0);
    if (at != std::string::npos && strcasecmp(link.c_str() + at, ext) == 0) return true;
  }
  return false;
}

// Inside: a host in the domain, on a scheme and port of the crawl's start
// URLs, so that no page steers the crawl into another service of its host.
bool ClsSpider::isOutsideUrl(const std::string& url) const {
  if (!startsNoCase(url, "http")) return false;
  std::string scheme, host;
  int port = 0;
  if (!urlOrigin(url, scheme, host, port) || !hostInDomain(host)) return true;
  return std::find(m_origins.begin(), m_origins.end(), std::make_pair(scheme, port)) ==
         m_origins.end();
}

bool ClsSpider::visitedHas(const std::string& url) const {
  return m_visited.count(url) || m_visited.count(schemeTwin(url));
}

void ClsSpider::processUrls(bool addNew, const std::string& pageUrl,
                            std::vector<std::string>& links) {
  LogContextExitor ctx(m_log, "processUrls");
  bool verbose = m_log.verbose();
  m_log.logDataInt("bAddNewUnspidered", addNew ? 1 : 0);
  size_t dropped = 0;
  for (std::string& link : links) {
    if (link.empty() || link[0] == '#') continue;
    if (verbose) {
      m_log.logInfo("------------------");
      m_log.logData("url", link.c_str());
    }
    if (isSkippedLink(link)) {
      if (verbose) m_log.logInfo("Skipping this URL..");
      continue;
    }
    std::string url = startsNoCase(link, "http:") || startsNoCase(link, "https:")
                          ? link
                          : VarnokUrl::resolveUrl(pageUrl, link);
    if (verbose) m_log.logData("fullUrl", url.c_str());
    if (anyMatches(m_avoid, url)) {
      if (verbose) m_log.logInfo("Excluded by avoid pattern.");
      continue;
    }
    if (!m_mustMatch.empty() && !anyMatches(m_mustMatch, url)) {
      if (verbose) m_log.logInfo("Excluded by must-match pattern.");
      continue;
    }
    cutAt(url, '#');
    url = VarnokUrl::normalizeUrl(url);
    if (visitedHas(url)) {
      if (verbose) m_log.logInfo("Already visited. Skipping...");
      continue;
    }
    m_visited.insert(url);
    if (isOutsideUrl(url)) {
      if (verbose) m_log.logInfo("This is an 'outside' URL.");
      if (anyMatches(m_avoidOutbound, url)) {
        if (verbose) m_log.logInfo("Excluded by avoid-out pattern");
        continue;
      }
      if (m_outbound.size() >= kMaxListEntries) {
        ++dropped;
        continue;
      }
      if (verbose) m_log.logInfo("Adding to outside URLs list.");
      m_outbound.push_back(url);
      continue;
    }
    if (isDisallowedByRobots(url, nullptr)) {
      if (verbose) m_log.logInfo("Excluded by robots.txt");
      continue;
    }
    if (!addNew) continue;
    size_t www = url.find("//www.");
    if (www != std::string::npos) {
      std::string twin = url;
      twin.replace(www, 6, "//");
      if (m_visited.count(twin)) {
        if (verbose) m_log.logInfo("URL already visited (1)");
        continue;
      }
    } else {
      size_t h = url.find("http://");
      if (h != std::string::npos) {
        std::string twin = url;
        twin.replace(h, 7, "http://www.");
        if (m_visited.count(twin)) {
          if (verbose) m_log.logInfo("URL already visited (2)");
          continue;
        }
      }
    }
    if (m_unspidered.size() >= kMaxListEntries) {
      ++dropped;
      continue;
    }
    if (verbose) {
      m_log.logData("urlToAdd", url.c_str());
      m_log.logInfo("Adding to unspidered list.");
    }
    m_unspidered.push_back(url);
  }
  if (dropped) {
    m_log.logError("The URL lists are full: links of this page were dropped.");
    m_log.logDataInt64("numDropped", static_cast<int64_t>(dropped));
  }
}

bool ClsSpider::fetchRobotsTxt(std::string& out, ProgressEvent* pev) {
  out.clear();
  if (m_robotsFetched) {
    m_log.logInfo("Returning cached-in-memory robots.txt");
    out = m_robotsText;
    return !out.empty();
  }
  m_robotsFetched = true;
  m_robotsText.clear();
  // From the start URL's own scheme, host and port (a bare domain: plain http).
  std::string url = (m_robotsBase.empty() ? "http://" + m_domain : m_robotsBase) + "/robots.txt";
  bool fromCache = get_FetchFromCache();
  bool updateCache = get_UpdateCache();
  put_FetchFromCache(false);
  put_UpdateCache(false);
  m_log.logData("robotsUrl", url.c_str());
  std::string text;
  bool ok = fetchText(*this, url, text, pev, m_log, nullptr, kMaxRobotsBytes);
  put_FetchFromCache(fromCache);
  put_UpdateCache(updateCache);
  if (ok) {
    m_robotsText.swap(text);
    out = m_robotsText;
    m_log.logInfo("Fetched robots.txt");
  } else {
    m_log.logInfo("No robots.txt found");
  }
  return ok;
}

bool ClsSpider::parseRobotsDisallows(const std::string& robots, const std::string& pathIn,
                                     const std::string& agent) {
  std::string text = trimmedWs(robots);
  if (text.empty()) return false;
  std::string path = lower(pathIn);
  std::string group = "*";
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() + 1 : nl + 1;
    cutAt(line, '#');
    line = trimmedWs(line);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (hasNoCase(line, "user-agent:")) {
      group = trimmedWs(line.substr(colon + 1));
    } else if ((group == "*" || strcasecmp(group.c_str(), agent.c_str()) == 0) &&
               hasNoCase(line, "disallow:")) {
      std::string v = lower(trimmedWs(line.substr(colon + 1)));
      if (!v.empty() && path.compare(0, v.size(), v) == 0) return true;
    }
  }
  return false;
}

bool ClsSpider::isDisallowedByRobots(const std::string& url, ProgressEvent* pev) {
  if (!m_robotsFetched) {
    std::string discard;
    fetchRobotsTxt(discard, pev);
  }
  std::string path;
  VarnokUrl::getPathFromUrl(url, path);
  XString agent;
  get_UserAgent(agent);
  return parseRobotsDisallows(m_robotsText, path, agent.getAnsi());
}

bool ClsSpider::FetchRobotsText(XString& out, ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "FetchRobotsText");
  std::string text;
  bool ok = fetchRobotsTxt(text, pev);
  out.setFromUtf8N(text.data(), static_cast<uint32_t>(text.size()));
  return ok;
}

template <class List>
bool ClsSpider::getListEntry(const List& list, int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return false;
  out.setFromUtf8(list[static_cast<size_t>(index)].c_str());
  return true;
}

bool ClsSpider::GetAvoidPattern(int i, XString& out) {
  return getListEntry(m_avoid, i, out);
}
bool ClsSpider::GetFailedUrl(int i, XString& out) {
  return getListEntry(m_failed, i, out);
}
bool ClsSpider::GetOutboundLink(int i, XString& out) {
  return getListEntry(m_outbound, i, out);
}
bool ClsSpider::GetSpideredUrl(int i, XString& out) {
  return getListEntry(m_spidered, i, out);
}
bool ClsSpider::GetUnspideredUrl(int i, XString& out) {
  return getListEntry(m_unspidered, i, out);
}

bool ClsSpider::GetBaseDomain(XString& host, XString& out) {
  out.setFromAnsi(VarnokUrl::getBaseDomain(host.getAnsi()).c_str());
  return true;
}

bool ClsSpider::GetUrlDomain(XString& url, XString& out) {
  std::string h;
  VarnokUrl::getHostFromUrl(url.getAnsi(), h);
  out.setFromAnsi(h.c_str());
  return !h.empty();
}

void ClsSpider::Initialize(XString& domainOrUrl) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Initialize");
  std::string arg = domainOrUrl.getUtf8();
  m_log.logData("domain", arg.c_str());
  bool isUrl = startsNoCase(arg, "http");
  m_robotsBase.clear();
  m_origins.clear();
  if (isUrl) {
    addOrigin(arg);
    VarnokUrl::getHostFromUrl(arg, m_domain);
    CrackedUrl c;
    VarnokUrl::crackUrl(arg, c);
    bool https = startsNoCase(arg, "https:");
    std::string host = c.ipv6 ? "[" + c.host + "]" : c.host;
    m_robotsBase = (https ? "https://" : "http://") + host;
    if (c.port != (https ? 443 : 80)) m_robotsBase += ":" + std::to_string(c.port);
  } else {
    m_domain = arg;
    m_origins = {{"http", 80}, {"https", 443}};
  }
  m_outbound.clear();
  m_spidered.clear();
  m_unspidered.clear();
  m_failed.clear();
  m_visited.clear();
  m_visited.reserve(19997);
  m_robotsFetched = false;
  if (isUrl) addUnspideredUrl(arg);
}

ClsSpider* ClsSpider::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsSpider*>(caller);
}

bool ClsSpider::RecrawlLast(ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RecrawlLast");
  if (m_lastUrl.empty()) {
    m_log.logError("No URL to re-crawl");
    return false;
  }
  std::string last = m_lastUrl;
  addUnspideredUrl(last);
  if (m_unspidered.empty()) return false;
  return crawl(m_unspidered.size() - 1, pev);
}

void ClsSpider::SkipUnspidered(int index) {
  CritSecExitor lock(this);
  if (index < 0 || static_cast<size_t>(index) >= m_unspidered.size()) return;
  m_unspidered.erase(m_unspidered.begin() + index);
}

void ClsSpider::SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ClsSpider::get_CacheDir(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (cache()) cache()->GetRoot(0, out);
}

void ClsSpider::put_CacheDir(XString& dir) {
  CritSecExitor lock(this);
  if (!cache()) return;
  cache()->ClearRoots();
  cache()->AddRoot(dir);
}

void ClsSpider::get_Domain(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_domain.c_str());
}

void ClsSpider::get_LastHtml(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8N(m_lastHtml.data(), static_cast<uint32_t>(m_lastHtml.size()));
}

void ClsSpider::get_LastHtmlDescription(XString& out) {
  CritSecExitor lock(this);
  StringBuffer html(m_lastHtml.c_str()), v;
  _vnHtmlHelp::getDescription(html, v);
  v.trimWhitespace();
  out.setFromSbUtf8(v);
}

void ClsSpider::get_LastHtmlKeywords(XString& out) {
  CritSecExitor lock(this);
  StringBuffer html(m_lastHtml.c_str()), v;
  _vnHtmlHelp::getKeywords(html, v);
  v.trimWhitespace();
  out.setFromSbUtf8(v);
}

void ClsSpider::get_LastHtmlTitle(XString& out) {
  CritSecExitor lock(this);
  StringBuffer html(m_lastHtml.c_str()), v;
  _vnHtmlHelp::getTitle(html, v);
  v.trimWhitespace();
  out.setFromSbUtf8(v);
}

void ClsSpider::get_LastModDateStr(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_lastModDate.c_str());
}

void ClsSpider::get_LastUrl(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_lastUrl.c_str());
}

int ClsSpider::get_NumAvoidPatterns() {
  CritSecExitor lock(this);
  return static_cast<int>(m_avoid.size());
}
int ClsSpider::get_NumFailed() {
  CritSecExitor lock(this);
  return static_cast<int>(m_failed.size());
}
int ClsSpider::get_NumOutboundLinks() {
  CritSecExitor lock(this);
  return static_cast<int>(m_outbound.size());
}
int ClsSpider::get_NumSpidered() {
  CritSecExitor lock(this);
  return static_cast<int>(m_spidered.size());
}
int ClsSpider::get_NumUnspidered() {
  CritSecExitor lock(this);
  return static_cast<int>(m_unspidered.size());
}

void ClsSpider::put_UserAgent(XString& v) {
  CritSecExitor lock(this);
  _clsHttp::put_UserAgent(v);
  // An agent of the caller's own: the browser imitations are off.
  put_MimicFireFox(false);
  put_MimicIE(false);
}

}  // namespace varnok
