// OutputFile: an output that writes a file through a VarnokHandle, with its
// own lock around writing, closing, sizes and times.
#pragma once

#include <cstdint>

#include "core/crit_sec.h"
#include "core/xstring.h"
#include "fileio/output.h"
#include "fileio/varnok_handle.h"

namespace varnok {

class FileTime64;

class OutputFile : public _vnOutput, public VarnokCritSec {
 public:
  // Opens by mode: 1 replaces the file for exclusive reading and writing, 4
  // replaces it shared, any other mode appends to it.
  OutputFile(const char* path, int mode, bool* success, int* reason, LogBase* log);
  OutputFile(const char* path, int mode, bool* success, LogBase* log)
      : OutputFile(path, mode, success, nullptr, log) {}
  explicit OutputFile(const char* path);
  OutputFile(const char* path, VarnokHandle& handle);
  ~OutputFile() override;

  static OutputFile* createNewObject();
  static OutputFile* createNewFile(const char* path, LogBase* log);
  static OutputFile* createFile(const char* path, bool hidden, int* reason, LogBase* log);
  static OutputFile* openForAppend(const char* path, LogBase* log);

  void closeOutputFile();
  bool isOpen();
  int64_t getFileSize64(LogBase* log);
  bool truncateAt(int64_t position, LogBase* log);
  bool setAllFileTimes(const FileTime64& t, LogBase* log);
  bool setFileTimes(const FileTime64& creation, const FileTime64& lastAccess,
                    const FileTime64& lastWrite, LogBase* log);

  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) override;
  bool _seekToEnd(LogBase* log) override;
  bool _seekAbsolute(int64_t position, LogBase* log) override;
  int64_t _getPosition() override;
  bool _resetOutput(LogBase* log) override;
  VarnokHandle* _fileHandleForCopy() override;
  void _noteDirectWrite(uint64_t n, LogBase* log) override;

  uint64_t bytesWritten = 0;

 private:
  OutputFile();
  bool openReadWrite(bool exclusive, int* reason, LogBase* log);

  VarnokHandle m_file;
  XString m_path;
};

}  // namespace varnok
