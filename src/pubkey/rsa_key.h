// The RSA key, public or private, and its external forms: PKCS#1 and PKCS#8
// DER, SubjectPublicKeyInfo, the XML key values, JWK and PEM.
#pragma once

#include <memory>
#include <mutex>

#include "pubkey/key_base.h"
#include "pubkey/mp_int.h"

namespace varnok {

class Asn1;
class ClsXml;
class ClsJsonObject;
class DataBuffer;
class LogBase;
class StringBuffer;
struct XmlElem;

// Prepared moduli and the blinding pair of a key, made on first use. Each
// modulus is kept with the value it was made for, so a key whose numbers
// were changed gets a fresh cache.
struct RsaOpCache {
  mp_mont monN, monP, monQ;
  mp_int blindE;          // the exponent the pair below belongs to
  mp_int blind, unblind;  // r^e mod n and r^-1 mod n
  int blindUses = 0;
};

class rsa_key : public _vnKeyBase {
 public:
  static constexpr int kPublic = 0;
  static constexpr int kPrivate = 1;

  rsa_key() = default;
  ~rsa_key() override = default;
  static rsa_key* createNewObject();

  // The stored bit length, else the bit count of n.
  int getModulusBitLen() const;
  void setBitLen(int bits) { m_storedBitLen = bits; }
  bool isPrivate() const { return m_keyType == kPrivate; }
  void clear();
  bool copyFrom(const rsa_key& other);

  // ---- DER writers (output emptied and marked secure first; empty on failure) ----
  bool toRsaPkcs1PrivateKeyDer(DataBuffer& out, LogBase& log) const;
  bool toRsaPkcs1PublicKeyDer(DataBuffer& out, LogBase& log) const;
  bool toRsaPkcs8PrivateKeyDer(DataBuffer& out, LogBase& log) const;
  bool toRsaPkcs8PublicKeyDer(DataBuffer& out, LogBase& log) const;

  // ---- Loaders ----
  bool loadRsaPkcs1Asn(Asn1* node, LogBase& log);
  bool loadRsaPkcs8Asn(Asn1* node, LogBase& log);
  bool rsa_loadAnyAsn(Asn1* node, LogBase& log);
  bool loadRsaDer(const DataBuffer& der, LogBase& log);
  bool loadRsaDer(const unsigned char* p, uint32_t n, LogBase& log);
  // False, with the reason logged and the key cleared, for numbers no RSA key
  // has: n even or below 512 bits, e below 3, even, or not below n.
  bool checkLoadedValues(LogBase& log);

  // ---- XML ----
  bool toRsaPrivateKeyXml(StringBuffer& out, LogBase& log) const;
  bool toRsaPublicKeyXml(StringBuffer& out, LogBase& log) const;
  // The element must be the key element (RSAKeyValue or RSAPublicKey).
  bool loadAnyXml(const XmlElem& key, LogBase& log);
  bool loadAnyXmlText(const char* xml, LogBase& log);
  // The key element at an XML handle's current node.
  bool loadAnyXml(ClsXml& xml, LogBase& log);

  // ---- JWK ----
  bool toRsaPrivateKeyJwk(StringBuffer& out, LogBase& log) const;
  bool toRsaPublicKeyJwk(StringBuffer& out, bool thumbprintForm, LogBase& log) const;
  bool loadAnyJwk(ClsJsonObject& jwk, LogBase& log);

  // ---- PEM (appended) ----
  bool toRsaPrivateKeyPem(bool pkcs1, StringBuffer& out, LogBase& log) const;
  bool toRsaPublicKeyPem(bool pkcs1, StringBuffer& out, LogBase& log) const;

  // The cache for the current n (and p, q for a private key); null when the
  // numbers cannot be prepared.
  std::shared_ptr<RsaOpCache> opCache(bool withPrimes) const;
  // The blinding pair for the next private operation (r is renewed every
  // 32 uses, squared in between).
  bool nextBlinding(RsaOpCache& cache, mp_int& blind, mp_int& unblind) const;

  int m_storedBitLen = 0;
  int m_keyType = kPublic;
  mp_int e, n, d, p, q, dP, dQ, qInv;

 private:
  mutable std::mutex m_cacheLock;
  mutable std::shared_ptr<RsaOpCache> m_cache;
};

}  // namespace varnok
