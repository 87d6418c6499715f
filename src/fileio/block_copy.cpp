// The block road of copyToOutput from a source that can move back (a file)
// into a sink that writes bytes unchanged to a file. Every 20000-byte block
// is still counted, added to the CRC and reported to the progress step on its
// own, in the order of the block-by-block loop; only the system calls change:
// one read fetches up to kBatchBlocks blocks, and the blocks that have passed
// reach the file in one write, before the next read and before anything that
// ends the copy is logged. When the copy stops early, the file holds exactly
// the blocks that passed and the source is moved back behind the last of
// them, as if it had been read block by block. (A write that fails shows
// only when the gathered write is made: with a progress monitor attached, the
// steps of the blocks gathered after the failing one have run by then; the
// counts are put back to what the block-by-block loop leaves.)
#include <algorithm>
#include <memory>
#include <new>

#include "core/log_base.h"
#include "fileio/data_source.h"
#include "fileio/log_util.h"
#include "fileio/output.h"

namespace varnok {

namespace {

constexpr uint32_t kBlock = _vnDataSource::kCopyBlock;
// 1,040,000 bytes a call; larger batches gain little.
constexpr uint32_t kBatchBlocks = 52;
constexpr uint32_t kBatchSize = kBlock * kBatchBlocks;

}  // namespace

class GatheredCopy {
 public:
  GatheredCopy(_vnDataSource& src, _vnOutput& out, uint64_t* count, _vnIoParams& io, LogBase* log,
               unsigned char* buf, int64_t outPos)
      : m_src(src),
        m_out(out),
        m_count(count),
        m_io(io),
        m_log(log),
        m_buf(buf),
        m_outPos(outPos) {}

  // 1 done, 0 failed (logged as the block-by-block loop logs it).
  int run(uint32_t reserved);

 private:
  bool passBlocks(uint32_t usable);
  bool writeThrough(uint32_t upTo);
  void failWriteAt(uint32_t off, uint32_t upTo);
  bool giveBack(uint32_t upTo, uint32_t lastBlock);
  bool stop(uint32_t upTo, uint32_t lastBlock, const char* text);

  _vnDataSource& m_src;
  _vnOutput& m_out;
  uint64_t* m_count;
  _vnIoParams& m_io;
  LogBase* m_log;
  unsigned char* m_buf;
  int64_t m_outPos;
  uint32_t m_got = 0;  // bytes of the current read
  ZipCRC m_crcBefore;  // the CRC before the current read's blocks
  LogNull m_quiet;
};

int GatheredCopy::run(uint32_t reserved) {
  // After a failed read the failing block is read again on its own, so that
  // its failure is logged where the block-by-block loop logs it.
  bool single = false;
  while (!m_src._endOfStream()) {
    bool end = false;
    m_got = 0;
    const bool ok = m_src._readSource(m_buf, single ? kBlock : kBatchSize, &m_got, &end, m_io,
                                      reserved, single ? m_log : &m_quiet);
    if (!ok && single) {
      fio::logError(m_log, "Failed to read more from data source.");
      return 0;
    }
    const uint32_t usable = ok ? m_got : m_got / kBlock * kBlock;
    if (!passBlocks(usable)) return 0;
    single = !ok;
    if (single && !m_src._unread(m_got - usable, false, &m_quiet)) {
      fio::logError(m_log, "Failed to read more from data source.");
      return 0;
    }
  }
  return 1;
}

// The loop body of the block-by-block copy for each block of the read, with
// the writes gathered into one.
bool GatheredCopy::passBlocks(uint32_t usable) {
  m_crcBefore = m_src.m_crc;
  for (uint32_t off = 0; off < usable;) {
    const uint32_t n = std::min(kBlock, usable - off);
    m_src.accountBlock(m_buf + off, n);
    if (m_count) *m_count += n;
    off += n;
    if (m_out.noteGatheredBlock(n, m_io, m_log)) {
      if (!writeThrough(off)) return false;
      m_out.failGathered(true, 0, m_log);
      return stop(off, n, "Failed to write data to output.");
    }
    if (ioProgressAborted(m_io, m_src.progressByBytes, n, m_log)) {
      if (!writeThrough(off)) return false;
      return stop(off, n, "Copy-to-output aborted in application event callback.");
    }
  }
  return writeThrough(usable);
}

// Writes the passed blocks [0, upTo) of the buffer. When the gathered write
// fails they are written again one by one, so that the failing block is
// known and its failure logged.
bool GatheredCopy::writeThrough(uint32_t upTo) {
  if (upTo == 0) return true;
  if (!m_out._writeRaw(m_buf, upTo, m_io, &m_quiet)) {
    const bool rewound = m_out._seekAbsolute(m_outPos, &m_quiet);
    for (uint32_t off = 0; off < upTo; off += kBlock) {
      const uint32_t n = std::min(kBlock, upTo - off);
      if (!rewound || !m_out._writeRaw(m_buf + off, n, m_io, m_log)) {
        failWriteAt(off, upTo);
        return false;
      }
    }
  }
  m_outPos += upTo;
  return true;
}

// The state the block-by-block loop leaves when the write of the block at
// `off` fails: nothing after that block counted, the block counted by the
// source but not by the output.
void GatheredCopy::failWriteAt(uint32_t off, uint32_t upTo) {
  const uint32_t n = std::min(kBlock, upTo - off);
  const uint32_t after = upTo - (off + n);
  m_src.m_byteCount -= after;
  if (m_count) *m_count -= after;
  if (m_src.computeCrc) {
    m_src.m_crc = m_crcBefore;
    m_src.m_crc.moreData(m_buf, off + n);
  }
  m_out.failGathered(false, upTo - off, m_log);
  stop(off + n, n, "Failed to write data to output.");
}

// Moves the source back to the end of the last block passed; a short block
// is the one whose read met the end of the source.
bool GatheredCopy::giveBack(uint32_t upTo, uint32_t lastBlock) {
  return m_src._unread(m_got - upTo, lastBlock < kBlock, &m_quiet);
}

bool GatheredCopy::stop(uint32_t upTo, uint32_t lastBlock, const char* text) {
  fio::logError(m_log, text);
  giveBack(upTo, lastBlock);
  return false;
}

int _vnDataSource::copyToOutputGathered(_vnOutput& out, uint64_t* count, _vnIoParams& io,
                                        uint32_t reserved, LogBase* log) {
  // The decode stage changes the blocks in place, which a failed write could
  // not take back; such copies keep the block-by-block loop.
  if (m_decodeStage || io.isSocketParams || !_canUnread() || !out.gathersWrites()) return -1;
  const int64_t outPos = out._getPosition();
  if (outPos < 0) return -1;
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kBatchSize]);
  if (!buf) return -1;
  return GatheredCopy(*this, out, count, io, log, buf.get(), outPos).run(reserved);
}

}  // namespace varnok
