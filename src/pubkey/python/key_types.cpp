// The Python types PrivateKey and PublicKey.
#include "core/python/py_frame.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/cls_public_key.h"
#include "pubkey/cls_rsa.h"

namespace varnok::py {

// The type is built on the first call and the same one is returned from then on. C++ guards the
// initialization of a local static, so two threads making the first call cannot build it twice.
PyTypeObject* pyTypePrivateKey() {
  using C = ClsPrivateKey;
  // Each quoted name is what Python code looks up, so changing one breaks scripts even though the
  // C++ side still compiles. The result tag goes with the method's output: GetPkcs8 has
  // BytesResult and GetPkcs8Pem has TextResult. A new getter needs the tag that fits what it
  // produces.
  static Type<C> type = Type<C>("PrivateKey", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_BitLength>("BitLength")
                            .property<&C::get_KeyType>("KeyType")
                            .method<&C::GetJwk, TextResult>("GetJwk")
                            .method<&C::GetJwkThumbprint, TextResult>("GetJwkThumbprint")
                            .method<&C::GetPkcs1, BytesResult>("GetPkcs1")
                            .method<&C::GetPkcs1Pem, TextResult>("GetPkcs1Pem")
                            .method<&C::GetPkcs8, BytesResult>("GetPkcs8")
                            .method<&C::GetPkcs8Encrypted, BytesResult>("GetPkcs8Encrypted")
                            .method<&C::GetPkcs8EncryptedPem, TextResult>("GetPkcs8EncryptedPem")
                            .method<&C::GetPkcs8Pem, TextResult>("GetPkcs8Pem")
                            .method<&C::GetPublicKey>("GetPublicKey")
                            .method<&C::GetXml, TextResult>("GetXml")
                            .method<&C::LoadAnyFormat>("LoadAnyFormat")
                            .method<&C::LoadAnyFormatFile>("LoadAnyFormatFile")
                            .method<&C::LoadEncryptedPem>("LoadEncryptedPem")
                            .method<&C::LoadJwk>("LoadJwk")
                            .method<&C::LoadPem>("LoadPem")
                            .method<&C::LoadPkcs8>("LoadPkcs8")
                            .method<&C::LoadPkcs8Encrypted>("LoadPkcs8Encrypted")
                            .method<&C::LoadXml>("LoadXml");
  return type.object();
}

// Follows the same build-once pattern as pyTypePrivateKey.
PyTypeObject* pyTypePublicKey() {
  using C = ClsPublicKey;
  // The properties name a getter only, so they are bound without a setter; the key changes through
  // the Load methods instead.
  static Type<C> type = Type<C>("PublicKey", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_Empty>("Empty")
                            .property<&C::get_KeySize>("KeySize")
                            .property<&C::get_KeyType>("KeyType")
                            .method<&C::GetDer, BytesResult>("GetDer")
                            .method<&C::GetJwk, TextResult>("GetJwk")
                            .method<&C::GetJwkThumbprint, TextResult>("GetJwkThumbprint")
                            .method<&C::GetPem, TextResult>("GetPem")
                            .method<&C::GetXml, TextResult>("GetXml")
                            .method<&C::LoadFromBinary>("LoadFromBinary")
                            .method<&C::LoadFromFile>("LoadFromFile")
                            .method<&C::LoadFromString>("LoadFromString");
  return type.object();
}

// Unlike the two key types, this one carries settings that the script can change, and it receives
// its key as an object through ImportPrivateKeyObj.
PyTypeObject* pyTypeRsa() {
  using C = ClsRsa;
  // Each property names its getter first and its setter second. Keep the two from the same pair: a
  // mismatch between members of equal type, such as OaepHash and OaepMgfHash, would compile and
  // silently redirect the setting.
  static Type<C> type = Type<C>("Rsa", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_Charset, &C::put_Charset>("Charset")
                            .property<&C::get_EncodingMode, &C::put_EncodingMode>("EncodingMode")
                            .property<&C::get_LittleEndian, &C::put_LittleEndian>("LittleEndian")
                            .property<&C::get_OaepHash, &C::put_OaepHash>("OaepHash")
                            .property<&C::get_OaepMgfHash, &C::put_OaepMgfHash>("OaepMgfHash")
                            .property<&C::get_OaepPadding, &C::put_OaepPadding>("OaepPadding")
                            .property<&C::get_PssSaltLen, &C::put_PssSaltLen>("PssSaltLen")
                            .method<&C::ImportPrivateKeyObj>("ImportPrivateKeyObj")
                            .method<&C::SignBytes, BytesResult>("SignBytes")
                            .method<&C::SignStringENC, TextResult>("SignStringENC");
  return type.object();
}

}  // namespace varnok::py
