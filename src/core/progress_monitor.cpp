#include "core/progress_monitor.h"

#include <new>

#include "core/log_base.h"
#include "core/thread_pool.h"
#include "platform/ticks.h"

namespace varnok {

namespace {

uint32_t clampScale(uint32_t s) {
  if (s < 10) return 100;
  return s > 100000 ? 100000 : s;
}

uint32_t now() {
  return platform::GetTickCount();
}

}  // namespace

ProgressMonitor::ProgressMonitor(ProgressEvent* sink, uint32_t heartbeatMs,
                                 uint32_t percentDoneScale, int64_t expectedTotal) {
  init(sink, heartbeatMs, percentDoneScale, expectedTotal);
  m_sinkIsAsync = m_sink->m_isAsync;
}

ProgressMonitor::~ProgressMonitor() {
  m_sink = nullptr;
}

void ProgressMonitor::init(ProgressEvent* sink, uint32_t heartbeatMs, uint32_t percentDoneScale,
                           int64_t expectedTotal) {
  m_heartbeatMs = heartbeatMs;
  m_lastPercentDone = 0;
  m_sink = sink ? sink : &m_ownEvent;
  m_aborted = false;
  m_percentPaused = false;
  m_noHeartbeat = false;
  m_holdBackFinal = false;
  m_consumed64 = 0;
  m_presetConsumed64 = 0;
  m_totalAmount64 = expectedTotal < 0 ? 0 : expectedTotal;
  m_lastEventTick = now();
  m_lastAbortPollTick = 0;
  m_percentDoneScale = clampScale(percentDoneScale);
}

void ProgressMonitor::reinitialize(ProgressEvent* sink, uint32_t heartbeatMs,
                                   uint32_t percentDoneScale, int64_t expectedTotal) {
  if (!isValid()) return;
  init(sink, heartbeatMs, percentDoneScale, expectedTotal);
}

ProgressEvent* ProgressMonitor::getProgressEvent() {
  return isValid() ? m_sink : nullptr;
}

ProgressEvent* ProgressMonitor::liveSink() const {
  return m_sink && m_sink->isValidSink() ? m_sink : nullptr;
}

void ProgressMonitor::firePercent(uint32_t percent, bool* abort) {
  ProgressEvent* sink = liveSink();
  if (!sink) return;
  try {
    sink->percentDone(static_cast<int>(percent), abort);
  } catch (...) {
    if (abort) *abort = false;
  }
}

uint32_t ProgressMonitor::computePercentDone(int64_t consumed, int64_t total) const {
  if (!isValid()) return 0;
  if (total <= 0) return m_percentDoneScale;
  while (total > 1000000) {
    total /= 10;
    consumed /= 10;
  }
  return static_cast<uint32_t>(static_cast<int64_t>(m_percentDoneScale) * consumed / total);
}

bool ProgressMonitor::consumeProgress(int64_t amount, LogBase&) {
  if (!isValid()) return false;
  if (amount < 0) amount = 0;
  uint32_t p0 = 0, p1 = 0;
  if (!m_percentPaused && m_totalAmount64 > 0) {
    p0 = computePercentDone(m_consumed64, m_totalAmount64);
    m_consumed64 += amount;
    if (m_consumed64 > m_totalAmount64) m_consumed64 = m_totalAmount64;
    p1 = computePercentDone(m_consumed64, m_totalAmount64);
  }
  if (!liveSink()) return m_aborted;
  bool flag = false;
  if (!m_percentPaused && p1 > p0 && p1 > m_lastPercentDone) {
    m_lastEventTick = now();
    if (!(m_holdBackFinal && p1 == m_percentDoneScale)) {
      m_lastPercentDone = p1;
      firePercent(p1, &flag);
    }
  } else if (!m_noHeartbeat && m_heartbeatMs != 0 && now() - m_lastEventTick > m_heartbeatMs) {
    m_lastAbortPollTick = m_lastEventTick = now();
    try {
      liveSink()->abortPoll(&flag);
    } catch (...) {
      flag = false;
    }
  }
  if (flag) m_aborted = true;
  return m_aborted;
}

void ProgressMonitor::consumeProgressNoHeartbeat(int64_t amount, LogBase& log) {
  if (!isValid() || m_percentPaused || amount < 0) return;
  const bool saved = m_noHeartbeat;
  m_noHeartbeat = true;
  consumeProgress(amount, log);
  m_noHeartbeat = saved;
}

bool ProgressMonitor::consumeProgressUnpaused(int64_t amount, LogBase& log) {
  if (!isValid()) return false;
  const bool saved = m_percentPaused;
  m_percentPaused = false;
  consumeProgress(amount, log);
  m_percentPaused = saved;
  return m_aborted;
}

void ProgressMonitor::setAmountConsumed(int64_t amount, bool& abort, LogBase&) {
  if (!isValid()) return;
  if (amount < 0) amount = 0;
  abort = false;
  const uint32_t p0 = computePercentDone(m_consumed64, m_totalAmount64);
  m_consumed64 = amount > m_totalAmount64 ? m_totalAmount64 : amount;
  const uint32_t p1 = computePercentDone(m_consumed64, m_totalAmount64);
  if (liveSink() && p1 > p0 && p1 > m_lastPercentDone &&
      !(m_holdBackFinal && p1 == m_percentDoneScale)) {
    m_lastPercentDone = p1;
    firePercent(p1, &abort);
    if (abort) m_aborted = true;
  }
}

void ProgressMonitor::addToTotal(uint32_t amount) {
  if (isValid()) m_totalAmount64 += amount;
}

void ProgressMonitor::progressReset(int64_t newTotal, LogBase& log) {
  if (!isValid()) return;
  if (newTotal < 0) newTotal = 0;
  m_consumed64 = 0;
  m_totalAmount64 = newTotal;
  m_aborted = false;
  m_lastPercentDone = 0;
  if (m_presetConsumed64 != 0) {
    int64_t preset = m_presetConsumed64;
    if (preset > newTotal) preset = newTotal;
    if (preset < 0) preset = 0;
    bool dropped = false;
    setAmountConsumed(preset, dropped, log);
  }
}

void ProgressMonitor::consumeRemaining(LogBase& log) {
  if (!isValid()) return;
  const int64_t remaining = m_totalAmount64 - m_consumed64;
  if (remaining > 0) consumeProgressNoHeartbeat(remaining, log);
  if (m_holdBackFinal && liveSink()) {
    m_lastEventTick = now();
    bool ignored = false;
    firePercent(m_percentDoneScale, &ignored);
  }
}

bool ProgressMonitor::abortCheck(LogBase& log) {
  if (!isValid()) return false;
  if (threadPoolFinalizing() && m_sinkIsAsync) {
    log.logInfo("Aborting async method call because the thread pool is being finalized.");
    return true;
  }
  if (log.abortCurrent()) {
    m_aborted = true;
    log.setAbortCurrent(false);
    return true;
  }
  if (m_aborted) return true;
  ProgressEvent* sink = liveSink();
  if (!m_sink) return false;
  if (sink && sink->m_abortRequested) return true;
  if (m_heartbeatMs == 0) return false;
  const uint32_t t = now();
  if (t <= m_lastAbortPollTick) {
    m_lastAbortPollTick = t;
    return false;
  }
  if (t - m_lastAbortPollTick < m_heartbeatMs) return false;
  pollAbort();
  return m_aborted;
}

bool ProgressMonitor::isAborted(LogBase& log) {
  if (!isValid()) {
    log.logError("Invalid ProgressMonitor Object!");
    return true;
  }
  if (log.abortCurrent()) {
    m_aborted = true;
    log.setAbortCurrent(false);
    return true;
  }
  return m_aborted;
}

void ProgressMonitor::pollAbort() {
  if (!isValid()) return;
  m_lastAbortPollTick = m_lastEventTick = now();
  ProgressEvent* sink = liveSink();
  if (m_aborted || !sink) return;
  try {
    sink->abortPoll(&m_aborted);
  } catch (...) {
    m_aborted = false;
  }
}

void ProgressMonitor::clearAbort() {
  m_aborted = false;
  m_ownEvent.m_abortRequested = false;
}

void ProgressMonitor::reportInfo(const char* name, const char* value) {
  if (!isValid() || !name || !value) return;
  fireInfoEvent(liveSink(), name, value);
}

void ProgressMonitor::reportInfoInt(const char* name, int value) {
  reportInfoInt64(name, value);
}

void ProgressMonitor::reportInfoInt64(const char* name, int64_t value) {
  if (!isValid() || !name) return;
  ProgressEvent* sink = liveSink();
  if (!sink) return;
  try {
    sink->infoInt64(name, value);
  } catch (...) {
  }
}

void ProgressMonitor::reportTextEvent(const char* text) {
  if (!isValid() || !text) return;
  ProgressEvent* sink = liveSink();
  if (!sink) return;
  try {
    sink->textEvent(text);
  } catch (...) {
  }
}

// ---- ProgressMonitorPtr ----

ProgressMonitorPtr::ProgressMonitorPtr(ProgressEvent* sink, uint32_t heartbeatMs,
                                       uint32_t percentDoneScale, int64_t expectedTotal) {
  if (expectedTotal < 0) expectedTotal = 0;
  if (!sink) return;
  m_pm = new (std::nothrow) ProgressMonitor(sink, heartbeatMs, percentDoneScale, expectedTotal);
}

ProgressMonitorPtr::~ProgressMonitorPtr() {
  reset();
}

void ProgressMonitorPtr::reset() {
  ProgressMonitor* pm = m_pm;
  m_pm = nullptr;
  VarnokObject::deleteObject(pm);
}

ProgressMonitor* ProgressMonitorPtr::getPm() {
  if (m_pm && !m_pm->isValid()) m_pm = nullptr;
  return m_pm;
}

void ProgressMonitorPtr::replaceWithOwnSink(uint32_t percentDoneScale, int64_t expectedTotal) {
  reset();
  m_pm = new (std::nothrow) ProgressMonitor(nullptr, 100, percentDoneScale, expectedTotal);
}

void ProgressMonitorPtr::reinitialize(ProgressEvent* sink, uint32_t heartbeatMs,
                                      uint32_t percentDoneScale, int64_t expectedTotal) {
  if (ProgressMonitor* pm = getPm())
    pm->reinitialize(sink, heartbeatMs, percentDoneScale, expectedTotal);
}

void ProgressMonitorPtr::progressReset(int64_t newTotal, LogBase& log) {
  if (ProgressMonitor* pm = getPm()) pm->progressReset(newTotal, log);
}

void ProgressMonitorPtr::consumeRemaining(LogBase& log) {
  if (ProgressMonitor* pm = getPm()) pm->consumeRemaining(log);
}

void ProgressMonitorPtr::clearAbort() {
  if (ProgressMonitor* pm = getPm()) pm->clearAbort();
}

void ProgressMonitorPtr::requestAbort() {
  if (ProgressMonitor* pm = getPm()) pm->m_ownEvent.m_abortRequested = true;
}

bool ProgressMonitorPtr::isAborted(LogBase& log) {
  if (ProgressMonitor* pm = getPm()) return pm->isAborted(log);
  if (!log.abortCurrent()) return false;
  log.setAbortCurrent(false);
  return true;
}

bool ProgressMonitorPtr::abortCheck(LogBase& log) {
  if (!m_pm) return isAborted(log);
  if (!m_pm->isValid()) {
    log.logError("Invalid ProgressMonitor Object!");
    return true;
  }
  if (m_pm->isAborted(log)) return true;
  return m_pm->abortCheck(log);
}

}  // namespace varnok
