// The public class of the Python type TrustedRoots: a list of root
// certificates a program collects and activates as the process-wide
// trusted roots, and the two process-wide trust switches.
#pragma once

#include <unordered_set>
#include <vector>

#include "certs/trusted_roots.h"
#include "core/cls_base.h"

namespace varnok {

class ClsCert;

class ClsTrustedRoots : public ClsBase {
 public:
  static ClsTrustedRoots* createNewCls();
  ClsTrustedRoots();

  bool addTrustedRoot(const std::string& dn, const uint8_t* der, uint32_t n, LogBase& log);
  // An entry that is this certificate (DER, or subject Name and key).
  bool containsCert(const VarnokX509& cert, LogBase& log);

  bool Activate();
  bool AddCert(ClsCert* cert);
  bool Deactivate();
  ClsCert* GetCert(int index);
  bool LoadCaCertsPem(XString& path);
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
