// The process-wide pool of worker threads that runs task objects: `Run`
// queues a task, a manager thread hands it to an idle worker (starting a new
// one up to MaxThreads), and the worker calls the task's run operation. The
// pool is made by the first use and lives until finalizeThreadPool. Every
// step can be traced to the file named by the thread-pool log path.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/varnok_object.h"

namespace varnok {

class _clsTaskBase;
class _vnSemaphore;
class XString;

// A log whose every entry becomes one line of the pool log file.
class _vnThreadPoolLogFile : public LogBase {
 public:
  explicit _vnThreadPoolLogFile(int threadNumber = 0) : m_threadNumber(threadNumber) {}
  bool logError(const char* text) override;
  bool logInfo(const char* text) override;
  bool logXml(const char* text) override;
  bool logData(const char* name, const char* value) override;

 private:
  int m_threadNumber;
};

// One worker thread's state, shared by the pool and the thread itself.
class _vnThread : public RefCountedObject {
 public:
  static constexpr uint32_t kStamp = 0x9105d3bb;
  enum State { kNew = 0, kStopped = 1, kDestroyed = 2, kRunning = 3, kWaiting = 4, kAwake = 5 };

  explicit _vnThread(int number);
  ~_vnThread() override;

  bool isValid() const { return m_magic == kStamp; }
  // Hands an item to an idle worker and wakes it; false (the item released)
  // when it is busy or cannot be woken.
  bool assignTask(_clsTaskBase* task);
  bool holdsTask();
  void requestExit();
  bool wake();
  // The worker loop, run on the worker's own thread.
  void run();

  uint32_t m_magic = kStamp;
  _vnSemaphore* m_semaphore = nullptr;
  int m_number;
  std::atomic<bool> m_exitRequested{false};
  std::atomic<bool> m_exited{false};
  std::atomic<bool> m_started{false};
  std::atomic<uint32_t> m_lastTaskEnd{0};
  std::atomic<int> m_state{kNew};

 private:
  void log(const char* message);
  void logNameValue(const char* name, const char* value);
  _clsTaskBase* takeTask();
  void runTask(_clsTaskBase* task);

  _clsTaskBase* m_task = nullptr;  // one reference while held
};

class _vnThreadPool : public VarnokCritSec {
 public:
  static constexpr uint32_t kStamp = 0xdefe2276;

  _vnThreadPool();
  ~_vnThreadPool() override;

  bool isValid() const { return m_magic == kStamp; }
  bool queueTask(_clsTaskBase* task, LogBase& log);
  // The manager loop, run on the manager thread.
  void managerLoop();
  void shutdown();

  uint32_t m_magic = kStamp;
  _vnSemaphore* m_managerSemaphore = nullptr;
  std::atomic<bool> m_shutdownRequested{false};
  bool m_shutDown = false;

 private:
  enum class Dispatch { Started, Idle, Busy, Failed };
  Dispatch dispatchNextTask();
  _vnThread* createWorkerThread();
  void stopIdleThread();
  void waitForRunningTasks(uint32_t timeoutMs);
  bool hasWaitingTasks();

  int m_nextThreadNumber = 1;
  std::vector<_vnThread*> m_threads;    // one reference each
  std::deque<_clsTaskBase*> m_waiting;  // one reference each
  _vnThreadPoolLogFile m_log;
};

// The pool, creating it and its manager thread on first use; null on failure
// (the reason is logged).
_vnThreadPool* getThreadPool(LogBase& log);
// Stops the manager, shuts the pool down and drops the log path and lock.
void finalizeThreadPool();
// True while finalizeThreadPool runs; async calls stop at their next abort
// check.
bool threadPoolFinalizing();

int getThreadPoolMaxThreads();
// Stored within 1 to 500.
void setThreadPoolMaxThreads(int n);

// The pool log file. An empty (trimmed) path switches logging off.
void setThreadPoolLogPath(XString& path);
void getThreadPoolLogPath(XString& out);
bool threadPoolLogEnabled();
void writeThreadPoolLog(int threadNumber, const char* message, const char* detail);
void threadPoolLogNameValue(int threadNumber, const char* name, const char* value);
void threadPoolLogNameUint(int threadNumber, const char* name, uint32_t value);

}  // namespace varnok
