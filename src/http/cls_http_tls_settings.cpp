// Http's TLS members that only set what later handshakes use.
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "http/cls_http.h"

namespace varnok {

void ClsHttp::SetSslCertRequirement(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetSslCertRequirement");
  setSslCertRequirement(name, value);
  // Kept connections were checked without it.
  m_pool.closeAll(m_log);
}

}  // namespace varnok
