/*
 * Converts a DSA key between its in-memory numbers and DER, XML and PEM. The writers build an
 * ASN.1 tree and encode it, and both the PEM and XML output start from that DER. The loaders fill
 * p, q, g and then y and x, set the key type, and pass through checkDomain() before reporting
 * success. Once parsing has begun to store numbers, a failure clears the key, so a half-filled one
 * is not left behind.
 */
#include "pubkey/dsa_key.h"

#include <new>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "pubkey/asn1.h"
#include "pubkey/simple_xml.h"
#include "xml/cls_xml.h"

namespace varnok {

namespace {

constexpr const char* kDsaOid = "1.2.840.10040.4.1";

// SEQUENCE { OID dsa, SEQUENCE { p, q, g } }
Asn1* dsaAlgorithmId(const dsa_key& k) {
  // The two sequences are released by hand on failure. After params has been appended it belongs
  // to alg, so the caller receives, and must hand on or release, just the one node.
  Asn1* alg = Asn1::newSequence();
  Asn1* params = Asn1::newSequence();
  if (!alg || !params || !alg->appendPart(Asn1::newOid(kDsaOid)) || !appendDerIntegers(*params, {&k.p, &k.q, &k.g})) {
    if (alg) alg->decRefCount();
    if (params) params->decRefCount();
    return nullptr;
  }
  alg->appendPart(params);
  return alg;
}

}  // namespace

dsa_key* dsa_key::createNewObject() {
  // Yields null instead of throwing when memory runs out; the caller owns the object.
  return new (std::nothrow) dsa_key();
}

void dsa_key::clear() {
  // Falling back to public matters after a failed load: the emptied key no longer passes
  // isPrivate(), so the private writers refuse it.
  m_keyType = kPublic;
  m_groupSize = 20;
  for (mp_int* v : {&p, &q, &g, &y, &x}) mpIntZero(*v);
  clearKeyAttributes();
}

bool dsa_key::copyFrom(const dsa_key& o) {
  if (&o == this) return true;
  m_groupSize = o.m_groupSize;
  m_keyType = o.m_keyType;
  p = o.p;
  q = o.q;
  g = o.g;
  y = o.y;
  x = o.x;
  copyKeyAttributes(o);
  return true;
}

bool dsa_key::toDsaPkcs1PrivateKeyDer(DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toIgnBked6MawkpapQqtIsp");
  if (!isPrivate()) {
    out.secureClear();
    log.logError("Not a private key.");
    return false;
  }
  Asn1Ref seq(Asn1::newSequence());
  // Version 0 comes first, then y before x. loadDsaPkcs1Asn() reads by position, so both orders
  // must change together.
  bool ok = seq && seq->appendPart(Asn1::newIntegerFromInt(0)) && appendDerIntegers(*seq, {&p, &q, &g, &y, &x});
  return finishKeyDer(seq, ok, out);
}

bool dsa_key::toDsaPkcs8PrivateKeyDer(DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toTwlAelt8YzhuurhKlyAuc");
  if (!isPrivate()) {
    out.secureClear();
    log.logError("Not a private key.");
    return false;
  }
  // x is wrapped twice: encoded as an INTEGER, whose bytes then become the OCTET STRING's content.
  // For x = 5 the inner bytes are 02 01 05 and the wrapped form is 04 03 02 01 05.
  Asn1Ref xInt(Asn1::newIntegerFromMpInt(x));
  DataBuffer xDer;
  // This temporary holds the private value in the clear, so it is marked before anything is
  // written to it.
  xDer.setSecure(true);
  Asn1Ref seq(Asn1::newSequence());
  // The order within the chain counts: xDer has to be filled before the last operand reads its
  // data and size. No y is stored; the loader computes it again.
  bool ok = xInt && xInt->encodeToDer(xDer) && seq && seq->appendPart(Asn1::newIntegerFromInt(0)) &&
            seq->appendPart(dsaAlgorithmId(*this)) &&
            seq->appendPart(Asn1::newOctetString(xDer.getData(), xDer.getSize()));
  return finishKeyDer(seq, ok, out);
}

bool dsa_key::toDsaPkcs8PublicKeyDer(DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toDsaPkcs8PublicKeyDer");
  Asn1Ref yInt(Asn1::newIntegerFromMpInt(y));
  DataBuffer yDer;
  Asn1Ref seq(Asn1::newSequence());
  bool ok = yInt && yInt->encodeToDer(yDer) && seq && seq->appendPart(dsaAlgorithmId(*this)) &&
            seq->appendPart(Asn1::newBitString(yDer.getData(), yDer.getSize()));
  return finishKeyDer(seq, ok, out);
}

bool dsa_key::loadDsaPkcs1Asn(Asn1* node, LogBase& log) {
  LogContextExitor ctx(log, "loadDsaPkcs1Asn");
  // Exactly six children guarantees that getChild(1) to getChild(5) below exist. A node of the
  // wrong shape is refused before the key is touched.
  if (!node || !node->isSequence() || node->numChildren() != 6) {
    log.logError("Invalid ASN.1 for DSA key");
    return false;
  }
  mp_int* targets[] = {&p, &q, &g, &y, &x};
  for (int i = 0; i < 5; ++i) {
    // Child 0 is the version, hence the shift by one: i = 0 reads child 1 into p, and i = 4 reads
    // child 5 into x.
    Asn1* c = node->getChild(i + 1);
    if (!c->isInteger() || !c->integerToMpInt(*targets[i])) {
      log.logError("Failed to parse DSA bignums");
      clear();
      return false;
    }
  }
  m_keyType = kPrivate;
  m_groupSize = 20;
  return checkDomain(log);
}

bool dsa_key::checkDomain(LogBase& log) {
  const char* why = nullptr;
  mp_int pm1, rem;
  // The range tests must run first, since they keep a zero q out of the modulo that follows. With
  // p = 23 and q = 11, 22 mod 11 is 0 and g may be 2 to 22; with q = 7 the remainder is 1 and the
  // key is refused.
  if (p.isNegative() || mpIntCompareDigit(p, 2) < 0 || q.isNegative() || mpIntCompareDigit(q, 2) < 0)
    why = "The DSA prime p or q is out of range.";
  else if (!mpIntSubDigit(p, 1, pm1) || !mpIntMod(pm1, q, rem) || !rem.isZero())
    why = "The DSA parameter q does not divide p-1.";
  else if (g.isNegative() || mpIntCompareDigit(g, 1) <= 0 || mpIntCompare(g, p) >= 0)
    why = "The DSA generator g is out of range.";
  if (!why) return true;
  log.logError(why);
  clear();
  return false;
}

bool dsa_key::loadDsaPkcs8Asn(Asn1* node, LogBase& log) {
  LogContextExitor ctx(log, "loadDsaPkcs8Asn");
  clear();
  Asn1* c0 = node ? node->getChild(0) : nullptr;
  if (!c0) {
    log.logError("Invalid PKCS8 ASN.1 for DSA key");
    return false;
  }
  // The first child tells the forms apart: a public key opens with the algorithm SEQUENCE, a
  // private one with a version number that pushes the algorithm and key to children 1 and 2.
  bool pub = c0->isSequence();
  Asn1* alg = pub ? c0 : node->getChild(1);
  Asn1* keyBytes = node->getChild(pub ? 1 : 2);
  Asn1* oid = alg ? alg->getChild(0) : nullptr;
  if (!keyBytes || !oid || !oid->isOid()) {
    log.logError("Invalid PKCS8 ASN.1 for DSA key");
    return false;
  }
  StringBuffer oidText;
  oid->getOidText(oidText);
  if (!oidText.equals(kDsaOid)) {
    log.logError("The OID is not for DSA.");
    return false;
  }
  Asn1* params = alg->getChild(1);
  if (!params || params->numChildren() != 3) {
    log.logError("Invalid PKCS8 ASN.1 for DSA key");
    return false;
  }
  if (!params->getChild(0)->integerToMpInt(p) || !params->getChild(1)->integerToMpInt(q) ||
      !params->getChild(2)->integerToMpInt(g)) {
    log.logError("Failed to parse DSS param bignums");
    clear();
    return false;
  }
  m_groupSize = 20;
  if (pub) {
    if (!keyBytes->bitStringIntegerToMpInt(y, log)) {
      log.logError("Failed to parse DSA public key from bitstring.");
      clear();
      return false;
    }
    m_keyType = kPublic;
    return checkDomain(log);
  }
  // Checked before x is read, because the exponentiation below needs a usable p and g.
  if (!checkDomain(log)) return false;
  // The OCTET STRING holds x as a DER INTEGER. Raw bytes of x (written by
  // some older software) are refused: read as a number they would give a key
  // whose x and y do not belong together only by chance, and a wrong key
  // must not load silently.
  DataBuffer inner;
  inner.setSecure(true);
  uint32_t used = 0;
  LogNull quiet;
  Asn1Ref xInt;
  if (keyBytes->isOctetString() && keyBytes->getContentBytes(inner) && inner.getSize())
    xInt.reset(Asn1::decode(inner.getData(), inner.getSize(), used, quiet));
  // Comparing used with the full size rejects extra bytes after the INTEGER: 02 01 05 00 decodes
  // with used = 3 but has size 4.
  if (!xInt || used != inner.getSize() || !xInt->isInteger() || !xInt->integerToMpInt(x)) {
    log.logError("The DSA private key is not an INTEGER inside the OCTET STRING.");
    log.logError("Failed to parse DSA private key from octet string.");
    clear();
    return false;
  }
  // This form carries no y, so it is derived as g^x mod p. With p = 23, g = 4 and x = 3, 64 mod 23
  // gives y = 18.
  if (!mpIntExptMod(g, x, p, y)) {
    log.logError("Failed to parse DSA private key from octet string.");
    clear();
    return false;
  }
  m_keyType = kPrivate;
  return true;
}

bool dsa_key::loadDsaDer(const unsigned char* data, uint32_t n, LogBase& log) {
  uint32_t used = 0;
  Asn1Ref node(Asn1::decode(data, n, used, log));
  if (!node) return false;
  // Six children means the traditional form. The other two have fewer mandatory parts and are told
  // apart by loadDsaPkcs8Asn().
  if (node->numChildren() == 6) return loadDsaPkcs1Asn(node.get(), log);
  return loadDsaPkcs8Asn(node.get(), log);
}

// ---- XML and PEM ----

bool dsa_key::toDsaKeyXml(bool privateForm, StringBuffer& out, LogBase& log) const {
  out.clear();
  if (privateForm) out.setSecure(true);
  DataBuffer der;
  if (!(privateForm ? toDsaPkcs1PrivateKeyDer(der, log) : toDsaPkcs8PublicKeyDer(der, log))) return false;
  uint32_t used = 0;
  Asn1Ref node(Asn1::decode(der.getData(), der.getSize(), used, log));
  if (!node) return false;
  // These point into the trees held by node and yNode, so both must live until the output loop
  // ends.
  Asn1* vals[5] = {};
  mp_int pubY;
  Asn1Ref yNode;
  if (privateForm) {
    for (int i = 0; i < 5; ++i) vals[i] = node->getChild(i + 1);
  } else {
    Asn1* params = node->getChild(0) ? node->getChild(0)->getChild(1) : nullptr;
    Asn1* bits = node->getChild(1);
    DataBuffer inner;
    if (!params || !bits || !bits->getBitStringContent(inner)) return false;
    yNode.reset(Asn1::decode(inner.getData(), inner.getSize(), used, log));
    for (int i = 0; i < 3; ++i) vals[i] = params->getChild(i);
    vals[3] = yNode.get();
  }
  const char* tags[] = {"P", "Q", "G", "Y", "X"};
  out.append(privateForm ? "<DSAKeyValue>" : "<DSAPublicKey>");
  for (int i = 0; i < (privateForm ? 5 : 4); ++i) {
    // A null entry means a missing parameter or an undecodable y; the partly written text is
    // dropped.
    if (!vals[i]) {
      out.clear();
      return false;
    }
    out.append("<");
    out.append(tags[i]);
    out.append(">");
    vals[i]->integerToBase64(out);
    out.append("</");
    out.append(tags[i]);
    out.append(">");
  }
  return out.append(privateForm ? "</DSAKeyValue>" : "</DSAPublicKey>");
}

bool dsa_key::loadAnyXml(const XmlElem& key, LogBase& log) {
  LogContextExitor ctx(log, "loadAnyXml");
  clear();
  if (!key.findDescendant("*:P")) log.logError("Unable to find P");
  if (!xmlChildToMpInt(key, "*:P", p, log) || !xmlChildToMpInt(key, "*:Q", q, log) ||
      !xmlChildToMpInt(key, "*:G", g, log) || !xmlChildToMpInt(key, "*:Y", y, log)) {
    clear();
    return false;
  }
  m_keyType = kPublic;
  // X is optional. Its lookup logs to a null log, so a DSAKeyValue without X loads as a public key
  // with no error reported. Unlike the PKCS#8 path, y is taken from the input.
  if (key.tagMatches("*:DSAKeyValue") || key.findChild("*:X")) {
    LogNull quiet;
    if (xmlChildToMpInt(key, "*:X", x, quiet)) m_keyType = kPrivate;
  }
  return checkDomain(log);
}

bool dsa_key::loadAnyXmlText(const char* xml, LogBase& log) {
  XmlElem root;
  if (!parseSimpleXml(xml, root)) {
    log.logError("Failed to parse XML.");
    return false;
  }
  return loadAnyXml(root, log);
}

bool dsa_key::loadAnyXml(ClsXml& xml, LogBase& log) {
  StringBuffer text;
  // The serialized XML may contain X, so the text buffer is marked secure before it is filled.
  text.setSecure(true);
  if (!xml.getXml(true, text, log)) return false;
  return loadAnyXmlText(text.getString(), log);
}

bool dsa_key::toDsaPrivateKeyPem(bool pkcs1, StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toDsaPrivateKeyPem");
  DataBuffer der;
  bool ok = pkcs1 ? toDsaPkcs1PrivateKeyDer(der, log) : toDsaPkcs8PrivateKeyDer(der, log);
  // The label has to match the DER form chosen above, as readers use it to pick the parser.
  return ok && pemEncode(pkcs1 ? "DSA PRIVATE KEY" : "PRIVATE KEY", der, out);
}

bool dsa_key::toDsaPublicKeyPem(StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toDsaPublicKeyPem");
  DataBuffer der;
  return toDsaPkcs8PublicKeyDer(der, log) && pemEncode("PUBLIC KEY", der, out);
}

}  // namespace varnok
