// The local file of an SFTP or SCP download, through the file layer: written
// under a temporary name beside the target and renamed over it on success
// (a tree download's files all together at its end, fileio/staged_files.h),
// so that a failed download keeps the old file (appending writers write the
// file itself).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fileio/appended_bytes.h"
#include "fileio/beside_file.h"
#include "fileio/open_wait.h"
#include "fileio/staged_files.h"
#include "fileio/varnok_handle.h"

namespace varnok {

class LogBase;

class LocalTarget {
 public:
  LocalTarget() = default;
  ~LocalTarget();
  LocalTarget(const LocalTarget&) = delete;
  LocalTarget& operator=(const LocalTarget&) = delete;

  // A replaced file lends its mode to the new one; a new file gets the
  // default mode. A FIFO at the path is waited for within `wait`. `start`:
  // the look at the path when the call began (BesideTarget::lookAtStart in
  // kReplaceEntry), for a download that opens its file once the server
  // answered.
  bool open(const std::string& path, bool append, LogBase& log, const OpenWait& wait = OpenWait(),
            const TargetStart* start = nullptr);
  // Before open: the path lies below `root`, a tree download's local root,
  // whose folders are entered without links (BesideTarget::setRoot).
  void setRoot(std::string root, std::shared_ptr<TreeFolders> folders = nullptr) {
    m_beside->setRoot(std::move(root), std::move(folders));
  }
  bool write(std::string_view d);
  // The size of the file an appending open holds (-1: none).
  int64_t size();
  // Before commit: access and modification times (seconds since 1970), and
  // the permission bits, in place of the replaced file's.
  void setTimes(int64_t atime, int64_t mtime);
  void setMode(uint32_t bits);
  // Closes the file and renames it over the target.
  bool commit(LogBase& log);
  // Closes the file, which takes its name with the other files of `staged`.
  bool stage(StagedFiles& staged, LogBase& log);
  // A failed or aborted download: with no file at the target, what arrived
  // takes its name, so a resume continues from there; an existing file is
  // never replaced, and the partial one is removed. An appended file keeps
  // what was appended; one the open made and nothing reached is removed.
  void keepPartial(LogBase& log);

 private:
  // Names the cause of a failed local write (ENOSPC, EDQUOT, EIO...).
  bool failedWrite();

  LogBase* m_log = nullptr;
  std::string m_path;
  VarnokHandle m_file;
  // Inactive for an appending writer; handed over by stage().
  std::unique_ptr<BesideTarget> m_beside = std::make_unique<BesideTarget>();
  // An appending writer's open (fileio/appended_bytes.h): a file it made
  // and wrote nothing to is removed on failure; what it wrote stays, for a
  // later resume.
  std::unique_ptr<AppendedBytes> m_appended;
  bool m_wroteAny = false;
};

}  // namespace varnok
