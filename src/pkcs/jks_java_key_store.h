// ClsJavaKeyStore: the public class of the Python type JavaKeyStore, one
// Java key store (JKS or JCEKS) in memory: private keys (kept in their
// protected form) with their chains, trusted certificates and sealed secret
// keys, loaded and written by jks_store.h.
#pragma once

#include <string>

#include "certs/system_certs.h"
#include "core/cls_base.h"
#include "core/xstring.h"
#include "pkcs/jks_store.h"

namespace varnok {

class ClsBinData;
class ClsCert;
class ClsJsonObject;
class ClsPem;
class ClsPfx;
class ClsCertChain;
class ClsPrivateKey;
class ClsStringBuilder;

class ClsJavaKeyStore : public ClsBase {
 public:
  static constexpr int kClassId = 11;
  static ClsJavaKeyStore* createNewCls();
  ClsJavaKeyStore();
  ~ClsJavaKeyStore() override;
  void resetContent() override;

  // ---- Loading and writing ----
  bool LoadFile(XString& password, XString& path);
  bool LoadBinary(XString& password, DataBuffer& data);
  bool LoadBd(XString& password, ClsBinData* bd);
  bool LoadEncoded(XString& password, XString& encoded, XString& encoding);
  bool ToFile(XString& password, XString& path);
  bool ToBinary(XString& password, DataBuffer& out);
  bool ToEncodedString(XString& password, XString& encoding, XString& out);
  bool ToJwkSet(XString& password, ClsStringBuilder* sb);
  bool LoadJwkSet(XString& password, ClsJsonObject* json);
  ClsPem* ToPem(XString& password);
  ClsPfx* ToPfx(XString& password);
  bool AddPfx(ClsPfx* pfx, XString& alias, XString& password);

  // ---- Adding and changing entries ----
  bool AddPrivateKey(ClsCert* cert, XString& alias, XString& password);
  bool AddTrustedCert(ClsCert* cert, XString& alias);
  bool AddSecretKey(XString& encodedKey, XString& encoding, XString& algorithm, XString& alias,
                    XString& password);
  bool ChangePassword(int index, XString& oldPassword, XString& newPassword);
  bool RemoveEntry(int entryType, int index);
  bool SetAlias(int entryType, int index, XString& alias);

  // ---- Entries ----
  ClsPrivateKey* GetPrivateKey(XString& password, int index);
  ClsPrivateKey* FindPrivateKey(XString& password, XString& alias, bool caseSensitive);
  bool GetPrivateKeyAlias(int index, XString& out);
  ClsCertChain* GetCertChain(int index);
  ClsCertChain* FindCertChain(XString& alias, bool caseSensitive);
  ClsCert* GetTrustedCert(int index);
  ClsCert* FindTrustedCert(XString& alias, bool caseSensitive);
  bool GetTrustedCertAlias(int index, XString& out);
  bool GetSecretKey(XString& password, int index, XString& encoding, XString& out);
  bool GetSecretKeyAlias(int index, XString& out);

  int get_NumPrivateKeys() { return static_cast<int>(m_store.privateKeys.size()); }
  int get_NumTrustedCerts() { return static_cast<int>(m_store.trusted.size()); }
  int get_NumSecretKeys();
  bool get_RequireCompleteChain() { return m_requireCompleteChain; }
  void put_RequireCompleteChain(bool b) { m_requireCompleteChain = b; }
  bool get_VerifyKeyedDigest() { return m_store.verifyKeyedDigest; }
  void put_VerifyKeyedDigest(bool b) { m_store.verifyKeyedDigest = b; }

  // ---- For other types ----
  const JksStore& store() const { return m_store; }
  // The certificates of the trusted entries (and, with chains, of the
  // private-key chains).
  void certificates(bool withChains, std::vector<CertPtr>& out, LogBase& log);
  // The trusted certificates of a JavaKeyStore given as any object; false
  // for an object of another type.
  static bool trustedCertsOf(ClsBase* obj, std::vector<CertPtr>& out, LogBase& log);

 private:
  // The JWK set of ToJwkSet, made under this object's frame (false when there is
  // no builder to take it).
  bool jwkSetText(XString& password, bool haveSb, XString& out);
  bool loadBytes(XString& password, const DataBuffer& data);
  ClsPrivateKey* privateKeyAt(XString& password, int index);
  ClsCertChain* certChainAt(int index);
  ClsCert* trustedCertAt(int index);
  int findAlias(bool trustedList, XString& alias, bool caseSensitive);
  bool addJksPrivateKey(ClsCert* cert, XString& alias, XString& password);
  bool addPrivateKey2(ClsPrivateKey* key, ClsCertChain* chain, std::string alias,
                      XString& password);
  bool addSecretKeyEntry(XString& encodedKey, XString& encoding, XString& algorithm,
                         XString& alias, XString& password);
  static int64_t nowMs();

  JksStore m_store;
  bool m_requireCompleteChain = true;
  SysCertsPtr m_sources = std::make_shared<SystemCerts>();
};

}  // namespace varnok
