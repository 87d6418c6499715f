// _vnDataSource: the byte source of the whole library. The counting entries
// read through the concrete source's virtual operations, count the bytes,
// keep an optional running CRC-32, pass each block through an optional
// decode stage and run the progress step; copyToOutput moves a source into
// an output.
#pragma once

#include <cstdint>

#include "crypto/zip_crc.h"
#include "fileio/io_params.h"

namespace varnok {

class DataBuffer;
class DataTransform;
class LogBase;
class ProgressMonitor;
class _vnOutput;
class GatheredCopy;

class _vnDataSource {
 public:
  _vnDataSource();
  virtual ~_vnDataSource();
  _vnDataSource(const _vnDataSource&) = delete;
  _vnDataSource& operator=(const _vnDataSource&) = delete;

  // ---- Operations of the concrete source (the base is an empty source) ----
  virtual void _closeSource() {}
  virtual bool _readSource(void* buf, uint32_t n, uint32_t* numRead, bool* endOfStream,
                           _vnIoParams& io, uint32_t reserved, LogBase* log);
  virtual bool _readSourceDb(DataBuffer& out, bool* endOfStream, _vnIoParams& io, uint32_t maxBytes,
                             uint32_t reserved, LogBase* log);
  virtual bool _endOfStream() { return true; }
  virtual bool _seekAbsolute(int64_t /*position*/, LogBase* /*log*/) { return false; }
  virtual bool _seekRelative(int64_t /*distance*/, LogBase* /*log*/) { return false; }
  virtual int64_t _getPosition() { return 0; }
  virtual void _rewind() {}
  virtual bool _scanForMarker(uint32_t /*marker*/, LogBase* /*log*/) { return false; }
  virtual bool _discard(uint64_t n, _vnIoParams& io, LogBase* log);
  // A whole-source copy done by the concrete source itself (a file into a
  // file inside the kernel): 1 done, 0 failed, -1 not available here.
  virtual int _copyToOutputDirect(_vnOutput& /*out*/, uint64_t* /*count*/, LogBase* /*log*/) {
    return -1;
  }
  // A source that can move back over bytes it delivered (an open file) lets
  // the copy loops read many blocks per call. `atEnd` is the end flag the
  // source would show had it delivered only up to the new position.
  virtual bool _canUnread() { return false; }
  virtual bool _unread(uint64_t /*n*/, bool /*atEnd*/, LogBase* /*log*/) { return false; }

  // The block of the copy and skip loops: reads, counts, the CRC, the decode
  // stage and the progress step all go by it.
  static constexpr uint32_t kCopyBlock = 20000;

  // ---- Counting entries ----
  bool readSource(void* buf, uint32_t n, uint32_t* numRead, bool* endOfStream, _vnIoParams& io,
                  uint32_t reserved, LogBase* log);
  bool readSourcePM(void* buf, uint32_t n, uint32_t* numRead, ProgressMonitor* pm, LogBase* log);
  uint32_t readSourceCount(void* buf, uint32_t n, _vnIoParams& io, uint32_t reserved, LogBase* log);
  uint32_t readSourceCountPM(void* buf, uint32_t n, ProgressMonitor* pm, LogBase* log);

  bool endOfStream() { return _endOfStream(); }
  bool seekAbsolute(int64_t position, LogBase* log) { return _seekAbsolute(position, log); }
  bool seekRelative(int64_t distance, LogBase* log) { return _seekRelative(distance, log); }
  void rewind() { _rewind(); }
  bool scanForMarker(uint32_t marker, LogBase* log) { return _scanForMarker(marker, log); }
  bool discard(uint64_t n, _vnIoParams& io, LogBase* log) { return _discard(n, io, log); }
  void closeSource() { _closeSource(); }
  uint64_t getByteCount64() const { return m_byteCount; }
  uint32_t getFinalCrc() const { return m_crc.endStream(); }
  void setDecodeStage(DataTransform* stage);

  bool computeCrcToEnd(uint32_t* crc, uint64_t* count, ProgressMonitor* pm, LogBase* log);
  bool copyToOutput(_vnOutput& out, uint64_t* count, _vnIoParams& io, uint32_t reserved,
                    LogBase* log);
  bool copyToOutputPM(_vnOutput& out, uint64_t* count, ProgressMonitor* pm, LogBase* log);
  bool copyNToOutput(_vnOutput& out, int64_t n, unsigned char* buf, uint32_t bufSize,
                     _vnIoParams& io, uint32_t reserved, LogBase* log);
  bool copyNToOutputPM(_vnOutput& out, int64_t n, ProgressMonitor* pm, LogBase* log);
  bool copyNToOutputIo(_vnOutput& out, int64_t n, _vnIoParams& io, uint32_t reserved, LogBase* log);
  bool copyNToOutputBufPM(_vnOutput& out, int64_t n, unsigned char* buf, uint32_t bufSize,
                          ProgressMonitor* pm, LogBase* log);

  bool computeCrc = false;
  bool progressByBytes = false;

 protected:
  // Counts a block read outside readSource, adds it to the CRC when asked and
  // runs the decode stage over it.
  void accountBlock(unsigned char* data, uint32_t n);

  ZipCRC m_crc;
  DataTransform* m_decodeStage = nullptr;
  uint64_t m_byteCount = 0;

 private:
  friend class GatheredCopy;
  // copyToOutput of a source that can move back into a sink that gathers
  // writes (block_copy.cpp): 1 done, 0 failed, -1 not available here.
  int copyToOutputGathered(_vnOutput& out, uint64_t* count, _vnIoParams& io, uint32_t reserved,
                           LogBase* log);
};

}  // namespace varnok
