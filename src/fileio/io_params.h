// _vnIoParams: the per-call parameter block that travels with every read and
// write: the caller's progress monitor and the hooks through which socket
// code reports time-outs and closed connections (its subclass SocketParams).
#pragma once

#include <cstdint>

namespace varnok {

class LogBase;
class ProgressMonitor;

class _vnIoParams {
 public:
  explicit _vnIoParams(ProgressMonitor* pm) : progressMonitor(pm) {}
  virtual ~_vnIoParams() { progressMonitor = nullptr; }
  _vnIoParams(const _vnIoParams&) = delete;
  _vnIoParams& operator=(const _vnIoParams&) = delete;

  virtual bool isSshChannelEof() { return false; }
  virtual bool hasAnyError() { return false; }
  // With a monitor, its abort test; without one, an abort raised on the log
  // (AbortCurrent) is taken and cleared.
  virtual bool checkAbort(LogBase* log);
  virtual bool isTimedOut() { return false; }
  virtual void setConnectionClosed() {}
  virtual void setTimedOut() {}

  ProgressMonitor* progressMonitor;
  bool isSocketParams = false;
};

// The progress step after a block of n bytes: reports the bytes (byBytes) or
// only tests for abort. True when the application asked to abort.
bool ioProgressAborted(_vnIoParams& io, bool byBytes, uint64_t n, LogBase* log);

}  // namespace varnok
