// Certificates in TLS: signatures by TLS signature scheme, and the checks of
// a server's chain (path to a trusted root, host name, key size, pins).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "certs/varnok_x509.h"

namespace varnok {

class LogBase;

namespace tls {

// Signature schemes this engine verifies, in the order offered.
extern const uint16_t kSignatureSchemes[];
extern const size_t kNumSignatureSchemes;

// True when sig is the leaf key's signature over data under the scheme.
bool verifySchemeSignature(const VarnokX509& leaf, uint16_t scheme, const uint8_t* data, size_t n,
                           const uint8_t* sig, size_t sigLen, LogBase& log);

// RFC 9525: DNS SANs (a wildcard only as the whole left-most label), IP
// SANs for an address, the CN only when there is no DNS SAN.
bool certMatchesHost(const VarnokX509& leaf, const std::string& host, LogBase& log);

// Bits of an RSA modulus, 0 for a key of another kind.
int rsaModulusBits(const VarnokX509& cert);

struct ChainCheck {
  std::string host;
  std::string pinSet;
  bool requireVerify = true;
  int minRsaBits = 2048;
};

// The connect-fail reason (106, 108, 126) on failure.
bool checkServerChain(const std::vector<X509Ptr>& chain, const ChainCheck& opt, int& reason,
                      LogBase& log);

}  // namespace tls
}  // namespace varnok
