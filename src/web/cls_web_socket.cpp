#include "web/cls_web_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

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
#include "net/varnok_socket.h"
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

using Ms = std::chrono::milliseconds;

// Takes the lock within `ms`: tries, sleeping a millisecond between tries
// (the timed lock of the library is not seen by the thread checker).
bool lockWithin(std::unique_lock<std::mutex>& g, uint32_t ms) {
  auto deadline = std::chrono::steady_clock::now() + Ms(ms);
  while (!g.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Ms(1));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- call frames

// The frame of a method of one side (reading or sending): the side's lock,
// its log cleared and opened on the method's context with the log header;
// at the end the side's log becomes the object's log, and a send side that
// lets go sends what the read side queued meanwhile. A look (kLook) only
// tries the read side: when another thread holds it, busy() is true and the
// call writes the look log instead (held only while a look writes it).
class ClsWebSocket::SideCall {
 public:
  enum Look { kLook };
  SideCall(ClsWebSocket& ws, bool read, const char* name)
      : SideCall(ws, read, std::unique_lock<std::mutex>(read ? ws.m_readMutex : ws.m_sendMutex),
                 name) {}
  SideCall(ClsWebSocket& ws, Look, const char* name)
      : SideCall(ws, true, std::unique_lock<std::mutex>(ws.m_readMutex, std::try_to_lock), name) {}
  ~SideCall() {
    m_log.leaveContext();
    m_ws.m_log.takeLogTree(m_log);
    if (busy()) return;
    m_lock.unlock();
    if (!m_read) {
      LogNull quiet;
      m_ws.drainControls(quiet);
    }
    m_ws.closeAfterSendCut();
  }
  SideCall(const SideCall&) = delete;
  SideCall& operator=(const SideCall&) = delete;

  bool busy() const { return !m_lock.owns_lock(); }
  LogBase& log() { return m_log; }
  ProgressMonitor* pm() { return m_pmp.getPm(); }
  bool finish(bool ok) {
    logSuccessFailureToLog(ok, m_log);
    return ok;
  }

 private:
  SideCall(ClsWebSocket& ws, bool read, std::unique_lock<std::mutex> lock, const char* name)
      : m_ws(ws),
        m_read(read),
        m_lock(std::move(lock)),
        m_lookLock(busy() ? std::unique_lock<std::mutex>(ws.m_lookMutex)
                          : std::unique_lock<std::mutex>()),
        m_log(busy() ? ws.m_lookLog : (read ? ws.m_readLog : ws.m_sendLog)),
        m_pmp(nullptr, static_cast<uint32_t>(ws.m_heartbeatMs),
              static_cast<uint32_t>(ws.m_percentDoneScale), 0),
        sp(m_pmp.getPm()) {
    m_log.setAbortCurrent(false);
    m_log.setVerbose(ws.m_sideVerbose);
    ws.logMethodHeaderTo(name, m_log);
  }

  ClsWebSocket& m_ws;
  bool m_read;
  std::unique_lock<std::mutex> m_lock;
  std::unique_lock<std::mutex> m_lookLock;
  _vnLogger& m_log;
  ProgressMonitorPtr m_pmp;

 public:
  SocketParams sp;
};

// Both sides stopped and held, for the members that set up, replace or close
// the connection. With `wake`, a read that waits on the peer ends at once (as
// a closed connection) and a send that waits is aborted.
class ClsWebSocket::BothSides {
 public:
  BothSides(ClsWebSocket& ws, bool wake) : m_ws(ws), m_wake(wake) {
    if (wake) ws.wakeSides();
    m_read = std::unique_lock<std::mutex>(ws.m_readMutex);
    m_send = std::unique_lock<std::mutex>(ws.m_sendMutex);
  }
  ~BothSides() {
    if (!m_wake) return;
    m_ws.m_closing = false;
    m_ws.m_readLog.setAbortCurrent(false);
    m_ws.m_sendLog.setAbortCurrent(false);
    m_ws.drainWakePipe();
  }
  BothSides(const BothSides&) = delete;
  BothSides& operator=(const BothSides&) = delete;

 private:
  ClsWebSocket& m_ws;
  bool m_wake;
  std::unique_lock<std::mutex> m_read, m_send;
};

// The connection's bytes for the frame reader: what was read ahead first,
// then receives of up to 256 KiB; bytes beyond what the reader asked for stay
// read ahead. A TCP or TLS connection is waited on together with the wake
// pipe, so that a close from another thread, or a send cut, ends the wait at
// once.
class ClsWebSocket::SocketSource : public WsByteSource {
 public:
  SocketSource(ClsWebSocket& ws, Socket2& s, uint32_t timeoutMs, SocketParams& sp, LogBase& log)
      : m_ws(ws), m_s(s), m_timeoutMs(timeoutMs), m_sp(sp), m_log(log) {}

  size_t read(unsigned char* p, size_t max, int& reason) override {
    DataBufferView& ahead = m_s.readAhead();
    while (!ahead.getViewSize()) {
      if (!waitReadable(reason)) return 0;
      m_buf.clear();
      // Bytes that came before a failure are the reader's all the same: the
      // next read reports the failure.
      if (!m_s.receiveBytes(m_buf, 262144, m_timeoutMs, m_sp, m_log) && !m_buf.getSize()) {
        reason = m_ws.closedUnderRead() ? 3 : m_sp.m_aborted ? 2 : m_sp.m_timedOut ? 1 : 3;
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
  // True when bytes can be received; false (with the reason) on time-out or
  // when another thread closes the connection.
  bool waitReadable(int& reason) {
    const int kind = m_s.connectionType();
    if (kind != Socket2::kPlainTcp && kind != Socket2::kTls) return true;
    LogNull quiet;
    SocketParams probe(nullptr);
    const uint32_t total = m_timeoutMs ? m_timeoutMs : kDefaultRecvTimeoutMs;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
      if (m_ws.m_closing) {
        reason = 3;
        m_log.logError("The connection was closed by another thread.");
        return false;
      }
      if (m_ws.m_sendCut) {
        reason = 3;
        m_log.logError("A send ended inside a frame: the connection is closed.");
        return false;
      }
      if (m_s.pollDataAvailable(probe, quiet)) return true;
      if (probe.m_fatalError) return true;  // the receive reports it
      auto waited = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
      if (static_cast<uint64_t>(waited.count()) >= total) {
        reason = 1;
        m_sp.m_timedOut = true;
        m_log.logError("Socket operation timeout.");
        return false;
      }
      pollfd fds[2] = {{m_s.streamWaitHandle(), POLLIN, 0}, {m_ws.m_wakePipe[0], POLLIN, 0}};
      uint64_t left = total - static_cast<uint64_t>(waited.count());
      ::poll(fds, m_ws.m_wakePipe[0] >= 0 ? 2 : 1,
             static_cast<int>(std::min<uint64_t>(left, 1000)));
    }
  }

  ClsWebSocket& m_ws;
  Socket2& m_s;
  uint32_t m_timeoutMs;
  SocketParams& m_sp;
  LogBase& m_log;
  DataBuffer m_buf;
};

// ---------------------------------------------------------------- life

ClsWebSocket* ClsWebSocket::createNewCls() {
  return new (std::nothrow) ClsWebSocket();
}

ClsWebSocket::ClsWebSocket() {
  m_classId = kClassId;
  if (::pipe(m_wakePipe) == 0) {
    for (int fd : m_wakePipe) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  } else {
    m_wakePipe[0] = m_wakePipe[1] = -1;
  }
}

ClsWebSocket::~ClsWebSocket() {
  if (m_conn) m_conn->decRefCount();
  if (m_rest) m_rest->decRefCount();
  for (int fd : m_wakePipe)
    if (fd >= 0) ::close(fd);
}

void ClsWebSocket::wakeSides() {
  m_closing = true;
  m_readLog.setAbortCurrent(true);
  m_sendLog.setAbortCurrent(true);
  wakePipe();
}

void ClsWebSocket::wakePipe() {
  if (m_wakePipe[1] < 0) return;
  const char b = 1;
  ssize_t rc = ::write(m_wakePipe[1], &b, 1);
  (void)rc;  // a full pipe is already awake
}

void ClsWebSocket::drainWakePipe() {
  if (m_wakePipe[0] < 0) return;
  char buf[64];
  while (::read(m_wakePipe[0], buf, sizeof buf) > 0) {
  }
}

void ClsWebSocket::resetState() {
  m_finalFrame = false;
  m_frameData.clear();
  m_frameDataLen = 0;
  m_closePayload.clear();
  m_pongPayload.clear();
  {
    std::lock_guard<std::mutex> g(m_stateMutex);
    m_frameOpcodeName.clear();
    m_pingPayload.clear();
    m_closeReason.clear();
    m_pongSlot = m_closeSlot = ControlSlot();
    m_controlsPending = false;
  }
  m_closeReceived = m_closeSent = m_needSendPong = false;
  m_closeStatusCode = 0;
  m_validated = false;
  m_live = false;
  m_sendCut = false;
  m_fragmentCount = 0;
  m_reader.reset();
  m_closedWhy.clear();
  drainWakePipe();
}

uint32_t ClsWebSocket::sendTimeoutMs() const {
  uint32_t t = m_idleTimeoutMs > 0 ? static_cast<uint32_t>(m_idleTimeoutMs.load()) : 0;
  return t && t < 3000 ? 3000 : t;
}

uint32_t ClsWebSocket::readTimeoutMs() const {
  return m_idleTimeoutMs > 0 ? static_cast<uint32_t>(m_idleTimeoutMs.load()) : 0;
}

void ClsWebSocket::put_VerboseLogging(bool b) {
  ClsBase::put_VerboseLogging(b);
  m_sideVerbose = b;
}

void ClsWebSocket::put_DebugLogFilePath(XString& path) {
  ClsBase::put_DebugLogFilePath(path);
  m_readLog.setDebugLogFilePath(path.getUtf8());
  m_sendLog.setDebugLogFilePath(path.getUtf8());
  m_lookLog.setDebugLogFilePath(path.getUtf8());
}

// ---------------------------------------------------------------- setup

bool ClsWebSocket::UseConnection(ClsRest* rest) {
  // The connection is taken from the Rest object under its lock alone.
  Socket2* s = rest ? rest->getConnection() : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UseConnection");
  BothSides sides(*this, true);
  resetState();
  if (m_rest) m_rest->decRefCount();
  m_rest = nullptr;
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
  // A handshake made since the last one validated (a new key) ends that
  // session: a read or send still waiting on its connection ends at once.
  const bool newHandshake = m_clientKey != m_validatedKey;
  BothSides sides(*this, newHandshake);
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
      // Nothing of an earlier connection's frames or sends carries over to
      // another connection or handshake.
      if (s != m_conn || newHandshake) resetState();
      if (m_conn) m_conn->decRefCount();
      m_conn = s;
      m_validatedKey = m_clientKey;
    }
  }
  if (!ok) m_log.logError(error.c_str());
  m_fragmentCount = 0;
  m_validated = ok;
  m_live = ok && !m_sendCut;
  // The same handshake validated again keeps a send cut: that connection goes.
  if (m_sendCut && m_conn) dropConnection(100);
  logSuccessFailure(ok);
  return ok;
}

bool ClsWebSocket::checkConnected(LogBase& log, bool forRead) {
  if (m_sendCut) {
    log.logError("An earlier send ended inside a frame; the connection was closed.");
    return false;
  }
  if (!m_conn) {
    log.logError("No connection exists.");
    return false;
  }
  if (!m_conn->isValid()) {
    log.logError("Internal error: Not a valid socket2 object.");
    return false;
  }
  // Bytes read ahead of the peer's close stay readable.
  bool buffered = forRead && m_conn->readAhead().getViewSize() > 0;
  if (!buffered && (!m_live || m_closing)) {
    log.logError("Socket not connected.");
    return false;
  }
  if (!m_validated) {
    log.logError("The server's handshake has not been validated: no frame is sent or read.");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- sending

bool ClsWebSocket::sendFrameLocked(bool fin, int opcode, const unsigned char* p, size_t n,
                                   SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "sendFrame");
  if (!checkConnected(log, false)) return false;
  if (n && !p) {
    log.logError("NULL payload");
    return false;
  }
  // An answer the read side queued goes before this frame.
  if (m_controlsPending && !sendControlsLocked(log)) return false;
  const uint32_t fragmentsBefore = m_fragmentCount;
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
  if (!sendWire(frame, sp, log)) {
    log.logError(n ? "Failed to send masked data." : "Failed to send frame header.");
    // A frame that never started goes again as the same fragment.
    if (!m_sendCut) m_fragmentCount = fragmentsBefore;
    return false;
  }
  // What the read side queued while this frame went out.
  return !m_controlsPending || sendControlsLocked(log);
}

// The Pong goes before the Close: nothing may follow a Close.
bool ClsWebSocket::sendControlsLocked(LogBase& log) {
  ControlSlot pong, close;
  {
    std::lock_guard<std::mutex> g(m_stateMutex);
    std::swap(pong, m_pongSlot);
    std::swap(close, m_closeSlot);
    m_controlsPending = false;
  }
  std::string frames;
  for (const ControlSlot* c : {&pong, &close}) {
    if (!c->staged) continue;
    wsBuildFrame(true, c == &pong ? 10 : 8,
                 reinterpret_cast<const unsigned char*>(c->payload.data()), c->payload.size(), true,
                 randomUint32(), frames);
  }
  if (frames.empty()) return true;
  if (!m_conn) return false;
  SocketParams sp(nullptr);
  if (!sendWire(frames, sp, log)) {
    log.logError("Failed to send a control frame.");
    return false;
  }
  return true;
}

bool ClsWebSocket::sendWire(const std::string& frames, SocketParams& sp, LogBase& log) {
  uint32_t sent = 0;
  if (m_conn->sendBytes(reinterpret_cast<const unsigned char*>(frames.data()),
                        static_cast<uint32_t>(frames.size()), 0x10000, sendTimeoutMs(), sent, sp,
                        log))
    return true;
  if (sp.m_connectionClosed || sp.m_fatalError) {
    m_live = false;
    return false;
  }
  // TLS and SSH channels do not say how much went out: their record or
  // packet may be cut too.
  if (sent == 0 && !m_conn->isTls() && !m_conn->isSshTunnel()) return false;
  log.logError(
      "The send ended inside a frame: no later frame is sent, and the connection is closed.");
  log.logDataUint32("bytesSentOfFrames", sent);
  m_sendCut = true;
  m_live = false;
  // A read waiting on the connection ends now; the last call out closes it.
  m_readLog.setAbortCurrent(true);
  wakePipe();
  return false;
}

bool ClsWebSocket::closedUnderRead() const {
  return m_closing || m_sendCut;
}

// Each call of either side looks once it lets go of its side: the one that
// finds both sides free closes the connection, so none holds it after the
// last call that was under way at the cut.
void ClsWebSocket::closeAfterSendCut() {
  if (!m_sendCut) return;
  std::unique_lock<std::mutex> r(m_readMutex, std::try_to_lock);
  if (!r.owns_lock()) return;
  std::unique_lock<std::mutex> s(m_sendMutex, std::try_to_lock);
  if (!s.owns_lock() || !m_sendCut) return;
  if (m_conn) dropConnection(100);
  drainWakePipe();
}

void ClsWebSocket::stageControl(int opcode, const unsigned char* p, size_t n) {
  std::lock_guard<std::mutex> g(m_stateMutex);
  ControlSlot& slot = opcode == 8 ? m_closeSlot : m_pongSlot;
  slot.staged = true;
  slot.payload.assign(reinterpret_cast<const char*>(p), n);
  m_controlsPending = true;
}

bool ClsWebSocket::queueControl(int opcode, const unsigned char* p, size_t n, LogBase& log) {
  stageControl(opcode, p, n);
  return drainControls(log);
}

// A thread that holds the send side sends the queue before its next frame and
// after its last one, and looks again once it lets go: none is left behind.
bool ClsWebSocket::drainControls(LogBase& log) {
  while (m_controlsPending) {
    std::unique_lock<std::mutex> g(m_sendMutex, std::try_to_lock);
    if (!g.owns_lock()) return true;
    if (!sendControlsLocked(log)) return false;
  }
  return true;
}

bool ClsWebSocket::sendData(int opcode, const unsigned char* p, size_t n, bool fin,
                            const char* method) {
  SideCall call(*this, false, method);
  if (m_closeSent) {
    call.log().logError("The Close frame was sent: no more data frames or Pongs.");
    return call.finish(false);
  }
  return call.finish(sendFrameLocked(fin, opcode, p, n, call.sp, call.log()));
}

bool ClsWebSocket::sendTextFrame(const std::string& utf8, bool fin, const char* method) {
  SideCall call(*this, false, method);
  if (call.log().verbose())
    call.log().logDataInt64("numUtf8Bytes", static_cast<int64_t>(utf8.size()));
  if (m_closeSent) {
    call.log().logError("The Close frame was sent: no more data frames or Pongs.");
    return call.finish(false);
  }
  return call.finish(sendFrameLocked(fin, 1, reinterpret_cast<const unsigned char*>(utf8.data()),
                                     utf8.size(), call.sp, call.log()));
}

bool ClsWebSocket::SendFrame(XString& text, bool finalFrame) {
  return sendTextFrame(text.getUtf8(), finalFrame, "SendFrame");
}

bool ClsWebSocket::SendFrameSb(ClsStringBuilder* sb, bool finalFrame) {
  if (!sb) return false;
  std::string text;
  {
    CritSecExitor lock(sb);
    text = sb->text.getUtf8();
  }
  return sendTextFrame(text, finalFrame, "SendFrameSb");
}

bool ClsWebSocket::SendFrameBd(ClsBinData* bd, bool finalFrame) {
  if (!bd) return false;
  // A copy, so that no other object's lock is held while the frame goes out.
  DataBuffer bytes;
  {
    CritSecExitor lock(bd);
    bytes.append(bd->data.getData(), bd->data.getSize());
  }
  return sendData(2, bytes.getData(), bytes.getSize(), finalFrame, "SendFrameBd");
}

bool ClsWebSocket::SendPing(XString& pingData) {
  SideCall call(*this, false, "SendPing");
  std::string d = pingData.getUtf8();
  if (d.size() > 125) d.resize(125);
  return call.finish(sendFrameLocked(true, 9, reinterpret_cast<const unsigned char*>(d.data()),
                                     d.size(), call.sp, call.log()));
}

bool ClsWebSocket::SendPong() {
  DataBuffer ping;
  {
    std::lock_guard<std::mutex> g(m_stateMutex);
    ping.append(m_pingPayload.getData(), m_pingPayload.getSize());
  }
  bool ok = sendData(10, ping.getData(), ping.getSize(), true, "SendPong");
  if (ok) m_needSendPong = false;
  return ok;
}

bool ClsWebSocket::SendClose(bool includeStatus, int statusCode, XString& reason) {
  SideCall call(*this, false, "SendClose");
  LogBase& log = call.log();
  if (m_closeSent) {
    log.logError("Already sent the Close frame.");
    return call.finish(false);
  }
  if (includeStatus && !wsCloseCodeValid(statusCode)) {
    log.logError("The status code is not one a Close frame may carry.");
    log.logDataInt("statusCode", statusCode);
    return call.finish(false);
  }
  // Claimed at once: the read side's automatic answer is then not sent too.
  if (m_closeSent.exchange(true)) {
    log.logError("Already sent the Close frame.");
    return call.finish(false);
  }
  std::string payload;
  if (includeStatus) {
    payload += static_cast<char>((statusCode >> 8) & 0xFF);
    payload += static_cast<char>(statusCode & 0xFF);
    std::string r = reason.getUtf8();
    // Cut at a character boundary so the reason stays UTF-8.
    size_t n = std::min<size_t>(r.size(), 123);
    while (n < r.size() && n > 0 && (static_cast<unsigned char>(r[n]) & 0xC0) == 0x80) --n;
    payload += r.substr(0, n);
  }
  bool ok = sendFrameLocked(true, 8, reinterpret_cast<const unsigned char*>(payload.data()),
                            payload.size(), call.sp, log);
  if (!ok) m_closeSent = false;
  return call.finish(ok);
}

// ---------------------------------------------------------------- reading

bool ClsWebSocket::dropConnection(uint32_t maxWaitMs, LogBase* log) {
  m_live = false;
  if (!m_conn) return true;
  LogNull quiet;
  const bool delivered = m_conn->sockClose(maxWaitMs, log ? *log : quiet);
  m_conn->decRefCount();
  m_conn = nullptr;
  return delivered;
}

bool ClsWebSocket::closeFromReader(uint32_t maxWaitMs, LogBase& log) {
  std::unique_lock<std::mutex> g(m_sendMutex, std::defer_lock);
  if (!lockWithin(g, maxWaitMs)) {
    // A send that waits on the peer is ended: the connection closes anyway.
    m_sendLog.setAbortCurrent(true);
    if (!lockWithin(g, 2000)) {
      log.logError("The send side stays busy: the connection is left open.");
      return false;
    }
  }
  bool ok = !m_controlsPending || sendControlsLocked(log);
  dropConnection(100);
  return ok;
}

void ClsWebSocket::failConnection(int code, LogBase& log) {
  if (m_conn && code && !m_closeSent.exchange(true)) {
    unsigned char p[2] = {static_cast<unsigned char>(code >> 8),
                          static_cast<unsigned char>(code & 0xFF)};
    stageControl(8, p, 2);
    log.logDataInt("sentCloseCode", code);
  }
  m_live = false;
  LogNull quiet;
  closeFromReader(1000, quiet);
}

void ClsWebSocket::setReadFailReason(SocketParams& sp) {
  if (closedUnderRead())
    m_readFailReason = 3;
  else if (sp.m_aborted)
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
    if (!m_closedWhy.empty())
      log.logError(("The connection was closed after a protocol error: " + m_closedWhy).c_str());
    m_readFailReason = 3;
    return false;
  }
  if (m_reader.inFrame()) {
    log.logInfo("Going on with the frame an earlier read left unfinished.");
    log.logData("frameProgress", m_reader.progress().c_str());
  }
  SocketSource src(*this, *m_conn, readTimeoutMs(), sp, log);
  DataBuffer control;
  WsFrameResult r;
  bool ok;
  {
    // A look from another object on the connection then waits for no frame.
    Socket2::ReceiveClaim claim(m_conn);
    ok = m_reader.readFrame(src, m_frameData, control, r);
  }
  m_frameDataLen = static_cast<int>(m_frameData.getSize());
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
      m_closedWhy = r.error;
      log.logError("The connection is closed: every later read fails.");
    } else {
      setReadFailReason(sp);
      if (r.failReason && !closedUnderRead()) m_readFailReason = r.failReason;
      if (m_readFailReason == 3) m_live = false;
      if (r.cut) {
        // What the frame has so far is kept: a time-out or abort here leaves the
        // stream inside the frame, never at what would read as the next one.
        log.logInfo(m_live ? "The read ended inside a frame: the next ReadFrame goes on with it."
                           : "The connection ended inside a frame.");
        log.logData("frameProgress", m_reader.progress().c_str());
      }
    }
    return false;
  }
  if (opcode >= 8) controlFrameRead(opcode, control, sp, pm, log, ok);
  return ok;
}

void ClsWebSocket::controlFrameRead(int opcode, const DataBuffer& control, SocketParams& sp,
                                    ProgressMonitor* pm, LogBase& log, bool& ok) {
  const unsigned char* p = control.getData();
  const uint32_t n = control.getSize();
  if (opcode == 8) {
    m_closePayload.clear();
    m_closePayload.append(p, n);
    m_closeReceived = true;
    m_closeStatusCode = 0;
    {
      std::lock_guard<std::mutex> g(m_stateMutex);
      m_closeReason.clear();
      if (n >= 3) m_closeReason.assign(reinterpret_cast<const char*>(p + 2), n - 2);
    }
    if (pm) pm->reportInfo("ws-close-frame", "Received Close Frame");
    if (n >= 2) {
      m_closeStatusCode = (p[0] << 8) | p[1];
      log.logDataInt("closeStatusCode", m_closeStatusCode);
      if (pm) pm->reportInfoInt("ws-close-status-code", m_closeStatusCode);
    }
    if (n >= 3) {
      std::string reason(reinterpret_cast<const char*>(p + 2), n - 2);
      log.logData("closeReason", reason.c_str());
      if (pm) pm->reportInfo("ws-close-reason", reason.c_str());
    }
    bool answer = m_closeAutoRespond && !m_closeSent.exchange(true);
    // The answer carries the received status code only.
    if (answer) stageControl(8, p, n >= 2 ? 2 : 0);
    if (m_closeSent && m_conn) {
      log.logInfo("Closing connection because Close frame was both received and sent.");
      if (!closeFromReader(sendTimeoutMs() ? sendTimeoutMs() : 3000, log) && answer) {
        log.logError("Failed to send automatic Close response.");
        setReadFailReason(sp);
        ok = false;
        return;
      }
      if (answer && pm) pm->reportInfo("ws-sent-close", "Sent Automatic Close Response.");
      if (pm)
        pm->reportInfo("ws-connection-closed",
                       "Closed the connection because the Close frame was both received and sent.");
    }
  } else if (opcode == 9) {
    {
      std::lock_guard<std::mutex> g(m_stateMutex);
      m_pingPayload.clear();
      m_pingPayload.append(p, n);
    }
    if (pm) pm->reportInfo("ws-received-ping", "Received a Ping control frame.");
    if (m_pingAutoRespond && !m_closeSent) {
      if (!queueControl(10, p, n, log)) {
        log.logError("Failed to send automatic Pong.");
        setReadFailReason(sp);
        ok = false;
        return;
      }
      if (pm) pm->reportInfo("ws-sent-pong", "Sent Automatic Pong.");
    } else {
      m_needSendPong = true;
    }
  } else if (opcode == 10) {
    m_pongPayload.clear();
    m_pongPayload.append(p, n);
    if (pm) pm->reportInfo("ws-received-pong", "Received a Pong control frame.");
  }
}

void ClsWebSocket::setFrameOpcode(int opcode) {
  m_frameOpcode = opcode;
  if (const char* n = opcodeName(opcode)) {
    std::lock_guard<std::mutex> g(m_stateMutex);
    m_frameOpcodeName.setFromUtf8(n);
  }
}

bool ClsWebSocket::ReadFrame() {
  SideCall call(*this, true, "ReadFrame");
  m_readFailReason = 0;
  m_pongConsumed = false;
  bool ok = false;
  while (true) {
    bool fin = false;
    int opcode = 0;
    if (!readFrame(call.sp, call.pm(), call.log(), fin, opcode)) {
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
  return call.finish(ok);
}

bool ClsWebSocket::GetFrameData(XString& out) {
  SideCall call(*this, true, "GetFrameData");
  out.clear();
  out.appendUtf8N(reinterpret_cast<const char*>(m_frameData.getData()), m_frameData.getSize());
  m_frameData.clear();
  m_frameDataLen = 0;
  return call.finish(true);
}

// The frame data is taken under this object's lock and handed over after
// it, under the argument's lock alone.
bool ClsWebSocket::GetFrameDataSb(ClsStringBuilder* sb) {
  if (!sb) return false;
  XString text;
  {
    SideCall call(*this, true, "GetFrameDataSb");
    text.appendUtf8N(reinterpret_cast<const char*>(m_frameData.getData()), m_frameData.getSize());
    m_frameData.clear();
    m_frameDataLen = 0;
  }
  giveTextTo(sb, text, true);
  return true;
}

bool ClsWebSocket::GetFrameDataBd(ClsBinData* bd) {
  if (!bd) return false;
  DataBuffer bytes;
  {
    SideCall call(*this, true, "GetFrameDataBd");
    bytes.takeData(m_frameData);
    m_frameData.clear();
    m_frameDataLen = 0;
  }
  giveBytesTo(bd, bytes, true);
  return true;
}

// Never waits for a read: while ReadFrame runs on another thread, what
// arrives is that read's, and the answer is false.
bool ClsWebSocket::PollDataAvailable() {
  SideCall call(*this, SideCall::kLook, "PollDataAvailable");
  LogBase& log = call.log();
  if (call.busy()) {
    log.logInfo("A ReadFrame on another thread is reading the connection.");
    return false;
  }
  if (!m_conn || closedUnderRead()) return false;
  SocketParams sp(nullptr);
  bool busy = false;
  bool ready = m_conn->lookForData(2048, readTimeoutMs(), nullptr, busy, sp, log);
  if (busy) log.logInfo("Another object is reading the connection.");
  return ready;
}

bool ClsWebSocket::CloseConnection() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CloseConnection");
  BothSides sides(*this, true);
  // False, with the bytes named in the log, when the peer kept sending and
  // had not taken all we sent.
  const bool delivered = dropConnection(200, &m_log);
  logSuccessFailure(delivered);
  return delivered;
}

ClsWebSocket* ClsWebSocket::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsWebSocket*>(caller);
}

// ---------------------------------------------------------------- properties

void ClsWebSocket::get_CloseReason(XString& out) {
  std::lock_guard<std::mutex> g(m_stateMutex);
  out.setFromUtf8(m_closeReason.c_str());
}

void ClsWebSocket::get_FrameOpcode(XString& out) {
  std::lock_guard<std::mutex> g(m_stateMutex);
  out.copyFromX(m_frameOpcodeName);
}

// The connection's own answer when neither side is busy; while one is, its
// last word (a read or send that found the connection closed says so).
bool ClsWebSocket::get_IsConnected() {
  if (m_sendCut) return false;
  std::unique_lock<std::mutex> r(m_readMutex, std::try_to_lock);
  if (!r.owns_lock()) return m_live && !m_closing;
  std::unique_lock<std::mutex> s(m_sendMutex, std::try_to_lock);
  if (!s.owns_lock()) return m_live && !m_closing;
  LogNull quiet;
  return m_conn && m_conn->isValid() && m_conn->isConnected(quiet);
}

}  // namespace varnok
