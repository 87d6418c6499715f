/*
 * Takes an HTTP/1 request from connecting to the last body byte. openHttpConnection sets up the
 * socket, HttpHeadWriter collects and checks the head, and httpSendRequest sends head and body,
 * stopping when the server answers first. HttpBodyWriter puts optional compression and chunk
 * framing in front of an HttpWire, such as a connection or a memory buffer. Reply bytes wait in
 * the HttpConnection's buffer: interim answers are taken out, while a final response is left there
 * for whoever reads it next.
 */
#include "http/http_client.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "certs/trusted_roots.h"
#include "compress/varnok_compress.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/cls_stream.h"
#include "http/http_conn_pool.h"
#include "http/http_request_body.h"
#include "mime/mime_header.h"
#include "net/reply_deadline.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"
#include "platform/ticks.h"

namespace varnok {

// ---------------------------------------------------------------- connecting

std::unique_ptr<HttpConnection> openHttpConnection(_clsTls& settings, const HttpConnectSpec& spec,
                                                   SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "httpConnect");
  Socket2* s = Socket2::createNewSocket2();
  if (!s) return nullptr;
  auto c = std::make_unique<HttpConnection>(s);
  c->setSessionLog(spec.sessionLog);
  if (log.verbose()) {
    log.logData("host", spec.host.c_str());
    log.logDataInt("port", spec.port);
  }
  if (!s->socket2Connect(spec.host.c_str(), spec.port, spec.tls, settings, spec.idleMs, sp, log)) {
    // Keeps a reason the connect has already recorded; this general one only fills the gap.
    if (!sp.m_connectFailReason) sp.m_connectFailReason = 3;
    return nullptr;
  }
  s->setIdleTimeoutMs(spec.idleMs);
  if (settings.get_TcpNoDelay()) s->setTcpNoDelay(true, log);
  // A size of zero leaves the system's own buffer size in force.
  if (settings.sndBufToApply()) s->setSoSndBuf(settings.sndBufToApply(), log);
  if (settings.rcvBufToApply()) s->setSoRcvBuf(settings.rcvBufToApply(), log);
  c->m_key = spec.key;
  c->m_host = spec.host;
  c->m_port = spec.port;
  c->m_tls = spec.tls;
  return c;
}

// Sums up as text the settings under which a TLS session was accepted. The client certificate
// counts by the address of its chain object and the trusted roots by their generation number, not
// by content. A new setting that affects how a server is verified has to be added here, or old
// sessions would survive a change of it.
std::string httpTlsGeneration(_clsTls& settings) {
  XString proto, ciphers, pins, sni;
  settings.get_SslProtocol(proto);
  settings.get_SslAllowedCiphers(ciphers);
  settings.get_TlsPinSet(pins);
  settings.get_SniHostname(sni);
  std::string g = settings.get_RequireSslCertVerify() ? "v1|" : "v0|";
  g += proto.getUtf8();
  g += '|';
  g += ciphers.getUtf8();
  g += '|';
  g += pins.getUtf8();
  g += '|';
  // The name the server's certificate was checked against.
  g += sni.getUtf8();
  g += '|';
  g += settings.certReqName() + "=" + settings.certReqValue();
  char buf[64];
  std::snprintf(buf, sizeof buf, "|%p|%llu",
                static_cast<const void*>(settings.clientCertChain().get()),
                static_cast<unsigned long long>(trustedRootsGeneration()));
  g += buf;
  return g;
}

void httpCheckTlsSession(_clsTls& settings, std::string& kept) {
  std::string now = httpTlsGeneration(settings);
  // A resumed session skips the certificate check, so one made under other settings must be
  // dropped. An empty `kept` never matches, as the text starts with "v0|" or "v1|".
  if (now != kept) settings.setTlsSession(nullptr);
  kept = std::move(now);
}

bool httpHostIsValid(const std::string& host, bool ipv6Literal, LogBase& log) {
  if (ipv6Literal) {
    // The zone is cut off because inet_pton wants the bare address: "fe80::1%eth0" is checked as
    // "fe80::1". With no '%', find gives npos and substr keeps the whole host.
    std::string addr = host.substr(0, host.find('%'));
    unsigned char buf[16];
    if (inet_pton(AF_INET6, addr.c_str(), buf) == 1) return true;
    log.logError("Invalid IPv6 address in URL.");
    log.logData("host", host.substr(0, 200).c_str());
    return false;
  }
  bool ok = !host.empty() && host.front() != '.' && host.front() != '-';
  for (unsigned char c : host) {
    // Bytes from 0x80 up pass, so a host name in UTF-8 is not refused here. Among ASCII characters
    // the short list also shuts out spaces, line breaks, '/' and '@'.
    if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '.' || c == '_') continue;
    ok = false;
    break;
  }
  if (!ok) {
    log.logError("Invalid character in URL host.");
    log.logData("host", host.substr(0, 200).c_str());
  }
  return ok;
}

std::string httpHostValue(const std::string& host, int port, bool ipv6) {
  std::string v = ipv6 ? "[" + host + "]" : host;
  if (port != 80 && port != 443) v += ":" + std::to_string(port);
  return v;
}

// ---------------------------------------------------------------- the head

bool httpFieldTextOk(const std::string& s) {
  return httpFieldTextOk(s.data(), s.size());
}

bool httpTokenOk(const std::string& s) {
  // The length of 5 brings the NUL into the set; taken as a C string, the literal would end before
  // it.
  return !s.empty() && s.find_first_of(std::string(" \t\r\n\0", 5)) == std::string::npos;
}

namespace {

const char* kRefused =
    "A CR, LF or NUL in the request head, or a space or tab in its verb or "
    "target: refused.";

bool nameOk(const char* p, size_t n) {
  if (!n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    // A colon would end the name early, and a space or control character could change how the line
    // is read.
    if (c <= 0x20 || c == ':' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

void HttpHeadWriter::startLine(const std::string& verb, const std::string& target,
                               const char* version) {
  // A refusal is only noted here and reported by finish, so a caller can write the whole head
  // without checking each step. The text added below is then never handed out.
  if (!httpTokenOk(verb) || !httpTokenOk(target)) {
    m_refused = true;
    m_why = !httpTokenOk(verb) ? "verb" : "target";
  }
  m_text = verb + " " + target + " HTTP/" + version + "\r\n";
  m_startLen = m_text.size();
}

void HttpHeadWriter::field(const std::string& name, const std::string& value) {
  if (!nameOk(name.data(), name.size()) || !httpFieldTextOk(value)) {
    m_refused = true;
    m_why = name;
    return;
  }
  m_text += name;
  m_text += ": ";
  m_text += value;
  m_text += "\r\n";
}

// Appends a prepared block of lines whole or not at all. "X-A: 1\r\n" passes; "X-A: 1\n" is
// refused for its missing CR. A bare "\r\n" is refused because it has no colon: an empty line
// would end the head too soon.
void HttpHeadWriter::lines(const char* text, size_t n) {
  size_t pos = 0;
  while (pos < n) {
    const void* nl = std::memchr(text + pos, '\n', n - pos);
    size_t e = nl ? static_cast<const char*>(nl) - text : n;
    // Each line: "name: value" ending in CRLF, with no other CR, LF or NUL.
    size_t len = e - pos;
    bool ok = nl && len && text[e - 1] == '\r';
    if (ok) {
      const char* line = text + pos;
      const void* colon = std::memchr(line, ':', len - 1);
      ok = colon && nameOk(line, static_cast<const char*>(colon) - line) &&
           httpFieldTextOk(line, len - 1);
    }
    if (!ok) {
      m_refused = true;
      m_why = std::string(text + pos, len > 40 ? 40 : len);
      return;
    }
    pos = e + 1;
  }
  m_text.append(text, n);
}

bool HttpHeadWriter::finish(std::string& out, LogBase& log) {
  if (m_refused) {
    log.logError(kRefused);
    std::string shown;
    // Line breaks would split the log entry, and a NUL would cut the text short at c_str().
    for (char c : m_why) shown += (c == '\r' || c == '\n' || c == '\0') ? '?' : c;
    log.logData("refusedAt", shown.c_str());
    out.clear();
    return false;
  }
  out = m_text;
  out += "\r\n";
  return true;
}

void httpHeadFieldsHttp1(MimeHeader& h, const char* verb, bool allowGzip, bool appSetContentType,
                         const char* extraLines, StringBuffer& out, LogBase& log) {
  // Folding is switched off for this one call, since a header value continued on a second line is
  // not acceptable in an HTTP/1 request, and the caller's setting is put back afterwards.
  bool folding = h.m_allowHeaderFolding;
  h.m_allowHeaderFolding = false;
  HttpHeaderFlags flags;
  flags.allowGzip = allowGzip;
  flags.appSetContentType = appSetContentType;
  h.getMimeHeaderHttp1(out, verb, 65001, flags, extraLines, log);
  h.m_allowHeaderFolding = folding;
}

// ---------------------------------------------------------------- the wire

bool HttpConnectionWire::send(const unsigned char* p, size_t n, LogBase& log) {
  uint32_t done = 0;
  bool ok = m_c.sendAll(p, n, m_idleMs, m_sp, log, done);
  m_sent += done;
  // Nonzero only after a failed send that still got some bytes out; m_sent counts those bytes too.
  m_partial = ok ? 0 : done;
  return ok;
}

bool HttpMemoryWire::send(const unsigned char* p, size_t n, LogBase& log) {
  if (!m_out.append(p, static_cast<uint32_t>(n))) {
    log.logError("Out of memory for the request.");
    return false;
  }
  m_sent += n;
  return true;
}

HttpBodyWriter::HttpBodyWriter(HttpWire& wire, bool chunked, HttpCoding compress)
    : m_wire(wire), m_chunked(chunked), m_coding(compress) {
  if (compress == HttpCoding::kNone) return;
  m_comp = std::make_unique<VarnokCompress>();
  m_comp->algorithm = compress == HttpCoding::kGzip ? VarnokCompress::kGzip : VarnokCompress::kZlib;
  m_comp->deflateLevel = 6;
}

HttpBodyWriter::~HttpBodyWriter() = default;

bool HttpBodyWriter::chunk(const unsigned char* p, size_t n, LogBase& log) {
  // A chunk of size zero marks the end of the body, so an empty piece must write nothing. Sizes
  // are in hex: 26 bytes go out behind "1a".
  if (!n) return true;
  char line[24];
  int len = std::snprintf(line, sizeof line, "%zx\r\n", n);
  // Up to 64 KiB the size line, data and closing CRLF are joined for one send, at the price of a
  // copy. Larger chunks take three sends and no copy here.
  if (n <= 0x10000) {
    std::string all(line, static_cast<size_t>(len));
    all.append(reinterpret_cast<const char*>(p), n);
    all += "\r\n";
    return m_wire.send(all, log);
  }
  return m_wire.send(reinterpret_cast<const unsigned char*>(line), static_cast<size_t>(len), log) &&
         m_wire.send(p, n, log) &&
         m_wire.send(reinterpret_cast<const unsigned char*>("\r\n"), 2, log);
}

bool HttpBodyWriter::out(const unsigned char* p, size_t n, LogBase& log) {
  if (!n) return true;
  return m_chunked ? chunk(p, n, log) : m_wire.send(p, n, log);
}

bool HttpBodyWriter::write(const unsigned char* p, size_t n, LogBase& log) {
  if (!m_comp) return out(p, n, log);
  DataBuffer in, coded;
  in.borrowData(p, static_cast<uint32_t>(n));
  _vnIoParams io(nullptr);
  bool ok = m_begun ? m_comp->moreCompress(in, coded, io, log)
                    : m_comp->beginCompress(in, coded, io, log);
  m_begun = true;
  if (!ok) {
    log.logError(m_coding == HttpCoding::kGzip ? "Failed to gzip request body."
                                               : "Failed to deflate request body.");
    return false;
  }
  // The compressor may hold its input back and give nothing yet; out() then sends nothing, and the
  // remainder follows in finish.
  return out(coded.getData(), coded.getSize(), log);
}

// Has to follow the last write, even for an empty body: it brings out the compressor's remainder
// and, when chunked, the closing zero chunk. Without that the server would keep waiting for more.
bool HttpBodyWriter::finish(LogBase& log) {
  if (m_comp) {
    DataBuffer coded;
    _vnIoParams io(nullptr);
    bool ok = true;
    // Nothing was written, so the compressor is started on empty input; it must have begun before
    // it can end.
    if (!m_begun) {
      DataBuffer none;
      ok = m_comp->beginCompress(none, coded, io, log);
      m_begun = true;
    }
    if (!ok || !m_comp->endCompress(coded, io, log)) {
      log.logError(m_coding == HttpCoding::kGzip ? "Failed to gzip request body."
                                                 : "Failed to deflate request body.");
      return false;
    }
    if (!out(coded.getData(), coded.getSize(), log)) return false;
  }
  if (m_chunked) return m_wire.send(reinterpret_cast<const unsigned char*>("0\r\n\r\n"), 5, log);
  return true;
}

// ---------------------------------------------------------------- sending

bool httpHeadExpectsContinue(const std::string& head) {
  size_t pos = 0;
  // The search starts behind the first line feed, so the request line is not looked at, and it
  // compares only at line starts, so "X-Expect:" does not match.
  while ((pos = head.find('\n', pos)) != std::string::npos) {
    ++pos;
    if (head.size() - pos < 7 || strncasecmp(head.c_str() + pos, "Expect:", 7) != 0) continue;
    size_t e = head.find('\r', pos);
    return containsNoCase(head.substr(pos, e - pos), "100-continue");
  }
  return false;
}

namespace {

// The status of a complete head at the front of the buffer (leading blank
// lines consumed), 0 while it is incomplete, -1 when it does not parse.
int peekStatus(HttpConnection& c, size_t& headLen) {
  size_t skip = 0;
  while (skip < c.avail() && (c.data()[skip] == '\r' || c.data()[skip] == '\n')) ++skip;
  // Only the blank lines are taken out. The head itself stays, so the caller decides whether to
  // consume it or leave it as the response.
  c.consume(skip);
  headLen = findHeaderEnd(c.data(), c.avail());
  if (!headLen) return 0;
  HttpResponseHeader h;
  LogNull quiet;
  if (!h.parse(reinterpret_cast<const char*>(c.data()), headLen, quiet)) return -1;
  return h.m_status;
}

}  // namespace

// True means that the caller can go on, and `res` says how: got100 or timedOut lets the body go,
// finalArrived means the response is already in the buffer. False is a failed or overlong wait.
bool awaitHttpContinue(HttpConnection& c, HttpContinueRule rule, uint32_t idleMs,
                       HttpContinueResult& res, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "expect100Continue");
  res = HttpContinueResult();
  bool oneSecond = rule == HttpContinueRule::kWaitUpTo1s;
  uint64_t start = platform::GetTickCount64();
  // The interim answers together take no longer than the idle time.
  ReplyDeadline deadline(idleMs);
  for (;;) {
    size_t headLen = 0;
    int status = peekStatus(c, headLen);
    if (status != 0) {
      if (log.verbose()) log.logDataInt("statusCode", status);
      if (status == 100) {
        c.consume(headLen);
        res.got100 = true;
        return true;
      }
      if (status > 100 && status < 200) {
        c.consume(headLen);  // another interim answer: keep waiting
        continue;
      }
      res.finalArrived = true;  // a final status (or an unreadable one) is the response
      return true;
    }
    if (c.avail() > kMaxHttpHeaderBytes) {
      log.logError("The response header is over 1 MiB.");
      return false;
    }
    uint32_t wait = idleMs;
    // Upload reads every answer that has begun; silence lets the body go.
    bool silence = rule == HttpContinueRule::kUntilItComes && c.avail() == 0;
    if (!oneSecond && !silence && deadline.limited()) {
      if (deadline.passed()) {
        log.logError("The 100-continue response took longer than the idle time-out in total.");
        sp.m_timedOut = true;
        res.timedOut = true;
        return false;
      }
      wait = deadline.leftMs();
    }
    if (oneSecond || silence) {
      uint64_t waited = platform::GetTickCount64() - start;
      if (waited >= 1000) {
        log.logInfo("No 100-continue response within one second; sending the body.");
        res.timedOut = true;
        return true;
      }
      // The second is counted from entry, not from the last interim answer: if a 102 arrives after
      // 700 ms, 300 ms remain. Values of 1000 and more have returned above, so the subtraction
      // cannot wrap.
      wait = static_cast<uint32_t>(1000 - waited);
    }
    if (!c.fill(wait, sp, log)) {
      // Silence is an expected outcome here, so the time-out flag is cleared before the body is
      // sent; left set, it would make a later step look timed out. An abort still fails.
      if (sp.m_timedOut && !sp.m_aborted && (oneSecond || silence)) {
        sp.m_timedOut = false;
        log.logInfo("No 100-continue response within one second; sending the body.");
        res.timedOut = true;
        return true;
      }
      res.timedOut = sp.m_timedOut;
      log.logError("Failed to read the 100-continue response.");
      return false;
    }
  }
}

bool httpConnectionFoundClosed(const SocketParams& sp) {
  // An abort or a time-out on this side rules the answer out, even if the connection was closed as
  // well.
  return (sp.m_tlsCloseNotify || sp.m_connectionClosed) && !sp.m_aborted && !sp.m_timedOut;
}

bool httpSendRequest(HttpConnection& c, const std::string& head, HttpRequestBody* body, bool reused,
                     const HttpSendRules& rules, HttpSendResult& res, SocketParams& sp,
                     LogBase& log) {
  res = HttpSendResult();
  uint32_t sent = 0;
  const std::string* one = body ? body->single() : nullptr;
  bool expect = body && httpHeadExpectsContinue(head);
  auto sendFailed = [&](const char* why) {
    log.logError(why);
    // A server may close a kept connection while it is idle, so a failure there can be worth
    // another try; on a fresh connection it is not. A request that is not idempotent, such as a
    // POST, qualifies only if no byte went out, since the server might otherwise act on it twice.
    res.retryable = reused && (rules.idempotent || sent == 0);
    return false;
  };
  // A body held in one string of up to 64 KiB travels with the head in a single send. With Expect
  // the two must stay apart, as the body has to wait for the answer.
  if (body && !expect && one && one->size() <= 0x10000) {
    std::string all;
    all.reserve(head.size() + one->size());
    all += head;
    all += *one;
    if (!c.sendAll(all, rules.idleMs, sp, log, sent))
      return sendFailed("Failed to send the request.");
    res.bodySent = one->size();
    if (rules.onBodyBytes && !one->empty() && !rules.onBodyBytes(one->size())) return false;
    return true;
  }
  if (!c.sendAll(head, rules.idleMs, sp, log, sent))
    return sendFailed("Failed to send the request header.");
  if (!body) return true;
  if (expect) {
    HttpContinueResult cr;
    if (!awaitHttpContinue(c, rules.continueRule, rules.idleMs, cr, sp, log)) {
      res.keepConnection = false;
      return false;
    }
    if (cr.finalArrived) {
      log.logInfo("The server answered without waiting for the body.");
      res.answeredEarly = true;
      // The head announced a body that will not follow, so the server could take the next request
      // on this connection for that body.
      res.keepConnection = false;
      return true;
    }
  }
  LogContextExitor ctx(log, "sendRequestBody");
  // Lets the same body object be sent again from its first byte on a second attempt.
  body->rewind();
  std::string piece;
  bool acceptedEarly = false;
  for (;;) {
    // Asks for up to 256 KiB at a time. The look for an early answer and the progress callback run
    // once per piece, so this size sets how soon either can stop the send.
    if (!body->next(piece, 0x40000, log)) {
      res.keepConnection = false;
      return false;
    }
    if (piece.empty()) break;
    // Something to read before the body is out: the server has answered. A
    // refusal (3xx and up) ends the send (RFC 9112 9.5); a server that
    // accepts early (some answer 2xx while they drain the body) gets the rest.
    if (rules.watchEarlyAnswer && !acceptedEarly && !c.avail() &&
        c.sock()->pollDataAvailable(sp, log)) {
      // Readable is not yet an answer: TLS 1.3 session tickets carry no
      // data, and waiting the idle time for some would stall the upload.
      LogNull quiet;
      c.fill(50, sp, quiet);
      sp.initFlags();
    }
    if (rules.watchEarlyAnswer && !acceptedEarly && c.avail()) {
      size_t headLen = 0;
      int status = peekStatus(c, headLen);
      // A reply that does not parse (-1) also ends the send and is left for the response reader to
      // judge.
      if (status < 0 || status >= 300) {
        log.logInfo("A response arrived while the body was being sent.");
        log.logDataInt64("numBytesSentOfBody", static_cast<int64_t>(res.bodySent));
        res.answeredEarly = true;
        res.keepConnection = false;
        return true;
      }
      // Remembered so that the remaining pieces go out without further checks; the accepted
      // response stays in the buffer.
      if (status >= 200) acceptedEarly = true;
    }
    if (!c.sendAll(piece, rules.idleMs, sp, log, sent)) {
      log.logError("Failed to send HTTP request body.");
      res.keepConnection = false;
      // A server that refused the body may have answered before closing.
      sp.initFlags();
      // Waits for the idle time but no longer than two seconds: 500 ms stays 500, 30000 becomes
      // 2000. If bytes arrive, the failed send counts as an early answer.
      if (!c.avail()) c.fill(rules.idleMs < 2000 ? rules.idleMs : 2000, sp, log);
      if (c.avail()) {
        log.logDataInt("numBytesReceivedWhileSending", static_cast<int>(c.avail()));
        res.answeredEarly = true;
        return true;
      }
      return false;
    }
    res.bodySent += piece.size();
    // The callback can stop the send by returning false. The body is then cut short, so the
    // connection cannot carry another request.
    if (rules.onBodyBytes && !rules.onBodyBytes(piece.size())) {
      res.keepConnection = false;
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- streams

bool httpReadStreamChunk(ClsStream& s, DataBuffer& out, bool& end, uint32_t idleMs,
                         SocketParams& sp, LogBase& log) {
  out.clear();
  end = false;
  if (!s.readChunk(out, true, idleMs, end, sp, log)) {
    log.logError("Failed to read from the stream.");
    return false;
  }
  // No data is acceptable only together with `end`. A caller looping until the end thus gets
  // bytes, the end or an error each time and cannot spin on empty chunks.
  if (!out.getSize() && !end) {
    log.logError("Received 0 size chunk before end-of-stream.");
    return false;
  }
  return true;
}

}  // namespace varnok
