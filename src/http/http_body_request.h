// The internal road for a request with a body: one call that sends a verb,
// URL, header fields and body through an Http object's engine (its kept
// connections, TLS, proxies, authentication, cookies and redirects) and
// gives back the final response. The Http, Upload, OAuth and cloud code
// all send through it.
#pragma once

#include <string>
#include <vector>

#include "http/http_client.h"
#include "http/http_request_body.h"
#include "http/http_response.h"

namespace varnok {

class ClsHttp;
struct HttpExchange;
class XString;
class LogBase;
class SocketParams;

struct HttpBodyRequest {
  std::string verb = "POST";
  std::string url;
  // Sent after the Http object's standing headers, in this order; a name
  // here replaces the standing field of that name. "Expect: 100-continue"
  // makes the exchange wait up to one second for the interim answer.
  std::vector<HttpField> headers;
  std::string contentType;  // Content-Type of the body when not empty
  // The body: `body` bytes, or `parts` when it is not empty (bytes and file
  // ranges, streamed). GET and HEAD send none.
  std::string body;
  HttpRequestBody* parts = nullptr;
  bool noBody = false;  // no body: a POST or PUT then sends Content-Length: 0
};

struct HttpBodyResponse {
  int status = 0;
  std::string statusLine;
  std::string statusText;
  std::string header;               // the response header as received
  std::vector<HttpField> fields;    // its fields in order
  std::string body;                 // decoded (chunked, gzip)
  std::string finalUrl;             // the URL that answered (after redirects)
  bool answeredEarly = false;       // answered before the whole body went out
};

// Sends `rq` through `http` and reads the final response. True when one was
// read in full, whatever its status (the caller judges it); false with the
// reason in `log`. A CR, LF or NUL in the verb, URL or a header name or
// value is refused before anything is sent. Takes the object's lock; runs
// on the caller's thread.
bool httpBodyRequest(ClsHttp& http, const HttpBodyRequest& rq, HttpBodyResponse& out,
                     SocketParams& sp, LogBase& log);

// A response body as text: by the charset of its Content-Type; without one
// UTF-8 when the bytes are UTF-8, else windows-1252.
void httpBodyText(const std::string& body, const HttpResponseHeader& h, XString& out);

// The same for an exchange the caller prepared (the request-object roads).
bool httpRunExchange(ClsHttp& http, HttpExchange& ex, HttpBodyResponse& out,
                     SocketParams& sp, LogBase& log);

// The access token of an OAuth2 token endpoint's JSON reply (the string
// value of "access_token"); false when there is none or it is empty.
bool readAccessTokenReply(const std::string& body, std::string& token);

}  // namespace varnok
