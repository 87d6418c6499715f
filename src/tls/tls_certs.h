// Certificates in TLS: signatures by TLS signature scheme, and the checks of
// a server's chain (path to a trusted root, host name, key size, pins).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "certs/cert_signature.h"
#include "certs/certificate.h"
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

// The hash (kHash*) a signature scheme signs with, 0 for a scheme this
// engine does not sign with.
int schemeHash(uint16_t scheme);
// The scheme to sign with: the first of this engine's preference that the
// peer offered and that fits the key (for TLS 1.3: PSS for RSA, the curve's
// own ECDSA scheme); SHA-1 only when nothing stronger is offered, never MD5.
// 0 when none fits.
uint16_t chooseSignScheme(const VarnokX509& leaf, const std::vector<uint16_t>& offered, bool tls13);
// Signs data under a scheme with the certificate's private key (in memory
// or held by its key provider).
bool signWithScheme(const Certificate& cert, uint16_t scheme, const uint8_t* data, size_t n,
                    std::vector<uint8_t>& sig, LogBase& log);

// The signatures of TLS 1.0 and 1.1: RSA over MD5 and SHA-1 of the data
// (36 bytes, no DigestInfo), ECDSA over SHA-1.
bool verifyLegacySignature(const VarnokX509& leaf, const uint8_t* data, size_t n,
                           const uint8_t* sig, size_t sigLen, LogBase& log);
bool signLegacy(const Certificate& cert, const uint8_t* data, size_t n, std::vector<uint8_t>& sig,
                LogBase& log);

// RFC 9525: DNS SANs (a wildcard only as the whole left-most label), IP
// SANs for an address, the CN only when there is no DNS SAN.
bool certMatchesHost(const VarnokX509& leaf, const std::string& host, LogBase& log);

struct ChainCheck {
  std::string host;
  std::string pinSet;
  bool requireVerify = true;
  int minRsaBits = 2048;
  std::string reqName, reqValue;  // SetSslCertRequirement
};

// The connect-fail reason (106, 108, 126) on failure; unknownCa tells that
// the chain reaches no trust anchor.
bool checkServerChain(const std::vector<X509Ptr>& chain, const ChainCheck& opt, int& reason,
                      bool& unknownCa, LogBase& log);

// A client's chain at a server: a path to a trusted root whose subject is
// one of the acceptable CA names, the leaf fit for client authentication;
// unknownCa tells that it reaches no such root.
bool checkClientChain(const std::vector<X509Ptr>& chain, const std::vector<std::string>& caDns,
                      int minRsaBits, bool& unknownCa, LogBase& log);

}  // namespace tls
}  // namespace varnok
