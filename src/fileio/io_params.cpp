/*
 * Supplies transforms that leave the data unchanged and report success, and turns abort and
 * progress questions into calls on the monitor, with a LogNull in place of a null log.
 */
#include "fileio/io_params.h"

#include "core/log_base.h"
#include "fileio/data_transform.h"
#include "fileio/progress_glue.h"

namespace varnok {

bool DataTransform::decodeInPlace(unsigned char*, uint32_t, LogBase*) {
  return true;
}
bool DataTransform::encodeInPlace(unsigned char*, uint32_t, LogBase*) {
  return true;
}

bool _vnIoParams::checkAbort(LogBase* log) {
  if (progressMonitor) {
    LogNull nullLog;
    return fio::pmIsAborted(progressMonitor, log ? *log : nullLog);
  }
  if (log && log->abortCurrent()) {
    log->setAbortCurrent(false);
    return true;
  }
  return false;
}

bool ioProgressAborted(_vnIoParams& io, bool byBytes, uint64_t n, LogBase* log) {
  ProgressMonitor* pm = io.progressMonitor;
  // Without a monitor this step never asks to stop, even if an abort is raised on the log;
  // checkAbort looks there.
  if (!pm) return false;
  LogNull nullLog;
  LogBase& lg = log ? *log : nullLog;
  return byBytes ? fio::pmConsumeProgress(pm, static_cast<int64_t>(n), lg)
                 : fio::pmAbortCheck(pm, lg);
}

}  // namespace varnok
