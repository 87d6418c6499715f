// The three progress-monitor questions the byte movers ask. The monitor
// comes with the Python frame; until its header is part of the tree a monitor
// cannot exist, and every pointer passed here is null.
#pragma once

#include <cstdint>

#include "core/log_base.h"

#if __has_include("core/progress_monitor.h")
#include "core/progress_monitor.h"
#define VARNOK_FIO_HAVE_PROGRESS_MONITOR 1
#else
namespace varnok {
class ProgressMonitor;
}
#endif

namespace varnok::fio {

inline bool pmConsumeProgress(ProgressMonitor* pm, int64_t n, LogBase& log) {
#ifdef VARNOK_FIO_HAVE_PROGRESS_MONITOR
  return pm && pm->consumeProgress(n, log);
#else
  (void)pm, (void)n, (void)log;
  return false;
#endif
}

inline bool pmAbortCheck(ProgressMonitor* pm, LogBase& log) {
#ifdef VARNOK_FIO_HAVE_PROGRESS_MONITOR
  return pm && pm->abortCheck(log);
#else
  (void)pm, (void)log;
  return false;
#endif
}

inline bool pmIsAborted(ProgressMonitor* pm, LogBase& log) {
#ifdef VARNOK_FIO_HAVE_PROGRESS_MONITOR
  return pm && pm->isAborted(log);
#else
  (void)pm, (void)log;
  return false;
#endif
}

}  // namespace varnok::fio
