// Email: the one saver of attachment, related-item and web-archive files,
// over the file layer's write-beside routine: the bytes go to an exclusive,
// never-followed name beside the target and are renamed into place when
// complete, over whatever entry is there (a link itself, never the file it
// names) or, when replacing is not allowed, only where no entry exists, so a
// file that appears meanwhile is never replaced.
#include <sys/stat.h>

#include <string>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "email/cls_email.h"
#include "fileio/beside_file.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "fileio/target_read.h"

namespace varnok {

namespace {

std::string joinPath(const std::string& dir, const std::string& leaf) {
  if (dir.empty() || dir == "." || dir == "./") return leaf;
  return dir.back() == '/' ? dir + leaf : dir + "/" + leaf;
}

bool entryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The regular file at the name holds these bytes: it is read only through a
// non-blocking open of the name itself, so neither a link there nor a FIFO
// put there after a look is ever read (that open would wait for good). The
// file found so takes the current time through that same open, never by the
// name, which may hold another file by then.
bool sameContentTouched(const std::string& path, const DataBuffer& data) {
  return targetHolds(path.c_str(), data.getData(), data.getSize(), false, true);
}

}  // namespace

bool ClsEmail::saveBytesAs(const char* directory, std::string& leaf, const DataBuffer& data,
                           SaveMode mode, bool sameContentCheck, const char* uniqueFailure) {
  bool overwrite = mode == SaveMode::kReplace;
  if (mode == SaveMode::kBySetting) {
    std::lock_guard<std::mutex> g(m_common->mutex());
    overwrite = m_common->m_overwriteExisting;
    m_log.logDataInt("OverwriteExisting", overwrite ? 1 : 0);
  }
  std::string dir = directory ? directory : "";
  std::string path = joinPath(dir, leaf);
  m_log.logData("combinedFilenameUtf8", path.c_str());
  auto write = [&](const std::string& p, BesideTarget::Mode m) {
    return writeWholeFileBeside(p.c_str(), nullptr, 0, data.getData(), data.getSize(), m, &m_log);
  };
  if (overwrite) {
    if (!write(path, BesideTarget::Mode::kReplaceEntry)) return false;
    m_log.logData("savedUtf8", path.c_str());
    return true;
  }
  bool taken = mode == SaveMode::kAlwaysUnique || entryExists(path);
  if (taken && mode != SaveMode::kAlwaysUnique && sameContentCheck && sameContentTouched(path, data)) {
    m_log.logInfo("File contents are same as file on disk.");
    return true;
  }
  if (!taken) {
    if (write(path, BesideTarget::Mode::kNoReplace)) {
      m_log.logData("savedUtf8", path.c_str());
      return true;
    }
    // Only a file that appeared meanwhile sends the save on to a new name.
    if (!entryExists(path)) return false;
  }
  // A free name of the unique-name rule (name + "_" + four of A-Z and 0-9);
  // a file that takes it before the write sends the save on to another.
  for (int race = 0; race < 16; ++race) {
    StringBuffer free;
    if (!FileSys::getTempFilenameUtf8(leaf.c_str(), dir.empty() ? "./" : dir.c_str(), free, &m_log))
      break;
    std::string p = free.getString();
    if (write(p, BesideTarget::Mode::kNoReplace)) {
      size_t slash = p.find_last_of('/');
      leaf = slash == std::string::npos ? p : p.substr(slash + 1);
      m_log.logData("uniqueFilenameUtf8", p.c_str());
      m_log.logData("savedUtf8", p.c_str());
      return true;
    }
    if (!entryExists(p)) return false;
  }
  m_log.logError(uniqueFailure);
  return false;
}

}  // namespace varnok
