#include "fileio/output.h"

#include <algorithm>
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/data_transform.h"
#include "fileio/log_util.h"
#include "fileio/progress_glue.h"
#include "platform/ticks.h"

namespace varnok {

namespace {
constexpr uint32_t kStagePiece = 2048;
}  // namespace

_vnOutput::~_vnOutput() {
  delete m_encodeStage;
}

void _vnOutput::_noteDirectWrite(uint64_t n, LogBase* log) {
  accountBytes(static_cast<uint32_t>(n), nullptr, log);
  m_byteCount += n;
}

void _vnOutput::setEncodeStage(DataTransform* stage) {
  if (stage == m_encodeStage) return;
  delete m_encodeStage;
  m_encodeStage = stage;
}

bool _vnOutput::writeRawCounted(const unsigned char* data, uint32_t n, _vnIoParams& io,
                                LogBase* log, bool logWriteFailure) {
  accountBytes(n, io.progressMonitor, log);
  if (!_writeRaw(data, n, io, log)) {
    if (logWriteFailure) {
      failGathered(false, 0, log);
    } else {
      failed = true;
    }
    return false;
  }
  if (afterBlockWritten(n, io, log)) {
    failGathered(true, 0, log);
    return false;
  }
  return true;
}

bool _vnOutput::writeBytes(const void* data, uint32_t n, _vnIoParams& io, LogBase* log) {
  if (!data || n == 0) return true;
  const auto* p = static_cast<const unsigned char*>(data);
  if (!m_encodeStage) return writeRawCounted(p, n, io, log, true);
  unsigned char work[kStagePiece];
  LogNull nullLog;
  for (uint32_t off = 0; off < n;) {
    uint32_t piece = std::min(n - off, kStagePiece);
    std::memcpy(work, p + off, piece);
    if (!m_encodeStage->encodeInPlace(work, piece, log)) {
      fio::logError(log, "transform/encode failed.");
      return false;
    }
    if (!writeRawCounted(work, piece, io, log, false)) {
      fio::logError(log, "Failed to write encoded bytes.");
      return false;
    }
    off += piece;
    if (fio::pmIsAborted(io.progressMonitor, log ? *log : nullLog)) {
      fio::logError(log, "Output aborted by application callback.");
      return false;
    }
  }
  return true;
}

bool _vnOutput::afterBlockWritten(uint32_t n, _vnIoParams& io, LogBase* log) {
  m_byteCount += n;
  return ioProgressAborted(io, progressByBytes, n, log);
}

bool _vnOutput::gathersWrites() {
  return !m_encodeStage && !counterOut && !rateOut && !percentOut && _fileHandleForCopy();
}

bool _vnOutput::noteGatheredBlock(uint32_t n, _vnIoParams& io, LogBase* log) {
  accountBytes(n, io.progressMonitor, log);
  return afterBlockWritten(n, io, log);
}

void _vnOutput::failGathered(bool aborted, uint64_t unnoted, LogBase* log) {
  m_byteCount -= unnoted;
  fio::logError(log,
                aborted ? "Output aborted by application callback." : "Failed to write bytes.");
  failed = true;
}

bool _vnOutput::writeBytesPM(const void* data, uint32_t n, ProgressMonitor* pm, LogBase* log) {
  _vnIoParams io(pm);
  return writeBytes(data, n, io, log);
}

bool _vnOutput::writeDb(const DataBuffer& db, _vnIoParams& io, LogBase* log) {
  return writeBytes(db.getData(), db.getSize(), io, log);
}

bool _vnOutput::writeDbPM(const DataBuffer& db, ProgressMonitor* pm, LogBase* log) {
  _vnIoParams io(pm);
  return writeDb(db, io, log);
}

bool _vnOutput::writeSb(const StringBuffer& sb, _vnIoParams& io, LogBase* log) {
  return writeBytes(sb.getString(), sb.getSize(), io, log);
}

bool _vnOutput::writeSbPM(const StringBuffer& sb, ProgressMonitor* pm, LogBase* log) {
  _vnIoParams io(pm);
  return writeSb(sb, io, log);
}

bool _vnOutput::writeString(const char* text, _vnIoParams& io, LogBase* log) {
  if (!text) return true;
  return writeBytes(text, static_cast<uint32_t>(std::strlen(text)), io, log);
}

bool _vnOutput::writeLe(uint64_t v, int size, _vnIoParams& io, LogBase* log) {
  unsigned char bytes[8];
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  if (m_encodeStage) m_encodeStage->encodeInPlace(bytes, size, log);
  accountBytes(size, io.progressMonitor, log);
  if (!_writeRaw(bytes, size, io, log)) {
    failed = true;
    return false;
  }
  m_byteCount += size;
  return true;
}

bool _vnOutput::writeUint16Le(uint16_t v, _vnIoParams& io, LogBase* log) {
  return writeLe(v, 2, io, log);
}
bool _vnOutput::writeUint32Le(uint32_t v, _vnIoParams& io, LogBase* log) {
  return writeLe(v, 4, io, log);
}
bool _vnOutput::writeUint64Le(uint64_t v, _vnIoParams& io, LogBase* log) {
  return writeLe(v, 8, io, log);
}
bool _vnOutput::writeUint16LePM(uint16_t v, ProgressMonitor* pm, LogBase* log) {
  _vnIoParams io(pm);
  return writeLe(v, 2, io, log);
}
bool _vnOutput::writeUint32LePM(uint32_t v, ProgressMonitor* pm, LogBase* log) {
  _vnIoParams io(pm);
  return writeLe(v, 4, io, log);
}
bool _vnOutput::writeUint64LePM(uint64_t v, ProgressMonitor* pm, LogBase* log) {
  _vnIoParams io(pm);
  return writeLe(v, 8, io, log);
}

// The rate events of a performance monitor belong to the connection layer;
// the counters, the rate and the percentage are kept here.
void _vnOutput::beginTransfer(ProgressMonitor* /*pm*/, LogBase* /*log*/) {
  m_startTick = platform::GetTickCount();
  if (counterOut) *counterOut = 0;
  if (rateOut) *rateOut = 0;
  if (percentOut) *percentOut = 0;
}

void _vnOutput::accountBytes(uint32_t n, ProgressMonitor* /*pm*/, LogBase* /*log*/) {
  if (counterOut) *counterOut += n;
  if (counterOut && rateOut) {
    uint32_t now = platform::GetTickCount();
    if (now > m_startTick) {
      *rateOut = static_cast<int32_t>(*counterOut * 1000 / (now - m_startTick));
    }
  }
  if (!percentOut) return;
  if (expectedTotal <= 0 || !counterOut) {
    *percentOut = 0;
    return;
  }
  uint64_t total = static_cast<uint64_t>(expectedTotal);
  uint64_t done = *counterOut;
  while (total > 1000000) {
    total /= 10;
    done /= 10;
  }
  *percentOut = total ? static_cast<int32_t>(done * 100 / total) : 0;
}

void _vnOutput::endTransfer(ProgressMonitor* /*pm*/, LogBase* /*log*/) {}

}  // namespace varnok
