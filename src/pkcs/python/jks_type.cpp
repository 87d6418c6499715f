// The Python type JavaKeyStore.
#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "certs/cls_trusted_roots.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "data/cls_string_builder.h"
#include "pkcs/cls_pem.h"
#include "pkcs/cls_pfx.h"
#include "pkcs/jks_java_key_store.h"
#include "pubkey/cls_private_key.h"

namespace varnok::py {

PyTypeObject* pyTypeJavaKeyStore() {
  using C = ClsJavaKeyStore;
  // TrustedRoots.AddJavaKeyStore reads the stores through this layer.
  ClsTrustedRoots::setJksTrustedCertsFn(&C::trustedCertsOf);
  static Type<C> type =
      Type<C>("JavaKeyStore", &C::createNewCls)
          .logMembers()
          .method<&C::AddPfx>("AddPfx")
          .method<&C::AddPrivateKey>("AddPrivateKey")
          .method<&C::AddSecretKey>("AddSecretKey")
          .method<&C::AddTrustedCert>("AddTrustedCert")
          .method<&C::ChangePassword>("ChangePassword")
          .method<&C::FindCertChain>("FindCertChain")
          .method<&C::FindPrivateKey>("FindPrivateKey")
          .method<&C::FindTrustedCert>("FindTrustedCert")
          .method<&C::GetCertChain>("GetCertChain")
          .method<&C::GetPrivateKey>("GetPrivateKey")
          .method<&C::GetPrivateKeyAlias, TextResult>("GetPrivateKeyAlias")
          .method<&C::GetSecretKey, TextResult>("GetSecretKey")
          .method<&C::GetSecretKeyAlias, TextResult>("GetSecretKeyAlias")
          .method<&C::GetTrustedCert>("GetTrustedCert")
          .method<&C::GetTrustedCertAlias, TextResult>("GetTrustedCertAlias")
          .method<&C::LoadBd>("LoadBd")
          .method<&C::LoadBinary>("LoadBinary")
          .method<&C::LoadEncoded>("LoadEncoded")
          .method<&C::LoadFile>("LoadFile")
          .method<&C::LoadJwkSet>("LoadJwkSet")
          .method<&C::RemoveEntry>("RemoveEntry")
          .method<&C::SetAlias>("SetAlias")
          .method<&C::ToBinary, BytesResult>("ToBinary")
          .method<&C::ToEncodedString, TextResult>("ToEncodedString")
          .method<&C::ToFile>("ToFile")
          .method<&C::ToJwkSet>("ToJwkSet")
          .method<&C::ToPem>("ToPem")
          .method<&C::ToPfx>("ToPfx")
          .property<&C::get_NumPrivateKeys>("NumPrivateKeys")
          .property<&C::get_NumSecretKeys>("NumSecretKeys")
          .property<&C::get_NumTrustedCerts>("NumTrustedCerts")
          .property<&C::get_RequireCompleteChain, &C::put_RequireCompleteChain>(
              "RequireCompleteChain")
          .property<&C::get_VerifyKeyedDigest, &C::put_VerifyKeyedDigest>("VerifyKeyedDigest");
  return type.object();
}

}  // namespace varnok::py
