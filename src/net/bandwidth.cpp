#include "net/bandwidth.h"

#include <string>

#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/progress_monitor.h"
#include "platform/ticks.h"

namespace varnok {

namespace {
constexpr uint32_t kWindowMs = 5000;
constexpr uint32_t kMaxWaitMs = 10000;
constexpr uint32_t kEventIntervalMs = 400;
}  // namespace

void BandwidthThrottle::emptyAll() {
  for (auto& b : m_buckets) b = Bucket{};
}

int64_t BandwidthThrottle::recentBytes(int64_t& total, uint32_t& oldest) {
  total = 0;
  oldest = 0;
  uint32_t now = platform::GetTickCount();
  if (now < kWindowMs) return 0;
  bool haveOldest = false;
  for (auto& b : m_buckets) {
    if (!b.bytes || !b.start) continue;
    if (now - b.start > kWindowMs) {
      b = Bucket{};
      continue;
    }
    total += b.bytes;
    if (!haveOldest || b.start < oldest) oldest = b.start;
    haveOldest = true;
  }
  if (!total || now < oldest) return 0;
  uint32_t span = now - oldest;
  int64_t rate = span ? total * 1000 / span : total * 1000;
  return rate < 20 ? 20 : rate;
}

bool BandwidthThrottle::throttle(uint32_t n, ProgressMonitor* pm, LogBase& log) {
  if (!m_limit || !n) return false;
  int64_t total = 0;
  uint32_t oldest = 0;
  recentBytes(total, oldest);
  uint32_t now = platform::GetTickCount();
  if (now < oldest) {
    emptyAll();
    return false;
  }
  int chosen = -1;
  for (int i = 0; i < 5 && chosen < 0; ++i) {
    Bucket& b = m_buckets[i];
    if (b.start > now) b = Bucket{};
    if (b.start && now - b.start <= 1000) chosen = i;
  }
  for (int i = 0; i < 5 && chosen < 0; ++i) {
    if (!m_buckets[i].start) {
      m_buckets[i].start = now ? now : 1;
      chosen = i;
    }
  }
  if (chosen < 0) {
    emptyAll();
    return false;
  }
  m_buckets[chosen].bytes += n;
  m_current = chosen;
  if (!total) return false;  // the first transfer of a window never waits
  int64_t needMs = (total + n) * 1000 / m_limit;
  int64_t passed = now - oldest;
  if (needMs <= passed) return false;
  uint32_t wait = static_cast<uint32_t>(needMs - passed);
  if (wait > kMaxWaitMs) wait = kMaxWaitMs;
  while (wait) {
    uint32_t step = wait > 50 ? 50 : wait;
    sleepMs(step);
    wait -= step;
    if (log.abortCurrent()) return true;
    if (pm && pm->abortCheck(log)) return true;
  }
  return false;
}

void BandwidthThrottle::adjust(int64_t delta) {
  Bucket& b = m_buckets[m_current];
  b.bytes += delta;
  if (b.bytes < 0) b.bytes = 0;
}

PerformanceMon::PerformanceMon(int direction) : m_direction(direction) { resetPerformanceMon(); }

void PerformanceMon::resetPerformanceMon() {
  m_finishedMs = m_finishedBytes = m_chunkBytes = m_lastBytes = m_lastRate = 0;
  m_lastEventTick = 0;
  m_chunkStart = platform::GetTickCount();
}

void PerformanceMon::beginPerformanceChunk() {
  m_chunkBytes = 0;
  m_lastEventTick = 0;
  m_chunkStart = platform::GetTickCount();
}

uint64_t PerformanceMon::computeRate(uint32_t now) const {
  uint64_t ms = m_finishedMs + (now - m_chunkStart);
  if (!ms) ms = 1;
  return (m_finishedBytes + m_chunkBytes) * 1000 / ms;
}

void PerformanceMon::updatePerformance(uint64_t n, ProgressMonitor* pm, LogBase& log) {
  if (!n) return;
  m_chunkBytes += n;
  uint32_t now = platform::GetTickCount();
  if (now < m_chunkStart || now < m_lastEventTick) {
    resetPerformanceMon();
    return;
  }
  ProgressEvent* sink = pm ? pm->getProgressEvent() : nullptr;
  if (sink) {
    if (now - m_lastEventTick < kEventIntervalMs) return;
    m_lastEventTick = now;
  }
  if (now == m_chunkStart) return;
  uint64_t rate = computeRate(now);
  if (rate > 0xFFFFFFFFull) return;
  uint64_t total = m_finishedBytes + m_chunkBytes;
  if (sink && (total != m_lastBytes || rate != m_lastRate)) {
    bool send = m_direction == 1;
    pm->reportInfo(send ? "SendByteCount" : "RcvByteCount", std::to_string(total).c_str());
    pm->reportInfo(send ? "SendBytesPerSec" : "RcvBytesPerSec", std::to_string(rate).c_str());
  }
  (void)log;
  m_lastBytes = total;
  m_lastRate = rate;
}

void PerformanceMon::endPerformanceChunk(ProgressMonitor* pm, LogBase& log) {
  (void)log;
  if (!pm || !pm->getProgressEvent()) return;
  uint32_t now = platform::GetTickCount();
  if (now < m_chunkStart || now < m_lastEventTick) {
    resetPerformanceMon();
    return;
  }
  m_finishedMs += now - m_chunkStart;
  m_finishedBytes += m_chunkBytes;
  m_chunkBytes = 0;
  m_lastEventTick = 0;
  m_chunkStart = now;
}

}  // namespace varnok
