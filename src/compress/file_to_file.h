// Runs a codec from one file into a new file, written beside its target and
// put in place (an existing one replaced) only when the codec succeeded, with
// the progress total set to the input's size.
#pragma once

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "core/xstring.h"
#include "fileio/file_data_source.h"
#include "fileio/io_params.h"
#include "fileio/output_file.h"

namespace varnok {

template <class Fn>
bool codecFileToFile(XString& srcPath, XString& dstPath, _vnIoParams& io, LogBase& log, Fn fn) {
  _vnFileDataSource src;
  if (!src.openDataSourceFile(srcPath, &log)) return false;
  bool ok = false;
  OutputFile out(dstPath.getUtf8(), 1, &ok, &log);
  if (!ok) return false;
  if (io.progressMonitor) io.progressMonitor->progressReset(src.getFileSize64(&log), log);
  const bool done = fn(static_cast<_vnDataSource&>(src), static_cast<_vnOutput&>(out));
  src.closeFileDataSource();
  return out.commitOutputFile(done, &log);
}

}  // namespace varnok
