// The Python types WebSocket and ServerSentEvent.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "data/cls_string_builder.h"
#include "web/cls_rest.h"
#include "web/cls_server_sent_event.h"
#include "web/cls_web_socket.h"

namespace varnok::py {

PyTypeObject* pyTypeWebSocket() {
  using C = ClsWebSocket;
  static Type<C> type =
      Type<C>("WebSocket", &C::createNewCls)
          .logMembers()
          .method<&ClsBase::LastJsonData>("LastJsonData")
          .method<&C::AddClientHeaders>("AddClientHeaders")
          .method<&C::CloseConnection>("CloseConnection")
          .method<&C::GetFrameData, TextResult>("GetFrameData")
          .method<&C::GetFrameDataBd, BoolTest>("GetFrameDataBd")
          .method<&C::GetFrameDataSb, BoolTest>("GetFrameDataSb")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::PollDataAvailable, BoolTest>("PollDataAvailable")
          .method<&C::ReadFrame>("ReadFrame")
          .method<&C::SendClose>("SendClose")
          .method<&C::SendFrame>("SendFrame")
          .method<&C::SendFrameBd>("SendFrameBd")
          .method<&C::SendFrameSb>("SendFrameSb")
          .method<&C::SendPing>("SendPing")
          .method<&C::SendPong>("SendPong")
          .method<&C::UseConnection>("UseConnection")
          .method<&C::ValidateServerHandshake>("ValidateServerHandshake")
          .atomicProperty<&C::get_CloseAutoRespond, &C::put_CloseAutoRespond>("CloseAutoRespond")
          .property<&C::get_CloseReason>("CloseReason")
          .atomicProperty<&C::get_CloseReceived>("CloseReceived")
          .atomicProperty<&C::get_CloseStatusCode>("CloseStatusCode")
          .atomicProperty<&C::get_FinalFrame>("FinalFrame")
          .atomicProperty<&C::get_FrameDataLen>("FrameDataLen")
          .property<&C::get_FrameOpcode>("FrameOpcode")
          .atomicProperty<&C::get_FrameOpcodeInt>("FrameOpcodeInt")
          .atomicProperty<&C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs>("IdleTimeoutMs")
          .property<&C::get_IsConnected>("IsConnected")
          .atomicProperty<&C::get_NeedSendPong>("NeedSendPong")
          .atomicProperty<&C::get_PingAutoRespond, &C::put_PingAutoRespond>("PingAutoRespond")
          .atomicProperty<&C::get_PongAutoConsume, &C::put_PongAutoConsume>("PongAutoConsume")
          .atomicProperty<&C::get_PongConsumed>("PongConsumed")
          .atomicProperty<&C::get_ReadFrameFailReason>("ReadFrameFailReason")
          .property<&ClsBase::get_UncommonOptions>("UncommonOptions");
  return type.object();
}

PyTypeObject* pyTypeServerSentEvent() {
  using C = ClsServerSentEvent;
  static Type<C> type = Type<C>("ServerSentEvent", &C::createNewCls)
                            .method<&C::LoadEvent>("LoadEvent")
                            .property<&C::get_Data>("Data")
                            .property<&C::get_EventName>("EventName")
                            .property<&C::get_LastEventId>("LastEventId")
                            .property<&C::get_Retry>("Retry");
  return type.object();
}

}  // namespace varnok::py
