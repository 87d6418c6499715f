// The Python types XmlDSig and XmlDSigGen.
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_array.h"
#include "data/cls_string_builder.h"
#include "certs/cls_cert.h"
#include "docsig/cls_xml_dsig.h"
#include "docsig/cls_xml_dsig_gen.h"
#include "pkcs/vault_xml_cert_vault.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/cls_public_key.h"
#include "xml/cls_xml.h"

namespace varnok::py {

// Returns the Python type XmlDSig, the side that loads and verifies signatures. C++ runs the
// initialiser of a function-local static once, even when several threads make the first call
// together, so callers share one descriptor.
PyTypeObject* pyTypeXmlDSig() {
  using C = ClsXmlDSig;
  // The second template argument differs with the method: TextResult marks CanonicalizeFragment,
  // CanonicalizeXml and ReferenceUri, and BoolTest marks IsReferenceExternal, the three SetRefData
  // methods and VerifyReferenceDigest. VerifySignature and the LoadSignature methods name only the
  // member, so a boolean meaning alone does not tell which form an entry uses. NumReferences,
  // NumSignatures and RefFailReason are bound without a setter; the other four properties have
  // both accessors.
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
                            .method<&C::UseCertVault>("UseCertVault")
                            .method<&C::VerifyReferenceDigest, BoolTest>("VerifyReferenceDigest")
                            .method<&C::VerifySignature>("VerifySignature")
                            .property<&C::get_ExternalRefDirs, &C::put_ExternalRefDirs>("ExternalRefDirs")
                            .property<&C::get_IgnoreExternalRefs, &C::put_IgnoreExternalRefs>("IgnoreExternalRefs")
                            .property<&C::get_NumReferences>("NumReferences")
                            .property<&C::get_NumSignatures>("NumSignatures")
                            .property<&C::get_RefFailReason>("RefFailReason")
                            .property<&C::get_Selector, &C::put_Selector>("Selector")
                            .property<&C::get_WithComments, &C::put_WithComments>("WithComments");
  // The descriptor is static, so it outlives this call and is still there when the function is
  // called again.
  return type.object();
}

// Returns the Python type XmlDSigGen, the side that creates signatures. Its descriptor is separate
// from the one of XmlDSig, although both classes have a SetHmacKey entry, so a change to one table
// leaves the other as it is.
PyTypeObject* pyTypeXmlDSigGen() {
  using C = ClsXmlDSigGen;
  // ConstructSignedInfo and CreateXmlDSig are bound with TextResult, whereas CreateXmlDSigSb names
  // only its member, so the two Create entries do not share one form. Each property here has a
  // getter and a setter, given in that order. The pairs are long and much alike, such as SigId and
  // SigValueId, or KeyInfoId and SignedInfoId, so compare both accessors with the quoted name when
  // adding one: a mismatch between member and string still compiles.
  static Type<C> type = Type<C>("XmlDSigGen", &C::createNewCls)
                            .logMembers()
                            .method<&C::AddEnvelopedRef>("AddEnvelopedRef")
                            .method<&C::AddExternalBinaryRef>("AddExternalBinaryRef")
                            .method<&C::AddExternalFileRef>("AddExternalFileRef")
                            .method<&C::AddExternalTextRef>("AddExternalTextRef")
                            .method<&C::AddExternalXmlRef>("AddExternalXmlRef")
                            .method<&C::AddObject>("AddObject")
                            .method<&C::AddObjectRef>("AddObjectRef")
                            .method<&C::AddSameDocRef>("AddSameDocRef")
                            .method<&C::AddSignatureNamespace>("AddSignatureNamespace")
                            .method<&C::ConstructSignedInfo, TextResult>("ConstructSignedInfo")
                            .method<&C::CreateXmlDSig, TextResult>("CreateXmlDSig")
                            .method<&C::CreateXmlDSigSb>("CreateXmlDSigSb")
                            .method<&C::SetHmacKey>("SetHmacKey")
                            .method<&C::SetPrivateKey>("SetPrivateKey")
                            .method<&C::SetRefIdAttr>("SetRefIdAttr")
                            .method<&C::SetX509Cert>("SetX509Cert")
                            .property<&C::get_Behaviors, &C::put_Behaviors>("Behaviors")
                            .property<&C::get_CustomKeyInfoXml, &C::put_CustomKeyInfoXml>("CustomKeyInfoXml")
                            .property<&C::get_IncNamespacePrefix, &C::put_IncNamespacePrefix>("IncNamespacePrefix")
                            .property<&C::get_IncNamespaceUri, &C::put_IncNamespaceUri>("IncNamespaceUri")
                            .property<&C::get_KeyInfoId, &C::put_KeyInfoId>("KeyInfoId")
                            .property<&C::get_KeyInfoKeyName, &C::put_KeyInfoKeyName>("KeyInfoKeyName")
                            .property<&C::get_KeyInfoType, &C::put_KeyInfoType>("KeyInfoType")
                            .property<&C::get_SigId, &C::put_SigId>("SigId")
                            .property<&C::get_SigLocation, &C::put_SigLocation>("SigLocation")
                            .property<&C::get_SigLocationMod, &C::put_SigLocationMod>("SigLocationMod")
                            .property<&C::get_SigNamespacePrefix, &C::put_SigNamespacePrefix>("SigNamespacePrefix")
                            .property<&C::get_SigNamespaceUri, &C::put_SigNamespaceUri>("SigNamespaceUri")
                            .property<&C::get_SignedInfoCanonAlg, &C::put_SignedInfoCanonAlg>("SignedInfoCanonAlg")
                            .property<&C::get_SignedInfoDigestMethod, &C::put_SignedInfoDigestMethod>(
                                "SignedInfoDigestMethod")
                            .property<&C::get_SignedInfoId, &C::put_SignedInfoId>("SignedInfoId")
                            .property<&C::get_SignedInfoPrefixList, &C::put_SignedInfoPrefixList>(
                                "SignedInfoPrefixList")
                            .property<&C::get_SigningAlg, &C::put_SigningAlg>("SigningAlg")
                            .property<&C::get_SigValueId, &C::put_SigValueId>("SigValueId")
                            .property<&C::get_X509Type, &C::put_X509Type>("X509Type");
  // By this point the static holds the finished table, on the first call as on later ones.
  return type.object();
}

}  // namespace varnok::py
