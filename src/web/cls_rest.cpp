#include "web/cls_rest.h"

#include <new>

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "core/string_buffer.h"
#include "http/http_auth.h"
#include "http/http_conn_pool.h"
#include "net/cls_socket.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "text/url_coding.h"

namespace varnok {

namespace {

constexpr uint32_t kIdleMs = 30000;
// Token answers are small; a larger body is not read.
constexpr uint64_t kMaxBody = 16u << 20;

std::string pctEncoded(const std::string& s) {
  StringBuffer sb;
  urlEncodeUnreserved(s.data(), static_cast<uint32_t>(s.size()), sb);
  return std::string(sb.getString(), sb.length());
}

}  // namespace

ClsRest* ClsRest::createNewCls() { return new (std::nothrow) ClsRest(); }

ClsRest::ClsRest() {
  m_basicUser.setSecureX(true);
  m_basicPassword.setSecureX(true);
}

ClsRest::~ClsRest() { dropConnection(); }

void ClsRest::dropConnection() {
  if (!m_conn) return;
  if (m_borrowed) {
    // The socket stays open for its owner: only our reference goes.
    Socket2* s = m_conn->release();
    if (s) s->decRefCount();
  }
  m_conn.reset();
  m_borrowed = false;
}

bool ClsRest::Connect(XString& host, int port, bool tls, bool autoReconnect, ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Connect");
  dropConnection();
  m_host = host.getUtf8();
  m_port = port;
  m_tls = tls;
  m_autoReconnect = autoReconnect;
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(m_heartbeatMs), static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  Socket2* s = Socket2::createNewSocket2();
  if (!s) {
    logSuccessFailure(false);
    return false;
  }
  auto c = std::make_unique<HttpConnection>(s);
  if (!s->socket2Connect(m_host.c_str(), port, tls, *this, kIdleMs, sp, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  m_conn = std::move(c);
  logSuccessFailure(true);
  return true;
}

bool ClsRest::UseConnection(ClsSocket* socket, bool autoReconnect) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UseConnection");
  dropConnection();
  m_autoReconnect = autoReconnect;
  Socket2* s = socket ? socket->getSocket2() : nullptr;
  if (!s || !s->isConnected(m_log)) {
    if (s) s->decRefCount();
    m_log.logError("The socket holds no usable connection.");
    logSuccessFailure(false);
    return false;
  }
  m_conn = std::make_unique<HttpConnection>(s);
  m_borrowed = true;
  logSuccessFailure(true);
  return true;
}

void ClsRest::addQueryParam(const std::string& name, const std::string& value) {
  std::erase_if(m_params, [&](const auto& p) { return p.first == name; });
  m_params.emplace_back(name, value);
}

void ClsRest::addHeader(const std::string& name, const std::string& value) {
  std::erase_if(m_headers, [&](const auto& p) { return equalsNoCase(p.first, name.c_str()); });
  if (!value.empty()) m_headers.emplace_back(name, value);
}

void ClsRest::SetAuthBasic(const std::string& user, const std::string& password) {
  m_basicUser.setFromUtf8(user.c_str());
  m_basicPassword.setFromUtf8(password.c_str());
}

std::string ClsRest::formBody() const {
  std::string body;
  for (const auto& p : m_params) {
    if (!body.empty()) body += '&';
    body += pctEncoded(p.first) + "=" + pctEncoded(p.second);
  }
  return body;
}

bool ClsRest::FullRequestFormUrlEncoded(const std::string& verb, const std::string& path,
                                        std::string& responseBody, ProgressEvent* pev) {
  std::string body = formBody();
  bool ok = exchange(verb, path, "application/x-www-form-urlencoded", body, responseBody, pev);
  std::fill(body.begin(), body.end(), '\0');  // the form carries secrets
  return ok;
}

bool ClsRest::FullRequestString(const std::string& verb, const std::string& path,
                                const std::string& body, std::string& responseBody,
                                ProgressEvent* pev) {
  return exchange(verb, path, std::string(), body, responseBody, pev);
}

bool ClsRest::exchange(const std::string& verb, const std::string& path,
                       const std::string& contentType, const std::string& body,
                       std::string& responseBody, ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "fullRequest");
  m_response.clear();
  responseBody.clear();
  if (!m_conn) {
    m_log.logError("No socket connection object.");
    return false;
  }
  for (const std::string* s : {&verb, &path})
    if (s->find_first_of("\r\n ") != std::string::npos || s->empty()) {
      m_log.logError("Invalid verb or path.");
      return false;
    }
  std::string req = verb + " " + path + " HTTP/1.1\r\n";
  bool hostSet = false;
  for (const auto& h : m_headers) hostSet = hostSet || equalsNoCase(h.first, "Host");
  if (!hostSet && !m_host.empty()) {
    req += "Host: " + m_host;
    if (m_port != (m_tls ? 443 : 80)) req += ":" + std::to_string(m_port);
    req += "\r\n";
  }
  for (const auto& h : m_headers) {
    if (h.first.find_first_of("\r\n:") != std::string::npos || h.second.find_first_of("\r\n") != std::string::npos) {
      m_log.logError("A CR or LF in a header is refused.");
      return false;
    }
    if (!contentType.empty() && equalsNoCase(h.first, "Content-Type")) continue;
    req += h.first + ": " + h.second + "\r\n";
  }
  if (!m_basicUser.isEmpty())
    req += "Authorization: " + basicAuthValue(m_basicUser.getUtf8(), m_basicPassword.getUtf8()) + "\r\n";
  if (!contentType.empty()) req += "Content-Type: " + contentType + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  req += body;
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(m_heartbeatMs), static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  bool ok = sendAndRead(req, responseBody, sp, m_log);
  if (!ok && m_autoReconnect && !m_borrowed && !m_host.empty() && !sp.m_aborted) {
    // One retry on a new connection.
    m_log.logInfo("Retrying on a new connection.");
    m_conn.reset();
    Socket2* s = Socket2::createNewSocket2();
    if (s) {
      auto c = std::make_unique<HttpConnection>(s);
      sp.initFlags();
      if (s->socket2Connect(m_host.c_str(), m_port, m_tls, *this, kIdleMs, sp, m_log)) {
        m_conn = std::move(c);
        m_response.clear();
        responseBody.clear();
        ok = sendAndRead(req, responseBody, sp, m_log);
      }
    }
  }
  std::fill(req.begin(), req.end(), '\0');
  return ok;
}

bool ClsRest::sendAndRead(const std::string& request, std::string& responseBody, SocketParams& sp,
                          LogBase& log) {
  uint32_t sent = 0;
  if (!m_conn->sendAll(request, kIdleMs, sp, log, sent)) {
    log.logError("Failed to send the request.");
    return false;
  }
  while (true) {
    size_t end = findHeaderEnd(m_conn->data(), m_conn->avail());
    if (end) {
      HttpResponseHeader h;
      bool ok = h.parse(reinterpret_cast<const char*>(m_conn->data()), end, log);
      m_conn->consume(end);
      if (!ok) return false;
      if (h.m_status >= 100 && h.m_status < 200) continue;  // an interim answer
      m_response = h;
      break;
    }
    if (m_conn->avail() > kMaxHttpHeaderBytes) {
      log.logError("The response header is over 1 MiB.");
      return false;
    }
    if (!m_conn->fill(kIdleMs, sp, log)) {
      log.logError("Failed to read the response header.");
      return false;
    }
  }
  log.logDataInt("responseStatusCode", m_response.m_status);
  return readBody(responseBody, sp, log);
}

bool ClsRest::readBody(std::string& out, SocketParams& sp, LogBase& log) {
  const HttpResponseHeader& h = m_response;
  if (h.m_status == 204 || h.m_status == 304) return true;
  auto deliver = [&](const unsigned char* p, size_t n) {
    if (out.size() + n > kMaxBody) return false;
    out.append(reinterpret_cast<const char*>(p), n);
    return true;
  };
  const std::string* te = h.field("Transfer-Encoding");
  if (te && containsNoCase(*te, "chunked")) {
    ChunkedDecoder dec(deliver);
    while (!dec.done()) {
      if (!m_conn->avail() && !m_conn->fill(kIdleMs, sp, log)) {
        log.logError("Connection lost in the chunked response body.");
        return false;
      }
      size_t used = 0;
      bool ok = dec.feed(m_conn->data(), m_conn->avail(), used, log);
      m_conn->consume(used);
      if (!ok) {
        log.logError("Failed to read the chunked response body.");
        return false;
      }
    }
    return true;
  }
  if (const std::string* cl = h.field("Content-Length")) {
    std::string v = trimmed(*cl);
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(v) > kMaxBody) {
      log.logError("Invalid Content-Length in the response.");
      return false;
    }
    uint64_t left = std::stoull(v);
    while (left) {
      if (!m_conn->avail() && !m_conn->fill(kIdleMs, sp, log)) {
        log.logError("Connection lost before the whole response body was received.");
        return false;
      }
      size_t take = m_conn->avail() < left ? m_conn->avail() : static_cast<size_t>(left);
      deliver(m_conn->data(), take);
      m_conn->consume(take);
      left -= take;
    }
    return true;
  }
  // The body runs to the end of the connection.
  while (true) {
    if (m_conn->avail()) {
      if (!deliver(m_conn->data(), m_conn->avail())) {
        log.logError("The response body is too large.");
        return false;
      }
      m_conn->consume(m_conn->avail());
    }
    if (!m_conn->fill(kIdleMs, sp, log)) break;
  }
  return true;
}

}  // namespace varnok
