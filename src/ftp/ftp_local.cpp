/*
 * Receives the bytes of one FTP download into a local file, in one of two modes. A new file goes
 * through m_beside, which writes a temporary file and gives it the target's name on commit() or
 * stage(). An append goes through m_appended straight into the existing file. Both share the
 * handle m_temp and the counter m_written, and whether m_appended is set decides which branch
 * commit, rewind and abandon take. One open call comes first, then writes, then one of commit,
 * stage, keepPartial or abandon. The free functions look up paths below a held root, set times and
 * check listed names.
 */
#include "ftp/ftp_local.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <utility>

#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/tree_folders.h"
#include "platform/win_file.h"

namespace varnok::ftp {

// An output destroyed before its commit gives up its file here. No caller's log is at hand, so the
// messages go to a LogNull.
LocalFileOutput::~LocalFileOutput() {
  LogNull q;
  abandon(q);
}

bool LocalFileOutput::openTempBeside(const std::string& target, LogBase& log,
                                     const OpenWait& wait) {
  m_target = target;
  // A link at the name (planted in a tree being downloaded) is refused; any
  // other kind is the file layer's to judge. With a start, the link that
  // stood there then: one come since is replaced, never followed.
  struct stat st {};
  // With a start set, only the recorded m_startLink counts and the disk is not looked at again.
  // Otherwise the entry itself is examined without following it, and a name where nothing stands
  // passes.
  if (m_hasStart ? m_startLink
                 : statBelowRoot(m_belowRoot ? m_folders.get() : nullptr, m_root, target, false,
                                 st) &&
                       S_ISLNK(st.st_mode)) {
    log.logError("The local path is a symbolic link, not a regular file (a link is not followed).");
    log.logData("localPath", target.c_str());
    return false;
  }
  // The start is what stands at the name now, as the call begins: a file
  // put at the name later is judged against it at the commit. A tree's
  // files are entered from its held root instead.
  if (!m_belowRoot)
    m_beside->setStart(BesideTarget::lookAtStart(target.c_str(), BesideTarget::Mode::kReplaceEntry));
  if (m_beside->open(target.c_str(), BesideTarget::Mode::kReplaceEntry, m_temp, &log, &wait))
    return true;
  log.logError("Failed to create the local file.");
  log.logData("localPath", target.c_str());
  return false;
}

bool LocalFileOutput::openAppend(const std::string& target, LogBase& log, const OpenWait& wait) {
  m_target = target;
  m_appended = std::make_unique<AppendedBytes>();
  XString p;
  p.setFromUtf8(target.c_str());
  // The name as given, as the download beside it writes it.
  return appendOpened(m_appended->open(m_temp, p, &log, &wait, false), log);
}

bool LocalFileOutput::openAppendBelow(const std::string& target, bool& found, LogBase& log,
                                      const platform::NodeFacts* stood) {
  m_target = target;
  found = false;
  struct stat st {};
  const size_t slash = target.rfind('/');
  // An empty file counts as none, as there is nothing to resume. The look does not follow links,
  // so a link fails the regular file test and is not appended to.
  if (!m_belowRoot || !m_folders || slash == std::string::npos || slash < m_root.size() ||
      !statBelowRoot(m_folders.get(), m_root, target, false, st) || !S_ISREG(st.st_mode) ||
      st.st_size == 0)
    return false;
  // Device and inode number together identify the node, so a file replaced under the same name no
  // longer matches.
  if (stood && (stood->kind != platform::kKindFile || stood->device != uint64_t(st.st_dev) ||
                stood->fileNumber != uint64_t(st.st_ino)))
    return false;
  // Set before the open, so that a false result with found true means a failed open, while found
  // false means there was nothing to resume.
  found = true;
  VarnokHandle folder;
  m_appended = std::make_unique<AppendedBytes>();
  return appendOpened(
      m_folders->open(m_root, target.substr(m_root.size(), slash - m_root.size()), folder) &&
          m_appended->openIn(m_temp, folder, target.c_str() + slash + 1, &log),
      log);
}

bool LocalFileOutput::appendOpened(bool ok, LogBase& log) {
  if (ok) {
    log.logInfo("Opening local file for append...");
    return true;
  }
  // Without this reset a later abandon() or rewind() would still take the append branch.
  m_appended.reset();
  log.logError("Failed to open the local file for append.");
  log.logData("localPath", m_target.c_str());
  return false;
}

int64_t LocalFileOutput::appendSize() {
  return m_appended && m_temp.isHandleOpen() ? m_temp.getFileSize64(nullptr) : -1;
}

bool LocalFileOutput::rewind(LogBase& log) {
  if (!m_temp.isHandleOpen()) return false;
  // What was appended, or went to a FIFO or device, cannot be taken back.
  if (m_appended || m_beside->inPlace()) return m_written == 0;
  // Both steps are needed: after 500 bytes, truncating alone would leave the position at 500, and
  // the next write would leave a gap of zeros before it.
  if (!m_temp.truncateAt(0, &log) || !m_temp.setFilePointerAbsolute(0, &log)) {
    log.logError("Failed to rewind the local file.");
    return false;
  }
  m_written = 0;
  return true;
}

bool LocalFileOutput::_writeRaw(const unsigned char* data, uint32_t n, _vnIoParams&, LogBase* log) {
  uint64_t w = 0;
  bool ok = m_temp.writeFileBytes(data, n, &w, log) && w == n;
  // A short write counts too, because rewind, abandon and keepPartial decide by the bytes that
  // really reached the file.
  m_written += static_cast<int64_t>(w);
  if (!ok && log) log->logError("Failed to write the local file.");
  return ok;
}

bool LocalFileOutput::commit(LogBase& log) {
  if (m_appended) {
    // The append counts once its close succeeded.
    const bool ok = m_appended->close(m_temp);
    if (!ok) {
      log.logError("Failed to close the local file.");
      abandon(log);
    }
    m_appended.reset();
    return ok;
  }
  if (!m_temp.isHandleOpen() || !m_beside) return false;
  if (m_beside->commit(m_temp, &log)) return true;
  log.logError("Failed to move the downloaded file into place.");
  return false;
}

bool LocalFileOutput::stage(StagedFiles& staged, LogBase& log) {
  // Appended files have no rename to postpone, so they are finished at once. After a successful
  // add m_beside has been moved away, and the destructor's abandon() then finds nothing to
  // discard.
  if (m_appended || !m_temp.isHandleOpen() || !m_beside) return commit(log);
  if (staged.add(std::move(m_beside), m_temp, &log)) return true;
  log.logError("Failed to move the downloaded file into place.");
  return false;
}

bool LocalFileOutput::setTimes(int64_t t) {
  // Where the times do not apply the answer is true, so a caller does not take the skip for a
  // failure.
  if (m_appended || !m_temp.isHandleOpen() || inPlace()) return true;
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(t);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  return ::futimens(platform::handleFd(m_temp.nativeHandle()), ts) == 0;
}

void LocalFileOutput::abandon(LogBase& log) {
  if (m_appended) {
    // What arrived stays for the next restart; a file the open made and
    // nothing reached is removed while it is still this call's.
    XString p;
    p.setFromUtf8(m_target.c_str());
    // Must precede takeBack(), which otherwise has no word that bytes arrived and the file is to
    // stay.
    if (m_written > 0) m_appended->keep();
    m_appended->takeBack(m_temp, p, &log);
    m_temp.closeHandle();
    m_appended.reset();
    return;
  }
  if (m_beside) m_beside->discard(m_temp);
}

void LocalFileOutput::keepPartial(LogBase& log) {
  if (m_appended || m_written == 0 || !m_beside || m_beside->inPlace()) {
    abandon(log);
    return;
  }
  if (m_beside->keepUnlessTargetExists(m_temp)) {
    log.logInfo("The partly downloaded file is kept under its name for a resume.");
    log.logData("localPath", m_target.c_str());
  } else {
    log.logInfo("The partly downloaded file is removed: a file exists at the target.");
  }
}

bool statBelowRoot(TreeFolders* folders, const std::string& root, const std::string& path,
                   bool follow, struct stat& st) {
  const size_t slash = path.rfind('/');
  // For root "/d/t" and path "/d/t/a/b.txt" the last slash is at 6, so folder "/a" is entered and
  // "b.txt" looked up in it. A path outside the root, or no held folders, falls back to the plain
  // path.
  if (!folders || root.empty() || path.compare(0, root.size(), root) != 0 ||
      slash == std::string::npos || slash < root.size())
    return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
  VarnokHandle folder;
  if (!folders->open(root, path.substr(root.size(), slash - root.size()), folder)) {
    // Callers read errno after false, as they would after stat(2), so the folder's error is put
    // there.
    errno = platform::lastErrno();
    return false;
  }
  return ::fstatat(platform::handleFd(folder.nativeHandle()), path.c_str() + slash + 1, &st,
                   follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool setLocalFileTimeUnix(const std::string& path, int64_t t, LogBase& log) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(t);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) {
    log.logError("Failed to set the local file time.");
    return false;
  }
  return true;
}

int64_t utcSeconds(const int u[6]) {
  // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC whatever
  // the machine's zone: 1970, 1, 2, 0, 0, 0 gives 86400.
  struct tm tm {};
  tm.tm_year = u[0] - 1900;
  tm.tm_mon = u[1] - 1;
  tm.tm_mday = u[2];
  tm.tm_hour = u[3];
  tm.tm_min = u[4];
  tm.tm_sec = u[5];
  return static_cast<int64_t>(timegm(&tm));
}

bool safeListedName(const std::string& name, bool noBackslash) {
  // Only the whole names "." and ".." are refused here; "..a" passes, while "../a" fails at its
  // slash below.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\0') return false;
    if (noBackslash && c == '\\') return false;
  }
  return true;
}

}  // namespace varnok::ftp
