// The three progress-monitor questions the byte movers ask, each false for a
// missing monitor.
#pragma once

#include <cstdint>

#include "core/log_base.h"
#include "core/progress_monitor.h"

namespace varnok::fio {

inline bool pmConsumeProgress(ProgressMonitor* pm, int64_t n, LogBase& log) {
  return pm && pm->consumeProgress(n, log);
}

inline bool pmAbortCheck(ProgressMonitor* pm, LogBase& log) {
  return pm && pm->abortCheck(log);
}

inline bool pmIsAborted(ProgressMonitor* pm, LogBase& log) {
  return pm && pm->isAborted(log);
}

}  // namespace varnok::fio
