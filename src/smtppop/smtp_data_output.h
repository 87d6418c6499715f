// The DATA stage of SMTP as an output: message bytes go in, wire bytes go
// out to the connection in chunks. Every line, the first included, that
// starts with '.' gets a second one (RFC 5321 4.5.2), and a bare CR or LF
// becomes CRLF (RFC 5321 2.3.8), so the data can never hold the end-of-data
// sequence before its terminator.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/data_buffer.h"
#include "fileio/output.h"

namespace varnok {

class LogBase;
class HeldLogFile;
class Socket2;
class SocketParams;

class SmtpDataOutput : public _vnOutput {
 public:
  SmtpDataOutput(Socket2* conn, uint32_t chunk, uint32_t timeoutMs, SocketParams& sp);
  ~SmtpDataOutput() override;
  SmtpDataOutput(const SmtpDataOutput&) = delete;
  SmtpDataOutput& operator=(const SmtpDataOutput&) = delete;

  // Wire bytes of the data (not its terminator) are also added to this
  // log's record (the sent-mail log).
  void copyTo(HeldLogFile* log) { m_copy = log; }
  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) override;
  // Ends the last line that a CR left open and sends what is staged with
  // the end-of-data terminator: ".\r\n" after data ending in CRLF, else
  // "\r\n.\r\n"; tells whether the data ended with CRLF.
  bool finish(bool& endedWithCrLf, LogBase& log);
  uint64_t wireBytes() const { return m_wireBytes; }
  uint64_t inputBytes() const { return m_inputBytes; }

  // The transformation alone, for tests and the fuzz target: appends the
  // wire form of the bytes, carrying the state between calls.
  struct State {
    bool lineStart = true;
    bool pendingCr = false;
  };
  static void transform(const unsigned char* p, uint32_t n, State& st, DataBuffer& out);
  static void finishTransform(State& st, DataBuffer& out);

 private:
  bool flush(LogBase& log);

  Socket2* m_conn;
  uint32_t m_chunk;
  uint32_t m_timeoutMs;
  SocketParams& m_sp;
  State m_state;
  DataBuffer m_staged;
  HeldLogFile* m_copy = nullptr;
  uint64_t m_wireBytes = 0;
  uint64_t m_inputBytes = 0;
  bool m_ok = true;
};

}  // namespace varnok
