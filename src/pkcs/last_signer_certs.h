// _clsLastSignerCerts: the signer certificates and signing times of the last
// verified signature of an object, copied out of the message so that they
// outlive it. Crypt2 derives from it.
#pragma once

#include <string>
#include <vector>

#include "certs/certificate.h"

namespace varnok {

class ClsCert;
class ClsCertChain;
class LogBase;
class Pkcs7;
class SystemCerts;
class VarnokSysTime;

class _clsLastSignerCerts {
 public:
  virtual ~_clsLastSignerCerts() = default;

  void clearLastSigningCertInfo(LogBase& log);
  void setLastSigningCertInfo(const Pkcs7& p7, LogBase& log);
  int numLastSignerCerts() const { return static_cast<int>(m_certs.size()); }
  // A new Cert (the caller's reference), or null with "Invalid index.".
  ClsCert* getSignerCert(int index, LogBase& log);
  ClsCertChain* getSignerCertChain(int index, SystemCerts& sysCerts, LogBase& log);
  bool hasSignatureTimestamp(int index, LogBase& log);
  // The output is the current GMT time first; false without a signing time.
  bool getSigningTime(int index, VarnokSysTime& out, LogBase& log);

 private:
  std::vector<CertPtr> m_certs;
  std::vector<std::string> m_times;
};

// A signing time text (UTCTime or GeneralizedTime) as GMT; false when malformed.
bool cmsSigningTimeToSysTime(const std::string& text, VarnokSysTime& out);

}  // namespace varnok
