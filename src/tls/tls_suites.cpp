#include "tls/tls_suites.h"

#include "crypto/hash_ids.h"

namespace varnok {
namespace tls {

namespace {

const SuiteInfo kSuites[] = {
    {0x1301, "TLS_AES_128_GCM_SHA256", kKxTls13, Aead::kAesGcm, 16, kHashSha256},
    {0x1302, "TLS_AES_256_GCM_SHA384", kKxTls13, Aead::kAesGcm, 32, kHashSha384},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256", kKxTls13, Aead::kChaCha20Poly1305, 32, kHashSha256},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", kKxEcdheEcdsa, Aead::kAesGcm, 16,
     kHashSha256},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", kKxEcdheRsa, Aead::kAesGcm, 16, kHashSha256},
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", kKxEcdheEcdsa, Aead::kAesGcm, 32,
     kHashSha384},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", kKxEcdheRsa, Aead::kAesGcm, 32, kHashSha384},
    {0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", kKxEcdheEcdsa,
     Aead::kChaCha20Poly1305, 32, kHashSha256},
    {0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", kKxEcdheRsa, Aead::kChaCha20Poly1305,
     32, kHashSha256},
    {0x009E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", kKxDheRsa, Aead::kAesGcm, 16, kHashSha256},
    {0x009F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", kKxDheRsa, Aead::kAesGcm, 32, kHashSha384},
    {0xCCAA, "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", kKxDheRsa, Aead::kChaCha20Poly1305, 32,
     kHashSha256},
    {0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256", kKxRsa, Aead::kAesGcm, 16, kHashSha256},
    {0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384", kKxRsa, Aead::kAesGcm, 32, kHashSha384},
};

}  // namespace

const SuiteInfo* findSuite(uint16_t code) {
  for (const SuiteInfo& s : kSuites)
    if (s.code == code) return &s;
  return nullptr;
}

void appendOfferedSuites(int minVersion, int maxVersion, std::vector<uint16_t>& out) {
  for (const SuiteInfo& s : kSuites) {
    bool is13 = s.kx == kKxTls13;
    if (is13 && maxVersion >= 0x0304) out.push_back(s.code);
    // The AEAD suites of TLS 1.2 need TLS 1.2.
    if (!is13 && maxVersion >= 0x0303 && minVersion <= 0x0303) out.push_back(s.code);
  }
}

}  // namespace tls
}  // namespace varnok
