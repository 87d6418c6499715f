// Host-key blobs and signature blobs from a server, for every host-key
// algorithm: the check must only ever say yes or no.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "ssh/ssh_host_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kAlgs[] = {"ssh-ed25519",         "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                      "ecdsa-sha2-nistp521", "rsa-sha2-512",        "rsa-sha2-256",
                                      "ssh-rsa",             "ssh-dss"};
  if (size < 3) return 0;
  const char* alg = kAlgs[data[0] % 8];
  // first byte: algorithm; second: split point between key and signature
  const size_t split = 2 + (size - 2) * data[1] / 256;
  const std::string key(reinterpret_cast<const char*>(data) + 2, split - 2);
  const std::string sig(reinterpret_cast<const char*>(data) + split, size - split);
  static const uint8_t h[32] = {1, 2, 3};
  std::string fp;
  varnok::LogNull log;
  varnok::sshVerifyHostKeySignature(alg, key, sig, h, sizeof h, fp, log);
  varnok::sshKeyBlobFingerprint(key);
  return 0;
}
