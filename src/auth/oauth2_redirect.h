// The readers of the OAuth2 redirect request: the request line and header
// block (bounded), the Content-Length of a form post, the query of a GET and
// the URL-decoded parameters.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace varnok {
class LogBase;
}

namespace varnok::oauth2 {

constexpr size_t kMaxStartLine = 8 * 1024;
constexpr size_t kMaxHeader = 64 * 1024;

enum class HeadResult { kNeedMore, kDone, kLineTooLong, kHeaderTooLong };

// Takes the request line and header block (without the blank line) off the
// front of buffered once both are complete.
HeadResult splitRequestHead(std::string& buffered, std::string& startLine, std::string& header);
// The value of "Content-Length" (or "content-length"), -1 when absent.
long contentLengthOf(const std::string& header);
// The query part of a request line's target ("GET /?a=b HTTP/1.1" gives "a=b").
std::string queryOfStartLine(const std::string& startLine);
// '&'-separated name=value pairs, URL-decoded; a part without '=' has an
// empty value.
void parseParams(const std::string& query, std::vector<std::pair<std::string, std::string>>& out);

// The tokens of a token endpoint's answer.
struct TokenReply {
  std::string accessToken, refreshToken, tokenType;
};
// A JSON answer (Content-Type containing "json", or a body that begins with
// '{') gives the string members access_token, refresh_token and token_type;
// a text/plain or form-encoded one the same names of its parameters;
// anything else nothing.
void parseTokenReply(const std::string& contentType, const std::string& body, TokenReply& out,
                     LogBase& log);

}  // namespace varnok::oauth2
