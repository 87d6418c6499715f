// The connection object of the POP3 engine: a Socket2 whose
// traffic is appended to a session-log file between direction markers. The
// file is the one the running call opened (holdSessionLog); outside a call
// nothing is written to it.
// Authorization, Proxy-Authorization and Cookie values are written as
// " ****" so that the file never holds credentials.
#pragma once

#include <cstdint>

#include "core/xstring.h"
#include "fileio/read_until_match.h"

namespace varnok {

class DataBuffer;
class DataBufferView;
class LogBase;
class HeldLogFile;
class Socket2;
class SocketParams;
class SshTransport;
class _clsTcp;

class LoggedSocket2 : public ReadUntilMatchSrc {
 public:
  LoggedSocket2() = default;
  ~LoggedSocket2() override;
  LoggedSocket2(const LoggedSocket2&) = delete;
  LoggedSocket2& operator=(const LoggedSocket2&) = delete;

  void setSessionLogFilename(XString& path);
  // The session-log file as the running call opened it (null: none). It
  // outlives the call, which hands it back (null) as it ends.
  void holdSessionLog(HeldLogFile* f) { m_heldLog = f; }
  HeldLogFile* heldSessionLog() const { return m_heldLog; }
  Socket2* getSocket2() { return m_socket; }
  bool isNotConnected() const { return m_socket == nullptr; }
  void releaseSocket();
  // Takes over the caller's reference to a connection object (one whose
  // read-ahead may already hold what is to be read).
  void adoptSocket(Socket2* s) {
    releaseSocket();
    m_socket = s;
  }
  bool connect(const char* host, int port, bool tls, _clsTcp& settings, uint32_t timeoutMs,
               SocketParams& sp, LogBase& log);
  bool isConnected(LogBase& log);
  void sockClose(uint32_t maxWaitMs, LogBase& log);
  bool sendBytes(const unsigned char* p, uint32_t n, uint32_t timeoutMs, LogBase& log,
                 SocketParams& sp);
  // Sends in chunks of the given size under the settings' upload limit.
  bool sendBytesLogPartial(const unsigned char* p, uint32_t n, uint32_t chunk, uint32_t timeoutMs,
                           _clsTcp& settings, LogBase& log, SocketParams& sp);
  // Streams count bytes of the file from start (count 0: to the end); the
  // file's bytes are not recorded in the session log.
  bool sendFile(XString& path, int64_t start, int64_t count, uint32_t timeoutMs,
                _clsTcp& settings, LogBase& log, SocketParams& sp);
  // A new connection over the transport's channel (nothing when t is null).
  void setSshTransport(SshTransport* t, int channel);
  bool receiveUntilMatchDb(const char* match1, const char* match2, DataBuffer& out,
                           uint32_t timeoutMs, SocketParams& sp, LogBase& log);
  bool readNToDb(uint32_t count, DataBuffer& out, uint32_t timeoutMs, SocketParams& sp,
                 LogBase& log);
  // Records raw bytes (the owner's notes).
  void logData(const unsigned char* p, uint32_t n);
  // The owner's own reads: the direction marker before received bytes.
  void markReceiving() { logMarker("\r\n---- Received ----\r\n", 2); }
  // Switches the file off around a line that carries a secret (the owner
  // writes a placeholder line instead); true when it was on.
  bool suspendFileLog() {
    bool was = m_logToFile;
    m_logToFile = false;
    return was;
  }
  void resumeFileLog(bool was) { m_logToFile = was; }

  DataBufferView* rumGetBuffered() override;
  bool rumReceiveBytes(DataBuffer& out, uint32_t maxBytes, uint32_t timeoutMs, bool& endOfStream,
                       _vnIoParams& io, LogBase& log) override;
  bool rumIsConnected(LogBase& log) override { return isConnected(log); }

 private:
  void logMarker(const char* text, int state);
  void logNotConnected() { logMarker("\r\n---- Not Connected ----\r\n", 3); }
  bool sendLogged(const unsigned char* p, uint32_t n, uint32_t chunk, uint32_t timeoutMs,
                  SocketParams& sp, LogBase& log);
  void logSent(const unsigned char* p, uint32_t n);
  void appendToFile(const void* p, uint32_t n);

  Socket2* m_socket = nullptr;
  int m_lastMarker = 0;
  bool m_logToFile = false;
  HeldLogFile* m_heldLog = nullptr;
};

}  // namespace varnok
