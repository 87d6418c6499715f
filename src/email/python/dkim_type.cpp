// The Python type Dkim.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "email/cls_dkim.h"
#include "pubkey/cls_private_key.h"

namespace varnok::py {

// Builds the type on the first call and hands out the object of that same static afterwards. C++
// runs the initialiser once even when threads arrive together, and runs it again on the next call
// if it left by an exception.
PyTypeObject* pyTypeDkim() {
  using C = ClsDkim;
  // Each entry ties a C++ member, which the compiler checks, to a string it does not compare with
  // that member, so a misspelt string still builds and shows up only as a different Python name.
  // Entries with two members give a getter and a setter; VerifyInfo gives a getter alone.
  // BytesResult is stated for AddDkimSignature and AddDomainKeySignature, and the remaining
  // methods name no result type.
  static Type<C> type =
      Type<C>("Dkim", &C::createNewCls)
          .logMembers()
          .property<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .property<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .property<&C::get_DkimAlg, &C::put_DkimAlg>("DkimAlg")
          .property<&C::get_DkimBodyLengthCount, &C::put_DkimBodyLengthCount>("DkimBodyLengthCount")
          .property<&C::get_DkimCanon, &C::put_DkimCanon>("DkimCanon")
          .property<&C::get_DkimDomain, &C::put_DkimDomain>("DkimDomain")
          .property<&C::get_DkimHeaders, &C::put_DkimHeaders>("DkimHeaders")
          .property<&C::get_DkimSelector, &C::put_DkimSelector>("DkimSelector")
          .property<&C::get_DomainKeyAlg, &C::put_DomainKeyAlg>("DomainKeyAlg")
          .property<&C::get_DomainKeyCanon, &C::put_DomainKeyCanon>("DomainKeyCanon")
          .property<&C::get_DomainKeyDomain, &C::put_DomainKeyDomain>("DomainKeyDomain")
          .property<&C::get_DomainKeyHeaders, &C::put_DomainKeyHeaders>("DomainKeyHeaders")
          .property<&C::get_DomainKeySelector, &C::put_DomainKeySelector>("DomainKeySelector")
          .property<&C::get_VerifyInfo>("VerifyInfo")
          .method<&C::AddDkimSignature, BytesResult>("AddDkimSignature")
          .method<&C::AddDomainKeySignature, BytesResult>("AddDomainKeySignature")
          .method<&C::DkimSign>("DkimSign")
          .method<&C::DkimVerify>("DkimVerify")
          .method<&C::DomainKeySign>("DomainKeySign")
          .method<&C::DomainKeyVerify>("DomainKeyVerify")
          .method<&C::LoadDkimPk>("LoadDkimPk")
          .method<&C::LoadDkimPkBytes>("LoadDkimPkBytes")
          .method<&C::LoadDkimPkFile>("LoadDkimPkFile")
          .method<&C::LoadDomainKeyPk>("LoadDomainKeyPk")
          .method<&C::LoadDomainKeyPkBytes>("LoadDomainKeyPkBytes")
          .method<&C::LoadDomainKeyPkFile>("LoadDomainKeyPkFile")
          .method<&C::LoadPublicKey>("LoadPublicKey")
          .method<&C::LoadPublicKeyFile>("LoadPublicKeyFile")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::NumDkimSignatures>("NumDkimSignatures")
          .method<&C::NumDkimSigs>("NumDkimSigs")
          .method<&C::NumDomainKeySignatures>("NumDomainKeySignatures")
          .method<&C::NumDomainKeySigs>("NumDomainKeySigs")
          .method<&C::PrefetchPublicKey>("PrefetchPublicKey")
          .method<&C::SetDkimPrivateKey>("SetDkimPrivateKey")
          .method<&C::SetDomainKeyPrivateKey>("SetDomainKeyPrivateKey")
          .method<&C::VerifyDkimSignature>("VerifyDkimSignature")
          .method<&C::VerifyDomainKeySignature>("VerifyDomainKeySignature");
  // Taken from the static, so the pointer handed out does not depend on a local that ends with the
  // call.
  return type.object();
}

}  // namespace varnok::py
