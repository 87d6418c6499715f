// The public class of the Python type Cert: one certificate and the
// certificate sources it searches (shared with clones and issuers).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "certs/system_certs.h"
#include "core/cls_base.h"
#include "core/xstring.h"

namespace varnok {

class ClsBinData;
class ClsCertChain;
class ClsDateTime;
class ClsPrivateKey;
class ClsPublicKey;
class ClsTask;
class StringBuffer;
class VarnokX509;

class ClsCert : public ClsBase {
 public:
  static ClsCert* createNewCls();
  ClsCert();
  ~ClsCert() override;

  bool getSerialized(XString& out) override;

  // ---- For other classes ----
  CertPtr getCertificate();
  // Under this object's lock: a load may replace the sources meanwhile.
  SysCertsPtr getSources();
  // Makes this object search another object's sources (a Cert handed out by
  // an object that found it there).
  void setSources(SysCertsPtr sources) {
    if (sources) m_sources = std::move(sources);
  }
  // A new object sharing the certificate (added to its own new sources).
  static ClsCert* createFromCert(const CertPtr& cert, LogBase& log);
  bool injectCert(const CertPtr& cert, LogBase& log);
  bool loadFromBinary(const DataBuffer& data, LogBase& log);
  void clearCertificate();

  // ---- Loading ----
  bool LoadFromFile(XString& path);
  bool LoadFromBinary(DataBuffer& data);
  bool LoadFromBd(ClsBinData* bd);
  bool LoadPem(XString& pem);
  bool LoadFromBase64(XString& text);
  bool SetFromEncoded(XString& text);
  bool LoadPfxData(DataBuffer& data, XString& password);
  bool LoadPfxBd(ClsBinData* bd, XString& password);
  bool LoadPfxFile(XString& path, XString& password);
  bool LoadByCommonName(XString& cn);
  bool LoadByEmailAddress(XString& address);
  bool LoadByIssuerAndSerialNumber(XString& issuerCN, XString& serial);
  bool LoadByThumbprint(XString& thumbprint, XString& encoding);
  bool LoadFromSmartcard(XString& csp);
  int CheckSmartCardPin();

  // ---- Key containers ----
  bool get_HasKeyContainer();
  void get_KeyContainerName(XString& out);
  void get_CspName(XString& out);
  bool get_MachineKeyset();
  bool get_Silent();
  bool PemFileToDerFile(XString& pemPath, XString& derPath);
  ClsCert* LoadTaskResult(ClsTask* task);

  // ---- Export ----
  bool ExportCertDer(DataBuffer& out);
  bool ExportCertDerBd(ClsBinData* bd);
  bool ExportCertDerFile(XString& path);
  bool SaveToFile(XString& path);
  bool GetEncoded(XString& out);
  bool ExportCertPem(XString& out);
  bool ExportCertPemFile(XString& path);
  bool ExportCertXml(XString& out);
  bool X509PKIPathv1(XString& out);
  bool ExportToPfxData(XString& password, int includeChain, DataBuffer& out);
  bool ExportToPfxBd(XString& password, int includeChain, ClsBinData* bd);
  bool ExportToPfxFile(XString& path, XString& password, int includeChain);

  // ---- Identity and usage ----
  void get_SubjectDN(XString& out);
  void get_IssuerDN(XString& out);
  void get_SubjectC(XString& out);
  void get_SubjectCN(XString& out);
  void get_SubjectE(XString& out);
  void get_SubjectL(XString& out);
  void get_SubjectO(XString& out);
  void get_SubjectOU(XString& out);
  void get_SubjectS(XString& out);
  void get_IssuerC(XString& out);
  void get_IssuerCN(XString& out);
  void get_IssuerE(XString& out);
  void get_IssuerL(XString& out);
  void get_IssuerO(XString& out);
  void get_IssuerOU(XString& out);
  void get_IssuerS(XString& out);
  void get_SerialNumber(XString& out);
  void get_SerialDecimal(XString& out);
  int get_CertVersion();
  void get_Sha1Thumbprint(XString& out);
  void get_SubjectKeyId(XString& out);
  void get_AuthorityKeyId(XString& out);
  void get_Rfc822Name(XString& out);
  void get_OcspUrl(XString& out);
  unsigned get_IntendedKeyUsage();
  bool get_ForServerAuthentication();
  bool get_ForClientAuthentication();
  bool get_ForCodeSigning();
  bool get_ForTimeStamping();
  bool get_ForSecureEmail();
  bool get_Expired();
  bool get_IsRoot();
  bool get_SelfSigned();
  void get_ValidFromStr(XString& out);
  void get_ValidToStr(XString& out);
  ClsDateTime* GetValidFromDt();
  ClsDateTime* GetValidToDt();
  bool GetExtensionAsXml(XString& oid, XString& out);
  bool GetSpkiFingerprint(XString& hashAlg, XString& encoding, XString& out);
  bool HashOf(XString& part, XString& hashAlg, XString& encoding, XString& out);

  // Adds the certificates and keys of an XmlCertVault to the sources.
  bool UseCertVault(ClsBase* vault);
  // Hands out a vault's certificates with their keys (false for an object of
  // another type); the vault layer above registers it.
  using VaultCertsFn = bool (*)(ClsBase* vault, std::vector<CertPtr>& out, LogBase& log);
  static void setVaultCertsFn(VaultCertsFn fn);

  // ---- Chain, trust, revocation ----
  ClsCert* FindIssuer();
  ClsCertChain* GetCertChain();
  bool VerifySignature();
  bool get_SignatureVerified() { return VerifySignature(); }
  bool get_TrustedRoot();
  int CheckRevoked();
  bool get_Revoked();

  // ---- Private keys ----
  bool HasPrivateKey();
  bool get_PrivateKeyExportable();
  bool GetPrivateKeyPem(XString& out);
  bool SetPrivateKeyPem(XString& pem);
  bool SetPrivateKey(ClsPrivateKey* key);
  ClsPrivateKey* ExportPrivateKey();
  ClsPublicKey* ExportPublicKey();

  bool get_AvoidWindowsPkAccess();
  void put_AvoidWindowsPkAccess(bool b);
  bool get_SmartCardNoDialog();
  void put_SmartCardNoDialog(bool b);
  void get_SmartCardPin(XString& out);
  void put_SmartCardPin(XString& pin);

 private:
  class Frame;
  template <class F>
  void textGetter(const char* name, XString& out, F fn);
  // A method whose text result `fn` writes from the certificate; false when
  // there is none or `fn` fails.
  template <class F>
  bool textResult(const char* name, XString& out, F fn);
  template <class F>
  bool boolGetter(const char* name, F fn);
  // Loads the certificate in a text (PEM only, or any text form); every
  // certificate the text holds joins the sources, new ones when `freshSources`.
  bool loadText(XString& text, bool pemOnly, bool freshSources);
  // Whether the extended key usage names the purpose `oid`.
  bool usageGetter(const char* name, const char* oid);
  void namePart(const char* name, bool subject, const char* oid, XString& out);
  bool finishLoad(const CertPtr& cert);
  bool loadFromSystemStore(const std::function<bool(const VarnokX509&)>& accept);
  bool failWaits(const char* method, const char* what);
  bool loadPfxInner(const DataBuffer& pfx, XString& password);
  bool exportPfxInner(XString& password, bool includeChain, DataBuffer& out);
  bool hasChainRoot(std::vector<CertPtr>& chain);
  std::shared_ptr<const KeyProvInfo> provInfo(const char* name);
  bool exportableKeyDer(DataBuffer& der);
  bool loadFromSmartcardVia(bool cng, const std::string& provider);
  void applySmartCardSettings();

  SysCertsPtr m_sources;
  CertPtr m_cert;
  bool m_avoidWindowsPkAccess = false;
  bool m_smartCardNoDialog = false;
  XString m_smartCardPin;
  bool m_haveCachedChain = false;
  bool m_cachedResult = false;
};

}  // namespace varnok
