// Bandwidth throttling (bytes per second over a five-second window of
// one-second buckets) and the transfer-rate monitor of one direction.
#pragma once

#include <cstdint>

namespace varnok {

class LogBase;
class ProgressMonitor;

class BandwidthThrottle {
 public:
  BandwidthThrottle() = default;
  virtual ~BandwidthThrottle() = default;

  void setLimit(int bytesPerSec) { m_limit = bytesPerSec > 0 ? bytesPerSec : 0; }
  int64_t limit() const { return m_limit; }
  // Sleeps as long as the limit asks before n more bytes move; true when
  // the application aborted the wait.
  bool throttle(uint32_t n, ProgressMonitor* pm, LogBase& log);
  // Corrects the bytes charged to the current bucket.
  void adjust(int64_t delta);
  // Bytes per second over the window; also the window's total and oldest start.
  int64_t recentBytes(int64_t& total, uint32_t& oldest);

 private:
  struct Bucket {
    uint32_t start = 0;
    int64_t bytes = 0;
  };
  void emptyAll();
  Bucket m_buckets[5];
  int m_current = 0;
  int64_t m_limit = 0;
};

class PerformanceMon {
 public:
  explicit PerformanceMon(int direction);
  virtual ~PerformanceMon() = default;

  void resetPerformanceMon();
  void beginPerformanceChunk();
  void updatePerformance(uint64_t n, ProgressMonitor* pm, LogBase& log);
  void endPerformanceChunk(ProgressMonitor* pm, LogBase& log);
  // The most recently computed rate in bytes per second.
  uint64_t bytesPerSec() const { return m_lastRate; }

 private:
  uint64_t computeRate(uint32_t now) const;
  uint64_t m_finishedMs = 0;
  uint64_t m_finishedBytes = 0;
  uint32_t m_chunkStart = 0;
  uint64_t m_chunkBytes = 0;
  uint32_t m_lastEventTick = 0;
  uint64_t m_lastBytes = 0;
  uint64_t m_lastRate = 0;
  int m_direction = 0;
};

}  // namespace varnok
