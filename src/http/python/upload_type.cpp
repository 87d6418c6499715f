// The Python type Upload.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "http/cls_upload.h"

namespace varnok::py {

PyTypeObject* pyTypeUpload() {
  using C = ClsUpload;
  static Type<C> type =
      Type<C>("Upload", &C::createNewCls)
          .logMembers()
          .method<&ClsBase::SleepMs>("SleepMs")
          .method<&C::AbortUpload>("AbortUpload")
          .method<&C::AddCustomHeader>("AddCustomHeader")
          .method<&C::AddFileReference>("AddFileReference")
          .method<&C::AddParam>("AddParam")
          .method<&C::BeginUpload>("BeginUpload")
          .method<&C::BlockingUpload>("BlockingUpload")
          .method<&C::ClearFileReferences>("ClearFileReferences")
          .method<&C::ClearParams>("ClearParams")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::UploadToMemory, BytesResult>("UploadToMemory")
          .property<&C::get_ChunkSize, &C::put_ChunkSize>("ChunkSize")
          .property<&C::get_Expect100Continue, &C::put_Expect100Continue>("Expect100Continue")
          .property<&C::get_Hostname, &C::put_Hostname>("Hostname")
          .property<&C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs>("IdleTimeoutMs")
          .property<&C::get_Login, &C::put_Login>("Login")
          .atomicProperty<&C::get_NumBytesSent>("NumBytesSent")
          .property<&C::get_Password, &C::put_Password>("Password")
          .property<&C::get_Path, &C::put_Path>("Path")
          .atomicProperty<&C::get_PercentUploaded>("PercentUploaded")
          .property<&C::get_Port, &C::put_Port>("Port")
          .property<&C::get_ProxyDomain, &C::put_ProxyDomain>("ProxyDomain")
          .property<&C::get_ProxyLogin, &C::put_ProxyLogin>("ProxyLogin")
          .property<&C::get_ProxyPassword, &C::put_ProxyPassword>("ProxyPassword")
          .property<&C::get_ProxyPort, &C::put_ProxyPort>("ProxyPort")
          .property<&C::get_ResponseBody>("ResponseBody")
          .property<&C::get_ResponseBodyStr>("ResponseBodyStr")
          .property<&C::get_ResponseHeader>("ResponseHeader")
          .property<&C::get_ResponseStatus>("ResponseStatus")
          .property<&C::get_Ssl, &C::put_Ssl>("Ssl")
          .atomicProperty<&C::get_TotalUploadSize>("TotalUploadSize")
          .atomicProperty<&C::get_UploadInProgress>("UploadInProgress")
          .atomicProperty<&C::get_UploadSuccess>("UploadSuccess")
          // shared connection and TLS settings
          .atomicProperty<&C::get_BandwidthThrottleUp, &C::put_BandwidthThrottleUp, LockedSet>("BandwidthThrottleUp")
          .property<&C::get_ClientIpAddress, &C::put_ClientIpAddress>("ClientIpAddress")
          .atomicProperty<&C::get_PreferIpv6, &C::put_PreferIpv6>("PreferIpv6")
          .property<&C::get_SslAllowedCiphers, &C::put_SslAllowedCiphers>("SslAllowedCiphers")
          .property<&C::get_SslProtocol, &C::put_SslProtocol>("SslProtocol")
          .property<&C::get_TlsPinSet, &C::put_TlsPinSet>("TlsPinSet")
          // progress, abort and pausing
          .atomicProperty<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .atomicProperty<&ClsBase::get_PercentDoneScale, &ClsBase::put_PercentDoneScale>(
              "PercentDoneScale");
  return type.object();
}

}  // namespace varnok::py
