// BufferedOutput: gathers many small writes, down to single bytes, and
// passes them to its target in blocks of a few thousand bytes. It does not
// flush on destruction: its user calls flush when done.
#pragma once

#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/output.h"

namespace varnok {

class BufferedOutput : public _vnOutput {
 public:
  BufferedOutput();
  ~BufferedOutput() override = default;

  // A different target clears the failed flag.
  void setTarget(_vnOutput* target);
  // True unless a move or a write has failed.
  bool putByte(unsigned char b, _vnIoParams& io, LogBase* log);
  bool putByteNoLog(unsigned char b, _vnIoParams& io) { return putByte(b, io, &m_nullLog); }
  // size x count bytes; returns count (0 when either is 0).
  uint32_t writeItems(const void* data, uint32_t size, uint32_t count, _vnIoParams& io,
                      LogBase* log);
  uint32_t writeItemsNoLog(const void* data, uint32_t size, uint32_t count, _vnIoParams& io) {
    return writeItems(data, size, count, io, &m_nullLog);
  }
  bool flush(_vnIoParams& io, LogBase* log);
  bool flushNoLog(_vnIoParams& io) { return flush(io, &m_nullLog); }

  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) override;

  uint64_t totalWritten = 0;

 private:
  // Moves the single bytes into the main buffer.
  void movePending();

  static constexpr uint32_t kByteBufferSize = 1024;
  unsigned char m_bytes[kByteBufferSize] = {};
  uint32_t m_pending = 0;
  uint32_t m_flushThreshold = 4000;
  DataBuffer m_main;
  _vnOutput* m_target = nullptr;
  LogNull m_nullLog;
  bool m_failed = false;
};

}  // namespace varnok
