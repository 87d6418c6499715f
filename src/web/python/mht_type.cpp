// The Python type Mht.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "web/cls_mht.h"

namespace varnok::py {

PyTypeObject* pyTypeMht() {
  using C = ClsMht;
  static Type<C> type =
      Type<C>("Mht", &C::createNewCls)
          .logMembers()
          .method<&C::AddCacheRoot>("AddCacheRoot")
          .method<&C::AddCustomHeader>("AddCustomHeader")
          .method<&C::AddExternalStyleSheet>("AddExternalStyleSheet")
          .method<&C::ClearCustomHeaders>("ClearCustomHeaders")
          .method<&C::ExcludeImagesMatching>("ExcludeImagesMatching")
          .method<&C::GetAndSaveEML>("GetAndSaveEML")
          .method<&C::GetAndSaveMHT>("GetAndSaveMHT")
          .method<&C::GetAndZipEML>("GetAndZipEML")
          .method<&C::GetAndZipMHT>("GetAndZipMHT")
          .method<&C::GetCacheRoot, TextResult>("GetCacheRoot")
          .method<&C::GetEML, TextResult>("GetEML")
          .method<&C::GetMHT, TextResult>("GetMHT")
          .method<&C::HtmlToEML, TextResult>("HtmlToEML")
          .method<&C::HtmlToEMLFile>("HtmlToEMLFile")
          .method<&C::HtmlToMHT, TextResult>("HtmlToMHT")
          .method<&C::HtmlToMHTFile>("HtmlToMHTFile")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::RemoveCustomHeader>("RemoveCustomHeader")
          .method<&C::RestoreDefaults>("RestoreDefaults")
          .method<&C::UnpackMHT>("UnpackMHT")
          .method<&C::UnpackMHTString>("UnpackMHTString")
          .atomicProperty<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .property<&C::get_BaseUrl, &C::put_BaseUrl>("BaseUrl")
          .atomicProperty<&C::get_ConnectTimeout, &C::put_ConnectTimeout>("ConnectTimeout")
          .property<&C::get_DebugHtmlAfter, &C::put_DebugHtmlAfter>("DebugHtmlAfter")
          .property<&C::get_DebugHtmlBefore, &C::put_DebugHtmlBefore>("DebugHtmlBefore")
          .property<&C::get_DebugTagCleaning, &C::put_DebugTagCleaning>("DebugTagCleaning")
          .property<&C::get_EmbedImages, &C::put_EmbedImages>("EmbedImages")
          .property<&C::get_EmbedLocalOnly, &C::put_EmbedLocalOnly>("EmbedLocalOnly")
          .property<&C::get_FetchFromCache, &C::put_FetchFromCache>("FetchFromCache")
          .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .property<&C::get_IgnoreMustRevalidate, &C::put_IgnoreMustRevalidate>(
              "IgnoreMustRevalidate")
          .property<&C::get_IgnoreNoCache, &C::put_IgnoreNoCache>("IgnoreNoCache")
          .property<&C::get_NoScripts, &C::put_NoScripts>("NoScripts")
          .property<&C::get_NtlmAuth, &C::put_NtlmAuth>("NtlmAuth")
          .property<&C::get_NumCacheLevels, &C::put_NumCacheLevels>("NumCacheLevels")
          .property<&C::get_NumCacheRoots>("NumCacheRoots")
          .property<&C::get_PreferMHTScripts, &C::put_PreferMHTScripts>("PreferMHTScripts")
          .atomicProperty<&C::get_PreferIpv6, &C::put_PreferIpv6>("PreferIpv6")
          .property<&C::get_Proxy, &C::put_Proxy>("Proxy")
          .property<&C::get_HttpProxyUsername, &C::put_HttpProxyUsername>("ProxyLogin")
          .property<&C::get_HttpProxyPassword, &C::put_HttpProxyPassword>("ProxyPassword")
          .property<&C::get_ReadTimeout, &C::put_ReadTimeout>("ReadTimeout")
          .atomicProperty<&C::get_RequireSslCertVerify, &C::put_RequireSslCertVerify>(
              "RequireSslCertVerify")
          .property<&C::get_SocksHostname, &C::put_SocksHostname>("SocksHostname")
          .property<&C::get_SocksPassword, &C::put_SocksPassword>("SocksPassword")
          .atomicProperty<&C::get_SocksPort, &C::put_SocksPort>("SocksPort")
          .property<&C::get_SocksUsername, &C::put_SocksUsername>("SocksUsername")
          .atomicProperty<&C::get_SocksVersion, &C::put_SocksVersion>("SocksVersion")
          .property<&C::get_UnpackDirect, &C::put_UnpackDirect>("UnpackDirect")
          .property<&C::get_UnpackUseRelPaths, &C::put_UnpackUseRelPaths>("UnpackUseRelPaths")
          .property<&C::get_UpdateCache, &C::put_UpdateCache>("UpdateCache")
          .property<&C::get_UseCids, &C::put_UseCids>("UseCids")
          .property<&C::get_UseFilename, &C::put_UseFilename>("UseFilename")
          .atomicProperty<&C::get_UseIEProxy, &C::put_UseIEProxy>("UseIEProxy")
          .property<&C::get_UseInline, &C::put_UseInline>("UseInline")
          .property<&C::get_WebSiteLogin, &C::put_WebSiteLogin>("WebSiteLogin")
          .property<&C::get_WebSiteLoginDomain, &C::put_WebSiteLoginDomain>("WebSiteLoginDomain")
          .property<&C::get_WebSitePassword, &C::put_WebSitePassword>("WebSitePassword");
  return type.object();
}

}  // namespace varnok::py
