// _vnMemoryDataSource: a data source over bytes in memory, borrowed from the
// caller or owned.
#pragma once

#include <cstdint>

#include "fileio/data_source.h"

namespace varnok {

class StringBuffer;

class _vnMemoryDataSource : public _vnDataSource {
 public:
  _vnMemoryDataSource() = default;
  ~_vnMemoryDataSource() override { _closeSource(); }

  // Points at the caller's bytes, which must outlive the reading.
  void borrowData(const void* data, uint32_t n);
  // Takes a heap block from allocBytes.
  void takeData(unsigned char* data, uint32_t n);
  void takeFromDataBuffer(DataBuffer& db);
  void takeFromStringBuffer(StringBuffer& sb);

  void _closeSource() override;
  bool _readSource(void* buf, uint32_t n, uint32_t* numRead, bool* endOfStream, _vnIoParams& io,
                   uint32_t reserved, LogBase* log) override;
  bool _readSourceDb(DataBuffer& out, bool* endOfStream, _vnIoParams& io, uint32_t maxBytes,
                     uint32_t reserved, LogBase* log) override;
  bool _endOfStream() override { return m_position >= m_size; }
  bool _seekAbsolute(int64_t position, LogBase* log) override;
  bool _seekRelative(int64_t distance, LogBase* log) override;
  int64_t _getPosition() override { return static_cast<int64_t>(m_position); }
  void _rewind() override { m_position = 0; }
  bool _scanForMarker(uint32_t marker, LogBase* log) override;
  bool _discard(uint64_t n, _vnIoParams& /*io*/, LogBase* log) override {
    return _seekRelative(static_cast<int64_t>(n), log);
  }

  bool ownsData = false;

 private:
  void adopt(const unsigned char* data, uint32_t n, bool owned);

  const unsigned char* m_data = nullptr;
  uint64_t m_size = 0;
  uint64_t m_position = 0;
};

}  // namespace varnok
