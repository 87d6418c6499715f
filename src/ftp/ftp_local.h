// The local side of FTP downloads: files written under a temporary name
// beside their target and renamed on success (a tree download's files all
// together at its end, fileio/staged_files.h), appends in place
// (fileio/appended_bytes.h), and the checks that keep a name from a remote
// listing inside its directory. Either is opened when the call begins, and
// the path is never resolved again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "fileio/appended_bytes.h"
#include "fileio/beside_file.h"
#include "fileio/open_wait.h"
#include "fileio/output.h"
#include "fileio/staged_files.h"
#include "fileio/varnok_handle.h"

namespace varnok {
class LogBase;
}

namespace varnok::ftp {

class LocalFileOutput : public _vnOutput {
 public:
  LocalFileOutput() = default;
  ~LocalFileOutput() override;

  // A new temporary file beside `target` (the file layer's rule: created
  // exclusively, never through a link); commit renames it over the target.
  // A symbolic link at the target is refused; a FIFO or character device is
  // written in place (a FIFO's reader waited for within `wait`), and other
  // kinds refused, by that rule.
  bool openTempBeside(const std::string& target, LogBase& log, const OpenWait& wait);
  // Before openTempBeside: the target lies below `root`, a tree download's
  // local root, whose folders are entered without links (BesideTarget::setRoot).
  void setRoot(std::string root, std::shared_ptr<TreeFolders> folders = nullptr) {
    m_root = root;
    m_folders = folders;
    m_beside->setRoot(std::move(root), std::move(folders));
    m_belowRoot = true;
  }
  // After setRoot, before openTempBeside: the look at the name the tree's
  // decision about it saw, which the write goes by (treeFileStart).
  void setStart(const TargetStart& start) {
    m_beside->setStart(start);
    m_startLink = start.node.kind == platform::kKindLink;
    m_hasStart = true;
  }
  // The file opened to append (O_APPEND, as open(2) reaches it: a link
  // followed, a FIFO's reader waited for within `wait`, created when
  // missing). The rest goes to that open file whatever comes to the name
  // later; what arrived before a failure stays, for the next restart.
  bool openAppend(const std::string& target, LogBase& log, const OpenWait& wait);
  // After setRoot: the file at the name, when it is a regular file with
  // bytes, opened to append from the held root, never through a link (a
  // tree's file resumed). `found` tells whether there was one; false (logged)
  // when there was and it cannot be opened. With `stood`, only that node is
  // resumed (the one at the name when the call began): another file put at
  // the name since counts as none.
  bool openAppendBelow(const std::string& target, bool& found, LogBase& log,
                       const platform::NodeFacts* stood = nullptr);
  // The size of the file opened to append (-1: none).
  int64_t appendSize();
  // Before another attempt: what the last one wrote is dropped (false when
  // it cannot be: an appended file or a FIFO that got bytes).
  bool rewind(LogBase& log);
  bool commit(LogBase& log);
  // As commit(), but the file takes its name with the other files of `staged`.
  bool stage(StagedFiles& staged, LogBase& log);
  // Before commit: the access and modification time (Unix seconds) of a
  // file written beside its target.
  bool setTimes(int64_t t);
  // Closes; removes the temporary file (an appended file keeps what was
  // appended, and one the open made is removed while still its own, empty
  // and at the name).
  void abandon(LogBase& log);
  // A failed download: what arrived takes the target's name when no file is
  // there, so that a resume continues it; an existing file is never
  // replaced. Nothing written, or an appended file: as abandon().
  void keepPartial(LogBase& log);
  int64_t written() const { return m_written; }
  // The target, a FIFO or character device, is written where it is.
  bool inPlace() const { return m_beside && m_beside->inPlace(); }

  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) override;

 private:
  // The end of an open to append: logged, and let go when it failed.
  bool appendOpened(bool ok, LogBase& log);
  VarnokHandle m_temp;  // the file written (the appended file itself when m_appended)
  std::unique_ptr<AppendedBytes> m_appended;
  std::unique_ptr<BesideTarget> m_beside =
      std::make_unique<BesideTarget>();  // stage() hands it over
  std::string m_target;
  bool m_belowRoot = false;  // setRoot()
  bool m_hasStart = false;   // setStart()
  bool m_startLink = false;  // and its node is a link
  std::string m_root;
  std::shared_ptr<TreeFolders> m_folders;
  int64_t m_written = 0;
};

// What stands at `path`, a file below `root` (a tree run's local root, whose
// folders `folders` enters from the held root, never through a link; null:
// `path` is reached as it reads), as stat(2) sees it (`follow`) or lstat(2).
// False when nothing is there or its folder cannot be entered; errno then
// says which (platform::lookFailed()).
bool statBelowRoot(TreeFolders* folders, const std::string& root, const std::string& path,
                   bool follow, struct stat& st);
// Access and modification time of a local file (not following a link).
// Seconds since 1970 of a UTC year, month, day, hour, minute, second.
int64_t utcSeconds(const int utc[6]);
bool setLocalFileTimeUnix(const std::string& path, int64_t t, LogBase& log);
// A listed name that may be downloaded or entered: not "", ".", "..", and
// holding no "/" or NUL (nor "\" with `noBackslash`).
bool safeListedName(const std::string& name, bool noBackslash);

}  // namespace varnok::ftp
