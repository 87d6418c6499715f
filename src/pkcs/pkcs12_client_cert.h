// The certificate chain and private key a TLS client presents, from PFX or
// PEM bytes and a password: the first certificate holding a private key,
// then its issuers found in the same file.
#pragma once

#include <vector>

#include "certs/certificate.h"

namespace varnok {

class DataBuffer;
class LogBase;

// PFX (DER) or PEM text (told apart by a "-----BEGIN" in the bytes). chain[0]
// carries the private key. False, with the reason logged, when the file does
// not load or holds no certificate with a private key.
bool loadClientCertChain(const DataBuffer& bytes, const char* password, std::vector<CertPtr>& chain,
                         LogBase& log);

}  // namespace varnok
