/*
 * Converts an RSA key between its big integers and its DER, XML, JWK and PEM forms, and prepares
 * cached values for private operations. PKCS#1 DER is the hub for writing: PKCS#8 wraps it, PEM
 * encodes either of the two, and the XML and JWK writers decode it again and pick the integers by
 * position. The loaders fill the same members and finish in checkLoadedValues, which empties the
 * key when n or e is unusable. An operation first gets a cache from opCache and then passes it to
 * nextBlinding; both take the same non-recursive lock, so neither may call the other.
 */
#include "pubkey/rsa_key.h"

#include <new>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_json_object.h"
#include "pubkey/asn1.h"
#include "pubkey/simple_xml.h"
#include "xml/cls_xml.h"

namespace varnok {

namespace {

// Written as the algorithm by both PKCS#8 writers, and one of the three OIDs the PKCS#8 loader
// accepts.
constexpr const char* kRsaOid = "1.2.840.113549.1.1.1";

// The algorithm SEQUENCE of both PKCS#8 writers, with a NULL in the parameters place. The loader
// reads back only child 0, the OID.
Asn1* rsaAlgorithmId() {
  Asn1* alg = Asn1::newSequence();
  if (alg) {
    alg->appendPart(Asn1::newOid(kRsaOid));
    alg->appendPart(Asn1::newNull());
  }
  return alg;
}

}  // namespace

// Gives null instead of an exception when the allocation fails, so the result has to be tested.
// The caller owns the object.
rsa_key* rsa_key::createNewObject() {
  return new (std::nothrow) rsa_key();
}

// Freshness is judged by comparing the numbers, since the members are public and can change
// without the cache being told. A cache made with primes also serves a call without them; one made
// without primes is replaced as a whole when primes are first needed, and its blinding pair goes
// with it. The shared pointer keeps a replaced cache alive for an operation still using it.
std::shared_ptr<RsaOpCache> rsa_key::opCache(bool withPrimes) const {
  std::lock_guard<std::mutex> lock(m_cacheLock);
  bool fresh = m_cache && mpIntCompare(m_cache->monN.modulus(), n) == 0 &&
               (!withPrimes || (m_cache->monP.ready() && mpIntCompare(m_cache->monP.modulus(), p) == 0 &&
                                mpIntCompare(m_cache->monQ.modulus(), q) == 0));
  if (fresh) return m_cache;
  auto c = std::make_shared<RsaOpCache>();
  if (!c->monN.init(n)) return nullptr;
  if (withPrimes && (!c->monP.init(p) || !c->monQ.init(q))) return nullptr;
  // Stored only once each needed modulus was prepared, so a failure leaves the former cache in
  // place.
  m_cache = c;
  return c;
}

// The first value is multiplied into the input and the second removes r from the result, because
// (m * r^e)^d = m^d * r mod n. The cache must come from opCache, as monN is used here without
// being prepared. The lock is held until both values are copied out, since threads may share one
// cache and must not see half of an update.
bool rsa_key::nextBlinding(RsaOpCache& c, mp_int& blind, mp_int& unblind) const {
  std::lock_guard<std::mutex> lock(m_cacheLock);
  // Zero uses means that no pair was made yet. A changed e also forces a new pair: blind depends
  // on e, while opCache matches on the moduli only.
  if (c.blindUses == 0 || c.blindUses >= 32 || mpIntCompare(c.blindE, e) != 0) {
    mp_int r;
    for (int tries = 0;; ++tries) {
      // A random r can lack an inverse mod n, so up to 32 candidates are drawn before giving up.
      if (tries == 32 || !mpIntRandomBelow(n, r)) return false;
      if (mpIntInvMod(r, n, c.unblind)) break;
    }
    if (!c.monN.exptMod(r, e, c.blind)) return false;
    c.blindE = e;
    c.blindUses = 0;
  } else {
    // Squaring both halves keeps them matched without computing another inverse. With n = 33, e =
    // 3 and r = 2 the pair is 8 and 17; squared it is 31 and 25, the pair for r = 4, as 4^3 mod 33
    // = 31 and 4 * 25 mod 33 = 1.
    c.monN.mulMod(c.blind, c.blind, c.blind);
    c.monN.mulMod(c.unblind, c.unblind, c.unblind);
  }
  ++c.blindUses;
  blind = c.blind;
  unblind = c.unblind;
  return true;
}

int rsa_key::getModulusBitLen() const {
  return m_storedBitLen ? m_storedBitLen : static_cast<int>(mpIntBitCount(n));
}

// The lock guards only the cache pointer. The numbers are zeroed outside it, so the caller must
// see to it that no other thread is using the key.
void rsa_key::clear() {
  m_keyType = kPublic;
  m_storedBitLen = 0;
  for (mp_int* v : {&e, &n, &d, &p, &q, &dP, &dQ, &qInv}) mpIntZero(*v);
  clearKeyAttributes();
  std::lock_guard<std::mutex> lock(m_cacheLock);
  m_cache.reset();
}

// The cache is neither copied nor reset: opCache notices a different n, p or q by itself, and
// nextBlinding a different e.
bool rsa_key::copyFrom(const rsa_key& other) {
  if (&other == this) return true;
  m_storedBitLen = other.m_storedBitLen;
  m_keyType = other.m_keyType;
  e = other.e;
  n = other.n;
  d = other.d;
  p = other.p;
  q = other.q;
  dP = other.dP;
  dQ = other.dQ;
  qInv = other.qInv;
  copyKeyAttributes(other);
  return true;
}

// ---- DER writers ----

bool rsa_key::toRsaPkcs1PrivateKeyDer(DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toMcnBwoc7CchvszbDqhSbf");
  // The PKCS#8, XML, JWK and PEM writers for private keys have no such test of their own and rely
  // on this one.
  if (!isPrivate()) {
    out.secureClear();
    log.logError("Not a private key.");
    return false;
  }
  // Child 0 is the version and the eight numbers follow as children 1 to 8. The XML and JWK
  // writers and loadRsaPkcs1Asn address them by these positions, so the order cannot be changed in
  // one place alone.
  Asn1Ref seq(Asn1::newSequence());
  bool ok = seq && seq->appendPart(Asn1::newIntegerFromInt(0)) &&
            appendDerIntegers(*seq, {&n, &e, &d, &p, &q, &dP, &dQ, &qInv});
  return finishKeyDer(seq, ok, out);
}

bool rsa_key::toRsaPkcs1PublicKeyDer(DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toRsaPkcs1PublicKeyDer");
  Asn1Ref seq(Asn1::newSequence());
  // There is no version here: n is child 0 and e is child 1. The loader tells the two layouts
  // apart by their child count.
  bool ok = seq && appendDerIntegers(*seq, {&n, &e});
  return finishKeyDer(seq, ok, out);
}

bool rsa_key::toRsaPkcs8PrivateKeyDer(DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toYwxNnmj4KanywwoSfpLsr");
  DataBuffer inner;
  if (!toRsaPkcs1PrivateKeyDer(inner, log)) {
    // This path does not reach finishKeyDer, so the output is emptied here.
    out.secureClear();
    return false;
  }
  // The whole PKCS#1 structure becomes the content of an OCTET STRING at child 2. Key attributes
  // go last, where the loader looks for them as child 3.
  Asn1Ref seq(Asn1::newSequence());
  bool ok = seq && seq->appendPart(Asn1::newIntegerFromInt(0)) && seq->appendPart(rsaAlgorithmId()) &&
            seq->appendPart(Asn1::newOctetString(inner.getData(), inner.getSize())) &&
            appendKeyAttributesAsn(*seq, log);
  return finishKeyDer(seq, ok, out);
}

bool rsa_key::toRsaPkcs8PublicKeyDer(DataBuffer& out, LogBase& log) const {
  DataBuffer inner;
  if (!toRsaPkcs1PublicKeyDer(inner, log)) {
    out.secureClear();
    return false;
  }
  // The algorithm SEQUENCE comes first, with no version before it, and loadRsaPkcs8Asn recognises
  // the public form by exactly that.
  Asn1Ref seq(Asn1::newSequence());
  bool ok = seq && seq->appendPart(rsaAlgorithmId()) &&
            seq->appendPart(Asn1::newBitString(inner.getData(), inner.getSize()));
  return finishKeyDer(seq, ok, out);
}

// ---- Loaders ----

bool rsa_key::loadRsaPkcs1Asn(Asn1* node, LogBase& log) {
  LogContextExitor ctx(log, "loadRsaPkcs1Asn");
  // Two children make a public key and nine or more a private one; 3 to 8 fit neither layout.
  if (!node || !node->isSequence() || node->numChildren() < 2 ||
      (node->numChildren() > 2 && node->numChildren() < 9)) {
    log.logError("Invalid ASN.1 for PKCS1 RSA key");
    return false;
  }
  bool priv = node->numChildren() > 2;
  mp_int* targets[] = {&n, &e, &d, &p, &q, &dP, &dQ, &qInv};
  int count = priv ? 8 : 2, first = priv ? 1 : 0;
  // For a private key first = 1 steps over the version, so i = 0 reads child 1 into n and i = 7
  // reads child 8 into qInv. For a public key child 0 goes to n and child 1 to e.
  for (int i = 0; i < count; ++i) {
    Asn1* c = node->getChild(first + i);
    if (!c->isInteger() || !c->integerToMpInt(*targets[i])) {
      log.logError("Failed to parse RSA bignums");
      clear();
      return false;
    }
    // The INTEGERs are read as magnitudes: a negative modulus or exponent
    // must not turn into a positive one.
    if (i < 2 && !c->content().empty() && (c->content()[0] & 0x80)) {
      log.logError("The RSA modulus or exponent is negative.");
      clear();
      return false;
    }
  }
  m_keyType = priv ? kPrivate : kPublic;
  return checkLoadedValues(log);
}

// The first failing test supplies the reason, so sign and zero are settled before sizes are
// compared. An e of 2 is reported as below 3 and an e of 4 as even; e has to be odd because it
// needs an inverse modulo the even number (p - 1)(q - 1). Only n and e are examined.
bool rsa_key::checkLoadedValues(LogBase& log) {
  const char* why = nullptr;
  if (n.isZero() || n.isNegative()) why = "The RSA modulus is not positive.";
  else if (!n.isOdd()) why = "The RSA modulus is even.";
  else if (mpIntBitCount(n) < 512) why = "The RSA modulus is shorter than 512 bits.";
  else if (e.isNegative() || mpIntCompareDigit(e, 3) < 0) why = "The RSA public exponent is below 3.";
  else if (!e.isOdd()) why = "The RSA public exponent is even.";
  else if (mpIntCompare(e, n) >= 0) why = "The RSA public exponent is not below the modulus.";
  if (!why) return true;
  log.logError(why);
  // Logged before clear(), after which the bit count would be that of zero.
  log.logDataInt("modulusBits", static_cast<int>(mpIntBitCount(n)));
  clear();
  return false;
}

bool rsa_key::loadRsaPkcs8Asn(Asn1* node, LogBase& log) {
  LogContextExitor ctx(log, "loadRsaPkcs8Asn");
  clear();
  Asn1* c0 = node ? node->getChild(0) : nullptr;
  if (!c0) {
    log.logError("Invalid PKCS8 ASN.1 for RSA key");
    log.logError("part 0 is missing.");
    return false;
  }
  // The public form starts with the algorithm SEQUENCE, the private form with a version. That
  // shifts the rest by one: algorithm and key are children 0 and 1, or 1 and 2.
  bool pub = c0->isSequence();
  Asn1* alg = pub ? c0 : node->getChild(1);
  Asn1* keyBytes = node->getChild(pub ? 1 : 2);
  Asn1* oid = alg ? alg->getChild(0) : nullptr;
  if (!keyBytes || !oid) {
    log.logError("Invalid PKCS8 ASN.1 for RSA key");
    if (!keyBytes) log.logError(pub ? "BITSTRING is missing." : "OCTETSTRING is missing");
    if (!oid) log.logError("OID is missing.");
    return false;
  }
  if (!oid->isOid() || !(keyBytes->isBitString() || keyBytes->isOctetString())) {
    log.logError("Unexpected ASN.1 types for OID or BITSTRING/OCTETSTRING.");
    log.logError("Invalid PKCS8 ASN.1 for RSA key");
    return false;
  }
  StringBuffer oidText;
  if (!oid->getOidText(oidText)) {
    log.logError("Failed to get the OID.");
    log.logError("Invalid PKCS8 ASN.1 for RSA key");
    return false;
  }
  // All three OIDs lead to the same inner key layout, and which of them was present is not kept.
  if (!oidText.equals(kRsaOid) && !oidText.equals("1.2.840.113549.1.1.10") &&
      !oidText.equals("1.2.840.113549.1.1.11")) {
    log.logError("The OID is not for RSA.");
    return false;
  }
  DataBuffer bytes;
  bytes.setSecure(true);
  // The type test above lets either string type through; here the private form insists on an OCTET
  // STRING.
  bool got = pub ? keyBytes->getBitStringContent(bytes) : (keyBytes->isOctetString() && keyBytes->getContentBytes(bytes));
  if (!got) {
    log.logError("Invalid PKCS8 ASN.1 for RSA key");
    return false;
  }
  uint32_t used = 0;
  Asn1Ref inner(Asn1::decode(bytes.getData(), bytes.getSize(), used, log));
  if (!inner) return false;
  // The child count of the inner structure sets the key type, not the outer form.
  if (!loadRsaPkcs1Asn(inner.get(), log)) return false;
  if (!pub) {
    if (Asn1* attrs = node->getChild(3)) setKeyAttributesFromAsn(*attrs, log);
  }
  return true;
}

bool rsa_key::rsa_loadAnyAsn(Asn1* node, LogBase& log) {
  LogContextExitor ctx(log, "rsa_loadAnyAsn");
  Asn1* c0 = node && node->isSequence() ? node->getChild(0) : nullptr;
  Asn1* c1 = node && node->isSequence() ? node->getChild(1) : nullptr;
  if (!c0 || !c1) {
    log.logError("Invalid ASN.1 for RSA key");
    return false;
  }
  // In bare PKCS#1 the first two children are integers, n and e or version and n. A SEQUENCE in
  // either place is therefore the algorithm of a wrapped key.
  if (c0->isSequence() || c1->isSequence()) return loadRsaPkcs8Asn(node, log);
  return loadRsaPkcs1Asn(node, log);
}

bool rsa_key::loadRsaDer(const unsigned char* data, uint32_t size, LogBase& log) {
  LogContextExitor ctx(log, "loadRsaDer");
  uint32_t used = 0;
  Asn1Ref node(Asn1::decode(data, size, used, log));
  // Nothing was changed yet, so bytes that cannot be decoded leave the current key as it was.
  if (!node) return false;
  return rsa_loadAnyAsn(node.get(), log);
}

bool rsa_key::loadRsaDer(const DataBuffer& der, LogBase& log) {
  return loadRsaDer(der.getData(), der.getSize(), log);
}

// ---- XML ----

namespace {

// The INTEGER contents of a decoded PKCS#1 structure.
bool decodedIntegers(const DataBuffer& der, Asn1Ref& node, LogBase& log) {
  uint32_t used = 0;
  node.reset(Asn1::decode(der.getData(), der.getSize(), used, log));
  return static_cast<bool>(node);
}

// Text is appended piece by piece, so a failure leaves a partial element in out, which both XML
// writers then clear.
bool appendValue(StringBuffer& out, Asn1* node, uint32_t minLen, const char* open, const char* close) {
  if (!node) return false;
  out.append(open);
  if (!node->integerToBase64Padded(minLen, out)) return false;
  return out.append(close);
}

}  // namespace

bool rsa_key::toRsaPrivateKeyXml(StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toRsaPrivateKeyXml");
  out.secureClear();
  out.setSecure(true);
  DataBuffer der;
  Asn1Ref node;
  if (!toRsaPkcs1PrivateKeyDer(der, log) || !decodedIntegers(der, node, log)) return false;
  // A 2048-bit key gives k = 256 and h = 128: Modulus and D get at least the modulus length, and
  // the five values tied to a single prime get half of it.
  uint32_t k = (static_cast<uint32_t>(getModulusBitLen()) + 7) / 8, h = k / 2;
  if (log.verbose()) log.logDataInt("modulusByteLen", static_cast<int>(k));
  Asn1* c = node.get();
  bool ok = appendValue(out, c->getChild(1), k, "<RSAKeyValue>\r\n\t<Modulus>", "</Modulus>\r\n\t<Exponent>") &&
            appendValue(out, c->getChild(2), 0, "", "</Exponent>") &&
            appendValue(out, c->getChild(3), k, "\r\n\t<D>", "</D>") &&
            appendValue(out, c->getChild(4), h, "\r\n\t<P>", "</P>") &&
            appendValue(out, c->getChild(5), h, "\r\n\t<Q>", "</Q>") &&
            appendValue(out, c->getChild(6), h, "\r\n\t<DP>", "</DP>") &&
            appendValue(out, c->getChild(7), h, "\r\n\t<DQ>", "</DQ>") &&
            appendValue(out, c->getChild(8), h, "\r\n\t<InverseQ>", "</InverseQ>") && out.append("\r\n</RSAKeyValue>");
  if (!ok) out.secureClear();
  return ok;
}

bool rsa_key::toRsaPublicKeyXml(StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toRsaPublicKeyXml");
  out.clear();
  DataBuffer der;
  Asn1Ref node;
  if (!toRsaPkcs1PublicKeyDer(der, log) || !decodedIntegers(der, node, log)) return false;
  bool ok = appendValue(out, node->getChild(0), 0, "<RSAPublicKey><Modulus>", "</Modulus><Exponent>") &&
            appendValue(out, node->getChild(1), 0, "", "</Exponent></RSAPublicKey>");
  if (!ok) out.clear();
  return ok;
}

bool rsa_key::loadAnyXml(const XmlElem& key, LogBase& log) {
  LogContextExitor ctx(log, "loadAnyXml");
  clear();
  if (!xmlChildToMpInt(key, "*:Modulus", n, log) || !xmlChildToMpInt(key, "*:Exponent", e, log)) {
    clear();
    return false;
  }
  m_keyType = kPublic;
  // The RSAKeyValue tag is used for public keys too, so it only leads to an attempt at the private
  // values. Unless all six are read the key stays public, and the load can still succeed.
  if (key.tagMatches("*:RSAKeyValue") || key.findChild("*:P")) {
    bool all = xmlChildToMpInt(key, "*:P", p, log) && xmlChildToMpInt(key, "*:Q", q, log) &&
               xmlChildToMpInt(key, "*:DP", dP, log) && xmlChildToMpInt(key, "*:DQ", dQ, log) &&
               xmlChildToMpInt(key, "*:InverseQ", qInv, log) && xmlChildToMpInt(key, "*:D", d, log);
    if (all) m_keyType = kPrivate;
  }
  return checkLoadedValues(log);
}

bool rsa_key::loadAnyXmlText(const char* xml, LogBase& log) {
  XmlElem root;
  // Parsing comes before loadAnyXml clears the key, so malformed text leaves the present key
  // untouched.
  if (!parseSimpleXml(xml, root)) {
    log.logError("Failed to parse XML.");
    return false;
  }
  return loadAnyXml(root, log);
}

bool rsa_key::loadAnyXml(ClsXml& xml, LogBase& log) {
  StringBuffer text;
  text.setSecure(true);
  if (!xml.getXml(true, text, log)) return false;
  return loadAnyXmlText(text.getString(), log);
}

// ---- JWK ----

namespace {

bool appendJwkMember(StringBuffer& out, const char* name, Asn1* node, bool comma) {
  if (!node) return false;
  if (comma) out.appendChar(',');
  out.append("\"");
  out.append(name);
  out.append("\":\"");
  if (!node->integerToBase64Ex(true, out)) return false;
  return out.append("\"");
}

}  // namespace

bool rsa_key::toRsaPrivateKeyJwk(StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toRsaPrivateKeyJwk");
  out.secureClear();
  out.setSecure(true);
  DataBuffer der;
  Asn1Ref node;
  if (!toRsaPkcs1PrivateKeyDer(der, log) || !decodedIntegers(der, node, log)) return false;
  out.append("{\"kty\":\"RSA\"");
  const char* names[] = {"n", "e", "d", "p", "q", "dp", "dq", "qi"};
  // Child 0 is the version, hence i + 1: "n" is child 1 and "qi" child 8.
  for (int i = 0; i < 8; ++i) {
    if (!appendJwkMember(out, names[i], node->getChild(i + 1), true)) {
      out.secureClear();
      return false;
    }
  }
  return out.append("}");
}

bool rsa_key::toRsaPublicKeyJwk(StringBuffer& out, bool thumbprintForm, LogBase& log) const {
  LogContextExitor ctx(log, "toRsaPublicKeyJwk");
  out.clear();
  DataBuffer der;
  Asn1Ref node;
  if (!toRsaPkcs1PublicKeyDer(der, log) || !decodedIntegers(der, node, log)) return false;
  bool ok;
  // A JWK thumbprint is a hash over the exact text, so this form has the members in the fixed
  // order e, kty, n without white space. Any other order would give another hash.
  if (thumbprintForm) {
    out.append("{");
    ok = appendJwkMember(out, "e", node->getChild(1), false) && out.append(",\"kty\":\"RSA\"") &&
         appendJwkMember(out, "n", node->getChild(0), true);
  } else {
    out.append("{\"kty\":\"RSA\"");
    ok = appendJwkMember(out, "n", node->getChild(0), true) && appendJwkMember(out, "e", node->getChild(1), true);
  }
  if (!ok) {
    out.clear();
    return false;
  }
  return out.append("}");
}

bool rsa_key::loadAnyJwk(ClsJsonObject& jwk, LogBase& log) {
  LogContextExitor ctx(log, "loadAnyJwk");
  clear();
  if (!jsonMemberToMpInt(jwk, "n", n) || !jsonMemberToMpInt(jwk, "e", e)) {
    clear();
    log.logError("JWK is missing n or e.");
    return false;
  }
  m_keyType = kPublic;
  LogNull nolog;
  // A missing "d" is normal for a public key, so the probe logs to nolog. When "d" is there but
  // one of the six private values fails to load, the key stays public.
  if (jwk.hasMember("d", nolog)) {
    bool all = jsonMemberToMpInt(jwk, "p", p) && jsonMemberToMpInt(jwk, "q", q) && jsonMemberToMpInt(jwk, "dp", dP) &&
               jsonMemberToMpInt(jwk, "dq", dQ) && jsonMemberToMpInt(jwk, "qi", qInv) && jsonMemberToMpInt(jwk, "d", d);
    if (all) m_keyType = kPrivate;
  }
  return checkLoadedValues(log);
}

// ---- PEM ----

bool rsa_key::toRsaPrivateKeyPem(bool pkcs1, StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toRsaPrivateKeyPem");
  DataBuffer der;
  bool ok = pkcs1 ? toRsaPkcs1PrivateKeyDer(der, log) : toRsaPkcs8PrivateKeyDer(der, log);
  // The label has to name the structure inside, so it is chosen by the same flag as the DER. A
  // failed DER stops before pemEncode and leaves out as it was.
  return ok && pemEncode(pkcs1 ? "RSA PRIVATE KEY" : "PRIVATE KEY", der, out);
}

bool rsa_key::toRsaPublicKeyPem(bool pkcs1, StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toRsaPublicKeyPem");
  DataBuffer der;
  bool ok = pkcs1 ? toRsaPkcs1PublicKeyDer(der, log) : toRsaPkcs8PublicKeyDer(der, log);
  return ok && pemEncode(pkcs1 ? "RSA PUBLIC KEY" : "PUBLIC KEY", der, out);
}

}  // namespace varnok
