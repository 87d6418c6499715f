// ClsPublicKey: the public class of the Python type PublicKey, one public
// key of any kind held in a key container.
#pragma once

#include "core/cls_base.h"
#include "pubkey/public_key.h"

namespace varnok {

class DataBuffer;
class XString;

class ClsPublicKey : public ClsBase {
 public:
  ClsPublicKey() = default;
  ~ClsPublicKey() override = default;
  static ClsPublicKey* createNewCls();

  // ---- Python members ----
  void get_KeyType(XString& out);
  int get_KeySize();
  bool get_Empty();
  bool LoadFromString(XString& text);
  bool LoadFromFile(XString& path);
  bool LoadFromBinary(DataBuffer& bytes);
  bool GetDer(bool preferPkcs1, DataBuffer& out);
  bool GetPem(bool preferPkcs1, XString& out);
  bool GetXml(XString& out);
  bool GetJwk(XString& out);
  bool GetJwkThumbprint(XString& hashAlg, XString& out);

  // ---- Used by other types (each under the object's lock) ----
  bool loadAnyDer(const DataBuffer& der, LogBase& log);
  bool loadEccPublicRaw(const DataBuffer& point, LogBase& log);
  // The bare public DER (PKCS#1 RSA, SubjectPublicKeyInfo for the others).
  bool getPublicKeyDer(DataBuffer& out, LogBase& log);
  ClsPublicKey* clonePublicKey(LogBase& log);
  // Loads the public half of any key container.
  bool loadFromKey(const _vnPublicKey& key, LogBase& log);

  _vnPublicKey m_pubKey;

 private:
};

}  // namespace varnok
