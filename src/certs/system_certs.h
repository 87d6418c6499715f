// The certificate sources one public object searches: an in-memory
// repository of the certificates it was given or found, indexed by
// serial/issuer key, subject key identifier, subject DN value text and
// e-mail address; behind it the activated trusted roots and the system CA
// bundle (which stands where the Windows certificate stores were consulted).
// Issuer search and chain building run over these sources.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "certs/certificate.h"

namespace varnok {

class LogBase;

class SystemCerts {
 public:
  SystemCerts() = default;
  SystemCerts(const SystemCerts&) = delete;
  SystemCerts& operator=(const SystemCerts&) = delete;

  // ---- Repository ----
  bool addCertificate(const CertPtr& cert, LogBase& log);
  // Files the certificate on the next use of the repository: a Cert handed
  // out by a search costs its indexing only when its sources are consulted.
  void addCertificateLater(const CertPtr& cert);
  void addCertDer(const uint8_t* p, uint32_t n, LogBase& log);
  // "serial hex:issuer part" (the subject CN for a self-issued certificate,
  // else the issuer CN, else the issuer DN value text).
  static bool constructSerialIssuerHashKey(const VarnokX509& cert, std::string& key, LogBase& log);
  size_t numKeys();
  CertPtr getCertAt(size_t index);
  bool mergeFrom(SystemCerts& other, LogBase& log);

  // ---- Lookups ----
  CertPtr findBySubjectKeyId(const std::string& skiBase64, LogBase& log);
  CertPtr findBySubjectDN(const std::string& dnValueText, LogBase& log);
  CertPtr findByEmailAddr(std::string address, LogBase& log);
  CertPtr findCertificate(const std::string& serialHex, const std::string& issuerCN, const std::string& issuerDN,
                          LogBase& log);

  // ---- Issuers and chains ----
  CertPtr sysCertsFindIssuer(const CertPtr& cert, LogBase& log);
  // Appends the chain from start upward; false on a signature failure (unless
  // noVerify), an issuer loop or more than 32 certificates.
  bool buildCertChain(const CertPtr& start, bool includeRoot, bool noVerify, std::vector<CertPtr>& chain,
                      bool& reachedRoot, LogBase& log);

 private:
  CertPtr lookupKey(std::string key);
  void filePending();
  bool addFromX509(const X509Ptr& x, LogBase& log);

  std::recursive_mutex m_lock;
  std::vector<std::string> m_keyList;
  std::vector<CertPtr> m_pending;
  std::unordered_map<std::string, CertPtr> m_certs;
  std::unordered_map<std::string, std::string> m_subjects;
  std::unordered_map<std::string, std::string> m_emails;
};

using SysCertsPtr = std::shared_ptr<SystemCerts>;

// A new chain built for a start certificate, or an empty vector with the
// reason logged ("Failed to construct certificate chain.").
bool constructCertChain(const CertPtr& start, SystemCerts& sources, bool mustReachRoot, bool includeRoot,
                        std::vector<CertPtr>& chain, LogBase& log);

}  // namespace varnok
