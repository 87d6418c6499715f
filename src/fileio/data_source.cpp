/*
 * Moves bytes from a source into a caller's buffer, into an output or through a CRC. The public
 * functions drive the virtual _readSource and _endOfStream, whose base versions act as an empty
 * source. Blocks delivered by the read functions and the copy loops pass through accountBlock,
 * which updates the shared byte count and CRC and applies the decode stage, and are then reported
 * to the progress monitor, which can abort. Discarding and computeCrcToEnd bypass that accounting.
 * The copy functions rely on _endOfStream, not on the end flag of a read, to know when to stop.
 */
#include "fileio/data_source.h"

#include <algorithm>
#include <memory>
#include <new>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/data_transform.h"
#include "fileio/log_util.h"
#include "fileio/output.h"
#include "fileio/progress_glue.h"

namespace varnok {

namespace {

constexpr uint32_t kWorkSize = _vnDataSource::kCopyBlock;
constexpr uint32_t kWorkAlloc = kWorkSize + 8;

// Allocation failure gives a null pointer instead of an exception, so callers must test the
// result.
std::unique_ptr<unsigned char[]> workBuffer() {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[kWorkAlloc]);
}

}  // namespace

_vnDataSource::_vnDataSource() {
  // This CRC runs on over all accounted blocks, so it has to be started before the first read.
  m_crc.beginStream();
}

_vnDataSource::~_vnDataSource() {
  delete m_decodeStage;
}

// The base source succeeds with zero bytes and reports the end at once. A derived class overrides
// this to supply data.
bool _vnDataSource::_readSource(void*, uint32_t, uint32_t* numRead, bool* endOfStream, _vnIoParams&,
                                uint32_t, LogBase*) {
  if (numRead) *numRead = 0;
  if (endOfStream) *endOfStream = true;
  return true;
}

bool _vnDataSource::_readSourceDb(DataBuffer&, bool* endOfStream, _vnIoParams&, uint32_t, uint32_t,
                                  LogBase*) {
  if (endOfStream) *endOfStream = true;
  return true;
}

// Skips up to n bytes without counting them, adding them to the CRC or decoding them. Reaching the
// end early is still success. A short read is accepted only at the end: with n 10 and a source of
// 4 bytes, got is 4 and the result is what _endOfStream says.
bool _vnDataSource::_discard(uint64_t n, _vnIoParams& io, LogBase* log) {
  auto buf = workBuffer();
  if (!buf) return false;
  uint64_t remaining = n;
  while (remaining > 0) {
    if (_endOfStream()) return true;
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(remaining, kWorkSize));
    uint32_t got = 0;
    bool end = false;
    if (!_readSource(buf.get(), want, &got, &end, io, 0, log)) return false;
    remaining -= got;
    if (got < want) return _endOfStream();
  }
  return true;
}

void _vnDataSource::setDecodeStage(DataTransform* stage) {
  // The source owns its stage and deletes the old one, so setting the same pointer again must do
  // nothing, or the stage would be deleted while still in use. Passing null removes the stage.
  if (stage == m_decodeStage) return;
  delete m_decodeStage;
  m_decodeStage = stage;
}

// The order matters: the count and the CRC cover the bytes as read, and only then does the stage
// change them in place. Callers therefore see decoded data, while the CRC belongs to the undecoded
// data.
void _vnDataSource::accountBlock(unsigned char* data, uint32_t n) {
  m_byteCount += n;
  if (computeCrc) m_crc.moreData(data, n);
  if (m_decodeStage) m_decodeStage->decodeInPlace(data, n, nullptr);
}

bool _vnDataSource::readSource(void* buf, uint32_t n, uint32_t* numRead, bool* endOfStream,
                               _vnIoParams& io, uint32_t reserved, LogBase* log) {
  uint32_t got = 0;
  bool ok = _readSource(buf, n, &got, endOfStream, io, reserved, log);
  // The count is handed out before the result is tested, so the caller gets it on a failed read
  // and on an abort too. A read of zero bytes succeeds without accounting or a progress report.
  if (numRead) *numRead = got;
  if (!ok) return false;
  if (got == 0) return true;
  accountBlock(static_cast<unsigned char*>(buf), got);
  if (ioProgressAborted(io, progressByBytes, got, log)) {
    fio::logError(log, "Source read aborted by application callback.");
    return false;
  }
  return true;
}

bool _vnDataSource::readSourcePM(void* buf, uint32_t n, uint32_t* numRead, ProgressMonitor* pm,
                                 LogBase* log) {
  _vnIoParams io(pm);
  bool end = false;
  return readSource(buf, n, numRead, &end, io, 0, log);
}

uint32_t _vnDataSource::readSourceCount(void* buf, uint32_t n, _vnIoParams& io, uint32_t reserved,
                                        LogBase* log) {
  uint32_t got = 0;
  bool end = false;
  if (!_readSource(buf, n, &got, &end, io, reserved, log)) return got;
  if (got == 0) return 0;
  accountBlock(static_cast<unsigned char*>(buf), got);
  if (ioProgressAborted(io, progressByBytes, got, log)) {
    fio::logError(log, "Read source bytes aborted by application callback.");
    // The block has been taken from the source and accounted by now, so an abort doesn't put it
    // back.
    return 0;
  }
  return got;
}

uint32_t _vnDataSource::readSourceCountPM(void* buf, uint32_t n, ProgressMonitor* pm,
                                          LogBase* log) {
  _vnIoParams io(pm);
  return readSourceCount(buf, n, io, 0, log);
}

bool _vnDataSource::computeCrcToEnd(uint32_t* crc, uint64_t* count, ProgressMonitor* pm,
                                    LogBase* log) {
  if (crc) *crc = 0;
  if (count) *count = 0;
  auto buf = workBuffer();
  if (!buf) return false;
  // A separate CRC keeps m_crc and the byte count as they were, and the decode stage isn't
  // applied. The source itself is still consumed.
  ZipCRC local;
  local.beginStream();
  uint64_t total = 0;
  if (!_endOfStream()) {
    _vnIoParams io(pm);
    LogNull nullLog;
    for (;;) {
      uint32_t got = 0;
      bool end = false;
      if (!_readSource(buf.get(), kWorkSize, &got, &end, io, 0, log)) return false;
      if (fio::pmIsAborted(pm, log ? *log : nullLog)) break;
      if (got > 0) {
        total += got;
        local.moreData(buf.get(), got);
      }
      if (_endOfStream()) break;
    }
  }
  if (crc) *crc = local.endStream();
  if (count) *count = total;
  return true;
}

bool _vnDataSource::copyToOutput(_vnOutput& out, uint64_t* count, _vnIoParams& io,
                                 uint32_t reserved, LogBase* log) {
  if (count) *count = 0;
  auto buf = workBuffer();
  if (!buf) {
    fio::logError(log, "Failed to allocate temp buffer.");
    return false;
  }
  // Without a stage, a CRC or a monitor to feed, the blocks are not looked
  // at, and a file-to-file copy can stay inside the kernel.
  if (!m_decodeStage && !computeCrc && !io.progressMonitor && !io.isSocketParams) {
    // A result of 1 means copied and 0 means failed, and both are final. A negative result means
    // this route doesn't apply, and the copy goes on to the next one.
    int direct = _copyToOutputDirect(out, count, log);
    if (direct >= 0) return direct == 1;
  }
  // The gathered copy follows the same convention, and the plain loop below runs only when it
  // declines too.
  int gathered = copyToOutputGathered(out, count, io, reserved, log);
  if (gathered >= 0) return gathered == 1;
  while (!_endOfStream()) {
    uint32_t got = 0;
    bool end = false;
    if (!_readSource(buf.get(), kWorkSize, &got, &end, io, reserved, log)) {
      fio::logError(log, "Failed to read more from data source.");
      return false;
    }
    // An empty read isn't taken as the end; the loop asks _endOfStream again.
    if (got == 0) continue;
    // Accounting must come before the write, since it decodes the block in place and the output is
    // to get the decoded bytes. The count therefore includes a block whose write then fails.
    accountBlock(buf.get(), got);
    if (count) *count += got;
    if (!out.writeBytes(buf.get(), got, io, log)) {
      fio::logError(log, "Failed to write data to output.");
      return false;
    }
    if (ioProgressAborted(io, progressByBytes, got, log)) {
      fio::logError(log, "Copy-to-output aborted in application event callback.");
      return false;
    }
  }
  return true;
}

bool _vnDataSource::copyToOutputPM(_vnOutput& out, uint64_t* count, ProgressMonitor* pm,
                                   LogBase* log) {
  _vnIoParams io(pm);
  return copyToOutput(out, count, io, 0, log);
}

bool _vnDataSource::copyNToOutput(_vnOutput& out, int64_t n, unsigned char* buf, uint32_t bufSize,
                                  _vnIoParams& io, uint32_t reserved, LogBase* log) {
  if (n == 0) return true;
  if (!buf || bufSize == 0) return true;
  if (n < 0) return false;
  uint64_t owed = static_cast<uint64_t>(n);
  bool last = true;
  while (!_endOfStream()) {
    // Capping the request at what is owed leaves the bytes after the first n in the source. With n
    // 150 and a 64-byte buffer, full reads take 64, 64 and 22 bytes.
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(bufSize, owed));
    uint32_t got = 0;
    bool end = false;
    if (!_readSource(buf, want, &got, &end, io, reserved, log)) {
      last = false;
      break;
    }
    if (got > 0) {
      owed -= got;
      accountBlock(buf, got);
      if (!out.writeBytes(buf, got, io, log)) {
        fio::logError(log, "Failed to write data to output.");
        last = false;
        break;
      }
      if (ioProgressAborted(io, progressByBytes, got, log)) {
        fio::logError(log, "Input aborted by application callback.");
        last = false;
        break;
      }
    }
    // Tested before _endOfStream is asked again, so a source that holds exactly n bytes succeeds.
    if (owed == 0) return last;
  }
  if (owed > 0) {
    fio::logError(log, "Data source did not contain the full amount expected.");
    return false;
  }
  // Reached only when the write or the progress report failed on the block that brought owed to 0.
  // The amount alone would look complete, so last carries the failure.
  return last;
}

bool _vnDataSource::copyNToOutputPM(_vnOutput& out, int64_t n, ProgressMonitor* pm, LogBase* log) {
  _vnIoParams io(pm);
  return copyNToOutputIo(out, n, io, 0, log);
}

bool _vnDataSource::copyNToOutputIo(_vnOutput& out, int64_t n, _vnIoParams& io, uint32_t reserved,
                                    LogBase* log) {
  auto buf = workBuffer();
  if (!buf) return false;
  return copyNToOutput(out, n, buf.get(), kWorkSize, io, reserved, log);
}

bool _vnDataSource::copyNToOutputBufPM(_vnOutput& out, int64_t n, unsigned char* buf,
                                       uint32_t bufSize, ProgressMonitor* pm, LogBase* log) {
  _vnIoParams io(pm);
  return copyNToOutput(out, n, buf, bufSize, io, 0, log);
}

}  // namespace varnok
