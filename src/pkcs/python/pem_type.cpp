// The Python type Pem.
#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "pkcs/jks_java_key_store.h"
#include "pkcs/cls_pem.h"
#include "pkcs/cls_pfx.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/cls_public_key.h"

namespace varnok::py {

PyTypeObject* pyTypePem() {
  using C = ClsPem;
  static Type<C> type = Type<C>("Pem", &C::createNewCls)
                            .logMembers()
                            .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>(
                                "HeartbeatMs")
                            .method<&C::AddCert>("AddCert")
                            .method<&C::LoadTaskCaller>("LoadTaskCaller")
                            .method<&C::AddItem>("AddItem")
                            .method<&C::AddPrivateKey>("AddPrivateKey")
                            .method<&C::AddPrivateKey2>("AddPrivateKey2")
                            .method<&C::AddPublicKey>("AddPublicKey")
                            .method<&C::Clear>("Clear")
                            .method<&C::GetCert>("GetCert")
                            .method<&C::GetEncodedItem, TextResult>("GetEncodedItem")
                            .method<&C::GetPrivateKey>("GetPrivateKey")
                            .method<&C::GetPublicKey>("GetPublicKey")
                            .method<&C::LoadP7b>("LoadP7b")
                            .method<&C::LoadP7bFile>("LoadP7bFile")
                            .method<&C::LoadPem>("LoadPem")
                            .method<&C::LoadPemFile>("LoadPemFile")
                            .method<&C::RemoveCert>("RemoveCert")
                            .method<&C::RemovePrivateKey>("RemovePrivateKey")
                            .method<&C::ToJks>("ToJks")
                            .method<&C::ToPem, TextResult>("ToPem")
                            .method<&C::ToPemEx, TextResult>("ToPemEx")
                            .method<&C::ToPfx>("ToPfx")
                            .property<&C::get_AppendMode, &C::put_AppendMode>("AppendMode")
                            .property<&C::get_NumCerts>("NumCerts")
                            .property<&C::get_NumCrls>("NumCrls")
                            .property<&C::get_NumCsrs>("NumCsrs")
                            .property<&C::get_NumPrivateKeys>("NumPrivateKeys")
                            .property<&C::get_NumPublicKeys>("NumPublicKeys")
                            .property<&C::get_PrivateKeyFormat, &C::put_PrivateKeyFormat>("PrivateKeyFormat")
                            .property<&C::get_PublicKeyFormat, &C::put_PublicKeyFormat>("PublicKeyFormat");
  return type.object();
}

}  // namespace varnok::py
