// The Python type SshKey.
#include "core/python/py_frame.h"
#include "ssh/cls_ssh_key.h"

namespace varnok::py {

// Maps ClsSshKey to Python. A property bound with a getter alone, such as IsRsaKey or KeyType, has
// no setter to call, while Comment and Password pass both. The tag TextResult goes with the
// methods that produce text, so a new export method needs it as well.
PyTypeObject* pyTypeSshKey() {
  using C = ClsSshKey;
  // As a function-local static the table is built during the first call, and C++ runs that
  // initialisation once even when several threads arrive together. The quoted strings are the
  // names scripts use, so changing one breaks callers although the C++ still compiles.
  static Type<C> type =
      Type<C>("SshKey", &C::createNewCls)
          .logMembers()
          .property<&ClsBase::get_UncommonOptions, &ClsBase::put_UncommonOptions>("UncommonOptions")
          .property<&C::get_Comment, &C::put_Comment>("Comment")
          .property<&C::get_IsDsaKey>("IsDsaKey")
          .property<&C::get_IsPrivateKey>("IsPrivateKey")
          .property<&C::get_IsRsaKey>("IsRsaKey")
          .property<&C::get_KeyType>("KeyType")
          .property<&C::get_Password, &C::put_Password>("Password")
          .method<&C::FromOpenSshPrivateKey>("FromOpenSshPrivateKey")
          .method<&C::FromOpenSshPublicKey>("FromOpenSshPublicKey")
          .method<&C::FromPuttyPrivateKey>("FromPuttyPrivateKey")
          .method<&C::FromRfc4716PublicKey>("FromRfc4716PublicKey")
          .method<&C::FromXml>("FromXml")
          .method<&C::GenerateDsaKey>("GenerateDsaKey")
          .method<&C::GenerateEcdsaKey>("GenerateEcdsaKey")
          .method<&C::GenerateRsaKey>("GenerateRsaKey")
          .method<&C::GenerateEd25519Key>("GenerateEd25519Key")
          .method<&C::GenFingerprint, TextResult>("GenFingerprint")
          .method<&C::LoadText, TextResult>("LoadText")
          .method<&C::SaveText>("SaveText")
          .method<&C::ToOpenSshPrivateKey, TextResult>("ToOpenSshPrivateKey")
          .method<&C::ToOpenSshPublicKey, TextResult>("ToOpenSshPublicKey")
          .method<&C::ToPuttyPrivateKey, TextResult>("ToPuttyPrivateKey")
          .method<&C::ToRfc4716PublicKey, TextResult>("ToRfc4716PublicKey")
          .method<&C::ToXml, TextResult>("ToXml");
  return type.object();
}

}  // namespace varnok::py
