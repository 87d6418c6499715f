// The Python type SshTunnel.
#include "core/python/py_frame.h"
#include "ssh/cls_ssh_key.h"
#include "ssh/cls_ssh_tunnel.h"

namespace varnok::py {

PyTypeObject* pyTypeSshTunnel() {
  using C = ClsSshTunnel;
  static Type<C> type =
      Type<C>("SshTunnel", &C::createNewCls)
          .logMembers()
          .property<&C::get_AuthFailReason>("AuthFailReason")
          .property<&C::get_ConnectTimeoutMs, &C::put_ConnectTimeoutMs>("ConnectTimeoutMs")
          .property<&C::get_DestHostname, &C::put_DestHostname>("DestHostname")
          .property<&C::get_DestPort, &C::put_DestPort>("DestPort")
          .property<&C::get_DynamicPortForwarding, &C::put_DynamicPortForwarding>("DynamicPortForwarding")
          .property<&C::get_HostKeyFingerprint, &C::put_HostKeyFingerprint>("HostKeyFingerprint")
          .property<&C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs>("IdleTimeoutMs")
          .property<&C::get_IsAccepting>("IsAccepting")
          .property<&C::get_ListenBindIpAddress, &C::put_ListenBindIpAddress>("ListenBindIpAddress")
          .property<&C::get_ListenPort>("ListenPort")
          .property<&C::get_SocksPassword, &C::put_SocksPassword>("SocksPassword")
          .property<&C::get_SocksUsername, &C::put_SocksUsername>("SocksUsername")
          .method<&C::AuthenticatePk>("AuthenticatePk")
          .method<&C::AuthenticatePwPk>("AuthenticatePwPk")
          .method<&C::ConnectThroughSsh>("ConnectThroughSsh")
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
  return type.object();
}

}  // namespace varnok::py
