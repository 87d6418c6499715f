// _vnFileDataSource: a data source that reads a file through a VarnokHandle,
// under its own lock.
#pragma once

#include <cstdint>
#include <memory>

#include "core/crit_sec.h"
#include "core/string_buffer.h"
#include "fileio/data_source.h"

namespace varnok {

class FileTime64;
class VarnokHandle;
class VarnokSysTime;
class XString;

class _vnFileDataSource : public _vnDataSource, public VarnokCritSec {
 public:
  _vnFileDataSource();
  ~_vnFileDataSource() override;

  bool openDataSourceFile(const XString& path, LogBase* log);
  bool openDataSourceFileUtf8(const char* path, LogBase* log);
  // Reads the file `h` holds (taken over; read from where it stands), one
  // without a name (a private staging file): it is never opened again.
  void openDataSourceHandle(VarnokHandle& h);
  void closeFileDataSource();
  int64_t getFileSize64(LogBase* log);
  bool getLastModSysTime(VarnokSysTime& out, LogBase* log);
  bool getFileTimes(FileTime64& creation, FileTime64& lastAccess, FileTime64& lastWrite);
  bool getUnixMode(int* mode);

  void _closeSource() override {}
  bool _readSource(void* buf, uint32_t n, uint32_t* numRead, bool* endOfStream, _vnIoParams& io,
                   uint32_t reserved, LogBase* log) override;
  bool _readSourceDb(DataBuffer& out, bool* endOfStream, _vnIoParams& io, uint32_t maxBytes,
                     uint32_t reserved, LogBase* log) override;
  bool _endOfStream() override;
  bool _seekAbsolute(int64_t position, LogBase* log) override;
  bool _seekRelative(int64_t distance, LogBase* log) override;
  int64_t _getPosition() override;
  void _rewind() override;
  bool _scanForMarker(uint32_t marker, LogBase* log) override;
  bool _discard(uint64_t n, _vnIoParams& io, LogBase* log) override;
  int _copyToOutputDirect(_vnOutput& out, uint64_t* count, LogBase* log) override;
  bool _canUnread() override;
  bool _unread(uint64_t n, bool atEnd, LogBase* log) override;

  bool endReached = false;
  bool notFound = false;
  bool accessDenied = false;

 private:
  VarnokHandle* openHandle(int* reason, LogBase* log);

  std::unique_ptr<unsigned char[]> m_scratch;
  std::unique_ptr<VarnokHandle> m_handle;
  StringBuffer m_path;
};

}  // namespace varnok
