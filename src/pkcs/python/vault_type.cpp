// The Python type XmlCertVault.
#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "core/python/py_frame.h"
#include "pkcs/cls_pfx.h"
#include "pkcs/vault_xml_cert_vault.h"

namespace varnok::py {

PyTypeObject* pyTypeXmlCertVault() {
  using C = ClsXmlCertVault;
  // Cert.UseCertVault reads vaults through this layer.
  ClsCert::setVaultCertsFn(&C::certsOf);
  static Type<C> type =
      Type<C>("XmlCertVault", &C::createNewCls)
          .logMembers()
          .method<&C::AddCert>("AddCert")
          .method<&C::AddCertBinary>("AddCertBinary")
          .method<&C::AddCertChain>("AddCertChain")
          .method<&C::AddCertEncoded>("AddCertEncoded")
          .method<&C::AddCertFile>("AddCertFile")
          .method<&C::AddCertString>("AddCertString")
          .method<&C::AddPemFile>("AddPemFile")
          .method<&C::AddPfx>("AddPfx")
          .method<&C::AddPfxBinary>("AddPfxBinary")
          .method<&C::AddPfxEncoded>("AddPfxEncoded")
          .method<&C::AddPfxFile>("AddPfxFile")
          .method<&C::GetXml, TextResult>("GetXml")
          .method<&C::LoadXml>("LoadXml")
          .method<&C::LoadXmlFile>("LoadXmlFile")
          .method<&C::SaveXml>("SaveXml")
          .property<&C::get_MasterPassword, &C::put_MasterPassword>("MasterPassword");
  return type.object();
}

}  // namespace varnok::py
