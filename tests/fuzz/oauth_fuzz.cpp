// Feeds arbitrary bytes to the OAuth2 redirect request readers (request
// head, Content-Length, query, parameters) and to the token response parsers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "auth/cls_auth_tokens.h"
#include "auth/oauth2_redirect.h"
#include "core/log_base.h"
#include "core/string_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string buffered(reinterpret_cast<const char*>(data), size);
  std::string line, header;
  std::vector<std::pair<std::string, std::string>> params;
  while (varnok::oauth2::splitRequestHead(buffered, line, header) == varnok::oauth2::HeadResult::kDone) {
    varnok::oauth2::contentLengthOf(header);
    varnok::oauth2::parseParams(varnok::oauth2::queryOfStartLine(line), params);
  }
  varnok::oauth2::parseParams(buffered, params);
  varnok::LogNull log;
  varnok::StringBuffer token;
  varnok::tokenFromResponse(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), token, log);
  // The token answer reader of the OAuth2 exchange, by each Content-Type branch.
  std::string body(reinterpret_cast<const char*>(data), size);
  varnok::oauth2::TokenReply reply;
  for (const char* ct : {"application/json", "text/plain", "application/x-www-form-urlencoded", ""})
    varnok::oauth2::parseTokenReply(ct, body, reply, log);
  return 0;
}
