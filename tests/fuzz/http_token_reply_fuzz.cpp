// Reads arbitrary text as a token endpoint's reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/http_body_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string token;
  if (varnok::readAccessTokenReply(text, token) && token.empty()) __builtin_trap();
  return 0;
}
