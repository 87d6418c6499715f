/*
 * Lets a test make one chosen system call fail, or change the files around it at that moment. The
 * __wrap_ functions receive the program's calls through the linker's wrap option and pass them on
 * to the __real_ ones unless a failure is armed. The vtest functions arm it by storing a path and
 * a kind in shared globals; arming again replaces what was there. The first matching call uses it
 * up, and closeEioFired then reports whether that happened and disarms the rest.
 */
#include "close_fault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

extern "C" int __real_close(int fd);
extern "C" int __real_fsync(int fd);
extern "C" ssize_t __real_flistxattr(int fd, char* list, size_t size);
extern "C" int __real_openat(int dirfd, const char* path, int flags, ...);
extern "C" int __real_renameat2(int olddirfd, const char* oldpath, int newdirfd,
                                const char* newpath, unsigned int flags);

namespace {

std::mutex g_mutex;
// Atomic so that calls with nothing armed pass without locking. After taking the lock the wrappers
// test it again, because another thread may have used up the failure meanwhile.
std::atomic<bool> g_armed{false};
bool g_fired = false;
std::string g_path;
// The second path, whose role depends on the kind: the file renamed over the target at close, the
// place the target is moved to before an open, or the file put over a rename's source. Empty means
// there is none.
std::string g_renameOver;
bool g_byStep = false;
bool g_moveBeforeOpen = false;
vtest::Step g_step = vtest::Step::kClose;
std::function<void()> g_during;  // armDuringFsync's act

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `fd` is open for writing on a regular file in the armed folder.
bool inArmedFolder(int fd) {
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  // The kernel's link gives the path of the open file, so a temporary file beside the target
  // matches too: with /t/a armed, /t/tmp1 counts. The folders are compared as text, so the armed
  // path must be absolute and without symbolic links.
  char link[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
  return n > 0 && folderOf(std::string(link, static_cast<size_t>(n))) == folderOf(g_path);
}

// Takes the armed failure when `step` is armed and `matches` says the call
// is its target.
template <typename Match>
bool takeStep(vtest::Step step, Match matches) {
  if (!g_armed.load()) return false;
  std::lock_guard<std::mutex> guard(g_mutex);
  // matches runs while the lock is held. It must not close or open files through the wrappers, as
  // the mutex cannot be locked twice by one thread.
  if (!g_armed.load() || !g_byStep || g_step != step || !matches()) return false;
  g_armed = false;
  g_fired = true;
  return true;
}

// Whether `fd` is open for writing on the file at the armed path.
bool isTarget(int fd) {
  struct stat own, at;
  const int flags = ::fcntl(fd, F_GETFL);
  // Device and inode are compared instead of names, so the file is recognized however it was
  // opened.
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && ::fstat(fd, &own) == 0 &&
         ::stat(g_path.c_str(), &at) == 0 && own.st_dev == at.st_dev && own.st_ino == at.st_ino;
}

}  // namespace

extern "C" int __wrap_close(int fd) {
  if (takeStep(vtest::Step::kClose, [&] { return inArmedFolder(fd); })) {
    // The descriptor is really closed although the caller sees an error. errno is set afterwards
    // because the real call may change it.
    __real_close(fd);
    errno = EIO;
    return -1;
  }
  if (!g_armed.load()) return __real_close(fd);
  std::lock_guard<std::mutex> guard(g_mutex);
  if (!g_armed.load() || g_byStep || g_moveBeforeOpen || !isTarget(fd)) return __real_close(fd);
  g_armed = false;
  g_fired = true;
  // Done before the error is returned, so the caller already finds the other file at the path when
  // it handles the failure.
  if (!g_renameOver.empty()) std::rename(g_renameOver.c_str(), g_path.c_str());
  __real_close(fd);
  errno = EIO;
  return -1;
}

extern "C" int __wrap_openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  // The mode argument exists only with these flags. O_TMPFILE contains the bit of O_DIRECTORY, so
  // all its bits are compared.
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
  }
  if (g_armed.load() && (flags & O_ACCMODE) != O_RDONLY) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_armed.load() && g_moveBeforeOpen && path && g_path == path) {
      g_armed = false;
      g_fired = true;
      // The file disappears between the caller's earlier checks and this open, which then runs for
      // real.
      std::rename(g_path.c_str(), g_renameOver.c_str());
    }
  }
  return __real_openat(dirfd, path, flags, mode);
}

extern "C" int __wrap_fsync(int fd) {
  if (!takeStep(vtest::Step::kFsync, [&] { return inArmedFolder(fd); })) return __real_fsync(fd);
  if (g_during) {
    // The act is taken out and cleared before it runs. The lock is free and nothing is armed by
    // then, so the act may use files itself. The sync afterwards is real.
    const std::function<void()> act = std::move(g_during);
    g_during = nullptr;
    act();
    return __real_fsync(fd);
  }
  __real_fsync(fd);
  errno = EIO;
  return -1;
}

extern "C" ssize_t __wrap_flistxattr(int fd, char* list, size_t size) {
  if (!takeStep(vtest::Step::kListAttributes, [&] { return inArmedFolder(fd); }))
    return __real_flistxattr(fd, list, size);
  errno = EIO;
  return -1;
}

extern "C" int __wrap_renameat2(int olddirfd, const char* oldpath, int newdirfd,
                                const char* newpath, unsigned int flags) {
  // Only the last part of the new name is compared, so a path relative to a folder descriptor
  // matches too.
  if (!takeStep(vtest::Step::kRename, [&] { return nameOf(newpath) == nameOf(g_path); }))
    return __real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
  if (g_renameOver.empty()) {
    errno = EIO;
    return -1;
  }
  // Puts the other file over the source just before the real rename, which then moves that file to
  // the target.
  __real_renameat2(AT_FDCWD, g_renameOver.c_str(), olddirfd, oldpath, 0);
  return __real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

namespace vtest {

namespace {

// Arms one failure of the kind the flags say.
void arm(const std::string& path, const std::string& other, bool byStep, Step step,
         bool moveBeforeOpen) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_path = path;
  g_renameOver = other;
  g_byStep = byStep;
  g_step = step;
  g_moveBeforeOpen = moveBeforeOpen;
  g_fired = false;
  g_armed = true;
}

}  // namespace

void armMoveBeforeOpen(const std::string& path, const std::string& movedTo) {
  arm(path, movedTo, false, Step::kClose, true);
}

void armCloseEio(const std::string& path, const std::string& renameOver) {
  arm(path, renameOver, false, Step::kClose, false);
}

void armStepEio(Step step, const std::string& path) {
  // Removes an act left by an armDuringFsync that never fired, or a failing fsync would run it
  // instead.
  g_during = nullptr;
  arm(path, "", true, step, false);
}

void armDuringFsync(const std::string& path, std::function<void()> act) {
  g_during = std::move(act);
  arm(path, "", true, Step::kFsync, false);
}

void armRenameOverSource(const std::string& path, const std::string& other) {
  arm(path, other, true, Step::kRename, false);
}

bool closeEioFired() {
  std::lock_guard<std::mutex> guard(g_mutex);
  // Disarms even if nothing fired, so a leftover failure cannot hit a later test.
  g_armed = false;
  const bool fired = g_fired;
  g_fired = false;
  return fired;
}

}  // namespace vtest
