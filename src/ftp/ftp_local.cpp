#include "ftp/ftp_local.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <utility>

#include "core/log_base.h"
#include "platform/win_file.h"

namespace varnok::ftp {

LocalFileOutput::~LocalFileOutput() {
  LogNull q;
  abandon(false, q);
}

bool LocalFileOutput::openTempBeside(const std::string& target, LogBase& log,
                                     const OpenWait& wait) {
  m_target = target;
  m_append = false;
  // A link at the name (planted in a tree being downloaded) is refused; any
  // other kind is the file layer's to judge.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    log.logError("The local path is a symbolic link, not a regular file (a link is not followed).");
    log.logData("localPath", target.c_str());
    return false;
  }
  if (m_beside->open(target.c_str(), BesideTarget::Mode::kReplaceEntry, m_temp, &log, &wait))
    return true;
  log.logError("Failed to create the local file.");
  log.logData("localPath", target.c_str());
  return false;
}

bool LocalFileOutput::openAppend(const std::string& target, LogBase& log) {
  m_target = target;
  m_append = true;
  // Non-blocking, so that a FIFO put at the name never holds the open (it is
  // refused below); a regular file's writes do not heed the flag.
  m_fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                0644);
  if (m_fd < 0) {
    log.logError("Failed to open the local file for append.");
    log.logData("localPath", target.c_str());
    log.logData("error", std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    log.logError("The local path is not a regular file.");
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  log.logInfo("Opening local file for append...");
  return true;
}

bool LocalFileOutput::rewind(LogBase& log) {
  if (m_append) return m_fd >= 0;
  if (!m_temp.isHandleOpen()) return false;
  // What went to a FIFO or device cannot be taken back.
  if (m_beside->inPlace()) return m_written == 0;
  if (!m_temp.truncateAt(0, &log) || !m_temp.setFilePointerAbsolute(0, &log)) {
    log.logError("Failed to rewind the local file.");
    return false;
  }
  m_written = 0;
  return true;
}

bool LocalFileOutput::_writeRaw(const unsigned char* data, uint32_t n, _vnIoParams&, LogBase* log) {
  if (!m_append) {
    uint64_t w = 0;
    bool ok = m_temp.writeFileBytes(data, n, &w, log) && w == n;
    m_written += static_cast<int64_t>(w);
    if (!ok && log) log->logError("Failed to write the local file.");
    return ok;
  }
  while (n) {
    ssize_t w = ::write(m_fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (log) {
        log->logError("Failed to write the local file.");
        log->logData("error", std::strerror(errno));
      }
      return false;
    }
    data += w;
    n -= static_cast<uint32_t>(w);
    m_written += w;
  }
  return true;
}

bool LocalFileOutput::commit(LogBase& log) {
  if (!m_append) {
    if (!m_temp.isHandleOpen() || !m_beside) return false;
    if (m_beside->commit(m_temp, &log)) return true;
    log.logError("Failed to move the downloaded file into place.");
    return false;
  }
  if (m_fd < 0) return false;
  bool ok = ::close(m_fd) == 0;
  m_fd = -1;
  if (!ok) log.logError("Failed to close the local file.");
  return ok;
}

bool LocalFileOutput::stage(StagedFiles& staged, LogBase& log) {
  if (m_append || !m_temp.isHandleOpen() || !m_beside) return commit(log);
  if (staged.add(std::move(m_beside), m_temp, &log)) return true;
  log.logError("Failed to move the downloaded file into place.");
  return false;
}

bool LocalFileOutput::setTimes(int64_t t) {
  if (m_append || !m_temp.isHandleOpen() || inPlace()) return true;
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(t);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  return ::futimens(platform::handleFd(m_temp.nativeHandle()), ts) == 0;
}

void LocalFileOutput::abandon(bool deleteTarget, LogBase& log) {
  (void)log;
  if (m_beside) m_beside->discard(m_temp);
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (m_append && deleteTarget && m_written == 0) {
    struct stat st {};
    if (::lstat(m_target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      ::unlink(m_target.c_str());
  }
}

void LocalFileOutput::keepPartial(LogBase& log) {
  if (m_append || m_written == 0 || !m_beside || m_beside->inPlace()) {
    abandon(false, log);
    return;
  }
  if (m_beside->keepUnlessTargetExists(m_temp)) {
    log.logInfo("The partly downloaded file is kept under its name for a resume.");
    log.logData("localPath", m_target.c_str());
  } else {
    log.logInfo("The partly downloaded file is removed: a file exists at the target.");
  }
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
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\0') return false;
    if (noBackslash && c == '\\') return false;
  }
  return true;
}

}  // namespace varnok::ftp
