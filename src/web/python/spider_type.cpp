// The Python type Spider.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "web/cls_spider.h"

namespace varnok::py {

PyTypeObject* pyTypeSpider() {
  using C = ClsSpider;
  static Type<C> type =
      Type<C>("Spider", &C::createNewCls)
          .logMembers()
          .method<&C::AddAvoidOutboundLinkPattern>("AddAvoidOutboundLinkPattern")
          .method<&C::AddAvoidPattern>("AddAvoidPattern")
          .method<&C::AddMustMatchPattern>("AddMustMatchPattern")
          .method<&C::AddUnspidered>("AddUnspidered")
          .method<&C::CanonicalizeUrl, TextResult>("CanonicalizeUrl")
          .method<&C::ClearFailedUrls>("ClearFailedUrls")
          .method<&C::ClearOutboundLinks>("ClearOutboundLinks")
          .method<&C::ClearSpideredUrls>("ClearSpideredUrls")
          .method<&C::CrawlNext, BoolTest>("CrawlNext")
          .method<&C::FetchRobotsText, TextResult>("FetchRobotsText")
          .method<&C::GetAvoidPattern, TextResult>("GetAvoidPattern")
          .method<&C::GetBaseDomain, TextResult>("GetBaseDomain")
          .method<&C::GetFailedUrl, TextResult>("GetFailedUrl")
          .method<&C::GetOutboundLink, TextResult>("GetOutboundLink")
          .method<&C::GetSpideredUrl, TextResult>("GetSpideredUrl")
          .method<&C::GetUnspideredUrl, TextResult>("GetUnspideredUrl")
          .method<&C::GetUrlDomain, TextResult>("GetUrlDomain")
          .method<&C::Initialize>("Initialize")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::RecrawlLast, BoolTest>("RecrawlLast")
          .method<&C::SkipUnspidered>("SkipUnspidered")
          .method<&C::SleepMs>("SleepMs")
          .atomicProperty<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .property<&C::get_AvoidHttps, &C::put_AvoidHttps>("AvoidHttps")
          .property<&C::get_CacheDir, &C::put_CacheDir>("CacheDir")
          .property<&C::get_ChopAtQuery, &C::put_ChopAtQuery>("ChopAtQuery")
          .atomicProperty<&C::get_ConnectTimeout, &C::put_ConnectTimeout>("ConnectTimeout")
          .property<&C::get_Domain>("Domain")
          .property<&C::get_FetchFromCache, &C::put_FetchFromCache>("FetchFromCache")
          .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .property<&C::get_LastFromCache>("LastFromCache")
          .property<&C::get_LastHtml>("LastHtml")
          .property<&C::get_LastHtmlDescription>("LastHtmlDescription")
          .property<&C::get_LastHtmlKeywords>("LastHtmlKeywords")
          .property<&C::get_LastHtmlTitle>("LastHtmlTitle")
          .property<&C::get_LastModDateStr>("LastModDateStr")
          .property<&C::get_LastUrl>("LastUrl")
          .property<&C::get_MaxResponseSize, &C::put_MaxResponseSize>("MaxResponseSize")
          .property<&C::get_MaxUrlLen, &C::put_MaxUrlLen>("MaxUrlLen")
          .property<&C::get_NumAvoidPatterns>("NumAvoidPatterns")
          .property<&C::get_NumFailed>("NumFailed")
          .property<&C::get_NumOutboundLinks>("NumOutboundLinks")
          .property<&C::get_NumSpidered>("NumSpidered")
          .property<&C::get_NumUnspidered>("NumUnspidered")
          .atomicProperty<&C::get_PreferIpv6, &C::put_PreferIpv6>("PreferIpv6")
          .property<&C::get_HttpProxyHostname, &C::put_HttpProxyHostname>("ProxyDomain")
          .property<&C::get_HttpProxyUsername, &C::put_HttpProxyUsername>("ProxyLogin")
          .property<&C::get_HttpProxyPassword, &C::put_HttpProxyPassword>("ProxyPassword")
          .atomicProperty<&C::get_HttpProxyPort, &C::put_HttpProxyPort>("ProxyPort")
          .property<&C::get_ReadTimeout, &C::put_ReadTimeout>("ReadTimeout")
          .property<&C::get_UpdateCache, &C::put_UpdateCache>("UpdateCache")
          .property<&C::get_UserAgent, &C::put_UserAgent>("UserAgent")
          .property<&C::get_WindDownCount, &C::put_WindDownCount>("WindDownCount");
  return type.object();
}

}  // namespace varnok::py
