// The Python type Ssh.
#include "core/python/py_frame.h"
#include "data/cls_json_object.h"
#include "data/cls_string_array.h"
#include "ssh/cls_ssh.h"
#include "ssh/cls_ssh_key.h"

namespace varnok::py {

// Binds ClsSsh for Python. What a script can reach is exactly what this chain names, so a new
// public member of the class stays invisible until it is added here. Unlike the tunnel type, the
// chain uses the plain property binding throughout, also for ConnectTimeoutMs and TcpNoDelay.
// State reported by the connection, such as DisconnectCode, ServerIdentifier and NumOpenChannels,
// is bound with a getter alone.
PyTypeObject* pyTypeSsh() {
  using C = ClsSsh;
  // The second template argument selects how a result is handed to Python. Received data is
  // offered in two forms: GetReceivedData and GetReceivedStderr use BytesResult, and their text
  // counterparts GetReceivedText and GetReceivedStderrText use TextResult. BoolTest goes with
  // questions such as ChannelIsOpen, where false is a normal answer; SendReqWindowChange is bound
  // that way too, unlike the other SendReq methods. Dropping or swapping a tag changes what
  // scripts get back without any change in ClsSsh.
  static Type<C> type =
      Type<C>("Ssh", &C::createNewCls)
          .logMembers()
          .method<&ClsBase::LastJsonData>("LastJsonData")
          .property<&C::get_AuthFailReason>("AuthFailReason")
          .property<&C::get_ClientIdentifier, &C::put_ClientIdentifier>("ClientIdentifier")
          .property<&C::get_ConnectTimeoutMs, &C::put_ConnectTimeoutMs>("ConnectTimeoutMs")
          .property<&C::get_DisconnectCode>("DisconnectCode")
          .property<&C::get_DisconnectReason>("DisconnectReason")
          .property<&C::get_ForceCipher, &C::put_ForceCipher>("ForceCipher")
          .property<&C::get_HostKeyAlg, &C::put_HostKeyAlg>("HostKeyAlg")
          .property<&C::get_HostKeyFingerprint, &C::put_HostKeyFingerprint>("HostKeyFingerprint")
          .property<&C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs>("IdleTimeoutMs")
          .property<&C::get_IsConnected>("IsConnected")
          .property<&C::get_MaxPacketSize, &C::put_MaxPacketSize>("MaxPacketSize")
          .property<&C::get_NumOpenChannels>("NumOpenChannels")
          .property<&C::get_PasswordChangeRequested>("PasswordChangeRequested")
          .property<&C::get_ReadTimeoutMs, &C::put_ReadTimeoutMs>("ReadTimeoutMs")
          .property<&C::get_ReqExecCharset, &C::put_ReqExecCharset>("ReqExecCharset")
          .property<&C::get_ServerIdentifier>("ServerIdentifier")
          .property<&C::get_StderrToStdout, &C::put_StderrToStdout>("StderrToStdout")
          .property<&C::get_TcpNoDelay, &C::put_TcpNoDelay>("TcpNoDelay")
          .property<&C::get_UserAuthBanner, &C::put_UserAuthBanner>("UserAuthBanner")
          .method<&C::AuthenticatePk>("AuthenticatePk")
          .method<&C::AuthenticatePw>("AuthenticatePw")
          .method<&C::ChannelIsOpen, BoolTest>("ChannelIsOpen")
          .method<&C::ChannelPoll>("ChannelPoll")
          .method<&C::ChannelRead>("ChannelRead")
          .method<&C::ChannelReadAndPoll>("ChannelReadAndPoll")
          .method<&C::ChannelReceiveToClose>("ChannelReceiveToClose")
          .method<&C::ChannelReceivedClose, BoolTest>("ChannelReceivedClose")
          .method<&C::ChannelReceivedEof, BoolTest>("ChannelReceivedEof")
          .method<&C::ChannelReceivedExitStatus, BoolTest>("ChannelReceivedExitStatus")
          .method<&C::ChannelRelease>("ChannelRelease")
          .method<&C::ChannelSendClose>("ChannelSendClose")
          .method<&C::ChannelSendData>("ChannelSendData")
          .method<&C::ChannelSendEof>("ChannelSendEof")
          .method<&C::ChannelSendString>("ChannelSendString")
          .method<&C::CheckConnection, BoolTest>("CheckConnection")
          .method<&C::Connect>("Connect")
          .method<&C::Disconnect>("Disconnect")
          .method<&C::GetAuthMethods, TextResult>("GetAuthMethods")
          .method<&C::GetChannelExitStatus>("GetChannelExitStatus")
          .method<&C::GetReceivedData, BytesResult>("GetReceivedData")
          .method<&C::GetReceivedNumBytes>("GetReceivedNumBytes")
          .method<&C::GetReceivedStderr, BytesResult>("GetReceivedStderr")
          .method<&C::GetReceivedStderrText, TextResult>("GetReceivedStderrText")
          .method<&C::GetReceivedText, TextResult>("GetReceivedText")
          .method<&C::OpenDirectTcpIpChannel>("OpenDirectTcpIpChannel")
          .method<&C::OpenSessionChannel>("OpenSessionChannel")
          .method<&C::QuickCommand, TextResult>("QuickCommand")
          .method<&C::ReKey>("ReKey")
          .method<&C::SendIgnore>("SendIgnore")
          .method<&C::SendReqExec>("SendReqExec")
          .method<&C::SendReqPty>("SendReqPty")
          .method<&C::SendReqSetEnv>("SendReqSetEnv")
          .method<&C::SendReqShell>("SendReqShell")
          .method<&C::SendReqSignal>("SendReqSignal")
          .method<&C::SendReqSubsystem>("SendReqSubsystem")
          .method<&C::SendReqWindowChange, BoolTest>("SendReqWindowChange")
          .method<&C::ChannelReadAndPoll2>("ChannelReadAndPoll2")
          .method<&C::ChannelReceiveUntilMatch>("ChannelReceiveUntilMatch")
          .method<&C::ChannelReceiveUntilMatchN>("ChannelReceiveUntilMatchN")
          .method<&C::GetChannelNumber>("GetChannelNumber")
          .method<&C::GetChannelType, TextResult>("GetChannelType")
          .method<&C::GetReceivedDataN, BytesResult>("GetReceivedDataN")
          .method<&C::GetReceivedTextS, TextResult>("GetReceivedTextS")
          .method<&C::OpenCustomChannel>("OpenCustomChannel")
          .method<&C::PeekReceivedText, TextResult>("PeekReceivedText")
          .method<&C::QuickCmdCheck>("QuickCmdCheck")
          .method<&C::QuickCmdSend>("QuickCmdSend")
          .method<&C::QuickShell>("QuickShell")
          .method<&C::WaitForChannelMessage>("WaitForChannelMessage");
  // The chain above runs on the first call only; later calls come straight here and return the
  // same type object, which the static keeps for the life of the process.
  return type.object();
}

}  // namespace varnok::py
