#include "close_fault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

extern "C" int __real_close(int fd);

namespace {

std::mutex g_mutex;
std::atomic<bool> g_armed{false};
bool g_fired = false;
std::string g_path;
std::string g_renameOver;

// Whether `fd` is open for writing on the file at the armed path.
bool isTarget(int fd) {
  struct stat own, at;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && ::fstat(fd, &own) == 0 &&
         ::stat(g_path.c_str(), &at) == 0 && own.st_dev == at.st_dev && own.st_ino == at.st_ino;
}

}  // namespace

extern "C" int __wrap_close(int fd) {
  if (!g_armed.load()) return __real_close(fd);
  std::lock_guard<std::mutex> guard(g_mutex);
  if (!g_armed.load() || !isTarget(fd)) return __real_close(fd);
  g_armed = false;
  g_fired = true;
  if (!g_renameOver.empty()) std::rename(g_renameOver.c_str(), g_path.c_str());
  __real_close(fd);
  errno = EIO;
  return -1;
}

namespace vtest {

void armCloseEio(const std::string& path, const std::string& renameOver) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_path = path;
  g_renameOver = renameOver;
  g_fired = false;
  g_armed = true;
}

bool closeEioFired() {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_armed = false;
  return g_fired;
}

}  // namespace vtest
