// The cipher suites this engine speaks, with what each needs of the record
// layer and the key exchange.
#pragma once

#include <cstdint>
#include <string>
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
  // The bulk cipher of a MAC suite (CbcCipher::Kind: AES, 3DES, RC4). 3DES
  // and RC4 suites are used only when SslAllowedCiphers names them.
  int bulk = 0;
};

const SuiteInfo* findSuite(uint16_t code);
// The suites to offer for a version range, strongest first.
void appendOfferedSuites(int minVersion, int maxVersion, std::vector<uint16_t>& out);
// The suites an SslAllowedCiphers item stands for ("TLS_..." names, "AES128",
// "AES256", "AES", "3DES", "RC4" and their other spellings), in table order;
// false for an item that names no suites (such as "rsa1024").
bool suitesOfItem(const std::string& item, std::vector<uint16_t>& out);
// The items of an SslAllowedCiphers text, trimmed and upper-cased.
std::vector<std::string> allowedCipherItems(const std::string& text);
// The suites to offer under an SslAllowedCiphers text: those its items
// name (usable in the version range), else the default ones.
void selectOfferedSuites(const std::string& allowed, int minVersion, int maxVersion,
                         std::vector<uint16_t>& out);

}  // namespace tls
}  // namespace varnok
