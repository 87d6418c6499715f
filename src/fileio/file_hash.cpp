#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "crypto/hash_util.h"
#include "fileio/file_data_source.h"
#include "fileio/file_sys.h"

namespace varnok {

bool FileSys::hashFile(int hashId, const char* path, DataBuffer& out, ProgressMonitor* pm,
                       LogBase* log) {
  out.clear();
  LogNull nullLog;
  LogBase& lg = log ? *log : nullLog;
  _vnFileDataSource src;
  if (!src.openDataSourceFileUtf8(path, log)) return false;
  if (pm) pm->progressReset(src.getFileSize64(log), lg);
  return hashSourceToDb(src, hashId, pm, lg, out);
}

}  // namespace varnok
