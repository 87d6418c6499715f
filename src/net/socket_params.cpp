#include "net/socket_params.h"

#include "core/log_base.h"
#include "core/progress_monitor.h"

namespace varnok {

SocketParams::SocketParams(ProgressMonitor* pm) : _vnIoParams(pm) { isSocketParams = true; }

SocketParams::~SocketParams() {
  initFlags();
  progressMonitor = nullptr;
}

bool SocketParams::hasAnyError() {
  return m_timedOut || m_aborted || m_fatalError || m_connectionClosed || m_nameLookupFailed;
}

bool SocketParams::checkAbort(LogBase* log) {
  if (log && log->abortCurrent()) {
    m_aborted = true;
    log->setAbortCurrent(false);
  }
  return m_aborted;
}

void SocketParams::initFlags() {
  m_timedOut = m_aborted = m_fatalError = m_connectionClosed = false;
  m_sendWouldBlock = m_sshChannelClosed = m_sshChannelEof = m_nameLookupFailed = false;
  m_socketErrorKind = 0;
  m_connectFailReason = 0;
}

bool SocketParams::hasNonTimeoutError() const {
  return m_aborted || m_fatalError || m_connectionClosed || m_nameLookupFailed;
}

bool SocketParams::isTimeoutOnly() const { return m_timedOut && !hasNonTimeoutError(); }

bool SocketParams::abortCheck(LogBase& log) {
  if (log.abortCurrent()) return true;
  return progressMonitor ? progressMonitor->abortCheck(log) : false;
}

void SocketParams::logSocketResults(const char* tag, LogBase& log) const {
  if (m_timedOut && m_logTimeouts) log.logData(tag, "Socket operation timeout.");
  if (m_aborted) log.logData(tag, "Socket operation aborted by application.");
  if (m_connectionClosed) log.logData(tag, "Socket connection closed.");
  if (m_fatalError) log.logData(tag, "Socket fatal error.");
  if (m_sshChannelEof) log.logData(tag, "SSH channel EOF.");
  if (m_sshChannelClosed) log.logData(tag, "SSH channel closed.");
  if (m_sendWouldBlock) log.logData(tag, "Socket send would block on poll.");
}

}  // namespace varnok
