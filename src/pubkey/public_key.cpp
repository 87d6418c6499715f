/*
 * Holds at most one key, of one of four kinds, and passes requests on to the code for that kind.
 * The four owning pointers serve as the tag: whichever is non-null decides the kind, and the
 * setters here run clear() before setting one, so two are not held together. Private writers first
 * require isPrivateKey(), and the combined toKey writers use that same test to choose between
 * private and public output. Elliptic curve keys are reached through the ecckey functions, the
 * other kinds by direct method calls.
 */
#include "pubkey/public_key.h"

#include <new>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "crypto/hash_util.h"
#include "pubkey/dsa.h"
#include "pubkey/dsa_key.h"
#include "pubkey/ed25519_key.h"
#include "pubkey/pkcs8_crypt.h"
#include "pubkey/public_key_ecc.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"
#include "pubkey/traditional_pem.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

bool noPublicKey(LogBase& log) {
  log.logError("No public key.");
  return false;
}

// The private writers' refusal of a public key: only logged when verbose.
bool notPrivate(const char* text, LogBase& log) {
  if (log.verbose()) log.logError(text);
  return false;
}

bool base64Of(const mp_int& v, StringBuffer& out) {
  DataBuffer bytes;
  return mpIntToUnsignedBytes(v, bytes) && encodeDB(bytes, "base64", out);
}

}  // namespace

_vnPublicKey::_vnPublicKey() = default;

_vnPublicKey::~_vnPublicKey() {
  clear();
}

_vnPublicKey* _vnPublicKey::newPublicKey() {
  return new (std::nothrow) _vnPublicKey();
}

// The container owns the key object, so pointers obtained earlier from rsa(), dsa(), ecc() or
// ed25519() dangle after this call. Resetting the members to null keeps a later clear(), such as
// the destructor's, from deleting twice.
void _vnPublicKey::clear() {
  delete m_rsa;
  delete m_dsa;
  deleteEccKey(m_ecc);
  delete m_ed25519;
  m_rsa = nullptr;
  m_dsa = nullptr;
  m_ecc = nullptr;
  m_ed25519 = nullptr;
  m_comment.clear();
}

// The old key is gone even when the call fails: an unknown code such as 4 ends in the default
// branch with an empty container. After success isEmpty() is already false although the new key
// holds no values yet, so the caller has to fill it.
bool _vnPublicKey::newKeyOfType(int keyType, LogBase& log) {
  clear();
  switch (keyType) {
    case kKeyRsa:
      m_rsa = rsa_key::createNewObject();
      return m_rsa != nullptr;
    case kKeyDsa:
      m_dsa = dsa_key::createNewObject();
      return m_dsa != nullptr;
    case kKeyEcc:
      m_ecc = ecckey::newKey();
      if (!m_ecc) log.logError("Failed to create an ECC key.");
      return m_ecc != nullptr;
    case kKeyEd25519:
      m_ed25519 = new (std::nothrow) _vnEd25519();
      return m_ed25519 != nullptr;
    default:
      return false;
  }
}

bool _vnPublicKey::isEmpty() const {
  return !m_rsa && !m_dsa && !m_ecc && !m_ed25519;
}

bool _vnPublicKey::isPrivateKey() const {
  if (m_rsa) return m_rsa->isPrivate();
  if (m_dsa) return m_dsa->isPrivate();
  if (m_ecc) return ecckey::isPrivate(*m_ecc);
  if (m_ed25519) return m_ed25519->isPrivate();
  return false;
}

int _vnPublicKey::getKeyType() const {
  if (m_rsa) return kKeyRsa;
  if (m_dsa) return kKeyDsa;
  if (m_ecc) return kKeyEcc;
  if (m_ed25519) return kKeyEd25519;
  return kKeyNone;
}

void _vnPublicKey::logKeyType(LogBase& log) const {
  // Indexed by the KeyType codes, so the order matters: the second "None" fills the slot of code 4
  // and lets kKeyEd25519, which is 5, reach "EDDSA". A new code needs an entry here, or the lookup
  // runs past the end.
  static const char* const names[] = {"None", "RSA", "DSA", "ECDSA", "None", "EDDSA"};
  log.logData("keyType", names[getKeyType()]);
}

int _vnPublicKey::getBitLength() const {
  if (m_rsa) return m_rsa->getModulusBitLen();
  if (m_dsa) return static_cast<int>(mpIntBitCount(m_dsa->p));
  if (m_ecc) return ecckey::bitLength(*m_ecc);
  if (m_ed25519) return 256;
  return 0;
}

bool _vnPublicKey::getFingerprint(StringBuffer& out, LogBase& log) const {
  out.clear();
  if (m_rsa) return Rsa2::sshRsaFingerprint(*m_rsa, out, log);
  if (m_dsa) return sshDssFingerprint(*m_dsa, out, log);
  if (m_ecc) return ecckey::fingerprint(*m_ecc, out, log);
  if (m_ed25519) return m_ed25519->getFingerprint(out, log);
  return false;
}

// The text is built from public values alone, so a private key and its public counterpart give the
// same one: the modulus for RSA, the point coordinates for EC, the fingerprint for DSA and the
// public key bytes for Ed25519.
bool _vnPublicKey::getKeyIdText(StringBuffer& out, LogBase& log) const {
  out.clear();
  if (m_rsa) return base64Of(m_rsa->n, out);
  if (m_ecc) return ecckey::keyIdText(*m_ecc, out, log);
  if (m_dsa) return getFingerprint(out, log);
  if (m_ed25519) return encodeDB(m_ed25519->publicKey, "base64", out);
  return false;
}

// The source must be another container, because clear() deletes this one's key before anything is
// read. Attributes are taken over before the kind is checked, so they are replaced even when the
// source is empty and the call returns false.
bool _vnPublicKey::copyFromPubKey(const _vnPublicKey& source, LogBase& log) {
  clear();
  m_attributes.copyFrom(source.m_attributes);
  int type = source.getKeyType();
  if (type == kKeyNone) {
    log.logError("Not a recognized key type...");
    return false;
  }
  if (!newKeyOfType(type, log)) return false;
  // newKeyOfType has set exactly one pointer, of the kind that source holds, so just one of these
  // copies runs and its source pointer is not null. The comment comes last because newKeyOfType
  // clears it, and it is taken over only after a successful copy.
  bool ok = false;
  if (m_rsa) ok = m_rsa->copyFrom(*source.m_rsa);
  if (m_dsa) ok = m_dsa->copyFrom(*source.m_dsa);
  if (m_ecc) ok = ecckey::copy(*source.m_ecc, *m_ecc, log);
  if (m_ed25519) ok = m_ed25519->copyFrom(*source.m_ed25519);
  if (ok) m_comment.setSb(source.m_comment);
  return ok;
}

bool _vnPublicKey::copyRsaTo(rsa_key& out, LogBase&) const {
  return m_rsa && out.copyFrom(*m_rsa);
}

bool _vnPublicKey::copyDsaTo(dsa_key& out, LogBase&) const {
  return m_dsa && out.copyFrom(*m_dsa);
}

bool _vnPublicKey::copyEccTo(_vnEccKey& out, LogBase& log) const {
  return m_ecc && ecckey::copy(*m_ecc, out, log);
}

// The previous key is dropped before the pointers are checked, so a null argument leaves the
// container empty. The arguments must not point into the key held here, whose memory is freed
// before the bytes are copied.
bool _vnPublicKey::setEd25519Private(const unsigned char* public32, const unsigned char* private32,
                                     const char* comment) {
  clear();
  if (!public32 || !private32) return false;
  if (comment) m_comment.setString(comment);
  m_ed25519 = new (std::nothrow) _vnEd25519();
  if (!m_ed25519) return false;
  m_ed25519->privateKey.append(private32, 32);
  return m_ed25519->publicKey.append(public32, 32);
}

bool _vnPublicKey::setEd25519Public(const unsigned char* public32, const char* comment) {
  clear();
  if (!public32) return false;
  if (comment) m_comment.setString(comment);
  m_ed25519 = new (std::nothrow) _vnEd25519();
  return m_ed25519 && m_ed25519->publicKey.append(public32, 32);
}

bool _vnPublicKey::appendKeyAttributes(StringBuffer& out, LogBase& log) const {
  if (m_rsa) return m_rsa->keyAttributesToText(out, log);
  if (m_dsa) return m_dsa->keyAttributesToText(out, log);
  if (m_ecc) return ecckey::keyBase(*m_ecc).keyAttributesToText(out, log);
  if (m_ed25519) return m_ed25519->keyAttributesToText(out, log);
  return true;
}

bool _vnPublicKey::setKeyAttributes(const char* text, LogBase& log) {
  if (!text) return true;
  if (m_rsa) return m_rsa->setKeyAttributes(text, log);
  if (m_dsa) return m_dsa->setKeyAttributes(text, log);
  if (m_ecc) return ecckey::keyBase(*m_ecc).setKeyAttributes(text, log);
  if (m_ed25519) return m_ed25519->setKeyAttributes(text, log);
  return true;
}

// ---- Writers ----

bool _vnPublicKey::toPubKeyDer(bool pkcs1, DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toPubKeyDer");
  out.clear();
  // The pkcs1 flag changes the result for RSA only: the DSA and Ed25519 writers are not given it,
  // and ecckey::toPublicDer ignores it.
  if (m_rsa)
    return pkcs1 ? m_rsa->toRsaPkcs1PublicKeyDer(out, log)
                 : m_rsa->toRsaPkcs8PublicKeyDer(out, log);
  if (m_dsa) return m_dsa->toDsaPkcs8PublicKeyDer(out, log);
  if (m_ecc) return ecckey::toPublicDer(*m_ecc, pkcs1, out, log);
  if (m_ed25519) return m_ed25519->toEd25519PublicKeyDer(out, log);
  return noPublicKey(log);
}

bool _vnPublicKey::toPrivKeyDer(bool pkcs1, DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toPrivKeyDer");
  // The buffer is marked secure before any private byte is written to it, and its old content is
  // cleared even if the call then fails because the key is public.
  out.setSecure(true);
  out.secureClear();
  if (!isPrivateKey()) return notPrivate("This is a public key, not a private key...", log);
  if (m_rsa)
    return pkcs1 ? m_rsa->toRsaPkcs1PrivateKeyDer(out, log)
                 : m_rsa->toRsaPkcs8PrivateKeyDer(out, log);
  if (m_dsa)
    return pkcs1 ? m_dsa->toDsaPkcs1PrivateKeyDer(out, log)
                 : m_dsa->toDsaPkcs8PrivateKeyDer(out, log);
  if (m_ecc) return ecckey::toPrivateDer(*m_ecc, pkcs1, out, log);
  // Only Ed25519 is left here: isPrivateKey() returned true, so some pointer is set, and the other
  // three are ruled out. The private PEM and XML writers end the same way, so a new key kind needs
  // its own branch before these final calls.
  if (pkcs1) return m_ed25519->toEd25519PrivateKeyDer(out, log);
  return m_ed25519->toEd25519Pkcs8PrivateKeyDer(m_comment.length() != 0, m_comment, out, log);
}

bool _vnPublicKey::toKeyDer(bool pkcs1, DataBuffer& out, LogBase& log) const {
  return isPrivateKey() ? toPrivKeyDer(pkcs1, out, log) : toPubKeyDer(pkcs1, out, log);
}

bool _vnPublicKey::toPublicKeyPem(bool pkcs1, StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toPublicKeyPem");
  if (m_rsa) return m_rsa->toRsaPublicKeyPem(pkcs1, out, log);
  if (m_dsa) return m_dsa->toDsaPublicKeyPem(out, log);
  if (m_ecc) return ecckey::toPublicPem(*m_ecc, pkcs1, out, log);
  if (m_ed25519) {
    DataBuffer der;
    return m_ed25519->toEd25519PublicKeyDer(der, log) && pemEncode("PUBLIC KEY", der, out);
  }
  return noPublicKey(log);
}

bool _vnPublicKey::toPrivateKeyPem(bool pkcs1, StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toPrivateKeyPem");
  out.setSecure(true);
  // Emptiness is checked first because isPrivateKey() is false for an empty container too, and the
  // log would otherwise speak of a key that is not private.
  if (isEmpty()) return noPublicKey(log);
  if (!isPrivateKey()) {
    log.logError("Not a private key.");
    return false;
  }
  if (m_rsa) return m_rsa->toRsaPrivateKeyPem(pkcs1, out, log);
  if (m_dsa) return m_dsa->toDsaPrivateKeyPem(pkcs1, out, log);
  if (m_ecc) return ecckey::toPrivatePem(*m_ecc, pkcs1, out, log);
  return m_ed25519->toEd25519PrivateKeyPem(pkcs1, m_comment, out, log);
}

bool _vnPublicKey::toKeyPem(bool pkcs1, StringBuffer& out, LogBase& log) const {
  return isPrivateKey() ? toPrivateKeyPem(pkcs1, out, log) : toPublicKeyPem(pkcs1, out, log);
}

bool _vnPublicKey::toPrivateKeyEncryptedPem(bool pkcs1, XString& password, int pbeCipher,
                                            int pbeKeyBits, int pbeIvLength, StringBuffer& out,
                                            LogBase& log) const {
  LogContextExitor ctx(log, "toPrivateKeyEncryptedPem");
  out.setSecure(true);
  if (!isPrivateKey()) {
    log.logError("Not a private key.");
    return false;
  }
  // The traditional form knows only RSA and DSA keys; the others go to PKCS#8.
  bool traditional = pkcs1 && (m_rsa || m_dsa);
  DataBuffer der;
  // One flag selects both the inner DER and the PEM wrapping, since the two must agree. An RSA key
  // with pkcs1 set gives PKCS#1 DER under "RSA"; an EC key with pkcs1 set has traditional false
  // and becomes encrypted PKCS#8, the only path that uses the pbe arguments.
  if (!toPrivKeyDer(traditional, der, log)) return false;
  if (traditional)
    return writeTraditionalEncryptedPem(m_dsa ? "DSA" : "RSA", der, password, out, log);
  DataBuffer enc;
  if (!getPkcs8Encrypted(der, password, pbeCipher, pbeKeyBits, pbeIvLength, enc, log)) return false;
  return pemEncode("ENCRYPTED PRIVATE KEY", enc, out);
}

bool _vnPublicKey::toPubKeyXml(StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toPubKeyXml");
  out.clear();
  if (m_rsa) return m_rsa->toRsaPublicKeyXml(out, log);
  if (m_dsa) return m_dsa->toDsaKeyXml(false, out, log);
  if (m_ecc) return ecckey::toPublicXml(*m_ecc, out, log);
  if (m_ed25519) return m_ed25519->toEd25519PublicKeyXml(out, log);
  return noPublicKey(log);
}

bool _vnPublicKey::toPrivKeyXml(StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toPrivKeyXml");
  out.clear();
  out.setSecure(true);
  if (!isPrivateKey()) return notPrivate("This is a public key, not a private key.", log);
  if (m_rsa) return m_rsa->toRsaPrivateKeyXml(out, log);
  if (m_dsa) return m_dsa->toDsaKeyXml(true, out, log);
  if (m_ecc) return ecckey::toPrivateXml(*m_ecc, out, log);
  return m_ed25519->toEd25519PrivateKeyXml(out, log);
}

bool _vnPublicKey::toKeyXml(StringBuffer& out, LogBase& log) const {
  return isPrivateKey() ? toPrivKeyXml(out, log) : toPubKeyXml(out, log);
}

bool _vnPublicKey::toPubKeyJwk(bool thumbprintForm, StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toPubKeyJwk");
  out.clear();
  if (m_rsa) return m_rsa->toRsaPublicKeyJwk(out, thumbprintForm, log);
  if (m_dsa) {
    log.logError("JWK format for DSA is not yet defined.");
    return false;
  }
  if (m_ecc) return ecckey::toPublicJwk(*m_ecc, thumbprintForm, out, log);
  if (m_ed25519) return m_ed25519->toEd25519PublicKeyJwk(thumbprintForm, out, log);
  return noPublicKey(log);
}

bool _vnPublicKey::toPrivKeyJwk(StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toPrivKeyJwk");
  out.clear();
  out.setSecure(true);
  if (!isPrivateKey()) return notPrivate("This is a public key, not a private key..", log);
  if (m_rsa) return m_rsa->toRsaPrivateKeyJwk(out, log);
  if (m_dsa) {
    log.logError("JWK format for DSA is not yet defined.");
    return false;
  }
  if (m_ecc) return ecckey::toPrivateJwk(*m_ecc, out, log);
  return m_ed25519->toEd25519PrivateKeyJwk(out, log);
}

bool _vnPublicKey::getRawHex(StringBuffer& privateHex, StringBuffer& publicHex,
                             LogBase& log) const {
  if (m_ed25519) {
    // Both outputs are appended to. The temporary is emptied between the two values so that
    // private digits cannot reach publicHex. A public-only key adds no private digits and still
    // succeeds, whereas the EC branch writes zeros for the missing scalar.
    privateHex.setSecure(true);
    StringBuffer hex;
    hex.setSecure(true);
    encodeDB(m_ed25519->privateKey, "hexlower", hex);
    privateHex.appendSb(hex);
    hex.clear();
    encodeDB(m_ed25519->publicKey, "hexlower", hex);
    return publicHex.appendSb(hex);
  }
  if (m_ecc) return ecckey::rawHex(*m_ecc, privateHex, publicHex, log);
  log.logError("Must be an Ed25519 or EC key to get as raw hex.");
  return false;
}

bool _vnPublicKey::verifyTls13Signature(int padding, int hashId, const DataBuffer& content,
                                        const DataBuffer& signature, bool& valid,
                                        LogBase& log) const {
  LogContextExitor ctx(log, "verifyTls13Signature");
  // Callers must read valid and not just the return value: a PKCS#1 v1.5 signature that decodes
  // properly returns true with valid still false. Setting it first also keeps an early exit from
  // leaving an old true behind.
  valid = false;
  if (m_rsa && padding == 1) {
    DataBuffer unsigned_, digest;
    if (!Rsa2::unsignSslSig(signature.getData(), signature.getSize(), nullptr, 0, *m_rsa, 1, 0,
                            unsigned_, log)) {
      log.logError("Failed to unsign TLS 1.3 signature.");
      return false;
    }
    if (!unpackCertVerifyAsn(unsigned_, digest, log)) {
      log.logError("Failed to unpack cert verify ASN.1.");
      return false;
    }
    return true;
  }
  DataBuffer hash;
  // The content is hashed only for the kinds that use the digest; an Ed25519 key or an empty
  // container skips this and reaches the error at the end.
  if ((m_rsa || m_ecc) && !hashBytesToDb(content.getData(), content.getSize(), hashId, hash)) {
    log.logError("Unsupported hash algorithm.");
    return false;
  }
  if (m_rsa) {
    DataBuffer out;
    // Any padding other than 1 is handled here as PSS, so the literal 3 is passed instead of the
    // argument. On this path the return value equals valid, which means a bad signature also
    // returns false.
    valid = Rsa2::unsignSslSig(signature.getData(), signature.getSize(), hash.getData(),
                               hash.getSize(), *m_rsa, 3, hashId, out, log);
    return valid;
  }
  if (m_ecc)
    return ecckey::verifyHash(*m_ecc, hash.getData(), hash.getSize(), signature, valid, log);
  log.logError("Need to support non-RSA/EC keys...");
  return false;
}

}  // namespace varnok
