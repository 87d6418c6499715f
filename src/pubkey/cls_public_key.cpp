#include "pubkey/cls_public_key.h"

#include <new>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/buffer_files.h"
#include "pubkey/cls_key_frame.h"
#include "pubkey/cls_private_key.h"

namespace varnok {

ClsPublicKey* ClsPublicKey::createNewCls() {
  return new (std::nothrow) ClsPublicKey();
}

void ClsPublicKey::get_KeyType(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(keyTypeName(m_pubKey));
}

int ClsPublicKey::get_KeySize() {
  CritSecExitor lock(this);
  return m_pubKey.getBitLength();
}

bool ClsPublicKey::get_Empty() {
  CritSecExitor lock(this);
  return m_pubKey.isEmpty();
}

bool ClsPublicKey::LoadFromString(XString& text) {
  KeyMethodFrame f(*this, "LoadFromString");
  return f.finish(m_pubKey.loadAnyString(false, text, f.log()) && loadFromKey(m_pubKey, f.log()));
}

bool ClsPublicKey::LoadFromFile(XString& path) {
  KeyMethodFrame f(*this, "LoadFromFile");
  f.log().logDataX("path", path);
  DataBuffer bytes;
  if (!loadFileUtf8(bytes, path.getUtf8(), &f.log())) return f.finish(false);
  return f.finish(m_pubKey.loadAnyFormat(false, bytes, f.log()) && loadFromKey(m_pubKey, f.log()));
}

bool ClsPublicKey::LoadFromBinary(DataBuffer& bytes) {
  KeyMethodFrame f(*this, "LoadFromBinary");
  return f.finish(m_pubKey.loadAnyFormat(false, bytes, f.log()) && loadFromKey(m_pubKey, f.log()));
}

bool ClsPublicKey::GetDer(bool preferPkcs1, DataBuffer& out) {
  KeyMethodFrame f(*this, "GetDer");
  return f.finish(m_pubKey.toPubKeyDer(preferPkcs1, out, f.log()));
}

bool ClsPublicKey::GetPem(bool preferPkcs1, XString& out) {
  KeyMethodFrame f(*this, "GetPem");
  StringBuffer pem;
  bool ok = m_pubKey.toPublicKeyPem(preferPkcs1, pem, f.log());
  out.clear();
  return f.finish(ok && out.setFromSbUtf8(pem));
}

bool ClsPublicKey::GetXml(XString& out) {
  KeyMethodFrame f(*this, "GetXml");
  StringBuffer xml;
  bool ok = m_pubKey.toPubKeyXml(xml, f.log());
  out.clear();
  return f.finish(ok && out.setFromSbUtf8(xml));
}

bool ClsPublicKey::GetJwk(XString& out) {
  KeyMethodFrame f(*this, "GetJwk");
  StringBuffer jwk;
  bool ok = m_pubKey.toPubKeyJwk(false, jwk, f.log());
  out.clear();
  return f.finish(ok && out.setFromSbUtf8(jwk));
}

bool ClsPublicKey::GetJwkThumbprint(XString& hashAlg, XString& out) {
  KeyMethodFrame f(*this, "GetJwkThumbprint");
  return f.finish(jwkThumbprint(m_pubKey, hashAlg, out, f.log()));
}

bool ClsPublicKey::loadAnyDer(const DataBuffer& der, LogBase& log) {
  CritSecExitor lock(this);
  LogContextExitor ctx(log, "loadAnyDer");
  return m_pubKey.loadAnyDer(der, log) && loadFromKey(m_pubKey, log);
}

bool ClsPublicKey::loadEccPublicRaw(const DataBuffer& point, LogBase& log) {
  CritSecExitor lock(this);
  LogContextExitor ctx(log, "loadEccPublicRaw");
  return m_pubKey.loadEccPublicRaw(point, log);
}

bool ClsPublicKey::getPublicKeyDer(DataBuffer& out, LogBase& log) {
  CritSecExitor lock(this);
  return m_pubKey.toPubKeyDer(true, out, log);
}

ClsPublicKey* ClsPublicKey::clonePublicKey(LogBase& log) {
  CritSecExitor lock(this);
  ClsPublicKey* c = createNewCls();
  if (c && !m_pubKey.isEmpty() && !c->loadFromKey(m_pubKey, log)) {
    c->decRefCount();
    return nullptr;
  }
  return c;
}

bool ClsPublicKey::loadFromKey(const _vnPublicKey& key, LogBase& log) {
  if (!key.isPrivateKey()) {
    if (&key == &m_pubKey) return true;
    return m_pubKey.copyFromPubKey(key, log);
  }
  // Only the public half is kept: through its bare public DER.
  DataBuffer der;
  if (!key.toPubKeyDer(true, der, log)) return false;
  return m_pubKey.loadAnyDer(der, log);
}

}  // namespace varnok
