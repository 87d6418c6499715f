// The public class of the Python type Pem: the items of PEM texts and P7B
// bundles, one by one, and their conversion to PEM text and to a Pfx.
#pragma once

#include "certs/system_certs.h"
#include "core/cls_base.h"
#include "core/xstring.h"
#include "pkcs/pem_items.h"

namespace varnok {

class ClsCert;
class ClsCertChain;
class ClsJavaKeyStore;
class ClsPfx;
class ClsPrivateKey;
class ClsPublicKey;
class ClsTask;

class ClsPem : public ClsBase {
 public:
  static ClsPem* createNewCls();
  ClsPem();

  bool getSerialized(XString& out) override;
  // The Pem object that started a task; None for a task of another type.
  ClsPem* LoadTaskCaller(ClsTask* task);

  bool LoadPem(XString& text, XString& password);
  bool LoadPemFile(XString& path, XString& password);
  bool LoadP7b(DataBuffer& bytes);
  bool LoadP7bFile(XString& path);
  bool ToPem(XString& out);
  bool ToPemEx(int extendedAttrs, int noKeys, int noCerts, int noCaCerts, XString& encryptAlg,
               XString& password, XString& out);
  bool GetEncodedItem(XString& itemType, XString& itemSubType, XString& encoding, int index,
                      XString& out);
  bool AddItem(XString& itemType, XString& encoding, XString& itemData);
  bool AddCert(ClsCert* cert, int includeChain);
  bool AddPrivateKey(ClsPrivateKey* key);
  bool AddPrivateKey2(ClsPrivateKey* key, ClsCertChain* chain);
  bool AddPublicKey(ClsPublicKey* key);
  ClsCert* GetCert(int index);
  ClsPrivateKey* GetPrivateKey(int index);
  ClsPublicKey* GetPublicKey(int index);
  bool RemoveCert(int index);
  bool RemovePrivateKey(int index);
  bool Clear();
  ClsPfx* ToPfx();
  ClsJavaKeyStore* ToJks(XString& alias, XString& password);

  int get_NumCerts();
  int get_NumCrls();
  int get_NumCsrs();
  int get_NumPrivateKeys();
  int get_NumPublicKeys();
  void get_PrivateKeyFormat(XString& out);
  void put_PrivateKeyFormat(XString& v);
  void get_PublicKeyFormat(XString& out);
  void put_PublicKeyFormat(XString& v);
  bool get_AppendMode() { return m_append; }
  void put_AppendMode(bool b) { m_append = b; }

  // For other classes.
  PemItems& items() { return m_items; }
  bool loadPemText(const char* text, XString& password, LogBase& log);

 private:
  class Frame;
  bool addPrivateKeyInner(ClsPrivateKey* key);
  void addCertInner(const CertPtr& cert);

  PemItems m_items;
  SysCertsPtr m_sources;
  bool m_append = false;
  std::string m_privFormat = "pkcs8";
  std::string m_pubFormat = "pkcs8";
};

}  // namespace varnok
