// Crypt2: public-key encryption and certificate sources.
#include "certs/cls_cert.h"
#include "crypt2/python/crypt2_members.h"
#include "http/cls_http.h"
#include "pkcs/vault_xml_cert_vault.h"
#include "pubkey/cls_private_key.h"

namespace varnok::py {

namespace {

// Members whose engine takes ClsBase* (its layer cannot name the class): the
// frame checks the argument's Python type here, and the stub names it.
void setTsaHttpObj(ClsCrypt2* c, ClsHttp* http) {
  c->SetTsaHttpObj(http);
}

}  // namespace

void addCrypt2PkiMembers(Crypt2Type& t) {
  using C = ClsCrypt2;
  t.property<&C::get_OaepHash, &C::put_OaepHash>("OaepHash")
      .property<&C::get_OaepMgfHash, &C::put_OaepMgfHash>("OaepMgfHash")
      .property<&C::get_OaepPadding, &C::put_OaepPadding>("OaepPadding")
      .property<&C::get_Pkcs7CryptAlg, &C::put_Pkcs7CryptAlg>("Pkcs7CryptAlg")
      .method<&C::AddEncryptCert>("AddEncryptCert")
      .method<&C::AddPfxSourceData>("AddPfxSourceData")
      .method<&C::AddPfxSourceFile>("AddPfxSourceFile")
      .method<&C::ClearEncryptCerts>("ClearEncryptCerts")
      .method<&C::GetDecryptCert>("GetDecryptCert")
      .method<&C::SetDecryptCert>("SetDecryptCert")
      .method<&C::SetDecryptCert2>("SetDecryptCert2")
      .method<&C::SetEncryptCert>("SetEncryptCert")
      .method<&setTsaHttpObj>("SetTsaHttpObj")
      .method<&C::UseCertVault>("UseCertVault");
}

}  // namespace varnok::py
