// The Python types Cert, CertChain and TrustedRoots.
#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "certs/cls_trusted_roots.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "pkcs/jks_java_key_store.h"
#include "pkcs/vault_xml_cert_vault.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/cls_public_key.h"
#include "text/cls_date_time.h"

namespace varnok::py {

namespace {

// Members whose engine takes ClsBase* (its layer cannot name the class): the
// frame checks the argument's Python type here, and the stub names it.
bool useCertVault(ClsCert* c, ClsXmlCertVault* vault) {
  // The vault pointer converts to its base class in this call, which needs the full class
  // definition from vault_xml_cert_vault.h. The result passes through unchanged.
  return c->UseCertVault(vault);
}
// Same pattern as useCertVault: the parameter type is narrower than the engine's, and the
// conversion to the base happens in the call. It relies on jks_java_key_store.h for the full
// class.
bool addJavaKeyStore(ClsTrustedRoots* t, ClsJavaKeyStore* jks) {
  return t->AddJavaKeyStore(jks);
}

}  // namespace

// Hands out the one Cert type object, built on the first call and reused afterwards; C++
// guarantees that the static is initialized once even when threads race to it.
PyTypeObject* pyTypeCert() {
  using C = ClsCert;
  // Some methods carry a second template argument (IntStatus, BytesResult, TextResult or
  // BoolTest), which replaces the default result handling for that entry. A plain bool member such
  // as useCertVault goes without one, while HasPrivateKey and VerifySignature are tagged BoolTest,
  // so a new entry needs a deliberate choice. UseCertVault is bound to the free function above,
  // whose first parameter takes the place of the object. Only AvoidWindowsPkAccess,
  // SmartCardNoDialog and SmartCardPin name a setter; the other properties are bound with a getter
  // alone.
  static Type<C> type =
      Type<C>("Cert", &C::createNewCls)
          .logMembers()
          .method<&C::CheckRevoked, IntStatus>("CheckRevoked")
          .method<&C::CheckSmartCardPin, IntStatus>("CheckSmartCardPin")
          .method<&C::ExportCertDer, BytesResult>("ExportCertDer")
          .method<&C::ExportCertDerBd>("ExportCertDerBd")
          .method<&C::ExportCertDerFile>("ExportCertDerFile")
          .method<&C::ExportCertPem, TextResult>("ExportCertPem")
          .method<&C::ExportCertPemFile>("ExportCertPemFile")
          .method<&C::ExportCertXml, TextResult>("ExportCertXml")
          .method<&C::ExportPrivateKey>("ExportPrivateKey")
          .method<&C::ExportPublicKey>("ExportPublicKey")
          .method<&C::ExportToPfxBd>("ExportToPfxBd")
          .method<&C::ExportToPfxData, BytesResult>("ExportToPfxData")
          .method<&C::ExportToPfxFile>("ExportToPfxFile")
          .method<&C::FindIssuer>("FindIssuer")
          .method<&C::GetCertChain>("GetCertChain")
          .method<&C::GetEncoded, TextResult>("GetEncoded")
          .method<&C::GetExtensionAsXml, TextResult>("GetExtensionAsXml")
          .method<&C::GetPrivateKeyPem, TextResult>("GetPrivateKeyPem")
          .method<&C::GetSpkiFingerprint, TextResult>("GetSpkiFingerprint")
          .method<&C::GetValidFromDt>("GetValidFromDt")
          .method<&C::GetValidToDt>("GetValidToDt")
          .method<&C::HashOf, TextResult>("HashOf")
          .method<&C::HasPrivateKey, BoolTest>("HasPrivateKey")
          .method<&C::LoadByCommonName>("LoadByCommonName")
          .method<&C::LoadByEmailAddress>("LoadByEmailAddress")
          .method<&C::LoadByIssuerAndSerialNumber>("LoadByIssuerAndSerialNumber")
          .method<&C::LoadByThumbprint>("LoadByThumbprint")
          .method<&C::LoadFromBase64>("LoadFromBase64")
          .method<&C::LoadFromBd>("LoadFromBd")
          .method<&C::LoadFromBinary>("LoadFromBinary")
          .method<&C::LoadFromFile>("LoadFromFile")
          .method<&C::LoadFromSmartcard>("LoadFromSmartcard")
          .method<&C::LoadPem>("LoadPem")
          .method<&C::LoadPfxBd>("LoadPfxBd")
          .method<&C::LoadPfxData>("LoadPfxData")
          .method<&C::LoadPfxFile>("LoadPfxFile")
          .method<&C::LoadTaskResult>("LoadTaskResult")
          .method<&C::PemFileToDerFile>("PemFileToDerFile")
          .method<&C::SaveToFile>("SaveToFile")
          .method<&C::SetFromEncoded>("SetFromEncoded")
          .method<&C::SetPrivateKey>("SetPrivateKey")
          .method<&C::SetPrivateKeyPem>("SetPrivateKeyPem")
          .method<&useCertVault>("UseCertVault")
          .method<&C::VerifySignature, BoolTest>("VerifySignature")
          .method<&C::X509PKIPathv1, TextResult>("X509PKIPathv1")
          .property<&C::get_AuthorityKeyId>("AuthorityKeyId")
          .property<&C::get_AvoidWindowsPkAccess, &C::put_AvoidWindowsPkAccess>(
              "AvoidWindowsPkAccess")
          .property<&C::get_CertVersion>("CertVersion")
          .property<&C::get_CspName>("CspName")
          .property<&C::get_Expired>("Expired")
          .property<&C::get_ForClientAuthentication>("ForClientAuthentication")
          .property<&C::get_ForCodeSigning>("ForCodeSigning")
          .property<&C::get_ForSecureEmail>("ForSecureEmail")
          .property<&C::get_ForServerAuthentication>("ForServerAuthentication")
          .property<&C::get_ForTimeStamping>("ForTimeStamping")
          .property<&C::get_HasKeyContainer>("HasKeyContainer")
          .property<&C::get_IntendedKeyUsage>("IntendedKeyUsage")
          .property<&C::get_IsRoot>("IsRoot")
          .property<&C::get_IssuerC>("IssuerC")
          .property<&C::get_IssuerCN>("IssuerCN")
          .property<&C::get_IssuerDN>("IssuerDN")
          .property<&C::get_IssuerE>("IssuerE")
          .property<&C::get_IssuerL>("IssuerL")
          .property<&C::get_IssuerO>("IssuerO")
          .property<&C::get_IssuerOU>("IssuerOU")
          .property<&C::get_IssuerS>("IssuerS")
          .property<&C::get_KeyContainerName>("KeyContainerName")
          .property<&C::get_MachineKeyset>("MachineKeyset")
          .property<&C::get_OcspUrl>("OcspUrl")
          .property<&C::get_PrivateKeyExportable>("PrivateKeyExportable")
          .property<&C::get_Revoked>("Revoked")
          .property<&C::get_Rfc822Name>("Rfc822Name")
          .property<&C::get_SelfSigned>("SelfSigned")
          .property<&C::get_SerialDecimal>("SerialDecimal")
          .property<&C::get_SerialNumber>("SerialNumber")
          .property<&C::get_Silent>("Silent")
          .property<&C::get_Sha1Thumbprint>("Sha1Thumbprint")
          .property<&C::get_SignatureVerified>("SignatureVerified")
          .property<&C::get_SmartCardNoDialog, &C::put_SmartCardNoDialog>("SmartCardNoDialog")
          .property<&C::get_SmartCardPin, &C::put_SmartCardPin>("SmartCardPin")
          .property<&C::get_SubjectC>("SubjectC")
          .property<&C::get_SubjectCN>("SubjectCN")
          .property<&C::get_SubjectDN>("SubjectDN")
          .property<&C::get_SubjectE>("SubjectE")
          .property<&C::get_SubjectKeyId>("SubjectKeyId")
          .property<&C::get_SubjectL>("SubjectL")
          .property<&C::get_SubjectO>("SubjectO")
          .property<&C::get_SubjectOU>("SubjectOU")
          .property<&C::get_SubjectS>("SubjectS")
          .property<&C::get_TrustedRoot>("TrustedRoot")
          .property<&C::get_ValidFromStr>("ValidFromStr")
          .property<&C::get_ValidToStr>("ValidToStr");
  // Every call returns the same pointer, as the static is never rebuilt.
  return type.object();
}

// Hands out the one CertChain type object, created on first use in the same way as Cert.
PyTypeObject* pyTypeCertChain() {
  using C = ClsCertChain;
  // IsRootTrusted is tagged BoolTest, while LoadX5C and VerifyCertSignatures use the default
  // result handling; dropping or adding a tag changes how Python gets the outcome. The three
  // properties have getters only, so a chain's counts and its ReachesRoot flag cannot be assigned
  // through them.
  static Type<C> type = Type<C>("CertChain", &C::createNewCls)
                            .logMembers()
                            .method<&C::GetCert>("GetCert")
                            .method<&C::IsRootTrusted, BoolTest>("IsRootTrusted")
                            .method<&C::LoadX5C>("LoadX5C")
                            .method<&C::VerifyCertSignatures>("VerifyCertSignatures")
                            .property<&C::get_NumCerts>("NumCerts")
                            .property<&C::get_NumExpiredCerts>("NumExpiredCerts")
                            .property<&C::get_ReachesRoot>("ReachesRoot");
  return type.object();
}

// Hands out the one TrustedRoots type object, created on first use in the same way as Cert.
PyTypeObject* pyTypeTrustedRoots() {
  using C = ClsTrustedRoots;
  // AddJavaKeyStore goes through the free function above so that the argument has its concrete
  // class; binding the member directly would expose the base class instead. No entry here carries
  // a result tag. RejectSelfSignedCerts and TrustSystemCaRoots have setters, NumCerts does not.
  static Type<C> type =
      Type<C>("TrustedRoots", &C::createNewCls)
          .logMembers()
          .method<&C::Activate>("Activate")
          .method<&C::AddCert>("AddCert")
          .method<&addJavaKeyStore>("AddJavaKeyStore")
          .method<&C::Deactivate>("Deactivate")
          .method<&C::GetCert>("GetCert")
          .method<&C::LoadCaCertsPem>("LoadCaCertsPem")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .property<&C::get_NumCerts>("NumCerts")
          .property<&C::get_RejectSelfSignedCerts, &C::put_RejectSelfSignedCerts>(
              "RejectSelfSignedCerts")
          .property<&C::get_TrustSystemCaRoots, &C::put_TrustSystemCaRoots>("TrustSystemCaRoots");
  return type.object();
}

}  // namespace varnok::py
