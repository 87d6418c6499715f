// The Python types Pdf and Xmp.
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "docsig/cls_pdf.h"

namespace varnok::py {

PyTypeObject* pyTypePdf() {
  using C = ClsPdf;
  static Type<C> type =
      Type<C>("Pdf", &C::createNewCls)
          .logMembers()
          .method<&C::LoadBd>("LoadBd")
          .method<&C::LoadFile>("LoadFile")
          .method<&C::VerifySignature>("VerifySignature")
          .property<&C::get_LoadOwnerPassword, &C::put_LoadOwnerPassword>("LoadOwnerPassword")
          .property<&C::get_LoadUserPassword, &C::put_LoadUserPassword>("LoadUserPassword")
          .property<&C::get_NumSignatures>("NumSignatures")
          .property<&ClsBase::get_UncommonOptions, &ClsBase::put_UncommonOptions>(
              "UncommonOptions");
  return type.object();
}

}  // namespace varnok::py
