// The process-wide trusted roots: the list a TrustedRoots object activates,
// the operating system's CA bundle, and the two trust switches.
//
// Trust is decided on the certificate itself: a root is trusted when an
// entry of the activated list, or (with TrustSystemCaRoots) of the system
// bundle, has the same DER, or the same subject Name and the same
// SubjectPublicKeyInfo. Being self-issued never makes a root trusted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "certs/certificate.h"

namespace varnok {

class LogBase;

struct TrustedRootEntry {
  std::string dnValueText;
  std::vector<uint8_t> der;
};

// The same certificate: equal DER, or the same subject Name and key.
bool sameCertOrKey(const VarnokX509& a, const VarnokX509& b);

// ---- Process-wide switches ----
bool getTrustSystemCaRoots();
void setTrustSystemCaRoots(bool on);
bool getRejectSelfSignedCerts();
void setRejectSelfSignedCerts(bool on);
// Changes whenever the roots or the switches change: kept connections and
// TLS sessions made under other roots are not reused.
uint64_t trustedRootsGeneration();

// ---- The activated list ----
// Replaces the list with copies of the entries; an empty replacement
// through Activate raises the empty-activation flag (see activateFlag).
bool replaceTrustedRoots(const std::vector<TrustedRootEntry>& entries, bool fromActivate);
// True with the DER of the first entry whose DN value text equals the text;
// noList is set when no list is in force.
bool lookupTrustedRoot(const std::string& dnValueText, DataBuffer& der, bool& noList);
// Every entry of the activated list with this subject DN value text, parsed.
void trustedRootsBySubject(const std::string& dnValueText, std::vector<X509Ptr>& out);
// An entry of the activated list that is this certificate (DER, or subject
// Name and key). sameNameOtherKey tells that an entry has the DN but another key.
bool isActivatedRoot(const VarnokX509& cert, bool& sameNameOtherKey);

// ---- The system CA bundle (read once, on first use) ----
const char* systemCaBundlePath();
// True when the bundle holds this certificate (DER, or subject Name and key).
bool isInSystemCaBundle(const VarnokX509& cert);
// Bundle certificates by subject DN value text or by subject key identifier bytes.
void systemCaBySubject(const std::string& dnValueText, std::vector<X509Ptr>& out);
void systemCaBySubjectKeyId(const DataBuffer& ski, std::vector<X509Ptr>& out);
// The first bundle certificate the predicate accepts, or null.
X509Ptr systemCaFind(const std::function<bool(const VarnokX509&)>& accept);
void systemCaForEach(const std::function<void(const X509Ptr&)>& fn);

// True when a self-issued certificate is an acceptable root: in the
// activated list, or in the system bundle while TrustSystemCaRoots is on.
// The log tells which rule decided.
bool isTrustedRootCert(const VarnokX509& cert, LogBase& log);

}  // namespace varnok
