// The Python type Csr.
#include "certs/cls_csr.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/cls_public_key.h"

namespace varnok::py {

// Hands out the one Csr type object. The first call builds the static table, with initialization
// guarded by the language against concurrent callers, and later calls return the same pointer.
PyTypeObject* pyTypeCsr() {
  using C = ClsCsr;
  // GenCsrPem and GetSubjectField are tagged TextResult; the other methods, GenCsrBd among them,
  // keep the default result handling. All properties here pair a getter with a setter, so each can
  // be read and assigned from Python. The strings are the Python names and are not checked against
  // the C++ members.
  static Type<C> type = Type<C>("Csr", &C::createNewCls)
                            .logMembers()
                            .method<&C::AddSan>("AddSan")
                            .method<&C::GenCsrBd>("GenCsrBd")
                            .method<&C::GenCsrPem, TextResult>("GenCsrPem")
                            .method<&C::GetPublicKey>("GetPublicKey")
                            .method<&C::GetSubjectField, TextResult>("GetSubjectField")
                            .method<&C::LoadCsrPem>("LoadCsrPem")
                            .method<&C::SetSubjectField>("SetSubjectField")
                            .method<&C::VerifyCsr>("VerifyCsr")
                            .property<&C::get_CommonName, &C::put_CommonName>("CommonName")
                            .property<&C::get_Company, &C::put_Company>("Company")
                            .property<&C::get_CompanyDivision, &C::put_CompanyDivision>("CompanyDivision")
                            .property<&C::get_Country, &C::put_Country>("Country")
                            .property<&C::get_EmailAddress, &C::put_EmailAddress>("EmailAddress")
                            .property<&C::get_HashAlgorithm, &C::put_HashAlgorithm>("HashAlgorithm")
                            .property<&C::get_Locality, &C::put_Locality>("Locality")
                            .property<&C::get_MgfHashAlg, &C::put_MgfHashAlg>("MgfHashAlg")
                            .property<&C::get_PssPadding, &C::put_PssPadding>("PssPadding")
                            .property<&C::get_State, &C::put_State>("State");
  return type.object();
}

}  // namespace varnok::py
