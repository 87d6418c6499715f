#include "auth/cls_auth_settings.h"

#include <new>

#include "core/crit_sec.h"

namespace varnok {

ClsAuthAws* ClsAuthAws::createNewCls() { return new (std::nothrow) ClsAuthAws(); }

ClsAuthAws::ClsAuthAws() {
  m_region.setFromUtf8("us-east-1");
  m_secretKey.setSecureX(true);
}

ClsAuthAzureStorage* ClsAuthAzureStorage::createNewCls() {
  return new (std::nothrow) ClsAuthAzureStorage();
}

ClsAuthAzureStorage::ClsAuthAzureStorage() {
  m_xMsVersion.setFromUtf8("2014-02-14");
  m_accessKey.setSecureX(true);
}

#define VARNOK_LOCKED_TEXT(Name, field)                  \
  void ClsAuthAzureStorage::get_##Name(XString& out) {  \
    CritSecExitor lock(this);                            \
    out.copyFromX(field);                                \
  }                                                      \
  void ClsAuthAzureStorage::put_##Name(XString& v) {    \
    CritSecExitor lock(this);                            \
    field.copyFromX(v);                                  \
  }
VARNOK_LOCKED_TEXT(Scheme, m_scheme)
VARNOK_LOCKED_TEXT(Service, m_service)
VARNOK_LOCKED_TEXT(AccessKey, m_accessKey)
VARNOK_LOCKED_TEXT(Account, m_account)
VARNOK_LOCKED_TEXT(XMsVersion, m_xMsVersion)
#undef VARNOK_LOCKED_TEXT

}  // namespace varnok
