// The public class of the Python type CertChain: an ordered list of
// certificates, each the issuer of the one before. An entry that could not
// be read (from LoadX5C) is kept as null and found out on use.
#pragma once

#include <vector>

#include "certs/certificate.h"
#include "core/cls_base.h"

namespace varnok {

class ClsCert;
class ClsJsonObject;
class ClsTrustedRoots;

class ClsCertChain : public ClsBase {
 public:
  static ClsCertChain* createNewCls();
  ClsCertChain();

  void injectChain(std::vector<CertPtr>&& chain);
  std::vector<CertPtr> certs();

  ClsCert* GetCert(int index);
  bool IsRootTrusted(ClsTrustedRoots* roots);
  bool LoadX5C(ClsJsonObject* json);
  bool VerifyCertSignatures();
  int get_NumCerts();
  int get_NumExpiredCerts();
  bool get_ReachesRoot();

 private:
  std::vector<CertPtr> m_certs;
};

}  // namespace varnok
