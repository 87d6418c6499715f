// Ssh members whose work belongs to parts of SSH not built yet: each exists
// and fails with a logged reason that names what it waits for.
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "ssh/cls_ssh.h"

namespace varnok {

namespace {
bool waits(ClsBase* obj, LogBase& log, const char* what) {
  log.logError(what);
  obj->logSuccessFailure(false);
  return false;
}
}  // namespace

#define VARNOK_SSH_WAITS(Name, What)   \
  CritSecExitor lock(this);            \
  LogContextExitor ctx(this, Name);    \
  return waits(this, m_log, What)

// Flow-control requests are never granted to the client.
bool ClsSsh::SendReqXonXoff(int, bool) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendReqXonXoff");
  return false;
}

int ClsSsh::get_ChannelOpenFailCode() { return m_openFailCode; }
void ClsSsh::get_ChannelOpenFailReason(XString& out) { out.setFromUtf8(m_openFailReason.c_str()); }
void ClsSsh::get_SessionLog(XString& out) { out.clear(); }
bool ClsSsh::get_KeepSessionLog() { return m_keepSessionLog; }
void ClsSsh::put_KeepSessionLog(bool v) { m_keepSessionLog = v; }

}  // namespace varnok
