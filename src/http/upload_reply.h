// The reply reader of Upload: the response header (interim answers
// skipped), its status and charset, and the body by chunked coding, length
// or the end of the connection. It reads from a byte source, so the
// connection and the fuzz target drive the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnok {

class HttpConnection;
class LogBase;
class SocketParams;

class ReplySource {
 public:
  virtual ~ReplySource() = default;
  virtual const unsigned char* data() = 0;
  virtual size_t avail() = 0;
  virtual void consume(size_t n) = 0;
  // More bytes appended; false at the end of the stream or on a failure.
  virtual bool fill() = 0;
  // After fill() failed: whether the peer ended the stream (no failure).
  virtual bool ended() = 0;
};

// A source over a connection: each fill waits up to the idle time.
class ConnectionReplySource : public ReplySource {
 public:
  ConnectionReplySource(HttpConnection& c, uint32_t idleMs, SocketParams& sp, LogBase& log)
      : m_c(c), m_idleMs(idleMs), m_sp(sp), m_log(log) {}
  const unsigned char* data() override;
  size_t avail() override;
  void consume(size_t n) override;
  bool fill() override;
  bool ended() override;

 private:
  HttpConnection& m_c;
  uint32_t m_idleMs;
  SocketParams& m_sp;
  LogBase& m_log;
};

struct UploadReply {
  std::string header;   // the final header block as received
  std::string body;     // decoded (un-gzipped with Content-Encoding gzip)
  std::string charset;  // of the Content-Type, empty when none
  int status = 0;
};

// The header block up to and including its blank line; false with a logged
// reason when the stream ends first or the header passes 1 MiB.
bool readReplyHeaderBlock(ReplySource& src, std::string& block, LogBase& log);

// Reads the reply into r: the header (unless haveHeader, when r.header
// holds it already), then the body. False with a logged reason when the
// header is unusable or the body cannot be read; r keeps what was read.
bool readUploadReply(ReplySource& src, bool haveHeader, UploadReply& r, LogBase& log);

}  // namespace varnok
