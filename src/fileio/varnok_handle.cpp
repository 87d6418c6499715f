/*
 * Reads, writes, seeks, sizes, dates and closes files through one owned platform handle, and opens
 * them with retries. The handle is the object's sole state, and INVALID_HANDLE_VALUE stands for
 * closed. createFileHandleWin32 makes the object and hands it the opened handle through
 * adoptNative; the caller then owns the object and deletes it. Reads and writes start at the
 * file's current position, which the seek methods and truncateAt move, so the order of calls
 * matters. Failures come back as false, -1, all ones or null.
 */
#include "fileio/varnok_handle.h"

#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "core/log_base.h"
#include "fileio/log_util.h"
#include "fileio/open_wait.h"
#include "fileio/path_text.h"
#include "text/file_time64.h"
#include "text/sys_time.h"

namespace varnok {

using namespace platform;

namespace {
// Bounds one step of readBytesChunked; readBytes itself passes any nonzero n on in a single
// ReadFile.
constexpr uint32_t kReadPiece = 65536;
// As much as one write(2) takes: a buffer goes to the file in one write, so
// an append of it (O_APPEND) never has another appender's bytes inside it.
constexpr uint64_t kWritePiece = 0x7FFFF000u;
}  // namespace

// The close result is lost here. A caller that must know of a write that failed late calls
// closeHandle itself first.
VarnokHandle::~VarnokHandle() {
  closeHandle();
}

// Gives null instead of throwing when memory is short, which createFileHandleWin32 tests for.
VarnokHandle* VarnokHandle::createNewHandle() {
  return new (std::nothrow) VarnokHandle();
}

bool VarnokHandle::closeHandle() {
  if (!isHandleOpen()) return true;
  const bool closed = CloseHandle(m_handle);
  // Cleared even when the close failed, so that the destructor or a second closeHandle never
  // closes the same handle value twice.
  m_handle = INVALID_HANDLE_VALUE;
  return closed;
}

void VarnokHandle::takeHandle(VarnokHandle& other) {
  // Without this test, taking from itself would close the file and leave the object empty.
  if (&other == this) return;
  closeHandle();
  m_handle = other.m_handle;
  other.m_handle = INVALID_HANDLE_VALUE;
}

// `out` must be another object than this one: it is closed before m_handle is looked at, and it
// stays closed when there is nothing to duplicate.
bool VarnokHandle::duplicateInto(VarnokHandle& out) const {
  out.closeHandle();
  if (!isHandleOpen()) return false;
  out.m_handle = platform::DuplicateFileHandle(m_handle);
  return out.isHandleOpen();
}

// A file number is unique only within its device, so both must agree. A handle whose identity
// cannot be read matches nothing, not even itself.
bool VarnokHandle::sameFileAs(const VarnokHandle& other) const {
  uint64_t dev = 0, ino = 0, otherDev = 0, otherIno = 0;
  return platform::GetHandleIdentity(m_handle, &dev, &ino) &&
         platform::GetHandleIdentity(other.m_handle, &otherDev, &otherIno) && dev == otherDev &&
         ino == otherIno;
}

// Ownership of h passes to this object. The handle held so far is closed first, so h must not be
// that same handle.
void VarnokHandle::adoptNative(HANDLE h) {
  closeHandle();
  m_handle = h;
}

bool VarnokHandle::readBytes(void* buf, uint32_t n, uint32_t* numRead, bool* eof, LogBase* log) {
  if (numRead) *numRead = 0;
  if (eof) *eof = false;
  if (!isHandleOpen()) {
    fio::logError(log, "No file is open.");
    return false;
  }
  if (!buf || n == 0) {
    fio::logError(log, "NULL buf or bufSize");
    return false;
  }
  uint32_t got = 0;
  if (!ReadFile(m_handle, buf, n, &got)) {
    uint32_t err = GetLastError();
    // The end of the file reported as an error is still a successful read of 0 bytes, so the
    // caller sees the same result as from the empty read below.
    if (err == ERROR_HANDLE_EOF) {
      if (eof) *eof = true;
      return true;
    }
    fio::logLastWindowsError(log);  // with the read's errno (EIO)
    return false;
  }
  if (numRead) *numRead = got;
  if (got == 0 && eof) *eof = true;
  return true;
}

// A short read does not end the loop; an end, an error or a full buffer does. For n = 150000 with
// full reads the pieces are 65536, 65536 and 18928 bytes. With n = 0 no read is made and the
// result is true, where readBytes would refuse. When the last wanted byte is also the file's last,
// eof normally stays false until a further read finds nothing.
bool VarnokHandle::readBytesChunked(void* buf, uint32_t n, uint32_t* numRead, bool* eof,
                                    LogBase* log) {
  if (numRead) *numRead = 0;
  if (eof) *eof = false;
  if (!buf) {
    fio::logError(log, "NULL buf pointer.");
    return false;
  }
  auto* p = static_cast<unsigned char*>(buf);
  uint32_t total = 0;
  while (total < n) {
    uint32_t got = 0;
    bool atEnd = false;
    bool ok = readBytes(p + total, std::min(n - total, kReadPiece), &got, &atEnd, log);
    total += got;
    // Stored before the error test, so that a failure part way still tells how many bytes at the
    // front of buf are good.
    if (numRead) *numRead = total;
    if (!ok) return false;
    if (atEnd) {
      if (eof) *eof = true;
      break;
    }
  }
  return true;
}

bool VarnokHandle::writeFileBytes(const void* data, uint64_t n, uint64_t* numWritten,
                                  LogBase* log) {
  if (numWritten) *numWritten = 0;
  // Writing nothing succeeds even on a closed handle, since this comes before the open test.
  if (n == 0) return true;
  if (!isHandleOpen()) {
    fio::logError(log, "Failed to write because file is not open.");
    return false;
  }
  auto* p = static_cast<const unsigned char*>(data);
  uint64_t remaining = n;
  while (remaining > 0) {
    // A buffer of 3,221,225,472 bytes goes out as 2,147,479,552 and then 1,073,745,920 bytes; one
    // of up to kWritePiece bytes takes a single write.
    uint32_t piece = static_cast<uint32_t>(std::min(remaining, kWritePiece));
    uint32_t put = 0;
    // A write that took fewer bytes than asked counts as failed and is not continued. What it did
    // put is still added to numWritten below.
    const bool wrote = WriteFile(m_handle, p, piece, &put) && put == piece;
    if (numWritten) *numWritten += put;
    if (!wrote) {
      fio::LogScope ctx(log, "WriteFileError");
      fio::logLastWindowsError(log);
      return false;
    }
    p += piece;
    remaining -= piece;
  }
  return true;
}

bool VarnokHandle::setFilePointerAbsolute(int64_t position, LogBase* log) {
  if (!isHandleOpen()) return false;
  if (SetFilePointerEx(m_handle, position, nullptr, FILE_BEGIN)) return true;
  fio::logLastWindowsError(log);
  fio::logError(log, "Failed to SetFilePointer to absolute file position");
  fio::logDataInt64(log, "position", position);
  return false;
}

bool VarnokHandle::setFilePointerRelative(int64_t distance, LogBase* log, bool fromEnd) {
  if (!isHandleOpen()) return false;
  // Only the low 32 bits count from the end, read as signed: 4294967292 (0xFFFFFFFC) becomes -4,
  // four bytes before the end. From the current position all 64 bits are used.
  int64_t d = fromEnd ? static_cast<int32_t>(static_cast<uint32_t>(distance)) : distance;
  if (SetFilePointerEx(m_handle, d, nullptr, fromEnd ? FILE_END : FILE_CURRENT)) return true;
  // Fetched before the first log call, which could otherwise replace the last error.
  uint32_t err = GetLastError();
  fio::logError(log, "Failed to SetFilePointer to relative file position");
  fio::logWindowsError(log, err);
  fio::logDataInt64(log, "position", distance);
  return false;
}

bool VarnokHandle::setFilePointerToEnd(LogBase* log) {
  if (!isHandleOpen()) return false;
  if (SetFilePointerEx(m_handle, 0, nullptr, FILE_END)) return true;
  uint32_t err = GetLastError();
  fio::logError(log, "Failed to SetFilePointer to end of file.");
  fio::logWindowsError(log, err);
  return false;
}

int64_t VarnokHandle::getFilePointer64(LogBase* log) {
  if (!isHandleOpen()) return -1;
  int64_t pos = 0;
  // A move by 0 from the current position changes nothing and yields the position.
  if (SetFilePointerEx(m_handle, 0, &pos, FILE_CURRENT)) return pos;
  uint32_t err = GetLastError();
  fio::logError(log, "Failed to get file position (2)");
  fio::logWindowsError(log, err);
  return -1;
}

int64_t VarnokHandle::getFilePointer32(LogBase* log) {
  if (!isHandleOpen()) return -1;
  int64_t pos = 0;
  // Keeps the low 32 bits, so position 4294967301 comes back as 5. The masked value is never
  // negative, which keeps -1 free for failure.
  if (SetFilePointerEx(m_handle, 0, &pos, FILE_CURRENT)) return pos & 0xFFFFFFFFLL;
  uint32_t err = GetLastError();
  fio::logError(log, "Failed to get file position");
  fio::logWindowsError(log, err);
  return -1;
}

// SetEndOfFile cuts at the current position, so the seek must come first, and a failed seek must
// not reach the cut, which would then fall at the old position. After success the file pointer
// stands at `position`.
bool VarnokHandle::truncateAt(int64_t position, LogBase* log) {
  if (!isHandleOpen()) return false;
  const char* failure = nullptr;
  if (!SetFilePointerEx(m_handle, position, nullptr, FILE_BEGIN)) {
    failure = "Failed to SetFilePointer to absolute file position";
  } else if (!SetEndOfFile(m_handle)) {
    failure = "Failed to SetEndOfFile";
  }
  if (!failure) return true;
  uint32_t err = GetLastError();
  fio::logError(log, failure);
  fio::logWindowsError(log, err);
  fio::logDataInt64(log, "position", position);
  return false;
}

int64_t VarnokHandle::getFileSize64(LogBase* log) {
  if (!isHandleOpen()) return -1;
  int64_t size = 0;
  if (GetFileSizeEx(m_handle, &size)) return size;
  fio::logError(log, windowsErrorText(GetLastError()));
  fio::logError(log, "Failed to get file size (64)");
  return -1;
}

uint32_t VarnokHandle::getFileSize32(LogBase* log) {
  if (!isHandleOpen()) return 0xFFFFFFFFu;
  int64_t size = 0;
  bool ok = GetFileSizeEx(m_handle, &size);
  // The 32-bit size is the low word; a low word of all ones reads as failure.
  if (ok && static_cast<uint32_t>(size) != 0xFFFFFFFFu) return static_cast<uint32_t>(size);
  // A size whose low word is all ones has no system error to show, so the error text is logged
  // only when the size call itself failed.
  if (!ok) fio::logError(log, windowsErrorText(GetLastError()));
  fio::logError(log, "Failed to get file size (32)");
  return 0xFFFFFFFFu;
}

// Serves the three single-time getters: the platform call delivers all three times together, and
// `which` picks one. `out` is left alone on failure.
bool VarnokHandle::getOneTime(Which which, FileTime64& out, LogBase* log, const char* failText) {
  if (!isHandleOpen()) return false;
  uint64_t c = 0, a = 0, w = 0;
  if (!GetFileTime(m_handle, &c, &a, &w)) {
    uint32_t err = GetLastError();
    fio::logError(log, failText);
    fio::logWindowsError(log, err);
    return false;
  }
  uint64_t v = which == Which::kCreate ? c : which == Which::kWrite ? w : a;
  out.setFromFileTime(u64ToFileTime(v));
  return true;
}

bool VarnokHandle::getFileCreateTime(FileTime64& out, LogBase* log) {
  return getOneTime(Which::kCreate, out, log, "Failed to get file create time.");
}

bool VarnokHandle::getFileLastModTime(FileTime64& out, LogBase* log) {
  return getOneTime(Which::kWrite, out, log, "Failed to get file last modification time.");
}

bool VarnokHandle::getFileLastAccessTime(FileTime64& out, LogBase* log) {
  return getOneTime(Which::kAccess, out, log, "Failed to get file last access time.");
}

bool VarnokHandle::getFileTimes(FileTime64& creation, FileTime64& lastAccess,
                                FileTime64& lastWrite) {
  if (!isHandleOpen()) return false;
  uint64_t c = 0, a = 0, w = 0;
  // No output is touched until the call has succeeded, so the caller gets all three times or none.
  // Unlike the single getters, this one logs nothing.
  if (!GetFileTime(m_handle, &c, &a, &w)) return false;
  creation.setFromFileTime(u64ToFileTime(c));
  lastAccess.setFromFileTime(u64ToFileTime(a));
  lastWrite.setFromFileTime(u64ToFileTime(w));
  return true;
}

bool VarnokHandle::getLastModSysTime(VarnokSysTime& out, LogBase* log) {
  FileTime64 t;
  if (!getFileLastModTime(t, log)) return false;
  t.toSysTime(out);
  return true;
}

bool VarnokHandle::setAllFileTimes(const FileTime64& t, LogBase* log) {
  if (!isHandleOpen()) {
    fio::logError(log, "Cannot set file time because file is not open.");
    return false;
  }
  // One value goes to the creation, access and write times alike. A failure of the set call is
  // returned but not logged.
  uint64_t v = fileTimeToU64(t.toFileTime());
  return SetFileTime(m_handle, &v, &v, &v);
}

bool VarnokHandle::setFileTimes(const FileTime64& creation, const FileTime64& lastAccess,
                                const FileTime64& lastWrite, LogBase* log) {
  if (!isHandleOpen()) {
    fio::logError(log, "Cannot set file time because file is not open. (2)");
    return false;
  }
  uint64_t c = fileTimeToU64(creation.toFileTime());
  uint64_t a = fileTimeToU64(lastAccess.toFileTime());
  uint64_t w = fileTimeToU64(lastWrite.toFileTime());
  // The order is creation, access, write; swapping two would still compile, as all are plain
  // 64-bit values.
  return SetFileTime(m_handle, &c, &a, &w);
}

VarnokHandle* createFileHandleWin32(const char* path, uint32_t access, uint32_t shareMode,
                                    uint32_t disposition, uint32_t flagsAndAttributes,
                                    uint32_t* errorOut, LogBase* log, const OpenWait* wait) {
  if (errorOut) *errorOut = 0;
  std::string native = pathtext::toNative(path ? path : "");
  VarnokHandle* handle = VarnokHandle::createNewHandle();
  if (!handle) return nullptr;
  uint32_t err = 0;
  ReaderWait readerWait(wait, log);
  // Only sharing violations are counted: four such attempts with three sleeps of 50 ms, about 150
  // ms in all. Waits for a FIFO's reader have their own limit in readerWait, made once before the
  // loop.
  for (int sharingRetries = 0;;) {
    HANDLE h = CreateFile(native.c_str(), access, shareMode, disposition, flagsAndAttributes);
    if (h != INVALID_HANDLE_VALUE) {
      handle->adoptNative(h);
      return handle;
    }
    err = GetLastError();
    if (err == ERROR_PIPE_NOT_CONNECTED) {
      if (readerWait.pause(native)) continue;
      // The failed wait leaves its own reason as the last error, a timeout or an abort, and that
      // is what the caller should get.
      err = GetLastError();
    }
    if (errorOut) *errorOut = err;
    if (err != ERROR_SHARING_VIOLATION || sharingRetries++ >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Saved together with err before logging and the delete, either of which may change them; both
  // are put back just before the return so that the caller can still query them.
  const int cause = lastErrno();
  fio::logError(log, "Failed to open file (3)");
  fio::logData(log, "filePath", native);
  fio::logData(log, "osErrorInfo", windowsErrorText(err));
  if (cause != 0) fio::logData(log, "errno", errnoText(cause));
  delete handle;
  SetLastErrorFromErrno(err, cause);
  return nullptr;
}

FILE* openFileStream(const char* path, const char* mode, LogBase* log) {
  // A null or empty path or mode yields null without a log entry; only a failed fopen is logged.
  if (!path || !*path || !mode || !*mode) return nullptr;
  std::string native = pathtext::toNative(path);
  FILE* f = std::fopen(native.c_str(), mode);
  if (!f) {
    fio::logError(log, "Failed to open file. (1)");
    fio::logData(log, "filename", native);
  }
  return f;
}

void closeFileStream(FILE* f) {
  // fclose must not be given null, so a stream that never opened may be passed here.
  if (f) std::fclose(f);
}

FILE* openFile(const char* path, const char* mode, LogBase* log) {
  return openFileStream(path, mode, log);
}

void closeFile(FILE* f) {
  closeFileStream(f);
}

}  // namespace varnok
