#include "sftp/local_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log_base.h"

namespace varnok {

LocalTarget::~LocalTarget() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_tmp.empty()) ::unlink(m_tmp.c_str());
}

bool LocalTarget::open(const std::string& path, bool append, LogBase& log) {
  m_path = path;
  if (append) {
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } else {
    std::string tmpl = path + ".vnpartXXXXXX";
    m_fd = ::mkstemp(tmpl.data());
    if (m_fd >= 0) {
      m_tmp = tmpl;
      struct stat st;
      ::fchmod(m_fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    }
  }
  if (m_fd < 0) {
    log.logError("Failed to open the local file for writing.");
    log.logData("localPath", path.c_str());
    log.logData("error", std::strerror(errno));
    return false;
  }
  return true;
}

bool LocalTarget::write(std::string_view d) {
  while (!d.empty()) {
    const ssize_t k = ::write(m_fd, d.data(), d.size());
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    d.remove_prefix(size_t(k));
  }
  return true;
}

void LocalTarget::setTimes(int64_t atime, int64_t mtime) {
  struct timeval tv[2] = {{time_t(atime), 0}, {time_t(mtime), 0}};
  if (m_fd >= 0) ::futimes(m_fd, tv);
}

void LocalTarget::setMode(uint32_t bits) {
  if (m_fd >= 0) ::fchmod(m_fd, mode_t(bits));
}

bool LocalTarget::commit(LogBase& log) {
  const int fd = m_fd;
  m_fd = -1;
  if (fd < 0 || ::close(fd) != 0) return false;
  if (m_tmp.empty()) return true;
  if (::rename(m_tmp.c_str(), m_path.c_str()) != 0) {
    log.logError("Failed to rename the downloaded file into place.");
    return false;
  }
  m_tmp.clear();
  return true;
}

void LocalTarget::keepPartial(LogBase& log) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (m_tmp.empty()) return;
  // link() fails when the target exists, so nothing is ever replaced.
  if (::link(m_tmp.c_str(), m_path.c_str()) == 0) {
    log.logInfo("The partly downloaded file is kept under its name for a resume.");
    log.logData("localPath", m_path.c_str());
  } else {
    log.logInfo("The partly downloaded file is removed: a file exists at the target.");
  }
  ::unlink(m_tmp.c_str());
  m_tmp.clear();
}

}  // namespace varnok
