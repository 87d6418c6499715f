#include "pubkey/cls_private_key.h"

#include <new>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/sym_settings.h"
#include "fileio/buffer_files.h"
#include "pubkey/cls_key_frame.h"
#include "pubkey/cls_public_key.h"

namespace varnok {

namespace {

bool toXString(const StringBuffer& sb, XString& out) {
  out.clear();
  return out.setFromSbUtf8(sb);
}

}  // namespace

const char* keyTypeName(const _vnPublicKey& key) {
  switch (key.getKeyType()) {
    case kKeyRsa:
      return "rsa";
    case kKeyDsa:
      return "dsa";
    case kKeyEcc:
      return "ecc";
    case kKeyEd25519:
      return "ed25519";
    default:
      return "empty";
  }
}

bool jwkThumbprint(const _vnPublicKey& key, XString& hashAlg, XString& out, LogBase& log) {
  out.clear();
  int hashId = hashIdFromName(hashAlg.isEmpty() ? "sha256" : hashAlg.getUtf8());
  StringBuffer jwk;
  DataBuffer digest;
  StringBuffer b64;
  if (!key.toPubKeyJwk(true, jwk, log)) return false;
  if (!hashBytesToDb(jwk.getString(), jwk.length(), hashId, digest)) {
    log.logError("Unsupported hash algorithm.");
    log.logDataX("hashAlg", hashAlg);
    return false;
  }
  return digest.encodeDB("base64url", b64) && out.setFromSbUtf8(b64);
}

ClsPrivateKey* ClsPrivateKey::createNewCls() {
  return new (std::nothrow) ClsPrivateKey();
}

void ClsPrivateKey::get_KeyType(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(keyTypeName(m_pubKey));
}

int ClsPrivateKey::get_BitLength() {
  CritSecExitor lock(this);
  return m_pubKey.getBitLength();
}

bool ClsPrivateKey::loadFileBytes(XString& path, DataBuffer& out) {
  m_log.logDataX("path", path);
  out.setSecure(true);
  return loadFileUtf8(out, path.getUtf8(), &m_log);
}

bool ClsPrivateKey::LoadAnyFormat(DataBuffer& data, XString& password) {
  KeyMethodFrame f(*this, "LoadAnyFormat");
  password.setSecureX(true);
  return f.finish(m_pubKey.loadAnyOptionalPw(true, data, password, f.log()) &&
                  m_pubKey.isPrivateKey());
}

bool ClsPrivateKey::LoadAnyFormatFile(XString& path, XString& password) {
  KeyMethodFrame f(*this, "LoadAnyFormatFile");
  password.setSecureX(true);
  DataBuffer bytes;
  if (!loadFileBytes(path, bytes)) return f.finish(false);
  return f.finish(m_pubKey.loadAnyOptionalPw(true, bytes, password, f.log()) &&
                  m_pubKey.isPrivateKey());
}

bool ClsPrivateKey::LoadPem(XString& text) {
  KeyMethodFrame f(*this, "LoadPem");
  XString empty;
  return f.finish(m_pubKey.loadPem2(true, empty, text, f.log()));
}

bool ClsPrivateKey::LoadEncryptedPem(XString& text, XString& password) {
  KeyMethodFrame f(*this, "LoadEncryptedPem");
  password.setSecureX(true);
  return f.finish(m_pubKey.loadPem2(true, password, text, f.log()));
}

bool ClsPrivateKey::LoadPkcs8(DataBuffer& der) {
  KeyMethodFrame f(*this, "LoadPkcs8");
  return f.finish(loadAnyDer(der, f.log()));
}

bool ClsPrivateKey::LoadPkcs8Encrypted(DataBuffer& der, XString& password) {
  KeyMethodFrame f(*this, "LoadPkcs8Encrypted");
  password.setSecureX(true);
  return f.finish(m_pubKey.loadAnyDerPw(der, password, f.log()) && m_pubKey.isPrivateKey());
}

bool ClsPrivateKey::LoadXml(XString& xml) {
  KeyMethodFrame f(*this, "LoadXml");
  return f.finish(m_pubKey.loadAnyXml(xml.getUtf8Sb(), f.log()) && m_pubKey.isPrivateKey());
}

bool ClsPrivateKey::LoadJwk(XString& json) {
  KeyMethodFrame f(*this, "LoadJwk");
  return f.finish(loadJwk(json, f.log()));
}

bool ClsPrivateKey::GetPkcs1(DataBuffer& out) {
  KeyMethodFrame f(*this, "GetPkcs1");
  return f.finish(m_pubKey.toPrivKeyDer(true, out, f.log()));
}

bool ClsPrivateKey::GetPkcs8(DataBuffer& out) {
  KeyMethodFrame f(*this, "GetPkcs8");
  return f.finish(m_pubKey.toPrivKeyDer(false, out, f.log()));
}

bool ClsPrivateKey::GetPkcs1Pem(XString& out) {
  KeyMethodFrame f(*this, "GetPkcs1Pem");
  StringBuffer pem;
  bool ok = m_pubKey.toPrivateKeyPem(true, pem, f.log());
  out.setSecureX(true);
  return f.finish(ok && toXString(pem, out));
}

bool ClsPrivateKey::GetPkcs8Pem(XString& out) {
  KeyMethodFrame f(*this, "GetPkcs8Pem");
  StringBuffer pem;
  bool ok = m_pubKey.toPrivateKeyPem(false, pem, f.log());
  out.setSecureX(true);
  return f.finish(ok && toXString(pem, out));
}

bool ClsPrivateKey::GetPkcs8Encrypted(XString& password, DataBuffer& out) {
  KeyMethodFrame f(*this, "GetPkcs8Encrypted");
  password.setSecureX(true);
  StringBuffer pem;
  if (!m_pubKey.toPrivateKeyEncryptedPem(false, password, kCipherAes, 256, 16, pem, f.log()))
    return f.finish(false);
  StringBuffer b64;
  pem.appendBetween("-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----END ENCRYPTED PRIVATE KEY-----",
                    b64);
  out.clear();
  return f.finish(out.appendEncoded(b64.getString(), "base64"));
}

bool ClsPrivateKey::GetPkcs8EncryptedPem(XString& password, XString& out) {
  KeyMethodFrame f(*this, "GetPkcs8EncryptedPem");
  password.setSecureX(true);
  StringBuffer pem;
  bool ok = m_pubKey.toPrivateKeyEncryptedPem(false, password, kCipherAes, 256, 16, pem, f.log());
  return f.finish(ok && toXString(pem, out));
}

bool ClsPrivateKey::GetXml(XString& out) {
  KeyMethodFrame f(*this, "GetXml");
  StringBuffer xml;
  out.setSecureX(true);
  return f.finish(toPrivKeyXml(xml, f.log()) && toXString(xml, out));
}

bool ClsPrivateKey::GetJwk(XString& out) {
  KeyMethodFrame f(*this, "GetJwk");
  StringBuffer jwk;
  out.setSecureX(true);
  return f.finish(getJwk(jwk, f.log()) && toXString(jwk, out));
}

bool ClsPrivateKey::GetJwkThumbprint(XString& hashAlg, XString& out) {
  KeyMethodFrame f(*this, "GetJwkThumbprint");
  return f.finish(jwkThumbprint(m_pubKey, hashAlg, out, f.log()));
}

ClsPublicKey* ClsPrivateKey::GetPublicKey() {
  KeyMethodFrame f(*this, "GetPublicKey");
  ClsPublicKey* pub = ClsPublicKey::createNewCls();
  if (!pub) return nullptr;
  if (!pub->loadFromKey(m_pubKey, f.log())) {
    pub->decRefCount();
    f.finish(false);
    return nullptr;
  }
  f.finish(true);
  return pub;
}

bool ClsPrivateKey::matchesPubKey(const _vnPublicKey& other, LogBase& log) {
  CritSecExitor lock(this);
  LogContextExitor ctx(log, "matchesPubKey");
  if (m_pubKey.getKeyType() != other.getKeyType()) {
    log.logError("The key types differ.");
    return false;
  }
  if (m_pubKey.getBitLength() != other.getBitLength()) {
    log.logError("The key sizes differ.");
    return false;
  }
  StringBuffer a, b;
  if (!m_pubKey.getFingerprint(a, log) || !other.getFingerprint(b, log) || !a.equalsSb(b)) {
    log.logError("The public key fingerprints differ.");
    return false;
  }
  return true;
}

bool ClsPrivateKey::loadAnyDer(const DataBuffer& der, LogBase& log) {
  CritSecExitor lock(this);
  if (!m_pubKey.loadAnyDer(der, log)) return false;
  if (m_pubKey.isPrivateKey()) return true;
  log.logError("This is a public key, not a private key.");
  m_pubKey.clear();
  return false;
}

bool ClsPrivateKey::getPkcs1Der(DataBuffer& out, LogBase& log) {
  CritSecExitor lock(this);
  return m_pubKey.toPrivKeyDer(true, out, log);
}

bool ClsPrivateKey::loadFromKey(const _vnPublicKey& key, LogBase& log) {
  CritSecExitor lock(this);
  DataBuffer der;
  return key.toPrivKeyDer(true, der, log) && m_pubKey.loadAnyDer(der, log);
}

bool ClsPrivateKey::copyKeyTo(_vnPublicKey& target, LogBase& log) {
  CritSecExitor lock(this);
  return target.copyFromPubKey(m_pubKey, log);
}

bool ClsPrivateKey::loadPrivateKey(const DataBuffer& bytes, XString& password, int formatHint,
                                   LogBase& log) {
  CritSecExitor lock(this);
  if (formatHint == 3 && m_pubKey.loadAnyDerPw(bytes, password, log) && m_pubKey.isPrivateKey())
    return true;
  return m_pubKey.loadAnyOptionalPw(true, bytes, password, log) && m_pubKey.isPrivateKey();
}

bool ClsPrivateKey::loadJwk(XString& json, LogBase& log) {
  CritSecExitor lock(this);
  if (!m_pubKey.loadAnyJwk(json.getUtf8Sb(), log)) return false;
  if (m_pubKey.isPrivateKey()) return true;
  log.logError("The JWK holds no private key.");
  m_pubKey.clear();
  return false;
}

bool ClsPrivateKey::getJwk(StringBuffer& out, LogBase& log) {
  CritSecExitor lock(this);
  out.setSecure(true);
  return m_pubKey.toPrivKeyJwk(out, log);
}

bool ClsPrivateKey::toPrivKeyXml(StringBuffer& out, LogBase& log) {
  CritSecExitor lock(this);
  if (m_pubKey.isEmpty()) {
    log.logError("No private key.");
    return false;
  }
  if (!m_pubKey.isPrivateKey()) {
    log.logError("This is a public key, not a private key.");
    return false;
  }
  return m_pubKey.toPrivKeyXml(out, log);
}

bool ClsPrivateKey::loadPrivateKeyPem(XString& pem, LogBase& log) {
  CritSecExitor lock(this);
  XString empty;
  return m_pubKey.loadPem2(true, empty, pem, log);
}

ClsPrivateKey* ClsPrivateKey::clonePrivateKey(LogBase& log) {
  CritSecExitor lock(this);
  ClsPrivateKey* c = createNewCls();
  if (c && !c->m_pubKey.copyFromPubKey(m_pubKey, log) && !m_pubKey.isEmpty()) {
    c->decRefCount();
    return nullptr;
  }
  return c;
}

}  // namespace varnok
