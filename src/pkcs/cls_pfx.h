// The public class of the Python type Pfx: one PKCS#12 container in memory,
// loaded from and written to PFX, with its certificates, keys and bag
// attributes.
#pragma once

#include "certs/system_certs.h"
#include "core/cls_base.h"
#include "core/xstring.h"
#include "pkcs/pem_items.h"
#include "pkcs/pkcs12.h"

namespace varnok {

class ClsCert;
class ClsCertChain;
class ClsJavaKeyStore;
class ClsXmlCertVault;
class ClsPrivateKey;
class StringBuffer;

class ClsPfx : public ClsBase {
 public:
  static ClsPfx* createNewCls();
  ClsPfx();

  bool LoadPfxBytes(DataBuffer& pfx, XString& password);
  bool LoadPfxFile(XString& path, XString& password);
  bool LoadPfxEncoded(XString& text, XString& encoding, XString& password);
  bool LoadPem(XString& pem, XString& password);
  bool AddCert(ClsCert* cert, int includeChain);
  bool AddPrivateKey(ClsPrivateKey* key, ClsCertChain* chain);
  ClsCert* GetCert(int index);
  ClsPrivateKey* GetPrivateKey(int index);
  ClsCert* FindCertByLocalKeyId(XString& id, XString& encoding);
  bool GetSafeBagAttr(int forPrivateKey, int index, XString& name, XString& out);
  bool SetSafeBagAttr(int forPrivateKey, int index, XString& name, XString& value,
                      XString& encoding);
  bool ToBinary(XString& password, DataBuffer& out);
  bool ToEncodedString(XString& password, XString& encoding, XString& out);
  bool ToFile(XString& password, XString& path);
  bool ToPem(XString& out);
  bool ToPemEx(int extendedAttrs, int noKeys, int noCerts, int noCaCerts, XString& encryptAlg,
               XString& password, XString& out);
  bool ImportToWindows(int exportable, int userProtected, int machineKeyset, int allowOverwriteKey,
                       int allowExport, XString& leafStore, XString& intermediateStore,
                       XString& rootStore, XString& extraOptions);

  ClsJavaKeyStore* ToJavaKeyStore(XString& alias, XString& password);
  bool UseCertVault(ClsXmlCertVault* vault);

  int get_NumCerts();
  int get_NumPrivateKeys();
  void get_AlgorithmId(XString& out);
  void put_AlgorithmId(XString& v);
  void get_Pbes2CryptAlg(XString& out);
  void put_Pbes2CryptAlg(XString& v);
  void get_Pbes2HmacAlg(XString& out);
  void put_Pbes2HmacAlg(XString& v);

  // For other classes.
  Pkcs12& pkcs12() { return m_p12; }
  bool pfxToDb(XString& password, DataBuffer& out, LogBase& log);
  // A Java keystore entry for chain[0]'s private key with the chain's certificates.
  static bool addChainToJks(ClsJavaKeyStore& jks, const std::vector<CertPtr>& chain, XString& alias,
                            XString& password, LogBase& log);
  // Replaces the content with each private key of the items and its chain.
  bool loadPemItems(const PemItems& items, LogBase& log);
  bool toPemText(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts,
                 XString& encryptAlg, XString& password, StringBuffer& out, LogBase& log);

 private:
  class Frame;
  bool loadBytes(const DataBuffer& pfx, XString& password);
  bool addKey(const DataBuffer& keyDer, const std::vector<CertPtr>& chain);
  void addCertsToSources(int from);
  static bool setEnhancedKeyUsage(Pkcs12Attrs& attrs, const char* value, LogBase& log);

  Pkcs12 m_p12;
  SysCertsPtr m_sources;
};

}  // namespace varnok
