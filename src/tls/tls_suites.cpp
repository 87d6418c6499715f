/*
 * Holds the fixed table of cipher suites and answers two questions from it: what a given code
 * means, and which codes to offer for a version range. Both functions walk the same constant
 * table, so a suite added there becomes known to lookup and offer at once. The server looks up
 * each candidate code here and takes the key exchange, the minimum version and the handshake hash
 * from the entry. Nothing changes at run time, so there is no state to set up.
 */
#include "tls/tls_suites.h"

#include "crypto/hash_ids.h"

namespace varnok {
namespace tls {

namespace {

// Columns: code, name, key exchange, AEAD, key length in bytes, handshake hash, MAC hash and
// lowest version. AEAD suites have MAC hash 0, and CBC suites have Aead::kNone. The CBC suites
// ending in SHA still list SHA-256 as handshake hash, the TLS 1.2 default; their SHA-1 is only the
// record MAC. Row order is the order of the offer, so moving a row changes preference.
const SuiteInfo kSuites[] = {
    {0x1301, "TLS_AES_128_GCM_SHA256", kKxTls13, Aead::kAesGcm, 16, kHashSha256, 0, 0x0304},
    {0x1302, "TLS_AES_256_GCM_SHA384", kKxTls13, Aead::kAesGcm, 32, kHashSha384, 0, 0x0304},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256", kKxTls13, Aead::kChaCha20Poly1305, 32, kHashSha256, 0,
     0x0304},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", kKxEcdheEcdsa, Aead::kAesGcm, 16,
     kHashSha256, 0, 0x0303},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", kKxEcdheRsa, Aead::kAesGcm, 16, kHashSha256,
     0, 0x0303},
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", kKxEcdheEcdsa, Aead::kAesGcm, 32,
     kHashSha384, 0, 0x0303},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", kKxEcdheRsa, Aead::kAesGcm, 32, kHashSha384,
     0, 0x0303},
    {0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", kKxEcdheEcdsa,
     Aead::kChaCha20Poly1305, 32, kHashSha256, 0, 0x0303},
    {0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", kKxEcdheRsa, Aead::kChaCha20Poly1305,
     32, kHashSha256, 0, 0x0303},
    {0x009E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", kKxDheRsa, Aead::kAesGcm, 16, kHashSha256, 0,
     0x0303},
    {0x009F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", kKxDheRsa, Aead::kAesGcm, 32, kHashSha384, 0,
     0x0303},
    {0xCCAA, "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", kKxDheRsa, Aead::kChaCha20Poly1305, 32,
     kHashSha256, 0, 0x0303},
    {0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256", kKxRsa, Aead::kAesGcm, 16, kHashSha256, 0, 0x0303},
    {0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384", kKxRsa, Aead::kAesGcm, 32, kHashSha384, 0, 0x0303},
    // AES-CBC with HMAC: the SHA-1 suites from TLS 1.0 on, the others TLS 1.2 only.
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", kKxEcdheEcdsa, Aead::kNone, 16, kHashSha256,
     kHashSha1, 0x0301},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", kKxEcdheRsa, Aead::kNone, 16, kHashSha256,
     kHashSha1, 0x0301},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", kKxEcdheEcdsa, Aead::kNone, 32, kHashSha256,
     kHashSha1, 0x0301},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", kKxEcdheRsa, Aead::kNone, 32, kHashSha256,
     kHashSha1, 0x0301},
    {0xC023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", kKxEcdheEcdsa, Aead::kNone, 16, kHashSha256,
     kHashSha256, 0x0303},
    {0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", kKxEcdheRsa, Aead::kNone, 16, kHashSha256,
     kHashSha256, 0x0303},
    {0xC024, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", kKxEcdheEcdsa, Aead::kNone, 32, kHashSha384,
     kHashSha384, 0x0303},
    {0xC028, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", kKxEcdheRsa, Aead::kNone, 32, kHashSha384,
     kHashSha384, 0x0303},
    {0x0033, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", kKxDheRsa, Aead::kNone, 16, kHashSha256, kHashSha1,
     0x0301},
    {0x0039, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", kKxDheRsa, Aead::kNone, 32, kHashSha256, kHashSha1,
     0x0301},
    {0x0067, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", kKxDheRsa, Aead::kNone, 16, kHashSha256,
     kHashSha256, 0x0303},
    {0x006B, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", kKxDheRsa, Aead::kNone, 32, kHashSha256,
     kHashSha256, 0x0303},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", kKxRsa, Aead::kNone, 16, kHashSha256, kHashSha1,
     0x0301},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", kKxRsa, Aead::kNone, 32, kHashSha256, kHashSha1,
     0x0301},
    {0x003C, "TLS_RSA_WITH_AES_128_CBC_SHA256", kKxRsa, Aead::kNone, 16, kHashSha256, kHashSha256,
     0x0303},
    {0x003D, "TLS_RSA_WITH_AES_256_CBC_SHA256", kKxRsa, Aead::kNone, 32, kHashSha256, kHashSha256,
     0x0303},
};

}  // namespace

// The result points into the static table, so it stays valid and must not be freed. An unknown
// code gives nullptr.
const SuiteInfo* findSuite(uint16_t code) {
  for (const SuiteInfo& s : kSuites)
    if (s.code == code) return &s;
  return nullptr;
}

// Appends to out without clearing it. For the range 0x0301 to 0x0302 only the CBC suites with a
// SHA-1 MAC are added; for 0x0304 alone, only the TLS 1.3 ones.
void appendOfferedSuites(int minVersion, int maxVersion, std::vector<uint16_t>& out) {
  for (const SuiteInfo& s : kSuites) {
    if (s.kx == kKxTls13) {
      // TLS 1.3 suites work with no other version, so the upper bound alone decides.
      if (maxVersion >= 0x0304) out.push_back(s.code);
      continue;
    }
    // A suite of TLS 1.2 and below, usable from its own minimum version.
    if (minVersion <= 0x0303 && maxVersion >= s.minVersion) out.push_back(s.code);
  }
}

}  // namespace tls
}  // namespace varnok
