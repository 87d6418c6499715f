// ClsOAuth2: the public class of the Python type OAuth2, the OAuth2
// authorization-code flow for a program on the user's machine: the
// authorization URL, a loopback listener thread that takes the browser's
// redirect, and the token requests.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/cls_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "web/rest_auth.h"

namespace varnok {

class ClsRest;
class ClsSocket;
class ClsTask;
class DataBuffer;
class HttpResponseHeader;
class ProgressEvent;

class ClsOAuth2 : public ClsBase, public RestBearerSource {
 public:
  static constexpr int kClassId = 42;
  static ClsOAuth2* createNewCls();
  ClsOAuth2();
  ~ClsOAuth2() override;

  // Trimming text properties (TAB, LF, CR and space at both ends).
#define VARNOK_OAUTH2_TEXT(Name) \
  void get_##Name(XString& out); \
  void put_##Name(XString& v);
  VARNOK_OAUTH2_TEXT(AccessToken)
  VARNOK_OAUTH2_TEXT(AppCallbackUrl)
  VARNOK_OAUTH2_TEXT(AuthorizationEndpoint)
  VARNOK_OAUTH2_TEXT(ClientId)
  VARNOK_OAUTH2_TEXT(ClientSecret)
  VARNOK_OAUTH2_TEXT(CodeChallengeMethod)
  VARNOK_OAUTH2_TEXT(LocalHost)
  VARNOK_OAUTH2_TEXT(RefreshToken)
  VARNOK_OAUTH2_TEXT(Scope)
  VARNOK_OAUTH2_TEXT(TokenEndpoint)
  VARNOK_OAUTH2_TEXT(TokenType)
  // Stored as given.
  VARNOK_OAUTH2_TEXT(RedirectAllowHtml)
  VARNOK_OAUTH2_TEXT(RedirectDenyHtml)
  VARNOK_OAUTH2_TEXT(Resource)
  VARNOK_OAUTH2_TEXT(ResponseMode)
  VARNOK_OAUTH2_TEXT(ResponseType)
#undef VARNOK_OAUTH2_TEXT
  void get_AccessTokenResponse(XString& out);
  void get_FailureInfo(XString& out);
  int get_AuthFlowState() { return m_authFlowState.load(); }
  bool get_CodeChallenge() { return m_codeChallenge; }
  void put_CodeChallenge(bool b) { m_codeChallenge = b; }
  bool get_IncludeNonce() { return m_includeNonce; }
  void put_IncludeNonce(bool b) { m_includeNonce = b; }
  bool get_UseBasicAuth() { return m_useBasicAuth; }
  void put_UseBasicAuth(bool b) { m_useBasicAuth = b; }
  int get_ListenPort() { return m_listenPort; }
  void put_ListenPort(int v) { m_listenPort = v; }
  int get_ListenPortRangeEnd() { return m_listenPortRangeEnd; }
  void put_ListenPortRangeEnd(int v) { m_listenPortRangeEnd = v; }
  int get_NonceLength() { return m_nonceLength; }
  void put_NonceLength(int v) { m_nonceLength = v <= 0 ? 4 : v > 512 ? 512 : v; }

  bool StartAuth(XString& out);
  bool Monitor();
  bool Cancel();
  bool RefreshAccessToken();
  bool GetRedirectRequestParam(XString& name, XString& out);
  bool SetRefreshHeader(XString& name, XString& value);
  bool UseConnection(ClsSocket* socket);
  ClsOAuth2* LoadTaskCaller(ClsTask* task);

  // ---- for the REST client ----
  void restHold() override {
    incRefCount();
  }
  void restDrop() override {
    decRefCount();
  }
  void restAccessToken(StringBuffer& token, StringBuffer& tokenType) override;

  // ---- the listener thread's side ----
  bool cancelled(int flow) const { return m_cancelRequested.load() || flow != m_flowId.load(); }

 private:
  void getText(const StringBuffer& field, XString& out);
  void putText(StringBuffer& field, XString& v, bool trims);
  void listenerMain(int flow, ClsSocket* listener);
  // Serves one accepted connection; true when the redirect was granted.
  bool serveConnection(int flow, ClsSocket* conn, bool& failed);
  bool readRequest(int flow, ClsSocket* conn, std::string& buffered, std::string& startLine,
                   std::string& header);
  bool sendResponse(int flow, ClsSocket* conn, const StringBuffer& resp);
  void loadRedirectParams(const std::string& query);
  void setState(int flow, int state);
  void addFailure(int flow, const char* text);
  void endFlow(int flow, ClsSocket* listener, int state);
  bool tokenEndpointAcceptable(LogBase& log);
  // Null when TokenEndpoint may be used, else why not.
  const char* tokenEndpointProblem();
  // Connects the REST object to TokenEndpoint's host (over m_connSocket
  // when one was given); path gets the endpoint's path without its query.
  bool connectTokenEndpoint(ClsRest& rest, const std::string& endpoint, ClsSocket* sock,
                            ProgressEvent* pev, std::string& path, LogBase& log);
  // The code exchange, on the listener thread; ends the flow with 3 or 5.
  void exchangeCodeForToken(int flow, ProgressEvent* pev);
  // AccessToken, RefreshToken and TokenType from AccessTokenResponse.
  void parseTokenResponse(const HttpResponseHeader& h);
  void trace(const char* text);
  void traceData(const char* name, const char* value);

  StringBuffer m_accessToken, m_appCallbackUrl, m_authorizationEndpoint, m_clientId, m_clientSecret,
      m_codeChallengeMethod, m_localHost, m_refreshToken, m_scope, m_tokenEndpoint, m_tokenType,
      m_redirectAllowHtml, m_redirectDenyHtml, m_resource, m_responseMode, m_responseType,
      m_accessTokenResponse, m_failureInfo;
  std::vector<std::pair<std::string, std::string>> m_refreshHeaders;
  std::vector<std::pair<std::string, std::string>> m_redirectParams;
  std::atomic<int> m_authFlowState{0};
  std::atomic<int> m_flowId{0};
  std::atomic<bool> m_cancelRequested{false};
  bool m_includeNonce = false;
  bool m_codeChallenge = false;
  bool m_useBasicAuth = false;
  int m_listenPort = 0;
  int m_listenPortRangeEnd = 0;
  int m_nonceLength = 4;
  ClsSocket* m_connSocket = nullptr;
  ClsSocket* m_listenSocket = nullptr;
  StringBuffer m_codeVerifier;
  StringBuffer m_redirectUri;
  StringBuffer m_stateValue;
};

}  // namespace varnok
