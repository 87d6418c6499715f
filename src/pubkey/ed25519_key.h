// The Ed25519 key object: the 32-byte public key and, for a private key, the
// 32-byte seed, with its XML, JWK, DER and PEM forms.
#pragma once

#include "core/data_buffer.h"
#include "pubkey/key_base.h"

namespace varnok {

class Asn1;
class ClsJsonObject;
class LogBase;
class StringBuffer;
struct XmlElem;

class _vnEd25519 : public _vnKeyBase {
 public:
  _vnEd25519();
  ~_vnEd25519() override;

  bool isPrivate() const { return privateKey.getSize() != 0; }
  void clear();
  bool copyFrom(const _vnEd25519& other);
  // Sets the seed and derives the public key from it.
  bool setSeed(const unsigned char* seed32);

  bool getFingerprint(StringBuffer& out, LogBase& log) const;
  // The SSH blob: the string "ssh-ed25519" and the 32-byte key (out emptied).
  bool toSshPublicKeyBlob(DataBuffer& out) const;

  bool ed25519_loadAnyXml(const XmlElem& root, LogBase& log);
  bool loadAnyJwk(ClsJsonObject& jwk, LogBase& log);
  bool loadEd25519Asn(Asn1* top, StringBuffer& comment, LogBase& log);

  bool toEd25519PublicKeyXml(StringBuffer& out, LogBase& log) const;
  bool toEd25519PrivateKeyXml(StringBuffer& out, LogBase& log) const;
  bool toEd25519PublicKeyJwk(bool thumbprintForm, StringBuffer& out, LogBase& log) const;
  bool toEd25519PrivateKeyJwk(StringBuffer& out, LogBase& log) const;
  bool toEd25519PublicKeyDer(DataBuffer& out, LogBase& log) const;
  // The bare form: PKCS#8 version 0 without comment or public key.
  bool toEd25519PrivateKeyDer(DataBuffer& out, LogBase& log) const;
  bool toEd25519Pkcs8PrivateKeyDer(bool withComment, const StringBuffer& comment, DataBuffer& out,
                                   LogBase& log) const;
  bool toEd25519PrivateKeyPem(bool traditional, const StringBuffer& comment, StringBuffer& out,
                              LogBase& log) const;

  DataBuffer publicKey;   // 32 bytes, empty when there is none
  DataBuffer privateKey;  // the 32-byte seed, empty for a public key

 private:
  // Stores a seed and an optional stored public half; refuses a half that
  // does not belong to the seed.
  bool setPrivateChecked(const DataBuffer& seed, const DataBuffer& storedPublic, LogBase& log);
};

}  // namespace varnok
