// The public class of the Python type TrustedRoots: a list of root
// certificates a program collects and activates as the process-wide
// trusted roots, and the two process-wide trust switches.
#pragma once

#include <unordered_set>
#include <vector>

#include "certs/certificate.h"
#include "certs/trusted_roots.h"
#include "core/cls_base.h"

namespace varnok {

class ClsCert;

class ClsTask;

class ClsTrustedRoots : public ClsBase {
 public:
  static constexpr int kClassId = 33;
  static ClsTrustedRoots* createNewCls();
  ClsTrustedRoots();

  bool addTrustedRoot(const std::string& dn, const uint8_t* der, uint32_t n, LogBase& log);
  // An entry that is this certificate (DER, or subject Name and key).
  bool containsCert(const VarnokX509& cert, LogBase& log);

  bool Activate();
  bool AddCert(ClsCert* cert);
  // Adds the trusted-certificate entries of a JavaKeyStore object.
  bool AddJavaKeyStore(ClsBase* jks);
  // Hands out the trusted-certificate entries of a key store object (false
  // for an object of another type). The key-store layer above registers it.
  using JksTrustedCertsFn = bool (*)(ClsBase* jks, std::vector<CertPtr>& out, LogBase& log);
  static void setJksTrustedCertsFn(JksTrustedCertsFn fn);
  bool Deactivate();
  ClsCert* GetCert(int index);
  bool LoadCaCertsPem(XString& path);
  // The TrustedRoots object whose method a finished task ran.
  ClsTrustedRoots* LoadTaskCaller(ClsTask* task);
  int get_NumCerts();
  bool get_RejectSelfSignedCerts();
  void put_RejectSelfSignedCerts(bool b);
  bool get_TrustSystemCaRoots();
  void put_TrustSystemCaRoots(bool b);

 private:
  std::vector<TrustedRootEntry> m_entries;
  std::unordered_set<std::string> m_keys;
};

}  // namespace varnok
