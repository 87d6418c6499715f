// The Python type SshTunnel.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_secure_string.h"
#include "ssh/cls_ssh.h"
#include "ssh/cls_ssh_key.h"
#include "ssh/cls_ssh_tunnel.h"

namespace varnok::py {

namespace {

// Members whose engine takes ClsBase* (its layer cannot name the class): the
// frame checks the argument's Python type here, and the stub names it.
bool connectThroughSsh(ClsSshTunnel* t, ClsSsh* ssh, XString& hostname, int port) {
  // The ClsSsh pointer converts to the ClsBase pointer that the member takes. Binding the member
  // directly would leave the frame with only ClsBase to check, and an object of another type could
  // then reach the tunnel.
  return t->ConnectThroughSsh(ssh, hostname, port);
}

}  // namespace

// Binds members from several places into one Python type: ClsBase supplies AbortCurrent and
// UncommonOptions, the login mix-in and _clsTcp supply inherited settings, and ClsSshTunnel
// supplies the rest. The proxy and socket options describe the connection to the SSH server,
// whereas the InboundSocks pair concerns clients of the local listener. ListenPort, IsAccepting
// and AuthFailReason are bound without a setter, because the tunnel itself determines them.
PyTypeObject* pyTypeSshTunnel() {
  using C = ClsSshTunnel;
  // Three kinds of property binding appear here, and a new setting has to pick one: property,
  // atomicProperty, and atomicProperty with LockedSet, which the socket options SoRcvBuf, SoSndBuf
  // and TcpNoDelay use. The methods tagged TextResult have a trailing XString output in C++, as
  // GetCurrentState does, and that parameter is the text handed back. IsSshConnected carries
  // BoolTest because its false is an answer and not a failed call. ConnectThroughSsh is bound to
  // the typed wrapper above, not to the member.
  static Type<C> type =
      Type<C>("SshTunnel", &C::createNewCls)
          .logMembers()
          .atomicProperty<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .property<&ClsBase::get_UncommonOptions, &ClsBase::put_UncommonOptions>("UncommonOptions")
          .property<&C::get_AuthFailReason>("AuthFailReason")
          .atomicProperty<&C::get_ConnectTimeoutMs, &C::put_ConnectTimeoutMs>("ConnectTimeoutMs")
          .property<&C::get_DestHostname, &C::put_DestHostname>("DestHostname")
          .property<&C::get_DestPort, &C::put_DestPort>("DestPort")
          .property<&C::get_DynamicPortForwarding, &C::put_DynamicPortForwarding>(
              "DynamicPortForwarding")
          .property<&C::get_HostKeyFingerprint, &C::put_HostKeyFingerprint>("HostKeyFingerprint")
          .property<&C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs>("IdleTimeoutMs")
          .property<&C::get_IsAccepting>("IsAccepting")
          .property<&C::get_ListenBindIpAddress, &C::put_ListenBindIpAddress>("ListenBindIpAddress")
          .property<&C::get_ListenPort>("ListenPort")
          .property<&C::get_InboundSocksPassword, &C::put_InboundSocksPassword>(
              "InboundSocksPassword")
          .property<&C::get_InboundSocksUsername, &C::put_InboundSocksUsername>(
              "InboundSocksUsername")
          .property<&C::get_OutboundBindIpAddress, &C::put_OutboundBindIpAddress>(
              "OutboundBindIpAddress")
          .property<&C::get_OutboundBindPort, &C::put_OutboundBindPort>("OutboundBindPort")
          .property<&C::get_AcceptLog, &C::put_AcceptLog>("AcceptLog")
          .property<&C::get_AcceptLogPath, &C::put_AcceptLogPath>("AcceptLogPath")
          .property<&C::get_KeepAcceptLog, &C::put_KeepAcceptLog>("KeepAcceptLog")
          .property<&C::get_TunnelLog, &C::put_TunnelLog>("TunnelLog")
          .property<&C::get_TunnelLogPath, &C::put_TunnelLogPath>("TunnelLogPath")
          .property<&C::get_KeepTunnelLog, &C::put_KeepTunnelLog>("KeepTunnelLog")
          .property<&C::get_HttpProxyAuthMethod, &C::put_HttpProxyAuthMethod>("HttpProxyAuthMethod")
          .property<&C::get_HttpProxyDomain, &C::put_HttpProxyDomain>("HttpProxyDomain")
          .property<&C::get_HttpProxyHostname, &C::put_HttpProxyHostname>("HttpProxyHostname")
          .property<&C::get_HttpProxyPassword, &C::put_HttpProxyPassword>("HttpProxyPassword")
          .atomicProperty<&C::get_HttpProxyPort, &C::put_HttpProxyPort>("HttpProxyPort")
          .property<&C::get_HttpProxyUsername, &C::put_HttpProxyUsername>("HttpProxyUsername")
          .atomicProperty<&C::get_PreferIpv6, &C::put_PreferIpv6>("PreferIpv6")
          .property<&C::get_SocksHostname, &C::put_SocksHostname>("SocksHostname")
          .property<&C::get_SocksPassword, &C::put_SocksPassword>("SocksPassword")
          .atomicProperty<&C::get_SocksPort, &C::put_SocksPort>("SocksPort")
          .property<&C::get_SocksUsername, &C::put_SocksUsername>("SocksUsername")
          .atomicProperty<&C::get_SocksVersion, &C::put_SocksVersion>("SocksVersion")
          .atomicProperty<&C::get_SoRcvBuf, &C::put_SoRcvBuf, LockedSet>("SoRcvBuf")
          .atomicProperty<&C::get_SoSndBuf, &C::put_SoSndBuf, LockedSet>("SoSndBuf")
          .atomicProperty<&C::get_TcpNoDelay, &C::put_TcpNoDelay, LockedSet>("TcpNoDelay")
          .method<&C::AuthenticateSecPw>("AuthenticateSecPw")
          .method<&C::AuthenticateSecPwPk>("AuthenticateSecPwPk")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::AuthenticatePk>("AuthenticatePk")
          .method<&C::AuthenticatePwPk>("AuthenticatePwPk")
          .method<&connectThroughSsh>("ConnectThroughSsh")
          .method<&C::ContinueKeyboardAuth, TextResult>("ContinueKeyboardAuth")
          .method<&C::GetCurrentState, TextResult>("GetCurrentState")
          .method<&C::StartKeyboardAuth, TextResult>("StartKeyboardAuth")
          .method<&C::AuthenticatePw>("AuthenticatePw")
          .method<&C::BeginAccepting>("BeginAccepting")
          .method<&C::CloseTunnel>("CloseTunnel")
          .method<&C::Connect>("Connect")
          .method<&C::DisconnectAllClients>("DisconnectAllClients")
          .method<&C::IsSshConnected, BoolTest>("IsSshConnected")
          .method<&C::StopAccepting>("StopAccepting");
  // The static outlives the call, so the returned pointer stays usable and repeated calls give the
  // same type object.
  return type.object();
}

}  // namespace varnok::py
