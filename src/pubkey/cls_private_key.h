// ClsPrivateKey: the public class of the Python type PrivateKey, one private
// key of any kind held in a key container.
#pragma once

#include "core/cls_base.h"
#include "pubkey/public_key.h"

namespace varnok {

class ClsPublicKey;
class DataBuffer;
class XString;

class ClsPrivateKey : public ClsBase {
 public:
  ClsPrivateKey() = default;
  ~ClsPrivateKey() override = default;
  static ClsPrivateKey* createNewCls();

  // ---- Python members ----
  void get_KeyType(XString& out);
  int get_BitLength();
  bool LoadAnyFormat(DataBuffer& data, XString& password);
  bool LoadAnyFormatFile(XString& path, XString& password);
  bool LoadPem(XString& text);
  bool LoadEncryptedPem(XString& text, XString& password);
  bool LoadPkcs8(DataBuffer& der);
  bool LoadPkcs8Encrypted(DataBuffer& der, XString& password);
  bool LoadXml(XString& xml);
  bool LoadJwk(XString& json);
  bool GetPkcs1(DataBuffer& out);
  bool GetPkcs8(DataBuffer& out);
  bool GetPkcs1Pem(XString& out);
  bool GetPkcs8Pem(XString& out);
  bool GetPkcs8Encrypted(XString& password, DataBuffer& out);
  bool GetPkcs8EncryptedPem(XString& password, XString& out);
  bool GetXml(XString& out);
  bool GetJwk(XString& out);
  bool GetJwkThumbprint(XString& hashAlg, XString& out);
  ClsPublicKey* GetPublicKey();

  // ---- Used by other types ----
  // True when the container's public key belongs to this private key: the
  // same kind, bit length and public-key fingerprint.
  bool matchesPubKey(const _vnPublicKey& other, LogBase& log);
  bool loadAnyDer(const DataBuffer& der, LogBase& log);
  // The traditional private-key DER (PKCS#1 RSA, traditional DSA, SEC 1 EC).
  bool getPkcs1Der(DataBuffer& out, LogBase& log);
  bool loadFromKey(const _vnPublicKey& key, LogBase& log);
  bool copyKeyTo(_vnPublicKey& target, LogBase& log);
  // Hint 3: DER that may be an encrypted PKCS#8 key is tried with the password first.
  bool loadPrivateKey(const DataBuffer& bytes, XString& password, int formatHint, LogBase& log);
  bool loadJwk(XString& json, LogBase& log);
  bool getJwk(StringBuffer& out, LogBase& log);
  bool toPrivKeyXml(StringBuffer& out, LogBase& log);
  bool loadPrivateKeyPem(XString& pem, LogBase& log);
  ClsPrivateKey* clonePrivateKey(LogBase& log);

  _vnPublicKey m_pubKey;

 private:
  bool loadFileBytes(XString& path, DataBuffer& out);
};

// "rsa", "dsa", "ecc", "ed25519" or "empty".
const char* keyTypeName(const _vnPublicKey& key);
// The RFC 7638 thumbprint: the hash of the thumbprint-form JWK, base64url.
bool jwkThumbprint(const _vnPublicKey& key, XString& hashAlg, XString& out, LogBase& log);

}  // namespace varnok
