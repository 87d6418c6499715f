// _vnPublicKey: the one container through which the rest of the library
// handles a key of any kind (RSA, DSA, elliptic curve or Ed25519), public or
// private: kind tests, size, fingerprints, the writers of every form, the
// readers of every form with format sniffing, and the SSH key files.
#pragma once

#include <cstdint>
#include <string>

#include "core/string_buffer.h"
#include "core/varnok_object.h"
#include "pubkey/safe_bag_attributes.h"

namespace varnok {

class Asn1;
class DataBuffer;
class LogBase;
class XString;
class _vnEccKey;
class _vnEd25519;
class dsa_key;
class rsa_key;

// The key kind codes (4 is never produced).
enum KeyType : int { kKeyNone = 0, kKeyRsa = 1, kKeyDsa = 2, kKeyEcc = 3, kKeyEd25519 = 5 };

class _vnPublicKey : public NonRefCountedObj {
 public:
  _vnPublicKey();
  ~_vnPublicKey() override;
  _vnPublicKey(const _vnPublicKey&) = delete;
  _vnPublicKey& operator=(const _vnPublicKey&) = delete;
  static _vnPublicKey* newPublicKey();

  // ---- Life, kind and identity ----
  // Deletes the held key and empties the comment (attributes kept).
  void clear();
  // Clears, then creates an empty key of kind 1, 2, 3 or 5.
  bool newKeyOfType(int keyType, LogBase& log);
  bool isEmpty() const;
  bool isRsa() const { return m_rsa != nullptr; }
  bool isDsa() const { return m_dsa != nullptr; }
  bool isEcc() const { return m_ecc != nullptr; }
  bool isEd25519() const { return m_ed25519 != nullptr; }
  bool isPrivateKey() const;
  int getKeyType() const;
  void logKeyType(LogBase& log) const;
  int getBitLength() const;
  // "<ssh type> <bits> <md5 hex pairs joined by ':'>" (out emptied first).
  bool getFingerprint(StringBuffer& out, LogBase& log) const;
  // The text that pairs a private key with its certificate (out emptied first).
  bool getKeyIdText(StringBuffer& out, LogBase& log) const;
  bool copyFromPubKey(const _vnPublicKey& source, LogBase& log);
  bool copyRsaTo(rsa_key& out, LogBase& log) const;
  bool copyDsaTo(dsa_key& out, LogBase& log) const;
  bool copyEccTo(_vnEccKey& out, LogBase& log) const;
  // Ed25519 halves of 32 bytes each; nothing is stored when a pointer is null.
  bool setEd25519Private(const unsigned char* public32, const unsigned char* private32,
                         const char* comment);
  bool setEd25519Public(const unsigned char* public32, const char* comment);
  bool appendKeyAttributes(StringBuffer& out, LogBase& log) const;
  bool setKeyAttributes(const char* text, LogBase& log);

  // ---- Writers (DER, XML and JWK outputs are emptied first; PEM appends) ----
  bool toPubKeyDer(bool pkcs1, DataBuffer& out, LogBase& log) const;
  bool toPrivKeyDer(bool pkcs1, DataBuffer& out, LogBase& log) const;
  bool toKeyDer(bool pkcs1, DataBuffer& out, LogBase& log) const;
  bool toPublicKeyPem(bool pkcs1, StringBuffer& out, LogBase& log) const;
  bool toPrivateKeyPem(bool pkcs1, StringBuffer& out, LogBase& log) const;
  bool toKeyPem(bool pkcs1, StringBuffer& out, LogBase& log) const;
  // PKCS#8 EncryptedPrivateKeyInfo under "ENCRYPTED PRIVATE KEY", or with
  // pkcs1 the traditional Proc-Type/DEK-Info form (DES-EDE3-CBC).
  bool toPrivateKeyEncryptedPem(bool pkcs1, XString& password, int pbeCipher, int pbeKeyBits,
                                int pbeIvLength, StringBuffer& out, LogBase& log) const;
  bool toPubKeyXml(StringBuffer& out, LogBase& log) const;
  bool toPrivKeyXml(StringBuffer& out, LogBase& log) const;
  bool toKeyXml(StringBuffer& out, LogBase& log) const;
  // With thumbprintForm only the required members, in lexicographic order.
  bool toPubKeyJwk(bool thumbprintForm, StringBuffer& out, LogBase& log) const;
  bool toPrivKeyJwk(StringBuffer& out, LogBase& log) const;
  // Ed25519 and EC keys: the private and public values as lower-case hex.
  bool getRawHex(StringBuffer& privateHex, StringBuffer& publicHex, LogBase& log) const;
  // A TLS 1.3 CertificateVerify signature over content: padding 1 is
  // RSASSA-PKCS1-v1_5 (never valid there), other values RSASSA-PSS.
  bool verifyTls13Signature(int padding, int hashId, const DataBuffer& content,
                            const DataBuffer& signature, bool& valid, LogBase& log) const;

  // ---- Readers (each clears the container first; loadPem2 only on success) ----
  bool loadAnyAsn(Asn1* top, LogBase& log);
  bool loadAnyDer(const DataBuffer& der, LogBase& log);
  bool loadAnyDerPw(const DataBuffer& der, XString& password, LogBase& log);
  bool loadAnyXml(const StringBuffer& xml, LogBase& log);
  bool loadAnyJwk(const StringBuffer& json, LogBase& log);
  bool loadPem2(bool wantPrivate, XString& password, XString& text, LogBase& log);
  void applyPemAttributeLines(const char* text, const std::string& label, LogBase& log);
  // The public key of a certificate given as DER.
  bool loadCertificatePublicKey(const DataBuffer& certDer, LogBase& log);
  bool loadPem(bool wantPrivate, XString& text, LogBase& log);
  bool loadAnyString(bool wantPrivate, XString& text, LogBase& log);
  bool loadAnyStringPw(bool wantPrivate, XString& text, XString& password, LogBase& log);
  bool loadAnyFormat(bool wantPrivate, const DataBuffer& bytes, LogBase& log);
  bool loadAnyOptionalPw(bool wantPrivate, const DataBuffer& bytes, XString& password,
                         LogBase& log);
  bool loadEccPublicRaw(const DataBuffer& point, LogBase& log);

  // ---- OpenSSH and RFC 4716 texts ----
  // Appends the openssh-key-v1 bytes; cipherName is normalised in place.
  bool toOpenSshKeyV1(DataBuffer& out, StringBuffer& cipherName, XString& password,
                      LogBase& log) const;
  bool loadOpenSshKeyV1(const DataBuffer& data, XString& password, LogBase& log);
  bool loadOpenSshPublicKey(XString& text, XString& commentOut, LogBase& log);
  bool loadRfc4716PublicKey(XString& text, XString& commentOut, LogBase& log);
  // The key and IV lengths of an openssh-key-v1 cipher name.
  static bool sshCipherSizes(const StringBuffer& cipherName, int& keyLength, int& ivLength,
                             LogBase& log);
  // The 32-byte key of traditional encrypted PEM from the password and the
  // first 8 bytes of the DEK-Info IV.
  static bool setOpenSshPassword(XString& password, DataBuffer& keyOut, const DataBuffer& iv,
                                 LogBase& log);

  // ---- The held key (null when another kind or none is held) ----
  rsa_key* rsa() const { return m_rsa; }
  dsa_key* dsa() const { return m_dsa; }
  _vnEccKey* ecc() const { return m_ecc; }
  _vnEd25519* ed25519() const { return m_ed25519; }

  SafeBagAttributes m_attributes;
  StringBuffer m_comment;

 private:
  bool loadAnyAsnInner(Asn1* top, LogBase& log);
  bool loadAnyStringBase64(XString& text, LogBase& log);
  // A PuTTY key file through the SSH layer's reader: the private key with the
  // password, or only the public part when no private key is wanted.
  bool loadPuttyKey(bool wantPrivate, const StringBuffer& text, const char* password, LogBase& log);
  bool readOpenSshPublicBlob(const StringBuffer& base64, LogBase& log);

  rsa_key* m_rsa = nullptr;
  dsa_key* m_dsa = nullptr;
  _vnEccKey* m_ecc = nullptr;
  _vnEd25519* m_ed25519 = nullptr;
};

// Deletes an ECC key object (defined beside the ECC dispatch).
void deleteEccKey(_vnEccKey* key);

}  // namespace varnok
