// _vnOutput: the byte sink of the whole library. writeBytes passes the data
// through an optional encode stage (on a copy), counts it, keeps transfer
// statistics for downloads and runs the progress step after every write.
// OutputOwner deletes a heap-allocated output when its scope ends.
#pragma once

#include <cstdint>

#include "fileio/io_params.h"

namespace varnok {

class DataBuffer;
class DataTransform;
class LogBase;
class PerformanceMon;
class ProgressMonitor;
class StringBuffer;
class VarnokHandle;

class _vnOutput {
 public:
  _vnOutput() = default;
  virtual ~_vnOutput();
  _vnOutput(const _vnOutput&) = delete;
  _vnOutput& operator=(const _vnOutput&) = delete;

  // ---- Operations of the concrete sink (the base accepts everything) ----
  virtual bool _writeRaw(const unsigned char* /*data*/, uint32_t /*n*/, _vnIoParams& /*io*/,
                         LogBase* /*log*/) {
    return true;
  }
  virtual bool _seekToEnd(LogBase* /*log*/) { return true; }
  virtual bool _seekAbsolute(int64_t /*position*/, LogBase* /*log*/) { return true; }
  virtual int64_t _getPosition() { return 0; }
  virtual bool _resetOutput(LogBase* /*log*/) { return true; }
  // The open file behind a sink that writes bytes unchanged to a file (for
  // copies made inside the kernel); null for every other sink.
  virtual VarnokHandle* _fileHandleForCopy() { return nullptr; }
  // Records n bytes that reached the file behind _fileHandleForCopy.
  virtual void _noteDirectWrite(uint64_t n, LogBase* log);

  bool writeBytes(const void* data, uint32_t n, _vnIoParams& io, LogBase* log);
  // writeBytes in two parts, for copies that gather several blocks into one
  // _writeRaw on a sink without an encode stage and without transfer
  // statistics (see gathersWrites). noteGatheredBlock does what writeBytes
  // does around the block's _writeRaw and returns true when the progress step
  // asks to abort, logging nothing: the caller first writes the gathered
  // bytes, then reports the abort, or the failed write of a block, through
  // failGathered (`unnoted`: bytes noted whose writes failed).
  bool gathersWrites();
  bool noteGatheredBlock(uint32_t n, _vnIoParams& io, LogBase* log);
  void failGathered(bool aborted, uint64_t unnoted, LogBase* log);
  bool writeBytes2(const void* data, uint32_t n, _vnIoParams& io, LogBase* log) {
    return writeBytes(data, n, io, log);
  }
  bool writeBytesPM(const void* data, uint32_t n, ProgressMonitor* pm, LogBase* log);
  bool writeDb(const DataBuffer& db, _vnIoParams& io, LogBase* log);
  bool writeDbPM(const DataBuffer& db, ProgressMonitor* pm, LogBase* log);
  bool writeSb(const StringBuffer& sb, _vnIoParams& io, LogBase* log);
  bool writeSbPM(const StringBuffer& sb, ProgressMonitor* pm, LogBase* log);
  bool writeString(const char* text, _vnIoParams& io, LogBase* log);
  bool writeUint16Le(uint16_t v, _vnIoParams& io, LogBase* log);
  bool writeUint32Le(uint32_t v, _vnIoParams& io, LogBase* log);
  bool writeUint64Le(uint64_t v, _vnIoParams& io, LogBase* log);
  bool writeUint16LePM(uint16_t v, ProgressMonitor* pm, LogBase* log);
  bool writeUint32LePM(uint32_t v, ProgressMonitor* pm, LogBase* log);
  bool writeUint64LePM(uint64_t v, ProgressMonitor* pm, LogBase* log);

  void setEncodeStage(DataTransform* stage);
  void detachEncodeStage() { m_encodeStage = nullptr; }

  void beginTransfer(ProgressMonitor* pm, LogBase* log);
  void accountBytes(uint32_t n, ProgressMonitor* pm, LogBase* log);
  void endTransfer(ProgressMonitor* pm, LogBase* log);

  uint64_t getByteCount64() const { return m_byteCount; }

  int outputKind = 0;
  bool failed = false;
  bool progressByBytes = false;
  // Transfer statistics, set and read by the download code.
  int32_t* rateOut = nullptr;
  uint64_t* counterOut = nullptr;
  PerformanceMon* performanceMon = nullptr;
  int64_t expectedTotal = 0;
  int32_t* percentOut = nullptr;

 protected:
  // Writes, counts and runs the progress step; a write failure is logged here
  // only when asked (the encoded path logs its own).
  bool writeRawCounted(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log,
                       bool logWriteFailure);
  bool writeLe(uint64_t v, int size, _vnIoParams& io, LogBase* log);
  // Counts a block whose bytes were written and runs the progress step; true
  // when the step asks to abort.
  bool afterBlockWritten(uint32_t n, _vnIoParams& io, LogBase* log);

  DataTransform* m_encodeStage = nullptr;
  uint64_t m_byteCount = 0;
  uint32_t m_startTick = 0;
};

class OutputOwner {
 public:
  explicit OutputOwner(_vnOutput* out = nullptr) : m_out(out) {}
  virtual ~OutputOwner() { delete m_out; }
  OutputOwner(const OutputOwner&) = delete;
  OutputOwner& operator=(const OutputOwner&) = delete;
  void own(_vnOutput* out) {
    if (out != m_out) delete m_out;
    m_out = out;
  }
  _vnOutput* get() const { return m_out; }

 private:
  _vnOutput* m_out;
};

}  // namespace varnok
