// Certificate signature checks and the rules a chain must keep.
#pragma once

#include <cstdint>
#include <vector>

#include "certs/certificate.h"

namespace varnok {

class LogBase;

// The certificate's signature checked with the issuer's key only.
bool verifyCertSignatureOnly(const VarnokX509& cert, const VarnokX509& issuer, LogBase& log);

// The signature checked with the issuer's key (the certificate's own key
// when it is self-issued and no issuer is given); a self-issued certificate
// must also be a trusted root (trusted_roots.h).
bool verifyCertSignature(const VarnokX509& cert, const VarnokX509* issuer, LogBase& log);

// What a chain is judged by beyond the rules every chain keeps.
struct ChainPolicy {
  int64_t now = 0;
  // SHA-1 signatures refused, except the trust anchor's own self-signature
  // (the TLS rule).
  bool refuseSha1 = false;
  // The least RSA modulus of every certificate of the path, the trust
  // anchor included; 0 sets none.
  int minRsaBits = 0;
};

// The rules of a path given leaf first, trust anchor last: every
// certificate inside its validity at `now`, signed with neither MD2, MD4
// nor MD5, and every issuer (each certificate after the first) a CA: basic
// constraints with cA, keyCertSign when key usage is present, and its path
// length not exceeded. A v1 or extension-less self-issued last certificate
// counts as a CA; no certificate has a critical extension that is not
// processed, and every CA's name constraints hold for the certificates below
// it. Logs the rule that failed.
bool checkChainRules(const std::vector<const VarnokX509*>& path, const ChainPolicy& policy,
                     LogBase& log);
bool checkChainRules(const std::vector<CertPtr>& chain, int64_t now, LogBase& log);

// What a signer's certificate is used for.
enum class SignerPurpose {
  kSecureEmail,   // CMS and S/MIME signers
  kDocument,      // PDF signers
  kTimeStamping,  // RFC 3161 time-stamp authorities
};

// A signer fit for its purpose: key usage, when present, allows digitalSignature or
// nonRepudiation; extended key usage, when present, names the purpose or
// anyExtendedKeyUsage. A time-stamp authority's extension must be present, critical and name
// timeStamping (RFC 3161 2.3). Logs the rule that failed.
bool signerFitFor(const VarnokX509& cert, SignerPurpose purpose, LogBase& log);

// RFC 8550 4.4.4: no extended key usage, or one naming emailProtection or anyExtendedKeyUsage.
bool ekuAllowsSecureEmail(const VarnokX509& cert);

// Bits of an RSA modulus, 0 for a key of another kind.
int rsaModulusBits(const VarnokX509& cert);

}  // namespace varnok

namespace varnok {

class SystemCerts;

// Each certificate's signature checked against the next one's key and the
// last against its own (it must be a trusted root), then the chain rules at
// the current time. False for an empty chain; the log names what failed.
bool verifyChainSignatures(const std::vector<CertPtr>& chain, LogBase& log);

// The verdict on a certificate's chain built through the sources, for the
// verifiers that report one: reachesRoot when every certificate's signature
// verifies with the next one's key up to a self-issued certificate; trusted
// when, beyond that, verifyChainSignatures holds (a trusted root matched by
// key, the chain rules at the current time).
struct ChainVerdict {
  bool reachesRoot = false;
  bool trusted = false;
  std::vector<CertPtr> chain;
};
ChainVerdict judgeCertChain(const CertPtr& start, SystemCerts& sources, LogBase& log);

}  // namespace varnok
