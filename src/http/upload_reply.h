// The reply reader of Upload: the response header (interim answers
// skipped), its status and charset, and the body by chunked coding, length
// or the end of the connection. It reads from a byte source, so the
// connection and the fuzz target drive the same code.
#pragma once

#include <cstddef>
#include <string>

namespace varnok {

class LogBase;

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
