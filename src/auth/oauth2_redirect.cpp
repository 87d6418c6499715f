/*
 * Takes apart what the OAuth2 flow receives: the browser's redirect request and the token
 * endpoint's reply. splitRequestHead is called again as bytes arrive until it yields a complete
 * head; queryOfStartLine and parseParams then turn the request line into name and value pairs.
 * parseTokenReply reads JSON, or reuses parseParams for form text. No state is kept here between
 * calls.
 */
#include "auth/oauth2_redirect.h"

#include <cstdlib>
#include <cstring>

#include "auth/jose_util.h"
#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "data/cls_json_object.h"
#include "http/http_response.h"
#include "text/url_coding.h"

namespace varnok::oauth2 {

namespace {

std::string urlDecoded(const std::string& s) {
  DataBuffer db;
  urlDecode(s.c_str(), db);
  // Built from pointer and size, so a zero byte in the decoded data does not cut the value short.
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

}  // namespace

// Until it returns kDone, buffered and both outputs stay unchanged. For "GET / HTTP/1.1", CRLF,
// "Host: x" and a blank line, lineEnd is 14 and headEnd 23.
HeadResult splitRequestHead(std::string& buffered, std::string& startLine, std::string& header) {
  size_t lineEnd = buffered.find("\r\n");
  if (lineEnd == std::string::npos) return buffered.size() > kMaxStartLine ? HeadResult::kLineTooLong : HeadResult::kNeedMore;
  if (lineEnd > kMaxStartLine) return HeadResult::kLineTooLong;
  // An empty header block: the blank line follows the request line at once.
  size_t headEnd = buffered.compare(lineEnd, 4, "\r\n\r\n") == 0 ? lineEnd : buffered.find("\r\n\r\n", lineEnd + 2);
  if (headEnd == std::string::npos)
    return buffered.size() - lineEnd > kMaxHeader ? HeadResult::kHeaderTooLong : HeadResult::kNeedMore;
  if (headEnd - lineEnd > kMaxHeader) return HeadResult::kHeaderTooLong;
  startLine = buffered.substr(0, lineEnd);
  // The length takes in the CRLF of the last header line, so every line in header is terminated.
  // In the example, 9 characters are copied from 16.
  header = headEnd > lineEnd ? buffered.substr(lineEnd + 2, headEnd - lineEnd) : std::string();
  // Only the head is removed; body bytes that arrived with it stay in buffered.
  buffered.erase(0, headEnd + 4);
  return HeadResult::kDone;
}

long contentLengthOf(const std::string& header) {
  size_t at = header.find("Content-Length");
  if (at == std::string::npos) at = header.find("content-length");
  if (at == std::string::npos) return -1;
  size_t p = at + std::strlen("Content-Length");
  while (p < header.size() && (header[p] == ':' || header[p] == ' ')) ++p;
  return std::strtol(header.c_str() + p, nullptr, 10);
}

std::string queryOfStartLine(const std::string& startLine) {
  size_t q = startLine.find('?');
  if (q == std::string::npos) return std::string();
  size_t sp = startLine.find(' ', q);
  // In "GET /?code=a HTTP/1.1" q is 5 and sp is 12, which leaves the 6 characters "code=a".
  return startLine.substr(q + 1, sp == std::string::npos ? std::string::npos : sp - q - 1);
}

void parseParams(const std::string& query, std::vector<std::pair<std::string, std::string>>& out) {
  out.clear();
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    // Splitting comes before decoding, so an encoded "%26" stays inside its value. "a=1&&b" gives
    // a with "1" and b with an empty value.
    std::string item = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (!item.empty()) {
      size_t eq = item.find('=');
      out.emplace_back(urlDecoded(item.substr(0, eq)),
                       eq == std::string::npos ? std::string() : urlDecoded(item.substr(eq + 1)));
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
}

void parseTokenReply(const std::string& contentType, const std::string& body, TokenReply& out,
                     LogBase& log) {
  out = TokenReply();
  std::string t = trimmed(body);
  if (containsNoCase(contentType, "json") || (!t.empty() && t[0] == '{')) {
    ClsJsonObject* json = ClsJsonObject::createNewCls();
    if (!json) return;
    _clsBaseHolder hold;
    hold.holdReference(json);
    // parseObject keeps the last of repeated members, whereas the form branch below keeps the
    // first non-empty value.
    if (!jose::parseObject(body.data(), body.size(), *json, log)) return;
    auto member = [&](const char* name, std::string& v) {
      XString path(name);
      StringBuffer sb;
      if (json->JsonTypeOf(path) == 1 && json->stringOfPath(name, sb, log)) v.assign(sb.getString(), sb.length());
      sb.secureClear();
    };
    member("access_token", out.accessToken);
    member("refresh_token", out.refreshToken);
    member("token_type", out.tokenType);
    return;
  }
  if (!containsNoCase(contentType, "text/plain") && !containsNoCase(contentType, "application/x-www-form-urlencoded"))
    return;
  std::vector<std::pair<std::string, std::string>> params;
  parseParams(body, params);
  for (auto& p : params) {
    if (p.first == "access_token" && out.accessToken.empty()) out.accessToken = p.second;
    else if (p.first == "refresh_token" && out.refreshToken.empty()) out.refreshToken = p.second;
    else if (p.first == "token_type" && out.tokenType.empty()) out.tokenType = p.second;
    // The values may be tokens, already copied to out, so this copy is overwritten.
    std::fill(p.second.begin(), p.second.end(), '\0');
  }
}

}  // namespace varnok::oauth2
