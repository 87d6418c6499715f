// Reads arbitrary text as a known-hosts file and as a fingerprint, and
// arbitrary bytes as a public-key blob.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ssh/ssh_host_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\0');
  const std::string_view text = all.substr(0, cut);
  const std::string_view blob = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
  varnok::sshKnownHostsLookup(text, "127.0.0.1", 2222, blob);
  varnok::sshKnownHostsLookup(text, "host.example", 22, blob);
  varnok::sshFingerprintMatches(text, blob);
  varnok::sshKeyBlobFingerprint(blob);
  varnok::sshKeyBlobFingerprint(text);
  return 0;
}
