// The container's readers: DER of every key shape, password-protected DER,
// XML key values, JWK, PEM and the sniffing loaders for input of unstated
// format.
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/secure_wipe.h"
#include "data/cls_json_object.h"
#include "pubkey/asn1.h"
#include "pubkey/asn1_xml.h"
#include "pubkey/dsa_key.h"
#include "pubkey/ed25519_key.h"
#include "pubkey/pkcs8_crypt.h"
#include "pubkey/public_key.h"
#include "pubkey/public_key_ecc.h"
#include "pubkey/putty_key_reader.h"
#include "pubkey/rsa_key.h"
#include "pubkey/simple_xml.h"
#include "pubkey/traditional_pem.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

constexpr const char* kInvalidKeyAsn = "Invalid ASN.1 for public/private key";

// Lets a caller log the shared message and fail in a single return statement.
bool invalidAsn(LogBase& log) {
  log.logError(kInvalidKeyAsn);
  return false;
}

// The result says which key object to create, not which exact algorithm was named: three
// identifiers lead to the RSA kind and two to the Ed25519 kind. An identifier outside this table
// gives kKeyNone, which loadAnyAsnInner reports together with the OID text.
int kindOfAlgorithmOid(const StringBuffer& oid) {
  if (oid.equals("1.2.840.113549.1.1.1") || oid.equals("1.2.840.113549.1.1.11") ||
      oid.equals("1.2.840.113549.1.1.10"))
    return kKeyRsa;
  if (oid.equals("1.2.840.10045.2.1")) return kKeyEcc;
  if (oid.equals("1.2.840.10040.4.1")) return kKeyDsa;
  if (oid.equals("1.3.101.110") || oid.equals("1.3.101.112")) return kKeyEd25519;
  return kKeyNone;
}

void logDerXml(const DataBuffer& der, LogBase& log) {
  StringBuffer xml;
  LogNull nolog;
  if (der_to_xml(der, false, xml, nolog)) log.logDataSb("der_xml", xml);
}

// Labels are compared exactly and in full. isPrivate is written only when the label is known, so a
// caller may read it only after a true result. "CERTIFICATE" is not a key label here; loadPem2
// handles certificates in a separate step.
bool isKeyLabel(const std::string& label, bool& isPrivate) {
  static const char* const privateLabels[] = {"PRIVATE KEY",           "RSA PRIVATE KEY",
                                              "DSA PRIVATE KEY",       "EC PRIVATE KEY",
                                              "ENCRYPTED PRIVATE KEY", "OPENSSH PRIVATE KEY"};
  static const char* const publicLabels[] = {"PUBLIC KEY", "RSA PUBLIC KEY"};
  for (const char* l : privateLabels)
    if (label == l) return isPrivate = true;
  for (const char* l : publicLabels)
    if (label == l) {
      isPrivate = false;
      return true;
    }
  return false;
}

// One PEM block's key into a container.
bool loadPemBlock(PemBlock& block, XString& password, _vnPublicKey& key, LogBase& log) {
  // OpenSSH and encrypted PKCS #8 blocks are dispatched first because their loaders take the
  // password themselves. The older PEM encryption is marked on the block instead, so it has to be
  // undone before block.der can be read as plain DER.
  if (block.label == "OPENSSH PRIVATE KEY") return key.loadOpenSshKeyV1(block.der, password, log);
  if (block.label == "ENCRYPTED PRIVATE KEY") return key.loadAnyDerPw(block.der, password, log);
  if (block.encrypted && !decryptTraditionalPem(block, password, log)) return false;
  return key.loadAnyDer(block.der, log);
}

bool containsAnyNoCase(const StringBuffer& s, std::initializer_list<const char*> markers) {
  for (const char* m : markers)
    if (s.containsNoCase(m)) return true;
  return false;
}

}  // namespace

bool _vnPublicKey::loadAnyAsn(Asn1* top, LogBase& log) {
  LogContextExitor ctx(log, "loadAnyAsn");
  return loadAnyAsnInner(top, log);
}

// Tells the key shapes apart by structure alone. A shape with an algorithm identifier is
// dispatched by its OID; the shapes without one are told apart by their number of children. The
// container is cleared first, so even a null or malformed tree drops the key held before.
bool _vnPublicKey::loadAnyAsnInner(Asn1* top, LogBase& log) {
  clear();
  if (!top) return false;
  Asn1* first = top->getChild(0);
  Asn1* second = top->getChild(1);
  if (!top->isSequence() || !first || !second) return invalidAsn(log);
  // SubjectPublicKeyInfo starts with the algorithm SEQUENCE, while PKCS #8 puts an INTEGER version
  // before it. In a PKCS #1 key two INTEGERs come first, so algId stays null and the child count
  // decides further down.
  Asn1* algId = nullptr;
  if (first->isSequence())
    algId = first;
  else if (first->isInteger() && second->isSequence())
    algId = second;
  if (algId) {
    Asn1* oidNode = algId->getChild(0);
    if (!oidNode || !oidNode->isOid()) {
      log.logError("No PKCS8 \tAlgorithmIdentifier");
      return invalidAsn(log);
    }
    StringBuffer oid;
    if (!oidNode->getOidText(oid)) {
      log.logError("Failed to get OID.");
      return invalidAsn(log);
    }
    int kind = kindOfAlgorithmOid(oid);
    if (kind == kKeyNone) {
      log.logError("Unrecognized PKCS8 OID.");
      log.logDataSb("oid", oid);
      return invalidAsn(log);
    }
    if (!newKeyOfType(kind, log)) return false;
    bool ok = false;
    // The non-null member is the object newKeyOfType made for this kind, so it selects the loader.
    // Each loader gets the whole tree, not just the inner key, because the algorithm parameters
    // sit beside it.
    if (m_rsa) ok = m_rsa->loadRsaPkcs8Asn(top, log);
    if (m_dsa) ok = m_dsa->loadDsaPkcs8Asn(top, log);
    if (m_ecc) ok = ecckey::loadAsn(*m_ecc, top, log);
    if (m_ed25519) ok = m_ed25519->loadEd25519Asn(top, m_comment, log);
    if (!ok) {
      // Without this a rejected key would leave its partly filled object in the container.
      clear();
      return invalidAsn(log);
    }
    return true;
  }
  if (!first->isInteger()) return invalidAsn(log);
  // Traditional forms by size: six INTEGERs are a DSA private key (version, p, q, g, y, x), two
  // are an RSA public key (n, e), and nine or more an RSA private key with its CRT values.
  int n = top->numChildren();
  if (n == 6) return newKeyOfType(kKeyDsa, log) && m_dsa->loadDsaPkcs1Asn(top, log);
  if (n == 2 || n >= 9) return newKeyOfType(kKeyRsa, log) && m_rsa->loadRsaPkcs1Asn(top, log);
  // What is left can only be a SEC1 EC private key, whose version is 1. For example, a sequence of
  // four children starting with INTEGER 1 goes to the ECC loader, while one starting with INTEGER
  // 0 is refused.
  int32_t version = 0;
  if (!first->getInt(version) || version != 1) return invalidAsn(log);
  return newKeyOfType(kKeyEcc, log) && ecckey::loadAsn(*m_ecc, top, log);
}

bool _vnPublicKey::loadAnyDer(const DataBuffer& der, LogBase& log) {
  LogContextExitor ctx(log, "loadAnyDer");
  clear();
  uint32_t used = 0;
  Asn1Ref top(DecodeToAsn(der.getData(), der.getSize(), used, log));
  if (!top) return false;
  if (loadAnyAsnInner(top.get(), log)) return true;
  logDerXml(der, log);
  return false;
}

bool _vnPublicKey::loadAnyDerPw(const DataBuffer& der, XString& password, LogBase& log) {
  LogContextExitor ctx(log, "loadAnyDerPw");
  clear();
  // Exactly 32 bytes are taken as a bare EC private scalar, with no attempt at ASN.1. The password
  // then serves as a curve selector: "bitcoin" or "secp256k1" in any letter case picks secp256k1,
  // and other text, the empty password included, gives P-256.
  if (der.getSize() == 32) {
    bool k1 =
        equalsIgnoreCaseUtf8(password, "bitcoin") || equalsIgnoreCaseUtf8(password, "secp256k1");
    if (newKeyOfType(kKeyEcc, log) && ecckey::loadPrivateRaw(*m_ecc, der, k1, log)) return true;
    clear();
    return false;
  }
  // Input that is not DER is an expected case here, since longer bare scalars are tried below, so
  // the decoder's messages are dropped.
  LogNull nolog;
  uint32_t used = 0;
  Asn1Ref top(DecodeToAsn(der.getData(), der.getSize(), used, nolog));
  // The encryption wrapper is recognized from its structure, and the decrypted bytes go back
  // through loadAnyDer, so the inner key may be of any kind that loader knows.
  if (top && isPkcs8Encrypted(top.get())) {
    DataBuffer plain;
    int failPoint = 0;
    if (!pkcs8_decrypt(top.get(), password, plain, failPoint, log)) {
      log.logDataInt("failPoint", failPoint);
      return false;
    }
    return loadAnyDer(plain, log);
  }
  if (top) {
    if (loadAnyAsnInner(top.get(), log)) return true;
    logDerXml(der, log);
    return false;
  }
  // The scalar sizes of P-384 (48 bytes) and P-521 (66 bytes). Unlike the 32-byte case, these are
  // tried only after ASN.1 decoding has failed, so a real DER structure of that length is still
  // read as DER.
  if (der.getSize() == 48 || der.getSize() == 66) {
    if (newKeyOfType(kKeyEcc, log) && ecckey::loadPrivateRaw(*m_ecc, der, false, log)) return true;
    clear();
  }
  return false;
}

bool _vnPublicKey::loadAnyXml(const StringBuffer& xml, LogBase& log) {
  LogContextExitor ctx(log, "loadAnyXml");
  clear();
  XmlElem root;
  if (!parseSimpleXml(xml.getString(), root)) {
    log.logError("Failed to load XML");
    return false;
  }
  // Only the root element's tag selects the key kind. A key element nested inside some other
  // document element is therefore not found and ends in the error below.
  if (root.tagMatches("*:RSAKeyValue") || root.tagMatches("*:RSAPublicKey"))
    return newKeyOfType(kKeyRsa, log) && m_rsa->loadAnyXml(root, log);
  if (root.tagMatches("*:DSAKeyValue") || root.tagMatches("*:DSAPublicKey"))
    return newKeyOfType(kKeyDsa, log) && m_dsa->loadAnyXml(root, log);
  if (root.tagMatches("*:ECKeyValue") || root.tagMatches("*:ECCKeyValue") ||
      root.tagMatches("*:ECCPublicKey"))
    return newKeyOfType(kKeyEcc, log) && ecckey::loadXml(*m_ecc, root, log);
  if (root.tagMatches("*:Ed25519KeyValue") || root.tagMatches("*:Ed25519PublicKey"))
    return newKeyOfType(kKeyEd25519, log) && m_ed25519->ed25519_loadAnyXml(root, log);
  // The text itself is not logged: it may hold a private key.
  log.logError("Unrecognized key XML.");
  log.logData("rootTag", root.name.c_str());
  return false;
}

bool _vnPublicKey::loadAnyJwk(const StringBuffer& json, LogBase& log) {
  LogContextExitor ctx(log, "loadAnyJwk");
  if (log.verbose()) log.logInfo("Loading a JWK...");
  clear();
  ClsJsonObject* jwk = ClsJsonObject::createNewCls();
  if (!jwk) return false;
  // Drops the reference on every return path below. It is set up only after the null test because
  // the destructor uses the pointer unconditionally.
  struct Release {
    ClsJsonObject* p;
    ~Release() { p->decRefCount(); }
  } release{jwk};
  DataBuffer text;
  // Set before the text is copied in, since a JWK may carry private members.
  text.setSecure(true);
  text.appendSb(json);
  if (!jwk->loadJsonDb(text, log)) {
    log.logError("Failed to load JSON.");
    return false;
  }
  LogNull nolog;
  StringBuffer kty;
  if (!jwk->sbOfPath("kty", kty, nolog)) {
    log.logError("kty member is missing.");
    return false;
  }
  if (kty.equals("RSA")) return newKeyOfType(kKeyRsa, log) && m_rsa->loadAnyJwk(*jwk, log);
  if (kty.equals("EC")) return newKeyOfType(kKeyEcc, log) && ecckey::loadJwk(*m_ecc, *jwk, log);
  // OKP is a family of curves in JWK, so the kty value alone does not settle the curve; the loader
  // is handed the whole object.
  if (kty.equals("OKP")) return newKeyOfType(kKeyEd25519, log) && m_ed25519->loadAnyJwk(*jwk, log);
  log.logError("Unsupported JWK key type.");
  log.logDataSb("kty", kty);
  return false;
}

// The "Bag Attributes" and "Key Attributes" lines between the previous block
// and the first block of this label.
void _vnPublicKey::applyPemAttributeLines(const char* text, const std::string& label,
                                          LogBase& log) {
  const std::string all = text ? text : "";
  const size_t begin = all.find("-----BEGIN " + label);
  if (begin == std::string::npos) return;
  // The search runs backwards from the BEGIN line. With a certificate block ahead of the key, the
  // gap starts at that certificate's END line, so attributes printed before the certificate are
  // left out; with no earlier block it starts at the top of the text.
  size_t prevEnd = all.rfind("-----END", begin);
  const size_t from = prevEnd == std::string::npos ? 0 : prevEnd;
  const std::string gap = all.substr(from, begin - from);
  size_t bag = gap.find("Bag Attributes");
  size_t keyAttrs = gap.find("Key Attributes");
  // Both pointers lead into gap and run to its end, so when the bag attributes come first, their
  // reader also receives the key attribute lines that follow.
  if (bag != std::string::npos) readPemBagAttributes(gap.c_str() + bag, m_attributes);
  if (keyAttrs != std::string::npos) setKeyAttributes(gap.c_str() + keyAttrs, log);
}

// The SubjectPublicKeyInfo of an X.509 certificate's DER: the seventh item
// of the TBSCertificate, or the sixth when the version is absent.
bool _vnPublicKey::loadCertificatePublicKey(const DataBuffer& certDer, LogBase& log) {
  uint32_t used = 0;
  if (certDer.getSize() == 0) return false;
  Asn1Ref cert(Asn1::decode(certDer.getData(), certDer.getSize(), used, log));
  Asn1* tbs = cert && cert->isSequence() ? cert->getChild(0) : nullptr;
  Asn1* first = tbs && tbs->isSequence() ? tbs->getChild(0) : nullptr;
  if (!first) return false;
  // The optional version is the only leading item with a context tag. With it, the items are
  // version, serial, signature, issuer, validity, subject and key, so the key has index 1 + 5 = 6;
  // without it, the index is 5.
  const int offset = first->tagClass() == kAsnContext ? 1 : 0;
  Asn1* spki = tbs->getChild(offset + 5);
  DataBuffer der;
  // The subtree is encoded again so that it can take the ordinary loadAnyDer path, where its
  // leading SEQUENCE marks it as a key with an algorithm identifier.
  if (!spki || !spki->isSequence() || !spki->encodeToDer(der)) return false;
  return loadAnyDer(der, log);
}

bool _vnPublicKey::loadPem2(bool wantPrivate, XString& password, XString& text, LogBase& log) {
  LogContextExitor ctx(log, "loadPem2");
  std::vector<std::unique_ptr<PemBlock>> blocks;
  if (!parsePemBlocks(text.getUtf8(), blocks, log)) {
    log.logError("Failed to load PEM");
    return false;
  }
  // The first valid private key; for a public key the first public key, else
  // the public half of the first private key.
  for (int pass = 0; pass < 2; ++pass) {
    // A request for a private key looks at private labels in pass 0 and stops after that pass. A
    // request for a public key looks at public labels in pass 0 and at private ones in pass 1.
    bool wantPrivateBlock = wantPrivate || pass == 1;
    for (auto& bp : blocks) {
      PemBlock& b = *bp;
      bool isPrivate = false;
      if (!isKeyLabel(b.label, isPrivate) || isPrivate != wantPrivateBlock) continue;
      // Each block is loaded into a container of its own, so a block that is damaged or has the
      // wrong password is skipped without touching this key, and the search goes on.
      _vnPublicKey loaded;
      if (!loadPemBlock(b, password, loaded, log)) continue;
      if (wantPrivate && !loaded.isPrivateKey()) continue;
      if (!copyFromPubKey(loaded, log)) return false;
      if (isPrivate) applyPemAttributeLines(text.getUtf8(), b.label, log);
      return true;
    }
    if (wantPrivate) break;
  }
  // A certificate is a source of its public key.
  for (auto& bp : blocks) {
    // Certificates come last: in a bundle of certificate and private key, a request for the public
    // key is met from the private key block, and the certificate is used only if no key block
    // loads.
    if (wantPrivate || bp->label != "CERTIFICATE") continue;
    if (loadCertificatePublicKey(bp->der, log)) return true;
  }
  log.logError(wantPrivate ? "Failed to find a valid private key."
                           : "Failed to find a valid public key.");
  return false;
}

bool _vnPublicKey::loadPem(bool wantPrivate, XString& text, LogBase& log) {
  LogContextExitor ctx(log, "loadPem");
  XString comment;
  const StringBuffer& sb = text.getUtf8Sb();
  if (sb.contains("BEGIN SSH")) return loadRfc4716PublicKey(text, comment, log);
  if (sb.contains("ssh-dss") || sb.contains("ssh-rsa"))
    return loadOpenSshPublicKey(text, comment, log);
  // With no password to offer, encrypted blocks are tried with an empty one.
  XString empty;
  return loadPem2(wantPrivate, empty, text, log);
}

bool _vnPublicKey::loadAnyStringBase64(XString& text, LogBase& log) {
  DataBuffer der;
  der.setSecure(true);
  if (!appendEncoded(der, text.getUtf8(), "base64")) return false;
  log.logDataInt("szDer", static_cast<int>(der.getSize()));
  uint32_t n = der.getSize();
  // These are the sizes of uncompressed EC points: a leading byte 4, then x and y. That gives 1 +
  // 2*32 = 65, 1 + 2*48 = 97 and 1 + 2*66 = 133. DER is still tried first, quietly, because the
  // size and first byte alone do not prove a point.
  if ((n == 65 || n == 97 || n == 133) && der.byteAt(0) == 4) {
    LogNull nolog;
    if (loadAnyDer(der, nolog)) return true;
    return loadEccPublicRaw(der, log);
  }
  return loadAnyDer(der, log);
}

// The first marker found decides the reader and its result is final; there is no second attempt
// with another format. JSON is tested before XML so that a JWK whose key id happens to contain
// "PublicKey" still reaches the JWK loader.
bool _vnPublicKey::loadAnyString(bool wantPrivate, XString& text, LogBase& log) {
  LogContextExitor ctx(log, "loadAnyString");
  const StringBuffer& sb = text.getUtf8Sb();
  XString comment;
  // Four dashes are enough, which covers both the five of PEM and the four of the RFC 4716 SSH
  // header.
  if (sb.containsNoCase("BEGIN") && sb.contains("----")) return loadPem(wantPrivate, text, log);
  if (sb.contains("\"kty\"")) return loadAnyJwk(sb, log);
  if (containsAnyNoCase(sb, {"KeyValue", "PublicKey"})) return loadAnyXml(sb, log);
  if (sb.contains("PuTTY-User-Key-File")) return loadPuttyKey(wantPrivate, sb, "", log);
  if (sb.contains("ssh-dss") || sb.contains("ssh-rsa") || sb.contains("ssh-ed25519") ||
      sb.contains("ecdsa-sha2-"))
    return loadOpenSshPublicKey(text, comment, log);
  return loadAnyStringBase64(text, log);
}

bool _vnPublicKey::loadPuttyKey(bool wantPrivate, const StringBuffer& text, const char* password,
                                LogBase& log) {
  clear();
  std::string pass(password ? password : "");
  // The result is held in a variable so that the local copy of the passphrase can be wiped on
  // success and failure alike. A null password becomes an empty one.
  bool ok = readPuttyKeyFile(std::string_view(text.getString(), text.getSize()), pass, !wantPrivate,
                             *this, log);
  secureWipe(pass.data(), pass.size());
  return ok;
}

bool _vnPublicKey::loadAnyStringPw(bool wantPrivate, XString& text, XString& password,
                                   LogBase& log) {
  LogContextExitor ctx(log, "loadAnyString");
  const StringBuffer& sb = text.getUtf8Sb();
  XString comment;
  // Goes straight to loadPem2, because loadPem takes no password and would try an empty one.
  if (sb.containsNoCase("BEGIN")) return loadPem2(wantPrivate, password, text, log);
  if (containsAnyNoCase(sb, {"KeyValue", "PublicKey"})) return loadAnyXml(sb, log);
  if (sb.contains("PuTTY-User-Key-File"))
    return loadPuttyKey(wantPrivate, sb, password.getUtf8(), log);
  if (sb.contains("ssh-dss") || sb.contains("ssh-rsa") || sb.contains("ssh-ed25519") ||
      sb.contains("ecdsa-sha2-"))
    return loadOpenSshPublicKey(text, comment, log);
  DataBuffer der;
  der.setSecure(true);
  if (!appendEncoded(der, sb.getString(), "base64")) return false;
  return loadAnyDer(der, log);
}

bool _vnPublicKey::loadAnyFormat(bool wantPrivate, const DataBuffer& bytes, LogBase& log) {
  LogContextExitor ctx(log, "loadAnyFormat");
  XString text;
  text.setSecureX(true);
  StringBuffer raw;
  raw.setSecure(true);
  raw.appendDataBuffer(bytes);
  // Bound while text is still empty; the marker tests below rely on it referring to the buffer
  // that setFromSbUtf8 fills.
  const StringBuffer& sb = text.getUtf8Sb();
  // A zero byte rules out text even where the bytes are valid UTF-8, which keeps binary DER away
  // from the marker search.
  bool isText = raw.isValidUtf8() && !bytes.containsChar(0);
  if (isText) {
    text.setFromSbUtf8(raw);
    XString comment;
    if (sb.containsNoCase("BEGIN")) return loadPem(wantPrivate, text, log);
    if (sb.containsNoCase("KeyValue")) return loadAnyXml(sb, log);
    if (sb.containsNoCase("PublicKey")) return loadAnyXml(sb, log);
    if (sb.containsNoCase("\"kty\"")) return loadAnyJwk(sb, log);
    if (sb.contains("PuTTY-User-Key-File")) return loadPuttyKey(wantPrivate, sb, "", log);
    if (sb.contains("ssh-dss") || sb.contains("ssh-rsa") || sb.contains("ssh-ed25519") ||
        sb.contains("ecdsa-"))
      return loadOpenSshPublicKey(text, comment, log);
  }
  // Plain 7-bit input without a marker is probably base64. Errors are dropped on this attempt
  // because the raw bytes get their own try below.
  if (bytes.is7bit(0)) {
    DataBuffer der;
    der.setSecure(true);
    if (!appendEncoded(der, raw.getString(), "base64")) return false;
    LogNull nolog;
    if (loadAnyDer(der, nolog)) return true;
  }
  // Also reached by 7-bit input whose decoded form was no key, as short binary DER can consist of
  // bytes below 0x80 only.
  return loadAnyDer(bytes, log);
}

bool _vnPublicKey::loadAnyOptionalPw(bool wantPrivate, const DataBuffer& bytes, XString& password,
                                     LogBase& log) {
  LogContextExitor ctx(log, "loadAnyOptionalPw");
  StringBuffer raw;
  raw.setSecure(true);
  raw.appendDataBuffer(bytes);
  if (raw.isValidUtf8() &&
      containsAnyNoCase(raw, {"BEGIN", "KeyValue", "PublicKey", "PuTTY-User-Key-File", "ssh-dss",
                              "ssh-rsa", "ssh-ed25519"})) {
    XString text;
    text.setSecureX(true);
    text.setFromSbUtf8(raw);
    return loadAnyStringPw(wantPrivate, text, password, log);
  }
  // loadAnyDerPw also accepts bare private scalars, which loadAnyFormat does not, so from here
  // such a scalar is recognized only when a password is given.
  if (!password.isEmpty() && !raw.isValidUtf8()) return loadAnyDerPw(bytes, password, log);
  return loadAnyFormat(wantPrivate, bytes, log);
}

bool _vnPublicKey::loadEccPublicRaw(const DataBuffer& point, LogBase& log) {
  LogContextExitor ctx(log, "loadEccPublicRaw");
  clear();
  // The short circuit matters: m_ecc may be dereferenced only once newKeyOfType has succeeded.
  return newKeyOfType(kKeyEcc, log) && ecckey::loadPublicRaw(*m_ecc, point, log);
}

}  // namespace varnok
