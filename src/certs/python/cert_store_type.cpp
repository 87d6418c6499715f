// The Python type CertStore.
#include "certs/cls_cert.h"
#include "certs/cls_cert_store.h"
#include "core/python/py_frame.h"

namespace varnok::py {

// Hands out the one CertStore type object. The table is a function-local static, so the first call
// builds it, concurrent first calls wait for that one to finish, and later calls only return the
// pointer.
PyTypeObject* pyTypeCertStore() {
  using C = ClsCertStore;
  // Each entry ties a C++ member, given as a template argument, to the name Python sees, given as
  // a string. The two are independent: renaming the C++ member is caught by the compiler, while
  // changing the string changes the Python interface without any compile error. A property with
  // one template argument has a getter only; here AvoidWindowsPkAccess alone also names a setter.
  static Type<C> type = Type<C>("CertStore", &C::createNewCls)
                            .logMembers()
                            .method<&C::AddCertificate>("AddCertificate")
                            .method<&C::CreateFileStore>("CreateFileStore")
                            .method<&C::CreateMemoryStore>("CreateMemoryStore")
                            .method<&C::CreateRegistryStore>("CreateRegistryStore")
                            .method<&C::FindCertByKeyContainer>("FindCertByKeyContainer")
                            .method<&C::FindCertByRfc822Name>("FindCertByRfc822Name")
                            .method<&C::FindCertBySerial>("FindCertBySerial")
                            .method<&C::FindCertBySha1Thumbprint>("FindCertBySha1Thumbprint")
                            .method<&C::FindCertBySubject>("FindCertBySubject")
                            .method<&C::FindCertBySubjectCN>("FindCertBySubjectCN")
                            .method<&C::FindCertBySubjectE>("FindCertBySubjectE")
                            .method<&C::FindCertBySubjectO>("FindCertBySubjectO")
                            .method<&C::FindCertForEmail>("FindCertForEmail")
                            .method<&C::GetCertificate>("GetCertificate")
                            .method<&C::GetEmailCert>("GetEmailCert")
                            .method<&C::LoadPemFile>("LoadPemFile")
                            .method<&C::LoadPemStr>("LoadPemStr")
                            .method<&C::LoadPfxData>("LoadPfxData")
                            .method<&C::LoadPfxFile>("LoadPfxFile")
                            .method<&C::OpenCurrentUserStore>("OpenCurrentUserStore")
                            .method<&C::OpenFileStore>("OpenFileStore")
                            .method<&C::OpenLocalSystemStore>("OpenLocalSystemStore")
                            .method<&C::OpenOutlookStore>("OpenOutlookStore")
                            .method<&C::OpenRegistryStore>("OpenRegistryStore")
                            .method<&C::OpenSmartcard>("OpenSmartcard")
                            .method<&C::OpenVarnokStore>("OpenVarnokStore")
                            .method<&C::OpenWindowsStore>("OpenWindowsStore")
                            .method<&C::RemoveCertificate>("RemoveCertificate")
                            .property<&C::get_AvoidWindowsPkAccess, &C::put_AvoidWindowsPkAccess>(
                                "AvoidWindowsPkAccess")
                            .property<&C::get_NumCertificates>("NumCertificates")
                            .property<&C::get_NumEmailCerts>("NumEmailCerts");
  // The pointer comes from the static table, which lives until the program exits.
  return type.object();
}

}  // namespace varnok::py
