#include "fileio/read_until_match.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "core/data_buffer.h"
#include "core/data_buffer_view.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "core/string_buffer.h"
#include "fileio/cls_stream.h"
#include "fileio/io_params.h"
#include "fileio/view_ops.h"

namespace varnok {

namespace {

// Data beyond this size is set aside, so that only a short tail is searched
// and copied as more arrives.
constexpr uint32_t kSetAsideAbove = 1048600;
constexpr uint32_t kMaxGrownRecvSize = 65536;
constexpr uint32_t kLoggedDataMax = 2000;

uint32_t sourceTimeout(uint32_t timeoutMs) {
  if (timeoutMs == 0) return kRumDefaultTimeout;
  if (timeoutMs == kRumPollTimeout) return 0;
  return timeoutMs;
}

void tellMonitor(_vnIoParams& io, uint64_t n, LogBase& log) {
  if (io.progressMonitor && n > 0) {
    io.progressMonitor->consumeProgressNoHeartbeat(static_cast<int64_t>(n), log);
  }
}

// The source's buffered view; without one the text is logged.
DataBufferView* bufferedOf(ReadUntilMatchSrc& src, const char* missingText, LogBase& log) {
  DataBufferView* view = src.rumGetBuffered();
  if (!view) log.logError(missingText);
  return view;
}

// The first occurrence of either match at or after `from`; false when none.
bool findEither(const DataBuffer& data, uint32_t from, const unsigned char* m1, uint32_t len1,
                const unsigned char* m2, uint32_t len2, uint32_t& pos, uint32_t& len) {
  if (from > data.getSize()) from = data.getSize();
  const unsigned char* base = data.getData();
  uint32_t n = data.getSize() - from;
  const unsigned char* hit = findBytesIn(base + from, n, m1, len1);
  len = len1;
  if (!hit && m2) {
    hit = findBytesIn(base + from, n, m2, len2);
    len = len2;
  }
  if (!hit) return false;
  pos = static_cast<uint32_t>(hit - base);
  return true;
}

// The bytes of a long receive set aside in order, the output holding the
// rest.
class SetAsideParts {
 public:
  bool empty() const { return m_parts.empty(); }

  // Moves the output's block into a new part, keeping a copy of its last
  // `keep` bytes in the output for the next search.
  bool setAside(DataBuffer& out, uint32_t keep) {
    auto part = std::make_unique<DataBuffer>();
    part->takeData(out);
    keep = std::min(keep, part->getSize());
    if (!out.ensureBuffer(part->getCapacity())) return false;
    out.append(part->getData() + part->getSize() - keep, keep);
    part->shorten(keep);
    m_total += part->getSize();
    m_parts.push_back(std::move(part));
    return true;
  }

  // Makes out the concatenation of the parts and out's own bytes; false with
  // the reason in the log (and out emptied) when that cannot be held.
  bool join(DataBuffer& out, LogBase& log) {
    if (m_parts.empty()) return true;
    uint64_t total = m_total + out.getSize();
    DataBuffer joined;
    if (total + 32 > 0xFFFFFFFFull || !joined.ensureBuffer(static_cast<uint32_t>(total + 32))) {
      log.logError("The received data is too large to hold in one buffer.");
      log.logDataInt64("numBytes", static_cast<int64_t>(total));
      out.clear();
      m_parts.clear();
      return false;
    }
    for (auto& part : m_parts) {
      joined.appendDb(*part);
      part.reset();
    }
    m_parts.clear();
    joined.appendDb(out);
    out.takeData(joined);
    return true;
  }

 private:
  std::vector<std::unique_ptr<DataBuffer>> m_parts;
  uint64_t m_total = 0;
};

void logReceived(const DataBuffer& out, LogBase& log) {
  if (!log.verbose() || out.getSize() == 0) return;
  log.logDataInt64("nReceived", out.getSize());
  StringBuffer qp;
  encodeBytesByName("qp", out.getData(), std::min(out.getSize(), kLoggedDataMax), qp);
  log.logDataSb("receivedData", qp);
}

// A failed search hands everything received back to the source's buffer.
bool putBack(DataBufferView& view, SetAsideParts& parts, DataBuffer& out, LogBase& log) {
  if (parts.join(out, log)) view.appendDb(out);
  return false;
}

}  // namespace

namespace {

// Delivers exactly n bytes in pieces, the buffered ones first; what a receive
// brings beyond n goes back to the view. `emptyText` is logged when a
// receive brings nothing.
template <class Deliver>
bool receiveExactly(ReadUntilMatchSrc& src, DataBufferView& view, uint64_t n, uint32_t recvSize,
                    uint32_t timeoutMs, _vnIoParams& io, LogBase& log, const char* emptyText,
                    Deliver deliver) {
  if (n == 0) return true;
  uint32_t buffered = view.getViewSize();
  DataBuffer work;
  if (buffered > n) {
    if (!fio::viewTakeN(view, static_cast<uint32_t>(n), work)) return false;
    tellMonitor(io, n, log);
    return deliver(work);
  }
  if (buffered > 0) {
    if (!fio::viewTakeAll(view, work) || !deliver(work)) return false;
    n -= buffered;
    if (n == 0) {
      tellMonitor(io, buffered, log);
      return true;
    }
  }
  uint32_t timeout = sourceTimeout(timeoutMs);
  bool end = false;
  while (n > 0 && !end) {
    work.clear();
    if (!src.rumReceiveBytes(work, recvSize, timeout, end, io, log)) break;
    uint32_t got = work.getSize();
    if (got == 0) {
      log.logInfo(emptyText);
      break;
    }
    if (got > n) {
      uint32_t owed = static_cast<uint32_t>(n);
      view.append(work.getData() + owed, got - owed);
      work.shorten(got - owed);
      return deliver(work);
    }
    if (!deliver(work)) return false;
    n -= got;
  }
  return n == 0;
}

}  // namespace

bool rumReceiveN(ReadUntilMatchSrc& src, uint32_t n, DataBuffer& out, uint32_t recvSize,
                 uint32_t timeoutMs, _vnIoParams& io, LogBase& log) {
  DataBufferView* view = bufferedOf(src, "No buffer for reading N bytes.", log);
  if (!view) return false;
  return receiveExactly(src, *view, n, recvSize, timeoutMs, io, log, "NumRead = 0",
                        [&out](DataBuffer& piece) { return out.appendDb(piece); });
}

bool rumReceiveNToStream(ReadUntilMatchSrc& src, uint64_t n, ClsStream& sink, uint32_t recvSize,
                         uint32_t timeoutMs, _vnIoParams& io, LogBase& log) {
  DataBufferView* view = bufferedOf(src, "No buffer for reading N bytes.", log);
  if (!view) return false;
  return receiveExactly(src, *view, n, recvSize, timeoutMs, io, log, "num bytes received = 0",
                        [&](DataBuffer& piece) {
                          return sink.writeSinkBytes(piece.getData(), piece.getSize(), io, log);
                        });
}

bool rumReceiveToEndToStream(ReadUntilMatchSrc& src, ClsStream& sink, uint32_t recvSize,
                             uint32_t timeoutMs, _vnIoParams& io, LogBase& log) {
  DataBufferView* view = bufferedOf(src, "No buffer for reading stream to end.", log);
  if (!view) return false;
  DataBuffer work;
  if (!fio::viewTakeAll(*view, work)) return false;
  if (work.getSize() && !sink.writeSinkBytes(work.getData(), work.getSize(), io, log)) {
    return false;
  }
  uint32_t timeout = sourceTimeout(timeoutMs);
  for (;;) {
    work.clear();
    bool end = false;
    if (!src.rumReceiveBytes(work, recvSize, timeout, end, io, log)) {
      // A receive that fails without an abort or a time-out is the peer
      // closing the connection: the data has ended.
      return !(io.checkAbort(&log) || io.isTimedOut());
    }
    if (work.getSize() && !sink.writeSinkBytes(work.getData(), work.getSize(), io, log)) {
      return false;
    }
    if (end || work.getSize() == 0) return true;
  }
}

bool rumReceiveToEnd(ReadUntilMatchSrc& src, DataBuffer& out, uint32_t recvSize, uint32_t timeoutMs,
                     _vnIoParams& io, LogBase& log) {
  DataBufferView* view = bufferedOf(src, "No buffer for reading N bytes.", log);
  if (!view) return false;
  if (!fio::viewTakeAll(*view, out)) return false;
  uint32_t timeout = sourceTimeout(timeoutMs);
  for (;;) {
    uint32_t before = out.getSize();
    bool end = false;
    if (!src.rumReceiveBytes(out, recvSize, timeout, end, io, log)) return true;
    if (end || out.getSize() == before) return true;
  }
}

bool rumReceiveMore(ReadUntilMatchSrc& src, DataBuffer& out, uint32_t recvSize, uint32_t timeoutMs,
                    _vnIoParams& io, LogBase& log) {
  DataBufferView* view = bufferedOf(src, "No buffer for reading bytes.", log);
  if (!view) return false;
  if (view->getViewSize() > 0) return fio::viewTakeAll(*view, out);
  bool end = false;
  return src.rumReceiveBytes(out, recvSize, sourceTimeout(timeoutMs), end, io, log);
}

bool rumReceiveUntilMatchDb(ReadUntilMatchSrc& src, const unsigned char* match1, uint32_t len1,
                            const unsigned char* match2, uint32_t len2, DataBuffer& out,
                            uint32_t recvSize, uint32_t timeoutMs, bool& ended, _vnIoParams& io,
                            LogBase& log) {
  ended = false;
  out.clear();
  DataBufferView* view = bufferedOf(src, "No buffer for reading until match.", log);
  if (!view) return false;
  if (!match2) len2 = 0;
  const uint32_t longest = std::max(len1, len2);

  {
    CritSecExitor viewLock(view);
    uint32_t buffered = view->getViewSize();
    if (buffered > 0) {
      DataBuffer held;
      held.borrowData(view->getViewData(), buffered);
      uint32_t pos = 0;
      uint32_t len = 0;
      if (findEither(held, 0, match1, len1, match2, len2, pos, len)) {
        if (!fio::viewTakeN(*view, pos + len, out)) {
          log.logError("dbReceived.append failed.");
          return false;
        }
        return true;
      }
      if (!fio::viewTakeAll(*view, out)) return false;
    }
  }

  SetAsideParts parts;
  const uint32_t timeout = sourceTimeout(timeoutMs);
  for (;;) {
    if (!src.rumIsConnected(log)) {
      if (log.verbose()) log.logInfo("No longer connected.");
      io.setConnectionClosed();
      return putBack(*view, parts, out, log);
    }
    if (io.isSshChannelEof()) {
      if (log.verbose()) log.logInfo("The EOF has been received on this connection.");
      return putBack(*view, parts, out, log);
    }
    uint32_t before = out.getSize();
    uint32_t searchFrom = before > longest ? before - longest : 0;
    bool end = false;
    bool received = src.rumReceiveBytes(out, recvSize, timeout, end, io, log);
    if (io.hasAnyError()) {
      logReceived(out, log);
      return putBack(*view, parts, out, log);
    }
    uint32_t pos = 0;
    uint32_t len = 0;
    if (findEither(out, searchFrom, match1, len1, match2, len2, pos, len)) {
      uint32_t cut = pos + len;
      if (cut < out.getSize()) view->append(out.getData() + cut, out.getSize() - cut);
      out.shorten(out.getSize() - cut);
      return parts.join(out, log);
    }
    if (!received) {
      log.logError("Failed to receive more bytes.");
      return putBack(*view, parts, out, log);
    }
    if (out.getSize() > kSetAsideAbove && !parts.setAside(out, longest + 2)) {
      log.logError("Failed to set aside received data.");
      return putBack(*view, parts, out, log);
    }
    recvSize = std::max(recvSize, std::min(out.getSize() / 10, kMaxGrownRecvSize));
    if (end) {
      // The data ended before a match: the caller gets everything received,
      // the set-aside parts included.
      ended = true;
      parts.join(out, log);
      return false;
    }
  }
}

bool rumReceiveUntilMatchSb(ReadUntilMatchSrc& src, const StringBuffer& match, StringBuffer& out,
                            uint32_t recvSize, uint32_t timeoutMs, bool& ended, _vnIoParams& io,
                            LogBase& log) {
  out.clearKeepMemory();
  DataBuffer work;
  bool ok = rumReceiveUntilMatchDb(src, reinterpret_cast<const unsigned char*>(match.getString()),
                                   match.getSize(), nullptr, 0, work, recvSize, timeoutMs, ended,
                                   io, log);
  if (work.getSize() > 0) {
    work.appendChar(0);
    out.takeFromDb(work);
  }
  return ok;
}

}  // namespace varnok
