/*
 * Keeps a Windows error number and the errno behind it as a pair for each thread, and translates
 * between the two numberings. A failing call passes its errno through winErrorFromErrno, or picks
 * a number itself, then stores the result with one of the two setters. Both setters write both
 * halves, so the pair describes one outcome. The translation, text and classification functions
 * leave that stored pair alone.
 */
#include "platform/win_error.h"

#include <cerrno>
#include <cstring>

namespace varnok::platform {

namespace {
thread_local uint32_t t_lastError = 0;
thread_local int t_lastErrno = 0;

struct ErrorText {
  uint32_t code;
  const char* text;
};

// Searched from the front by windowsErrorText, so row order is free, but a second row with the
// same code would never be reached.
constexpr ErrorText kTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {15, "The system cannot find the drive specified."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33,
     "The process cannot access the file because another process has locked a portion of the "
     "file."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {145, "The directory is not empty."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {233, "No process is on the other end of the pipe."},
    {267, "The directory name is invalid."},
    {995,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {1006,
     "The volume for a file has been externally altered so that the opened file is no longer "
     "valid."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1460, "This operation returned because the timeout period expired."},
    {1921, "The name of the file cannot be resolved by the system."},
    {4390, "The file or directory is not a reparse point."},
};
}  // namespace

uint32_t GetLastError() {
  return t_lastError;
}

void SetLastError(uint32_t code) {
  t_lastError = code;
  // Without this reset, an ENOENT from an earlier call would survive a later failure that had no
  // errno, and ReplaceNodeIn, which tests lastErrno() for ENOENT, would take the wrong branch.
  t_lastErrno = 0;
}

void SetLastErrorFromErrno(uint32_t code, int err) {
  t_lastError = code;
  t_lastErrno = err;
}

int lastErrno() {
  return t_lastErrno;
}

std::string errnoText(int err) {
  if (err == 0) return std::string();
  // Null for a number glibc has no name for; 9999 then starts with "errno 9999" in place of a
  // symbol.
  const char* name = strerrorname_np(err);
  std::string out = name ? name : ("errno " + std::to_string(err));
  out += ": ";
  out += std::strerror(err);
  return out;
}

// EIO or EMFILE gives true, EACCES false: FindFirstFile thus drops a refused name from its listing
// but abandons the whole listing on EIO.
bool lookFailedShort(int err) {
  return err != 0 && err != ENOENT && err != ENOTDIR && err != ELOOP && err != EACCES &&
         err != EPERM;
}

bool lookFailed(int err) {
  return err != 0 && err != ENOENT && err != ENOTDIR && err != ELOOP;
}

// Returns a string literal, never null, so the caller must not free it.
const char* windowsErrorText(uint32_t code) {
  for (const auto& e : kTexts) {
    if (e.code == code) return e.text;
  }
  return "Unknown error.";
}

uint32_t winErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      // ENOENT alone cannot say whether the file or a folder on the way is missing; errorForErrno
      // in win_file.cpp looks at the parent to choose 3 instead.
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EEXIST:
      // Gives 183; setOpenError tests EEXIST before calling here because opens report 80.
      return ERROR_ALREADY_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY:
      return ERROR_BUSY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EAGAIN:
      return ERROR_LOCK_VIOLATION;
    // EOPNOTSUPP has the same value on Linux, so it lands here too, and a label of its own would
    // not compile.
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    default:
      // EIO and any errno not listed become 1117, so only the stored errno tells them apart.
      return ERROR_IO_DEVICE;
  }
}

}  // namespace varnok::platform
