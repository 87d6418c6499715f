// The public class behind the Python type Spider: a crawler of one site. Each
// CrawlNext fetches the next unspidered URL through the object's own HTTP
// engine, files it as spidered or failed, and sorts the page's links through
// the skip list, the caller's patterns, robots.txt and the visited set.
#pragma once

#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "http/cls_http_base.h"

namespace varnok {

class ClsTask;

class ClsSpider : public _clsHttp {
 public:
  static constexpr int kClassId = 38;
  // More entries than this in the unspidered or outbound list are dropped.
  static constexpr size_t kMaxListEntries = 1000000;
  // robots.txt is read up to this size, whatever MaxResponseSize says.
  static constexpr unsigned kMaxRobotsBytes = 512u * 1024u;
  static ClsSpider* createNewCls();
  ClsSpider();
  ~ClsSpider() override;
  // The content-reset hook: every pattern and URL list emptied.
  void resetContent() override;

  void AddAvoidOutboundLinkPattern(XString& p);
  void AddAvoidPattern(XString& p);
  void AddMustMatchPattern(XString& p);
  void AddUnspidered(XString& url);
  bool CanonicalizeUrl(XString& url, XString& out);
  void ClearFailedUrls();
  void ClearOutboundLinks();
  void ClearSpideredUrls();
  bool CrawlNext(ProgressEvent* pev);
  bool FetchRobotsText(XString& out, ProgressEvent* pev);
  bool GetAvoidPattern(int index, XString& out);
  bool GetBaseDomain(XString& host, XString& out);
  bool GetFailedUrl(int index, XString& out);
  bool GetOutboundLink(int index, XString& out);
  bool GetSpideredUrl(int index, XString& out);
  bool GetUnspideredUrl(int index, XString& out);
  bool GetUrlDomain(XString& url, XString& out);
  void Initialize(XString& domainOrUrl);
  ClsSpider* LoadTaskCaller(ClsTask* task);
  bool RecrawlLast(ProgressEvent* pev);
  void SkipUnspidered(int index);
  void SleepMs(int ms);

  bool get_AvoidHttps() { return m_avoidHttps; }
  void put_AvoidHttps(bool b) { m_avoidHttps = b; }
  void get_CacheDir(XString& out);
  void put_CacheDir(XString& dir);
  bool get_ChopAtQuery() { return m_chopAtQuery; }
  void put_ChopAtQuery(bool b) { m_chopAtQuery = b; }
  void get_Domain(XString& out);
  bool get_LastFromCache() { return m_lastFromCache; }
  void get_LastHtml(XString& out);
  void get_LastHtmlDescription(XString& out);
  void get_LastHtmlKeywords(XString& out);
  void get_LastHtmlTitle(XString& out);
  void get_LastModDateStr(XString& out);
  void get_LastUrl(XString& out);
  int get_NumAvoidPatterns();
  int get_NumFailed();
  int get_NumOutboundLinks();
  int get_NumSpidered();
  int get_NumUnspidered();
  int get_WindDownCount() { return m_windDownCount; }
  void put_WindDownCount(int n) { m_windDownCount = n; }
  // An agent set by the caller turns the browser imitations off.
  void put_UserAgent(XString& v) override;

  // The engine's steps, public for the fuzz target and the unit tests.
  void collectHyperlinks(const std::string& text, std::vector<std::string>& out);
  static bool parseRobotsDisallows(const std::string& robots, const std::string& path,
                                   const std::string& agent);
  bool isSkippedLink(const std::string& link) const;
  void unwrapRedirectLink(std::string& link) const;

 private:
  bool crawl(size_t index, ProgressEvent* pev);
  void processPage(const std::string& pageUrl, const std::string& text);
  void processUrls(bool addNew, const std::string& pageUrl, std::vector<std::string>& links);
  bool isOutsideUrl(const std::string& url) const;
  bool hostInDomain(const std::string& host) const;
  // The scheme and port of a start URL join the crawl's origins.
  void addOrigin(const std::string& url);
  bool mayFollowRedirect(const std::string& url, LogBase& log) override;
  bool addUnspideredUrl(const std::string& url);
  bool fetchRobotsTxt(std::string& out, ProgressEvent* pev);
  bool isDisallowedByRobots(const std::string& url, ProgressEvent* pev);
  template <class List>
  bool getListEntry(const List& list, int index, XString& out);
  bool visitedHas(const std::string& url) const;
  static std::string schemeTwin(const std::string& url);

  std::unordered_set<std::string> m_visited;
  int m_windDownCount = 0;
  bool m_chopAtQuery = false;
  bool m_avoidHttps = false;
  bool m_robotsFetched = false;
  std::string m_robotsText;
  std::string m_robotsBase;  // scheme, host and port robots.txt comes from
  std::deque<std::string> m_unspidered;
  std::vector<std::string> m_spidered, m_failed, m_outbound;
  size_t m_droppedLinks = 0;
  std::string m_domain;
  // The schemes and ports a crawl stays on: those of its start URLs (with a
  // bare domain, http on 80 and https on 443).
  std::vector<std::pair<std::string, int>> m_origins;
  std::vector<std::string> m_avoid, m_avoidOutbound, m_mustMatch;
  std::string m_lastUrl;
  std::string m_lastModDate;
  std::string m_lastHtml;
  bool m_lastFromCache = false;
  // The VARNOK2_SPIDER_* settings, read once per object.
  std::vector<std::string> m_skipHosts, m_unwrapPrefixes;
  std::string m_keepIndexHosts;
};

}  // namespace varnok
