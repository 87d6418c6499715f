// The PKCS#12 reader and writer live in the containers layer above this one;
// it registers them here so that Cert and CertStore can load and export PFX.
#pragma once

#include <vector>

#include "certs/certificate.h"

namespace varnok {

class DataBuffer;
class LogBase;

// Certificates of a PFX in file order, each carrying its private key when
// the file holds one for it; the first with a key comes first. password null
// means none was given (no integrity check).
using PfxReadFn = bool (*)(const DataBuffer& pfx, const char* password, std::vector<CertPtr>& out,
                           LogBase& log);
// A PFX of the chain (first certificate with its private key) under the password.
using PfxWriteFn = bool (*)(const std::vector<CertPtr>& chain, const char* password,
                            DataBuffer& out, LogBase& log);

void setPfxHooks(PfxReadFn reader, PfxWriteFn writer);
PfxReadFn pfxReadHook();
PfxWriteFn pfxWriteHook();

}  // namespace varnok
