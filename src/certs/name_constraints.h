// Name constraints (RFC 5280 4.2.1.10) of a CA certificate applied to a
// certificate below it in a chain, and the critical extensions that chain
// verification processes.
#pragma once

#include "certs/varnok_x509.h"

namespace varnok {

class LogBase;

// True when every DNS name, e-mail address, IP address and directory name
// of `cert` (its subject alternative names, its subject and, without DNS
// names, a subject common name that reads as a host name) lies inside the
// permitted subtrees of `ca` that have its kind and outside its excluded
// ones. A constraint of a kind that is not checked fails a certificate that
// has a name of that kind. Logs the name that failed.
bool namesWithinConstraints(const VarnokX509& ca, const VarnokX509& cert, LogBase& log);

// False, with the extension's OID logged, when the certificate has a
// critical extension that chain verification does not process.
bool criticalExtensionsProcessed(const VarnokX509& cert, LogBase& log);

}  // namespace varnok
