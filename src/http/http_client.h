// The HTTP/1.1 client engine under every face that speaks HTTP (Http,
// Upload, Rest, the OCSP check and the time-stamp poster): connections
// opened from a face's settings, the request head written with the injection
// check of every face, the body sent from memory, a file or a Stream with a
// length or chunked (compressed as it goes when asked), the 100-continue
// wait by the face's rule, the response head read back (interim answers
// skipped, a 101 handed back) and the lost-connection retry rule. The
// response body is read by http_reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/http_reader.h"
#include "http/http_response.h"

namespace varnok {

class ClsStream;
class DataBuffer;
class HttpConnection;
class HttpRequestBody;
class LogBase;
class MimeHeader;
class SocketParams;
class StringBuffer;
class VarnokCompress;
class _clsTls;

// ---------------------------------------------------------------- connecting

struct HttpConnectSpec {
  std::string host;
  int port = 80;
  bool tls = false;
  uint32_t idleMs = 60000;  // the socket's idle time-out and that of the set-up reads
  std::string key;          // the pool key the connection is kept under
  std::string sessionLog;   // the session-log file, or empty
};

// A new connection made with the face's settings (TLS, SOCKS, HTTP proxy,
// TCP options). Null on failure: the settings' ConnectFailReason then holds
// the reason.
std::unique_ptr<HttpConnection> openHttpConnection(_clsTls& settings, const HttpConnectSpec& spec,
                                                   SocketParams& sp, LogBase& log);

// A text naming every TLS setting that decides whether a connection or a
// kept session may be reused: certificate verification, pins, protocol
// versions, ciphers, the SNI name, the client certificate and the trusted roots.
std::string httpTlsGeneration(_clsTls& settings);
// Forgets the settings' kept TLS session when the TLS settings changed since
// `kept` was recorded, and records the current generation.
void httpCheckTlsSession(_clsTls& settings, std::string& kept);

// True when the host is a DNS name or an IP literal; logs the URL reason
// otherwise (no name lookup is tried for such a host).
bool httpHostIsValid(const std::string& host, bool ipv6Literal, LogBase& log);

// "host", "[v6]" and ":port" unless the port is 80 or 443.
std::string httpHostValue(const std::string& host, int port, bool ipv6);

// ---------------------------------------------------------------- the head

// No CR, LF or NUL: the text cannot start a line of its own.
bool httpFieldTextOk(const std::string& s);
inline bool httpFieldTextOk(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] == '\r' || s[i] == '\n' || s[i] == '\0') return false;
  return true;
}
// A verb or request target: not empty, no space, tab, CR, LF or NUL.
bool httpTokenOk(const std::string& s);

// Builds a request head: the start line, then field lines, then the blank
// line. Every line is checked: a CR, LF or NUL inside a name or value (and
// a space or tab inside the verb or target) refuses the whole head.
class HttpHeadWriter {
 public:
  void startLine(const std::string& verb, const std::string& target, const char* version = "1.1");
  void field(const std::string& name, const std::string& value);
  // Lines written by the MIME header writers, each ending in CRLF.
  void lines(const char* text, size_t n);
  void lines(const std::string& text) { lines(text.data(), text.size()); }
  // The head ending in its blank line; false (logged) when refused.
  bool finish(std::string& out, LogBase& log);
  // The head so far without the start line (for LastRequestHeader and the like).
  const std::string& text() const { return m_text; }
  size_t startLineLength() const { return m_startLen; }

 private:
  std::string m_text;
  size_t m_startLen = 0;
  bool m_refused = false;
  std::string m_why;
};

// The request head fields of a MIME header, unfolded (RFC 9112 5.2: a
// sender never folds), by the writers of the MIME layer: the standing fields
// of Http (`getMimeHeaderHttp1`, with the AllowGzip rule) or every field of
// a REST head or part header (`getMimeHeaderHttp2`).
void httpHeadFieldsHttp1(MimeHeader& h, const char* verb, bool allowGzip, bool appSetContentType,
                         const char* extraLines, StringBuffer& out, LogBase& log);

// ---------------------------------------------------------------- the wire

// Where request bytes go: a connection, or memory (a rendered request, a
// debug capture).
class HttpWire {
 public:
  virtual ~HttpWire() = default;
  virtual bool send(const unsigned char* p, size_t n, LogBase& log) = 0;
  bool send(const std::string& s, LogBase& log) {
    return send(reinterpret_cast<const unsigned char*>(s.data()), s.size(), log);
  }
  // Bytes sent so far.
  uint64_t sent() const { return m_sent; }

 protected:
  uint64_t m_sent = 0;
};

class HttpConnectionWire : public HttpWire {
 public:
  HttpConnectionWire(HttpConnection& c, uint32_t idleMs, SocketParams& sp)
      : m_c(c), m_idleMs(idleMs), m_sp(sp) {}
  bool send(const unsigned char* p, size_t n, LogBase& log) override;
  // Bytes of the last failed send that went out before it failed.
  uint32_t partial() const { return m_partial; }

 private:
  HttpConnection& m_c;
  uint32_t m_idleMs;
  SocketParams& m_sp;
  uint32_t m_partial = 0;
};

class HttpMemoryWire : public HttpWire {
 public:
  explicit HttpMemoryWire(DataBuffer& out) : m_out(out) {}
  bool send(const unsigned char* p, size_t n, LogBase& log) override;

 private:
  DataBuffer& m_out;
};

// Writes a request body to a wire: with chunked framing when asked (each
// write one chunk; finish sends the last chunk), compressed on the way when
// a coding is given (gzip at level 6, or deflate in zlib form).
class HttpBodyWriter {
 public:
  HttpBodyWriter(HttpWire& wire, bool chunked, HttpCoding compress);
  ~HttpBodyWriter();
  HttpBodyWriter(const HttpBodyWriter&) = delete;
  HttpBodyWriter& operator=(const HttpBodyWriter&) = delete;

  bool write(const unsigned char* p, size_t n, LogBase& log);
  bool finish(LogBase& log);
  // One chunk as it stands (chunked framing only): the size line, the bytes
  // and CRLF; nothing for an empty piece.
  bool chunk(const unsigned char* p, size_t n, LogBase& log);

 private:
  bool out(const unsigned char* p, size_t n, LogBase& log);
  HttpWire& m_wire;
  bool m_chunked;
  HttpCoding m_coding;
  std::unique_ptr<VarnokCompress> m_comp;
  bool m_begun = false;
};

// ---------------------------------------------------------------- sending

// How a face waits for "100 Continue" after a head that asks for it.
enum class HttpContinueRule {
  kWaitUpTo1s,    // Http: the body goes after one second without an answer
  kUntilItComes,  // Upload: every answer is read, within the idle time
  kWithinIdle     // Rest: within the idle time, else the send fails
};

struct HttpContinueResult {
  bool got100 = false;
  bool finalArrived = false;  // a final status came in place of 100 (its head is left unread)
  bool timedOut = false;
};

// Waits for the interim "100 Continue" by the rule. A final status in its
// place stays in the connection as the response. False when the connection
// failed (or, for kWithinIdle, the time ran out).
bool awaitHttpContinue(HttpConnection& c, HttpContinueRule rule, uint32_t idleMs,
                       HttpContinueResult& res, SocketParams& sp, LogBase& log);

struct HttpSendRules {
  uint32_t idleMs = 60000;
  HttpContinueRule continueRule = HttpContinueRule::kWaitUpTo1s;
  bool idempotent = true;  // the verb may be sent again after a failure
  // A refusal that arrives while the body goes out ends the send early.
  bool watchEarlyAnswer = true;
  // Called with the size of every body piece sent; false aborts.
  std::function<bool(size_t)> onBodyBytes;
};

struct HttpSendResult {
  bool retryable = false;      // a kept-alive connection failed before the exchange began
  bool keepConnection = true;  // false after an answer before the whole body went out
  bool answeredEarly = false;  // the response came before the whole body
  uint64_t bodySent = 0;
};

// Sends a head and its body (none when `body` is null). A head with
// "Expect: 100-continue" waits for the interim answer by the rule; a head
// and a body up to 64 KiB go out in one write.
bool httpSendRequest(HttpConnection& c, const std::string& head, HttpRequestBody* body, bool reused,
                     const HttpSendRules& rules, HttpSendResult& res, SocketParams& sp,
                     LogBase& log);

// True when the head asks for 100-continue.
bool httpHeadExpectsContinue(const std::string& head);

// The lost-connection rule of the request loops: a request is sent again on
// a new connection only when a kept-alive connection was found closed by the
// server (its TLS close_notify received, or the connection closed), the
// failure was no abort and no time-out.
bool httpConnectionFoundClosed(const SocketParams& sp);

// ---------------------------------------------------------------- streams

// Reads a Stream's next chunk for a body; false (logged) on a read failure or
// a read without bytes before the end.
bool httpReadStreamChunk(ClsStream& s, DataBuffer& out, bool& end, uint32_t idleMs,
                         SocketParams& sp, LogBase& log);

}  // namespace varnok
