// Parses arbitrary text as WWW-Authenticate values (split at newlines) and
// answers each Digest challenge found.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "http/http_auth.h"
#include "http/http_response.h"

// Gathers the challenges of all values into one list and computes Digest answers with fixed
// credentials; no result is checked, so only a crash or sanitizer report shows a fault.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  size_t pos = 0;
  // With <=, "a\n" yields "a" and "", and empty input still yields one empty value.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    values.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  std::vector<varnok::HttpChallenge> chs;
  varnok::parseChallenges(values, chs);
  varnok::LogNull log;
  for (const varnok::HttpChallenge& ch : chs)
    if (ch.scheme == "Digest") varnok::digestAuthValue(ch, "u", "p", "GET", "/", "abcdef", 1, log);
  return 0;
}
