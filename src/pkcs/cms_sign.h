// createPkcs7Signature: the one CMS signing engine. Reads the content once,
// digests it, and writes a SignedData ContentInfo (DER, definite lengths):
// detached or opaque, one SignerInfo per signing certificate, the signed
// attributes the options ask for and, when asked, a time-stamp token over
// each signature as an unsigned attribute.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "certs/certificate.h"

namespace varnok {

class DataBuffer;
class LogBase;
class SystemCerts;
class _clsCades;
class _vnDataSource;

// The signing keys an object loaded for earlier signatures, so that a key is
// parsed (and its blinding set up) once rather than at every signature. A
// key is reused only while the certificate holds the same key bytes.
class CmsKeyCache {
 public:
  CmsKeyCache();
  ~CmsKeyCache();
  void clear();
  struct Entry;
  std::vector<std::unique_ptr<Entry>> m_entries;
};

bool createPkcs7Signature(_vnDataSource& src, bool detached, bool usePss, int hashId,
                          bool includeChain, bool includeRoot, const _clsCades& cades,
                          const std::vector<CertPtr>& signingCerts, SystemCerts* sysCerts,
                          DataBuffer& out, LogBase& log, CmsKeyCache* keys = nullptr);

// The signed attributes of a signer as the options ask (a SET, tag 0x31);
// false when none is asked for.
bool createAuthenticatedAttributes(const DataBuffer& contentDigest, const VarnokX509& cert,
                                   const _clsCades& cades, DataBuffer& setOut, LogBase& log);

// The JSON text listing the OIDs (and names) of a signer's signed attributes.
bool getSignedAttributes(int signerIndex, const uint8_t* der, uint32_t n, std::string& out,
                         LogBase& log);

}  // namespace varnok
