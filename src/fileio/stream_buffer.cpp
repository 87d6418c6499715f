#include "fileio/stream_buffer.h"

#include <chrono>
#include <new>

#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/progress_monitor.h"
#include "fileio/io_params.h"

namespace varnok {

namespace {

constexpr uint32_t kCompactAfter = 500000;
constexpr uint32_t kCompactSmallRest = 8192;
constexpr uint32_t kCompactAlways = 2000000;
constexpr int kMaxPausePasses = 2000;

}  // namespace

// ---------------------------------------------------------------- _vnStreamBuf

_vnStreamBuf* _vnStreamBuf::createStreamBuf() {
  _vnStreamBuf* buf = new (std::nothrow) _vnStreamBuf();
  if (buf) buf->incRefCount();
  return buf;
}

_vnStreamBuf::~_vnStreamBuf() {
  if (m_stamp != kStamp) return;
  clearStamp(m_stamp);
  delete m_semaphore;
  m_semaphore = nullptr;
}

bool _vnStreamBuf::createSemaphore(LogBase& log) {
  if (!isValid()) return false;
  CritSecExitor lock(this);
  if (m_semaphore) return true;
  m_semaphore = _vnSemaphore::createNewObject(0, log);
  return m_semaphore != nullptr;
}

void _vnStreamBuf::setFlowControl(bool on) {
  CritSecExitor lock(this);
  m_flowControl = on;
}

bool _vnStreamBuf::readFromBuffer(uint32_t maxLen, DataBuffer& out) {
  uint32_t size = m_data.getSize();
  if (size == 0 || m_readIndex >= size) {
    m_full = false;
    return true;
  }
  uint32_t available = size - m_readIndex;
  uint32_t n = (maxLen != 0 && available > maxLen) ? maxLen : available;
  if (m_readIndex == 0 && out.getSize() == 0 && n == size) {
    // The reader takes the whole queue: the block moves, nothing is copied.
    out.takeData(m_data);
    m_readIndex = 0;
    m_full = false;
    return true;
  }
  bool ok = out.append(m_data.getData() + m_readIndex, n);
  m_readIndex += n;
  uint32_t rest = available - n;
  if (m_readIndex == size) {
    m_readIndex = 0;
    m_data.clear();
    m_full = false;
  } else if (m_readIndex > kCompactAfter && rest < kCompactSmallRest) {
    m_data.keepTail(rest);
    m_readIndex = 0;
    m_full = false;
  } else if (m_readIndex > kCompactAlways) {
    m_data.keepTail(rest);
    m_readIndex = 0;
  }
  if (m_full && m_data.getSize() - m_readIndex <= kFullThreshold) m_full = false;
  return ok;
}

bool _vnStreamBuf::wakeReader(LogBase& log) {
  // At most one wake-up is ever pending.
  if (!m_readerWaiting || !m_semaphore || m_semaphore->pendingCount() != 0) return false;
  m_semaphore->giveGreenLight(log);
  return true;
}

void _vnStreamBuf::checkFull() {
  if (!m_full && m_data.getSize() - m_readIndex > kFullThreshold) m_full = true;
}

void _vnStreamBuf::afterAppend(LogBase& log) {
  if (!wakeReader(log) && m_flowControl) checkFull();
}

bool _vnStreamBuf::readWait(uint32_t timeoutMs, bool& timedOut, uint32_t maxLen, DataBuffer& out,
                            LogBase& log) {
  timedOut = false;
  if (!isValid()) return false;
  _vnSemaphore* sem = nullptr;
  {
    CritSecExitor lock(this);
    if (m_readerWaiting) {
      log.logError("Error: Another thread is waiting on the same stream data.");
      return false;
    }
    if (m_readIndex < m_data.getSize()) return readFromBuffer(maxLen, out);
    if (timeoutMs == 0) {
      timedOut = true;
      return false;
    }
    if (m_writeClosed) return false;
    if (!m_semaphore) {
      log.logError("No stream buffer semaphore.");
      return false;
    }
    // Raised under the lock: a writer that appends after this point sees it
    // and signals.
    m_readerWaiting = true;
    sem = m_semaphore;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    bool waitTimedOut = false;
    bool woke = left.count() > 0 &&
                sem->waitForGreenLight(static_cast<uint32_t>(left.count()), waitTimedOut, log);
    CritSecExitor lock(this);
    if (m_readIndex < m_data.getSize() || (woke && m_writeClosed)) {
      m_readerWaiting = false;
      return readFromBuffer(maxLen, out);
    }
    if (!woke || m_writeClosed) {
      // Also a wait error: the caller treats it as a time-out.
      m_readerWaiting = false;
      timedOut = !m_writeClosed;
      return false;
    }
    // A stale wake-up from an earlier wait: wait again for the time left.
  }
}

bool _vnStreamBuf::pauseWhileFull(_vnIoParams* io, LogBase& log) {
  ProgressMonitor* pm = io ? io->progressMonitor : nullptr;
  for (int pass = 0; pass < kMaxPausePasses && isFull(); ++pass) {
    if (!pm) {
      sleepMs(1);
      continue;
    }
    sleepWithAbortCheck(1, pm, log);
    if (pm->abortCheck(log)) return false;
  }
  return true;
}

bool _vnStreamBuf::writeBytes(const unsigned char* bytes, uint32_t n, _vnIoParams* io,
                              LogBase& log) {
  if (!bytes || n == 0) return true;
  if (!isValid()) return false;
  bool flowControl;
  {
    CritSecExitor lock(this);
    if (!m_data.append(bytes, n)) {
      log.logError("Failed to append to stream buffer.");
      return false;
    }
    afterAppend(log);
    flowControl = m_flowControl;
  }
  return !flowControl || pauseWhileFull(io, log);
}

bool _vnStreamBuf::writeDb(DataBuffer& source, bool mayTake, _vnIoParams* io, LogBase& log,
                           bool mayPause) {
  if (source.getSize() == 0) return true;
  if (!isValid()) return false;
  bool flowControl;
  {
    CritSecExitor lock(this);
    if (mayTake && m_readIndex >= m_data.getSize()) {
      // A drained queue adopts the writer's block without copying.
      m_data.takeData(source);
      m_readIndex = 0;
      wakeReader(log);
      return true;
    }
    if (!m_data.appendDb(source)) {
      log.logError("Failed to append to stream buffer.");
      return false;
    }
    afterAppend(log);
    flowControl = m_flowControl && mayPause;
  }
  return !flowControl || pauseWhileFull(io, log);
}

void _vnStreamBuf::writeClose(LogBase& log) {
  if (!isValid()) return;
  CritSecExitor lock(this);
  m_writeClosed = true;
  wakeReader(log);
}

bool _vnStreamBuf::isEndOfStream() {
  if (!isValid()) return false;
  CritSecExitor lock(this);
  return m_writeClosed && m_readIndex >= m_data.getSize();
}

bool _vnStreamBuf::hasUnread() {
  if (!isValid()) return false;
  CritSecExitor lock(this);
  return m_data.getSize() != m_readIndex;
}

void _vnStreamBuf::takeAllUnread(DataBuffer& out) {
  if (!isValid()) return;
  CritSecExitor lock(this);
  uint32_t size = m_data.getSize();
  if (m_readIndex < size) {
    if (m_readIndex == 0 && out.getSize() == 0) {
      out.takeData(m_data);
    } else {
      out.append(m_data.getData() + m_readIndex, size - m_readIndex);
    }
  }
  m_data.clear();
  m_readIndex = 0;
  m_full = false;
}

uint32_t _vnStreamBuf::unreadCount() {
  CritSecExitor lock(this);
  return m_data.getSize() - m_readIndex;
}

uint32_t _vnStreamBuf::readIndex() {
  CritSecExitor lock(this);
  return m_readIndex;
}

bool _vnStreamBuf::isFull() {
  CritSecExitor lock(this);
  return m_full;
}

// ---------------------------------------------------------------- _vnStreamBufHolder

_vnStreamBufHolder::~_vnStreamBufHolder() {
  if (!isValid()) return;
  clear();
  clearStamp(m_stamp);
}

_vnStreamBuf* _vnStreamBufHolder::get() {
  if (!isValid()) return nullptr;
  CritSecExitor lock(this);
  if (m_buffer) m_buffer->incRefCount();
  return m_buffer;
}

void _vnStreamBufHolder::release(_vnStreamBuf* buf) {
  if (!isValid() || !buf) return;
  CritSecExitor lock(this);
  // The holder's own reference keeps a held queue alive, so this can only
  // destroy a queue the holder no longer holds.
  buf->decRefCount();
}

void _vnStreamBufHolder::clear() {
  if (!isValid()) return;
  CritSecExitor lock(this);
  _vnStreamBuf* old = m_buffer;
  m_buffer = nullptr;
  if (old) old->decRefCount();
}

_vnStreamBuf* _vnStreamBufHolder::create() {
  if (!isValid()) return nullptr;
  CritSecExitor lock(this);
  clear();
  m_buffer = _vnStreamBuf::createStreamBuf();
  if (m_buffer) m_buffer->incRefCount();
  return m_buffer;
}

bool _vnStreamBufHolder::set(_vnStreamBuf* buf) {
  if (!isValid()) return false;
  CritSecExitor lock(this);
  if (buf == m_buffer) return true;
  clear();
  m_buffer = buf;
  if (buf) buf->incRefCount();
  return true;
}

bool _vnStreamBufHolder::isEmpty() {
  if (!isValid()) return true;
  CritSecExitor lock(this);
  return m_buffer == nullptr;
}

}  // namespace varnok
