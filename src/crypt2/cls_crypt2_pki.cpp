// Public-key encryption ("pki") and the certificate sources. The members
// that need CMS enveloping wait for it; the settings are plain state.
#include "core/crit_sec.h"
#include "core/string_buffer.h"
#include "crypt2/cls_crypt2.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"

namespace varnok {

namespace {
const char kEnveloping[] = "CMS enveloping and certificate sources, which are not built yet";
}

bool ClsCrypt2::SetEncryptCert(ClsCert*) {
  return waitsFor("SetEncryptCert", kEnveloping);
}

void ClsCrypt2::AddEncryptCert(ClsCert*) {
  waitsFor("AddEncryptCert", kEnveloping);
}

void ClsCrypt2::ClearEncryptCerts() {}

bool ClsCrypt2::SetDecryptCert(ClsCert*) {
  return waitsFor("SetDecryptCert", kEnveloping);
}

bool ClsCrypt2::SetDecryptCert2(ClsCert*, ClsPrivateKey*) {
  return waitsFor("SetDecryptCert2", kEnveloping);
}

ClsCert* ClsCrypt2::GetDecryptCert() {
  waitsFor("GetDecryptCert", kEnveloping);
  return nullptr;
}

bool ClsCrypt2::AddPfxSourceFile(XString&, XString& password) {
  password.setSecureX(true);
  return waitsFor("AddPfxSourceFile", kEnveloping);
}

bool ClsCrypt2::AddPfxSourceData(DataBuffer&, XString& password) {
  password.setSecureX(true);
  return waitsFor("AddPfxSourceData", kEnveloping);
}

bool ClsCrypt2::UseCertVault(ClsBase*) {
  return waitsFor("UseCertVault", kEnveloping);
}

void ClsCrypt2::SetTsaHttpObj(ClsBase*) {
  waitsFor("SetTsaHttpObj", "the Http type, which is not built yet (time-stamp requests are posted through it)");
}

void ClsCrypt2::get_Pkcs7CryptAlg(XString& out) {
  CritSecExitor lock(this);
  StringBuffer name;
  cipherIdToName(m_pkcs7CryptAlg, name);
  out.setFromSbUtf8(name);
}

void ClsCrypt2::put_Pkcs7CryptAlg(XString& name) {
  CritSecExitor lock(this);
  bool found = false;
  int id = cipherIdFromName(name.getUtf8(), found);
  if (found) m_pkcs7CryptAlg = id;
}

void ClsCrypt2::get_OaepHash(XString& out) {
  out.setFromUtf8(hashIdToAlgName(m_oaepHashId));
}

void ClsCrypt2::put_OaepHash(XString& name) {
  int id = hashIdFromAlgName(name.getUtf8());
  m_oaepHashId = id ? id : kHashSha1;
}

void ClsCrypt2::get_OaepMgfHash(XString& out) {
  out.setFromUtf8(hashIdToAlgName(m_oaepMgfHashId));
}

void ClsCrypt2::put_OaepMgfHash(XString& name) {
  int id = hashIdFromAlgName(name.getUtf8());
  m_oaepMgfHashId = id ? id : kHashSha1;
}

}  // namespace varnok
