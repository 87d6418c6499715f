// The calling thread's last error in Windows numbering, and the system's
// message text for an error number. Platform stand-ins set it the way the
// Windows call they replace would, so engine code can test the numbers it
// was written for (2 file not found, 3 path not found, 5 access denied, 32
// sharing violation, ...).
#pragma once

#include <cstdint>
#include <string>

namespace varnok::platform {

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_DRIVE = 15;
constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
constexpr uint32_t ERROR_WRITE_PROTECT = 19;
constexpr uint32_t ERROR_NOT_READY = 21;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t ERROR_HANDLE_EOF = 38;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_BAD_NETPATH = 53;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_BROKEN_PIPE = 109;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;
constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t ERROR_BUSY = 170;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
constexpr uint32_t ERROR_DIRECTORY = 267;
constexpr uint32_t ERROR_PIPE_NOT_CONNECTED = 233;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t ERROR_FILE_INVALID = 1006;
constexpr uint32_t ERROR_IO_DEVICE = 1117;
constexpr uint32_t ERROR_TIMEOUT = 1460;
constexpr uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;
constexpr uint32_t ERROR_NOT_A_REPARSE_POINT = 4390;

uint32_t GetLastError();
// Sets the last error; the errno behind it (lastErrno) becomes 0.
void SetLastError(uint32_t code);
// Sets the last error from a POSIX errno value and keeps that value, so that a
// log can name the system's own cause (ENOSPC) beside the Windows number.
void SetLastErrorFromErrno(uint32_t code, int err);
// The errno behind the thread's last error, 0 when it came from none.
int lastErrno();
// "ENOSPC: No space left on device" for an errno value; "" for 0.
std::string errnoText(int err);
// A look at a local name or folder (stat, open, a listing) that failed for
// want of a resource or by an I/O error (no descriptor or memory left, EIO)
// rather than finding nothing there or being refused access: what the name
// holds is not known, so a tree transfer fails rather than pass it over.
bool lookFailedShort(int err);
// The same, with a refusal (EACCES, EPERM) counted as a failed look too: only
// a name gone, a part that is no folder or a link leads nowhere.
bool lookFailed(int err);

// The system's message text for a Windows error number, as FormatMessage
// gives it (without the trailing line break); a generic text for numbers
// without a text of their own.
const char* windowsErrorText(uint32_t code);

// The Windows error number for a POSIX errno value (ENOENT maps to 2).
uint32_t winErrorFromErrno(int err);

}  // namespace varnok::platform
