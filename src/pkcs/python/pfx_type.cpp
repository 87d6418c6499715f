// The Python type Pfx.
#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "core/python/py_frame.h"
#include "data/cls_json_object.h"
#include "pkcs/cls_pfx.h"
#include "pkcs/jks_java_key_store.h"
#include "pkcs/vault_xml_cert_vault.h"
#include "pubkey/cls_private_key.h"

namespace varnok::py {

PyTypeObject* pyTypePfx() {
  using C = ClsPfx;
  static Type<C> type = Type<C>("Pfx", &C::createNewCls)
                            .logMembers()
                            .method<&C::AddCert>("AddCert")
                            .method<&C::AddPrivateKey>("AddPrivateKey")
                            .method<&C::FindCertByLocalKeyId>("FindCertByLocalKeyId")
                            .method<&C::GetCert>("GetCert")
                            .method<&C::GetPrivateKey>("GetPrivateKey")
                            .method<&C::GetSafeBagAttr, TextResult>("GetSafeBagAttr")
                            .method<&C::ImportToWindows>("ImportToWindows")
                            .method<&ClsBase::LastJsonData>("LastJsonData")
                            .method<&C::LoadPem>("LoadPem")
                            .method<&C::LoadPfxBytes>("LoadPfxBytes")
                            .method<&C::LoadPfxEncoded>("LoadPfxEncoded")
                            .method<&C::LoadPfxFile>("LoadPfxFile")
                            .method<&C::SetSafeBagAttr>("SetSafeBagAttr")
                            .method<&C::ToBinary, BytesResult>("ToBinary")
                            .method<&C::ToEncodedString, TextResult>("ToEncodedString")
                            .method<&C::ToFile>("ToFile")
                            .method<&C::ToJavaKeyStore>("ToJavaKeyStore")
                            .method<&C::ToPem, TextResult>("ToPem")
                            .method<&C::ToPemEx, TextResult>("ToPemEx")
                            .method<&C::UseCertVault>("UseCertVault")
                            .property<&C::get_AlgorithmId, &C::put_AlgorithmId>("AlgorithmId")
                            .property<&C::get_Pbes2CryptAlg, &C::put_Pbes2CryptAlg>("Pbes2CryptAlg")
                            .property<&C::get_Pbes2HmacAlg, &C::put_Pbes2HmacAlg>("Pbes2HmacAlg")
                            .property<&ClsBase::get_UncommonOptions, &ClsBase::put_UncommonOptions>(
                                "UncommonOptions")
                            .property<&C::get_NumCerts>("NumCerts")
                            .property<&C::get_NumPrivateKeys>("NumPrivateKeys");
  return type.object();
}

}  // namespace varnok::py
