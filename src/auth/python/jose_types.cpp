// The Python types Jwe, Jws and Jwt.
#include "auth/cls_jwe.h"
#include "auth/cls_jws.h"
#include "auth/cls_jwt.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "data/cls_string_builder.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/cls_public_key.h"

namespace varnok::py {

PyTypeObject* pyTypeJwe() {
  using C = ClsJwe;
  static Type<C> type =
      Type<C>("Jwe", &C::createNewCls)
          .logMembers()
          .property<&C::get_NumRecipients>("NumRecipients")
          .property<&C::get_PreferCompact, &C::put_PreferCompact>("PreferCompact")
          .property<&C::get_PreferFlattened, &C::put_PreferFlattened>("PreferFlattened")
          .method<&C::Decrypt, TextResult>("Decrypt")
          .method<&C::DecryptBd>("DecryptBd")
          .method<&C::DecryptSb>("DecryptSb")
          .method<&C::Encrypt, TextResult>("Encrypt")
          .method<&C::EncryptBd>("EncryptBd")
          .method<&C::EncryptSb>("EncryptSb")
          .method<&C::FindRecipient>("FindRecipient")
          .method<&C::LoadJwe>("LoadJwe")
          .method<&C::LoadJweSb>("LoadJweSb")
          .method<&C::SetAad>("SetAad")
          .method<&C::SetAadBd>("SetAadBd")
          .method<&C::SetPassword>("SetPassword")
          .method<&C::SetPrivateKey>("SetPrivateKey")
          .method<&C::SetProtectedHeader>("SetProtectedHeader")
          .method<&C::SetPublicKey>("SetPublicKey")
          .method<&C::SetRecipientHeader>("SetRecipientHeader")
          .method<&C::SetUnprotectedHeader>("SetUnprotectedHeader")
          .method<&C::SetWrappingKey>("SetWrappingKey");
  return type.object();
}

PyTypeObject* pyTypeJws() {
  using C = ClsJws;
  static Type<C> type =
      Type<C>("Jws", &C::createNewCls)
          .logMembers()
          .property<&C::get_NumSignatures>("NumSignatures")
          .property<&C::get_PreferCompact, &C::put_PreferCompact>("PreferCompact")
          .property<&C::get_PreferFlattened, &C::put_PreferFlattened>("PreferFlattened")
          .method<&C::CreateJws, TextResult>("CreateJws")
          .method<&C::CreateJwsSb>("CreateJwsSb")
          .method<&C::GetPayload, TextResult>("GetPayload")
          .method<&C::GetPayloadBd>("GetPayloadBd")
          .method<&C::GetPayloadSb>("GetPayloadSb")
          .method<&C::GetProtectedHeader>("GetProtectedHeader")
          .method<&C::GetUnprotectedHeader>("GetUnprotectedHeader")
          .method<&C::LoadJws>("LoadJws")
          .method<&C::LoadJwsSb>("LoadJwsSb")
          .method<&C::SetMacKey>("SetMacKey")
          .method<&C::SetMacKeyBd>("SetMacKeyBd")
          .method<&C::SetPayload>("SetPayload")
          .method<&C::SetPayloadBd>("SetPayloadBd")
          .method<&C::SetPayloadSb>("SetPayloadSb")
          .method<&C::SetPrivateKey>("SetPrivateKey")
          .method<&C::SetProtectedHeader>("SetProtectedHeader")
          .method<&C::SetPublicKey>("SetPublicKey")
          .method<&C::SetUnprotectedHeader>("SetUnprotectedHeader")
          .method<&C::Validate>("Validate");
  return type.object();
}

PyTypeObject* pyTypeJwt() {
  using C = ClsJwt;
  static Type<C> type = Type<C>("Jwt", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_AutoCompact, &C::put_AutoCompact>("AutoCompact")
                            .method<&C::CreateJwt, TextResult>("CreateJwt")
                            .method<&C::CreateJwtPk, TextResult>("CreateJwtPk")
                            .method<&C::GenNumericDate>("GenNumericDate")
                            .method<&C::GetHeader, TextResult>("GetHeader")
                            .method<&C::GetPayload, TextResult>("GetPayload")
                            .method<&C::IsTimeValid, BoolTest>("IsTimeValid")
                            .method<&C::VerifyJwt>("VerifyJwt")
                            .method<&C::VerifyJwtPk>("VerifyJwtPk");
  return type.object();
}

}  // namespace varnok::py
