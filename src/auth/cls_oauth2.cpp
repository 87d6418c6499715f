#include "auth/cls_oauth2.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "auth/auth_hosts.h"
#include "auth/jose_util.h"
#include "auth/oauth2_redirect.h"
#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/progress_event.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/random.h"
#include "http/http_response.h"
#include "net/cls_socket.h"
#include "net/url_object.h"
#include "text/text_ops.h"
#include "text/url_coding.h"
#include "web/cls_rest.h"

namespace varnok {

namespace {

const char kAllowHtml[] = "<html><body>Thank you for allowing access.</body></html>";
const char kDenyHtml[] = "<html><body>The app will not have access.</body></html>";
const char kExitTrace[] =
    ".. exiting the OAuth2 background thread that waits for the redirect request from the browser on this localhost ..";

// A blank white 16x16 icon (318-byte ICO) in base64, five lines of 76 and one of 44.
const char kFavicon[] =
    "AAABAAEAEBAQAAEABAAoAQAAFgAAACgAAAAQAAAAIAAAAAEABAAAAAAAwAAAAAAAAAAAAAAAEAAA\r\n"
    "AAAAAAD///8AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";


// Asks for an abort once the flow is cancelled or replaced by a newer one.
class OAuth2ProgressEvent : public ProgressEvent {
 public:
  OAuth2ProgressEvent(const ClsOAuth2* owner, int flow) : m_owner(owner), m_flow(flow) {}
  void abortPoll(bool* abort) override {
    if (abort) *abort = m_owner->cancelled(m_flow);
  }
  void percentDone(int, bool* abort) override { abortPoll(abort); }

 private:
  const ClsOAuth2* m_owner;
  int m_flow;
};

void trimBlank(StringBuffer& sb) {
  const char* s = sb.getString();
  uint32_t n = sb.length(), b = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < n && blank(s[b])) ++b;
  while (n > b && blank(s[n - 1])) --n;
  StringBuffer t;
  t.appendN(s + b, n - b);
  sb.setSb(t);
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// The host of an absolute URL, lower-cased, without port and brackets kept.
std::string urlHost(const std::string& url, std::string& scheme) {
  size_t s = url.find("://");
  if (s == std::string::npos) return std::string();
  scheme = url.substr(0, s);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t start = s + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string auth = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = auth.rfind('@');
  if (at != std::string::npos) auth = auth.substr(at + 1);
  std::string host = auth;
  if (!auth.empty() && auth[0] == '[') {
    size_t close = auth.find(']');
    host = auth.substr(0, close == std::string::npos ? std::string::npos : close + 1);
  } else {
    size_t colon = auth.find(':');
    if (colon != std::string::npos) host = auth.substr(0, colon);
  }
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

// The text with the values of code= and code_verifier= replaced by "****",
// for the trace.
std::string masked(const std::string& text) {
  std::string out = text;
  for (const char* name : {"code=", "code_verifier="}) {
    size_t n = std::strlen(name);
    for (size_t pos = out.find(name); pos != std::string::npos; pos = out.find(name, pos + 1)) {
      if (pos > 0 && out[pos - 1] != '?' && out[pos - 1] != '&') continue;
      size_t end = out.find_first_of("& \r\n", pos + n);
      out.replace(pos + n, (end == std::string::npos ? out.size() : end) - pos - n, "****");
    }
  }
  return out;
}

void appendEncoded(StringBuffer& out, const StringBuffer& v) { urlEncode(v.getString(), v.length(), out); }

}  // namespace

ClsOAuth2* ClsOAuth2::createNewCls() { return new (std::nothrow) ClsOAuth2(); }

ClsOAuth2::ClsOAuth2() {
  m_responseType.setString("code");
  m_codeChallengeMethod.setString("S256");
  m_redirectAllowHtml.setString(kAllowHtml);
  m_redirectDenyHtml.setString(kDenyHtml);
  m_localHost.setString("localhost");
  m_clientSecret.setSecure(true);
  m_accessToken.setSecure(true);
  m_refreshToken.setSecure(true);
  m_codeVerifier.setSecure(true);
}

ClsOAuth2::~ClsOAuth2() {
  if (m_listenSocket) m_listenSocket->decRefCount();
  if (m_connSocket) m_connSocket->decRefCount();
}

void ClsOAuth2::getText(const StringBuffer& field, XString& out) {
  CritSecExitor lock(this);
  out.setFromSbUtf8(field);
}

void ClsOAuth2::putText(StringBuffer& field, XString& v, bool trims) {
  CritSecExitor lock(this);
  field.setSb(v.getUtf8Sb());
  if (trims) trimBlank(field);
}

#define VARNOK_OAUTH2_TEXT(Name, field, trims)                                  \
  void ClsOAuth2::get_##Name(XString& out) { getText(field, out); }             \
  void ClsOAuth2::put_##Name(XString& v) { putText(field, v, trims); }
VARNOK_OAUTH2_TEXT(AccessToken, m_accessToken, true)
VARNOK_OAUTH2_TEXT(AppCallbackUrl, m_appCallbackUrl, true)
VARNOK_OAUTH2_TEXT(AuthorizationEndpoint, m_authorizationEndpoint, true)
VARNOK_OAUTH2_TEXT(ClientId, m_clientId, true)
VARNOK_OAUTH2_TEXT(ClientSecret, m_clientSecret, true)
VARNOK_OAUTH2_TEXT(CodeChallengeMethod, m_codeChallengeMethod, true)
VARNOK_OAUTH2_TEXT(LocalHost, m_localHost, true)
VARNOK_OAUTH2_TEXT(RefreshToken, m_refreshToken, true)
VARNOK_OAUTH2_TEXT(Scope, m_scope, true)
VARNOK_OAUTH2_TEXT(TokenEndpoint, m_tokenEndpoint, true)
VARNOK_OAUTH2_TEXT(TokenType, m_tokenType, true)
VARNOK_OAUTH2_TEXT(RedirectAllowHtml, m_redirectAllowHtml, false)
VARNOK_OAUTH2_TEXT(RedirectDenyHtml, m_redirectDenyHtml, false)
VARNOK_OAUTH2_TEXT(Resource, m_resource, false)
VARNOK_OAUTH2_TEXT(ResponseMode, m_responseMode, false)
VARNOK_OAUTH2_TEXT(ResponseType, m_responseType, false)
#undef VARNOK_OAUTH2_TEXT

void ClsOAuth2::get_AccessTokenResponse(XString& out) { getText(m_accessTokenResponse, out); }
void ClsOAuth2::get_FailureInfo(XString& out) { getText(m_failureInfo, out); }

void ClsOAuth2::trace(const char* text) {
  CritSecExitor lock(this);
  m_log.debugLogLine(text);
}

void ClsOAuth2::traceData(const char* name, const char* value) {
  CritSecExitor lock(this);
  m_log.debugLogData(name, value);
}

void ClsOAuth2::setState(int flow, int state) {
  CritSecExitor lock(this);
  if (flow == m_flowId.load()) m_authFlowState.store(state);
}

void ClsOAuth2::addFailure(int flow, const char* text) {
  CritSecExitor lock(this);
  if (flow == m_flowId.load()) m_failureInfo.append(text);
}

void ClsOAuth2::endFlow(int flow, ClsSocket* listener, int state) {
  if (state >= 0) setState(flow, state);
  listener->Close(10, nullptr);
  {
    CritSecExitor lock(this);
    if (flow == m_flowId.load() && m_listenSocket == listener) {
      m_listenSocket->decRefCount();
      m_listenSocket = nullptr;
    }
  }
  listener->decRefCount();
  trace(kExitTrace);
}

bool ClsOAuth2::StartAuth(XString& out) {
  out.clear();
  bool waited = false;
  int initial = m_authFlowState.load();
  if (initial == 1 || initial == 2) {
    m_cancelRequested.store(true);
    waited = true;
    auto start = std::chrono::steady_clock::now();
    while ((m_authFlowState.load() == 1 || m_authFlowState.load() == 2) &&
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2000))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "StartAuth");
  m_log.logDataInt("initialAuthFlowState", initial);
  if (waited) {
    m_log.logInfo("A listener background thread was already running.  Canceled it..");
    m_log.logDataInt("afterWaitAuthFlowState", m_authFlowState.load());
  }
  // A new flow number: a listener thread still running cannot touch this flow.
  int flow = m_flowId.fetch_add(1) + 1;
  m_cancelRequested.store(false);
  m_accessToken.secureClear();
  m_refreshToken.secureClear();
  m_tokenType.clear();
  m_accessTokenResponse.clear();
  m_redirectParams.clear();
  DataBuffer rnd;
  m_stateValue.clear();
  if (!appendRandomBytes(32, rnd) || !jose::b64uEncode(rnd.getData(), rnd.getSize(), m_stateValue)) {
    logSuccessFailure(false);
    return false;
  }
  m_codeVerifier.secureClear();
  StringBuffer challenge;
  if (m_codeChallenge) {
    rnd.clear();
    appendRandomBytes(32, rnd);
    jose::b64uEncode(rnd.getData(), rnd.getSize(), m_codeVerifier);
    if (m_codeChallengeMethod.equalsNoCase("S256")) {
      DataBuffer digest;
      hashBytesToDb(m_codeVerifier.getString(), m_codeVerifier.length(), kHashSha256, digest);
      jose::b64uEncode(digest.getData(), digest.getSize(), challenge);
    } else {
      challenge.setSb(m_codeVerifier);
    }
  }
  if (m_listenSocket) {
    m_listenSocket->decRefCount();
    m_listenSocket = nullptr;
  }
  m_authFlowState.store(0);
  m_failureInfo.clear();
  ClsSocket* listener = ClsSocket::createNewCls();
  if (!listener) {
    logSuccessFailure(false);
    return false;
  }
  // The redirect listener binds loopback only (RFC 8252 section 7.3).
  bool v6 = m_localHost.equals("[::1]");
  XString bindAddr(v6 ? "::1" : "127.0.0.1");
  listener->put_ClientIpAddress(bindAddr);
  listener->put_PreferIpv6(v6);
  bool bound;
  if (m_listenPort > 0 && m_listenPortRangeEnd > m_listenPort) {
    int p = listener->BindAndListenPortRange(m_listenPort, m_listenPortRangeEnd, 5, nullptr);
    m_log.logDataInt("boundPort", p);
    bound = p > 0;
    if (bound) m_log.logInfo("Successfully bound to a port, continuing...");
  } else {
    bound = listener->BindAndListen(m_listenPort, 5, nullptr);
  }
  if (!bound) {
    m_log.logError("Failed.");
    listener->decRefCount();
    logSuccessFailure(false);
    return false;
  }
  m_listenSocket = listener;
  int port = listener->get_ListenPort();
  m_log.logDataInt("listenPort", port);
  m_log.logDataSb("appCallbackUrl", m_appCallbackUrl);
  m_redirectUri.clear();
  if (m_appCallbackUrl.length()) {
    m_redirectUri.setSb(m_appCallbackUrl);
  } else if (m_localHost.length() && !m_localHost.equalsNoCase("none")) {
    m_redirectUri.append("http://");
    m_redirectUri.appendSb(m_localHost);
    m_redirectUri.appendChar(':');
    m_redirectUri.appendInt(port);
    m_redirectUri.appendChar('/');
  }
  m_log.logDataSb("m_redirectUri", m_redirectUri);
  incRefCount();  // the thread's reference on this object
  listener->incRefCount();
  m_authFlowState.store(1);
  try {
    std::thread([this, flow, listener] { listenerMain(flow, listener); }).detach();
  } catch (...) {
    m_authFlowState.store(0);
    listener->decRefCount();
    decRefCount();
    m_log.logError("Failed to start accept thread");
    logSuccessFailure(false);
    return false;
  }
  std::string marker = auth::offlineConsentMarker(), appId = auth::appIdDomain();
  bool offline = !marker.empty() && m_authorizationEndpoint.containsNoCase(marker.c_str());
  bool appIdProvider = !appId.empty() && std::strstr(m_authorizationEndpoint.getString(), ("." + appId).c_str());
  StringBuffer url;
  url.appendSb(m_authorizationEndpoint);
  if (offline) {
    url.append("?response_type=code&access_type=offline&prompt=consent");
  } else {
    if (m_responseType.length() == 0) m_responseType.setString("code");
    url.append("?response_type=");
    url.appendSb(m_responseType);
  }
  if (m_responseMode.length()) {
    url.append("&response_mode=");
    url.appendSb(m_responseMode);
  }
  if (m_scope.length()) {
    url.append("&scope=");
    appendEncoded(url, m_scope);
    m_log.logDataSb("scope", m_scope);
  }
  if (m_redirectUri.length()) {
    url.append(appIdProvider ? "&redirectUrl=" : "&redirect_uri=");
    appendEncoded(url, m_redirectUri);
  }
  url.append(appIdProvider ? "&appId=" : "&client_id=");
  appendEncoded(url, m_clientId);
  m_log.logDataSb("clientId", m_clientId);
  url.append("&state=");
  url.appendSb(m_stateValue);
  if (m_includeNonce) {
    DataBuffer nonce;
    appendRandomBytes(m_nonceLength, nonce);
    url.append("&nonce=");
    encodeHexUpper(nonce, url);
  }
  m_log.logDataInt("codeChallenge", m_codeChallenge ? 1 : 0);
  if (m_codeChallenge) {
    url.append("&code_challenge=");
    url.appendSb(challenge);
    url.append("&code_challenge_method=");
    url.appendSb(m_codeChallengeMethod);
    m_log.logDataSb("codeChallengeMethod", m_codeChallengeMethod);
  }
  m_log.logDataSb("url", url);
  out.setFromSbUtf8(url);
  logSuccessFailure(true);
  return true;
}

void ClsOAuth2::listenerMain(int flow, ClsSocket* listener) {
  setState(flow, 1);
  trace(".. start of the OAuth2 background thread to wait for the redirect request from the browser on this localhost ..");
  OAuth2ProgressEvent pev(this, flow);
  listener->put_HeartbeatMs(100);
  ClsSocket* conn = nullptr;
  while (!conn) {
    conn = listener->AcceptNextConnection(500, &pev);
    if (conn) break;
    int reason = listener->get_AcceptFailReason();
    if (reason != 5 && reason != 6) {
      trace(".. failed to accept the connection from the localhost browser ..");
      StringBuffer r;
      r.appendInt(reason);
      traceData("acceptFailReason", r.getString());
      addFailure(flow, "Socket accept failed, reason = ");
      addFailure(flow, r.getString());
      endFlow(flow, listener, 5);
      decRefCount();
      return;
    }
    if (cancelled(flow)) {
      addFailure(flow, "Application cancelled the OAuth2 authorization.");
      trace(".. application cancelled the OAuth2 authorization ..");
      endFlow(flow, listener, 5);
      decRefCount();
      return;
    }
    if (getRefCount() == 1) {
      addFailure(flow, "Application reference is gone.");
      trace(".. application reference is gone ..");
      endFlow(flow, listener, 5);
      decRefCount();
      return;
    }
  }
  trace(".. received the connection from the localhost browser ..");
  listener->Close(100, nullptr);
  setState(flow, 2);
  conn->put_HeartbeatMs(100);
  conn->put_MaxReadIdleMs(15000);
  conn->put_MaxSendIdleMs(15000);
  bool failed = false;
  bool granted = serveConnection(flow, conn, failed);
  conn->Close(1, nullptr);
  conn->decRefCount();
  if (failed) {
    endFlow(flow, listener, 5);
  } else if (granted) {
    trace(".. the user granted authorization; exchanging the code for an access token ..");
    exchangeCodeForToken(flow, &pev);
    endFlow(flow, listener, -1);
  } else {
    trace(".. the user denied authorization ..");
    endFlow(flow, listener, 4);
  }
  decRefCount();
}

bool ClsOAuth2::readRequest(int flow, ClsSocket* conn, std::string& buffered, std::string& startLine,
                            std::string& header) {
  OAuth2ProgressEvent pev(this, flow);
  while (true) {
    oauth2::HeadResult r = oauth2::splitRequestHead(buffered, startLine, header);
    if (r == oauth2::HeadResult::kDone) break;
    if (r == oauth2::HeadResult::kLineTooLong) {
      addFailure(flow, "The request line of the redirect is too long.");
      return false;
    }
    if (r == oauth2::HeadResult::kHeaderTooLong) {
      addFailure(flow, "The request header of the redirect is too long.");
      return false;
    }
    DataBuffer chunk;
    if (!conn->ReceiveBytes(chunk, &pev) || chunk.getSize() == 0) {
      StringBuffer reason;
      reason.appendInt(conn->get_ReceiveFailReason());
      bool inLine = buffered.find("\r\n") == std::string::npos;
      addFailure(flow, inLine ? "Socket read start line failed, reason = " : "Socket read request header failed, reason = ");
      addFailure(flow, reason.getString());
      trace(inLine ? ".. failed to read the Start Line of the incoming HTTP request .."
                   : ".. failed to read the Request Header of the incoming HTTP request ..");
      traceData("socketReceiveFailReason", reason.getString());
      return false;
    }
    buffered.append(reinterpret_cast<const char*>(chunk.getData()), chunk.getSize());
  }
  traceData("receivedStartLine", masked(startLine).c_str());
  return true;
}

void ClsOAuth2::loadRedirectParams(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> params;
  oauth2::parseParams(query, params);
  CritSecExitor lock(this);
  m_redirectParams.swap(params);
}

bool ClsOAuth2::sendResponse(int flow, ClsSocket* conn, const StringBuffer& resp) {
  OAuth2ProgressEvent pev(this, flow);
  DataBuffer db;
  db.appendSb(resp);
  if (conn->SendBytes(db, &pev)) return true;
  StringBuffer reason;
  reason.appendInt(conn->get_SendFailReason());
  addFailure(flow, "Socket send response header failed, reason = ");
  addFailure(flow, reason.getString());
  trace(".. failed to send the Response Header to the localhost browser ..");
  return false;
}

bool ClsOAuth2::serveConnection(int flow, ClsSocket* conn, bool& failed) {
  OAuth2ProgressEvent pev(this, flow);
  std::string buffered, startLine, header;
  failed = false;
  while (true) {
    if (!readRequest(flow, conn, buffered, startLine, header)) {
      failed = true;
      return false;
    }
    if (startLine.rfind("GET /favicon.ico", 0) != 0) break;
    trace("Received a GET /favicon.ico, will respond with 200 response and will read the next incoming request..");
    StringBuffer resp;
    resp.append("HTTP/1.1 200 OK\r\nContent-Type: image/x-icon\r\nConnection: Keep-Alive\r\n"
                "Content-Transfer-Encoding: base64\r\nContent-Length: 434\r\n\r\n");
    resp.append(kFavicon);
    if (!sendResponse(flow, conn, resp)) {
      failed = true;
      return false;
    }
    setState(flow, 2);
  }
  std::string query;
  if (startLine.rfind("POST", 0) == 0) {
    long len = oauth2::contentLengthOf(header);
    if (len < 0) {
      trace("No Content-Length header found.");
    } else {
      if (len >= 1 && len <= 19999) {
        if (buffered.size() < static_cast<size_t>(len)) {
          DataBuffer rest;
          if (conn->ReceiveBytesN(static_cast<unsigned>(len - buffered.size()), rest, &pev))
            buffered.append(reinterpret_cast<const char*>(rest.getData()), rest.getSize());
        }
        if (buffered.size() >= static_cast<size_t>(len)) query = buffered.substr(0, len);
      }
    }
  } else {
    query = oauth2::queryOfStartLine(startLine);
  }
  loadRedirectParams(query);
  bool granted = false;
  {
    CritSecExitor lock(this);
    const std::string* code = nullptr;
    const std::string* state = nullptr;
    for (const auto& p : m_redirectParams) {
      if (!code && p.first == "code") code = &p.second;
      if (!state && p.first == "state") state = &p.second;
    }
    if (!code) trace("The code query parameter was not found in the start line.");
    if (flow == m_flowId.load() && code && state && m_stateValue.length()) {
      granted = jose::ctEqual(state->data(), state->size(), m_stateValue.getString(), m_stateValue.length());
    }
    // The state is good for one redirect only.
    if (flow == m_flowId.load()) m_stateValue.clear();
  }
  StringBuffer page;
  {
    CritSecExitor lock(this);
    page.appendSb(granted ? m_redirectAllowHtml : m_redirectDenyHtml);
  }
  StringBuffer resp;
  resp.append("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: ");
  resp.appendUint32(page.length());
  resp.append("\r\n\r\n");
  resp.appendSb(page);
  if (!sendResponse(flow, conn, resp)) {
    failed = true;
    return false;
  }
  return granted;
}

bool ClsOAuth2::Monitor() {
  {
    CritSecExitor lock(this);
    LogContextExitor ctx(this, "Monitor");
    m_log.logDataInt("authFlowState", m_authFlowState.load());
  }
  while (m_authFlowState.load() == 1 || m_authFlowState.load() == 2) {
    if (get_AbortCurrent()) {
      CritSecExitor lock(this);
      m_log.logError("Aborted by application callback.");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  CritSecExitor lock(this);
  m_log.logDataInt("finalAuthFlowState", m_authFlowState.load());
  logSuccessFailure(true);
  return true;
}

bool ClsOAuth2::Cancel() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Cancel");
  m_log.logDataInt("authFlowState", m_authFlowState.load());
  m_cancelRequested.store(true);
  logSuccessFailure(true);
  return true;
}

const char* ClsOAuth2::tokenEndpointProblem() {
  std::string scheme;
  std::string host = urlHost(m_tokenEndpoint.getString(), scheme);
  if (host.empty()) return "The TokenEndpoint is not an absolute URL.";
  if (scheme != "https" && !isLoopbackHost(host)) return "The TokenEndpoint must be https unless its host is loopback.";
  return nullptr;
}

bool ClsOAuth2::tokenEndpointAcceptable(LogBase& log) {
  const char* problem = tokenEndpointProblem();
  if (problem) log.logError(problem);
  return problem == nullptr;
}

bool ClsOAuth2::connectTokenEndpoint(ClsRest& rest, const std::string& endpoint, ClsSocket* sock,
                                     ProgressEvent* pev, std::string& path, LogBase& log) {
  UrlObject u;
  if (!u.loadUrl(endpoint.c_str(), log)) return false;
  XString host;
  host.setFromSbUtf8(u.m_host);
  path.assign(u.m_path.getString(), u.m_path.length());
  bool ok;
  if (!sock) {
    ok = rest.Connect(host, u.m_port, u.m_ssl, true, pev);
  } else {
    ok = sock->get_IsConnected() || sock->Connect(host, u.m_port, u.m_ssl, sock->get_ConnectTimeoutMs(), pev);
    ok = ok && rest.UseConnection(sock, true);
  }
  if (!ok) return false;
  std::string hostHeader = u.m_ipv6 ? "[" + std::string(host.getUtf8()) + "]" : std::string(host.getUtf8());
  if (u.m_port != (u.m_ssl ? 443 : 80)) hostHeader += ":" + std::to_string(u.m_port);
  rest.put_Host(hostHeader);
  return true;
}

void ClsOAuth2::parseTokenResponse(const HttpResponseHeader& h) {
  const std::string* ct = h.field("Content-Type");
  oauth2::TokenReply reply;
  LogNull log;
  oauth2::parseTokenReply(ct ? *ct : std::string(), std::string(m_accessTokenResponse.getString(), m_accessTokenResponse.length()), reply, log);
  m_accessToken.secureClear();
  m_refreshToken.secureClear();
  m_tokenType.clear();
  m_accessToken.append(reply.accessToken.c_str());
  m_refreshToken.append(reply.refreshToken.c_str());
  m_tokenType.append(reply.tokenType.c_str());
  std::fill(reply.accessToken.begin(), reply.accessToken.end(), '\0');
  std::fill(reply.refreshToken.begin(), reply.refreshToken.end(), '\0');
}

namespace {

void appendJsonMember(std::string& out, const char* name, const std::string& value) {
  StringBuffer esc;
  esc.append(value.c_str());
  jsonEscape(esc);
  if (out.size() > 1) out += ',';
  out += '"';
  out += name;
  out += "\":\"";
  out.append(esc.getString(), esc.length());
  out += '"';
  esc.secureClear();
}

void wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

// The form of the REST object's parameters POSTed, and the answer's text.
bool postForm(ClsRest& rest, const std::string& path, std::string& body, ProgressEvent* pev) {
  XString verb, target, reply;
  verb.setFromUtf8("POST");
  target.setFromUtf8(path.c_str());
  reply.setSecureX(true);
  bool sent = rest.FullRequestFormUrlEncoded(verb, target, reply, pev);
  body = reply.getUtf8();
  reply.secureClear();
  return sent;
}

}  // namespace

void ClsOAuth2::exchangeCodeForToken(int flow, ProgressEvent* pev) {
  std::string code, endpoint, clientId, secret, redirect, verifier, resource, authEndpoint;
  const char* problem;
  bool basic;
  ClsSocket* sock = nullptr;
  {
    CritSecExitor lock(this);
    for (const auto& p : m_redirectParams)
      if (p.first == "code") {
        code = p.second;
        break;
      }
    endpoint = m_tokenEndpoint.getString();
    authEndpoint = m_authorizationEndpoint.getString();
    clientId = m_clientId.getString();
    secret = m_clientSecret.getString();
    verifier = m_codeVerifier.getString();
    resource = m_resource.getString();
    if (m_appCallbackUrl.length()) redirect = m_appCallbackUrl.getString();
    else if (m_redirectUri.length()) redirect = m_redirectUri.getString();
    else redirect = "http://localhost:" + std::to_string(m_listenPort) + "/";
    basic = m_useBasicAuth;
    problem = tokenEndpointProblem();
    sock = m_connSocket;
    if (sock) sock->incRefCount();
  }
  _clsBaseHolder sockHold;
  if (sock) sockHold.holdReference(sock);
  ClsRest* rest = nullptr;
  _clsBaseHolder restHold;
  auto fail = [&](const char* text, bool withRestLog) {
    addFailure(flow, text);
    addFailure(flow, "\r\n");
    if (withRestLog && rest) {
      XString err;
      rest->get_LastErrorText(err);
      addFailure(flow, err.getUtf8());
    }
    setState(flow, 5);
    wipe(code);
    wipe(secret);
    wipe(verifier);
  };
  if (code.empty()) return fail("No code available to exchange for access token.", false);
  if (problem) return fail(problem, false);
  rest = ClsRest::createNewCls();
  if (!rest) return fail("Failed to create REST object.", false);
  restHold.holdReference(rest);
  rest->put_HeartbeatMs(100);
  std::string path;
  if (!connectTokenEndpoint(*rest, endpoint, sock, pev, path, rest->getLog()))
    return fail("Connect to token endpoint failed.", true);
  std::string appId = auth::appIdDomain();
  bool appIdProvider = !appId.empty() && endpoint.find(appId) != std::string::npos;
  std::string body;
  bool sent;
  if (appIdProvider) {
    std::string json = "{";
    appendJsonMember(json, "grant_type", "authorization_code");
    appendJsonMember(json, "client_id", clientId);
    appendJsonMember(json, "client_secret", secret);
    appendJsonMember(json, "code", code);
    json += '}';
    rest->addHeader("Content-Type", "application/json");
    XString verb, target, text, reply;
    verb.setFromUtf8("POST");
    target.setFromUtf8(path.c_str());
    text.setSecureX(true);
    reply.setSecureX(true);
    text.setFromUtf8(json.c_str());
    sent = rest->FullRequestString(verb, target, text, reply, pev);
    body = reply.getUtf8();
    text.secureClear();
    reply.secureClear();
    wipe(json);
  } else {
    // Codes and verifiers are shown masked: FailureInfo is not a place for secrets.
    auto field = [&](const char* name, const std::string& value, bool shown, bool masked) {
      rest->addQueryParam(name, value);
      if (!shown) return;
      std::string line = std::string("query param: ") + name + ": " + (masked ? "****" : value) + "\r\n";
      addFailure(flow, line.c_str());
    };
    field("code", code, true, true);
    if (basic || auth::endpointHasMarker("VARNOK2_OAUTH2_BASIC_AUTH_EXCHANGE", endpoint, false)) {
      rest->SetAuthBasic(clientId, secret);
    } else {
      field("client_id", clientId, true, false);
      field("client_secret", secret, false, false);
    }
    field("redirect_uri", redirect, true, false);
    if (!verifier.empty()) field("code_verifier", verifier, true, true);
    if (!auth::endpointHasMarker("VARNOK2_OAUTH2_NO_SCOPE", endpoint, true)) field("scope", "", false, false);
    std::string marker = auth::offlineConsentMarker();
    std::string lowerAuth = authEndpoint;
    for (char& c : lowerAuth) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : marker) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!marker.empty() && lowerAuth.find(marker) != std::string::npos) field("access_type", "offline", false, false);
    field("grant_type", "authorization_code", true, false);
    if (!resource.empty()) field("resource", resource, false, false);
    sent = postForm(*rest, path, body, pev);
    rest->clearQueryParams();
  }
  if (!sent) {
    wipe(body);
    return fail("HTTP POST to token endpoint failed.", true);
  }
  int status = rest->get_ResponseStatusCode();
  {
    CritSecExitor lock(this);
    if (flow == m_flowId.load()) {
      m_accessTokenResponse.clear();
      m_accessTokenResponse.appendN(body.data(), static_cast<uint32_t>(body.size()));
      if (status == 200 || status == 201) {
        // A successful answer carries the tokens: it is not copied to FailureInfo.
        parseTokenResponse(rest->response() ? *rest->response() : HttpResponseHeader());
        m_authFlowState.store(3);
      } else {
        XString statusText, headerText;
        rest->get_ResponseStatusText(statusText);
        rest->get_ResponseHeader(headerText);
        std::string info =
            "HTTP POST to token endpoint received unexpected response.\r\n"
            "Non-success response status code received.\r\n"
            "Response status code: " +
            std::to_string(status) + "\r\n" + statusText.getUtf8() + "\r\nResponse Header:\r\n" +
            headerText.getUtf8() + "\r\nResponse Body:\r\n" + body + "\r\n";
        m_failureInfo.append(info.c_str());
        m_authFlowState.store(5);
      }
    }
  }
  wipe(body);
  wipe(code);
  wipe(secret);
  wipe(verifier);
}

bool ClsOAuth2::RefreshAccessToken() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RefreshAccessToken");
  if (!tokenEndpointAcceptable(m_log)) {
    logSuccessFailure(false);
    return false;
  }
  ClsRest* rest = ClsRest::createNewCls();
  if (!rest) {
    logSuccessFailure(false);
    return false;
  }
  _clsBaseHolder restHold;
  restHold.holdReference(rest);
  rest->put_HeartbeatMs(100);
  std::string endpoint = m_tokenEndpoint.getString(), path;
  if (!connectTokenEndpoint(*rest, endpoint, m_connSocket, nullptr, path, m_log)) {
    m_log.logError("Failed to connect to token endpoint.");
    logSuccessFailure(false);
    return false;
  }
  for (const auto& h : m_refreshHeaders) rest->addHeader(h.first, h.second);
  if (m_log.verbose()) {
    m_log.logDataSb("client_id", m_clientId);
    m_log.logData("tokenEndpoint", endpoint.c_str());
  }
  std::string secret = m_clientSecret.getString();
  rest->addQueryParam("refresh_token", m_refreshToken.getString());
  bool scopeOnRefresh = auth::endpointHasMarker("VARNOK2_OAUTH2_SCOPE_ON_REFRESH", endpoint, false);
  rest->addQueryParam("scope", scopeOnRefresh ? m_scope.getString() : "");
  rest->addQueryParam("grant_type", "refresh_token");
  if (m_useBasicAuth || auth::endpointHasMarker("VARNOK2_OAUTH2_BASIC_AUTH_REFRESH", endpoint, false)) {
    rest->SetAuthBasic(m_clientId.getString(), secret);
  } else {
    rest->addQueryParam("client_id", m_clientId.getString());
    if (!secret.empty()) rest->addQueryParam("client_secret", secret);
  }
  wipe(secret);
  std::string body;
  bool sent = postForm(*rest, path, body, nullptr);
  rest->clearQueryParams();
  if (!sent) {
    m_log.logError("HTTP POST to token endpoint failed.");
    logSuccessFailure(false);
    return false;
  }
  m_log.logDataInt("responseStatusCode", rest->get_ResponseStatusCode());
  m_accessTokenResponse.clear();
  m_accessTokenResponse.appendN(body.data(), static_cast<uint32_t>(body.size()));
  wipe(body);
  parseTokenResponse(rest->response() ? *rest->response() : HttpResponseHeader());
  bool ok = m_accessToken.length() != 0;
  if (!ok) m_log.logError("No access_token in the response.");
  logSuccessFailure(ok);
  return ok;
}

bool ClsOAuth2::GetRedirectRequestParam(XString& name, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetRedirectRequestParam");
  out.clear();
  for (const auto& p : m_redirectParams) {
    if (p.first == name.getUtf8()) {
      out.setFromUtf8N(p.second.data(), static_cast<uint32_t>(p.second.size()));
      logSuccessFailure(true);
      return true;
    }
  }
  logSuccessFailure(false);
  return false;
}

bool ClsOAuth2::SetRefreshHeader(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetRefreshHeader");
  std::string n = name.getUtf8();
  if (value.isEmpty()) {
    std::erase_if(m_refreshHeaders, [&](const auto& p) { return p.first == n; });
  } else {
    m_refreshHeaders.emplace_back(n, value.getUtf8());
  }
  logSuccessFailure(true);
  return true;
}

bool ClsOAuth2::UseConnection(ClsSocket* socket) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UseConnection");
  if (socket != m_connSocket) {
    socket->incRefCount();
    if (m_connSocket) m_connSocket->decRefCount();
    m_connSocket = socket;
  }
  logSuccessFailure(true);
  return true;
}

ClsOAuth2* ClsOAuth2::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsOAuth2*>(caller);
}

}  // namespace varnok
