// The Python types XmlDSig and XmlDSigGen.
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_array.h"
#include "data/cls_string_builder.h"
#include "docsig/cls_xml_dsig.h"
#include "pubkey/cls_public_key.h"
#include "xml/cls_xml.h"

namespace varnok::py {

PyTypeObject* pyTypeXmlDSig() {
  using C = ClsXmlDSig;
  static Type<C> type = Type<C>("XmlDSig", &C::createNewCls)
                            .logMembers()
                            .method<&C::CanonicalizeFragment, TextResult>("CanonicalizeFragment")
                            .method<&C::CanonicalizeXml, TextResult>("CanonicalizeXml")
                            .method<&C::GetCerts>("GetCerts")
                            .method<&C::GetKeyInfo>("GetKeyInfo")
                            .method<&C::GetPublicKey>("GetPublicKey")
                            .method<&C::IsReferenceExternal, BoolTest>("IsReferenceExternal")
                            .method<&C::LoadSignature>("LoadSignature")
                            .method<&C::LoadSignatureBd>("LoadSignatureBd")
                            .method<&C::LoadSignatureSb>("LoadSignatureSb")
                            .method<&C::ReferenceUri, TextResult>("ReferenceUri")
                            .method<&C::SetHmacKey>("SetHmacKey")
                            .method<&C::SetPublicKey>("SetPublicKey")
                            .method<&C::SetRefDataBd, BoolTest>("SetRefDataBd")
                            .method<&C::SetRefDataFile, BoolTest>("SetRefDataFile")
                            .method<&C::SetRefDataSb, BoolTest>("SetRefDataSb")
                            .method<&C::VerifyReferenceDigest, BoolTest>("VerifyReferenceDigest")
                            .method<&C::VerifySignature>("VerifySignature")
                            .property<&C::get_ExternalRefDirs, &C::put_ExternalRefDirs>("ExternalRefDirs")
                            .property<&C::get_IgnoreExternalRefs, &C::put_IgnoreExternalRefs>("IgnoreExternalRefs")
                            .property<&C::get_NumReferences>("NumReferences")
                            .property<&C::get_NumSignatures>("NumSignatures")
                            .property<&C::get_RefFailReason>("RefFailReason")
                            .property<&C::get_Selector, &C::put_Selector>("Selector")
                            .property<&C::get_WithComments, &C::put_WithComments>("WithComments");
  return type.object();
}

}  // namespace varnok::py
