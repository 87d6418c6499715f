// The HTTP/1.1 response reader of every face (Http, Upload, Rest, the OCSP
// and time-stamp posters): the response head (interim answers skipped, a
// 101 handed back), the body framing (length, chunked, to the end of the
// connection), the content coding undone as the bytes arrive (gzip, x-gzip,
// deflate in zlib or raw form) and the sinks the body goes to (memory, a
// file written beside its target, a Stream, nothing). It reads from a byte
// source, so unit and fuzz tests drive it without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/http_response.h"
#include "net/reply_deadline.h"

namespace varnok {

class ClsStream;
class HttpConnection;
class InflateState;
class LogBase;
class OutputFile;
struct TargetStart;
struct OpenWait;
class SocketParams;

// ---------------------------------------------------------------- sources

class HttpByteSource {
 public:
  virtual ~HttpByteSource() = default;
  virtual const unsigned char* data() = 0;
  virtual size_t avail() = 0;
  virtual void consume(size_t n) = 0;
  // More bytes appended; false at the end of the stream or on a failure.
  virtual bool fill() = 0;
  // After fill() failed: the peer ended the stream (no time-out, no error).
  virtual bool ended() = 0;
  // After fill() failed: the application asked the call to stop.
  virtual bool aborted() { return false; }
  // A response head begins: until endHead() the fills share one deadline.
  // False when one is running already (or the source keeps no time).
  virtual bool beginHead() { return false; }
  virtual void endHead() {}
};

// Bounds the reads of one response head, interim answers included, in total:
// while it lives the source's fills wait at most what is left of its time-out.
class HttpHeadDeadline {
 public:
  explicit HttpHeadDeadline(HttpByteSource& s) : m_s(s), m_began(s.beginHead()) {}
  ~HttpHeadDeadline() {
    if (m_began) m_s.endHead();
  }
  HttpHeadDeadline(const HttpHeadDeadline&) = delete;
  HttpHeadDeadline& operator=(const HttpHeadDeadline&) = delete;

 private:
  HttpByteSource& m_s;
  bool m_began;
};

// A source over a connection: each fill waits up to the idle time; those of
// a response head all together no longer than that.
class HttpConnectionSource : public HttpByteSource {
 public:
  HttpConnectionSource(HttpConnection& c, uint32_t idleMs, SocketParams& sp, LogBase& log)
      : m_c(c), m_idleMs(idleMs), m_sp(sp), m_log(log), m_head(idleMs) {}
  const unsigned char* data() override;
  size_t avail() override;
  void consume(size_t n) override;
  bool fill() override;
  bool ended() override;
  bool aborted() override;
  bool beginHead() override;
  void endHead() override { m_inHead = false; }

 private:
  bool fillHead();
  HttpConnection& m_c;
  uint32_t m_idleMs;
  SocketParams& m_sp;
  LogBase& m_log;
  ReplyDeadline m_head;
  bool m_inHead = false;
};

// Bytes in memory handed over `piece` bytes per fill (tests, fuzz targets).
class HttpMemorySource : public HttpByteSource {
 public:
  HttpMemorySource(const void* p, size_t n, size_t piece = 1 << 16)
      : m_p(static_cast<const unsigned char*>(p)), m_n(n), m_piece(piece ? piece : 1) {}
  const unsigned char* data() override {
    return reinterpret_cast<const unsigned char*>(m_buf.data()) + m_pos;
  }
  size_t avail() override { return m_buf.size() - m_pos; }
  void consume(size_t n) override { m_pos += n < avail() ? n : avail(); }
  bool fill() override;
  bool ended() override { return m_next >= m_n; }
  // Bytes not yet handed over or consumed.
  size_t remaining() const { return (m_n - m_next) + (m_buf.size() - m_pos); }

 private:
  const unsigned char* m_p;
  size_t m_n, m_piece, m_next = 0, m_pos = 0;
  std::string m_buf;
};

// ---------------------------------------------------------------- the head

enum class HttpHeadStatus {
  kOk,
  kEnded,     // the stream ended before the head was complete
  kTooLarge,  // the head passed its limit
  kFailed,    // the source failed (time-out, abort, error)
  kInvalid    // the status line or a field could not be parsed
};

// One head block: blank lines before it are skipped (RFC 9112 2.2); lines end
// in CRLF or LF; `block` holds it up to and including the blank line.
HttpHeadStatus readHttpHeadBlock(HttpByteSource& src, std::string& block, size_t maxBytes);

// The response head: interim 1xx answers are skipped when `skipInterim`
// (101 is final: the connection then speaks another protocol). Logs why
// it failed.
HttpHeadStatus readHttpResponseHead(HttpByteSource& src, HttpResponseHeader& h, bool skipInterim,
                                    LogBase& log);

// ---------------------------------------------------------------- framing

struct HttpFraming {
  enum Kind { kNone, kLength, kChunked, kToClose };
  Kind kind = kNone;
  uint64_t length = 0;
  // The connection may carry another request once the body is read.
  bool reusable = true;
};

// How the body of a response is delimited (RFC 9112 6.3): none for 1xx, 204,
// 304 and a HEAD request; chunked when that is the final transfer coding
// (over any Content-Length, and the connection is then not reused); one
// Content-Length (values repeated equal count once); else to the end of the
// connection. False, logged, for Content-Length values that differ or are not
// decimal digits: the connection must be closed.
bool httpResponseFraming(const HttpResponseHeader& h, bool headRequest, HttpFraming& out,
                         LogBase& log);

// The connection stays open after this response (HTTP/1.1 unless
// "Connection: close", HTTP/1.0 only with "keep-alive").
bool httpKeepAlive(const HttpResponseHeader& h);

// ---------------------------------------------------------------- codings

enum class HttpCoding { kNone, kGzip, kDeflate };

// The content coding of a response: gzip (or x-gzip) and deflate; anything
// else, several codings included, is left as it is.
HttpCoding httpContentCoding(const HttpResponseHeader& h);

// ---------------------------------------------------------------- sinks

class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  virtual bool write(const unsigned char* p, size_t n, LogBase& log) = 0;
};

class HttpStringSink : public HttpBodySink {
 public:
  explicit HttpStringSink(std::string& s) : m_s(s) {}
  bool write(const unsigned char* p, size_t n, LogBase&) override {
    m_s.append(reinterpret_cast<const char*>(p), n);
    return true;
  }

 private:
  std::string& m_s;
};

class HttpDiscardSink : public HttpBodySink {
 public:
  bool write(const unsigned char*, size_t, LogBase&) override { return true; }
};

// Refuses every byte: the body is then not read on.
class HttpRefusingSink : public HttpBodySink {
 public:
  bool write(const unsigned char*, size_t, LogBase&) override { return false; }
};

// A local file. A new file is written beside its target and moved over it
// by commit(true) (fileio/beside_file.h, through OutputFile's create path),
// so a failed download leaves no file and an existing one as it was; an
// appended file is written in place. A FIFO at the path is waited for within
// the exchange's `wait`.
class HttpFileSink : public HttpBodySink {
 public:
  // `whole`: an appended body reaches the file only once it has all arrived
  // (OutputFile::openForAppendWhole); otherwise it is written as it comes (a
  // resume of the file's own bytes). `start`: the look at the path when the
  // call began (OutputFile::lookAtStart), which a replacement takes its owner
  // and mode from; kept by the caller.
  HttpFileSink(std::string path, bool append, bool whole = false,
               const TargetStart* start = nullptr);
  // The file opened to append when the call began (OutputFile::openForAppend,
  // openForAppendWhole): the body goes into it, never to the path opened again.
  HttpFileSink(std::string path, std::unique_ptr<OutputFile> opened);
  ~HttpFileSink() override;
  bool open(LogBase& log, const OpenWait& wait);
  bool write(const unsigned char* p, size_t n, LogBase& log) override;
  // Ends the file: kept (moved into place) when `ok`, else dropped (a new
  // file) or left as far as it was written (an appended one).
  bool commit(bool ok, LogBase& log);
  uint64_t written() const { return m_written; }

 private:
  bool flush(LogBase& log);
  std::string m_path;
  bool m_append;
  bool m_whole;
  const TargetStart* m_start;
  std::unique_ptr<OutputFile> m_out;
  std::string m_buf;
  uint64_t m_written = 0;
  bool m_failed = false;
};

// A Stream's sink (its writer side); the stream is not closed here.
class HttpStreamSink : public HttpBodySink {
 public:
  HttpStreamSink(ClsStream& s, SocketParams& sp) : m_s(s), m_sp(sp) {}
  bool write(const unsigned char* p, size_t n, LogBase& log) override;

 private:
  ClsStream& m_s;
  SocketParams& m_sp;
};

// ---------------------------------------------------------------- decoding

// Undoes a content coding as the coded bytes arrive and writes the decoded
// bytes to a sink, never holding the body whole. gzip: one or more members,
// CRC-32 and length checked; deflate: a zlib stream (RFC 1950, Adler-32
// checked), or raw deflate when the first two bytes are no zlib header.
class HttpContentDecoder {
 public:
  enum class Fail { kNone, kDecode, kTruncated, kLimit, kSink };
  // `maxDecoded` 0: no limit.
  HttpContentDecoder(HttpCoding coding, HttpBodySink& sink, uint64_t maxDecoded);
  ~HttpContentDecoder();
  HttpContentDecoder(const HttpContentDecoder&) = delete;
  HttpContentDecoder& operator=(const HttpContentDecoder&) = delete;

  bool write(const unsigned char* p, size_t n, LogBase& log);
  // The coded bytes ended: the coded stream must be complete.
  bool finish(LogBase& log);
  Fail failure() const { return m_fail; }
  uint64_t decodedBytes() const { return m_decoded; }
  // For the sink adaptor of the inflater.
  bool emit(const unsigned char* p, size_t n, LogBase& log);

 private:
  struct Out;
  bool fail(Fail f, const char* why, LogBase& log);
  bool feedGzip(const unsigned char* p, size_t n, LogBase& log);
  bool feedDeflate(const unsigned char* p, size_t n, LogBase& log);
  bool inflate(const unsigned char* p, size_t n, size_t& unused, LogBase& log);

  HttpCoding m_coding;
  HttpBodySink& m_sink;
  uint64_t m_max;
  uint64_t m_decoded = 0;
  Fail m_fail = Fail::kNone;
  std::unique_ptr<InflateState> m_inflate;
  std::unique_ptr<Out> m_out;
  // gzip member state: 0 header, 1 deflate data, 2 trailer, 3 between
  // members, 4 trailing bytes ignored; the header and trailer bytes so far.
  int m_gzState = 0;
  std::string m_held;
  uint32_t m_memberStart = 0;  // the decoded count (mod 2^32) at the member's start
  bool m_anyMember = false;
};

// ---------------------------------------------------------------- the body

struct HttpBodyRules {
  bool decode = true;       // undo gzip and deflate (else the coded bytes)
  uint64_t maxDecoded = 0;  // bytes the sink may receive; 0: no limit
  uint64_t maxChunk = 0;    // the largest chunk accepted; 0: 64 bits
  // Keeps the coded bytes too, so that a body that does not decode can be
  // handed back as received (memory outputs only).
  bool keepRaw = false;
  // Called with the count of every block received; false aborts the read.
  std::function<bool(size_t)> onWireBytes;
};

struct HttpBodyResult {
  bool ok = false;
  bool reusable = false;  // the connection may carry another request
  bool decodeFailed = false;
  bool limitExceeded = false;
  bool sinkFailed = false;
  bool aborted = false;
  bool sourceFailed = false;  // time-out, error or an early end of the stream
  ChunkedDecoder::Error chunkError = ChunkedDecoder::Error::kNone;
  uint64_t wireBytes = 0;
  uint64_t decodedBytes = 0;
  std::string raw;  // with keepRaw: the body as received
};

// Reads the body the framing describes into the sink, decoding as it goes.
// Logs why it failed.
bool readHttpBody(HttpByteSource& src, const HttpFraming& framing, HttpCoding coding,
                  HttpBodySink& sink, const HttpBodyRules& rules, HttpBodyResult& res,
                  LogBase& log);

}  // namespace varnok
