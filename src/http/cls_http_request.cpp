// The HTTP exchange: a connection from the pool or a new one, the request
// header, the response header and body, and around them the redirect,
// authentication and lost-connection retry loops.
#include <ctime>
#include <memory>

#include "compress/gzip_member.h"
#include "core/log_base.h"
#include "platform/ticks.h"
#include "http/cls_cache.h"
#include "http/cls_http.h"
#include "http/cls_http_internal.h"
#include "http/http_auth.h"
#include "http/http_body_request.h"
#include "http/http_progress.h"
#include "http/http_url.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/url_object.h"

namespace varnok {

namespace {

class StringSink : public HttpBodySink {
 public:
  explicit StringSink(std::string& s) : m_s(s) {}
  bool write(const unsigned char* p, size_t n, LogBase&) override {
    m_s.append(reinterpret_cast<const char*>(p), n);
    return true;
  }

 private:
  std::string& m_s;
};

bool isIdempotent(const std::string& verb) {
  return verb == "GET" || verb == "HEAD" || verb == "PUT" || verb == "DELETE" ||
         verb == "OPTIONS" || verb == "TRACE";
}

bool sendsBody(const HttpExchange& ex) {
  return ex.reqBody && ex.verb != "GET" && ex.verb != "HEAD";
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool sensitiveHeaderName(const std::string& name) {
  return equalsNoCase(name, "Authorization") || equalsNoCase(name, "Proxy-Authorization") ||
         equalsNoCase(name, "Cookie") || equalsNoCase(name, "Set-Cookie");
}

// A header with the values of credential and cookie fields masked, for logs.
std::string maskedHeader(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t e = text.find('\n', pos);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos && sensitiveHeaderName(trimmed(line.substr(0, colon)))) {
      line = line.substr(0, colon + 1) + " ***";
      if (!text.empty() && e < text.size() && text[e - 1] == '\r') line += '\r';
    }
    out += line;
    if (e < text.size()) out += '\n';
    pos = e + 1;
  }
  return out;
}

bool ClsHttp::loadTarget(const std::string& url, Target& t, LogBase& log) {
  UrlObject u;
  if (!u.loadUrl(url.c_str(), log)) return false;
  std::string scheme = u.m_scheme.getString();
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") {
    log.logError("Unsupported URL scheme: only http and https are fetched.");
    log.logData("scheme", scheme.c_str());
    return false;
  }
  t.url = u.m_urlText.getString();
  t.scheme = scheme;
  t.host = u.m_host.getString();
  t.port = u.m_port;
  t.tls = u.m_ssl;
  t.ipv6 = u.m_ipv6;
  t.path = u.m_path.getString();
  StringBuffer pq;
  u.getPathWithQuery(pq);
  t.pathQuery = pq.getString();
  t.urlLogin = u.m_login.getString();
  t.urlPassword = u.m_password.getString();
  u.m_password.secureClear();
  if (!get_SocksVersion()) {
    StringBuffer ph;
    int pp = 0;
    getEffectiveHttpProxy(t.tls, t.host.c_str(), ph, pp, log);
    if (ph.getSize() && pp) {
      t.proxyHost = ph.getString();
      t.proxyPort = pp;
      bool useConnect = !get_ProxyDirectTls() &&
                        (t.tls || !get_HttpProxyForHttp() || isChallengeAuthMethod());
      t.absoluteForm = !useConnect && !t.tls;
    }
  }
  return true;
}

std::string ClsHttp::poolKey(const Target& t) const {
  std::string k = t.scheme == "wss" ? "https" : (t.scheme == "ws" ? "http" : t.scheme);
  k += "://" + t.host + ":" + std::to_string(t.port);
  if (!t.proxyHost.empty()) k += "|proxy=" + t.proxyHost + ":" + std::to_string(t.proxyPort);
  if (m_socksVersion) {
    XString& socksHost = const_cast<XString&>(m_socksHostname);
    k += "|socks" + std::to_string(m_socksVersion) + "=" + socksHost.getUtf8() + ":" +
         std::to_string(m_socksPort);
  }
  return k;
}

std::unique_ptr<HttpConnection> ClsHttp::connect(const Target& t, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "httpConnect");
  Socket2* s = Socket2::createNewSocket2();
  if (!s) return nullptr;
  auto c = std::make_unique<HttpConnection>(s);
  c->setSessionLog(m_sessionLog);
  if (log.verbose()) {
    log.logData("host", t.host.c_str());
    log.logDataInt("port", t.port);
  }
  if (!s->socket2Connect(t.host.c_str(), t.port, t.tls, *this, m_readTimeoutMs, sp, log)) {
    m_connectFailReason = sp.m_connectFailReason ? sp.m_connectFailReason : 3;
    return nullptr;
  }
  if (m_tcpNoDelay) s->setTcpNoDelay(true, log);
  if (sndBufToApply()) s->setSoSndBuf(sndBufToApply(), log);
  if (rcvBufToApply()) s->setSoRcvBuf(rcvBufToApply(), log);
  c->m_key = poolKey(t);
  c->m_host = t.host;
  c->m_port = t.port;
  c->m_tls = t.tls;
  c->m_absoluteForm = t.absoluteForm;
  return c;
}

std::string ClsHttp::buildRequest(const HttpExchange& ex, const Target& t, const AuthState& auth,
                                  const std::string& authorization, const std::string& proxyAuth,
                                  const std::string& extra) {
  (void)auth;
  std::string r;
  r.reserve(256);
  r += ex.verb;
  r += ' ';
  if (t.absoluteForm) {
    r += "http://";
    r += t.ipv6 ? "[" + t.host + "]" : t.host;
    if (t.port != 80) r += ":" + std::to_string(t.port);
  }
  if (ex.prepared) return r + preparedHead(ex, t, authorization, proxyAuth, extra);
  r += t.pathQuery;
  r += " HTTP/1.1\r\n";
  if (m_autoHost) {
    r += "Host: ";
    r += t.ipv6 ? "[" + t.host + "]" : t.host;
    if (t.port != 80 && t.port != 443) r += ":" + std::to_string(t.port);
    r += "\r\n";
  }
  auto ownField = [&](const std::string& name) {
    if (equalsNoCase(name, "Host") || equalsNoCase(name, "Content-Length") ||
        equalsNoCase(name, "Transfer-Encoding"))
      return true;
    // Credentials stay with their origin.
    if (!t.sameOrigin && (equalsNoCase(name, "Authorization") || equalsNoCase(name, "Cookie")))
      return true;
    return !authorization.empty() && equalsNoCase(name, "Authorization");
  };
  // No field can carry a line break into the header (each setter refuses
  // them; this holds for every road in).
  auto clean = [](const HttpField& f) {
    return httpFieldTextOk(f.name) && httpFieldTextOk(f.value);
  };
  for (const HttpField& f : m_standing) {
    if (ownField(f.name) || !clean(f)) continue;
    bool replaced = false;
    for (const HttpField& g : ex.headers)
      if (equalsNoCase(g.name, f.name.c_str())) replaced = true;
    if (!replaced) r += f.name + ": " + f.value + "\r\n";
  }
  for (const HttpField& f : ex.headers) {
    if (ownField(f.name) || !clean(f)) continue;
    r += f.name + ": " + f.value + "\r\n";
  }
  if (!authorization.empty()) r += "Authorization: " + authorization + "\r\n";
  if (!proxyAuth.empty()) r += "Proxy-Authorization: " + proxyAuth + "\r\n";
  if (ex.rangeStart >= 0) r += "Range: bytes=" + std::to_string(ex.rangeStart) + "-\r\n";
  r += extra;
  if (sendsBody(ex)) {
    // A standing Content-Type set by the caller stands for every body.
    if (!ex.contentType.empty() && !standingField("Content-Type"))
      r += "Content-Type: " + ex.contentType + "\r\n";
    r += "Content-Length: " + std::to_string(ex.reqBody->size()) + "\r\n";
  } else if (ex.verb == "PUT" || ex.verb == "POST") {
    r += "Content-Length: 0\r\n";
  }
  r += "\r\n";
  return r;
}

// The rest of a request whose head the request model made: its target
// and version, Host, the fields in their order with the Cookie line in its
// place, then the engine's credentials.
std::string ClsHttp::preparedHead(const HttpExchange& ex, const Target& t,
                                  const std::string& authorization, const std::string& proxyAuth,
                                  const std::string& extra) {
  std::string r = ex.target.empty() ? t.pathQuery : ex.target;
  r += " HTTP/" + ex.httpVersion + "\r\n";
  r += "Host: ";
  if (!ex.hostValue.empty()) {
    r += ex.hostValue;
  } else {
    r += t.ipv6 ? "[" + t.host + "]" : t.host;
    if (t.port != 80 && t.port != 443) r += ":" + std::to_string(t.port);
  }
  r += "\r\n";
  for (size_t i = 0; i <= ex.headers.size(); ++i) {
    if (i == ex.cookieSlot) r += extra;
    if (i == ex.headers.size()) break;
    const HttpField& f = ex.headers[i];
    if (!httpFieldTextOk(f.name) || !httpFieldTextOk(f.value)) continue;
    if (!t.sameOrigin && (equalsNoCase(f.name, "Authorization") || equalsNoCase(f.name, "Cookie")))
      continue;
    if (!authorization.empty() && equalsNoCase(f.name, "Authorization")) continue;
    r += f.name + ": " + f.value + "\r\n";
  }
  if (ex.cookieSlot > ex.headers.size()) r += extra;
  if (!authorization.empty()) r += "Authorization: " + authorization + "\r\n";
  if (!proxyAuth.empty()) r += "Proxy-Authorization: " + proxyAuth + "\r\n";
  r += "\r\n";
  return r;
}

// Waits up to one second for the interim 100 (RFC 9110 10.1.1: a client
// need not wait longer before sending the body). A final status in its
// place is left in the buffer as the response and `answered` set.
bool ClsHttp::waitForContinue(HttpConnection& c, bool& answered, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "expect100Continue");
  answered = false;
  uint32_t waited = 0;
  while (true) {
    size_t end = findHeaderEnd(c.data(), c.avail());
    if (end) {
      HttpResponseHeader h;
      size_t skip = 0;
      while (skip < end && (c.data()[skip] == '\r' || c.data()[skip] == '\n')) ++skip;
      if (skip == end) {
        c.consume(end);
        continue;
      }
      if (!h.parse(reinterpret_cast<const char*>(c.data()) + skip, end - skip, log)) return false;
      if (log.verbose()) log.logDataInt("statusCode", h.m_status);
      if (h.m_status == 100) {
        c.consume(end);
        return true;
      }
      if (h.m_status > 100 && h.m_status < 200) {
        c.consume(end);  // another interim answer: keep waiting
        continue;
      }
      answered = true;
      return true;
    }
    if (waited >= 1000) {
      log.logInfo("No 100-continue response within one second; sending the body.");
      return true;
    }
    uint64_t t0 = platform::GetTickCount64();
    if (!c.fill(1000 - waited, sp, log)) {
      if (sp.m_timedOut && !sp.m_aborted) {
        sp.m_timedOut = false;
        log.logInfo("No 100-continue response within one second; sending the body.");
        return true;
      }
      log.logError("Connection lost while waiting for the 100-continue response.");
      return false;
    }
    uint64_t dt = platform::GetTickCount64() - t0;
    waited += dt > 1000 ? 1000 : static_cast<uint32_t>(dt);
  }
}

// Sends the request header and its body (in pieces of 256 KiB). While the body goes out, a
// response that arrives (an early refusal such as 413) ends the send and
// becomes the answer; such a connection is not kept.
bool ClsHttp::sendRequest(HttpConnection& c, HttpExchange& ex, const std::string& req, bool reused,
                          bool& retryable, bool& keepConn, SocketParams& sp, LogBase& log) {
  retryable = false;
  keepConn = true;
  ex.answeredEarly = false;
  bool body = sendsBody(ex);
  uint32_t sent = 0;
  const std::string* one = body ? ex.reqBody->single() : nullptr;
  // The request asks for 100-continue when its header does (whichever
  // road the field came by).
  bool expect = body && containsNoCase(req, "\nExpect:") && containsNoCase(req, "100-continue");
  if (body && !expect && one && one->size() <= 0x10000) {
    // A small body goes out with its header in one write.
    std::string all;
    all.reserve(req.size() + one->size());
    all += req;
    all += *one;
    if (!c.sendAll(all, m_readTimeoutMs, sp, log, sent)) {
      log.logError("Failed to send the request.");
      retryable = reused && (isIdempotent(ex.verb) || sent == 0);
      return false;
    }
    return true;
  }
  if (!c.sendAll(req, m_readTimeoutMs, sp, log, sent)) {
    log.logError("Failed to send the request header.");
    retryable = reused && (isIdempotent(ex.verb) || sent == 0);
    return false;
  }
  if (!body) return true;
  if (expect) {
    bool answered = false;
    if (!waitForContinue(c, answered, sp, log)) return false;
    if (answered) {
      log.logInfo("The server answered without waiting for the body.");
      ex.answeredEarly = true;
      keepConn = false;
      return true;
    }
  }
  LogContextExitor ctx(log, "sendRequestBody");
  ex.reqBody->rewind();
  std::string piece;
  uint64_t total = 0;
  bool acceptedEarly = false;
  while (true) {
    if (!ex.reqBody->next(piece, 0x40000, log)) {
      keepConn = false;
      return false;
    }
    if (piece.empty()) break;
    // Something to read before the body is out: the server has answered.
    // A refusal (3xx and up) ends the send (RFC 9112 9.5); a server that
    // accepts early (some answer 2xx while they drain the body) gets the
    // rest of it.
    if (!acceptedEarly && (c.avail() || c.sock()->pollDataAvailable(sp, log))) {
      if (!c.avail()) c.fill(m_readTimeoutMs, sp, log);
      if (size_t end = findHeaderEnd(c.data(), c.avail())) {
        HttpResponseHeader early;
        LogNull quiet;
        size_t skip = 0;
        while (skip < end && (c.data()[skip] == '\r' || c.data()[skip] == '\n')) ++skip;
        bool parsed = skip < end &&
                      early.parse(reinterpret_cast<const char*>(c.data()) + skip, end - skip, quiet);
        if (!parsed || early.m_status >= 300) {
          log.logInfo("A response arrived while the body was being sent.");
          log.logDataInt64("numBytesSentOfBody", static_cast<int64_t>(total));
          ex.answeredEarly = true;
          keepConn = false;
          return true;
        }
        if (early.m_status >= 200) acceptedEarly = true;
      }
    }
    if (!c.sendAll(piece, m_readTimeoutMs, sp, log, sent)) {
      log.logError("Failed to send HTTP request body.");
      keepConn = false;
      // A server that refused the body may have answered before closing.
      sp.initFlags();
      if (!c.avail()) c.fill(m_readTimeoutMs < 2000 ? m_readTimeoutMs : 2000, sp, log);
      if (c.avail()) {
        log.logDataInt("numBytesReceivedWhileSending", static_cast<int>(c.avail()));
        ex.answeredEarly = true;
        return true;
      }
      return false;
    }
    total += piece.size();
  }
  return true;
}

bool ClsHttp::readHeader(HttpConnection& c, HttpResponseHeader& h, SocketParams& sp, LogBase& log) {
  while (true) {
    size_t end = findHeaderEnd(c.data(), c.avail());
    if (!end) {
      if (c.avail() > kMaxHttpHeaderBytes) {
        log.logError("The response header is over 1 MiB.");
        return false;
      }
      if (!c.fill(m_readTimeoutMs, sp, log)) {
        if (sp.m_connectionClosed && !c.avail()) log.logError("Connection closed before the response header.");
        else if (sp.m_timedOut) log.logError("Timed out waiting for the response header.");
        else log.logError("Failed to read the response header.");
        return false;
      }
      continue;
    }
    // Leading blank lines before the status line are skipped (RFC 9112 2.2).
    size_t skip = 0;
    while (skip < end && (c.data()[skip] == '\r' || c.data()[skip] == '\n')) ++skip;
    if (skip == end) {
      c.consume(end);
      continue;
    }
    bool ok = h.parse(reinterpret_cast<const char*>(c.data()) + skip, end - skip, log);
    c.consume(end);
    if (!ok) return false;
    if (h.m_status >= 100 && h.m_status < 200 && h.m_status != 101) continue;
    return true;
  }
}

bool ClsHttp::readBody(HttpConnection& c, const HttpExchange& ex, const HttpResponseHeader& h,
                       HttpBodySink* sink, std::string* mem, bool& reusable, SocketParams& sp,
                       LogBase& log) {
  reusable = false;
  bool keepAlive = h.m_minorVersion >= 1 ? !h.hasToken("Connection", "close")
                                          : h.hasToken("Connection", "keep-alive");
  if (ex.verb == "HEAD" || h.m_status == 204 || h.m_status == 304 || h.m_status < 200) {
    reusable = keepAlive;
    return true;
  }
  bool gzip = false;
  if (const std::string* ce = h.field("Content-Encoding")) {
    std::string v = trimmed(*ce);
    if (equalsNoCase(v, "gzip") || equalsNoCase(v, "x-gzip")) gzip = true;
  }
  std::string compressed;
  uint64_t total = 0;
  bool tooBig = false;
  auto deliver = [&](const unsigned char* p, size_t n) -> bool {
    if (!httpProgressBytes(sp, n, log)) return false;
    total += n;
    if (m_maxResponseSize && total > m_maxResponseSize) {
      tooBig = true;
      return false;
    }
    if (gzip) {
      compressed.append(reinterpret_cast<const char*>(p), n);
      return true;
    }
    if (sink) return sink->write(p, n, log);
    if (mem) mem->append(reinterpret_cast<const char*>(p), n);
    return true;
  };
  auto fail = [&](const char* why) {
    if (tooBig) log.logError("The response is larger than MaxResponseSize.");
    else if (why) log.logError(why);
    return false;
  };
  bool chunked = false;
  if (const std::string* te = h.field("Transfer-Encoding")) chunked = containsNoCase(*te, "chunked");
  if (chunked) {
    ChunkedDecoder dec([&](const unsigned char* p, size_t n) { return deliver(p, n); });
    while (!dec.done()) {
      if (!c.avail() && !c.fill(m_readTimeoutMs, sp, log))
        return fail("Connection lost in the chunked response body.");
      size_t used = 0;
      bool ok = dec.feed(c.data(), c.avail(), used, log);
      c.consume(used);
      if (!ok) return fail(nullptr);
    }
    if (log.verbose() && !dec.trailers().empty()) log.logDataInt("numTrailers", static_cast<int>(dec.trailers().size()));
    reusable = keepAlive;
  } else if (const std::string* cl = h.field("Content-Length")) {
    std::string v = trimmed(*cl);
    uint64_t len = 0;
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) {
      log.logError("Invalid Content-Length in the response.");
      return false;
    }
    len = std::stoull(v);
    uint64_t left = len;
    while (left) {
      if (!c.avail() && !c.fill(m_readTimeoutMs, sp, log))
        return fail("Connection lost before the whole response body was received.");
      size_t take = c.avail() < left ? c.avail() : static_cast<size_t>(left);
      if (!deliver(c.data(), take)) return fail("Failed to write the response body.");
      c.consume(take);
      left -= take;
    }
    reusable = keepAlive;
  } else {
    // The body runs to the end of the connection.
    while (true) {
      if (c.avail()) {
        if (!deliver(c.data(), c.avail())) return fail("Failed to write the response body.");
        c.consume(c.avail());
      }
      if (!c.fill(m_readTimeoutMs, sp, log)) {
        if (sp.m_connectionClosed || !c.sock()->isConnected(log)) break;
        return fail("Failed to read the response body.");
      }
    }
  }
  if (gzip) {
    DataBuffer in, out;
    in.append(compressed.data(), static_cast<uint32_t>(compressed.size()));
    compressed.clear();
    if (!unGzipDb(in, out, log, nullptr)) {
      log.logError("Failed to un-gzip the response body.");
      return false;
    }
    if (sink) {
      if (!sink->write(out.getData(), out.getSize(), log)) return false;
    } else if (mem) {
      mem->append(reinterpret_cast<const char*>(out.getData()), out.getSize());
    }
  }
  if (c.avail()) reusable = false;  // bytes beyond the response: do not trust the connection
  return true;
}

bool ClsHttp::oneExchange(HttpExchange& ex, const Target& t, AuthState& auth, HttpResponseHeader& h,
                          bool final, bool& retryable, SocketParams& sp, LogBase& log) {
  (void)final;
  retryable = false;
  std::string authorization = authorizationFor(ex, t, auth, log);
  if (auth.buildFailed) return false;
  std::string proxyAuth = t.absoluteForm ? proxyAuthorization(t, nullptr, log) : std::string();
  std::string extra;
  cookieHeader(t, extra, log);
  std::string etag, lastMod;
  if (ex.verb == "GET" && m_fetchFromCache && ex.rangeStart < 0)
    cacheLookup(ex, t, etag, lastMod, false, log);
  if (ex.fromCache) return deliverCached(ex, log);
  if (!etag.empty()) extra += "If-None-Match: " + etag + "\r\n";
  std::string req = buildRequest(ex, t, auth, authorization, proxyAuth, extra);
  m_lastRequestHeader = maskedHeader(req);  // LastHeader never shows credentials
  if (m_renderOnly) {
    m_rendered = req;
    ex.completed = true;
    return true;
  }
  if (log.verbose()) log.logData("requestHeader", maskedHeader(req).c_str());
  httpReportRequest(sp, ex.verb, t.url, req);
  std::unique_ptr<HttpConnection> c = m_pool.take(poolKey(t), log);
  bool reused = c != nullptr;
  if (!c) {
    c = connect(t, sp, log);
    if (!c) return false;
  } else if (log.verbose()) {
    log.logInfo("Using a kept-alive connection.");
  }
  bool keepConn = true;
  if (!sendRequest(*c, ex, req, reused, retryable, keepConn, sp, log)) return false;
  sp.m_connectionClosed = false;
  if (!readHeader(*c, h, sp, log)) {
    retryable = reused && isIdempotent(ex.verb);
    return false;
  }
  m_lastHeader = h;
  m_lastStatus = h.m_status;
  httpReportResponse(sp, h);
  if (log.verbose()) log.logData("responseHeader", maskedHeader(h.m_text).c_str());
  storeCookies(t, h, log);
  bool redirect = m_followRedirects && isRedirect(h.m_status) && h.field("Location");
  bool challenge = (h.m_status == 401 || h.m_status == 407) && answerChallenge(ex, t, h, auth, log);
  bool intermediate = redirect || challenge;
  bool reusable = false;
  if (intermediate) {
    std::string discard;
    if (!readBody(*c, ex, h, nullptr, &discard, reusable, sp, log)) return false;
    if (challenge) ex.completed = false;
  } else {
    if (h.m_status == 304 && !etag.empty()) {
      // Revalidated: the cached copy is served and kept fresh again.
      std::string discard;
      if (!readBody(*c, ex, h, nullptr, &discard, reusable, sp, log)) return false;
      ++c->m_requests;
      if (reusable && keepConn) m_pool.give(std::move(c), log);
      cacheLookup(ex, t, etag, lastMod, true, log);
      if (ex.fromCache) {
        cacheRefresh(t, h, log);
        return deliverCached(ex, log);
      }
      ex.completed = true;
      return true;
    }
    if (!m_requiredContentType.empty() && h.m_status >= 200 && h.m_status < 300) {
      const std::string* ct = h.field("Content-Type");
      std::string got = ct ? trimmed(ct->substr(0, ct->find(';'))) : std::string();
      if (!equalsNoCase(got, m_requiredContentType.c_str())) {
        // The body is not read: the connection is closed instead.
        log.logError("The response's Content-Type is not the RequiredContentType.");
        log.logData("contentType", got.c_str());
        log.logData("requiredContentType", m_requiredContentType.c_str());
        return false;
      }
    }
    HttpBodySink* sink = nullptr;
    if (ex.chooseSink) sink = ex.chooseSink(h, log);
    ex.bodyToSink = sink != nullptr;
    std::string* mem = &ex.body;
    ex.body.clear();
    httpProgressBody(sp, h, ex.rangeStart, log);
    bool ok = readBody(*c, ex, h, sink, mem, reusable, sp, log);
    if (!ok) {
      ex.sinkFailed = sink != nullptr;
      return false;
    }
    httpProgressEnd(sp, log);
    ex.completed = true;
    if (!sink && ex.verb == "GET" && m_updateCache && h.m_status == 200)
      cacheStore(ex, t, h, ex.body, log);
  }
  ++c->m_requests;
  if (reusable && keepConn && !m_log.hasUncommonOption("QuickDisconnect"))
    m_pool.give(std::move(c), log);
  return true;
}

bool ClsHttp::deliverCached(HttpExchange& ex, LogBase& log) {
  ex.completed = true;
  if (!ex.chooseSink) return true;
  HttpBodySink* sink = ex.chooseSink(m_lastHeader, log);
  if (!sink) return true;
  ex.bodyToSink = true;
  bool ok = sink->write(reinterpret_cast<const unsigned char*>(ex.body.data()), ex.body.size(), log);
  if (!ok) ex.sinkFailed = true;
  return ok;
}

bool ClsHttp::httpRequest(HttpExchange& ex, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "httpRequest");
  warnIfLoginHasDomain(log);
  m_lastStatus = 0;
  m_lastHeader.clear();
  m_lastRequestHeader.clear();
  m_lastResponseBody.clear();
  m_finalRedirectUrl.clear();
  m_wasRedirected = false;
  m_connectFailReason = 0;
  if (!m_sessionLog.empty()) log.logData("sessionLogFilename", m_sessionLog.c_str());
  std::string url = trimmed(ex.url);
  if (!substituteUrlVars(url, log)) return false;
  if (!httpFieldTextOk(url) || ex.verb.empty() || !httpFieldTextOk(ex.verb) ||
      ex.verb.find_first_of(" \t") != std::string::npos) {
    log.logError("A CR or LF in the URL, or a verb that is not one token: refused.");
    return false;
  }
  if (m_maxUrlLen > 0 && url.size() > static_cast<size_t>(m_maxUrlLen)) {
    log.logError("The URL is longer than MaxUrlLen.");
    return false;
  }
  Target origin;
  if (!loadTarget(url, origin, log)) return false;
  AuthState auth;
  Target t = origin;
  for (int hop = 0; hop <= 20; ++hop) {
    HttpResponseHeader h;
    bool retryable = false;
    bool ok = oneExchange(ex, t, auth, h, true, retryable, sp, log);
    if (!ok && retryable && !sp.m_aborted) {
      log.logInfo("The kept-alive connection was lost; retrying on a new connection.");
      m_pool.removeDisconnected(log);
      sp.initFlags();
      ok = oneExchange(ex, t, auth, h, true, retryable, sp, log);
    }
    if (!ok) {
      m_pool.removeDisconnected(log);
      return false;
    }
    if (ex.fromCache || m_renderOnly || ex.completed) return true;
    if ((h.m_status == 401 || h.m_status == 407) && !ex.completed) {
      if (++auth.rounds > 4) break;
      continue;  // answer the challenge on the same target
    }
    // A redirect.
    const std::string* loc = h.field("Location");
    std::string next = resolveHttpUrl(t.url, trimmed(*loc));
    log.logData("redirectUrl", next.c_str());
    Target nt;
    if (!loadTarget(next, nt, log)) return false;
    nt.sameOrigin = nt.scheme == origin.scheme && nt.host == origin.host && nt.port == origin.port;
    if (!nt.sameOrigin) auth.answer = HttpAuthAnswer();
    std::string verbBefore = ex.verb;
    if (h.m_status == 303 && ex.verb != "HEAD") ex.verb = "GET";
    else if ((h.m_status == 301 || h.m_status == 302) && ex.verb == "POST") ex.verb = m_redirectVerb;
    if (ex.verb != verbBefore && (ex.verb == "GET" || ex.verb == "HEAD")) {
      // The body stays behind, and the fields that described it.
      ex.reqBody = nullptr;
      ex.contentType.clear();
      for (size_t i = 0; i < ex.headers.size();) {
        const std::string& n = ex.headers[i].name;
        if (equalsNoCase(n, "Content-Length") || equalsNoCase(n, "Content-Type") ||
            equalsNoCase(n, "Content-Encoding") || equalsNoCase(n, "Content-MD5") ||
            equalsNoCase(n, "Expect")) {
          ex.headers.erase(ex.headers.begin() + static_cast<long>(i));
          if (ex.cookieSlot > i) --ex.cookieSlot;
        } else {
          ++i;
        }
      }
    }
    m_wasRedirected = true;
    m_finalRedirectUrl = nt.url;
    auth.rounds = 0;
    t = nt;
  }
  log.logError("Too many redirects or authentication rounds.");
  return false;
}

// ---------------------------------------------------------------- cookies

void ClsHttp::storeCookies(const Target& t, const HttpResponseHeader& h, LogBase& log) {
  if (!m_saveCookies || m_cookieDir.empty()) return;
  std::vector<std::string> values;
  h.fieldsNamed("Set-Cookie", values);
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string& v : values) m_cookies.receive(m_cookieDir, v, t.host, t.path, t.tls, now, log);
}

void ClsHttp::cookieHeader(const Target& t, std::string& out, LogBase& log) {
  if (!m_sendCookies || m_cookieDir.empty()) return;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::string v = m_cookies.headerFor(m_cookieDir, t.host, t.path, t.tls, now, log);
  if (!v.empty()) out += "Cookie: " + v + "\r\n";
}

}  // namespace varnok
