// The parameter block of every network operation: the call's progress
// monitor, the result flags an operation raises (time-out, abort, fatal
// error, peer closed), the socket-error class and the connect-fail reason,
// and the few inputs and outputs of the connect road.
#pragma once

#include <cstdint>

#include "core/string_buffer.h"
#include "fileio/io_params.h"

namespace varnok {

class LogBase;
class ProgressMonitor;

class SocketParams : public _vnIoParams {
 public:
  explicit SocketParams(ProgressMonitor* pm);
  ~SocketParams() override;
  SocketParams(const SocketParams&) = delete;
  SocketParams& operator=(const SocketParams&) = delete;

  bool isSshChannelEof() override { return m_sshChannelEof; }
  bool hasAnyError() override;
  // An abort raised on the log (AbortCurrent) raises m_aborted and is cleared.
  bool checkAbort(LogBase* log) override;
  bool isTimedOut() override { return m_timedOut; }
  void setConnectionClosed() override { m_connectionClosed = true; }
  void setTimedOut() override { m_timedOut = true; }

  void initFlags();
  bool hasNonTimeoutError() const;
  bool isTimeoutOnly() const;
  // The log's abort request (left in place), else the monitor's abort check.
  bool abortCheck(LogBase& log);
  void logSocketResults(const char* tag, LogBase& log) const;

  int m_connKind = 1;
  bool m_timedOut = false;
  bool m_aborted = false;
  bool m_fatalError = false;
  bool m_connectionClosed = false;
  bool m_sendWouldBlock = false;
  bool m_sshChannelClosed = false;
  bool m_sshChannelEof = false;
  bool m_tlsCloseNotify = false;
  int m_socketErrorKind = 0;
  int m_connectFailReason = 0;
  bool m_nameLookupFailed = false;
  StringBuffer m_proxyResponseHeader;
  bool m_logTimeouts = true;
  bool m_connectedViaProxy = false;
  StringBuffer m_proxyTargetHost;
  int m_proxyTargetPort = 0;
};

// Socket-error classes of m_socketErrorKind.
constexpr int kSockErrReset = 1;
constexpr int kSockErrAborted = 2;
constexpr int kSockErrWouldBlock = 3;
constexpr int kSockErrOther = 4;

}  // namespace varnok
