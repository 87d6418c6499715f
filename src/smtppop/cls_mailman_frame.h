// The frame of the MailMan methods that talk to a server: the object lock,
// the method header, the progress monitor of the call and its I/O
// parameters, and (unless told otherwise) SmtpFailReason reset to "Success".
// The logs the object is set to write (LogMailSentFilename,
// LogMailReceivedFilename) that the call may write (sending methods: the
// sent-mail log; POP3 and tunnel ones: the traffic file) are opened as the
// call begins and held for the call (net/held_log_file.h): what it logs goes
// into the files the names gave then. A frame inside another call's uses
// that call's logs.
#pragma once

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "net/held_log_file.h"
#include "net/socket_params.h"
#include "smtppop/cls_mailman.h"

namespace varnok {

class ClsMailMan::SmtpFrame {
 public:
  // The logs a call may write: only those are opened, so that a log is
  // neither made nor held by a call that could not write to it.
  enum Logs { kNoLogs = 0, kSentMailLog = 1, kTrafficLog = 2 };
  // `a`, `b`: objects the method works on, locked with this one together
  // (CritSecSetExitor).
  SmtpFrame(ClsMailMan& m, Logs logs, const char* name, ProgressEvent* pev,
            bool resetReason = true, ClsBase* a = nullptr, ClsBase* b = nullptr)
      : m_lock(&m, a, b),
        m_mailMan(m),
        m_ctx(&m, name),
        m_pmp(pev, m.get_HeartbeatMs(), m.get_PercentDoneScale(), 0),
        sp(m_pmp.getPm()) {
    if (resetReason) m.m_smtp.resetFailReason();
    if ((logs & kSentMailLog) && !m.m_smtp.m_sentLog && m.m_smtp.m_sentMailLogPath.length()) {
      m_sentLog.open(m.m_smtp.m_sentMailLogPath.getString());
      if (m_sentLog.isOpen()) m.m_smtp.m_sentLog = &m_sentLog;
    }
    if ((logs & kTrafficLog) && !m.m_pop3.heldTrafficLog()) {
      XString path;
      m.m_pop3.getTrafficLogPath(path);
      if (!path.isEmpty()) m_trafficLog.open(path.getUtf8());
      if (m_trafficLog.isOpen()) m.m_pop3.holdTrafficLog(&m_trafficLog);
    }
  }
  ~SmtpFrame() {
    if (m_mailMan.m_smtp.m_sentLog == &m_sentLog) m_mailMan.m_smtp.m_sentLog = nullptr;
    if (m_mailMan.m_pop3.heldTrafficLog() == &m_trafficLog) m_mailMan.m_pop3.holdTrafficLog(nullptr);
  }
  SmtpFrame(const SmtpFrame&) = delete;
  SmtpFrame& operator=(const SmtpFrame&) = delete;
  ProgressMonitor* pm() { return m_pmp.getPm(); }

 private:
  CritSecSetExitor m_lock;
  ClsMailMan& m_mailMan;
  HeldLogFile m_sentLog;
  HeldLogFile m_trafficLog;
  LogContextExitor m_ctx;
  ProgressMonitorPtr m_pmp;

 public:
  SocketParams sp;
};

}  // namespace varnok
