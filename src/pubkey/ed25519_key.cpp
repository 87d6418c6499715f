/*
 * Keeps an Ed25519 seed and its public key together and converts them to and from XML, JWK, ASN.1
 * and PEM. Each loader empties the key first; a private key then goes through setSeed, which
 * derives the public half from the seed. Where the input also carries a public half, it is
 * compared with the derived one, and a mismatch leaves the key empty. The writers check for
 * 32-byte values and write the stored bytes without deriving them again, so both buffers must be
 * changed together.
 */
#include "pubkey/ed25519_key.h"

#include <cstring>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_json_object.h"
#include "pubkey/asn1.h"
#include "pubkey/curve25519.h"
#include "pubkey/simple_xml.h"
#include "pubkey/ssh_wire.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

constexpr const char* kEd25519Oid = "1.3.101.112";
// The algorithm OID of an earlier traditional form, still read as Ed25519.
constexpr const char* kLegacyEd25519Oid = "1.3.101.110";
// The PKCS #9 friendlyName attribute, under which the key comment is written.
constexpr const char* kFriendlyNameOid = "1.2.840.113549.1.9.9.20";

// Returns false so that a check can log and leave in one statement. The number tells which check
// in loadEd25519Asn failed, so each call needs its own.
bool invalidAsn(int point, LogBase& log) {
  log.logError("Invalid ed25519 ASN.1");
  log.logDataInt("returnPoint", point);
  return false;
}

// The seed inside a private-key OCTET STRING: the DER OCTET STRING 04 20
// around it is removed when present; 32 bytes must remain.
bool unwrapSeed(const Asn1& node, DataBuffer& seed, LogBase& log) {
  seed.setSecure(true);
  if (!node.getContentBytes(seed)) return false;
  // The size is tested along with the prefix, so a bare 32-byte seed that happens to start with 04
  // 20 is left whole. Content of 34 bytes with that prefix shrinks to 32, and 33 bytes are refused
  // below.
  if (seed.getSize() == 34 && seed.byteAt(0) == 0x04 && seed.byteAt(1) == 0x20) seed.removeHead(2);
  if (seed.getSize() != 32) {
    log.logDataInt("privKeyNumBytes", static_cast<int>(seed.getSize()));
    return false;
  }
  return true;
}

// The temporary text is marked secure because the private seed passes through here too. When
// encoding fails, nothing is appended to out.
bool appendB64Url(const DataBuffer& b, StringBuffer& out) {
  StringBuffer enc;
  enc.setSecure(true);
  return encodeDB(b, "base64url", enc) && out.appendSb(enc);
}

// Checks the encoding only; the 32-byte length is left to loadAnyJwk and setPrivateChecked.
bool decodeB64Url(const StringBuffer& text, DataBuffer& out) {
  return appendEncoded(out, text.getString(), "base64url");
}

}  // namespace

_vnEd25519::_vnEd25519() {
  privateKey.setSecure(true);
}

_vnEd25519::~_vnEd25519() {
  privateKey.secureClear();
}

void _vnEd25519::clear() {
  privateKey.secureClear();
  publicKey.clear();
  clearKeyAttributes();
}

// Copies both halves as they stand, without deriving or comparing them, and then the key
// attributes.
bool _vnEd25519::copyFrom(const _vnEd25519& other) {
  privateKey.secureClear();
  privateKey.appendDb(other.privateKey);
  publicKey.clear();
  publicKey.appendDb(other.publicKey);
  copyKeyAttributes(other);
  return true;
}

bool _vnEd25519::setSeed(const unsigned char* seed32) {
  unsigned char pub[32], seed[32];
  // Derivation works on local buffers, so when it fails the key held so far is unchanged. The old
  // halves are replaced only after both new ones are ready.
  if (!ed25519PublicFromSeed(seed32, pub, seed)) return false;
  privateKey.secureClear();
  privateKey.append(seed, 32);
  std::memset(seed, 0, sizeof seed);
  publicKey.clear();
  return publicKey.append(pub, 32);
}

bool _vnEd25519::setPrivateChecked(const DataBuffer& seed, const DataBuffer& storedPublic,
                                   LogBase& log) {
  // Must come before setSeed, which takes a bare pointer and has no length to check.
  if (seed.getSize() != 32) {
    log.logError("ed25519 private key should be 32 bytes in size.");
    return false;
  }
  if (!setSeed(seed.getData())) return false;
  // An empty stored half means the input had none, and the derived one stands. By this point
  // setSeed has already filled the object, so a mismatch must clear it again.
  if (storedPublic.getSize() && !storedPublic.equals(publicKey)) {
    log.logError("The Ed25519 public key does not belong to the private key.");
    clear();
    return false;
  }
  return true;
}

bool _vnEd25519::toSshPublicKeyBlob(DataBuffer& out) const {
  out.clear();
  // Each SSH string has a four-byte length in front, so the blob is 4 + 11 + 4 + 32 = 51 bytes.
  return sshAppendString("ssh-ed25519", out) && sshAppendString(publicKey, out);
}

bool _vnEd25519::getFingerprint(StringBuffer& out, LogBase&) const {
  DataBuffer blob;
  if (!toSshPublicKeyBlob(blob)) return false;
  // The hash covers the whole SSH blob, not the bare 32-byte key.
  return sshMd5FingerprintLine("ssh-ed25519", 256, blob, out);
}

bool _vnEd25519::ed25519_loadAnyXml(const XmlElem& root, LogBase& log) {
  clear();
  DataBuffer raw;
  raw.setSecure(true);
  // Works on a copy of the element text, which is overwritten right after decoding, before the
  // result is tested, so the failing path wipes it as well.
  std::string text = root.text;
  bool decoded = appendEncoded(raw, text.c_str(), "base64");
  std::fill(text.begin(), text.end(), '\0');
  if (!decoded) {
    log.logError("Content was not properly base64 encoded.");
    return false;
  }
  // The decoded size alone decides the kind of key: 32 bytes are a public key, 64 a seed followed
  // by its public key. The element name is not looked at.
  if (raw.getSize() == 32) return publicKey.appendDb(raw);
  if (raw.getSize() != 64) {
    log.logError("Unexpected number of key bytes");
    log.logDataInt("numBytes", static_cast<int>(raw.getSize()));
    return false;
  }
  DataBuffer seed, stored;
  seed.setSecure(true);
  // The split follows the order that toEd25519PrivateKeyXml writes: bytes 0 to 31 are the seed, 32
  // to 63 the public key.
  seed.append(raw.getData(), 32);
  stored.append(raw.getData() + 32, 32);
  return setPrivateChecked(seed, stored, log);
}

bool _vnEd25519::loadAnyJwk(ClsJsonObject& jwk, LogBase& log) {
  clear();
  // Lookups use this null log because x and d may be absent, which is not in itself an error.
  LogNull nolog;
  StringBuffer crv, x, d;
  d.setSecure(true);
  if (!jwk.sbOfPath("crv", crv, nolog)) {
    log.logError("JWK crv member in OKP key is missing");
    return false;
  }
  if (!crv.equalsNoCase("Ed25519")) {
    log.logError("Unsupported OKP curve name");
    log.logDataSb("crv", crv);
    return false;
  }
  DataBuffer pub;
  if (jwk.sbOfPath("x", x, nolog) && !decodeB64Url(x, pub)) {
    log.logError("The JWK x member is not base64url.");
    return false;
  }
  // Without d the key is public, so x must supply exactly 32 bytes; a missing x leaves pub empty
  // and fails here. With d present, x is optional and serves only as a cross-check.
  if (!jwk.sbOfPath("d", d, nolog)) {
    if (pub.getSize() != 32) {
      log.logError("ed25519 public key is not 32 bytes.");
      return false;
    }
    return publicKey.appendDb(pub);
  }
  DataBuffer seed;
  seed.setSecure(true);
  if (!decodeB64Url(d, seed)) {
    log.logError("The JWK d member is not base64url.");
    return false;
  }
  return setPrivateChecked(seed, pub, log);
}

bool _vnEd25519::loadEd25519Asn(Asn1* top, StringBuffer& comment, LogBase& log) {
  comment.clear();
  clear();
  if (!top) return invalidAsn(0, log);
  Asn1* first = top->getChild(0);
  StringBuffer oid;
  // The first child tells the two layouts apart: SubjectPublicKeyInfo starts with the algorithm
  // SEQUENCE, PKCS#8 with a version INTEGER.
  if (first && first->isSequence()) {
    Asn1* alg = first->getChild(0);
    if (!alg || !alg->isOid()) return invalidAsn(1, log);
    if (!alg->getOidText(oid)) return invalidAsn(2, log);
    if (!oid.equals(kEd25519Oid)) return invalidAsn(3, log);
    Asn1* bits = top->getChild(1);
    if (!bits) return invalidAsn(4, log);
    if (!bits->isBitString()) return invalidAsn(5, log);
    DataBuffer pub;
    bits->getBitStringContent(pub);
    if (pub.getSize() != 32) {
      log.logError("ed25519 public key is not 32 bytes.");
      return false;
    }
    return publicKey.appendDb(pub);
  }
  // Children of the private form are the version (0), the algorithm (1) and the key OCTET STRING
  // (2). The version is not read, and the optional fields are found by their tags.
  Asn1* alg = top->getChild(1);
  if (!alg) return invalidAsn(6, log);
  Asn1* algOid = alg->getChild(0);
  if (!algOid || !algOid->isOid()) return invalidAsn(7, log);
  if (!algOid->getOidText(oid)) return invalidAsn(8, log);
  bool legacy = oid.equals(kLegacyEd25519Oid);
  if (!legacy && !oid.equals(kEd25519Oid)) {
    log.logDataSb("invalid_oid", oid);
    return false;
  }
  Asn1* octets = top->getChild(2);
  // The older OID shares these steps but reports its own numbers: 9 to 11 for it, 12 to 14 for the
  // current one.
  if (!octets) return invalidAsn(legacy ? 9 : 12, log);
  DataBuffer seed;
  if (!unwrapSeed(*octets, seed, log)) return invalidAsn(legacy ? 11 : 14, log);
  if (!setSeed(seed.getData())) return invalidAsn(legacy ? 10 : 13, log);
  // The older form ends with the seed, so no comment or stored public key is looked for.
  if (legacy) return true;
  // OneAsymmetricKey: [0] attributes, [1] the public key, either optional.
  for (int i = 3; i < top->numChildren(); ++i) {
    Asn1* f = top->getChild(i);
    if (f->tagClass() != kAsnContext) continue;
    if (f->tag() == 0) {
      // Goes down from the first attribute to its second child, the SET of values, and then to the
      // first value, testing each level for null. A missing level just leaves the comment empty.
      Asn1* value = f->getChild(0) ? f->getChild(0)->getChild(1) : nullptr;
      Asn1* str = value ? value->getChild(0) : nullptr;
      if (str && !str->isConstructed()) {
        comment.appendN(str->content().data(), static_cast<uint32_t>(str->content().size()));
        log.logDataSb("ed25519_key_comment", comment);
      }
      continue;
    }
    if (f->tag() != 1) continue;
    DataBuffer stored;
    f->getContentBytes(stored);
    // The [1] field is an implicitly tagged BIT STRING, whose content starts with the count of
    // unused bits. Dropping that byte turns 33 bytes into 32.
    if (stored.getSize() == 33) stored.removeHead(1);
    if (stored.getSize() != 32) return invalidAsn(15, log);
    // The seed is already stored and its public key derived, so a different stored half means the
    // file contradicts itself, and the key is emptied.
    if (!stored.equals(publicKey)) {
      log.logError("Computed ed25519 public key does not equal the PKCS8 stored public key");
      log.logDataHexDb("storedPubKey", stored);
      log.logDataHexDb("computedPubKey", publicKey);
      clear();
      return false;
    }
  }
  return true;
}

bool _vnEd25519::toEd25519PublicKeyXml(StringBuffer& out, LogBase&) const {
  out.clear();
  StringBuffer b64;
  if (publicKey.getSize() != 32 || !encodeDB(publicKey, "base64", b64)) return false;
  return out.append3("<Ed25519PublicKey>", b64.getString(), "</Ed25519PublicKey>");
}

bool _vnEd25519::toEd25519PrivateKeyXml(StringBuffer& out, LogBase& log) const {
  out.clear();
  out.setSecure(true);
  // Both halves are needed, because the element holds the 64-byte pair that the loader splits
  // again.
  if (privateKey.getSize() != 32 || publicKey.getSize() != 32) {
    log.logError("ed25519 private key should be 32 bytes in size.");
    return false;
  }
  DataBuffer both;
  both.setSecure(true);
  both.appendDb(privateKey);
  both.appendDb(publicKey);
  StringBuffer b64;
  b64.setSecure(true);
  if (!encodeDB(both, "base64", b64)) return false;
  return out.append3("<Ed25519KeyValue>", b64.getString(), "</Ed25519KeyValue>");
}

bool _vnEd25519::toEd25519PublicKeyJwk(bool thumbprintForm, StringBuffer& out, LogBase&) const {
  out.clear();
  if (publicKey.getSize() != 32) return false;
  // A JWK thumbprint hashes the members in alphabetical order without spaces, so crv, kty, x must
  // keep exactly this layout.
  out.append(thumbprintForm ? "{\"crv\":\"Ed25519\",\"kty\":\"OKP\",\"x\":\""
                            : "{\"kty\":\"OKP\",\"crv\":\"Ed25519\",\"x\":\"");
  if (!appendB64Url(publicKey, out)) {
    out.clear();
    return false;
  }
  return out.append("\"}");
}

bool _vnEd25519::toEd25519PrivateKeyJwk(StringBuffer& out, LogBase& log) const {
  out.clear();
  // Marked before any text is added, since the seed goes into this buffer as the d member.
  out.setSecure(true);
  if (privateKey.getSize() != 32 || publicKey.getSize() != 32) {
    log.logError("ed25519 private key should be 32 bytes in size.");
    return false;
  }
  out.append("{\"kty\":\"OKP\",\"crv\":\"Ed25519\",\"x\":\"");
  appendB64Url(publicKey, out);
  out.append("\",\"d\":\"");
  appendB64Url(privateKey, out);
  return out.append("\",\"use\":\"sig\"}");
}

bool _vnEd25519::toEd25519PublicKeyDer(DataBuffer& out, LogBase&) const {
  out.clear();
  if (publicKey.getSize() != 32) return false;
  Asn1Ref seq(Asn1::newSequence());
  if (!seq) return false;
  Asn1* alg = Asn1::newSequence();
  if (alg) alg->appendPart(Asn1::newOid(kEd25519Oid));
  // The finished structure is 44 bytes: a 2-byte outer header, 7 for the algorithm and 35 for the
  // BIT STRING with its unused-bits byte.
  bool built = seq->appendPart(alg) && seq->appendPart(Asn1::newBitString(publicKey.getData(), 32));
  return built && seq->encodeToDer(out);
}

bool _vnEd25519::toEd25519PrivateKeyDer(DataBuffer& out, LogBase& log) const {
  StringBuffer none;
  return toEd25519Pkcs8PrivateKeyDer(false, none, out, log);
}

bool _vnEd25519::toEd25519Pkcs8PrivateKeyDer(bool withComment, const StringBuffer& comment,
                                             DataBuffer& out, LogBase& log) const {
  out.secureClear();
  out.setSecure(true);
  if (privateKey.getSize() != 32) {
    log.logError("ed25519 private key should be 32 bytes in size.");
    return false;
  }
  // The public key is written only in the form with a comment, so the bare form needs the seed
  // alone.
  if (withComment && publicKey.getSize() != 32) {
    log.logError("ed25519 is missing the public key.");
    return false;
  }
  DataBuffer inner;
  inner.setSecure(true);
  // PKCS#8 wraps the seed twice: these two bytes are the header of the inner OCTET STRING, and the
  // outer one then holds 34 bytes. unwrapSeed takes the same two bytes off.
  inner.appendTwoBytes(0x04, 0x20);
  inner.appendDb(privateKey);
  Asn1Ref seq(Asn1::newSequence());
  if (!seq) return false;
  Asn1* alg = Asn1::newSequence();
  if (alg) alg->appendPart(Asn1::newOid(kEd25519Oid));
  // Version 1 announces the public key field that follows in the commented form; the bare form is
  // version 0.
  bool built = seq->appendPart(Asn1::newIntegerFromInt(withComment ? 1 : 0)) &&
               seq->appendPart(alg) &&
               seq->appendPart(Asn1::newOctetString(inner.getData(), inner.getSize()));
  inner.secureClear();
  if (built && withComment) {
    // Builds [0] { SEQUENCE { OID, SET { UTF8String } } }, the nesting that loadEd25519Asn walks
    // to find the comment.
    Asn1* attrs = Asn1::newContextConstructed(0);
    Asn1* attr = Asn1::newSequence();
    Asn1* set = Asn1::newSet();
    built = attrs && attr && set && attr->appendPart(Asn1::newOid(kFriendlyNameOid)) &&
            set->appendPart(Asn1::newString(kAsnUtf8String, comment.getString())) &&
            attr->appendPart(set) && attrs->appendPart(attr) && seq->appendPart(attrs);
    DataBuffer pub;
    // The zero is the unused-bits count, written by hand because the field is built as a primitive
    // with tag [1] and not through newBitString.
    pub.appendChar(0);
    pub.appendDb(publicKey);
    built =
        built && seq->appendPart(Asn1::newPrimitive(kAsnContext, 1, pub.getData(), pub.getSize()));
  }
  return finishKeyDer(seq, built, out);
}

bool _vnEd25519::toEd25519PrivateKeyPem(bool traditional, const StringBuffer& comment,
                                        StringBuffer& out, LogBase& log) const {
  DataBuffer der;
  // An empty comment gives the bare form even when traditional is false, and the traditional form
  // ignores the comment. Both carry the same PEM label.
  bool ok = traditional ? toEd25519PrivateKeyDer(der, log)
                        : toEd25519Pkcs8PrivateKeyDer(comment.length() != 0, comment, der, log);
  return ok && pemEncode("PRIVATE KEY", der, out);
}

}  // namespace varnok
