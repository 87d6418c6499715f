// ClsRest: the REST client's request object, as far as the token requests
// of the identity layer need it: one connection of its own (Connect) or
// one borrowed from a Socket (UseConnection), form or text bodies, and the
// whole response read back (status, header, body).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/xstring.h"
#include "http/http_response.h"
#include "net/tcp_settings.h"

namespace varnok {

class ClsSocket;
class HttpConnection;
class ProgressEvent;
class SocketParams;

class ClsRest : public _clsTls {
 public:
  static ClsRest* createNewCls();
  ClsRest();
  ~ClsRest() override;

  // A new connection of this object's own to host and port.
  bool Connect(XString& host, int port, bool tls, bool autoReconnect, ProgressEvent* pev);
  // Sends the requests over the socket's connection (a reference is held
  // on it; the socket stays the caller's and is not closed here).
  bool UseConnection(ClsSocket* socket, bool autoReconnect);

  // A form or query parameter, replacing one of the same name.
  void addQueryParam(const std::string& name, const std::string& value);
  void clearQueryParams() { m_params.clear(); }
  // A request header, replacing one of the same name; an empty value removes it.
  void addHeader(const std::string& name, const std::string& value);
  void put_Host(const std::string& host) { addHeader("Host", host); }
  void SetAuthBasic(const std::string& user, const std::string& password);

  // The parameters as an application/x-www-form-urlencoded body, and the
  // whole response read back.
  bool FullRequestFormUrlEncoded(const std::string& verb, const std::string& path,
                                 std::string& responseBody, ProgressEvent* pev);
  // A text body (with the Content-Type header set by addHeader).
  bool FullRequestString(const std::string& verb, const std::string& path, const std::string& body,
                         std::string& responseBody, ProgressEvent* pev);

  int get_ResponseStatusCode() const { return m_response.m_status; }
  const std::string& responseStatusText() const { return m_response.m_statusText; }
  const std::string& responseHeader() const { return m_response.m_text; }
  const HttpResponseHeader& response() const { return m_response; }

  // The form body of the parameters (names and values percent-encoded).
  std::string formBody() const;

 private:
  bool exchange(const std::string& verb, const std::string& path, const std::string& contentType,
                const std::string& body, std::string& responseBody, ProgressEvent* pev);
  bool sendAndRead(const std::string& request, std::string& responseBody, SocketParams& sp,
                   LogBase& log);
  bool readBody(std::string& out, SocketParams& sp, LogBase& log);
  void dropConnection();

  std::unique_ptr<HttpConnection> m_conn;
  bool m_borrowed = false;  // m_conn's socket belongs to a Socket object
  bool m_autoReconnect = false;
  std::string m_host;
  int m_port = 0;
  bool m_tls = false;
  std::vector<std::pair<std::string, std::string>> m_params;
  std::vector<std::pair<std::string, std::string>> m_headers;
  XString m_basicUser, m_basicPassword;
  HttpResponseHeader m_response;
};

}  // namespace varnok
