// The public class behind the Python type WebSocket: an RFC 6455 client
// endpoint on the connection of a Rest object, which makes the opening
// handshake. Framing is in ws_frame.
#pragma once

#include <string>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/xstring.h"
#include "web/ws_frame.h"

namespace varnok {

class ClsRest;
class ClsTask;
class ClsBinData;
class ClsStringBuilder;
class Socket2;
class SocketParams;
class ProgressEvent;
class ProgressMonitor;

class ClsWebSocket : public ClsBase {
 public:
  static constexpr int kClassId = 30;
  static ClsWebSocket* createNewCls();
  ClsWebSocket();
  ~ClsWebSocket() override;

  bool UseConnection(ClsRest* rest);
  bool AddClientHeaders();
  bool ValidateServerHandshake();
  bool SendFrame(XString& text, bool finalFrame);
  bool SendFrameSb(ClsStringBuilder* sb, bool finalFrame);
  bool SendFrameBd(ClsBinData* bd, bool finalFrame);
  bool SendPing(XString& pingData);
  bool SendPong();
  bool SendClose(bool includeStatus, int statusCode, XString& reason);
  bool ReadFrame();
  bool GetFrameData(XString& out);
  bool GetFrameDataSb(ClsStringBuilder* sb);
  bool GetFrameDataBd(ClsBinData* bd);
  bool PollDataAvailable();
  bool CloseConnection();
  ClsWebSocket* LoadTaskCaller(ClsTask* task);

  bool get_CloseAutoRespond();
  void put_CloseAutoRespond(bool b);
  bool get_PingAutoRespond();
  void put_PingAutoRespond(bool b);
  bool get_PongAutoConsume();
  void put_PongAutoConsume(bool b);
  int get_IdleTimeoutMs();
  void put_IdleTimeoutMs(int v);
  void get_CloseReason(XString& out);
  bool get_CloseReceived();
  int get_CloseStatusCode();
  bool get_FinalFrame();
  int get_FrameDataLen();
  void get_FrameOpcode(XString& out);
  int get_FrameOpcodeInt();
  bool get_IsConnected();
  bool get_NeedSendPong();
  bool get_PongConsumed();
  int get_ReadFrameFailReason();

 private:
  void resetState();
  // forRead: bytes already read ahead of the peer's close stay readable.
  bool checkConnected(LogBase& log, bool forRead = false);
  bool sendFrame(bool fin, int opcode, const unsigned char* p, size_t n, SocketParams& sp,
                 LogBase& log);
  bool sendTextFrame(const std::string& utf8, bool fin, LogBase& log);
  bool sendData(int opcode, const unsigned char* p, size_t n, bool fin, LogBase& log);
  bool readFrame(SocketParams& sp, ProgressMonitor* pm, LogBase& log, bool& fin, int& opcode);
  void setFrameOpcode(int opcode);
  void setReadFailReason(SocketParams& sp);
  // A protocol error: one Close with `code`, then the connection closed.
  void failConnection(int code, LogBase& log);
  void dropConnection(uint32_t maxWaitMs, LogBase& log);
  uint32_t sendTimeoutMs() const;

  ClsRest* m_rest = nullptr;
  Socket2* m_conn = nullptr;
  std::string m_clientKey;
  bool m_validated = false;  // frames wait for a validated handshake
  int m_frameOpcode = 0;
  XString m_frameOpcodeName;
  bool m_finalFrame = false;
  DataBuffer m_frameData;
  DataBuffer m_closePayload, m_pingPayload, m_pongPayload;
  int m_idleTimeoutMs = 30000;
  int m_readFailReason = 0;
  uint32_t m_fragmentCount = 0;
  bool m_pingAutoRespond = true;
  bool m_pongAutoConsume = true;
  bool m_closeAutoRespond = true;
  bool m_pongConsumed = false;
  bool m_closeReceived = false;
  bool m_closeSent = false;
  int m_closeStatusCode = 0;
  std::string m_closeReason;
  bool m_needSendPong = false;
  WsFrameReader m_reader;
};

}  // namespace varnok
