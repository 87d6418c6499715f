// ClsXmlCertVault: the public class of the Python type XmlCertVault, a face
// over one vault engine (CertMgr), which other objects take the vault's
// certificates and keys from.
#pragma once

#include "core/cls_base.h"
#include "core/xstring.h"
#include "pkcs/vault_cert_mgr.h"

namespace varnok {

class ClsCert;
class ClsCertChain;
class ClsPfx;

class ClsXmlCertVault : public ClsBase {
 public:
  static constexpr int kClassId = 86;
  static ClsXmlCertVault* createNewCls();
  ClsXmlCertVault();
  ~ClsXmlCertVault() override;
  bool getSerialized(XString& out) override;
  void resetContent() override {}

  void get_MasterPassword(XString& out);
  void put_MasterPassword(XString& password);
  bool AddCert(ClsCert* cert);
  bool AddCertBinary(DataBuffer& der);
  bool AddCertString(XString& text);
  bool AddCertEncoded(XString& encoded, XString& encoding);
  bool AddCertFile(XString& path);
  bool AddCertChain(ClsCertChain* chain);
  bool AddPemFile(XString& path, XString& password);
  bool AddPfx(ClsPfx* pfx);
  bool AddPfxBinary(DataBuffer& pfx, XString& password);
  bool AddPfxEncoded(XString& encoded, XString& encoding, XString& password);
  bool AddPfxFile(XString& path, XString& password);
  bool GetXml(XString& out);
  bool LoadXml(XString& xml);
  bool LoadXmlFile(XString& path);
  bool SaveXml(XString& path);

  // The engine, created on first use.
  CertMgrPtr getCertMgr();
  // The certificates (with their keys) of a vault given as any object;
  // false for an object of another type.
  static bool certsOf(ClsBase* obj, std::vector<CertPtr>& out, LogBase& log);

 private:
  bool addCertificate1(const CertPtr& cert);
  bool addCertBytes(const DataBuffer& bytes);
  bool waits(const char* method, const char* what);
  bool importPfxData(const DataBuffer& pfx, XString& password);

  CertMgrPtr m_mgr;
};

}  // namespace varnok
