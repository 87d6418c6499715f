// MemDataObjSource: a data source over a window of a MemoryData (memory or a
// file read on demand): the ZIP code reads one entry's compressed bytes
// through it. It never reads outside the window.
#pragma once

#include <cstdint>

#include "fileio/data_source.h"

namespace varnok {

class MemoryData;

class MemDataObjSource : public _vnDataSource {
 public:
  MemDataObjSource() = default;
  ~MemDataObjSource() override = default;

  // The window start .. start + length of data (not owned); reading starts at
  // its beginning.
  void setWindow(MemoryData* data, uint64_t start, uint64_t length);

  void _closeSource() override {}
  bool _readSource(void* buf, uint32_t n, uint32_t* numRead, bool* endOfStream, _vnIoParams& io,
                   uint32_t reserved, LogBase* log) override;
  bool _readSourceDb(DataBuffer& out, bool* endOfStream, _vnIoParams& io, uint32_t maxBytes,
                     uint32_t reserved, LogBase* log) override;
  bool _endOfStream() override { return m_remaining <= 0; }
  bool _seekAbsolute(int64_t position, LogBase* log) override;
  bool _seekRelative(int64_t distance, LogBase* log) override;
  int64_t _getPosition() override { return static_cast<int64_t>(m_current - m_start); }
  void _rewind() override;
  // The search runs on past the window's end; a marker found there leaves a
  // negative remaining count, which the end test takes as the end.
  bool _scanForMarker(uint32_t marker, LogBase* log) override;
  bool _discard(uint64_t n, _vnIoParams& /*io*/, LogBase* log) override {
    return _seekRelative(static_cast<int64_t>(n), log);
  }

 private:
  MemoryData* m_data = nullptr;
  uint64_t m_start = 0;
  uint64_t m_length = 0;
  int64_t m_remaining = 0;
  uint64_t m_current = 0;
};

}  // namespace varnok
