// Signing a digest with the private key of a certificate: the key held in
// memory, else the key of its key container in the software key provider of
// the store stand-in. A provider key signs whatever its export policy: the
// policy only keeps it from leaving the provider. A smart-card key signs on
// its token.
#pragma once

#include "certs/certificate.h"

namespace varnok {

class DataBuffer;
class LogBase;

// RSA keys sign with PKCS#1 v1.5, or PSS (salt as long as the digest) when
// `pss`; ECDSA keys give a DER signature. A key on the smart-card token signs
// there, logged in with `pin` (the certificate's SmartCardPin; never logged).
// False with the reason logged.
bool signHashWithCertKey(const Certificate& cert, int hashId, const DataBuffer& digest, bool pss,
                         const char* pin, DataBuffer& sig, LogBase& log);

}  // namespace varnok
