// A certificate chain shared by reference: leaf first, the leaf with its
// private key (in memory or with its key provider). A TLS client presents
// it; a TLS server sends it as its own.
#pragma once

#include <memory>
#include <vector>

#include "certs/certificate.h"

namespace varnok {

class DataBuffer;
class LogBase;

class SharedCertChain {
 public:
  explicit SharedCertChain(std::vector<CertPtr> certs) : m_certs(std::move(certs)) {}

  int numCerts() const { return static_cast<int>(m_certs.size()); }
  const CertPtr& cert(int i) const { return m_certs[static_cast<size_t>(i)]; }
  const CertPtr& leaf() const { return m_certs.front(); }
  // DER of certificate i; false out of range.
  bool certDer(int i, DataBuffer& out) const;
  // The private key of certificate i as DER (wiped buffer); false without one in memory.
  bool privateKeyDer(int i, DataBuffer& out) const;
  // Logs the subject of each certificate (context "certChain").
  void logChain(LogBase& log) const;
  // Records "subject" (CN) and "serial" of each certificate in LastJsonData
  // at prefix + ".clientCertChain[i]".
  void recordJson(LogBase& log, const char* prefix) const;

 private:
  std::vector<CertPtr> m_certs;
};

using SharedCertChainPtr = std::shared_ptr<const SharedCertChain>;

}  // namespace varnok
