#include "platform/win_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <random>

namespace varnok::platform {

namespace {

constexpr uint32_t kFileMagic = 0x46494c45;  // "FILE"
constexpr uint32_t kFindMagic = 0x46494e44;  // "FIND"

struct NativeFile {
  uint32_t magic = kFileMagic;
  int fd = -1;
  bool canRead = false;
  bool canWrite = false;
  bool appends = false;  // opened to append only (O_APPEND)
};

struct FindState {
  uint32_t magic = kFindMagic;
  std::vector<WIN32_FIND_DATA> entries;
  size_t next = 0;
};

NativeFile* fileOf(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || h == 0) return nullptr;
  auto* f = reinterpret_cast<NativeFile*>(h);
  return f->magic == kFileMagic ? f : nullptr;
}

FindState* findOf(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || h == 0) return nullptr;
  auto* f = reinterpret_cast<FindState*>(h);
  return f->magic == kFindMagic ? f : nullptr;
}

bool fail(uint32_t code) {
  SetLastError(code);
  return false;
}

bool succeed() {
  SetLastError(ERROR_SUCCESS);
  return true;
}

std::string parentOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

bool isDirectoryPath(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Windows tells a missing file (2) from a missing directory on the way (3).
uint32_t errorForErrno(int err, const char* path) {
  if (err == ENOENT && path) {
    return isDirectoryPath(parentOf(path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  return winErrorFromErrno(err);
}

bool failErrno(const char* path = nullptr) {
  const int err = errno;
  SetLastErrorFromErrno(errorForErrno(err, path), err);
  return false;
}

// The target of a /proc link. A target that fills the buffer may have been
// cut short, which readlink does not report in errno: that is a buffer that
// is too small, as the Windows calls say it.
bool readLinkTo(const char* link, std::string& out) {
  char buf[4096];
  const ssize_t n = ::readlink(link, buf, sizeof buf);
  if (n < 0) return failErrno();
  if (n >= static_cast<ssize_t>(sizeof buf)) return fail(ERROR_INSUFFICIENT_BUFFER);
  out.assign(buf, static_cast<size_t>(n));
  return succeed();
}

uint64_t toFileTime(const struct timespec& ts) {
  int64_t units = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
  return static_cast<uint64_t>(units + 116444736000000000LL);
}

struct timespec fromFileTime(uint64_t ft) {
  int64_t units = static_cast<int64_t>(ft) - 116444736000000000LL;
  int64_t sec = units / 10000000;
  int64_t rem = units % 10000000;
  if (rem < 0) {
    rem += 10000000;
    sec -= 1;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(rem * 100);
  return ts;
}

// Birth time where the file system keeps one, else the last-write time.
struct timespec creationTimeOf(int dirfd, const char* path, int flags, const struct stat& st) {
  struct statx sx;
  if (::statx(dirfd, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    struct timespec ts;
    ts.tv_sec = sx.stx_btime.tv_sec;
    ts.tv_nsec = sx.stx_btime.tv_nsec;
    return ts;
  }
  return st.st_mtim;
}

bool isHiddenName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  return name.size() > 1 && name[0] == '.' && name != "..";
}

int kindOfMode(mode_t m) {
  return S_ISREG(m)    ? kKindFile
         : S_ISDIR(m)  ? kKindDirectory
         : S_ISLNK(m)  ? kKindLink
         : S_ISCHR(m)  ? kKindCharDevice
         : S_ISFIFO(m) ? kKindFifo
         : S_ISSOCK(m) ? kKindSocket
         : S_ISBLK(m)  ? kKindBlockDevice
                       : kKindOther;
}

// One of the kernel's fs.protected_* settings; one that cannot be read (no
// /proc) counts as 1, the value systems set.
int protectionSetting(const char* name) {
  const int saved = errno;
  const std::string path = std::string("/proc/sys/fs/") + name;
  int value = 1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[16] = {};
    if (::read(fd, buf, sizeof buf - 1) > 0) value = std::atoi(buf);
    ::close(fd);
  }
  errno = saved;
  return value;
}

// The kernel's fs.protected_symlinks rule: a link is followed when it is
// this process's own, when its folder is not both sticky and writable by
// everyone, or when the folder's owner made it.
bool linkFollowAllowed(const struct stat& folder, const struct stat& link) {
  if (link.st_uid == ::geteuid()) return true;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  if (folder.st_uid == link.st_uid) return true;
  return protectionSetting("protected_symlinks") == 0;
}

// The kernel's fs.protected_regular and fs.protected_fifos rule for an open
// with O_CREAT of an existing node of this kind and owner in that folder.
bool createRefused(const struct stat& folder, int kind, uint32_t owner) {
  if (kind != kKindFile && kind != kKindFifo) return false;
  if (!(folder.st_mode & S_ISVTX) || owner == folder.st_uid || owner == ::geteuid()) return false;
  const int level = protectionSetting(kind == kKindFile ? "protected_regular" : "protected_fifos");
  if (folder.st_mode & S_IWOTH) return level >= 1;
  return (folder.st_mode & S_IWGRP) && level >= 2;
}

// A FIFO is opened without O_CREAT (it is never made here), so the kernel
// does not judge it as the creating open the caller asked for: judged here,
// in the folder it stands in once the path's last links are followed.
bool creatingFifoOpenRefused(const char* path, bool noFollow) {
  std::string target = path;
  if (!noFollow && !ResolveWriteTarget(path, target)) return false;  // the open judges the link
  struct stat folder, node;
  return ::lstat(target.c_str(), &node) == 0 && S_ISFIFO(node.st_mode) &&
         ::stat(parentOf(target).c_str(), &folder) == 0 &&
         createRefused(folder, kKindFifo, static_cast<uint32_t>(node.st_uid));
}

uint32_t attributesOf(const std::string& path, const struct stat& lst) {
  uint32_t attrs = 0;
  if (S_ISLNK(lst.st_mode)) {
    attrs = FILE_ATTRIBUTE_REPARSE_POINT;
    if (isDirectoryPath(path)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISDIR(lst.st_mode)) {
    attrs = FILE_ATTRIBUTE_DIRECTORY;
    if (!(lst.st_mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
  } else if (S_ISREG(lst.st_mode)) {
    attrs = FILE_ATTRIBUTE_ARCHIVE;
    if (!(lst.st_mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
  } else {
    attrs = FILE_ATTRIBUTE_DEVICE;
  }
  if (isHiddenName(path)) attrs |= FILE_ATTRIBUTE_HIDDEN;
  return attrs;
}

// ---- Share-mode emulation -------------------------------------------------
// Each open takes read locks on one-byte slots far beyond any file content:
// slots 0-2 say what it does (read, write, delete), slots 3-5 what it does
// not share. An open conflicts when another open description holds a slot
// that forbids it. Locks are placed first and conflicts tested afterwards,
// so two racing openers cannot both miss each other. Slot 6 is no share
// mode: an append copying a staged body holds it (a write lock) so that two
// such copies into one file take turns.
constexpr off_t kShareSlotBase = static_cast<off_t>(1) << 62;
enum ShareSlot {
  kReads = 0,
  kWrites,
  kDeletes,
  kDeniesRead,
  kDeniesWrite,
  kDeniesDelete,
  kAppendCopy
};

std::mutex g_shareMutex;

bool lockSlot(int fd, int slot) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareSlotBase + slot;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool slotHeldByOther(int fd, int slot) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareSlotBase + slot;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

struct ShareRequest {
  bool read = false;
  bool write = false;
  bool del = false;
  uint32_t share = 0;
};

// What an open with this access and share mode does and refuses to share.
ShareRequest requestFor(uint32_t access, uint32_t shareMode) {
  ShareRequest req;
  req.read = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  req.write = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  req.del = access & (DELETE | GENERIC_ALL);
  req.share = shareMode;
  return req;
}

// False when the open must fail with a sharing violation. Files on which
// locks cannot be placed (some network file systems) are not guarded.
bool claimShare(int fd, const ShareRequest& req) {
  std::lock_guard<std::mutex> guard(g_shareMutex);
  bool placed = true;
  auto place = [&](bool want, int slot) {
    if (want && placed && !lockSlot(fd, slot)) placed = false;
  };
  place(req.read, kReads);
  place(req.write, kWrites);
  place(req.del, kDeletes);
  place(!(req.share & FILE_SHARE_READ), kDeniesRead);
  place(!(req.share & FILE_SHARE_WRITE), kDeniesWrite);
  place(!(req.share & FILE_SHARE_DELETE), kDeniesDelete);
  if (!placed) return true;
  if (req.read && slotHeldByOther(fd, kDeniesRead)) return false;
  if (req.write && slotHeldByOther(fd, kDeniesWrite)) return false;
  if (req.del && slotHeldByOther(fd, kDeniesDelete)) return false;
  if (!(req.share & FILE_SHARE_READ) && slotHeldByOther(fd, kReads)) return false;
  if (!(req.share & FILE_SHARE_WRITE) && slotHeldByOther(fd, kWrites)) return false;
  if (!(req.share & FILE_SHARE_DELETE) && slotHeldByOther(fd, kDeletes)) return false;
  return true;
}

// True when some open of the file refuses to share deletion (a delete or a
// rename would then fail on Windows).
bool deletionRefusedAt(int dirfd, const char* path) {
  int fd = ::openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  bool refused = slotHeldByOther(fd, kDeniesDelete);
  ::close(fd);
  return refused;
}

bool deletionRefused(const char* path) {
  return deletionRefusedAt(AT_FDCWD, path);
}

HANDLE wrap(int fd, bool canRead, bool canWrite) {
  auto* f = new NativeFile;
  f->fd = fd;
  f->canRead = canRead;
  f->canWrite = canWrite;
  return reinterpret_cast<HANDLE>(f);
}

HANDLE invalid(uint32_t code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

HANDLE invalidErrno(int err, const char* path) {
  SetLastErrorFromErrno(errorForErrno(err, path), err);
  return INVALID_HANDLE_VALUE;
}

int openForAccess(int dirfd, const char* path, int baseFlags, bool wantRead, bool wantWrite,
                  mode_t mode) {
  if (!wantWrite) return ::openat(dirfd, path, baseFlags | O_RDONLY, mode);
  // Write handles are opened for reading too where allowed, so that they can
  // carry the share locks (which need a readable descriptor).
  int fd = ::openat(dirfd, path, baseFlags | O_RDWR, mode);
  if (fd < 0 && errno == EACCES && !wantRead)
    fd = ::openat(dirfd, path, baseFlags | O_WRONLY, mode);
  return fd;
}

// The last error of a failed open or create of a regular file.
void setOpenError(int err) {
  SetLastErrorFromErrno(err == EEXIST   ? ERROR_FILE_EXISTS
                        : err == ENOENT ? ERROR_PATH_NOT_FOUND
                                        : winErrorFromErrno(err),
                        err);
}

// Opens or creates a regular file (relative to dirfd) and claims its share
// mode; -1 with the last error set. A file this open created is removed
// again when its share mode is refused.
int openRegular(int dirfd, const char* path, int flags, const ShareRequest& req, mode_t mode,
                bool existed) {
  const int fd = openForAccess(dirfd, path, flags, req.read, req.write, mode);
  if (fd < 0) {
    setOpenError(errno);
    return -1;
  }
  if (!claimShare(fd, req)) {
    ::close(fd);
    if (!existed) ::unlinkat(dirfd, path, 0);
    SetLastError(ERROR_SHARING_VIOLATION);
    return -1;
  }
  return fd;
}

// The rename of RenameInPlace, for names relative to dirfd.
bool renameAt(int dirfd, const char* from, const char* to, bool noReplace) {
  if (!from || !*from || !to || !*to) return fail(ERROR_PATH_NOT_FOUND);
  struct stat tst;
  if (!noReplace && ::fstatat(dirfd, to, &tst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(tst.st_mode) &&
      deletionRefusedAt(dirfd, to))
    return fail(ERROR_SHARING_VIOLATION);
  const unsigned flags = noReplace ? RENAME_NOREPLACE : 0;
  if (::renameat2(dirfd, from, dirfd, to, flags) == 0) return succeed();
  if (errno == EINVAL && noReplace) {
    // A file system without the no-replace rename: a hard link fails as
    // indivisibly when the name exists.
    if (::linkat(dirfd, from, dirfd, to, 0) == 0) {
      ::unlinkat(dirfd, from, 0);
      return succeed();
    }
  }
  if (errno == EEXIST) return fail(ERROR_FILE_EXISTS);
  return failErrno(dirfd == AT_FDCWD ? to : nullptr);
}

// Directory searches ignore the case of ASCII letters, as on Windows.
char foldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool wildcardMatch(const char* name, const char* pat) {
  if (std::strcmp(pat, "*") == 0 || std::strcmp(pat, "*.*") == 0) return true;
  const char* starPat = nullptr;
  const char* starName = nullptr;
  while (*name) {
    if (*pat == '*') {
      starPat = pat++;
      starName = name;
    } else if (*pat == '?' || foldAscii(*pat) == foldAscii(*name)) {
      ++pat;
      ++name;
    } else if (starPat) {
      pat = starPat + 1;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pat == '*') ++pat;
  return *pat == 0;
}

bool fillFindData(const std::string& dir, const std::string& name, WIN32_FIND_DATA& d) {
  std::string full = dir == "/" ? "/" + name : dir + "/" + name;
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return false;
  d.cFileName = name;
  d.dwFileAttributes = attributesOf(full, st);
  if (name == "." || name == "..") d.dwFileAttributes &= ~FILE_ATTRIBUTE_HIDDEN;
  d.nFileSize = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  d.ftLastWriteTime = toFileTime(st.st_mtim);
  d.ftLastAccessTime = toFileTime(st.st_atim);
  d.ftCreationTime = toFileTime(creationTimeOf(AT_FDCWD, full.c_str(), AT_SYMLINK_NOFOLLOW, st));
  return true;
}

// A FIFO or device is opened for exactly the access asked, never as the
// caller's terminal, and carries no share locks. A FIFO opened for writing
// only does not wait for its reader: with none there the open fails at once
// with ERROR_PIPE_NOT_CONNECTED, and the caller decides how long to wait;
// once open, its writes block as usual. What is opened must still be the
// kind of node that was found at the path.
HANDLE openNode(int dirfd, const char* path, const struct stat& st, const ShareRequest& req,
                bool noFollow) {
  const bool fifoWrite = S_ISFIFO(st.st_mode) && req.write && !req.read;
  const int access = fifoWrite   ? (O_WRONLY | O_NONBLOCK)
                     : req.write ? (req.read ? O_RDWR : O_WRONLY)
                                 : O_RDONLY;
  int fd;
  do {
    fd = ::openat(dirfd, path, access | O_CLOEXEC | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && fifoWrite && errno == ENXIO) {
    SetLastErrorFromErrno(ERROR_PIPE_NOT_CONNECTED, ENXIO);
    return INVALID_HANDLE_VALUE;
  }
  if (fd < 0) return invalidErrno(errno, path);
  struct stat now;
  if (::fstat(fd, &now) != 0 || (now.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) {
    ::close(fd);
    return invalid(ERROR_SHARING_VIOLATION);
  }
  if (fifoWrite) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      const int err = errno;
      ::close(fd);
      return invalidErrno(err, nullptr);
    }
  }
  return wrap(fd, req.read, req.write);
}

}  // namespace

HANDLE CreateFile(const char* path, uint32_t access, uint32_t shareMode, uint32_t disposition,
                  uint32_t flagsAndAttributes) {
  if (!path || !*path) return invalid(ERROR_PATH_NOT_FOUND);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    return invalid(ERROR_INVALID_PARAMETER);
  }
  const ShareRequest req = requestFor(access, shareMode);
  if (disposition == TRUNCATE_EXISTING && !req.write) return invalid(ERROR_INVALID_PARAMETER);

  const bool backup = flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
  const bool noFollow = flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT;
  struct stat st;
  const bool existed = (noFollow ? ::lstat(path, &st) : ::stat(path, &st)) == 0;
  if (!existed && errno != ENOENT) return invalidErrno(errno, path);
  const bool creates =
      disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  if (!existed && !creates) return invalid(errorForErrno(ENOENT, path));
  if (existed && disposition == CREATE_NEW) return invalid(ERROR_FILE_EXISTS);

  int fd = -1;
  if (existed && noFollow && S_ISLNK(st.st_mode)) {
    fd = ::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return invalidErrno(errno, path);
    return wrap(fd, false, false);
  }
  if (existed && S_ISDIR(st.st_mode)) {
    if (!backup || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
      return invalid(ERROR_ACCESS_DENIED);
    }
    fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return invalidErrno(errno, path);
    // Directories are opened to read or set their times; writes make no sense.
    return wrap(fd, false, false);
  }
  if (existed && S_ISREG(st.st_mode) && req.write && !(st.st_mode & S_IWUSR)) {
    return invalid(ERROR_ACCESS_DENIED);
  }
  if (existed && S_ISFIFO(st.st_mode) && creates && req.write &&
      creatingFifoOpenRefused(path, noFollow))
    return invalidErrno(EACCES, nullptr);
  if (existed && !S_ISREG(st.st_mode)) return openNode(AT_FDCWD, path, st, req, noFollow);

  int flags = O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  // Appending without the right to write anywhere else: every write lands at
  // the end of the file as it is then, beside other appenders.
  if ((access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)))
    flags |= O_APPEND;
  if (disposition == CREATE_NEW) flags |= O_CREAT | O_EXCL;
  if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) flags |= O_CREAT;
  const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  fd = openRegular(AT_FDCWD, path, flags, req, mode, existed);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (existed && truncates && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return invalidErrno(err, nullptr);
  }
  HANDLE h = wrap(fd, req.read, req.write);
  fileOf(h)->appends = flags & O_APPEND;
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return h;
}

bool CloseHandle(HANDLE h) {
  if (NativeFile* f = fileOf(h)) {
    // A full disk or a lost network file system can first show at close.
    const bool closed = ::close(f->fd) == 0 || errno == EINTR;
    const int err = errno;
    f->magic = 0;
    delete f;
    if (!closed) {
      errno = err;
      return failErrno();
    }
    return succeed();
  }
  if (FindState* s = findOf(h)) {
    s->magic = 0;
    delete s;
    return succeed();
  }
  return fail(ERROR_INVALID_HANDLE);
}

int handleFd(HANDLE h) {
  NativeFile* f = fileOf(h);
  return f ? f->fd : -1;
}

bool HandleAppends(HANDLE h) {
  NativeFile* f = fileOf(h);
  return f && f->appends;
}

HANDLE DuplicateFileHandle(HANDLE h) {
  NativeFile* f = fileOf(h);
  if (!f) return invalid(ERROR_INVALID_HANDLE);
  const int fd = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return invalidErrno(errno, nullptr);
  HANDLE copy = wrap(fd, f->canRead, f->canWrite);
  fileOf(copy)->appends = f->appends;
  SetLastError(ERROR_SUCCESS);
  return copy;
}

bool GetHandleIdentity(HANDLE h, uint64_t* device, uint64_t* fileNumber) {
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return failErrno();
  if (device) *device = static_cast<uint64_t>(st.st_dev);
  if (fileNumber) *fileNumber = static_cast<uint64_t>(st.st_ino);
  return succeed();
}

// The look at the name and the removal are two steps: a file renamed over
// the name between them would be removed. The window is the length of one
// system call, and no call of the kernel removes a name only while it
// names a given file.
int RemoveNameOfEmptyFile(HANDLE folder, const char* name, HANDLE h) {
  NativeFile* f = fileOf(h);
  NativeFile* dir = fileOf(folder);
  if (!f || !dir || !name || !*name || std::strchr(name, '/')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kNameRemoveFailed;
  }
  struct stat own, at;
  if (::fstat(f->fd, &own) != 0) {
    failErrno();
    return kNameRemoveFailed;
  }
  if (::fstatat(dir->fd, name, &at, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return kNameFree;
    failErrno();
    return kNameRemoveFailed;
  }
  if (at.st_dev != own.st_dev || at.st_ino != own.st_ino || !S_ISREG(at.st_mode))
    return kNameOfOtherFile;
  if (own.st_size != 0) return kFileNotEmpty;
  // Another open description of the file (this library's) that refuses
  // deletion is another writer's; the locks of `h`'s own do not count.
  if (slotHeldByOther(f->fd, kDeniesDelete)) return kFileInUse;
  if (::unlinkat(dir->fd, name, 0) != 0) {
    failErrno();
    return kNameRemoveFailed;
  }
  succeed();
  return kNameRemoved;
}

int CutBackWhileOnlyOpen(HANDLE h, int64_t expectedSize, int64_t length, HANDLE removeFolder,
                         const char* removeName, int* removal) {
  NativeFile* f = fileOf(h);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return kCutFailed;
  }
  // An open that breaks the lease signals this process: SIGURG, ignored
  // unless handled, stands in for SIGIO, which would end it.
  if (::fcntl(f->fd, F_SETSIG, SIGURG) != 0) return kCutNotSure;
  if (::fcntl(f->fd, F_SETLEASE, F_WRLCK) != 0) {
    // EAGAIN: another open exists; anything else: no lease for this caller
    // or on this file system.
    const int err = errno;
    ::fcntl(f->fd, F_SETSIG, 0);
    return err == EAGAIN ? kCutNotSure : kCutNoLease;
  }
  struct stat st;
  int result = kCutDone;
  if (::fstat(f->fd, &st) != 0) {
    failErrno();
    result = kCutFailed;
  } else if (static_cast<int64_t>(st.st_size) != expectedSize) {
    result = kCutSizeChanged;
  } else if (::ftruncate(f->fd, static_cast<off_t>(length)) != 0) {
    failErrno();
    result = kCutFailed;
  } else if (removeName && length == 0) {
    const int removed = RemoveNameOfEmptyFile(removeFolder, removeName, h);
    if (removal) *removal = removed;
  }
  const int err = errno;
  ::fcntl(f->fd, F_SETLEASE, F_UNLCK);
  ::fcntl(f->fd, F_SETSIG, 0);
  errno = err;
  if (result == kCutDone) succeed();
  return result;
}

bool ReadFile(HANDLE h, void* buf, uint32_t n, uint32_t* numRead) {
  if (numRead) *numRead = 0;
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  if (!f->canRead) return fail(ERROR_ACCESS_DENIED);
  uint32_t total = 0;
  auto* p = static_cast<char*>(buf);
  while (total < n) {
    size_t want = std::min<size_t>(n - total, 0x7FFFF000u);
    ssize_t got = ::read(f->fd, p + total, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (numRead) *numRead = total;
      return failErrno();
    }
    if (got == 0) break;
    total += static_cast<uint32_t>(got);
  }
  if (numRead) *numRead = total;
  return succeed();
}

bool WriteFile(HANDLE h, const void* data, uint32_t n, uint32_t* numWritten) {
  if (numWritten) *numWritten = 0;
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  if (!f->canWrite) return fail(ERROR_ACCESS_DENIED);
  uint32_t total = 0;
  auto* p = static_cast<const char*>(data);
  while (total < n) {
    size_t want = std::min<size_t>(n - total, 0x7FFFF000u);
    ssize_t put = ::write(f->fd, p + total, want);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (numWritten) *numWritten = total;
      return failErrno();
    }
    total += static_cast<uint32_t>(put);
  }
  if (numWritten) *numWritten = total;
  return succeed();
}

bool SetFilePointerEx(HANDLE h, int64_t distance, int64_t* newPosition, uint32_t moveMethod) {
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  int whence = moveMethod == FILE_CURRENT ? SEEK_CUR : moveMethod == FILE_END ? SEEK_END : SEEK_SET;
  if (moveMethod > FILE_END) return fail(ERROR_INVALID_PARAMETER);
  off_t pos = ::lseek(f->fd, static_cast<off_t>(distance), whence);
  if (pos < 0) return fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : winErrorFromErrno(errno));
  if (newPosition) *newPosition = pos;
  return succeed();
}

bool SetEndOfFile(HANDLE h) {
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  if (!f->canWrite) return fail(ERROR_ACCESS_DENIED);
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd, pos) != 0) return failErrno();
  return succeed();
}

bool GetFileSizeEx(HANDLE h, int64_t* size) {
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return failErrno();
  if (size) *size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  return succeed();
}

bool GetFileTime(HANDLE h, uint64_t* creation, uint64_t* lastAccess, uint64_t* lastWrite) {
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return failErrno();
  if (creation) *creation = toFileTime(creationTimeOf(f->fd, "", AT_EMPTY_PATH, st));
  if (lastAccess) *lastAccess = toFileTime(st.st_atim);
  if (lastWrite) *lastWrite = toFileTime(st.st_mtim);
  return succeed();
}

bool SetFileTime(HANDLE h, const uint64_t* /*creation*/, const uint64_t* lastAccess,
                 const uint64_t* lastWrite) {
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  struct timespec ts[2];
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  if (lastAccess) ts[0] = fromFileTime(*lastAccess);
  if (lastWrite) ts[1] = fromFileTime(*lastWrite);
  if (::futimens(f->fd, ts) != 0) return failErrno();
  return succeed();
}

bool SetFileTimeIn(HANDLE folder, const char* name, const uint64_t* lastAccess,
                   const uint64_t* lastWrite) {
  NativeFile* dir = fileOf(folder);
  if (!dir) return fail(ERROR_INVALID_HANDLE);
  if (!name || !*name || std::strchr(name, '/')) return fail(ERROR_INVALID_NAME);
  struct timespec ts[2];
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  if (lastAccess) ts[0] = fromFileTime(*lastAccess);
  if (lastWrite) ts[1] = fromFileTime(*lastWrite);
  if (::utimensat(dir->fd, name, ts, AT_SYMLINK_NOFOLLOW) != 0) return failErrno();
  return succeed();
}

bool FlushFileBuffers(HANDLE h) {
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  if (::fsync(f->fd) != 0) return failErrno();
  return succeed();
}

bool CopyFileRange(HANDLE from, HANDLE to, uint64_t maxBytes, uint64_t* copied) {
  if (copied) *copied = 0;
  NativeFile* in = fileOf(from);
  NativeFile* out = fileOf(to);
  if (!in || !out) return fail(ERROR_INVALID_HANDLE);
  if (!in->canRead || !out->canWrite) return fail(ERROR_ACCESS_DENIED);
  for (;;) {
    ssize_t n = ::copy_file_range(in->fd, nullptr, out->fd, nullptr,
                                  std::min<uint64_t>(maxBytes, 1u << 30), 0);
    if (n >= 0) {
      if (copied) *copied = static_cast<uint64_t>(n);
      return succeed();
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EBADF) {
      return fail(ERROR_NOT_SUPPORTED);
    }
    return failErrno();
  }
}

namespace {

constexpr size_t kAppendPiece = 1 << 20;

struct flock appendSlot(short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareSlotBase + kAppendCopy;
  fl.l_len = 1;
  return fl;
}

// Whether `n` more bytes fit under the process's file-size limit.
bool withinSizeLimit(int fd, uint64_t n) {
  struct rlimit limit;
  struct stat st;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return true;
  return static_cast<uint64_t>(st.st_size) + n <= limit.rlim_cur;
}

// Random bits for a temporary name nobody can foresee.
uint64_t randomBits() {
  uint64_t v = 0;
  if (::getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  std::random_device rd;
  return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}

}  // namespace

// One try, never a wait: a lock that is not released (another process's, on
// a byte any reader of the file may lock) must not hold the call for good.
AppendTurn TryAppendTurn(HANDLE to) {
  NativeFile* f = fileOf(to);
  if (!f) return AppendTurn::kUnguarded;
  // Twice at most: a holder that let go between the try and the look.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct flock fl = appendSlot(F_WRLCK);
    if (::fcntl(f->fd, F_OFD_SETLK, &fl) == 0) return AppendTurn::kHeld;
    if (errno != EAGAIN && errno != EACCES) return AppendTurn::kUnguarded;
    // The library's appends hold the slot with a write lock on it alone: a
    // read lock there, or a lock over more (a whole-file lock), is another
    // program's, and no copy of ours is ahead of this one.
    struct flock probe = appendSlot(F_WRLCK);
    if (::fcntl(f->fd, F_OFD_GETLK, &probe) != 0) return AppendTurn::kUnguarded;
    if (probe.l_type == F_UNLCK) continue;
    const struct flock ours = appendSlot(F_WRLCK);
    return probe.l_type == F_WRLCK && probe.l_start == ours.l_start && probe.l_len == ours.l_len
               ? AppendTurn::kBusy
               : AppendTurn::kForeign;
  }
  return AppendTurn::kBusy;
}

void EndAppendTurn(HANDLE to) {
  NativeFile* f = fileOf(to);
  if (!f) return;
  const int err = errno;
  struct flock fl = appendSlot(F_UNLCK);
  ::fcntl(f->fd, F_OFD_SETLK, &fl);
  errno = err;
}

bool AppendFileBytes(HANDLE from, uint64_t n, HANDLE to, AppendedRange* range) {
  AppendedRange none;
  AppendedRange& r = range ? *range : none;
  r = AppendedRange();
  NativeFile* in = fileOf(from);
  NativeFile* out = fileOf(to);
  if (!in || !out) return fail(ERROR_INVALID_HANDLE);
  if (!in->canRead || !out->canWrite) return fail(ERROR_ACCESS_DENIED);
  struct stat st;
  if (::fstat(in->fd, &st) != 0) return failErrno();
  if (static_cast<uint64_t>(st.st_size) < n) return fail(ERROR_HANDLE_EOF);
  if (n == 0) return succeed();
  if (!withinSizeLimit(out->fd, n)) {
    errno = EFBIG;
    return failErrno();
  }
  std::unique_ptr<char[]> buf(new (std::nothrow) char[std::min<uint64_t>(n, kAppendPiece)]);
  if (!buf) {
    errno = ENOMEM;
    return failErrno();
  }
  bool punch = true;
  uint64_t total = 0;
  int err = 0;
  uint32_t winErr = 0;
  while (total < n && !err && !winErr) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(n - total, kAppendPiece));
    size_t got = 0;
    while (got < piece && !err) {
      const ssize_t read =
          ::pread(in->fd, buf.get() + got, piece - got, static_cast<off_t>(total + got));
      if (read > 0)
        got += static_cast<size_t>(read);
      else if (read == 0)
        winErr = ERROR_HANDLE_EOF;  // cut short underneath since the look
      else if (errno != EINTR)
        err = errno;
      if (winErr) break;
    }
    size_t put = 0;
    while (put < got && !err) {
      const ssize_t w = ::write(out->fd, buf.get() + put, got - put);
      if (w > 0)
        put += static_cast<size_t>(w);
      else if (w == 0)
        err = ENOSPC;
      else if (errno != EINTR)
        err = errno;
    }
    total += put;
    // Each piece is one append: where it landed shows whether another
    // writer's bytes came before it.
    const off_t at = put ? ::lseek(out->fd, 0, SEEK_CUR) : -1;
    if (at >= 0) {
      const int64_t pieceStart = static_cast<int64_t>(at) - static_cast<int64_t>(put);
      if (r.start < 0)
        r.start = pieceStart;
      else if (pieceStart != r.end)
        r.split = true;
      r.end = at;
    } else if (put) {
      r.split = true;
    }
    r.count = total;
    // The copied bytes' blocks go back to the file system behind the copy.
    if (punch && put == piece &&
        ::fallocate(in->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                    static_cast<off_t>(total - put), static_cast<off_t>(put)) != 0)
      punch = false;
  }
  if (winErr) return fail(winErr);
  if (!err) return succeed();
  errno = err;
  return failErrno();
}

HANDLE CreateHiddenTempFile(const char* folderPath) {
  if (!folderPath || !*folderPath) return invalid(ERROR_PATH_NOT_FOUND);
  const int dir = ::open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return invalidErrno(errno, folderPath);
  int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".vn%016llx.tmp",
                  static_cast<unsigned long long>(randomBits()));
    fd = ::openat(dir, name, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    // The name goes at once; only while it still names this file (the folder
    // is shared: what another put at the name stays).
    struct stat own, at;
    if (::fstat(fd, &own) == 0 && ::fstatat(dir, name, &at, AT_SYMLINK_NOFOLLOW) == 0 &&
        own.st_dev == at.st_dev && own.st_ino == at.st_ino)
      ::unlinkat(dir, name, 0);
  }
  const int err = errno;
  ::close(dir);
  if (fd < 0) return invalidErrno(err, nullptr);
  HANDLE h = wrap(fd, true, true);
  fileOf(h)->appends = true;
  SetLastError(ERROR_SUCCESS);
  return h;
}

uint32_t GetFileAttributes(const char* path) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (::lstat(path, &st) != 0) {
    SetLastError(errorForErrno(errno, path));
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastError(ERROR_SUCCESS);
  return attributesOf(path, st);
}

bool SetFileAttributes(const char* path, uint32_t attributes) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  if (::stat(path, &st) != 0) return failErrno(path);
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY)
                      ? (mode & ~static_cast<mode_t>(0222))
                      : (mode & S_IWUSR ? mode : (mode | S_IWUSR));
  if (wanted != mode && ::chmod(path, wanted) != 0) return failErrno(path);
  return succeed();
}

bool CreateDirectory(const char* path) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  if (::mkdir(path, 0777) != 0) {
    if (errno == ENOENT) return fail(ERROR_PATH_NOT_FOUND);
    return failErrno(path);
  }
  return succeed();
}

bool RemoveDirectory(const char* path) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  if (::lstat(path, &st) != 0) return failErrno(path);
  if (S_ISLNK(st.st_mode)) {
    if (!isDirectoryPath(path)) return fail(ERROR_DIRECTORY);
    if (::unlink(path) != 0) return failErrno(path);
    return succeed();
  }
  if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
  if (!(st.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
  if (::rmdir(path) != 0) return failErrno(path);
  return succeed();
}

bool DeleteFile(const char* path) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  if (::lstat(path, &st) != 0) return failErrno(path);
  if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  if (S_ISREG(st.st_mode)) {
    if (!(st.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
    if (deletionRefused(path)) return fail(ERROR_SHARING_VIOLATION);
  }
  if (::unlink(path) != 0) return failErrno(path);
  return succeed();
}

bool MoveFileEx(const char* from, const char* to, uint32_t flags) {
  if (!from || !*from || !to || !*to) return fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  if (::lstat(from, &st) != 0) return failErrno(from);
  if (S_ISREG(st.st_mode) && deletionRefused(from)) return fail(ERROR_SHARING_VIOLATION);
  struct stat tst;
  if (::lstat(to, &tst) == 0) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(tst.st_mode)) return fail(ERROR_ACCESS_DENIED);
    if (S_ISREG(tst.st_mode) && !(tst.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
    if (S_ISREG(tst.st_mode) && deletionRefused(to)) return fail(ERROR_SHARING_VIOLATION);
  }
  if (::rename(from, to) == 0) return succeed();
  if (errno == ENOENT) return fail(ERROR_PATH_NOT_FOUND);
  return failErrno(to);
}

bool ResolveWriteTarget(const char* path, std::string& out) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  out = path;
  for (int hops = 0; hops < 40; ++hops) {
    // The link and its folder are each looked at once, through descriptors,
    // so that the link judged is the link read.
    const size_t slash = out.rfind('/');
    const std::string leaf = slash == std::string::npos ? out : out.substr(slash + 1);
    if (leaf.empty()) return succeed();
    const int dir = ::open(parentOf(out).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return succeed();
    const int node = ::openat(dir, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat lst, dst;
    if (node < 0 || ::fstat(node, &lst) != 0 || !S_ISLNK(lst.st_mode) || ::fstat(dir, &dst) != 0) {
      if (node >= 0) ::close(node);
      ::close(dir);
      return succeed();
    }
    ::close(dir);
    if (!linkFollowAllowed(dst, lst)) {
      ::close(node);
      SetLastErrorFromErrno(ERROR_ACCESS_DENIED, EACCES);
      return false;
    }
    char buf[4096];
    const ssize_t n = ::readlinkat(node, "", buf, sizeof buf);
    const int err = errno;
    ::close(node);
    if (n < 0) {
      errno = err;
      return failErrno();
    }
    if (n >= static_cast<ssize_t>(sizeof buf)) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::string link(buf, static_cast<size_t>(n));
    if (link.empty()) return fail(ERROR_CANT_RESOLVE_FILENAME);
    if (link[0] != '/')
      link = (slash == std::string::npos ? std::string() : out.substr(0, slash + 1)) + link;
    out = link;
  }
  return fail(ERROR_CANT_RESOLVE_FILENAME);
}

bool GetPermissionBits(const char* path, uint32_t* mode, int* kind) {
  struct stat st;
  if (!path || ::lstat(path, &st) != 0) return failErrno(path);
  if (mode) *mode = static_cast<uint32_t>(st.st_mode) & 07777u;
  if (kind) {
    *kind = kindOfMode(st.st_mode);
  }
  return succeed();
}

int HandleKind(HANDLE h) {
  NativeFile* f = fileOf(h);
  struct stat st;
  if (!f || ::fstat(f->fd, &st) != 0) return 0;
  return kindOfMode(st.st_mode);
}

namespace {

// The name `name` (no "/") of a folder held open, a link itself not followed
// (with `followLink`, the final link followed).
bool statIn(HANDLE folder, const char* name, struct stat& st, bool followLink = false) {
  NativeFile* dir = fileOf(folder);
  if (!dir) return fail(ERROR_INVALID_HANDLE);
  if (!name || !*name || std::strchr(name, '/')) return fail(ERROR_INVALID_NAME);
  if (::fstatat(dir->fd, name, &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return failErrno(nullptr);
  return succeed();
}

void pathFactsOf(const struct stat& st, PathFacts* out) {
  if (!out) return;
  out->kind = kindOfMode(st.st_mode);
  out->size = static_cast<uint64_t>(st.st_size);
  out->mode = static_cast<uint32_t>(st.st_mode) & 07777u;
  out->atime = static_cast<int64_t>(st.st_atime);
  out->mtime = static_cast<int64_t>(st.st_mtime);
  out->device = static_cast<uint64_t>(st.st_dev);
  out->fileNumber = static_cast<uint64_t>(st.st_ino);
}

}  // namespace

bool GetPathFacts(const char* path, bool followLinks, PathFacts* out) {
  struct stat st;
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  if ((followLinks ? ::stat(path, &st) : ::lstat(path, &st)) != 0) return failErrno(path);
  pathFactsOf(st, out);
  return succeed();
}

bool ListNamesIn(HANDLE folder, std::vector<std::string>* names) {
  names->clear();
  NativeFile* dir = fileOf(folder);
  if (!dir) return fail(ERROR_INVALID_HANDLE);
  // Its own descriptor, read from the start: the held one keeps its place.
  const int fd = ::openat(dir->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failErrno(nullptr);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return failErrno(nullptr);
  }
  errno = 0;
  while (const struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names->emplace_back(e->d_name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err) {
    errno = err;
    return failErrno(nullptr);
  }
  return succeed();
}

bool SetPermissionBits(HANDLE h, uint32_t mode) {
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  if (::fchmod(f->fd, static_cast<mode_t>(mode & 07777u)) != 0) return failErrno();
  return succeed();
}

bool RenameInPlace(const char* from, const char* to, bool noReplace) {
  return renameAt(AT_FDCWD, from, to, noReplace);
}

HANDLE OpenFolder(const char* path) {
  if (!path || !*path) return invalid(ERROR_PATH_NOT_FOUND);
  // Reached as the names inside it are: a link at its last name is one on
  // the way ("/." after it), which fs.protected_symlinks lets the kernel
  // follow, as the open of a file inside it does.
  std::string within = path;
  within += within.back() == '/' ? "." : "/.";
  const int fd = ::open(within.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    SetLastErrorFromErrno(
        err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : winErrorFromErrno(err), err);
    return INVALID_HANDLE_VALUE;
  }
  return wrap(fd, false, false);
}

HANDLE OpenFolderIn(HANDLE folder, const char* name, bool create, bool* made,
                    bool followLink) {
  if (made) *made = false;
  NativeFile* dir = fileOf(folder);
  if (!dir) return invalid(ERROR_INVALID_HANDLE);
  if (!name || !*name || std::strchr(name, '/')) return invalid(ERROR_INVALID_NAME);
  const bool mine = create && ::mkdirat(dir->fd, name, 0777) == 0;
  if (create && !mine && errno != EEXIST) return invalidErrno(errno, nullptr);
  if (made) *made = mine;
  const int fd = ::openat(dir->fd, name,
                          O_PATH | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW) | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    SetLastErrorFromErrno(err == ENOENT                    ? ERROR_PATH_NOT_FOUND
                          : err == ELOOP || err == ENOTDIR ? ERROR_DIRECTORY
                                                           : winErrorFromErrno(err),
                          err);
    return INVALID_HANDLE_VALUE;
  }
  // Whoever may write the folder above could put his own folder at the name
  // between the mkdir and the open: what was made must still be the
  // process's own, or the folder above's owner's. The latter may replace
  // anything in his folder at any time, so taking his gives him nothing,
  // and it is who a mount that forces one owner on every node (a FUSE view,
  // vfat uid=) makes the process's new folder belong to.
  // A look that fails (an I/O error, no memory) keeps its own errno: it says
  // nothing about whose folder stands there.
  struct stat st, above;
  if (mine && (::fstat(fd, &st) != 0 ||
               (st.st_uid != ::geteuid() && ::fstat(dir->fd, &above) != 0))) {
    const int err = errno;
    ::close(fd);
    SetLastErrorFromErrno(winErrorFromErrno(err), err);
    return INVALID_HANDLE_VALUE;
  }
  if (mine && (!S_ISDIR(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != above.st_uid))) {
    ::close(fd);
    SetLastErrorFromErrno(ERROR_ACCESS_DENIED, EPERM);
    return INVALID_HANDLE_VALUE;
  }
  return wrap(fd, false, false);
}

bool GetPermissionBitsIn(HANDLE folder, const char* name, uint32_t* mode, int* kind) {
  NodeFacts facts;
  if (!GetNodeFactsIn(folder, name, &facts)) return false;
  if (mode) *mode = facts.mode;
  if (kind) *kind = facts.kind;
  return true;
}

HANDLE OpenNodeIn(HANDLE folder, const char* name, uint32_t access) {
  NativeFile* dir = fileOf(folder);
  if (!dir) return invalid(ERROR_INVALID_HANDLE);
  if (!name || !*name || std::strchr(name, '/')) return invalid(ERROR_INVALID_NAME);
  struct stat st;
  if (::fstatat(dir->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return invalidErrno(errno, nullptr);
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return invalid(ERROR_SHARING_VIOLATION);
  return openNode(dir->fd, name, st, requestFor(access, 0), true);
}

HANDLE CreateNewFileIn(HANDLE folder, const char* name, uint32_t access, uint32_t shareMode,
                       uint32_t bits) {
  NativeFile* dir = fileOf(folder);
  if (!dir) return invalid(ERROR_INVALID_HANDLE);
  if (!name || !*name || std::strchr(name, '/')) return invalid(ERROR_INVALID_NAME);
  const ShareRequest req = requestFor(access, shareMode);
  const int fd = openRegular(dir->fd, name, O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, req,
                             bits & 07777u, false);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  HANDLE h = wrap(fd, req.read, req.write);
  SetLastError(ERROR_SUCCESS);
  return h;
}

HANDLE CreateTempFileIn(HANDLE folder, const char* name, uint32_t bits) {
  NativeFile* dir = fileOf(folder);
  if (!dir) return invalid(ERROR_INVALID_HANDLE);
  if (!name || !*name || std::strchr(name, '/')) return invalid(ERROR_INVALID_NAME);
  const int fd = ::openat(dir->fd, name, O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL | O_RDWR,
                          static_cast<mode_t>(bits & 07777u));
  if (fd < 0) {
    setOpenError(errno);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = wrap(fd, true, true);
  SetLastError(ERROR_SUCCESS);
  return h;
}

HANDLE CreateUnnamedFileIn(HANDLE folder, uint32_t bits) {
  NativeFile* dir = fileOf(folder);
  if (!dir) return invalid(ERROR_INVALID_HANDLE);
  const int fd = ::openat(dir->fd, ".", O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, bits & 07777u);
  if (fd < 0) return invalidErrno(errno, nullptr);
  HANDLE h = wrap(fd, true, true);
  fileOf(h)->appends = true;
  SetLastError(ERROR_SUCCESS);
  return h;
}

bool RemoveNameIn(HANDLE folder, const char* name) {
  NativeFile* dir = fileOf(folder);
  if (!dir) return fail(ERROR_INVALID_HANDLE);
  if (!name || !*name || std::strchr(name, '/')) return fail(ERROR_INVALID_NAME);
  if (::unlinkat(dir->fd, name, 0) != 0) return failErrno();
  return succeed();
}

bool RenameInFolder(HANDLE folder, const char* from, const char* to, bool noReplace) {
  NativeFile* dir = fileOf(folder);
  if (!dir) return fail(ERROR_INVALID_HANDLE);
  if (!from || std::strchr(from, '/') || !to || std::strchr(to, '/'))
    return fail(ERROR_INVALID_NAME);
  return renameAt(dir->fd, from, to, noReplace);
}

bool RemoveEmptyFolderIn(HANDLE folder, const char* name) {
  NativeFile* dir = fileOf(folder);
  if (!dir) return fail(ERROR_INVALID_HANDLE);
  if (!name || !*name || std::strchr(name, '/')) return fail(ERROR_INVALID_NAME);
  if (::unlinkat(dir->fd, name, AT_REMOVEDIR) != 0) return failErrno();
  return succeed();
}

HANDLE OpenFileIn(HANDLE folder, const char* name, uint32_t access, uint32_t shareMode) {
  NativeFile* dir = fileOf(folder);
  if (!dir) return invalid(ERROR_INVALID_HANDLE);
  if (!name || !*name || std::strchr(name, '/')) return invalid(ERROR_INVALID_NAME);
  const ShareRequest req = requestFor(access, shareMode);
  struct stat st;
  if (::fstatat(dir->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return invalidErrno(errno, nullptr);
  if (!S_ISREG(st.st_mode)) return invalid(ERROR_SHARING_VIOLATION);
  if (req.write && !(st.st_mode & S_IWUSR)) return invalid(ERROR_ACCESS_DENIED);
  // Non-blocking, so that a FIFO put at the name meanwhile never holds the
  // open; it is refused below. Append-only access appends (O_APPEND), as
  // CreateFile's does.
  const bool appends =
      (access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA));
  const int fd = openRegular(dir->fd, name,
                             O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (appends ? O_APPEND : 0), req,
                             0, true);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat now;
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) {
    ::close(fd);
    return invalid(ERROR_SHARING_VIOLATION);
  }
  HANDLE h = wrap(fd, req.read, req.write);
  fileOf(h)->appends = appends;
  return h;
}

namespace {

// What a process without the right, or a file system without the kind of
// attribute, refuses: the attribute is left as it is.
bool refusedAttribute(int err) {
  return err == EPERM || err == EACCES || err == ENOTSUP || err == EOPNOTSUPP || err == ENODATA ||
         err == EINVAL || err == ERANGE || err == E2BIG;
}

// Attributes that describe the content they were made for (a capability
// grant, an integrity hash or signature, an overlay's record of its layers):
// new content never inherits them.
bool describesContent(const char* name) {
  return std::strcmp(name, "security.capability") == 0 || std::strcmp(name, "security.ima") == 0 ||
         std::strcmp(name, "security.evm") == 0 ||
         std::strncmp(name, "trusted.overlay.", 16) == 0 ||
         std::strncmp(name, "user.overlay.", 13) == 0;
}

// The names of an open file's extended attributes, NUL-separated; empty when
// it has none or the file system keeps none (ENOTSUP), else *err is why they
// could not be read.
std::vector<char> attributeNames(int fd, int* err) {
  std::vector<char> names;
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t n = ::flistxattr(fd, nullptr, 0);
    if (n < 0 && errno != ENOTSUP && errno != EOPNOTSUPP) *err = errno;
    if (n <= 0) return {};
    names.resize(static_cast<size_t>(n));
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      return names;
    }
    if (errno != ERANGE) {
      *err = errno;
      return {};
    }
  }
  *err = ERANGE;
  return {};
}

// False with errno set when the value cannot be read (ENODATA: it went).
bool attributeValue(int fd, const char* name, std::vector<char>& out) {
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t n = ::fgetxattr(fd, name, nullptr, 0);
    if (n < 0) return false;
    out.resize(static_cast<size_t>(n));
    const ssize_t got = ::fgetxattr(fd, name, out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

bool named(const std::vector<std::string>& names, const char* name) {
  for (const std::string& n : names)
    if (n == name) return true;
  return false;
}

// Removes from `to` what `keep` does not name: the access ACL a folder's
// default ACL gave a new file, what an earlier look gave it. Labels the
// system gives every file (security.*) stay. An ACL that cannot be removed,
// or a list of `to`'s attributes that cannot be read, fails (errno set): it
// would give access the old file does not.
bool dropAttributesNotIn(int to, const std::vector<std::string>& keep) {
  int err = 0;
  const std::vector<char> have = attributeNames(to, &err);
  if (err != 0) {
    errno = err;
    return false;
  }
  for (size_t at = 0; at < have.size(); at += std::strlen(have.data() + at) + 1) {
    const char* name = have.data() + at;
    if (std::strncmp(name, "security.", 9) == 0 || named(keep, name)) continue;
    if (::fremovexattr(to, name) == 0 || errno == ENODATA) continue;
    if (std::strcmp(name, "system.posix_acl_access") == 0) return false;
  }
  return true;
}

// Stores the attributes in `to`; false (errno set) only when one could not
// be stored for a cause other than a refusal.
bool storeAttributes(const NodeAttributes& from, int to, bool& kept) {
  std::vector<char> have;
  for (size_t i = 0; i < from.names.size(); ++i) {
    const char* name = from.names[i].c_str();
    const std::vector<char>& value = from.values[i];
    const ssize_t n = ::fgetxattr(to, name, nullptr, 0);
    if (n == static_cast<ssize_t>(value.size())) {
      have.resize(value.size());
      if (::fgetxattr(to, name, have.data(), have.size()) == n && have == value) continue;
    }
    if (::fsetxattr(to, name, value.data(), value.size(), 0) == 0) continue;
    if (!refusedAttribute(errno)) return false;
    kept = false;
  }
  return dropAttributesNotIn(to, from.names);
}

void factsOf(const struct stat& st, NodeFacts* out) {
  out->kind = kindOfMode(st.st_mode);
  out->mode = static_cast<uint32_t>(st.st_mode) & 07777u;
  out->owner = static_cast<uint32_t>(st.st_uid);
  out->group = static_cast<uint32_t>(st.st_gid);
  out->device = static_cast<uint64_t>(st.st_dev);
  out->fileNumber = static_cast<uint64_t>(st.st_ino);
  out->links = static_cast<uint32_t>(st.st_nlink);
}

}  // namespace

bool GetPathFactsIn(HANDLE folder, const char* name, PathFacts* out, bool followLink,
                    NodeFacts* node) {
  struct stat st;
  if (!statIn(folder, name, st, followLink)) return false;
  pathFactsOf(st, out);
  if (node) factsOf(st, node);
  return true;
}

bool GetNodeFactsIn(HANDLE folder, const char* name, NodeFacts* out) {
  *out = NodeFacts();
  struct stat st;
  if (!statIn(folder, name, st)) return false;
  factsOf(st, out);
  return true;
}

uint32_t ProcessOwner() { return static_cast<uint32_t>(::geteuid()); }

bool GetHandleFacts(HANDLE h, NodeFacts* out) {
  *out = NodeFacts();
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return failErrno();
  factsOf(st, out);
  return succeed();
}

HANDLE OpenToLookIn(HANDLE folder, const char* name, NodeFacts* facts, int* readError) {
  *facts = NodeFacts();
  *readError = 0;
  NativeFile* dir = fileOf(folder);
  if (!dir) return invalid(ERROR_INVALID_HANDLE);
  if (!name || !*name || std::strchr(name, '/')) return invalid(ERROR_INVALID_NAME);
  // The look itself opens nothing: a FIFO or device is never opened.
  const int node = ::openat(dir->fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (node < 0) return invalidErrno(errno, nullptr);
  struct stat st;
  if (::fstat(node, &st) != 0) {
    const int err = errno;
    ::close(node);
    return invalidErrno(err, nullptr);
  }
  factsOf(st, facts);
  if (!S_ISREG(st.st_mode)) return wrap(node, false, false);
  // The attributes are read through a descriptor of that same file.
  const int fd = ::openat(dir->fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *readError = errno;
    return wrap(node, false, false);
  }
  struct stat now;
  if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    ::close(fd);
    *readError = ESTALE;
    return wrap(node, false, false);
  }
  ::close(node);
  return wrap(fd, true, false);
}

namespace {

// The numbers free below `soft` where /proc cannot list what is open:
// poll() marks a number that names no open file POLLNVAL and needs no
// descriptor of its own. The numbers are swept from 0, a block a call, and
// the sweep stops once `enough` are found free, the room being at least
// that whatever the numbers above hold, so its cost follows what the caller
// can use and not the limit. A call that fails ends the sweep with what it
// found.
size_t freeDescriptorsBelow(size_t soft, size_t enough) {
  constexpr size_t kBlock = 1024;
  struct pollfd fds[kBlock];
  size_t room = 0;
  for (size_t first = 0; first < soft && room < enough; first += kBlock) {
    const size_t n = std::min(kBlock, soft - first);
    for (size_t i = 0; i < n; ++i) fds[i] = {static_cast<int>(first + i), 0, 0};
    int got;
    do got = ::poll(fds, static_cast<nfds_t>(n), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) break;
    for (size_t i = 0; i < n; ++i)
      if (fds[i].revents & POLLNVAL) ++room;
  }
  return room;
}

// The descriptors open, from the listing of /proc/self/fd; false when it
// cannot be listed (no /proc, or no descriptor left to list it with) or is
// not the kernel's.
bool listedDescriptors(size_t* open) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  struct statfs fs {};
  if (::fstatfs(::dirfd(dir), &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) {
    ::closedir(dir);
    return false;
  }
  size_t n = 0;
  while (const struct dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  // The listing's own descriptor was counted and is closed again.
  *open = n > 0 ? n - 1 : 0;
  return true;
}

}  // namespace

size_t DescriptorsLeft(size_t enough) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const size_t soft = static_cast<size_t>(limit.rlim_cur);
  size_t open = 0;
  if (listedDescriptors(&open)) return open < soft ? soft - open : 0;
  // Swept instead, up to a bound the kernel's default ceiling sets: the
  // numbers above it are not counted as room, so the room is never
  // overstated.
  constexpr size_t kSwept = size_t{1} << 20;
  return freeDescriptorsBelow(std::min(soft, kSwept), enough);
}

bool FolderKeepsEveryName(HANDLE folder) {
  NativeFile* dir = fileOf(folder);
  if (!dir) return false;
  const int fd = ::openat(dir->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  const bool got = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  ::close(fd);
  return got && (flags & FS_APPEND_FL) != 0;
}

bool CreatingOpenRefused(HANDLE folder, const NodeFacts& node) {
  // Only a file or FIFO at the name is ever refused: a free name needs no
  // look at the folder.
  if (node.kind != kKindFile && node.kind != kKindFifo) return false;
  NativeFile* dir = fileOf(folder);
  struct stat d;
  return dir && ::fstat(dir->fd, &d) == 0 && createRefused(d, node.kind, node.owner);
}

bool ReplaceNodeIn(HANDLE folder, const char* from, const char* to, const NodeFacts& expected,
                   const NodeFacts& own) {
  NativeFile* dir = fileOf(folder);
  if (!dir) return fail(ERROR_INVALID_HANDLE);
  if (!from || !*from || std::strchr(from, '/') || !to || !*to || std::strchr(to, '/'))
    return fail(ERROR_INVALID_NAME);
  // The file renamed is held, so that afterwards it tells whether the rename
  // moved it or something put at its name meanwhile.
  const int pin = ::openat(dir->fd, from, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (pin < 0) return errno == ENOENT ? fail(ERROR_FILE_INVALID) : failErrno(nullptr);
  struct stat st;
  NodeFacts now;
  // A look that fails (no descriptor, an I/O error) says nothing changed:
  // it keeps its own error, and only a node seen otherwise is a change.
  if (::fstat(pin, &st) != 0 || (factsOf(st, &now), !SameNode(now, own))) {
    const int err = errno;
    const bool looked = now.kind != 0;
    ::close(pin);
    if (looked) return fail(ERROR_FILE_INVALID);
    errno = err;
    return failErrno(nullptr);
  }
  bool renamed = false;
  if (expected.kind == 0) {
    renamed = renameAt(dir->fd, from, to, true);
  } else if (!GetNodeFactsIn(folder, to, &now)) {
    if (lastErrno() == ENOENT) SetLastError(ERROR_FILE_INVALID);
  } else if (!SameNode(now, expected)) {
    SetLastError(ERROR_FILE_INVALID);
  } else if (expected.kind == kKindFile && deletionRefusedAt(dir->fd, to)) {
    SetLastError(ERROR_SHARING_VIOLATION);
  } else {
    renamed = ::renameat2(dir->fd, from, dir->fd, to, 0) == 0 || failErrno(nullptr);
  }
  if (!renamed) {
    ::close(pin);
    return false;
  }
  // Done when the name holds this file, or held it and a later writer's
  // replaced it (no name is left to it); a file still named elsewhere was
  // moved away before the rename, which then placed another.
  // (A node looked at by its name while a rename replaces it may show no name.)
  const bool looked = GetNodeFactsIn(folder, to, &now);
  const int lookErr = looked ? 0 : lastErrno();
  const bool atName = looked && SameNode(now, own);
  const bool placed = atName || (::fstat(pin, &st) == 0 && st.st_nlink == 0 &&
                                 now.kind == kKindFile && now.owner == st.st_uid && now.links <= 1);
  ::close(pin);
  if (placed) return succeed();
  // The rename was done but the look after it failed: what the name holds
  // is not known, and the error says why.
  if (!looked && lookErr != ENOENT) {
    errno = lookErr;
    return failErrno(nullptr);
  }
  return fail(ERROR_FILE_INVALID);
}

namespace {

// Whether this thread may keep S_ISUID and S_ISGID on a file it writes: the
// kernel clears them at a write by a process without CAP_FSETID.
bool keepsSetIdBits() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[CAP_FSETID / 32].effective & (1u << (CAP_FSETID % 32))) != 0;
}

}  // namespace

bool SetPermissionBitsAs(HANDLE h, uint32_t mode, uint32_t bitsOwner, uint32_t bitsGroup) {
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return failErrno();
  mode &= 07777u;
  if (static_cast<uint32_t>(st.st_uid) != bitsOwner) mode &= ~static_cast<uint32_t>(S_ISUID);
  if (static_cast<uint32_t>(st.st_gid) != bitsGroup) mode &= ~static_cast<uint32_t>(S_ISGID);
  if ((mode & (S_ISUID | S_ISGID)) != 0 && !keepsSetIdBits()) {
    // As a write clears them: S_ISGID only with group execution (without it
    // the bit marks locking, not a group to run as).
    mode &= ~static_cast<uint32_t>(S_ISUID);
    if (mode & S_IXGRP) mode &= ~static_cast<uint32_t>(S_ISGID);
  }
  if (::fchmod(f->fd, static_cast<mode_t>(mode)) != 0) return failErrno();
  return succeed();
}

void ReadNodeAttributes(HANDLE from, NodeAttributes* out, int* readError) {
  *out = NodeAttributes();
  *readError = 0;
  NativeFile* old = fileOf(from);
  if (!old || !old->canRead) return;
  out->read = true;
  const std::vector<char> names = attributeNames(old->fd, readError);
  std::vector<char> value;
  for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    if (describesContent(name)) continue;
    if (!attributeValue(old->fd, name, value)) {
      if (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) *readError = errno;
      continue;
    }
    out->names.emplace_back(name);
    out->values.push_back(value);
  }
}

bool GiveOwnerAndAttributes(const NodeFacts& facts, const NodeAttributes& attributes, HANDLE to,
                            bool* allKept) {
  if (allKept) *allKept = true;
  NativeFile* out = fileOf(to);
  if (!out) return fail(ERROR_INVALID_HANDLE);
  struct stat mine;
  if (facts.kind != kKindFile || ::fstat(out->fd, &mine) != 0) return succeed();
  bool kept = attributes.read;
  if ((facts.owner != mine.st_uid || facts.group != mine.st_gid) &&
      ::fchown(out->fd, facts.owner, facts.group) != 0) {
    kept = false;
    // The group alone, where the process is in it.
    if (facts.group != mine.st_gid) (void)::fchown(out->fd, static_cast<uid_t>(-1), facts.group);
  }
  // Unread, the old file's ACL is taken to be none.
  const bool stored = storeAttributes(attributes, out->fd, kept);
  if (allKept) *allKept = kept;
  return stored ? succeed() : failErrno();
}

bool TakeOverOwnerAndAttributes(HANDLE from, const NodeFacts& facts, HANDLE to, bool* allKept,
                                int* readError) {
  int unread = 0;
  NodeAttributes attributes;
  ReadNodeAttributes(from, &attributes, &unread);
  if (readError) *readError = unread;
  const bool given = GiveOwnerAndAttributes(facts, attributes, to, allKept);
  if (unread && allKept) *allKept = false;
  return given;
}

bool MoveFile(const char* from, const char* to) {
  return MoveFileEx(from, to, 0);
}

bool CreateSymbolicLink(const char* linkPath, const char* target, uint32_t /*flags*/) {
  if (!linkPath || !*linkPath || !target || !*target) return fail(ERROR_PATH_NOT_FOUND);
  if (::symlink(target, linkPath) != 0) {
    if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
    return failErrno(linkPath);
  }
  return succeed();
}

bool GetReparseTag(HANDLE h, uint32_t* tag) {
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstatat(f->fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return failErrno();
  if (!S_ISLNK(st.st_mode)) return fail(ERROR_NOT_A_REPARSE_POINT);
  if (tag) *tag = IO_REPARSE_TAG_SYMLINK;
  return succeed();
}

bool GetFinalPathNameByHandle(HANDLE h, std::string& out) {
  out.clear();
  NativeFile* f = fileOf(h);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  return readLinkTo(("/proc/self/fd/" + std::to_string(f->fd)).c_str(), out);
}

bool GetCurrentDirectory(std::string& out) {
  out.clear();
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return failErrno();
  out = buf;
  return succeed();
}

bool SetCurrentDirectory(const char* path) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  if (::chdir(path) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail(ERROR_PATH_NOT_FOUND);
    return failErrno(path);
  }
  return succeed();
}

bool GetFullPathName(const char* path, std::string& out) {
  out.clear();
  if (!path || !*path) return fail(ERROR_INVALID_NAME);
  std::string p = path;
  if (p.size() >= 2 && p[0] == '/' && p[1] == '/') {
    out = p;
    return succeed();
  }
  if (p[0] != '/') {
    std::string cwd;
    if (!GetCurrentDirectory(cwd)) return false;
    p = cwd + "/" + p;
  }
  const bool trailing = p.size() > 1 && p.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  for (const auto& part : parts) out += "/" + part;
  if (out.empty()) out = "/";
  if (trailing && out != "/") out += "/";
  return succeed();
}

bool GetTempPath(std::string& out) {
  const char* env = std::getenv("TMPDIR");
  out = (env && *env) ? env : "/tmp";
  if (out.back() != '/') out += '/';
  return succeed();
}

bool GetDirectoryIdentity(const char* path, uint64_t* device, uint64_t* fileNumber, bool* isLink) {
  struct stat lst, st;
  if (!path || ::lstat(path, &lst) != 0 || ::stat(path, &st) != 0) return failErrno(path);
  if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
  if (device) *device = static_cast<uint64_t>(st.st_dev);
  if (fileNumber) *fileNumber = static_cast<uint64_t>(st.st_ino);
  if (isLink) *isLink = S_ISLNK(lst.st_mode);
  return succeed();
}

bool GetModuleFileName(std::string& out) {
  out.clear();
  return readLinkTo("/proc/self/exe", out);
}

HANDLE FindFirstFile(const char* pattern, WIN32_FIND_DATA* data) {
  if (!pattern || !*pattern) return invalid(ERROR_FILE_NOT_FOUND);
  std::string pat = pattern;
  size_t slash = pat.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : pat.substr(0, slash));
  std::string namePat = slash == std::string::npos ? pat : pat.substr(slash + 1);
  if (namePat.empty()) return invalid(ERROR_FILE_NOT_FOUND);
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR) return invalid(ERROR_PATH_NOT_FOUND);
    return invalidErrno(errno, nullptr);
  }
  std::vector<std::string> names;
  // A listing cut short by a failed read is no listing: the names it lacks
  // would pass for names not there.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && wildcardMatch(name.c_str(), namePat.c_str())) {
      names.push_back(name);
    }
    errno = 0;
  }
  const int readErr = errno;
  ::closedir(d);
  if (readErr != 0) return invalidErrno(readErr, nullptr);
  std::sort(names.begin(), names.end());
  auto* state = new FindState;
  for (const char* dot : {".", ".."}) {
    if (wildcardMatch(dot, namePat.c_str())) names.insert(names.begin() + (dot[1] ? 1 : 0), dot);
  }
  for (const auto& name : names) {
    WIN32_FIND_DATA fd;
    if (fillFindData(dir, name, fd)) {
      state->entries.push_back(std::move(fd));
    } else if (lookFailedShort(errno)) {
      // A name gone since the read, or one refused, is left out; a look that
      // failed (no memory, an I/O error) leaves the listing unknown.
      const int err = errno;
      delete state;
      return invalidErrno(err, nullptr);
    }
  }
  if (state->entries.empty()) {
    delete state;
    return invalid(ERROR_FILE_NOT_FOUND);
  }
  if (data) *data = state->entries[0];
  state->next = 1;
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(state);
}

bool FindNextFile(HANDLE h, WIN32_FIND_DATA* data) {
  FindState* s = findOf(h);
  if (!s) return fail(ERROR_INVALID_HANDLE);
  if (s->next >= s->entries.size()) return fail(ERROR_NO_MORE_FILES);
  if (data) *data = s->entries[s->next];
  ++s->next;
  return succeed();
}

bool FindClose(HANDLE h) {
  if (!findOf(h)) return fail(ERROR_INVALID_HANDLE);
  return CloseHandle(h);
}

}  // namespace varnok::platform
