// OutputDataBuffer: an output that writes into a caller's DataBuffer at a
// write index (starting at the buffer's size), growing it geometrically.
#pragma once

#include <cstdint>

#include "fileio/output.h"

namespace varnok {

class OutputDataBuffer : public _vnOutput {
 public:
  explicit OutputDataBuffer(DataBuffer& target);
  ~OutputDataBuffer() override = default;

  DataBuffer* getDataBuffer() { return m_target; }
  bool reserve(uint32_t n);

  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) override;
  bool _seekToEnd(LogBase* log) override;
  bool _seekAbsolute(int64_t position, LogBase* log) override;
  int64_t _getPosition() override;
  bool _resetOutput(LogBase* log) override;

 private:
  bool targetValid();

  DataBuffer* m_target;
  uint32_t m_index = 0;
  bool m_failed = false;
};

}  // namespace varnok
