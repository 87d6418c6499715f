// The Python types Pdf and Xmp.
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "data/cls_string_array.h"
#include "docsig/cls_pdf.h"
#include "docsig/cls_xmp.h"
#include "xml/cls_xml.h"

namespace varnok::py {

// Builds the Python type Pdf on the first call and returns the same type object on later calls,
// because the descriptor is a function-local static.
PyTypeObject* pyTypePdf() {
  using C = ClsPdf;
  // The whole chain runs before the static is initialised, so the member set is complete when
  // object() is called. The C++ members are template arguments, so a removed member stops the
  // build; the quoted Python name is not checked against the member. NumSignatures has a getter
  // only, while the other properties here have a setter too.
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

PyTypeObject* pyTypeXmp() {
  using C = ClsXmp;
  // Four methods carry a second template argument: IntStatus for GetSimpleInt, TextResult for
  // GetSimpleStr and GetStructValue, BytesResult for SaveToBuffer. The others name the member
  // alone, so check which form fits when copying an entry for a new method. UncommonOptions is
  // bound through ClsBase, as in Pdf.
  static Type<C> type =
      Type<C>("Xmp", &C::createNewCls)
          .logMembers()
          .method<&C::AddArray>("AddArray")
          .method<&C::AddNsMapping>("AddNsMapping")
          .method<&C::AddSimpleInt>("AddSimpleInt")
          .method<&C::AddSimpleStr>("AddSimpleStr")
          .method<&C::AddStructProp>("AddStructProp")
          .method<&C::Append>("Append")
          .method<&C::GetArray>("GetArray")
          .method<&C::GetEmbedded>("GetEmbedded")
          .method<&C::GetProperty>("GetProperty")
          .method<&C::GetSimpleInt, IntStatus>("GetSimpleInt")
          .method<&C::GetSimpleStr, TextResult>("GetSimpleStr")
          .method<&C::GetStructPropNames>("GetStructPropNames")
          .method<&C::GetStructValue, TextResult>("GetStructValue")
          .method<&C::LoadAppFile>("LoadAppFile")
          .method<&C::LoadFromBuffer>("LoadFromBuffer")
          .method<&C::NewXmp>("NewXmp")
          .method<&C::RemoveAllEmbedded>("RemoveAllEmbedded")
          .method<&C::RemoveArray>("RemoveArray")
          .method<&C::RemoveEmbedded>("RemoveEmbedded")
          .method<&C::RemoveNsMapping>("RemoveNsMapping")
          .method<&C::RemoveSimple>("RemoveSimple")
          .method<&C::RemoveStruct>("RemoveStruct")
          .method<&C::RemoveStructProp>("RemoveStructProp")
          .method<&C::SaveAppFile>("SaveAppFile")
          .method<&C::SaveToBuffer, BytesResult>("SaveToBuffer")
          .property<&C::get_NumEmbedded>("NumEmbedded")
          .property<&C::get_StructInnerDescrip, &C::put_StructInnerDescrip>("StructInnerDescrip")
          .property<&ClsBase::get_UncommonOptions, &ClsBase::put_UncommonOptions>(
              "UncommonOptions");
  return type.object();
}

}  // namespace varnok::py
