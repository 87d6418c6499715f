// The DSA key: domain parameters p, q, g, the public value y and, for a
// private key, x; with its DER (traditional, PKCS#8, SubjectPublicKeyInfo),
// XML and PEM forms.
#pragma once

#include "pubkey/key_base.h"
#include "pubkey/mp_int.h"

namespace varnok {

class Asn1;
class ClsXml;
class DataBuffer;
class LogBase;
class StringBuffer;
struct XmlElem;

class dsa_key : public _vnKeyBase {
 public:
  static constexpr int kPublic = 0;
  static constexpr int kPrivate = 1;

  dsa_key() = default;
  ~dsa_key() override = default;
  static dsa_key* createNewObject();

  bool isPrivate() const { return m_keyType == kPrivate; }
  void clear();
  bool copyFrom(const dsa_key& other);

  // DER writers: the output is emptied, wiped and marked secure first.
  bool toDsaPkcs1PrivateKeyDer(DataBuffer& out, LogBase& log) const;
  // PKCS#8 with x as a DER INTEGER inside the OCTET STRING.
  bool toDsaPkcs8PrivateKeyDer(DataBuffer& out, LogBase& log) const;
  bool toDsaPkcs8PublicKeyDer(DataBuffer& out, LogBase& log) const;
  bool loadDsaPkcs1Asn(Asn1* node, LogBase& log);
  // False, with the reason logged and the key cleared, for domain parameters
  // no DSA key has: p or q not above 1, q not dividing p-1, g not in 2..p-1.
  bool checkDomain(LogBase& log);
  bool loadDsaPkcs8Asn(Asn1* node, LogBase& log);
  // Any of the three DER forms.
  bool loadDsaDer(const unsigned char* p, uint32_t n, LogBase& log);

  bool toDsaKeyXml(bool privateForm, StringBuffer& out, LogBase& log) const;
  bool loadAnyXml(const XmlElem& key, LogBase& log);
  bool loadAnyXmlText(const char* xml, LogBase& log);
  // The key element at an XML handle's current node.
  bool loadAnyXml(ClsXml& xml, LogBase& log);
  bool toDsaPrivateKeyPem(bool pkcs1, StringBuffer& out, LogBase& log) const;
  bool toDsaPublicKeyPem(StringBuffer& out, LogBase& log) const;

  int m_keyType = kPrivate;
  int m_groupSize = 20;
  mp_int p, q, g, y, x;
};

}  // namespace varnok
