// The frame of the MailMan methods that talk to a server: the object lock,
// the method header, the progress monitor of the call and its I/O
// parameters, and (unless told otherwise) SmtpFailReason reset to "Success".
#pragma once

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "net/socket_params.h"
#include "smtppop/cls_mailman.h"

namespace varnok {

class ClsMailMan::SmtpFrame {
 public:
  // `a`, `b`: objects the method works on, locked with this one together
  // (CritSecSetExitor).
  SmtpFrame(ClsMailMan& m, const char* name, ProgressEvent* pev, bool resetReason = true,
            ClsBase* a = nullptr, ClsBase* b = nullptr)
      : m_lock(&m, a, b),
        m_ctx(&m, name),
        m_pmp(pev, m.get_HeartbeatMs(), m.get_PercentDoneScale(), 0),
        sp(m_pmp.getPm()) {
    if (resetReason) m.m_smtp.resetFailReason();
  }
  SmtpFrame(const SmtpFrame&) = delete;
  SmtpFrame& operator=(const SmtpFrame&) = delete;
  ProgressMonitor* pm() { return m_pmp.getPm(); }

 private:
  CritSecSetExitor m_lock;
  LogContextExitor m_ctx;
  ProgressMonitorPtr m_pmp;

 public:
  SocketParams sp;
};

}  // namespace varnok
