#include "web/unpack_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "core/log_base.h"

namespace varnok {

namespace {

std::vector<std::string> segments(const std::string& rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    std::string seg =
        rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!seg.empty()) out.push_back(seg);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

std::atomic<uint32_t> g_tempCounter{0};

}  // namespace

UnpackDir::UnpackDir(const std::string& root) {
  m_fd = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

UnpackDir::~UnpackDir() {
  if (m_fd >= 0) ::close(m_fd);
}

bool UnpackDir::acceptable(const std::string& rel) {
  if (rel.find('\0') != std::string::npos) return false;
  std::vector<std::string> segs = segments(rel);
  if (segs.empty()) return false;
  for (const std::string& s : segs)
    if (s == "." || s == "..") return false;
  return true;
}

int UnpackDir::openDirOf(const std::string& rel, bool isFile, bool create, std::string& leaf,
                         LogBase& log) {
  if (m_fd < 0 || !acceptable(rel)) {
    log.logError("The path is not one that can be written below the unpack directory.");
    return -1;
  }
  std::vector<std::string> segs = segments(rel);
  if (isFile) {
    leaf = segs.back();
    segs.pop_back();
  }
  int fd = ::dup(m_fd);
  for (const std::string& s : segs) {
    if (create && ::mkdirat(fd, s.c_str(), 0777) != 0 && errno != EEXIST) {
      log.logError("Failed to create a directory.");
      log.logData("directory", s.c_str());
      ::close(fd);
      return -1;
    }
    int next = ::openat(fd, s.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (next < 0) {
      log.logError("A directory of the path is a link or not a directory: not entered.");
      log.logData("directory", s.c_str());
      return -1;
    }
    fd = next;
  }
  return fd;
}

bool UnpackDir::makeDirs(const std::string& rel, bool isFile, LogBase& log) {
  std::string leaf;
  int fd = openDirOf(rel, isFile, true, leaf, log);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool UnpackDir::writeFile(const std::string& rel, const void* data, size_t n, LogBase& log) {
  std::string leaf;
  int dir = openDirOf(rel, true, true, leaf, log);
  if (dir < 0) return false;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = ".vn_unpack_" + std::to_string(::getpid()) + "_" + std::to_string(++g_tempCounter);
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    log.logError("Failed to create the file.");
    ::close(dir);
    return false;
  }
  const char* p = static_cast<const char*>(data);
  bool ok = true;
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  ok = ::close(fd) == 0 && ok;
  // The rename replaces whatever entry stands at the name (a link itself).
  if (ok) ok = ::renameat(dir, temp.c_str(), dir, leaf.c_str()) == 0;
  if (!ok) {
    ::unlinkat(dir, temp.c_str(), 0);
    log.logError("Failed to write the file.");
  }
  ::close(dir);
  return ok;
}

}  // namespace varnok
