/*
 * Carries out the file operations on the Win32-style calls of the platform layer: a path becomes
 * native text, the call is made, and failure comes back as false or null. File opens through
 * openFileWin32 and openHandleForAppend meet in openNamed, which picks access and disposition and
 * retries on read-only files; the openHandle functions move the result into the caller's object
 * with takeInto. Whole-file writes and copies go through the beside-file helpers, and appends
 * through AppendedBytes, which can undo a partial write. Last errors are saved or set again where
 * later calls could replace them.
 */
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/appended_bytes.h"
#include "fileio/beside_file.h"
#include "fileio/file_sys.h"
#include "fileio/log_util.h"
#include "fileio/open_wait.h"
#include "fileio/path_text.h"
#include "fileio/varnok_handle.h"
#include "fileio/xstr_util.h"
#include "platform/win_file.h"

namespace varnok {

using namespace platform;
using fio::setUtf8;
using fio::utf8Of;

namespace {

// Used by deleteFile alone, and only to decide on logging: a failure on a path of more than 260
// bytes is returned without a log entry.
constexpr size_t kLongPathThreshold = 260;

// The path the system calls get: "." and ".." are left to the kernel, which
// takes ".." after a link up from where the link leads (folding them as text
// would reach another file).
std::string native(const XString& path) {
  return pathtext::toNative(utf8Of(path));
}

// Maps a system error to the reason codes of the opens. A missing file in a directory that exists
// gives 3 and not 2, since ERROR_FILE_NOT_FOUND has no case of its own.
int reasonFromError(uint32_t err) {
  if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
    return 1;
  }
  return err == ERROR_PATH_NOT_FOUND ? 2 : 3;
}

// These errors count as proof that nothing is at the path. Other errors leave the question open:
// fileExists then answers true with unsure set, and getPathType returns -1.
bool isNotFoundError(uint32_t err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_NOT_READY ||
         err == ERROR_BAD_NETPATH;
}

using HandlePtr = std::unique_ptr<VarnokHandle>;

// Shared body of the directory opens, which differ only in access, sharing and flags.
// OPEN_EXISTING means that nothing is created here; the returned handle belongs to the caller.
VarnokHandle* openDirWith(const XString& path, uint32_t access, uint32_t share, uint32_t flags,
                          int* reason, LogBase* log) {
  const std::string p = native(path);
  uint32_t err = 0;
  VarnokHandle* h =
      createFileHandleWin32(p.c_str(), access, share, OPEN_EXISTING, flags, &err, log);
  if (!h && log) {
    if (reason) *reason = reasonFromError(err);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", err);
    fio::logData(log, "WindowsError", hex);
  }
  return h;
}

// Moves a freshly opened handle into the caller's object and deletes the wrapper it came in. When
// the open failed (null), the target is left as it was and the result is false, so callers can
// pass the result of an open straight in.
bool takeInto(VarnokHandle& target, VarnokHandle* opened) {
  if (!opened) return false;
  target.takeHandle(*opened);
  delete opened;
  return true;
}

// A whole file is written beside its target and renamed over it when
// complete (fileio/beside_file.h).
bool writeWholeFile(const XString& path, const void* header, uint32_t headerLen, const void* data,
                    uint32_t dataLen, bool withHeader, LogBase* log) {
  const std::string p = native(path);
  if (p.empty()) return false;
  // Without withHeader the header arguments are dropped, so the file holds the data alone whatever
  // was passed for them.
  if (writeWholeFileBeside(p.c_str(), withHeader ? header : nullptr, withHeader ? headerLen : 0,
                           data, dataLen, BesideTarget::Mode::kReplace, log))
    return true;
  if (!withHeader) {
    fio::logData(log, "filename", p);
    fio::logError(log, "Failed to write complete file (7)");
  }
  return false;
}

// The copy is written beside its target and renamed over it once complete
// (fileio/beside_file.h), with the source's mode and times; a FIFO at the
// target is copied into once a reader has it open.
bool copyBeside(const XString& from, const XString& to, BesideTarget::Mode mode, LogBase* log) {
  const std::string source = native(from), target = native(to);
  uint32_t err = 0;
  HandlePtr src(createFileHandleWin32(source.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, &err, log));
  if (!src) {
    fio::logError(log, "Failed to open the file to copy.");
    fio::logData(log, "path", source);
    fio::logLastWindowsError(log);
    return false;
  }
  // Read before the bytes are copied, because reading the source can move its access time and the
  // copy is to carry the earlier one.
  uint64_t accessed = 0, modified = 0;
  GetFileTime(src->nativeHandle(), nullptr, &accessed, &modified);
  // The copy has the source's mode, its setuid and setgid bits only where
  // it keeps the source's owner and group.
  NodeFacts facts;
  BesideTarget beside;
  // The facts come from the open handle and not from the name, so they describe the very file
  // being copied even if the name is given to another file meanwhile. If they cannot be read, the
  // copy goes on without commit bits.
  if (GetHandleFacts(src->nativeHandle(), &facts))
    beside.setCommitBits(facts.mode, facts.owner, facts.group);
  VarnokHandle out;
  if (!beside.open(target.c_str(), mode, out, log)) return false;
  const bool copied = copyFileBytes(*src, out, log);
  // The source is let go first: a copy onto itself then replaces it.
  src.reset();
  if (!copied) {
    fio::logError(log, "Failed to copy the file.");
    fio::logData(log, "path", target);
    beside.discard(out);
    return false;
  }
  // Set through the handle before commit, while it is still open. The null leaves the creation
  // time alone, and a target written in place keeps its own times.
  if (!beside.inPlace()) SetFileTime(out.nativeHandle(), nullptr, &accessed, &modified);
  return beside.commit(out, log);
}

XString xs(const std::string& s) {
  return XString(s.c_str());
}

}  // namespace

// ---- Existence, attributes and kinds --------------------------------------

bool FileSys::GetAttributes(const XString& path, uint32_t* attributes, uint32_t* winError,
                            LogBase* log) {
  // Set first, so that a failure leaves a value that can be recognised. winError is written only
  // when the system call fails, not for an empty path, so callers give it a start value, as
  // fileExists does with 0.
  if (attributes) *attributes = INVALID_FILE_ATTRIBUTES;
  std::string p = native(path);
  if (p.empty()) {
    fio::logError(log, "GetAttributes: filename is empty");
    return false;
  }
  uint32_t attrs = GetFileAttributes(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    if (winError) *winError = GetLastError();
    return false;
  }
  if (attributes) *attributes = attrs;
  return true;
}

bool FileSys::fileExists(const XString& path, bool* unsure, LogBase* log) {
  if (unsure) *unsure = false;
  if (native(path).empty()) return false;
  uint32_t attrs = 0;
  uint32_t err = 0;
  // An error that does not prove absence counts as existence: ERROR_ACCESS_DENIED gives true with
  // unsure set, so the caller does not take the name for a free one. A caller that passes null for
  // unsure cannot see the difference.
  if (GetAttributes(path, &attrs, &err, nullptr)) return true;
  fio::logWindowsError(log, err);
  if (isNotFoundError(err)) return false;
  if (unsure) *unsure = true;
  return true;
}

bool FileSys::fileExistsUtf8(const char* path, LogBase* log) {
  return fileExists(xs(path ? path : ""), nullptr, log);
}

// False means either "not a directory" or "could not be queried"; the failed flag tells the two
// apart.
bool FileSys::isDirectory(const XString& path, bool* failed, LogBase* log) {
  if (failed) *failed = false;
  uint32_t attrs = 0;
  if (!GetAttributes(path, &attrs, nullptr, log)) {
    if (failed) *failed = true;
    return false;
  }
  return attrs & FILE_ATTRIBUTE_DIRECTORY;
}

uint32_t FileSys::getFileAttributesUtf8(const char* path) {
  // The text goes to the system as given, without the conversion native() makes. Failure shows as
  // INVALID_FILE_ATTRIBUTES, so that value has to be tested before single bits are.
  return GetFileAttributes(path ? path : "");
}

bool FileSys::setFileAttributesUtf8(const char* path, uint32_t attributes) {
  return SetFileAttributes(path ? path : "", attributes);
}

// Name repair is left to the opens that create files: here it could point
// the change at another existing file.
bool FileSys::setFileAttributes(const XString& path, uint32_t attributes) {
  return SetFileAttributes(native(path).c_str(), attributes);
}

int FileSys::getPathType(const XString& path, LogBase& log) {
  std::string p = utf8Of(path);
  uint32_t attrs = GetFileAttributes(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    fio::logLastWindowsError(&log);
    if (p.empty()) return 0;
    uint32_t err = 0;
    if (GetAttributes(path, &attrs, &err, nullptr)) return 1;
    return isNotFoundError(err) ? 0 : -1;
  }
  // The link test comes before the directory test, because a link to a directory can carry the
  // directory bit as well and would then be reported as 2.
  if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return 2;
    if (attrs & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SPARSE_FILE)) return 99;
    return 1;
  }
  // Opened without following, so that the tag read below is that of the link itself and not of its
  // target. Reparse points with a tag other than the symbolic link one come out as 99.
  HandlePtr h(openDirNoFollow(path, nullptr, &log));
  if (!h) return -1;
  if (!loadKernelFunctions(log)) return -1;
  uint32_t tag = 0;
  if (!GetReparseTag(h->nativeHandle(), &tag)) {
    fio::logLastWindowsError(&log);
    return -1;
  }
  return tag == IO_REPARSE_TAG_SYMLINK ? 3 : 99;
}

// The mode is made up from the directory and read-only attributes: a read-only directory gives
// 0555, a writable file 0644. Execute bits of files are not reported. On failure the result is
// still 0644, a usable default, and only success shows the difference.
int FileSys::getUnixMode(const XString& path, bool* success) {
  uint32_t attrs = GetFileAttributes(utf8Of(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    if (success) *success = false;
    return 0644;
  }
  if (success) *success = true;
  bool ro = attrs & FILE_ATTRIBUTE_READONLY;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return ro ? 0555 : 0755;
  return ro ? 0444 : 0644;
}

bool FileSys::setReadOnlyFromMode(const char* path, int mode) {
  // Only the owner's write bit counts: 0644 & 0200 is nonzero, so the file is to be writable,
  // while 0444 & 0200 is 0, so it is to be read-only. The group and other bits play no part.
  const bool wantReadOnly = !(mode & 0200);
  uint32_t attrs = GetFileAttributes(path ? path : "");
  if (attrs == INVALID_FILE_ATTRIBUTES) return wantReadOnly;
  if (static_cast<bool>(attrs & FILE_ATTRIBUTE_READONLY) == wantReadOnly) return true;
  // The new value starts from the current attributes because SetFileAttributes sets the whole
  // group at once; passing the read-only bit alone would drop the others.
  uint32_t next =
      wantReadOnly ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~FILE_ATTRIBUTE_READONLY);
  return SetFileAttributes(path, next);
}

// ---- Opening ---------------------------------------------------------------

VarnokHandle* FileSys::openFileWin32(const XString& path, bool read, bool write, bool exclusive,
                                     bool hidden, bool append, bool sanitize, int* reason,
                                     LogBase& log, const OpenWait* wait) {
  return openNamed(path, read, write, exclusive, hidden, append ? kAppendOnly : kNoAppend, sanitize,
                   reason, log, wait);
}

// An append opens with O_APPEND: every write goes to the end of the file as
// it is then, never over bytes another appender put there after the open. A
// seek moves only where a read begins (as an "a+" open).
VarnokHandle* FileSys::openNamed(const XString& path, bool read, bool write, bool exclusive,
                                 bool hidden, int appending, bool sanitize, int* reason,
                                 LogBase& log, const OpenWait* wait) {
  const bool append = appending != kNoAppend;
  if (reason) *reason = 0;
  std::string p = native(path);
  // Names are repaired only where the open may create them.
  if (sanitize && write) p = pathtext::sanitizeWindowsPath(p, true);
  if (p.empty()) {
    log.logError("openFileWin32: file path is empty.");
    return nullptr;
  }
  // FILE_APPEND_DATA without GENERIC_WRITE is the access that ties writes to the end of the file;
  // with GENERIC_WRITE they would land wherever the file pointer stands.
  const uint32_t writing = appending == kAppendOnly ? FILE_APPEND_DATA : GENERIC_WRITE;
  uint32_t access = (read ? GENERIC_READ : 0) | (write ? writing : 0);
  // Reading alone needs an existing file. Write-only takes CREATE_ALWAYS, which empties a file
  // that is there; read and write together take OPEN_ALWAYS, which keeps its contents. An append
  // to a regular file must therefore ask for read as well, or the open would empty the file it is
  // to extend.
  uint32_t disposition = !write ? OPEN_EXISTING : (read ? OPEN_ALWAYS : CREATE_ALWAYS);
  // Appending to a FIFO is writing to it, write-only as an append opens it,
  // once its reader has it open (a read-write open would count itself as
  // the reader, and the bytes would wait in the pipe for no one). The open
  // still counts as one that would create, as an append's does.
  PathFacts facts;
  if (append && write && GetPathFacts(p.c_str(), true, &facts) && facts.kind == kKindFifo) {
    access = writing;
    disposition = OPEN_ALWAYS;
  }
  // An exclusive open shares nothing. Otherwise others may read and write at the same time, but
  // deletion is not shared.
  uint32_t share = exclusive ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE);
  uint32_t attrs = hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  uint32_t err = 0;
  VarnokHandle* h =
      createFileHandleWin32(p.c_str(), access, share, disposition, attrs, &err, &log, wait);
  // A read-only file refuses writing: clear the attribute and try once more.
  // Reads never fail for that reason, and a retry that fails too puts the
  // attribute back, so a failed open leaves the file as it was.
  if (!h && write) {
    uint32_t cur = GetFileAttributes(p.c_str());
    if (cur != INVALID_FILE_ATTRIBUTES && (cur & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributes(p.c_str(), cur & ~FILE_ATTRIBUTE_READONLY)) {
      // err is filled again here, so when the retry fails too, the reason and the last error
      // describe the retry and not the first refusal.
      h = createFileHandleWin32(p.c_str(), access, share, disposition, attrs, &err, &log, wait);
      if (!h) SetFileAttributes(p.c_str(), cur);
    }
  }
  if (!h) {
    if (reason) *reason = reasonFromError(err);
    log.logData("localWindowsFilePath", p.c_str());
    // The attribute calls and the logging above may have replaced the last error. It is set again
    // because callers read it after a null result, as openForRead does for its log.
    SetLastError(err);
    return nullptr;
  }
  // Reads begin at the end, as an "a+" open's do.
  if (append) h->setFilePointerToEnd(&log);
  return h;
}

VarnokHandle* FileSys::openForReadWin32(const XString& path, bool exclusive, bool sanitize,
                                        int* reason, LogBase* log) {
  // openFileWin32 takes its log by reference, so a null pointer is replaced by a log object that
  // lives for the length of the call. The wrappers below do the same.
  LogNull nullLog;
  return openFileWin32(path, true, false, exclusive, false, false, sanitize, reason,
                       log ? *log : nullLog);
}

// Write-only, so openNamed picks CREATE_ALWAYS: an existing file loses its contents at the open,
// before a byte is written. openForReadWriteWin32 is the variant that keeps them.
VarnokHandle* FileSys::openForWriteWin32(const XString& path, bool exclusive, bool sanitize,
                                         int* reason, LogBase* log) {
  LogNull nullLog;
  return openFileWin32(path, false, true, exclusive, false, false, sanitize, reason,
                       log ? *log : nullLog);
}

VarnokHandle* FileSys::openForWriteHiddenWin32(const XString& path, bool exclusive, bool sanitize,
                                               int* reason, LogBase* log) {
  LogNull nullLog;
  return openFileWin32(path, false, true, exclusive, true, false, sanitize, reason,
                       log ? *log : nullLog);
}

VarnokHandle* FileSys::openForReadWriteWin32(const XString& path, bool exclusive, bool sanitize,
                                             int* reason, LogBase* log) {
  LogNull nullLog;
  LogBase& lg = log ? *log : nullLog;
  fio::LogScope ctx(&lg, "openForReadWriteWin32");
  int why = 0;
  VarnokHandle* h = openFileWin32(path, true, true, exclusive, false, false, sanitize, &why, lg);
  // Reason 1 covers sharing and lock violations, which may pass within moments, so one more try
  // follows after 25 ms. A missing path (2) or another error (3) is returned at once.
  if (!h && why == 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    lg.logInfo("Retry after access was denied...");
    h = openFileWin32(path, true, true, exclusive, false, false, sanitize, &why, lg);
  }
  // After a retry this is the outcome of the second attempt: 0 if it succeeded, even though the
  // first was refused.
  if (reason) *reason = why;
  return h;
}

VarnokHandle* FileSys::openForAppendWin32(const XString& path, bool exclusive, bool sanitize,
                                          int* reason, LogBase* log, const OpenWait* wait) {
  LogNull nullLog;
  // Read is asked for along with write so that openNamed chooses OPEN_ALWAYS and the existing
  // contents survive.
  return openFileWin32(path, true, true, exclusive, false, true, sanitize, reason,
                       log ? *log : nullLog, wait);
}

VarnokHandle* FileSys::openForFileTimes(const XString& path, LogBase* log) {
  // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS, which openDirForRead passes and the
  // plain read open does not. The query gets a null log, so a missing path is reported by the open
  // that follows and not twice.
  if (isDirectory(path, nullptr, nullptr)) return openDirForRead(path, nullptr, log);
  return openForReadWin32(path, false, true, nullptr, log);
}

VarnokHandle* FileSys::openDirForRead(const XString& path, int* reason, LogBase* log) {
  return openDirWith(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_BACKUP_SEMANTICS, reason, log);
}

VarnokHandle* FileSys::openDirNoFollow(const XString& path, int* reason, LogBase* log) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not what it leads to; getPathType depends
  // on this to read the link's tag.
  return openDirWith(path, GENERIC_READ, FILE_SHARE_READ,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, reason, log);
}

VarnokHandle* FileSys::openDirForReadWrite(const XString& path, int* reason, LogBase* log) {
  // The one directory open that shares deletion, so under the Win32 sharing rules others may
  // rename or delete the directory while this handle is open.
  return openDirWith(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                     FILE_FLAG_BACKUP_SEMANTICS, reason, log);
}

bool FileSys::openHandleForWrite(VarnokHandle& h, const XString& path, int* reason, LogBase* log) {
  return takeInto(h, openForWriteWin32(path, false, true, reason, log));
}

bool FileSys::openHandleForWriteHidden(VarnokHandle& h, const XString& path, int* reason,
                                       LogBase* log) {
  // Opened exclusively, unlike openHandleForWrite, which lets others read and write the file
  // meanwhile.
  return takeInto(h, openForWriteHiddenWin32(path, true, true, reason, log));
}

bool FileSys::openHandleForRead(VarnokHandle& h, const XString& path, int* reason, LogBase* log) {
  // The sanitize argument has no effect on a read: openNamed repairs names only when it also
  // writes, so the name is looked up as given.
  return takeInto(h, openForReadWin32(path, false, true, reason, log));
}

bool FileSys::openHandleDirForRead(VarnokHandle& h, const XString& path, int* reason,
                                   LogBase* log) {
  return takeInto(h, openDirForRead(path, reason, log));
}

bool FileSys::openHandleDirForReadWrite(VarnokHandle& h, const XString& path, int* reason,
                                        LogBase* log) {
  return takeInto(h, openDirForReadWrite(path, reason, log));
}

bool FileSys::openHandleForReadWrite(VarnokHandle& h, const XString& path, bool exclusive,
                                     int* reason, LogBase* log) {
  return takeInto(h, openForReadWriteWin32(path, exclusive, true, reason, log));
}

bool FileSys::openExistingForUpdate(VarnokHandle& h, const XString& path, int* reason,
                                    LogBase* log) {
  if (reason) *reason = 0;
  uint32_t err = 0;
  // Calls the platform directly and not openNamed, which would create a missing file and clear the
  // read-only attribute to force its way in. OPEN_EXISTING and the single attempt rule out both.
  VarnokHandle* opened = createFileHandleWin32(native(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, &err, log);
  if (!opened) {
    if (reason) *reason = reasonFromError(err);
    fio::logWindowsError(log, err);
    const uint32_t attrs = GetFileAttributes(native(path).c_str());
    if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & FILE_ATTRIBUTE_READONLY)) {
      // Refused by its mode even where the process could override it (root):
      // a read-only file is never updated in place.
      fio::logError(log,
                    "The file is read-only (its mode gives its owner no write permission): it "
                    "is not updated.");
      fio::logData(log, "path", utf8Of(path));
    }
    // The attribute query and the logging above may have changed the last error, so the cause of
    // the failed open is put back for the caller.
    SetLastError(err);
  }
  return takeInto(h, opened);
}

bool FileSys::openHandleForAppend(VarnokHandle& h, const XString& path, int* reason, LogBase* log,
                                  const OpenWait* wait, bool repairName) {
  LogNull nullLog;
  // Goes to openNamed with read and write both true, for the same OPEN_ALWAYS reason as
  // openForAppendWin32, and not exclusively, so several appenders can have the file open at once.
  return takeInto(h, openNamed(path, true, true, false, false, kAppendOnly, repairName, reason,
                               log ? *log : nullLog, wait));
}

bool FileSys::openForRead(VarnokHandle& h, const XString& path, int* errorCode, LogBase* log) {
  // Closed before the new open, so a failure leaves h closed. The openHandle functions differ:
  // when their open fails, h keeps what it held.
  h.closeHandle();
  VarnokHandle* opened = openForReadWin32(path, false, true, errorCode, log);
  if (!opened) fio::logWindowsError(log, GetLastError());
  return takeInto(h, opened);
}

// ---- Sizes -----------------------------------------------------------------

uint32_t FileSys::fileSize32(const XString& path, LogBase* log, bool* success) {
  // The size is read through a handle, so a file that cannot be opened for reading fails here even
  // if its attributes can be queried. A return of 0 is either an empty file or a failure, and only
  // success tells which.
  if (success) *success = false;
  HandlePtr h(openForReadWin32(path, false, true, nullptr, log));
  if (!h) return 0;
  uint32_t size = h->getFileSize32(log);
  // 0xFFFFFFFF is the failure value of the 32-bit size, so the largest size that can be reported
  // is 4294967294 bytes. fileSize64 has no such limit in practice.
  if (size == 0xFFFFFFFFu) return 0;
  if (success) *success = true;
  return size;
}

uint32_t FileSys::fileSize32Utf8(const char* path, LogBase* log, bool* success) {
  return fileSize32(xs(path ? path : ""), log, success);
}

int64_t FileSys::fileSize64(const XString& path, LogBase* log, bool* success) {
  if (success) *success = false;
  HandlePtr h(openForReadWin32(path, false, true, nullptr, log));
  if (!h) return 0;
  int64_t size = h->getFileSize64(log);
  // Failure shows as a negative size and is turned into 0 with success still false, so callers do
  // not meet a negative number.
  if (size < 0) return 0;
  if (success) *success = true;
  return size;
}

int64_t FileSys::fileSize64Utf8(const char* path, LogBase* log, bool* success) {
  return fileSize64(xs(path ? path : ""), log, success);
}

// ---- Files and directories -------------------------------------------------

bool FileSys::createDirWin32(const XString& path, LogBase* log) {
  // Creates the last part of the path only, and a directory that already exists counts as a
  // failure, which is logged. The parent has to exist beforehand.
  if (CreateDirectory(native(path).c_str())) return true;
  fio::LogScope ctx(log, "createDirWin32");
  fio::logLastWindowsError(log);
  return false;
}

bool FileSys::removeDirectory(const XString& path, LogBase* log) {
  if (RemoveDirectory(native(path).c_str())) return true;
  // A directory that is already gone counts as removed, and deleteTree builds on that.
  // ERROR_PATH_NOT_FOUND, by contrast, is still a failure.
  if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
  fio::logLastWindowsError(log);
  return false;
}

bool FileSys::setCurrentDir(const XString& path) {
  return SetCurrentDirectory(native(path).c_str());
}

bool FileSys::deleteFile(const XString& path, LogBase* log) {
  std::string p = native(path);
  const bool shortPath = p.size() <= kLongPathThreshold;
  if (DeleteFile(p.c_str())) return true;
  uint32_t err = GetLastError();
  // A file that is already gone counts as deleted, so a repeated call succeeds.
  if (err == ERROR_FILE_NOT_FOUND) return true;
  // Logged before the read-only retry below, so the log can show a refusal for a call that ends in
  // success.
  if (shortPath && log) {
    fio::logWindowsError(log, err);
    fio::logData(log, "failedToDeleteFilepath", p);
  }
  // Only a refusal can come from the read-only attribute. For other errors clearing it would not
  // help, so the attributes are left untouched.
  if (err != ERROR_ACCESS_DENIED) return false;
  uint32_t attrs = GetFileAttributes(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)) return false;
  if (!SetFileAttributes(p.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) return false;
  if (DeleteFile(p.c_str())) return true;
  // The file stays: give it its read-only attribute back.
  SetFileAttributes(p.c_str(), attrs);
  return false;
}

bool FileSys::deleteFileUtf8(const char* path, LogBase* log) {
  return deleteFile(xs(path ? path : ""), log);
}

bool FileSys::deleteTree(const char* dir, LogBase& log) {
  std::string d = pathtext::toNative(dir ? dir : "");
  if (d.empty() || d.back() != pathtext::kSep) d += pathtext::kSep;
  // The path becomes part of a search pattern below, where a "*" would match more than the one
  // directory meant.
  if (d.find('*') != std::string::npos) {
    log.logError("Cannot use wildcards when deleting a directory tree.");
    return false;
  }
  const bool verbose = fio::isVerbose(&log);
  bool ok = true;
  std::string pattern = d;
  if (pattern.empty() || pattern.back() != pathtext::kSep) pattern += pathtext::kSep;
  // By the Win32 rule "*.*" matches names without a dot too, so files such as "README" are found
  // as well.
  pattern += "*.*";
  WIN32_FIND_DATA fd;
  HANDLE search = FindFirstFile(pattern.c_str(), &fd);
  if (search != INVALID_HANDLE_VALUE) {
    // The loop begins with FindNextFile, so the hit FindFirstFile put in fd is passed over. It is
    // expected to be ".", the only dot name not tested for below; handled as a child, it would
    // lead back into the same directory.
    while (FindNextFile(search, &fd)) {
      if (fd.cFileName == "..") continue;
      std::string child = d + fd.cFileName;
      const bool isDir = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      bool removed;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link is removed itself; its target is never entered.
        removed = isDir ? removeDirectory(xs(child), verbose ? &log : nullptr)
                        : deleteFile(xs(child), nullptr);
      } else if (isDir) {
        // The recursive call removes the child directory itself, and its result is not used.
        // removeDirectory then decides: a child that is gone counts as removed, while one that
        // still holds something fails again and sets ok to false.
        deleteTree(child.c_str(), log);
        removed = removeDirectory(xs(child), verbose ? &log : nullptr);
      } else {
        removed = deleteFile(xs(child), nullptr);
      }
      if (!removed) {
        // A failure does not stop the loop: whatever else can be deleted is deleted, and ok
        // carries the failure to the end.
        ok = false;
        if (verbose) log.logData(isDir ? "failedToDeleteDir" : "failedToDeleteFile", child.c_str());
      }
    }
    // Closed before the directory itself is removed, since on Windows an open search can keep its
    // directory from going away.
    FindClose(search);
  }
  std::string self = pathtext::toNative(dir ? dir : "");
  if (!removeDirectory(xs(self), &log)) {
    log.logData("failedToDeleteDir", self.c_str());
    ok = false;
  }
  return ok;
}

void FileSys::deleteMatchingFiles(const char* pattern, LogBase& log) {
  std::string p = pathtext::toNative(pattern ? pattern : "");
  if (p.size() < 3 || p.compare(p.size() - 3, 3, "*.*") != 0) {
    log.logError("expected wildcarded path ending in *.*");
    log.logData("deleteMatchingPath", pattern ? pattern : "");
    return;
  }
  std::string dirPart = p;
  while (!dirPart.empty() && dirPart.back() != pathtext::kSep) dirPart.pop_back();
  std::string search = p.substr(0, p.size() - 3);
  if (search.empty() || search.back() != pathtext::kSep) search += pathtext::kSep;
  search += "*.*";
  WIN32_FIND_DATA fd;
  HANDLE h = FindFirstFile(search.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    // Subdirectories are left alone, and "." falls under the directory test. The continue goes on
    // to FindNextFile in the loop condition.
    if (fd.cFileName == ".." || (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    std::string full = dirPart + fd.cFileName;
    // The result is not checked, so one file that cannot be deleted does not stop the rest; the
    // log line below names the file that was tried.
    deleteFileUtf8(full.c_str(), nullptr);
    log.logData("deleteFile", full.c_str());
  } while (FindNextFile(h, &fd));
  FindClose(h);
}

bool FileSys::moveFile(const XString& from, const XString& to, LogBase* log) {
  // MoveFile does not replace: an existing target makes the move fail. moveFileReplace is the
  // variant that overwrites.
  if (MoveFile(native(from).c_str(), native(to).c_str())) return true;
  fio::logLastWindowsError(log);
  return false;
}

bool FileSys::moveFileUtf8(const char* from, const char* to, LogBase* log) {
  return moveFile(xs(from ? from : ""), xs(to ? to : ""), log);
}

// Across file systems the file is copied (beside its target, as every copy)
// and the original removed once the copy stands.
bool FileSys::moveFileReplace(const XString& from, const XString& to, LogBase* log) {
  if (MoveFileEx(native(from).c_str(), native(to).c_str(),
                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  // Only this error leads to a copy; others are final. The && keeps the original until the copy
  // has succeeded. If the deletion then fails, the result is false although the target is
  // complete, and both files exist.
  if (GetLastError() == ERROR_NOT_SAME_DEVICE)
    return copyFile(from, to, false, log) && deleteFile(from, log);
  fio::logLastWindowsError(log);
  return false;
}

bool FileSys::copyFile(const XString& from, const XString& to, bool failIfExists, LogBase* log) {
  return copyBeside(
      from, to, failIfExists ? BesideTarget::Mode::kNoReplace : BesideTarget::Mode::kReplace, log);
}

bool FileSys::copyFileEntry(const XString& from, const XString& to, LogBase* log) {
  return copyBeside(from, to, BesideTarget::Mode::kReplaceEntry, log);
}

bool FileSys::createSymlink(const XString& target, const XString& linkPath, LogBase& log) {
  const bool verbose = fio::isVerbose(&log);
  std::string t = utf8Of(target);
  std::string link = utf8Of(linkPath);
  if (verbose) {
    log.logData("targetPath", t.c_str());
    log.logData("linkPath", link.c_str());
  }
  // Folded as text, ".." after a link would lead the link to another file.
  const std::string full = pathtext::fromCurrentDir(t);
  if (verbose) log.logData("targetFull", full.c_str());
  // The target has to exist, because the kind of link depends on it: a link to a directory needs
  // its own flag. The link is created with the absolute path, so it does not depend on the
  // directory it stands in.
  uint32_t attrs = GetFileAttributes(full.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    log.logError("Failed to get target file attributes.");
    fio::logLastWindowsError(&log);
    return false;
  }
  const bool isDir = attrs & FILE_ATTRIBUTE_DIRECTORY;
  if (verbose) log.logDataBool("targetIsDirectory", isDir);
  if (!loadKernelFunctions(log)) return false;
  // The unprivileged flag asks Windows to allow the link without administrator rights where the
  // system is set up for that.
  uint32_t flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (isDir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (CreateSymbolicLink(link.c_str(), full.c_str(), flags)) return true;
  fio::logLastWindowsError(&log);
  return false;
}

bool FileSys::getFinalPathName(const XString& path, XString& out, LogBase& log) {
  // Cleared first, so out is empty after a failure and does not hold an earlier result.
  out.clear();
  if (!loadKernelFunctions(log)) return false;
  HANDLE h = CreateFile(utf8Of(path).c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) {
    log.logError("CreateFileW failed.");
    fio::logLastWindowsError(&log);
    return false;
  }
  std::string final;
  bool ok = GetFinalPathNameByHandle(h, final);
  // Logged before CloseHandle, which could replace the last error.
  if (!ok) fio::logLastWindowsError(&log);
  CloseHandle(h);
  if (ok) setUtf8(out, final);
  return ok;
}

// The platform layer is linked in, so every binding is present.
bool FileSys::loadKernelFunctions(LogBase& /*log*/) {
  return true;
}

// ---- Whole files -----------------------------------------------------------

bool FileSys::writeEntireFile(const XString& path, const void* data, uint32_t n, LogBase* log) {
  return writeWholeFile(path, nullptr, 0, data, n, false, log);
}

bool FileSys::writeEntireFileUtf8(const char* path, const void* data, uint32_t n, LogBase* log) {
  return writeEntireFile(xs(path ? path : ""), data, n, log);
}

bool FileSys::writeEntireFileUtf8(const char* path, const DataBuffer& data, LogBase* log) {
  return writeEntireFileUtf8(path, data.getData(), data.getSize(), log);
}

bool FileSys::appendToFile(const XString& path, const void* data, uint32_t n, LogBase* log,
                           const OpenWait* wait) {
  // Nothing to append is a success and leaves the disk untouched: a missing file is not created by
  // an empty append.
  if (!data || n == 0) return true;
  AppendedBytes appended;
  VarnokHandle h;
  if (!appended.open(h, path, log, wait)) {
    fio::logData(log, "filename", utf8Of(path));
    fio::logError(log, "Failed to open the file for appending.");
    return false;
  }
  uint64_t put = 0;
  const bool wrote = h.writeFileBytes(data, n, &put, log);
  // Told also after a failed write, since put then holds the part that did reach the file.
  // takeBack needs that count to know how much to remove.
  appended.wrote(h, put);
  // The close is part of the result because a system may report a failed write only then. Without
  // this test, bytes that were lost could pass as appended.
  if (wrote && appended.close(h)) return true;
  if (wrote) {
    fio::LogScope ctx(log, "CloseFileError");
    fio::logLastWindowsError(log);
  }
  fio::logData(log, "filename", utf8Of(path));
  fio::logError(log, "Failed to write complete file (2)");
  // Comes after the logging, as its own file calls could replace the last error that explains the
  // failure.
  appended.takeBack(h, path, log);
  return false;
}

bool FileSys::writeFileWithHeader(const XString& path, const void* header, uint32_t headerLen,
                                  const void* data, uint32_t dataLen, LogBase* log) {
  // Header and data go out as one whole-file write, so a target that is renamed into place does
  // not appear with its header alone.
  return writeWholeFile(path, header, headerLen, data, dataLen, true, log);
}

bool FileSys::writeFileWithHeaderUtf8(const XString& path, const void* header, uint32_t headerLen,
                                      const void* data, uint32_t dataLen, LogBase* log) {
  return writeFileWithHeader(path, header, headerLen, data, dataLen, log);
}

bool FileSys::writeToHandle(VarnokHandle& h, const void* data, uint32_t n, LogBase* log) {
  // Tested before the handle, so an empty write succeeds even when the handle is closed. The
  // handle stays open afterwards and is the caller's to close.
  if (!data || n == 0) return true;
  if (!h.isHandleOpen()) {
    fio::logError(log, "File not open");
    return false;
  }
  return h.writeFileBytes(data, n, nullptr, log);
}

}  // namespace varnok
