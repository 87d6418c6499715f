#include "web/cls_web_socket.h"

#include <algorithm>
#include <cstring>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "crypto/random.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "http/aws_signer.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "text/content_coding.h"
#include "web/cls_rest.h"

namespace varnok {

namespace {

const char* opcodeName(int op) {
  switch (op) {
    case 0:
      return "Continuation";
    case 1:
      return "Text";
    case 2:
      return "Binary";
    case 8:
      return "Close";
    case 9:
      return "Ping";
    case 10:
      return "Pong";
    default:
      return nullptr;
  }
}

// The connection's bytes: what was read ahead first, then receives of up
// to 64 KiB; bytes beyond what the reader asked for stay read ahead.
class WsSocketSource : public WsByteSource {
 public:
  WsSocketSource(Socket2& s, uint32_t timeoutMs, SocketParams& sp, LogBase& log)
      : m_s(s), m_timeoutMs(timeoutMs), m_sp(sp), m_log(log) {}
  size_t read(unsigned char* p, size_t max, int& reason) override {
    DataBufferView& ahead = m_s.readAhead();
    while (!ahead.getViewSize()) {
      m_buf.clear();
      if (!m_s.receiveBytes(m_buf, 262144, m_timeoutMs, m_sp, m_log)) {
        reason = m_sp.m_aborted ? 2 : m_sp.m_timedOut ? 1 : 3;
        m_log.logError("Failed status...");
        return 0;
      }
      if (!m_buf.getSize()) continue;
      // Straight to the reader; only what it did not ask for is read ahead.
      size_t n = std::min<size_t>(max, m_buf.getSize());
      std::memcpy(p, m_buf.getData(), n);
      if (n < m_buf.getSize()) ahead.append(m_buf.getData() + n, m_buf.getSize() - n);
      return n;
    }
    size_t n = std::min<size_t>(max, ahead.getViewSize());
    std::memcpy(p, ahead.getViewData(), n);
    ahead.addToViewIdx(static_cast<uint32_t>(n));
    ahead.optimizeView();
    return n;
  }

 private:
  Socket2& m_s;
  uint32_t m_timeoutMs;
  SocketParams& m_sp;
  LogBase& m_log;
  DataBuffer m_buf;
};

}  // namespace

ClsWebSocket* ClsWebSocket::createNewCls() {
  return new (std::nothrow) ClsWebSocket();
}

ClsWebSocket::ClsWebSocket() {
  m_classId = kClassId;
}

ClsWebSocket::~ClsWebSocket() {
  if (m_conn) m_conn->decRefCount();
  if (m_rest) m_rest->decRefCount();
}

void ClsWebSocket::resetState() {
  m_finalFrame = false;
  m_frameOpcodeName.clear();
  m_frameData.clear();
  m_closePayload.clear();
  m_pingPayload.clear();
  m_pongPayload.clear();
  m_closeReceived = m_closeSent = m_needSendPong = false;
  m_closeStatusCode = 0;
  m_closeReason.clear();
  m_validated = false;
  m_reader.reset();
}

uint32_t ClsWebSocket::sendTimeoutMs() const {
  uint32_t t = m_idleTimeoutMs > 0 ? static_cast<uint32_t>(m_idleTimeoutMs) : 0;
  return t && t < 3000 ? 3000 : t;
}

bool ClsWebSocket::UseConnection(ClsRest* rest) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UseConnection");
  resetState();
  if (m_rest) m_rest->decRefCount();
  m_rest = nullptr;
  Socket2* s = rest ? rest->getConnection() : nullptr;
  if (m_conn) m_conn->decRefCount();
  m_conn = s;
  if (s) {
    rest->incRefCount();
    m_rest = rest;
  } else {
    m_log.logError("The Rest object has no connection.");
  }
  logSuccessFailure(s != nullptr);
  return s != nullptr;
}

bool ClsWebSocket::AddClientHeaders() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddClientHeaders");
  if (!m_rest) {
    m_log.logError("No REST object has yet been provided.");
    m_log.logError("Must first call UseConnection to provide a REST object...");
    logSuccessFailure(false);
    return false;
  }
  bool ok = m_rest->addHeaderField("Upgrade", "websocket", false) &&
            m_rest->addHeaderField("Connection", "Upgrade", false);
  DataBuffer r;
  appendRandomBytes(16, r);
  StringBuffer key;
  encodeBase64NoCrLf(r.getData(), r.getSize(), key);
  m_clientKey = key.getString();
  ok = ok && m_rest->addHeaderField("Sec-WebSocket-Key", m_clientKey.c_str(), false) &&
       m_rest->addHeaderField("Sec-WebSocket-Version", "13", false);
  logSuccessFailure(ok);
  return ok;
}

bool ClsWebSocket::ValidateServerHandshake() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ValidateServerHandshake");
  m_validated = false;
  if (!m_rest) {
    m_log.logError("No REST object has been set.");
    logSuccessFailure(false);
    return false;
  }
  WsHandshakeReply reply;
  reply.status = m_rest->get_ResponseStatusCode();
  StringBuffer v;
  LogNull quiet;
  reply.hasAccept = m_rest->getResponseHeaderField("Sec-WebSocket-Accept", v, quiet);
  reply.accept = v.getString();
  auto field = [&](const char* name) {
    StringBuffer f;
    m_rest->getResponseHeaderField(name, f, quiet);
    return std::string(f.getString());
  };
  reply.upgrade = field("Upgrade");
  reply.connection = field("Connection");
  reply.extensions = field("Sec-WebSocket-Extensions");
  reply.protocol = field("Sec-WebSocket-Protocol");
  std::string expected, error;
  bool ok =
      wsCheckHandshake(reply, m_clientKey, m_rest->requestHeaderValue("Sec-WebSocket-Extensions"),
                       m_rest->requestHeaderValue("Sec-WebSocket-Protocol"), expected, error);
  if (reply.status != 101) m_log.logDataInt("responseStatusCode", reply.status);
  if (!expected.empty()) {
    m_log.logData("expectedAccept", expected.c_str());
    m_log.logData("receivedAccept", reply.accept.c_str());
  }
  if (ok) {
    // The upgraded connection, with any frame that came with the 101.
    Socket2* s = m_rest->getConnection();
    if (!s) {
      error = "The Rest object no longer holds the connection.";
      ok = false;
    } else {
      if (m_conn) m_conn->decRefCount();
      m_conn = s;
    }
  }
  if (!ok) m_log.logError(error.c_str());
  m_fragmentCount = 0;
  m_validated = ok;
  logSuccessFailure(ok);
  return ok;
}

bool ClsWebSocket::checkConnected(LogBase& log, bool forRead) {
  if (!m_conn) {
    log.logError("No connection exists.");
    return false;
  }
  if (!m_conn->isValid()) {
    log.logError("Internal error: Not a valid socket2 object.");
    m_conn = nullptr;
    return false;
  }
  bool buffered = forRead && m_conn->readAhead().getViewSize() > 0;
  if (!buffered && !m_conn->isConnected(log)) {
    log.logError("Socket not connected.");
    return false;
  }
  if (!m_validated) {
    log.logError("The server's handshake has not been validated: no frame is sent or read.");
    return false;
  }
  return true;
}

bool ClsWebSocket::sendFrame(bool fin, int opcode, const unsigned char* p, size_t n,
                             SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "sendFrame");
  if (!checkConnected(log)) return false;
  if (n && !p) {
    log.logError("NULL payload");
    return false;
  }
  if (opcode == 1 || opcode == 2) {
    int written = m_fragmentCount ? 0 : opcode;
    m_fragmentCount = fin ? 0 : m_fragmentCount + 1;
    opcode = written;
  }
  std::string frame;
  wsBuildFrame(fin, opcode, p, n, true, randomUint32(), frame);
  if (log.verbose()) {
    log.logData("frameHeader", awsHexLower(frame.data(), frame.size() - n).c_str());
  }
  uint32_t sent = 0;
  if (!m_conn->sendBytes(reinterpret_cast<const unsigned char*>(frame.data()),
                         static_cast<uint32_t>(frame.size()), 0x10000, sendTimeoutMs(), sent, sp,
                         log)) {
    log.logError(n ? "Failed to send masked data." : "Failed to send frame header.");
    return false;
  }
  return true;
}

bool ClsWebSocket::sendData(int opcode, const unsigned char* p, size_t n, bool fin, LogBase& log) {
  if (m_closeSent) {
    log.logError("The Close frame was sent: no more data frames or Pongs.");
    return false;
  }
  ProgressMonitorPtr pmp(nullptr, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), static_cast<int64_t>(n));
  SocketParams sp(pmp.getPm());
  return sendFrame(fin, opcode, p, n, sp, log);
}

bool ClsWebSocket::sendTextFrame(const std::string& utf8, bool fin, LogBase& log) {
  if (log.verbose()) log.logDataInt64("numUtf8Bytes", static_cast<int64_t>(utf8.size()));
  return sendData(1, reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), fin, log);
}

bool ClsWebSocket::SendFrame(XString& text, bool finalFrame) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendFrame");
  bool ok = sendTextFrame(text.getUtf8(), finalFrame, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsWebSocket::SendFrameSb(ClsStringBuilder* sb, bool finalFrame) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendFrameSb");
  bool ok = sb && sendTextFrame(sb->text.getUtf8(), finalFrame, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsWebSocket::SendFrameBd(ClsBinData* bd, bool finalFrame) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendFrameBd");
  bool ok = bd && sendData(2, bd->data.getData(), bd->data.getSize(), finalFrame, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsWebSocket::SendPing(XString& pingData) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendPing");
  std::string d = pingData.getUtf8();
  if (d.size() > 125) d.resize(125);
  ProgressMonitorPtr pmp(nullptr, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  bool ok =
      sendFrame(true, 9, reinterpret_cast<const unsigned char*>(d.data()), d.size(), sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsWebSocket::SendPong() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendPong");
  bool ok = sendData(10, m_pingPayload.getData(), m_pingPayload.getSize(), true, m_log);
  if (ok) m_needSendPong = false;
  logSuccessFailure(ok);
  return ok;
}

bool ClsWebSocket::SendClose(bool includeStatus, int statusCode, XString& reason) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendClose");
  bool ok = false;
  std::string payload;
  if (m_closeSent) {
    m_log.logError("Already sent the Close frame.");
  } else if (includeStatus && !wsCloseCodeValid(statusCode)) {
    m_log.logError("The status code is not one a Close frame may carry.");
    m_log.logDataInt("statusCode", statusCode);
  } else {
    if (includeStatus) {
      payload += static_cast<char>((statusCode >> 8) & 0xFF);
      payload += static_cast<char>(statusCode & 0xFF);
      std::string r = reason.getUtf8();
      // Cut at a character boundary so the reason stays UTF-8.
      size_t n = std::min<size_t>(r.size(), 123);
      while (n < r.size() && n > 0 && (static_cast<unsigned char>(r[n]) & 0xC0) == 0x80) --n;
      payload += r.substr(0, n);
    }
    ProgressMonitorPtr pmp(nullptr, static_cast<uint32_t>(m_heartbeatMs),
                           static_cast<uint32_t>(m_percentDoneScale), 0);
    SocketParams sp(pmp.getPm());
    ok = sendFrame(true, 8, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                   sp, m_log);
    if (ok) m_closeSent = true;
  }
  logSuccessFailure(ok);
  return ok;
}

void ClsWebSocket::dropConnection(uint32_t maxWaitMs, LogBase& log) {
  if (!m_conn) return;
  LogNull quiet;
  m_conn->sockClose(maxWaitMs, quiet);
  m_conn->decRefCount();
  m_conn = nullptr;
  (void)log;
}

void ClsWebSocket::failConnection(int code, LogBase& log) {
  if (m_conn && code && !m_closeSent) {
    unsigned char p[2] = {static_cast<unsigned char>(code >> 8),
                          static_cast<unsigned char>(code & 0xFF)};
    std::string frame;
    wsBuildFrame(true, 8, p, 2, true, randomUint32(), frame);
    SocketParams sp(nullptr);
    uint32_t sent = 0;
    LogNull quiet;
    m_conn->sendBytes(reinterpret_cast<const unsigned char*>(frame.data()),
                      static_cast<uint32_t>(frame.size()), 0x10000, 1000, sent, sp, quiet);
    m_closeSent = true;
    log.logDataInt("sentCloseCode", code);
  }
  dropConnection(100, log);
}

void ClsWebSocket::setReadFailReason(SocketParams& sp) {
  if (sp.m_aborted)
    m_readFailReason = 2;
  else if (sp.m_timedOut)
    m_readFailReason = 1;
  else if (sp.m_connectionClosed || sp.m_fatalError || sp.m_sshChannelClosed)
    m_readFailReason = 3;
  else
    m_readFailReason = 99;
}

bool ClsWebSocket::readFrame(SocketParams& sp, ProgressMonitor* pm, LogBase& log, bool& fin,
                             int& opcode) {
  LogContextExitor ctx(log, "readFrame");
  if (!checkConnected(log, true)) {
    m_readFailReason = 3;
    return false;
  }
  uint32_t t = m_idleTimeoutMs > 0 ? static_cast<uint32_t>(m_idleTimeoutMs) : 0;
  WsSocketSource src(*m_conn, t, sp, log);
  DataBuffer control;
  WsFrameResult r;
  bool ok = m_reader.readFrame(src, m_frameData, control, r);
  fin = r.fin;
  opcode = r.opcode;
  if (log.verbose()) {
    log.logDataInt("finalFrame", r.fin ? 1 : 0);
    log.logDataInt("opcode", r.opcode);
    log.logDataInt64("payloadLen", static_cast<int64_t>(r.length));
  }
  if (!ok) {
    log.logError(r.error.c_str());
    if (r.failReason == 4) {
      failConnection(r.closeToSend, log);
      m_readFailReason = 4;
    } else {
      setReadFailReason(sp);
      if (r.failReason) m_readFailReason = r.failReason;
    }
    return false;
  }
  if (opcode == 8) {
    m_closePayload.clear();
    m_closePayload.append(control.getData(), control.getSize());
    m_closeReceived = true;
    m_closeStatusCode = 0;
    m_closeReason.clear();
    const unsigned char* p = control.getData();
    if (pm) pm->reportInfo("ws-close-frame", "Received Close Frame");
    if (control.getSize() >= 2) {
      m_closeStatusCode = (p[0] << 8) | p[1];
      log.logDataInt("closeStatusCode", m_closeStatusCode);
      if (pm) pm->reportInfoInt("ws-close-status-code", m_closeStatusCode);
    }
    if (control.getSize() >= 3) {
      m_closeReason.assign(reinterpret_cast<const char*>(p + 2), control.getSize() - 2);
      log.logData("closeReason", m_closeReason.c_str());
      if (pm) pm->reportInfo("ws-close-reason", m_closeReason.c_str());
    }
    if (m_closeAutoRespond && !m_closeSent) {
      if (!sendFrame(true, 8, p, control.getSize() >= 2 ? 2 : 0, sp, log)) {
        log.logError("Failed to send automatic Close response.");
        setReadFailReason(sp);
        return false;
      }
      if (pm) pm->reportInfo("ws-sent-close", "Sent Automatic Close Response.");
      m_closeSent = true;
    }
    if (m_closeSent && m_closeReceived && m_conn) {
      log.logInfo("Closing connection because Close frame was both received and sent.");
      dropConnection(t, log);
      if (pm)
        pm->reportInfo("ws-connection-closed",
                       "Closed the connection because the Close frame was both received and sent.");
    }
  } else if (opcode == 9) {
    m_pingPayload.clear();
    m_pingPayload.append(control.getData(), control.getSize());
    if (pm) pm->reportInfo("ws-received-ping", "Received a Ping control frame.");
    if (m_pingAutoRespond && !m_closeSent) {
      if (!sendFrame(true, 10, control.getData(), control.getSize(), sp, log)) {
        log.logError("Failed to send automatic Pong.");
        setReadFailReason(sp);
        return false;
      }
      if (pm) pm->reportInfo("ws-sent-pong", "Sent Automatic Pong.");
    } else {
      m_needSendPong = true;
    }
  } else if (opcode == 10) {
    m_pongPayload.clear();
    m_pongPayload.append(control.getData(), control.getSize());
    if (pm) pm->reportInfo("ws-received-pong", "Received a Pong control frame.");
  }
  return true;
}

void ClsWebSocket::setFrameOpcode(int opcode) {
  m_frameOpcode = opcode;
  if (const char* n = opcodeName(opcode)) m_frameOpcodeName.setFromUtf8(n);
}

bool ClsWebSocket::ReadFrame() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ReadFrame");
  ProgressMonitorPtr pmp(nullptr, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  m_readFailReason = 0;
  m_pongConsumed = false;
  bool ok = false;
  while (true) {
    bool fin = false;
    int opcode = 0;
    if (!readFrame(sp, pmp.getPm(), m_log, fin, opcode)) {
      if (!m_readFailReason) m_readFailReason = 99;
      break;
    }
    m_finalFrame = fin;
    if (opcode == 10 && m_pongAutoConsume) {
      m_pongConsumed = true;
      continue;
    }
    if (opcode == 9 && m_pingAutoRespond) continue;
    setFrameOpcode(opcode);
    ok = true;
    break;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsWebSocket::GetFrameData(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetFrameData");
  out.clear();
  out.appendUtf8N(reinterpret_cast<const char*>(m_frameData.getData()), m_frameData.getSize());
  m_frameData.clear();
  logSuccessFailure(true);
  return true;
}

bool ClsWebSocket::GetFrameDataSb(ClsStringBuilder* sb) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetFrameDataSb");
  if (!sb) return false;
  sb->text.appendUtf8N(reinterpret_cast<const char*>(m_frameData.getData()), m_frameData.getSize());
  m_frameData.clear();
  return true;
}

bool ClsWebSocket::GetFrameDataBd(ClsBinData* bd) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetFrameDataBd");
  if (!bd) return false;
  bd->data.append(m_frameData.getData(), m_frameData.getSize());
  m_frameData.clear();
  return true;
}

bool ClsWebSocket::PollDataAvailable() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "PollDataAvailable");
  if (!m_conn) return false;
  DataBufferView& ahead = m_conn->readAhead();
  if (ahead.getViewSize()) {
    if (m_log.verbose()) m_log.logDataInt64("numBytesAlreadyBuffered", ahead.getViewSize());
    return true;
  }
  m_log.logInfo("Checking to see if data is available on the socket...");
  SocketParams sp(nullptr);
  if (!m_conn->pollDataAvailable(sp, m_log)) {
    if (!sp.m_timedOut && (sp.m_fatalError || sp.m_connectionClosed))
      m_log.logError("pollSocketForReading");
    return false;
  }
  DataBuffer b;
  uint32_t t = m_idleTimeoutMs > 0 ? static_cast<uint32_t>(m_idleTimeoutMs) : 0;
  if (!m_conn->receiveBytes(b, 2048, t, sp, m_log) || !b.getSize()) return false;
  ahead.append(b.getData(), b.getSize());
  return true;
}

bool ClsWebSocket::CloseConnection() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CloseConnection");
  dropConnection(200, m_log);
  logSuccessFailure(true);
  return true;
}

ClsWebSocket* ClsWebSocket::LoadTaskCaller(ClsTask* task) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsWebSocket*>(caller);
}

#define VARNOK_WS_GET(T, Name, field) \
  T ClsWebSocket::get_##Name() {      \
    CritSecExitor lock(this);         \
    return field;                     \
  }
VARNOK_WS_GET(bool, CloseAutoRespond, m_closeAutoRespond)
VARNOK_WS_GET(bool, PingAutoRespond, m_pingAutoRespond)
VARNOK_WS_GET(bool, PongAutoConsume, m_pongAutoConsume)
VARNOK_WS_GET(int, IdleTimeoutMs, m_idleTimeoutMs)
VARNOK_WS_GET(bool, CloseReceived, m_closeReceived)
VARNOK_WS_GET(int, CloseStatusCode, m_closeStatusCode)
VARNOK_WS_GET(bool, FinalFrame, m_finalFrame)
VARNOK_WS_GET(int, FrameDataLen, static_cast<int>(m_frameData.getSize()))
VARNOK_WS_GET(int, FrameOpcodeInt, m_frameOpcode)
VARNOK_WS_GET(bool, NeedSendPong, m_needSendPong)
VARNOK_WS_GET(bool, PongConsumed, m_pongConsumed)
VARNOK_WS_GET(int, ReadFrameFailReason, m_readFailReason)
#undef VARNOK_WS_GET

void ClsWebSocket::put_CloseAutoRespond(bool b) {
  CritSecExitor lock(this);
  m_closeAutoRespond = b;
}
void ClsWebSocket::put_PingAutoRespond(bool b) {
  CritSecExitor lock(this);
  m_pingAutoRespond = b;
}
void ClsWebSocket::put_PongAutoConsume(bool b) {
  CritSecExitor lock(this);
  m_pongAutoConsume = b;
}
void ClsWebSocket::put_IdleTimeoutMs(int v) {
  CritSecExitor lock(this);
  m_idleTimeoutMs = v;
}
void ClsWebSocket::get_CloseReason(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_closeReason.c_str());
}
void ClsWebSocket::get_FrameOpcode(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_frameOpcodeName);
}
bool ClsWebSocket::get_IsConnected() {
  CritSecExitor lock(this);
  LogNull quiet;
  return m_conn && m_conn->isValid() && m_conn->isConnected(quiet);
}

}  // namespace varnok
