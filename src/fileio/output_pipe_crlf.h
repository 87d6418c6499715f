// OutputPipeCrlf: an output that converts line endings on the way to its
// target (FTP downloads in ASCII mode). Mode 0 passes bytes through, 1 makes
// every line end CR LF, 2 LF, 3 CR. A CR at the end of one write and an LF
// at the start of the next count as one pair, so the output does not depend
// on how the data was cut into writes.
#pragma once

#include <cstdint>

#include "fileio/output.h"

namespace varnok {

class OutputPipeCrlf : public _vnOutput {
 public:
  OutputPipeCrlf() { outputKind = 3; }
  ~OutputPipeCrlf() override = default;

  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) override;
  bool _seekToEnd(LogBase* log) override { return !target || target->_seekToEnd(log); }
  bool _seekAbsolute(int64_t position, LogBase* log) override {
    return !target || target->_seekAbsolute(position, log);
  }
  int64_t _getPosition() override { return target ? target->_getPosition() : 0; }
  bool _resetOutput(LogBase* log) override { return !target || target->_resetOutput(log); }

  _vnOutput* target = nullptr;  // not owned
  int mode = 1;
  // The last input byte of the previous write (0 at first).
  int lastByte = 0;
};

}  // namespace varnok
