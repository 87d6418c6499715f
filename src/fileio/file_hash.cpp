// Digests and CRCs of whole files.
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "crypto/hash_util.h"
#include "crypto/zip_crc.h"
#include "fileio/file_data_source.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "fileio/output.h"

namespace varnok {

// out is cleared before the open, so a failure to open leaves it empty rather than holding an old
// digest.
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

// Returns 0 on failure, but 0 can also be a real CRC, so only ok tells the two apart.
uint32_t ZipCRC::fileCRC(const XString& path, ProgressMonitor* pm, LogBase& log, bool* ok) {
  LogContextExitor ctx(log, "fileCRC");
  if (ok) *ok = false;
  _vnFileDataSource src;
  if (!src.openDataSourceFile(path, &log)) return 0;
  // Has to be set before the copy: the CRC is built up block by block as the source is read, and
  // getFinalCrc only finishes it.
  src.computeCrc = true;
  src.progressByBytes = pm != nullptr;
  // The base output keeps nothing: only the source's running CRC matters.
  _vnOutput discard;
  _vnIoParams io(pm);
  uint64_t count = 0;
  if (!src.copyToOutput(discard, &count, io, 0, &log)) return 0;
  if (ok) *ok = true;
  return src.getFinalCrc();
}

}  // namespace varnok
