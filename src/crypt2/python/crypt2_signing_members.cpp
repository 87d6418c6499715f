// Crypt2: CMS signing and verification.
#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "crypt2/python/crypt2_members.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "pubkey/cls_private_key.h"

namespace varnok::py {

// Exposes CMS signing and verification to Python: the signature settings first, then the methods
// that choose certificates, create signatures, check them and read details of the signers. All are
// entries in one chain on the type object passed in. The certificate, chain, binary data and
// string builder headers are included because bound methods take such objects, and the binding
// works from the method signatures.
void addCrypt2SigningMembers(Crypt2Type& t) {
  using C = ClsCrypt2;
  // Each member pointer is a template argument and must name exactly one function, so an
  // overloaded method could not be listed without a cast; SetSigningCert2 has a name of its own
  // beside SetSigningCert. ENC does not settle the tag: OpaqueSignString gives bytes and
  // OpaqueSignStringENC text, but OpaqueVerifyBytes and OpaqueVerifyBytesENC both give bytes, and
  // both OpaqueVerifyString forms give text. HasSignatureSigningTime is the one BoolTest here; the
  // Verify methods keep the default handling. NumSignerCerts has a getter only.
  t.property<&C::get_CadesEnabled, &C::put_CadesEnabled>("CadesEnabled")
      .property<&C::get_CadesSigPolicyHash, &C::put_CadesSigPolicyHash>("CadesSigPolicyHash")
      .property<&C::get_CadesSigPolicyId, &C::put_CadesSigPolicyId>("CadesSigPolicyId")
      .property<&C::get_CadesSigPolicyUri, &C::put_CadesSigPolicyUri>("CadesSigPolicyUri")
      .property<&C::get_CmsOptions, &C::put_CmsOptions>("CmsOptions")
      .property<&C::get_IncludeCertChain, &C::put_IncludeCertChain>("IncludeCertChain")
      .property<&C::get_NumSignerCerts>("NumSignerCerts")
      .property<&C::get_SigningAlg, &C::put_SigningAlg>("SigningAlg")
      .property<&C::get_SigningAttributes, &C::put_SigningAttributes>("SigningAttributes")
      .method<&C::AddSigningCert>("AddSigningCert")
      .method<&C::ClearSigningCerts>("ClearSigningCerts")
      .method<&C::CreateDetachedSignature>("CreateDetachedSignature")
      .method<&C::CreateP7M>("CreateP7M")
      .method<&C::CreateP7S>("CreateP7S")
      .method<&C::GetLastCert>("GetLastCert")
      .method<&C::GetSignatureSigningTimeStr, TextResult>("GetSignatureSigningTimeStr")
      .method<&C::GetSignedAttributes>("GetSignedAttributes")
      .method<&C::GetSignerCert>("GetSignerCert")
      .method<&C::GetSignerCertChain>("GetSignerCertChain")
      .method<&C::HasSignatureSigningTime, BoolTest>("HasSignatureSigningTime")
      .method<&C::OpaqueSignBd>("OpaqueSignBd")
      .method<&C::OpaqueSignBytes, BytesResult>("OpaqueSignBytes")
      .method<&C::OpaqueSignBytesENC, TextResult>("OpaqueSignBytesENC")
      .method<&C::OpaqueSignString, BytesResult>("OpaqueSignString")
      .method<&C::OpaqueSignStringENC, TextResult>("OpaqueSignStringENC")
      .method<&C::OpaqueVerifyBd>("OpaqueVerifyBd")
      .method<&C::OpaqueVerifyBytes, BytesResult>("OpaqueVerifyBytes")
      .method<&C::OpaqueVerifyBytesENC, BytesResult>("OpaqueVerifyBytesENC")
      .method<&C::OpaqueVerifyString, TextResult>("OpaqueVerifyString")
      .method<&C::OpaqueVerifyStringENC, TextResult>("OpaqueVerifyStringENC")
      .method<&C::Pkcs7ExtractDigest, TextResult>("Pkcs7ExtractDigest")
      .method<&C::SetSigningCert>("SetSigningCert")
      .method<&C::SetSigningCert2>("SetSigningCert2")
      .method<&C::SetVerifyCert>("SetVerifyCert")
      .method<&C::SignBdENC, TextResult>("SignBdENC")
      .method<&C::SignBytes, BytesResult>("SignBytes")
      .method<&C::SignBytesENC, TextResult>("SignBytesENC")
      .method<&C::SignSbENC, TextResult>("SignSbENC")
      .method<&C::SignString, BytesResult>("SignString")
      .method<&C::SignStringENC, TextResult>("SignStringENC")
      .method<&C::VerifyBdENC>("VerifyBdENC")
      .method<&C::VerifyBytes>("VerifyBytes")
      .method<&C::VerifyBytesENC>("VerifyBytesENC")
      .method<&C::VerifyDetachedSignature>("VerifyDetachedSignature")
      .method<&C::VerifyP7M>("VerifyP7M")
      .method<&C::VerifyP7S>("VerifyP7S")
      .method<&C::VerifySbENC>("VerifySbENC")
      .method<&C::VerifyString>("VerifyString")
      .method<&C::VerifyStringENC>("VerifyStringENC");
}

}  // namespace varnok::py
