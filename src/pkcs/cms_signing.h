// The signing state of an object that signs and verifies CMS messages (the
// Crypt2 type): its signing certificates, the PSS and chain switches, the
// CAdES options and the signers of the last verification, with the cores of
// the signing and verifying members over memory, file and encoded inputs.
#pragma once

#include <string>
#include <vector>

#include "certs/certificate.h"
#include "pkcs/cms_cades.h"
#include "pkcs/cms_sign.h"
#include "pkcs/last_signer_certs.h"

namespace varnok {

class DataBuffer;
class LogBase;
class SystemCerts;
class _vnDataSource;

class CmsSigning : public _clsCades, public _clsLastSignerCerts {
 public:
  std::vector<CertPtr> m_signingCerts;
  bool m_pss = false;
  bool m_includeCertChain = true;

  // "RSASSA-PSS" or "PKCS1-V1_5"; any text holding "pss" selects PSS.
  const char* signingAlg() const { return m_pss ? "RSASSA-PSS" : "PKCS1-V1_5"; }
  void setSigningAlg(const std::string& text);

  // Empties the signing list and forgets the keys loaded for it.
  void clearSigningCerts() {
    m_signingCerts.clear();
    m_keyCache.clear();
  }
  // Adds a certificate to the signing list (logs "SubjectDN" and "SerialNumber").
  bool addSigningCert(const CertPtr& cert, LogBase& log);

  // Detached (createDetachedSignature2) or opaque (createOpaqueSignature) signature.
  bool signSource(_vnDataSource& src, bool detached, int hashId, SystemCerts* sysCerts,
                  DataBuffer& out, LogBase& log);
  bool signBytes(const void* p, uint32_t n, bool detached, int hashId, SystemCerts* sysCerts,
                 DataBuffer& out, LogBase& log);
  bool signFile(const char* pathUtf8, bool detached, int hashId, SystemCerts* sysCerts,
                DataBuffer& out, LogBase& log);

  // Detached verification of content against a DER (or BER) signature.
  bool verifyDetached(_vnDataSource& content, const DataBuffer& sig, SystemCerts* sysCerts,
                      LogBase& log);
  bool verifyDetachedBytes(const void* p, uint32_t n, const DataBuffer& sig, SystemCerts* sysCerts,
                           LogBase& log);
  bool verifyDetachedFile(const char* pathUtf8, const DataBuffer& sig, SystemCerts* sysCerts,
                          LogBase& log);
  // Opaque verification; 7-bit input is taken as base64, PEM armour removed.
  bool verifyOpaque(const DataBuffer& msg, SystemCerts* sysCerts, DataBuffer& content,
                    LogBase& log);
  // The signature value of a signer of a message.
  bool extractDigest(int signerIndex, const DataBuffer& msg, SystemCerts* sysCerts, DataBuffer& out,
                     LogBase& log);

 private:
  CmsKeyCache m_keyCache;
};

// Removes the first "-----BEGIN PKCS7-----" and cuts at the first "-----END PKCS7-----".
void cmsStripPkcs7Armour(std::string& text);

}  // namespace varnok
