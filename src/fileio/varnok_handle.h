// VarnokHandle: the owned file handle through which the library touches the
// contents of every file, and the one opener, createFileHandleWin32, that
// retries while another holder's share mode refuses the open.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/win_file.h"

namespace varnok {

class LogBase;
class FileTime64;
struct OpenWait;
class VarnokSysTime;

class VarnokHandle {
 public:
  VarnokHandle() = default;
  virtual ~VarnokHandle();
  VarnokHandle(const VarnokHandle&) = delete;
  VarnokHandle& operator=(const VarnokHandle&) = delete;

  static VarnokHandle* createNewHandle();

  bool isHandleOpen() const { return m_handle != platform::INVALID_HANDLE_VALUE; }
  // False when the close reported an error (a write that failed late).
  bool closeHandle();
  // Closes this handle's file, then takes the other's; the other is left empty.
  void takeHandle(VarnokHandle& other);

  // One read of up to n bytes; a read of 0 bytes reports the end of the file.
  bool readBytes(void* buf, uint32_t n, uint32_t* numRead, bool* eof, LogBase* log);
  // Reads in pieces of at most 65536 bytes until n bytes or the end.
  bool readBytesChunked(void* buf, uint32_t n, uint32_t* numRead, bool* eof, LogBase* log);
  // Writes in pieces of at most 10,000,000 bytes; *numWritten counts every
  // byte that reached the file, those of a write that failed part way too.
  bool writeFileBytes(const void* data, uint64_t n, uint64_t* numWritten, LogBase* log);

  bool setFilePointerAbsolute(int64_t position, LogBase* log);
  bool seekAbsolute(int64_t position, LogBase* log) {
    return setFilePointerAbsolute(position, log);
  }
  // From the end, the distance counts as a signed 32-bit value.
  bool setFilePointerRelative(int64_t distance, LogBase* log, bool fromEnd);
  bool setFilePointerToEnd(LogBase* log);
  int64_t getFilePointer64(LogBase* log);
  int64_t getFilePointer32(LogBase* log);
  bool truncateAt(int64_t position, LogBase* log);
  int64_t getFileSize64(LogBase* log);
  uint32_t getFileSize32(LogBase* log);

  bool getFileCreateTime(FileTime64& out, LogBase* log);
  bool getFileLastModTime(FileTime64& out, LogBase* log);
  bool getFileLastAccessTime(FileTime64& out, LogBase* log);
  bool getFileTimes(FileTime64& creation, FileTime64& lastAccess, FileTime64& lastWrite);
  bool getLastModSysTime(VarnokSysTime& out, LogBase* log);
  bool setAllFileTimes(const FileTime64& t, LogBase* log);
  bool setFileTimes(const FileTime64& creation, const FileTime64& lastAccess,
                    const FileTime64& lastWrite, LogBase* log);

  // A second handle to this one's open file (same position and share
  // locks) in `out`, which is closed first; false (nothing open in `out`)
  // on failure.
  bool duplicateInto(VarnokHandle& out) const;
  // Whether both handles are open on the same file.
  bool sameFileAs(const VarnokHandle& other) const;

  platform::HANDLE nativeHandle() const { return m_handle; }
  void adoptNative(platform::HANDLE h);

 private:
  enum class Which { kCreate, kWrite, kAccess };
  bool getOneTime(Which which, FileTime64& out, LogBase* log, const char* failText);

  platform::HANDLE m_handle = platform::INVALID_HANDLE_VALUE;
};

// Opens through the platform with the given access, share mode, disposition
// and flags; retries a sharing violation three times, 50 ms apart, and a
// FIFO with no reader yet within `wait` (null: the default wait, ended by the
// log's AbortCurrent; fileio/open_wait.h). Null on failure with the Windows
// error in errorOut (ERROR_TIMEOUT or ERROR_OPERATION_ABORTED when no reader
// came).
VarnokHandle* createFileHandleWin32(const char* path, uint32_t access, uint32_t shareMode,
                                    uint32_t disposition, uint32_t flagsAndAttributes,
                                    uint32_t* errorOut, LogBase* log,
                                    const OpenWait* wait = nullptr);

// Buffered runtime streams for the writers that append text records.
FILE* openFileStream(const char* path, const char* mode, LogBase* log);
void closeFileStream(FILE* f);
FILE* openFile(const char* path, const char* mode, LogBase* log);
void closeFile(FILE* f);

}  // namespace varnok
