// FileSys: the static file-system functions of the library. Path text (long
// and full forms, joining, "." and ".." removal, name repair, temporary
// names) and the operations on files and directories (attributes, the open
// family, sizes, times, deletion, trees, moves, copies, links, whole-file
// writes). Paths are UTF-8; "\" is taken as a separator like "/".
#pragma once

#include <cstdint>
#include <string>

namespace varnok {

class LogBase;
class XString;
class StringBuffer;
class DataBuffer;
class VarnokHandle;
class FileTime64;
class ProgressMonitor;
struct OpenWait;

class FileSys {
 public:
  virtual ~FileSys() = default;

  // ---- Path text ----
  static void buildLongPath(const XString& path, XString& out, LogBase* log);
  static bool getFullPath(const XString& path, XString& out);
  // The path made absolute as the kernel reads it (pathtext::fromCurrentDir).
  static void getPathFromCurrentDir(const XString& path, XString& out);
  static void getFinalPathPart(const XString& path, XString& out);
  static void stripFilename(XString& path);
  static void combineDirAndFilename(const XString& dir, const XString& name, XString& out);
  static void combinePaths(const XString& base, const XString& rel, XString& out);
  static void resolvePath(const XString& base, const XString& path, XString& out);
  static bool isAbsolutePath(const char* path);
  static void removePathRoot(XString& path);
  static bool removeLastPathPart(XString& path);
  static bool canonicalizePath(XString& path);
  static void sanitizeWindowsPath(XString& path, bool deviceNames);
  static bool getTempFilename(const XString& baseName, const XString& dir, XString& out,
                              LogBase& log);
  static bool getTempFilenameInTempDir(const XString& baseName, XString& out, LogBase* log);
  static bool getTempFilenameInTempDir(const char* baseName, StringBuffer& out, LogBase* log);
  static bool getTempFilenameUtf8(const char* baseName, const char* dir, StringBuffer& out,
                                  LogBase* log);
  static bool getTempFilenameUtf8(const XString& dir, const XString& baseName, XString& out,
                                  LogBase* log);
  static void getCurrentDir(XString& out);
  static void getTempDir(XString& out);
  static void getExePath(XString& out);

  // ---- Existence, attributes and kinds ----
  static bool GetAttributes(const XString& path, uint32_t* attributes, uint32_t* winError,
                            LogBase* log);
  static bool fileExists(const XString& path, bool* unsure, LogBase* log);
  static bool fileExistsUtf8(const char* path, LogBase* log);
  static bool isDirectory(const XString& path, bool* failed, LogBase* log);
  static uint32_t getFileAttributesUtf8(const char* path);
  static bool setFileAttributesUtf8(const char* path, uint32_t attributes);
  static bool setFileAttributes(const XString& path, uint32_t attributes);
  // 0 missing, 1 file, 2 directory, 3 symbolic link, 99 other, -1 error.
  static int getPathType(const XString& path, LogBase& log);
  static int getUnixMode(const XString& path, bool* success);
  static bool setReadOnlyFromMode(const char* path, int mode);

  // ---- Opening (reason: 0 none, 1 access refused, 2 path not found, 3 other) ----
  // A FIFO at the path is waited for within `wait` (fileio/open_wait.h).
  static VarnokHandle* openFileWin32(const XString& path, bool read, bool write, bool exclusive,
                                     bool hidden, bool append, bool sanitize, int* reason,
                                     LogBase& log, const OpenWait* wait = nullptr);
  static VarnokHandle* openForReadWin32(const XString& path, bool exclusive, bool sanitize,
                                        int* reason, LogBase* log);
  static VarnokHandle* openForWriteWin32(const XString& path, bool exclusive, bool sanitize,
                                         int* reason, LogBase* log);
  static VarnokHandle* openForWriteHiddenWin32(const XString& path, bool exclusive, bool sanitize,
                                               int* reason, LogBase* log);
  static VarnokHandle* openForReadWriteWin32(const XString& path, bool exclusive, bool sanitize,
                                             int* reason, LogBase* log);
  static VarnokHandle* openForAppendWin32(const XString& path, bool exclusive, bool sanitize,
                                          int* reason, LogBase* log,
                                          const OpenWait* wait = nullptr);
  static VarnokHandle* openForFileTimes(const XString& path, LogBase* log);
  static VarnokHandle* openDirForRead(const XString& path, int* reason, LogBase* log);
  static VarnokHandle* openDirNoFollow(const XString& path, int* reason, LogBase* log);
  static VarnokHandle* openDirForReadWrite(const XString& path, int* reason, LogBase* log);

  static bool openHandleForWrite(VarnokHandle& h, const XString& path, int* reason, LogBase* log);
  static bool openHandleForWriteHidden(VarnokHandle& h, const XString& path, int* reason,
                                       LogBase* log);
  static bool openHandleForRead(VarnokHandle& h, const XString& path, int* reason, LogBase* log);
  static bool openHandleDirForRead(VarnokHandle& h, const XString& path, int* reason, LogBase* log);
  static bool openHandleDirForReadWrite(VarnokHandle& h, const XString& path, int* reason,
                                        LogBase* log);
  static bool openHandleForReadWrite(VarnokHandle& h, const XString& path, bool exclusive,
                                     int* reason, LogBase* log);
  // Opens the file that stands at the path for reading and writing in place
  // (shared), never creating one: false (ERROR_FILE_NOT_FOUND) when none is there.
  static bool openExistingForUpdate(VarnokHandle& h, const XString& path, int* reason,
                                    LogBase* log);
  // `repairName` false: the name is opened as given, no character repaired.
  static bool openHandleForAppend(VarnokHandle& h, const XString& path, int* reason, LogBase* log,
                                  const OpenWait* wait = nullptr, bool repairName = true);
  // Opens an existing file for reading (shared) into the handle.
  static bool openForRead(VarnokHandle& h, const XString& path, int* errorCode, LogBase* log);

  // ---- Sizes and times ----
  static uint32_t fileSize32(const XString& path, LogBase* log, bool* success);
  static uint32_t fileSize32Utf8(const char* path, LogBase* log, bool* success);
  static int64_t fileSize64(const XString& path, LogBase* log, bool* success);
  static int64_t fileSize64Utf8(const char* path, LogBase* log, bool* success);
  static bool getCreateTime(const XString& path, FileTime64& out, LogBase* log);
  static bool getLastModTime(const XString& path, FileTime64& out, LogBase* log);
  static bool getLastAccessTime(const XString& path, FileTime64& out, LogBase* log);
  static bool setAllFileTimes(const XString& path, const FileTime64& t, LogBase* log);
  static bool setFileTimes(const XString& path, const FileTime64& creation,
                           const FileTime64& lastAccess, const FileTime64& lastWrite, LogBase* log);

  // ---- Files and directories ----
  static bool createDirWin32(const XString& path, LogBase* log);
  static bool removeDirectory(const XString& path, LogBase* log);
  static bool setCurrentDir(const XString& path);
  static bool deleteFile(const XString& path, LogBase* log);
  static bool deleteFileUtf8(const char* path, LogBase* log);
  static bool deleteTree(const char* dir, LogBase& log);
  static void deleteMatchingFiles(const char* pattern, LogBase& log);
  static bool moveFile(const XString& from, const XString& to, LogBase* log);
  static bool moveFileUtf8(const char* from, const char* to, LogBase* log);
  static bool moveFileReplace(const XString& from, const XString& to, LogBase* log);
  // Copies beside the target and renames over it once complete, with the
  // source's mode and times (fileio/beside_file.h); `failIfExists` refuses
  // any existing target. copyFileEntry replaces whatever is at the name, a
  // link itself (a file taken out of an archive).
  static bool copyFile(const XString& from, const XString& to, bool failIfExists, LogBase* log);
  static bool copyFileEntry(const XString& from, const XString& to, LogBase* log);
  static bool createSymlink(const XString& target, const XString& linkPath, LogBase& log);
  static bool getFinalPathName(const XString& path, XString& out, LogBase& log);
  static bool loadKernelFunctions(LogBase& log);

  // ---- Whole files ----
  static bool writeEntireFile(const XString& path, const void* data, uint32_t n, LogBase* log);
  static bool writeEntireFileUtf8(const char* path, const void* data, uint32_t n, LogBase* log);
  static bool writeEntireFileUtf8(const char* path, const DataBuffer& data, LogBase* log);
  // Appends all of `data` or nothing: the bytes count once the close has
  // succeeded, each write goes to the end of the file as it is then, and a
  // failed write or close takes back what this call appended
  // (fileio/appended_bytes.h: only while the file still ends with them; a
  // file the call created is removed while its name still names it, empty),
  // with the cause logged. A FIFO or
  // device at the name is written in place, as it cannot be cut.
  static bool appendToFile(const XString& path, const void* data, uint32_t n, LogBase* log,
                           const OpenWait* wait = nullptr);
  static bool writeFileWithHeader(const XString& path, const void* header, uint32_t headerLen,
                                  const void* data, uint32_t dataLen, LogBase* log);
  static bool writeFileWithHeaderUtf8(const XString& path, const void* header, uint32_t headerLen,
                                      const void* data, uint32_t dataLen, LogBase* log);
  static bool writeToHandle(VarnokHandle& h, const void* data, uint32_t n, LogBase* log);

  // Hashes a whole file by algorithm id into the output (cleared first).
  static bool hashFile(int hashId, const char* path, DataBuffer& out, ProgressMonitor* pm,
                       LogBase* log);

 private:
  enum { kNoAppend, kAppendOnly };
  static VarnokHandle* openNamed(const XString& path, bool read, bool write, bool exclusive,
                                 bool hidden, int appending, bool sanitize, int* reason,
                                 LogBase& log, const OpenWait* wait);
};

}  // namespace varnok
