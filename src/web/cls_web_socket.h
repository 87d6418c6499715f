// The public class behind the Python type WebSocket: an RFC 6455 client
// endpoint on the connection of a Rest object, which makes the opening
// handshake. Framing is in ws_frame.
//
// Reading and sending run at once from two threads: each side has its own
// lock and its own log (moved into the object's log when its call ends), so
// a thread waiting in ReadFrame never holds up SendFrame on another, and
// PollDataAvailable answers at once while another thread reads. What the
// reading side must send (the automatic Pong and Close answers) waits in two
// slots, sent at once when the send side is free, else by the sending thread
// after its frame: one Pong, for the latest Ping (RFC 6455 5.5.3), and one
// Close. A close or disconnect from a third thread wakes a waiting read at
// once.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/relaxed.h"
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

  // One-value settings and results: relaxed atomics, answered at once while
  // either side runs.
  bool get_CloseAutoRespond() { return m_closeAutoRespond; }
  void put_CloseAutoRespond(bool b) { m_closeAutoRespond = b; }
  bool get_PingAutoRespond() { return m_pingAutoRespond; }
  void put_PingAutoRespond(bool b) { m_pingAutoRespond = b; }
  bool get_PongAutoConsume() { return m_pongAutoConsume; }
  void put_PongAutoConsume(bool b) { m_pongAutoConsume = b; }
  int get_IdleTimeoutMs() { return m_idleTimeoutMs; }
  void put_IdleTimeoutMs(int v) { m_idleTimeoutMs = v; }
  bool get_CloseReceived() { return m_closeReceived; }
  int get_CloseStatusCode() { return m_closeStatusCode; }
  bool get_FinalFrame() { return m_finalFrame; }
  int get_FrameDataLen() { return m_frameDataLen; }
  int get_FrameOpcodeInt() { return m_frameOpcode; }
  bool get_NeedSendPong() { return m_needSendPong; }
  bool get_PongConsumed() { return m_pongConsumed; }
  int get_ReadFrameFailReason() { return m_readFailReason; }
  void get_CloseReason(XString& out);
  void get_FrameOpcode(XString& out);
  bool get_IsConnected();

  void put_VerboseLogging(bool b) override;
  void put_DebugLogFilePath(XString& path) override;

 private:
  class SideCall;
  class BothSides;
  class SocketSource;

  void resetState();
  // With the side's lock held.
  bool checkConnected(LogBase& log, bool forRead);
  uint32_t sendTimeoutMs() const;
  uint32_t readTimeoutMs() const;

  // ---- the send side (m_sendMutex held) ----
  bool sendFrameLocked(bool fin, int opcode, const unsigned char* p, size_t n, SocketParams& sp,
                       LogBase& log);
  bool sendControlsLocked(LogBase& log);
  // Writes built frames. A send that fails after part of a frame may have
  // gone out leaves the peer inside that frame, where the next frame's header
  // would land: the send side is then cut off (m_sendCut), the object reports
  // itself closed, a waiting read ends, and the last call out of either side
  // closes the connection (closeAfterSendCut, with no side held).
  bool sendWire(const std::string& frames, SocketParams& sp, LogBase& log);
  void closeAfterSendCut();
  bool sendTextFrame(const std::string& utf8, bool fin, const char* method);
  bool sendData(int opcode, const unsigned char* p, size_t n, bool fin, const char* method);

  // ---- what the read side has the send side send ----
  // Puts a Pong (replacing one not yet sent) or a Close in its slot.
  void stageControl(int opcode, const unsigned char* p, size_t n);
  // stageControl, then sent here when the send side is free.
  bool queueControl(int opcode, const unsigned char* p, size_t n, LogBase& log);
  // Sends the queued frames unless another thread holds the send side, which
  // sends them before it lets go.
  bool drainControls(LogBase& log);
  // Takes the send side too (waiting for a frame being sent, waking a send
  // that waits on the peer), sends what is queued and closes the connection.
  bool closeFromReader(uint32_t maxWaitMs, LogBase& log);

  // ---- the read side (m_readMutex held) ----
  bool readFrame(SocketParams& sp, ProgressMonitor* pm, LogBase& log, bool& fin, int& opcode);
  void controlFrameRead(int opcode, const DataBuffer& control, SocketParams& sp,
                        ProgressMonitor* pm, LogBase& log, bool& ok);
  void setFrameOpcode(int opcode);
  void setReadFailReason(SocketParams& sp);
  // A protocol error: one Close with `code`, then the connection closed.
  void failConnection(int code, LogBase& log);

  // With both sides held.
  bool dropConnection(uint32_t maxWaitMs, LogBase* log = nullptr);
  // Wakes a read waiting for the peer: the wake pipe, and the side logs'
  // abort flags for the waits inside the connection.
  void wakeSides();
  void wakePipe();
  void drainWakePipe();
  // A third thread closes the connection, or a send cut it.
  bool closedUnderRead() const;

  ClsRest* m_rest = nullptr;  // under the object lock
  Socket2* m_conn = nullptr;  // changed with both sides held
  std::string m_clientKey;    // under the object lock
  std::string m_validatedKey;  // the key of the last handshake validated (object lock)
  Relaxed<bool> m_validated;  // frames wait for a validated handshake
  Relaxed<bool> m_live;       // the connection was last seen working
  Relaxed<bool> m_closing;    // a third thread closes or replaces the connection
  // A send ended inside a frame: nothing more goes out. Ordered with the side
  // locks, so the last call out of either side sees it.
  std::atomic<bool> m_sendCut{false};
  int m_wakePipe[2] = {-1, -1};

  // The read side.
  std::mutex m_readMutex;
  _vnLogger m_readLog;
  WsFrameReader m_reader;
  std::string m_closedWhy;  // the protocol error that closed the connection
  DataBuffer m_frameData;
  DataBuffer m_closePayload, m_pongPayload;

  // The send side.
  std::mutex m_sendMutex;
  _vnLogger m_sendLog;
  uint32_t m_fragmentCount = 0;

  // The log of a look while another thread reads.
  std::mutex m_lookMutex;
  _vnLogger m_lookLog;

  // Shared between the sides, under m_stateMutex.
  std::mutex m_stateMutex;
  DataBuffer m_pingPayload;
  std::string m_closeReason;
  XString m_frameOpcodeName;
  // The payloads of the control frames the read side has staged.
  struct ControlSlot {
    bool staged = false;
    std::string payload;
  };
  ControlSlot m_pongSlot, m_closeSlot;
  std::atomic<bool> m_controlsPending{false};

  Relaxed<bool> m_sideVerbose;
  Relaxed<int> m_frameOpcode;
  Relaxed<bool> m_finalFrame;
  Relaxed<int> m_frameDataLen;
  Relaxed<int> m_idleTimeoutMs{30000};
  Relaxed<int> m_readFailReason;
  Relaxed<bool> m_pingAutoRespond{true};
  Relaxed<bool> m_pongAutoConsume{true};
  Relaxed<bool> m_closeAutoRespond{true};
  Relaxed<bool> m_pongConsumed;
  Relaxed<bool> m_closeReceived;
  Relaxed<bool> m_closeSent;
  Relaxed<int> m_closeStatusCode;
  Relaxed<bool> m_needSendPong;
};

}  // namespace varnok
