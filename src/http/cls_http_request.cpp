// The loops of the Http face: the head of each request (standing fields,
// cookies, credentials for their origin), the exchange on the engine of
// http_client and http_reader, and around it the redirect, authentication
// and lost-connection retry loops.
#include <cstring>
#include <ctime>
#include <memory>

#include "core/log_base.h"
#include "crypto/sha256.h"
#include "fileio/open_wait.h"
#include "http/cls_cache.h"
#include "http/cls_http.h"
#include "http/cls_http_internal.h"
#include "http/http_auth.h"
#include "http/http_body_request.h"
#include "http/http_client.h"
#include "http/http_conn_pool.h"
#include "http/http_progress.h"
#include "http/http_reader.h"
#include "http/http_url.h"
#include "mime/mime_header.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/url_object.h"

namespace varnok {

namespace {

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

bool _clsHttp::loadTarget(const std::string& url, Target& t, LogBase& log) {
  UrlObject u;
  if (!u.loadUrl(url.c_str(), log)) return false;
  std::string scheme = u.m_scheme.getString();
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") {
    log.logError("Unsupported URL scheme: only http and https are fetched.");
    log.logData("scheme", scheme.c_str());
    return false;
  }
  // A host that is no DNS name or IP literal is refused before any lookup.
  if (!httpHostIsValid(u.m_host.getString(), u.m_ipv6, log)) return false;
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

namespace {

// Length-prefixed, so that no two lists of fields hash alike.
void addKeyField(Sha256Hash& h, const char* v) {
  if (!v) v = "";
  uint32_t n = static_cast<uint32_t>(std::strlen(v));
  h.update(&n, sizeof n);
  h.update(v, n);
}

}  // namespace

// A kept connection serves only the identity and the checks it was made
// with: besides where it goes, the key holds a digest of every login that
// can authenticate a connection (the server's, the HTTP proxy's, the SOCKS
// server's), the auth method, the source address and the TLS settings
// (with the SNI name and the client certificate).
std::string _clsHttp::poolKey(const Target& t) {
  std::string k = t.scheme == "wss" ? "https" : (t.scheme == "ws" ? "http" : t.scheme);
  k += "://" + t.host + ":" + std::to_string(t.port);
  Sha256Hash id;
  addKeyField(id, m_authMethod.c_str());
  // A hop that carries no credentials (a redirect chain left their origin)
  // never takes a connection NTLM or Negotiate authenticated with them.
  if (t.sameOrigin) {
    addKeyField(id, m_login.getUtf8());
    addKeyField(id, m_loginDomain.getUtf8());
    addKeyField(id, m_password.getUtf8());
    addKeyField(id, t.urlLogin.c_str());
    addKeyField(id, t.urlPassword.c_str());
  }
  addKeyField(id, m_clientIpAddress.getString());
  addKeyField(id, std::to_string(m_clientPort).c_str());
  if (!t.proxyHost.empty()) {
    // A plain request to the proxy, a CONNECT tunnel and TLS to the proxy
    // itself are three connections, each checked in its own way.
    k += "|proxy=" + t.proxyHost + ":" + std::to_string(t.proxyPort) +
         (t.absoluteForm ? "|plain" : "|tunnel") + (get_ProxyDirectTls() ? "|direct-tls" : "");
    StringBuffer pw;
    getProxyPasswordUtf8(pw);
    addKeyField(id, _clsHttpProxyClient::m_authMethod.getUtf8());
    addKeyField(id, m_proxyUsername.getUtf8());
    addKeyField(id, m_proxyDomain.getUtf8());
    addKeyField(id, pw.getString());
    pw.secureClear();
  }
  if (m_socksVersion) {
    k += "|socks" + std::to_string(m_socksVersion) + "=" + m_socksHostname.getUtf8() + ":" +
         std::to_string(m_socksPort);
    addKeyField(id, m_socksUsername.getUtf8());
    addKeyField(id, m_socksPassword.getUtf8());
  }
  uint8_t digest[32];
  id.final(digest);
  k += "|id=";
  static const char kHex[] = "0123456789abcdef";
  for (uint8_t b : digest) {
    k += kHex[b >> 4];
    k += kHex[b & 15];
  }
  // A TLS connection made under other TLS settings is never reused.
  if (t.tls) k += "|tls=" + httpTlsGeneration(*this);
  return k;
}

std::unique_ptr<HttpConnection> _clsHttp::connect(const Target& t, const std::string& key,
                                                  SocketParams& sp, LogBase& log) {
  if (t.tls) httpCheckTlsSession(*this, m_keptTlsGeneration);
  HttpConnectSpec spec;
  spec.host = t.host;
  spec.port = t.port;
  spec.tls = t.tls;
  spec.idleMs = m_readTimeoutMs;
  spec.key = key;
  spec.sessionLog = m_sessionLog;
  std::unique_ptr<HttpConnection> c = openHttpConnection(*this, spec, sp, log);
  if (!c) {
    m_connectFailReason = sp.m_connectFailReason;
    return nullptr;
  }
  c->m_absoluteForm = t.absoluteForm;
  c->useLogFile(m_pool.heldLog());
  return c;
}

// The head of a request: the start line, Host, the fields (the standing
// ones through the MIME header writer, in its order, with AllowGzip's
// Accept-Encoding), cookies, credentials for their origin only, and the
// framing of the body. False (logged) when a line would carry a CR, LF or
// NUL.
bool _clsHttp::buildHead(const HttpExchange& ex, const Target& t, const std::string& authorization,
                        const std::string& proxyAuth, const std::string& cookieLine,
                        const std::string& conditional, std::string& out, LogBase& log) {
  std::string prefix;
  if (t.absoluteForm) {
    prefix = "http://" + (t.ipv6 ? "[" + t.host + "]" : t.host);
    if (t.port != 80) prefix += ":" + std::to_string(t.port);
  }
  // Credentials stay with their origin, and the engine's own fields are its own.
  auto dropped = [&](const std::string& name) {
    if (equalsNoCase(name, "Host") || equalsNoCase(name, "Content-Length") ||
        equalsNoCase(name, "Transfer-Encoding"))
      return true;
    if (!t.sameOrigin && (equalsNoCase(name, "Authorization") || equalsNoCase(name, "Cookie") ||
                          equalsNoCase(name, "Proxy-Authorization")))
      return true;
    return !authorization.empty() && equalsNoCase(name, "Authorization");
  };
  HttpHeadWriter w;
  bool body = sendsBody(ex);
  if (ex.prepared) {
    w.startLine(ex.verb, prefix + (ex.target.empty() ? t.pathQuery : ex.target),
                ex.httpVersion.c_str());
    w.field("Host", ex.hostValue.empty() ? httpHostValue(t.host, t.port, t.ipv6) : ex.hostValue);
    bool hasAcceptEncoding = false;
    for (size_t i = 0; i <= ex.headers.size(); ++i) {
      if (i == ex.cookieSlot) w.lines(cookieLine);
      if (i == ex.headers.size()) break;
      const HttpField& f = ex.headers[i];
      if (equalsNoCase(f.name, "Accept-Encoding")) hasAcceptEncoding = true;
      // The prepared head frames its own body; Host was written above.
      bool framing =
          equalsNoCase(f.name, "Content-Length") || equalsNoCase(f.name, "Transfer-Encoding");
      if (equalsNoCase(f.name, "Host") || (!framing && dropped(f.name))) continue;
      w.field(f.name, f.value);
    }
    if (ex.cookieSlot > ex.headers.size()) w.lines(cookieLine);
    if (ex.addAcceptEncoding && !hasAcceptEncoding)
      w.field("Accept-Encoding", m_allowGzip ? "gzip" : "");
  } else {
    w.startLine(ex.verb, prefix + t.pathQuery);
    if (m_autoHost) w.field("Host", httpHostValue(t.host, t.port, t.ipv6));
    MimeHeader fields;
    fields.m_control.m_httpMode = true;
    auto add = [&](const HttpField& f) {
      if (!httpFieldTextOk(f.name) || !httpFieldTextOk(f.value)) {
        w.field(f.name, f.value);  // refuses the head
        return;
      }
      fields.appendNewField(f.name.c_str(), f.value.c_str(), log);
    };
    // The MIME writer leaves Expect out: it is written with the framing.
    std::string expect;
    for (const HttpField& f : m_standing) {
      if (dropped(f.name)) continue;
      bool replaced = false;
      for (const HttpField& g : ex.headers)
        if (equalsNoCase(g.name, f.name.c_str())) replaced = true;
      if (replaced) continue;
      if (equalsNoCase(f.name, "Expect"))
        expect = f.value;
      else
        add(f);
    }
    for (const HttpField& f : ex.headers) {
      if (dropped(f.name)) continue;
      if (equalsNoCase(f.name, "Expect")) {
        expect = f.value;
        continue;
      }
      add(f);
    }
    // An explicit Content-Type among the exchange's own fields is the body's.
    bool ownContentType = m_hasContentType;
    for (const HttpField& f : ex.headers)
      if (equalsNoCase(f.name, "Content-Type")) ownContentType = true;
    if (!m_autoHost)
      if (const std::string* host = standingField("Host")) w.field("Host", *host);
    StringBuffer lines;
    bool putWithoutBody = !body && ex.verb == "PUT";
    httpHeadFieldsHttp1(fields, putWithoutBody ? "PUT" : "GET", m_allowGzip, ownContentType,
                        cookieLine.c_str(), lines, log);
    w.lines(lines.getString(), lines.getSize());
    if (!expect.empty()) w.field("Expect", expect);
    if (body && !ex.contentType.empty() && !ownContentType) w.field("Content-Type", ex.contentType);
  }
  if (!authorization.empty()) w.field("Authorization", authorization);
  if (!proxyAuth.empty()) w.field("Proxy-Authorization", proxyAuth);
  if (ex.rangeStart >= 0) w.field("Range", "bytes=" + std::to_string(ex.rangeStart) + "-");
  w.lines(conditional);
  if (!ex.prepared) {
    if (body)
      w.field("Content-Length", std::to_string(ex.reqBody->size()));
    else if (ex.verb == "POST")
      w.field("Content-Length", "0");
  }
  return w.finish(out, log);
}

bool _clsHttp::oneExchange(HttpExchange& ex, const Target& t, AuthState& auth, HttpResponseHeader& h,
                          bool& retryable, SocketParams& sp, LogBase& log) {
  retryable = false;
  std::string authorization = authorizationFor(ex, t, auth, log);
  if (auth.buildFailed) return false;
  std::string proxyAuth = t.absoluteForm ? proxyAuthorization(t, nullptr, log) : std::string();
  std::string cookieLine;
  cookieHeader(t, cookieLine, log);
  std::string etag, req;
  if (!buildHead(ex, t, authorization, proxyAuth, cookieLine, "", req, log)) return false;
  if (ex.verb == "GET" && m_fetchFromCache && ex.rangeStart < 0) {
    cacheLookup(ex, t, req, etag, false, log);
    if (ex.fromCache) return deliverCached(ex, log);
    if (!etag.empty()) {
      req.clear();
      if (!buildHead(ex, t, authorization, proxyAuth, cookieLine, "If-None-Match: " + etag + "\r\n",
                     req, log))
        return false;
    }
  }
  m_lastRequestHeader = maskedHeader(req);  // LastHeader never shows credentials
  if (m_renderOnly) {
    m_rendered = req;
    ex.completed = true;
    return true;
  }
  if (log.verbose()) log.logData("requestHeader", m_lastRequestHeader.c_str());
  httpReportRequest(sp, ex.verb, t.url, req);
  std::string key = poolKey(t);
  std::unique_ptr<HttpConnection> c = m_pool.take(key, log);
  bool reused = c != nullptr;
  if (!c) {
    c = connect(t, key, sp, log);
    if (!c) return false;
  } else if (log.verbose()) {
    log.logInfo("Using a kept-alive connection.");
  }
  HttpSendRules rules;
  rules.idleMs = m_readTimeoutMs;
  rules.idempotent = isIdempotent(ex.verb);
  HttpSendResult sent;
  HttpRequestBody* body = sendsBody(ex) ? ex.reqBody : nullptr;
  bool ok = httpSendRequest(*c, req, body, reused, rules, sent, sp, log);
  ex.answeredEarly = sent.answeredEarly;
  if (!ok) {
    retryable = sent.retryable;
    return false;
  }
  sp.m_connectionClosed = false;
  HttpConnectionSource src(*c, m_readTimeoutMs, sp, log);
  HttpHeadStatus hs = readHttpResponseHead(src, h, true, log);
  if (hs != HttpHeadStatus::kOk) {
    if (hs == HttpHeadStatus::kEnded)
      log.logError("Connection closed before the response header.");
    else if (hs == HttpHeadStatus::kFailed && sp.m_timedOut)
      log.logError("Timed out waiting for the response header.");
    else if (hs == HttpHeadStatus::kFailed)
      log.logError("Failed to read the response header.");
    retryable = reused && isIdempotent(ex.verb) &&
                (hs == HttpHeadStatus::kEnded || hs == HttpHeadStatus::kFailed);
    return false;
  }
  m_lastHeader = h;
  m_lastStatus = h.m_status;
  httpReportResponse(sp, h);
  if (log.verbose()) log.logData("responseHeader", maskedHeader(h.m_text).c_str());
  // A FIFO at a jar's or an entry's name is waited for within the call's time-out.
  const OpenWait saveWait(m_readTimeoutMs, &sp);
  storeCookies(t, h, saveWait, log);
  if (h.m_status == 101) {
    // The connection now speaks another protocol: the result is returned and
    // the connection closed, never kept for HTTP (RFC 9110 15.2.2).
    log.logInfo("The server switched protocols; the connection is closed.");
    c->m_upgraded = true;
    c->close(log);
    ex.completed = true;
    return true;
  }
  HttpFraming framing;
  if (!httpResponseFraming(h, ex.verb == "HEAD", framing, log)) {
    c->close(log);
    return false;
  }
  HttpCoding coding = httpContentCoding(h);
  bool redirect = m_followRedirects && isRedirect(h.m_status) && h.field("Location") &&
                  mayFollowRedirect(resolveHttpUrl(t.url, trimmed(*h.field("Location"))), log);
  bool challenge = (h.m_status == 401 || h.m_status == 407) && answerChallenge(ex, t, h, auth, log);
  HttpBodyRules br;
  br.maxDecoded = m_maxResponseSize;
  HttpBodyResult res;
  if (redirect || challenge || (h.m_status == 304 && !etag.empty())) {
    // The body of an intermediate answer is read and dropped.
    HttpDiscardSink discard;
    br.decode = false;
    br.maxDecoded = 0;
    if (!readHttpBody(src, framing, coding, discard, br, res, log)) return false;
    if (challenge) ex.completed = false;
    ++c->m_requests;
    if (res.reusable && sent.keepConnection) m_pool.give(std::move(c), log);
    if (h.m_status == 304 && !redirect && !challenge) {
      // Revalidated: the cached copy is served and kept fresh again.
      cacheLookup(ex, t, req, etag, true, log);
      if (ex.fromCache) {
        cacheRefresh(t, h, m_lastHeader, ex.cachedAuthorized, log);
        return deliverCached(ex, log);
      }
      ex.completed = true;
    }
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
  if (ex.rangeStart >= 0 && h.m_status == 206 && coding != HttpCoding::kNone) {
    // A range of coded bytes cannot be decoded on its own.
    log.logError("The partial response has a content coding: the download cannot be resumed.");
    log.logData("contentEncoding", h.field("Content-Encoding")->c_str());
    return false;
  }
  if (m_maxResponseSize && framing.kind == HttpFraming::kLength &&
      framing.length > m_maxResponseSize) {
    log.logError("Response body larger than MaxResponseSize property set by application.");
    log.logDataInt64("MaxResponseSize", static_cast<int64_t>(m_maxResponseSize));
    return false;
  }
  HttpBodySink* sink = nullptr;
  if (ex.chooseSink) sink = ex.chooseSink(h, log);
  ex.bodyToSink = sink != nullptr;
  ex.body.clear();
  HttpStringSink mem(ex.body);
  br.keepRaw = sink == nullptr && coding != HttpCoding::kNone;
  br.onWireBytes = [&](size_t n) { return httpProgressBytes(sp, n, log); };
  httpProgressBody(sp, h, ex.rangeStart, log);
  ok = readHttpBody(src, framing, coding, sink ? *sink : mem, br, res, log);
  if (!ok) {
    ex.sinkFailed = sink != nullptr;
    if (res.decodeFailed && !sink) {
      // The body that does not decode comes back as it was received.
      ex.body = std::move(res.raw);
      ex.completed = true;
      ex.decodeFailed = true;
    }
    return false;
  }
  httpProgressEnd(sp, log);
  ex.completed = true;
  if (!sink && ex.verb == "GET" && m_updateCache && h.m_status == 200)
    // NTLM, Negotiate and a TLS client certificate authenticate the
    // connection, not each request.
    cacheStore(req,
               m_authMethod == "ntlm" || m_authMethod == "negotiate" ||
                   (t.tls && clientCertChain() != nullptr),
               t, h, ex.body, saveWait, log);
  ++c->m_requests;
  if (res.reusable && sent.keepConnection && !m_log.hasUncommonOption("QuickDisconnect"))
    m_pool.give(std::move(c), log);
  return true;
}

bool _clsHttp::deliverCached(HttpExchange& ex, LogBase& log) {
  ex.completed = true;
  if (!ex.chooseSink) return true;
  HttpBodySink* sink = ex.chooseSink(m_lastHeader, log);
  if (!sink) return true;
  ex.bodyToSink = true;
  bool ok = sink->write(reinterpret_cast<const unsigned char*>(ex.body.data()), ex.body.size(), log);
  if (!ok) ex.sinkFailed = true;
  return ok;
}

bool _clsHttp::httpRequest(HttpExchange& ex, SocketParams& sp, LogBase& log) {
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
  const CallFiles held(*this, origin.host, origin.url);
  AuthState auth;
  Target t = origin;
  for (int hop = 0; hop <= 20; ++hop) {
    HttpResponseHeader h;
    bool retryable = false;
    bool ok = oneExchange(ex, t, auth, h, retryable, sp, log);
    if (!ok && retryable && !sp.m_aborted) {
      log.logInfo("The kept-alive connection was lost; retrying on a new connection.");
      m_pool.removeDisconnected(log);
      sp.initFlags();
      ok = oneExchange(ex, t, auth, h, retryable, sp, log);
    }
    if (!ok) {
      m_pool.removeDisconnected(log);
      return false;
    }
    if (ex.fromCache || m_renderOnly || ex.completed || h.m_status == 101) return true;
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
    // Credentials follow the chain only while every hop stayed at their
    // origin: once it left, a return to the origin is on the path another
    // host chose.
    bool sameAsBefore = nt.scheme == t.scheme && nt.host == t.host && nt.port == t.port;
    nt.sameOrigin = t.sameOrigin && sameAsBefore;
    if (!nt.sameOrigin) {
      if (t.sameOrigin) log.logInfo("The redirect leaves the origin: credentials stay behind.");
      auth.answer = HttpAuthAnswer();
    } else if (nt.urlLogin.empty()) {
      // The user information of the URL goes on to its own origin.
      nt.urlLogin = t.urlLogin;
      nt.urlPassword = t.urlPassword;
    }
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
    // A prepared head's own target and Host were the first URL's: the next
    // hop asks for what its Location names.
    ex.target.clear();
    ex.hostValue.clear();
    m_wasRedirected = true;
    m_finalRedirectUrl = nt.url;
    auth.rounds = 0;
    t = nt;
  }
  log.logError("Too many redirects or authentication rounds.");
  return false;
}

// ---------------------------------------------------------------- cookies

_clsHttp::CallFiles::CallFiles(_clsHttp& http, const std::string& host, const std::string& url)
    : m_cookies(http.m_cookies,
                http.m_saveCookies || http.m_sendCookies ? http.m_cookieDir : std::string(), host),
      m_sessionLog(http.m_pool) {
  if (http.m_cache && http.m_cache->get_NumRoots() && (http.m_updateCache || http.m_fetchFromCache))
    m_cache = std::make_unique<ClsCache::Hold>(*http.m_cache, url.c_str());
}

_clsHttp::CallFiles::~CallFiles() = default;

std::unique_ptr<_clsHttp::CallFiles> _clsHttp::holdCallFiles(const std::string& url) {
  LogNull quiet;
  Target t;
  if (!loadTarget(trimmed(url), t, quiet)) t = Target();
  return std::make_unique<CallFiles>(*this, t.host, t.url);
}

void _clsHttp::storeCookies(const Target& t, const HttpResponseHeader& h, const OpenWait& wait,
                            LogBase& log) {
  if (!m_saveCookies || m_cookieDir.empty()) return;
  std::vector<std::string> values;
  h.fieldsNamed("Set-Cookie", values);
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string& v : values)
    m_cookies.receive(m_cookieDir, v, t.host, t.path, t.tls, now, log, &wait);
}

void _clsHttp::cookieHeader(const Target& t, std::string& out, LogBase& log) {
  if (!m_sendCookies || m_cookieDir.empty()) return;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::string v = m_cookies.headerFor(m_cookieDir, t.host, t.path, t.tls, now, log);
  if (!v.empty()) out += "Cookie: " + v + "\r\n";
}

}  // namespace varnok
