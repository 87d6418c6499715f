// The cipher suites this engine speaks, with what each needs of the record
// layer and the key exchange.
#pragma once

#include <cstdint>
#include <vector>

#include "tls/tls_crypto.h"

namespace varnok {
namespace tls {

enum KeyExchange { kKxTls13 = 0, kKxEcdheRsa = 1, kKxEcdheEcdsa = 2, kKxDheRsa = 3, kKxRsa = 4 };

struct SuiteInfo {
  uint16_t code;
  const char* name;
  KeyExchange kx;
  Aead::Kind cipher;
  size_t keyLen;
  int hashId;   // the PRF / HKDF hash (TLS 1.2 and 1.3)
  int macHash;  // the record MAC of a CBC suite (AES-CBC), 0 for an AEAD
  int minVersion;
};

const SuiteInfo* findSuite(uint16_t code);
// The suites to offer for a version range, strongest first.
void appendOfferedSuites(int minVersion, int maxVersion, std::vector<uint16_t>& out);

}  // namespace tls
}  // namespace varnok
