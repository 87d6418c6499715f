// The public class of the Python type CertStore: one open certificate store
// of the stand-in (system, registry, file, memory), or an in-memory
// collection filled from PEM text and added certificates, searched for
// certificates that come back as Cert objects.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "certs/cert_store.h"
#include "core/cls_base.h"
#include "core/xstring.h"

namespace varnok {

class ClsCert;

class ClsCertStore : public ClsBase {
 public:
  static ClsCertStore* createNewCls();
  ClsCertStore();
  ~ClsCertStore() override;

  void resetContent() override;

  // ---- Opening stores ----
  bool CreateFileStore(XString& path);
  bool CreateMemoryStore();
  bool CreateRegistryStore(XString& hive, XString& path);
  bool OpenVarnokStore(bool readOnly);
  bool OpenCurrentUserStore(bool readOnly);
  bool OpenFileStore(XString& path, bool readOnly);
  bool OpenLocalSystemStore(bool readOnly);
  bool OpenOutlookStore(bool readOnly);
  bool OpenRegistryStore(XString& hive, XString& path, bool readOnly);
  bool OpenSmartcard(XString& preferredCsp);
  bool OpenWindowsStore(XString& location, XString& storeName, bool readOnly);

  // ---- Loading into the in-memory collection ----
  bool LoadPemFile(XString& path);
  bool LoadPemStr(XString& text);
  bool LoadPfxData(DataBuffer& data, XString& password);
  bool LoadPfxFile(XString& path, XString& password);
  bool importPfx(const DataBuffer& pfx, XString& password);

  // ---- Changes ----
  bool AddCertificate(ClsCert* cert);
  bool RemoveCertificate(ClsCert* cert);

  // ---- Counting and positions ----
  int get_NumCertificates();
  int get_NumEmailCerts();
  ClsCert* GetCertificate(int index);
  ClsCert* GetEmailCert(int index);

  // ---- Searches ----
  ClsCert* FindCertByKeyContainer(XString& name);
  ClsCert* FindCertByRfc822Name(XString& address);
  ClsCert* FindCertBySerial(XString& serial);
  ClsCert* FindCertBySha1Thumbprint(XString& thumbprint);
  ClsCert* FindCertBySubject(XString& text);
  ClsCert* FindCertBySubjectCN(XString& cn);
  ClsCert* FindCertBySubjectE(XString& address);
  ClsCert* FindCertBySubjectO(XString& org);
  ClsCert* FindCertForEmail(XString& address);

  bool get_AvoidWindowsPkAccess();
  void put_AvoidWindowsPkAccess(bool b);

 private:
  class Frame;
  // The in-memory collection: certificates in the order added, each once.
  struct MemCert {
    CertPtr cert;
    std::string sha1;  // lower-case hex
    std::string cn;    // the subject CN, the most searched part
  };
  void closeStore() { m_store.reset(); }
  bool install(std::unique_ptr<CertificateStore> store);
  bool loadSmartcardStore(bool cng, const std::string& provider);
  bool importPem(const char* text, size_t n);
  void memAdd(const CertPtr& cert);
  CertPtr memBySubjectPart(const char* oid, const std::string& value);
  CertPtr memByEmail(const std::string& address);
  CertPtr partSearch(const char* part, const std::string& value);
  CertPtr emailSearch(const std::string& address);
  ClsCert* toCert(const CertPtr& cert);
  ClsCert* found(const CertPtr& cert);
  bool registryArgs(XString& hive, XString& path, bool& localMachine, std::string& pathText);

  bool m_avoidWindowsPkAccess = false;
  std::unique_ptr<CertificateStore> m_store;
  std::vector<MemCert> m_mem;
  std::unordered_map<std::string, size_t> m_memBySha1;
};

}  // namespace varnok
