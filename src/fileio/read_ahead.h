// BufferedSource: a read-ahead reader over any data source that hands out
// single bytes cheaply; byte-at-a-time decoders read through it, so the
// source sees reads of 4000 bytes.
#pragma once

#include <cstdint>

#include "core/data_buffer.h"

namespace varnok {

class LogBase;
class ProgressMonitor;
class _vnDataSource;
class _vnIoParams;

class BufferedSource {
 public:
  BufferedSource();
  virtual ~BufferedSource() = default;
  BufferedSource(const BufferedSource&) = delete;
  BufferedSource& operator=(const BufferedSource&) = delete;

  // A different source clears the end and failed flags.
  void setSource(_vnDataSource* source);
  // The next byte (0 to 255), or -1 at the end of the input or after a failure.
  int getByte(LogBase* log, _vnIoParams* io);
  // Buffered bytes first, then the rest straight from the source.
  bool readBytes(unsigned char* buf, uint32_t n, uint32_t* count, bool* endOfStream,
                 _vnIoParams& io, LogBase* log);
  bool fillBuffer(LogBase* log, ProgressMonitor* pm);

  bool endReached() const { return m_endReached; }
  bool failed() const { return m_failed; }
  uint64_t byteCount() const { return m_byteCount; }

 private:
  uint32_t m_readSize = 4000;
  uint32_t m_readIndex = 0;
  DataBuffer m_buffer;
  _vnDataSource* m_source = nullptr;
  bool m_endReached = false;
  uint64_t m_byteCount = 0;
  bool m_failed = false;
};

}  // namespace varnok
