// The per-call progress monitor: counts work done against an expected
// total, reports rising percentages and heartbeat polls to the call's event
// sink, and answers abort checks (the object's AbortCurrent, the sink's
// abort request, thread-pool finalisation).
#pragma once

#include <cstdint>

#include "core/progress_event.h"
#include "core/varnok_object.h"

namespace varnok {

class LogBase;

class ProgressMonitor : public VarnokObject {
 public:
  ProgressMonitor(ProgressEvent* sink, uint32_t heartbeatMs, uint32_t percentDoneScale,
                  int64_t expectedTotal);
  ~ProgressMonitor() override;
  ProgressMonitor(const ProgressMonitor&) = delete;
  ProgressMonitor& operator=(const ProgressMonitor&) = delete;

  void reinitialize(ProgressEvent* sink, uint32_t heartbeatMs, uint32_t percentDoneScale,
                    int64_t expectedTotal);
  ProgressEvent* getProgressEvent();

  bool consumeProgress(int64_t amount, LogBase& log);
  void consumeProgressNoHeartbeat(int64_t amount, LogBase& log);
  bool consumeProgressUnpaused(int64_t amount, LogBase& log);
  void setAmountConsumed(int64_t amount, bool& abort, LogBase& log);
  void addToTotal(uint32_t amount);
  void progressReset(int64_t newTotal, LogBase& log);
  void consumeRemaining(LogBase& log);
  uint32_t computePercentDone(int64_t consumed, int64_t total) const;
  int64_t amountConsumed() const { return m_consumed64; }
  int64_t amountRemaining() const { return m_totalAmount64 - m_consumed64; }
  bool sinkIsAsync() const { return m_sinkIsAsync; }

  bool abortCheck(LogBase& log);
  bool isAborted(LogBase& log);
  void pollAbort();
  void clearAbort();

  void reportInfo(const char* name, const char* value);
  void reportInfoInt(const char* name, int value);
  void reportInfoInt64(const char* name, int64_t value);
  void reportTextEvent(const char* text);

  bool isValid() const { return isValidObject(); }

  AsyncProgressEvent m_ownEvent;
  bool m_percentPaused = false;
  bool m_noHeartbeat = false;
  bool m_holdBackFinal = false;
  int64_t m_presetConsumed64 = 0;

 private:
  void init(ProgressEvent* sink, uint32_t heartbeatMs, uint32_t percentDoneScale,
            int64_t expectedTotal);
  ProgressEvent* liveSink() const;
  void firePercent(uint32_t percent, bool* abort);

  uint32_t m_lastPercentDone = 0;
  ProgressEvent* m_sink = nullptr;
  bool m_sinkIsAsync = false;
  bool m_aborted = false;
  uint32_t m_lastEventTick = 0;
  int64_t m_totalAmount64 = 0;
  int64_t m_consumed64 = 0;
  uint32_t m_heartbeatMs = 0;
  uint32_t m_percentDoneScale = 100;
  uint32_t m_lastAbortPollTick = 0;
};

// The holder every public method puts on its stack; empty when the call has
// no event sink.
class ProgressMonitorPtr {
 public:
  ProgressMonitorPtr() = default;
  ProgressMonitorPtr(ProgressEvent* sink, uint32_t heartbeatMs, uint32_t percentDoneScale,
                     int64_t expectedTotal);
  ~ProgressMonitorPtr();
  ProgressMonitorPtr(const ProgressMonitorPtr&) = delete;
  ProgressMonitorPtr& operator=(const ProgressMonitorPtr&) = delete;

  ProgressMonitor* getPm();
  void replaceWithOwnSink(uint32_t percentDoneScale, int64_t expectedTotal);
  void reinitialize(ProgressEvent* sink, uint32_t heartbeatMs, uint32_t percentDoneScale,
                    int64_t expectedTotal);
  void progressReset(int64_t newTotal, LogBase& log);
  void consumeRemaining(LogBase& log);
  void clearAbort();
  void requestAbort();
  bool isAborted(LogBase& log);
  bool abortCheck(LogBase& log);

 private:
  void reset();
  ProgressMonitor* m_pm = nullptr;
};

}  // namespace varnok
