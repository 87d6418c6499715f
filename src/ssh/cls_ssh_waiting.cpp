// Small Ssh members: the flow-control request and the last channel-open failure.
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "ssh/cls_ssh.h"

namespace varnok {

// Flow-control requests are never granted to the client.
bool ClsSsh::SendReqXonXoff(int, bool) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendReqXonXoff");
  return false;
}

int ClsSsh::get_ChannelOpenFailCode() { return m_openFailCode; }
void ClsSsh::get_ChannelOpenFailReason(XString& out) {
  out.setFromUtf8(m_openFailReason.c_str());
}

}  // namespace varnok
