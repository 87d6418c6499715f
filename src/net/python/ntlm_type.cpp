// The Python type Ntlm.
#include "core/python/py_frame.h"
#include "net/cls_ntlm.h"

namespace varnok::py {

PyTypeObject* pyTypeNtlm() {
  using C = ClsNtlm;
  static Type<C> type =
      Type<C>("Ntlm", &C::createNewCls)
          .logMembers()
          .property<&C::get_ClientChallenge, &C::put_ClientChallenge>("ClientChallenge")
          .property<&C::get_DnsComputerName, &C::put_DnsComputerName>("DnsComputerName")
          .property<&C::get_DnsDomainName, &C::put_DnsDomainName>("DnsDomainName")
          .property<&C::get_Domain, &C::put_Domain>("Domain")
          .property<&C::get_EncodingMode, &C::put_EncodingMode>("EncodingMode")
          .property<&C::get_Flags, &C::put_Flags>("Flags")
          .property<&C::get_NetBiosComputerName, &C::put_NetBiosComputerName>("NetBiosComputerName")
          .property<&C::get_NetBiosDomainName, &C::put_NetBiosDomainName>("NetBiosDomainName")
          .property<&C::get_NtlmVersion, &C::put_NtlmVersion>("NtlmVersion")
          .property<&C::get_OemCodePage, &C::put_OemCodePage>("OemCodePage")
          .property<&C::get_Password, &C::put_Password>("Password")
          .property<&C::get_ServerChallenge, &C::put_ServerChallenge>("ServerChallenge")
          .property<&C::get_TargetName, &C::put_TargetName>("TargetName")
          .property<&C::get_UserName, &C::put_UserName>("UserName")
          .property<&C::get_Workstation, &C::put_Workstation>("Workstation")
          .method<&C::CompareType3, BoolTest>("CompareType3")
          .method<&C::GenType1, TextResult>("GenType1")
          .method<&C::GenType2, TextResult>("GenType2")
          .method<&C::GenType3, TextResult>("GenType3")
          .method<&C::LoadType3>("LoadType3")
          .method<&C::ParseType1, TextResult>("ParseType1")
          .method<&C::ParseType2, TextResult>("ParseType2")
          .method<&C::ParseType3, TextResult>("ParseType3")
          .method<&C::SetFlag>("SetFlag");
  return type.object();
}

}  // namespace varnok::py
