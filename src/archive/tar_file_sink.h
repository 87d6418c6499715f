// TarFileSink: the file an extracted TAR entry is written to. It replaces
// an existing file (never writing through a symbolic link at that path) and
// sets the entry's times on the open file, with few system calls per entry.
#pragma once

#include <cstdint>
#include <memory>

#include "fileio/output.h"

namespace varnok {

class LogBase;

class TarFileSink : public _vnOutput {
 public:
  ~TarFileSink() override;
  // Creates the file (null with a log line when it cannot be made).
  static std::unique_ptr<TarFileSink> create(const char* path, LogBase& log);

  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) override;
  // Access and modification times in Unix seconds.
  bool setTimes(int64_t accessed, int64_t modified, LogBase& log);
  bool close(LogBase& log);
  uint64_t bytesWritten = 0;

 private:
  explicit TarFileSink(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

}  // namespace varnok
