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

// Every certificate inside its validity at `now`, and every issuer (each
// certificate after the first) a CA: basic constraints with cA, keyCertSign
// when key usage is present, and its path length not exceeded. A v1 or
// extension-less self-issued last certificate counts as a CA; no certificate
// has a critical extension that is not processed, and every CA's name
// constraints hold for the certificates below it. Logs the rule that failed.
bool checkChainRules(const std::vector<CertPtr>& chain, int64_t now, LogBase& log);

}  // namespace varnok

namespace varnok {

// Each certificate's signature checked against the next one's key and the
// last against its own (it must be a trusted root), then the chain rules at
// the current time. False for an empty chain; the log names what failed.
bool verifyChainSignatures(const std::vector<CertPtr>& chain, LogBase& log);

}  // namespace varnok
