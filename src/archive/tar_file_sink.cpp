#include "archive/tar_file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log_base.h"

namespace varnok {

TarFileSink::~TarFileSink() {
  if (m_fd >= 0) ::close(m_fd);
}

std::unique_ptr<TarFileSink> TarFileSink::create(const char* path, LogBase& log) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path, flags, 0666);
  if (fd < 0 && errno == EEXIST) {
    // An existing file (or link) is removed and the file made anew.
    if (::unlink(path) == 0) fd = ::open(path, flags, 0666);
  }
  if (fd < 0) {
    log.logData("path", path);
    log.logData("error", strerror(errno));
    return nullptr;
  }
  return std::unique_ptr<TarFileSink>(new TarFileSink(fd));
}

bool TarFileSink::_writeRaw(const unsigned char* data, uint32_t n, _vnIoParams&, LogBase* log) {
  while (n > 0) {
    ssize_t w = ::write(m_fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (log) log->logData("writeError", strerror(errno));
      return false;
    }
    data += w;
    n -= static_cast<uint32_t>(w);
    bytesWritten += static_cast<uint64_t>(w);
  }
  return true;
}

bool TarFileSink::setTimes(int64_t accessed, int64_t modified, LogBase& log) {
  struct timespec ts[2] = {};
  ts[0].tv_sec = static_cast<time_t>(accessed);
  ts[1].tv_sec = static_cast<time_t>(modified);
  if (::futimens(m_fd, ts) == 0) return true;
  log.logData("setTimesError", strerror(errno));
  return false;
}

bool TarFileSink::close(LogBase& log) {
  if (m_fd < 0) return true;
  int rc = ::close(m_fd);
  m_fd = -1;
  if (rc == 0) return true;
  log.logData("closeError", strerror(errno));
  return false;
}

}  // namespace varnok
