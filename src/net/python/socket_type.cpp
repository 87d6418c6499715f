// The Python type Socket.
#include "certs/cls_cert.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "data/cls_string_builder.h"
#include "net/cls_socket.h"
#include "ssh/cls_ssh.h"
#include "ssh/cls_ssh_key.h"

namespace varnok::py {

namespace {

// Members whose engine takes ClsBase* (its layer cannot name the class): the
// frame checks the argument's Python type here, and the stub names it.
bool sshAuthenticatePk(ClsSocket* s, XString& sshLogin, ClsSshKey* privateKey) {
  return s->SshAuthenticatePk(sshLogin, privateKey, nullptr);
}
bool useSsh(ClsSocket* s, ClsSsh* ssh) {
  return s->UseSsh(ssh);
}

}  // namespace

PyTypeObject* pyTypeSocket() {
  using C = ClsSocket;
  static Type<C> type =
      Type<C>("Socket", &C::createNewCls)
          // common members, answered by the selected child
          .property<&C::get_DebugLogFilePath, &C::put_DebugLogFilePath>("DebugLogFilePath")
          .property<&C::get_SocketLastErrorHtml>("LastErrorHtml")
          .property<&C::get_SocketLastErrorText>("LastErrorText")
          .property<&C::get_SocketLastErrorXml>("LastErrorXml")
          .property<&C::get_VerboseLogging, &C::put_VerboseLogging>("VerboseLogging")
          .property<&ClsBase::get_Version>("Version")
          .method<&C::SocketSaveLastError>("SaveLastError")
          .method<&ClsBase::LastJsonData>("LastJsonData")
          .method<&ClsBase::SleepMs>("SleepMs")
          // methods
          .method<&C::AcceptNextConnection>("AcceptNextConnection")
          .method<&C::AddSslAcceptableClientCaDn>("AddSslAcceptableClientCaDn")
          .method<&C::BindAndListen>("BindAndListen")
          .method<&C::BindAndListenPortRange, IntStatus>("BindAndListenPortRange")
          .method<&C::BuildHttpGetRequest, TextResult>("BuildHttpGetRequest")
          .method<&C::CheckWriteable, IntStatus>("CheckWriteable")
          .method<&C::ClearSessionLog>("ClearSessionLog")
          .method<&C::CloneSocket>("CloneSocket")
          .method<&C::Close, BoolTest>("Close")
          .method<&C::Connect>("Connect")
          .method<&C::ConvertFromSsl>("ConvertFromSsl")
          .method<&C::ConvertToSsl>("ConvertToSsl")
          .method<&C::DnsCacheClear>("DnsCacheClear")
          .method<&C::DnsLookup, TextResult>("DnsLookup")
          .method<&C::GetMyCert>("GetMyCert")
          .method<&C::GetReceivedClientCert>("GetReceivedClientCert")
          .method<&C::GetSslAcceptableClientCaDn, TextResult>("GetSslAcceptableClientCaDn")
          .method<&C::GetSslServerCert>("GetSslServerCert")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::LoadTaskResult>("LoadTaskResult")
          .method<&C::PollDataAvailable, BoolTest>("PollDataAvailable")
          .method<&C::ReceiveBd>("ReceiveBd")
          .method<&C::ReceiveBdN>("ReceiveBdN")
          .method<&C::ReceiveByte>("ReceiveByte")
          .method<&C::ReceiveBytes, BytesResult>("ReceiveBytes")
          .method<&C::ReceiveBytesENC, TextResult>("ReceiveBytesENC")
          .method<&C::ReceiveBytesN, BytesResult>("ReceiveBytesN")
          .method<&C::ReceiveBytesToFile>("ReceiveBytesToFile")
          .method<&C::ReceiveCount, IntStatus>("ReceiveCount")
          .method<&C::ReceiveInt16>("ReceiveInt16")
          .method<&C::ReceiveInt32>("ReceiveInt32")
          .method<&C::ReceiveNBytesENC, TextResult>("ReceiveNBytesENC")
          .method<&C::ReceiveSb>("ReceiveSb")
          .method<&C::ReceiveString, TextResult>("ReceiveString")
          .method<&C::ReceiveStringMaxN, TextResult>("ReceiveStringMaxN")
          .method<&C::ReceiveStringUntilByte, TextResult>("ReceiveStringUntilByte")
          .method<&C::ReceiveToCRLF, TextResult>("ReceiveToCRLF")
          .method<&C::ReceiveUntilByte, BytesResult>("ReceiveUntilByte")
          .method<&C::ReceiveUntilByteBd>("ReceiveUntilByteBd")
          .method<&C::ReceiveUntilMatch, TextResult>("ReceiveUntilMatch")
          .method<&C::ResetPerf>("ResetPerf")
          .method<&C::SelectForReading, IntStatus>("SelectForReading")
          .method<&C::SelectForWriting, IntStatus>("SelectForWriting")
          .method<&C::SendBd>("SendBd")
          .method<&C::SendByte>("SendByte")
          .method<&C::SendBytes>("SendBytes")
          .method<&C::SendBytesENC, BoolTest>("SendBytesENC")
          .method<&C::SendCount>("SendCount")
          .method<&C::SendInt16>("SendInt16")
          .method<&C::SendInt32>("SendInt32")
          .method<&C::SendSb>("SendSb")
          .method<&C::SendString>("SendString")
          .method<&C::SendWakeOnLan>("SendWakeOnLan")
          .method<&C::SendWakeOnLan2>("SendWakeOnLan2")
          .method<&C::InitSslServer>("InitSslServer")
          .method<&C::SetSslClientCert>("SetSslClientCert")
          .method<&C::SetSslClientCertPem>("SetSslClientCertPem")
          .method<&C::SetSslClientCertPfx>("SetSslClientCertPfx")
          .method<&C::SetSslCertRequirement>("SetSslCertRequirement")
          .method<&sshAuthenticatePk>("SshAuthenticatePk")
          .method<&C::SshAuthenticatePw>("SshAuthenticatePw")
          .method<&C::SshCloseTunnel>("SshCloseTunnel")
          .method<&C::SshOpenChannel>("SshOpenChannel")
          .method<&C::SshOpenTunnel>("SshOpenTunnel")
          .method<&useSsh>("UseSsh")
          .method<&C::StartTiming>("StartTiming")
          .method<&C::TakeConnection>("TakeConnection")
          .method<&C::TakeSocket>("TakeSocket")
          .method<&C::TlsRenegotiate>("TlsRenegotiate")
          // properties
          .atomicProperty<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .property<&C::get_AcceptFailReason>("AcceptFailReason")
          .property<&C::get_AlpnProtocol, &C::put_AlpnProtocol>("AlpnProtocol")
          .property<&C::get_SocketBandwidthThrottleDown, &C::put_BandwidthThrottleDown>(
              "BandwidthThrottleDown")
          .property<&C::get_SocketBandwidthThrottleUp, &C::put_BandwidthThrottleUp>(
              "BandwidthThrottleUp")
          .property<&C::get_BigEndian, &C::put_BigEndian>("BigEndian")
          .property<&C::get_ClientIpAddress, &C::put_ClientIpAddress>("ClientIpAddress")
          .atomicProperty<&C::get_ClientPort, &C::put_ClientPort>("ClientPort")
          .atomicProperty<&C::get_ConnectFailReason>("ConnectFailReason")
          .property<&C::get_ElapsedSeconds>("ElapsedSeconds")
          .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .property<&C::get_HttpProxyAuthMethod, &C::put_HttpProxyAuthMethod>("HttpProxyAuthMethod")
          .property<&C::get_HttpProxyDomain, &C::put_HttpProxyDomain>("HttpProxyDomain")
          .atomicProperty<&C::get_HttpProxyForHttp, &C::put_HttpProxyForHttp>("HttpProxyForHttp")
          .property<&C::get_HttpProxyHostname, &C::put_HttpProxyHostname>("HttpProxyHostname")
          .property<&C::get_HttpProxyPassword, &C::put_HttpProxyPassword>("HttpProxyPassword")
          .atomicProperty<&C::get_HttpProxyPort, &C::put_HttpProxyPort>("HttpProxyPort")
          .property<&C::get_HttpProxyUsername, &C::put_HttpProxyUsername>("HttpProxyUsername")
          .property<&C::get_IsConnected>("IsConnected")
          .property<&C::get_KeepAlive, &C::put_KeepAlive>("KeepAlive")
          .property<&C::get_KeepSessionLog, &C::put_KeepSessionLog>("KeepSessionLog")
          .property<&C::get_LastMethodFailed>("LastMethodFailed")
          .atomicProperty<&C::get_PreferIpv6, &C::put_PreferIpv6>("ListenIpv6")
          .atomicProperty<&C::get_ListenPort>("ListenPort")
          .property<&C::get_LocalIpAddress>("LocalIpAddress")
          .property<&C::get_LocalPort>("LocalPort")
          .property<&C::get_MaxReadIdleMs, &C::put_MaxReadIdleMs>("MaxReadIdleMs")
          .property<&C::get_MaxSendIdleMs, &C::put_MaxSendIdleMs>("MaxSendIdleMs")
          .property<&C::get_MyIpAddress>("MyIpAddress")
          .property<&C::get_NumReceivedClientCerts>("NumReceivedClientCerts")
          .property<&C::get_NumSocketsInSet>("NumSocketsInSet")
          .property<&C::get_NumSslAcceptableClientCAs>("NumSslAcceptableClientCAs")
          .property<&C::get_ObjectId>("ObjectId")
          .atomicProperty<&ClsBase::get_PercentDoneScale, &ClsBase::put_PercentDoneScale>(
              "PercentDoneScale")
          .atomicProperty<&C::get_PreferIpv6, &C::put_PreferIpv6>("PreferIpv6")
          .property<&C::get_RcvBytesPerSec>("RcvBytesPerSec")
          .property<&C::get_ReceivedCount, &C::put_ReceivedCount>("ReceivedCount")
          .property<&C::get_ReceivedInt, &C::put_ReceivedInt>("ReceivedInt")
          .property<&C::get_ReceiveFailReason>("ReceiveFailReason")
          .property<&C::get_ReceivePacketSize, &C::put_ReceivePacketSize>("ReceivePacketSize")
          .property<&C::get_RemoteIpAddress>("RemoteIpAddress")
          .property<&C::get_RemotePort>("RemotePort")
          .atomicProperty<&C::get_RequireSslCertVerify, &C::put_RequireSslCertVerify>(
              "RequireSslCertVerify")
          .property<&C::get_SelectorIndex, &C::put_SelectorIndex>("SelectorIndex")
          .property<&C::get_SelectorReadIndex, &C::put_SelectorReadIndex>("SelectorReadIndex")
          .property<&C::get_SelectorWriteIndex, &C::put_SelectorWriteIndex>("SelectorWriteIndex")
          .property<&C::get_SendBytesPerSec>("SendBytesPerSec")
          .property<&C::get_SendFailReason>("SendFailReason")
          .property<&C::get_SendPacketSize, &C::put_SendPacketSize>("SendPacketSize")
          .property<&C::get_SessionLog>("SessionLog")
          .property<&C::get_SessionLogEncoding, &C::put_SessionLogEncoding>("SessionLogEncoding")
          .property<&C::get_SniHostname, &C::put_SniHostname>("SniHostname")
          .property<&C::get_SocksHostname, &C::put_SocksHostname>("SocksHostname")
          .property<&C::get_SocksPassword, &C::put_SocksPassword>("SocksPassword")
          .atomicProperty<&C::get_SocksPort, &C::put_SocksPort>("SocksPort")
          .property<&C::get_SocksUsername, &C::put_SocksUsername>("SocksUsername")
          .atomicProperty<&C::get_SocksVersion, &C::put_SocksVersion>("SocksVersion")
          .atomicProperty<&C::get_SoRcvBuf, &C::put_SoRcvBuf, LockedSet>("SoRcvBuf")
          .property<&C::get_SoReuseAddr, &C::put_SoReuseAddr>("SoReuseAddr")
          .atomicProperty<&C::get_SoSndBuf, &C::put_SoSndBuf, LockedSet>("SoSndBuf")
          .property<&C::get_Ssl, &C::put_Ssl>("Ssl")
          .property<&C::get_SslAllowedCiphers, &C::put_SslAllowedCiphers>("SslAllowedCiphers")
          .property<&C::get_SslProtocol, &C::put_SslProtocol>("SslProtocol")
          .property<&C::get_StringCharset, &C::put_StringCharset>("StringCharset")
          .property<&C::get_SocketTcpNoDelay, &C::put_TcpNoDelay>("TcpNoDelay")
          .property<&C::get_TlsCipherSuite>("TlsCipherSuite")
          .property<&C::get_TlsPinSet, &C::put_TlsPinSet>("TlsPinSet")
          .property<&C::get_TlsVersion>("TlsVersion")
          .property<&ClsBase::get_UncommonOptions, &ClsBase::put_UncommonOptions>("UncommonOptions")
          .property<&C::get_UserData, &C::put_UserData>("UserData");
  return type.object();
}

}  // namespace varnok::py
