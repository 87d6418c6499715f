/*
 * Runs queued tasks on detached worker threads that one detached manager thread creates, feeds and
 * retires. queueTask puts a task on the waiting list and wakes the manager, dispatchNextTask hands
 * it to an idle or new worker, and that worker runs it and wakes the manager again. The pool's
 * lock guards the task and worker lists, each worker's lock guards its task pointer, and
 * g_poolLifetime guards the global pool pointer. Tasks and workers are reference counted, so
 * dropping one from a list does not free it while another holder remains. The manager tears the
 * pool down as its loop ends, and finalizeThreadPool asks for that and waits.
 */
#include "core/thread_pool.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "core/cls_task.h"
#include "core/logger.h"
#include "core/os_helpers.h"
#include "core/xstring.h"
#include "platform/ticks.h"

namespace varnok {

namespace {

// Process-wide pool state.
_vnThreadPool* g_pool = nullptr;
// Set once the manager thread has been launched, and cleared after the pool is destroyed. It
// therefore outlives g_pool during a teardown.
std::atomic<bool> g_created{false};
// Claimed by compare-and-exchange in getThreadPool, so that one caller builds the pool while the
// others wait for the flag to drop.
std::atomic<bool> g_initializing{false};
// Up while finalizeThreadPool does its work; getThreadPool creates no pool in that time.
std::atomic<bool> g_finalizing{false};
std::atomic<bool> g_destroying{false};
// The manager thread is detached and cannot be joined, so finalizeThreadPool polls this flag to
// learn that it has ended.
std::atomic<bool> g_managerRunning{false};
// Read when a new worker is about to be created, so a change takes effect at the next dispatch
// that finds no idle worker.
std::atomic<int> g_maxThreads{100};

// Guards the pool pointer against the pool being destroyed while a worker
// that has just finished an item wakes the manager.
std::mutex g_poolLifetime;

// The pool log: its path (null when off) and the lock serialising appends.
std::mutex g_logLock;
// Owned here and touched only under g_logLock.
std::string* g_logPath = nullptr;

void logLine(int threadNumber, const char* message) {
  writeThreadPoolLog(threadNumber, message, nullptr);
}

void logNameUint(const char* name, uint32_t v) {
  threadPoolLogNameUint(0, name, v);
}

uint32_t tickNow() {
  return platform::GetTickCount();
}

// Both the manager and finalizeThreadPool call this. The exchange lets one caller in at a time,
// and a later one finds g_pool null and has nothing to delete.
void destroyThreadPool() {
  if (g_destroying.exchange(true)) return;
  _vnThreadPool* pool = nullptr;
  {
    // The lock covers only the pointer swap. Workers take the same lock in poolExists and
    // notifyManager, so holding it through shutdown, which waits for workers, would stall them.
    std::lock_guard<std::mutex> guard(g_poolLifetime);
    pool = g_pool;
    g_pool = nullptr;
  }
  if (pool) {
    pool->shutdown();
    delete pool;
  }
  g_destroying = false;
}

// Wakes the manager so that it looks for more work.
void notifyManager() {
  std::lock_guard<std::mutex> guard(g_poolLifetime);
  if (!g_pool || !g_pool->isValid() || !g_pool->m_managerSemaphore) return;
  LogNull nullLog;
  g_pool->m_managerSemaphore->giveGreenLight(nullLog);
}

// Workers ask this on each turn of their loop and end themselves once the pointer has been
// withdrawn.
bool poolExists() {
  std::lock_guard<std::mutex> guard(g_poolLifetime);
  return g_pool != nullptr;
}

}  // namespace

// ---- the pool log ----

bool _vnThreadPoolLogFile::logError(const char* text) {
  std::string line = "Error: ";
  line += text ? text : "";
  writeThreadPoolLog(m_threadNumber, line.c_str(), nullptr);
  return true;
}

bool _vnThreadPoolLogFile::logInfo(const char* text) {
  std::string line = "Info: ";
  line += text ? text : "";
  writeThreadPoolLog(m_threadNumber, line.c_str(), nullptr);
  return true;
}

bool _vnThreadPoolLogFile::logXml(const char* text) {
  std::string line = "Xml: ";
  line += text ? text : "";
  writeThreadPoolLog(m_threadNumber, line.c_str(), nullptr);
  return true;
}

bool _vnThreadPoolLogFile::logData(const char* name, const char* value) {
  threadPoolLogNameValue(m_threadNumber, name, value);
  return true;
}

// A path that is empty after trimming turns the log off.
void setThreadPoolLogPath(XString& path) {
  StringBuffer trimmed;
  appendTrimmedText(path.getUtf8(), trimmed);
  std::lock_guard<std::mutex> guard(g_logLock);
  if (trimmed.getSize() == 0) {
    delete g_logPath;
    g_logPath = nullptr;
    return;
  }
  if (!g_logPath) g_logPath = new (std::nothrow) std::string();
  if (g_logPath) *g_logPath = trimmed.getString();
}

void getThreadPoolLogPath(XString& out) {
  std::lock_guard<std::mutex> guard(g_logLock);
  out.setFromUtf8(g_logPath ? g_logPath->c_str() : "");
}

// Lets _vnThread::log return before it locks the worker and copies the task's user data. g_logLock
// is not recursive, so this must not be called with it held.
bool threadPoolLogEnabled() {
  std::lock_guard<std::mutex> guard(g_logLock);
  return g_logPath != nullptr;
}

namespace {

// Local time as YYYY-MM-DDThh:mm:ss.mmm (no zone offset).
void localTimestamp(char* out, unsigned size) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // The 16-bit copies match the %w fields, which are filled through pointers. tm counts years from
  // 1900 and months from 0, hence the additions.
  const uint16_t year = static_cast<uint16_t>(local.tm_year + 1900);
  const uint16_t month = static_cast<uint16_t>(local.tm_mon + 1);
  const uint16_t day = static_cast<uint16_t>(local.tm_mday);
  const uint16_t hour = static_cast<uint16_t>(local.tm_hour);
  const uint16_t minute = static_cast<uint16_t>(local.tm_min);
  const uint16_t second = static_cast<uint16_t>(local.tm_sec);
  // Nanoseconds are cut, not rounded, to milliseconds: 987654321 becomes 987.
  const uint16_t ms = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  formatToBuffer7(out, size, "%04w-%02w-%02wT%02w:%02w:%02w.%03w", &year, &month, &day, &hour,
                  &minute, &second, &ms);
}

}  // namespace

void writeThreadPoolLog(int threadNumber, const char* message, const char* detail) {
  if (!message) return;
  // Held until the file is closed, so that lines from different threads do not mix and the path
  // cannot be deleted while it is in use.
  std::lock_guard<std::mutex> guard(g_logLock);
  if (!g_logPath) return;
  // The stamp takes 23 characters and a NUL, which leaves room to spare.
  char stamp[40];
  localTimestamp(stamp, sizeof stamp);
  FILE* f = openFileWithFallbacks(g_logPath->c_str(), "a");
  if (!f) return;
  // Number 0 marks lines of the pool itself. Thread 3 with the message Starting and the detail
  // job7 gives the stamp, then Thread 3: Starting (job7).
  if (threadNumber != 0)
    std::fprintf(f, "%s Thread %d: %s", stamp, threadNumber, message);
  else
    std::fprintf(f, "%s ThreadPool: %s", stamp, message);
  if (detail) std::fprintf(f, " (%s)", detail);
  std::fputc('\n', f);
  std::fclose(f);
}

void threadPoolLogNameValue(int threadNumber, const char* name, const char* value) {
  std::string line = name ? name : "";
  line += ": ";
  line += value ? value : "";
  writeThreadPoolLog(threadNumber, line.c_str(), nullptr);
}

void threadPoolLogNameUint(int threadNumber, const char* name, uint32_t value) {
  threadPoolLogNameValue(threadNumber, name, std::to_string(value).c_str());
}

int getThreadPoolMaxThreads() {
  return g_maxThreads;
}

// Clamped to 1..500, so 0 becomes 1 and 900 becomes 500. Lowering the limit stops no existing
// worker; it only keeps dispatchNextTask from adding more.
void setThreadPoolMaxThreads(int n) {
  g_maxThreads = n < 1 ? 1 : n > 500 ? 500 : n;
}

bool threadPoolFinalizing() {
  return g_finalizing;
}

// ---- worker threads ----

_vnThread::_vnThread(int number) : m_number(number) {}

// Reached when both references taken in createWorkerThread are gone, the pool's and the worker
// procedure's.
_vnThread::~_vnThread() {
  if (!isValid()) return;
  m_state = kDestroyed;
  delete m_semaphore;
  m_semaphore = nullptr;
  if (m_task && m_task->isValidObject()) m_task->decRefCount();
  m_task = nullptr;
  m_magic = 0;
}

void _vnThread::log(const char* message) {
  if (!threadPoolLogEnabled()) return;
  // The task's lock is taken only after this worker's lock is left, so no
  // lock order runs from a worker to a task.
  _clsTaskBase* task = nullptr;
  {
    CritSecExitor lock(this);
    task = m_task && m_task->isValidTask() ? m_task : nullptr;
    // This extra reference keeps the task alive after the lock is left, even if the worker drops
    // it meanwhile.
    if (task) task->incRefCount();
  }
  XString detail;
  if (task) {
    task->getUserDataCopy(detail);
    task->decRefCount();
  }
  writeThreadPoolLog(m_number, message, detail.isEmpty() ? nullptr : detail.getUtf8());
}

// Goes through log, so the line also carries the user data of the task being held, which
// threadPoolLogNameValue does not add.
void _vnThread::logNameValue(const char* name, const char* value) {
  std::string line = name;
  line += ": ";
  line += value ? value : "";
  log(line.c_str());
}

bool _vnThread::holdsTask() {
  CritSecExitor lock(this);
  return m_task != nullptr && m_task->isValidTask();
}

bool _vnThread::wake() {
  if (!isValid()) return false;
  if (!m_semaphore) {
    logLine(0, "No semaphore to give green light.");
    return false;
  }
  LogNull nullLog;
  return m_semaphore->giveGreenLight(nullLog);
}

// Only sets the flag. A waiting worker sees it when its one-second wait ends, so callers follow up
// with wake to make it react at once.
void _vnThread::requestExit() {
  m_exitRequested = true;
}

// On success the reference that queueTask took passes to this worker, and runTask releases it at
// the end. The task is stored before the wake-up, so that the worker finds it when the green light
// arrives.
bool _vnThread::assignTask(_clsTaskBase* task) {
  if (!isValid() || !m_semaphore || !task || !task->isValidTask()) return false;
  {
    CritSecExitor lock(this);
    if (m_task) {
      task->decRefCount();
      logLine(0, "Task already exists!");
      return false;
    }
    m_task = task;
  }
  if (!wake()) {
    logLine(0, "Failed to give green light.");
    return false;
  }
  return true;
}

// The pointer stays in m_task although the worker now uses it. holdsTask thus remains true while
// the task runs, which dispatchNextTask and waitForRunningTasks rely on.
_clsTaskBase* _vnThread::takeTask() {
  CritSecExitor lock(this);
  return m_task;
}

// Runs the held item and drops it (the worker's reference is released).
void _vnThread::runTask(_clsTaskBase* task) {
  if (!task->isValidTask()) {
    CritSecExitor lock(this);
    m_task = nullptr;
    return;
  }
  const int status = task->getStatusCode();
  // Only a task in the queued state is run, which is why queueTask sets that status. A task
  // canceled between dispatch and this point is skipped.
  if (status != _clsTaskBase::kQueued || task->isCanceled()) {
    XString text;
    task->getStatusText(text);
    logNameValue("cannotRunTaskInState", text.getUtf8());
    // The cancel flag can be up while the status still says queued; this brings the status into
    // line with it.
    if (task->isCanceled() && status != _clsTaskBase::kCanceled)
      task->setStatus("canceled", _clsTaskBase::kCanceled);
  } else {
    log("Calling task function...");
    m_state = kRunning;
    if (task->isValidTask()) {
      task->runTask(nullptr);
      XString text;
      task->getStatusText(text);
      logNameValue("taskStatus", text.getUtf8());
    } else {
      log("Internal error: Task object already deleted.");
    }
    uint32_t end = tickNow();
    // In stopIdleThread 0 means that no task has finished yet, so a tick count that happens to be
    // 0 is stored as 1.
    m_lastTaskEnd = end ? end : 1;
  }
  {
    CritSecExitor lock(this);
    m_task = nullptr;
  }
  // Released only after m_task is cleared, because this may be the last reference, and log and
  // holdsTask would otherwise follow a dead pointer.
  task->decRefCount();
}

void _vnThread::run() {
  log("Thread loop starting...");
  // createWorkerThread polls this flag before it returns the worker.
  m_started = true;
  if (!m_semaphore) {
    m_state = kStopped;
    return;
  }
  LogNull nullLog;
  while (!m_exitRequested) {
    if (!poolExists()) {
      log("The threadPool thread is gone...");
      m_exitRequested = true;
      break;
    }
    log("Waiting for green light...");
    m_state = kWaiting;
    bool timedOut = false;
    // The wait is limited to one second so that the exit flag and the pool's existence are checked
    // again even if no green light comes.
    const bool ok = m_semaphore->waitForGreenLight(1000, timedOut, nullLog);
    if (!isValid()) return;
    m_state = kAwake;
    if (!ok && timedOut) continue;
    // A wait that fails for a reason other than the time-out ends this worker; a task already
    // assigned is then canceled below instead of being run.
    if (!ok) m_exitRequested = true;
    _clsTaskBase* task = takeTask();
    if (m_exitRequested) {
      log("Noticed exit-thread signal.");
      if (task && task->isValidTask()) {
        log("Canceled task because thread has been told to exit.");
        task->setStatus("canceled", _clsTaskBase::kCanceled);
        {
          CritSecExitor lock(this);
          m_task = nullptr;
        }
        task->decRefCount();
      }
      break;
    }
    // A green light can arrive without a task, so the worker just goes back to waiting.
    if (!task) {
      log("Received green light, but there is nothing to do...");
      continue;
    }
    runTask(task);
    if (m_exitRequested) {
      log("Noticed exit-thread signal.");
      break;
    }
    // Idle before the manager hears of it, so that its next dispatch finds
    // this worker free.
    m_state = kWaiting;
    notifyManager();
  }
  m_state = kStopped;
  log("Exiting thread procedure.");
  m_exited = true;
}

// ---- the pool ----

_vnThreadPool::_vnThreadPool() : m_log(0) {}

_vnThreadPool::~_vnThreadPool() {
  if (!isValid()) return;
  delete m_managerSemaphore;
  m_managerSemaphore = nullptr;
  // After shutdown both lists are empty. These loops release what is left when a pool is deleted
  // without it.
  for (_clsTaskBase* t : m_waiting) t->decRefCount();
  m_waiting.clear();
  for (_vnThread* w : m_threads) w->decRefCount();
  m_threads.clear();
  m_magic = 0;
}

bool _vnThreadPool::queueTask(_clsTaskBase* task, LogBase& log) {
  if (!isValid() || !task || !task->isValidObject()) return false;
  if (!m_managerSemaphore) {
    log.logError("No semaphore for queueing task on thread pool.");
    return false;
  }
  // Held to the end, so the manager cannot take the task off the list before its status is set and
  // the list's reference is taken.
  CritSecExitor lock(this);
  try {
    m_waiting.push_back(task);
  } catch (...) {
    return false;
  }
  task->setStatus("queued", _clsTaskBase::kQueued);
  task->incRefCount();
  if (!m_managerSemaphore->giveGreenLight(log)) {
    log.logError("Failed to give the green light to the thread pool thread.");
    return false;
  }
  return true;
}

bool _vnThreadPool::hasWaitingTasks() {
  CritSecExitor lock(this);
  return !m_waiting.empty();
}

// dispatchNextTask calls this with the pool's lock held, which also protects m_nextThreadNumber.
// The new worker is returned without being added to m_threads; the caller does that.
_vnThread* _vnThreadPool::createWorkerThread() {
  logLine(0, "Creating worker thread...");
  const int number = m_nextThreadNumber++;
  auto* w = new (std::nothrow) _vnThread(number);
  if (w) {
    w->incRefCount();  // the pool's reference
    threadPoolLogNameUint(0, "New thread.", static_cast<uint32_t>(number));
    LogNull nullLog;
    w->m_semaphore = _vnSemaphore::createNewObject(0, nullLog);
    if (!w->m_semaphore) {
      logLine(0, "Failed to create semaphore.");
      w->decRefCount();
      w = nullptr;
    }
  }
  if (!w) {
    logLine(0, "Failed to create worker thread object.");
    return nullptr;
  }
  w->incRefCount();  // the worker procedure's reference, released as it ends
  try {
    std::thread([w] {
      w->run();
      w->decRefCount();
    }).detach();
  } catch (...) {
    logLine(0, "Failed to start worker thread.");
    // The procedure never ran, so its reference is dropped here along with the pool's.
    w->decRefCount();
    w->decRefCount();
    return nullptr;
  }
  logLine(0, "Waiting for worker thread to start...");
  // Waits for about a second at most and then goes on regardless. The pool's reference keeps w
  // valid for this check even if the procedure has already ended.
  for (int i = 0; i < 1000 && !w->m_started; ++i) sleepMs(1);
  logLine(0, "Worker thread started.");
  return w;
}

// Handles at most one waiting task per call. Started means that the caller should try again, Idle
// and Busy that there is nothing more to do now, and Failed that the manager loop should end.
_vnThreadPool::Dispatch _vnThreadPool::dispatchNextTask() {
  CritSecExitor lock(this);
  // Nothing to hand out: no worker is started for a stale wake-up.
  if (m_waiting.empty()) {
    logLine(0, "No waiting tasks, nothing to do.");
    return Dispatch::Idle;
  }
  _vnThread* worker = nullptr;
  for (_vnThread* w : m_threads) {
    // Both tests matter: a worker that has just been given a task may still be in the waiting
    // state, and one without a task may not have come back to waiting yet.
    if (w && w->isValid() && !w->holdsTask() && w->m_state == _vnThread::kWaiting) {
      logLine(0, "found idle thread.");
      worker = w;
      break;
    }
  }
  if (!worker) {
    // The task stays at the front of the list, and the worker that finishes next wakes the manager
    // to try again.
    if (static_cast<int>(m_threads.size()) >= g_maxThreads) {
      logLine(0, "max number of thread already running.");
      logNameUint("threadPoolSize", static_cast<uint32_t>(g_maxThreads.load()));
      return Dispatch::Busy;
    }
    worker = createWorkerThread();
    if (!worker) {
      logLine(0, "failed to create worker thread.");
      return Dispatch::Failed;
    }
    try {
      m_threads.push_back(worker);
    } catch (...) {
      // The worker is already running, so it is told to exit and woken. Its own reference keeps it
      // alive until its procedure ends.
      worker->requestExit();
      worker->wake();
      worker->decRefCount();
      return Dispatch::Failed;
    }
  }
  _clsTaskBase* task = m_waiting.front();
  m_waiting.pop_front();
  if (!task->isValidTask()) {
    logLine(0, "Internal error: invalid task object.");
    return Dispatch::Failed;
  }
  if (task->isCanceled()) {
    logLine(0, "Task is already canceled, discarding it.");
    task->decRefCount();
    // Reported as Started although nothing runs, so that dispatchAll carries on with the next
    // waiting task.
    return Dispatch::Started;
  }
  logLine(0, "Starting a new task...");
  if (!worker->assignTask(task)) {
    logLine(0, "Failed to start task.");
    return Dispatch::Failed;
  }
  return Dispatch::Started;
}

// Looks from the newest worker back and judges only the first one without a task, so a call
// retires at most one. It runs after each dispatch that reports Started.
void _vnThreadPool::stopIdleThread() {
  CritSecExitor lock(this);
  for (size_t i = m_threads.size(); i-- > 0;) {
    _vnThread* w = m_threads[i];
    if (!w || w->holdsTask()) continue;
    const uint32_t end = w->m_lastTaskEnd;
    // The size is tested before the removal, so at least ten workers remain. The unsigned
    // difference stays right when the tick counter wraps past zero.
    if (end != 0 && tickNow() - end > 60000 && m_threads.size() > 10) {
      logLine(0, "Stopping a thread that has been idle for too long...");
      w->requestExit();
      if (w->m_semaphore && !w->wake()) logLine(0, "Failed to give green light to worker thread.");
      logNameUint("numThreadsLeft", static_cast<uint32_t>(m_threads.size() - 1));
      m_threads.erase(m_threads.begin() + static_cast<long>(i));
      w->decRefCount();
    }
    return;
  }
}

void _vnThreadPool::managerLoop() {
  logLine(0, "---- Starting threadPool thread ----");
  logNameUint("threadPoolSize", static_cast<uint32_t>(g_maxThreads.load()));
  if (!m_managerSemaphore) {
    logLine(0, "Error: No semaphore.");
    return;
  }
  LogNull nullLog;
  bool announce = true;
  // Hands out waiting items while workers can take them. A wake-up can be
  // lost (the semaphore keeps at most nine), so the manager also looks for
  // work after every time-out: no queued item waits longer than one wait.
  auto dispatchAll = [this]() {
    for (;;) {
      const Dispatch d = dispatchNextTask();
      if (d == Dispatch::Failed) return false;
      // Idle and Busy both count as success and send the manager back to its wait.
      if (d != Dispatch::Started) return true;
      stopIdleThread();
    }
  };
  while (!m_shutdownRequested) {
    if (announce) logLine(0, "waiting for green light...");
    if (!m_managerSemaphore) {
      logLine(0, "no thread pool semaphore...");
      return;
    }
    if (!isValid()) return;
    bool timedOut = false;
    const bool ok = m_managerSemaphore->waitForGreenLight(1000, timedOut, nullLog);
    if (!isValid()) return;
    if (!ok && !timedOut) {
      logLine(0, "failed to wait for green light...");
      break;
    }
    // After the first time-out the waiting line is no longer logged, which keeps a quiet pool from
    // adding one every second.
    if (!ok) announce = false;
    if (m_shutdownRequested) {
      logLine(0, "noticed shutdown signal...");
      break;
    }
    // After a time-out the list is checked first, so an idle pool does not log a pointless
    // dispatch each second.
    if ((ok || hasWaitingTasks()) && !dispatchAll()) {
      logLine(0, "error returned from handling new work...");
      break;
    }
  }
  logLine(0, "---- Exiting threadPool thread ----");
  if (isValid()) {
    // This deletes the pool, and with it the object whose method is running. Only globals may be
    // used from here on.
    destroyThreadPool();
    g_created = false;
    g_initializing = false;
  }
}

void _vnThreadPool::waitForRunningTasks(uint32_t timeoutMs) {
  logLine(0, "Waiting for existing tasks to finish...");
  logNameUint("numExistingThreads", static_cast<uint32_t>(m_threads.size()));
  // One start time serves all workers, so the time-out bounds the whole wait and not the wait for
  // each. With a start of 0xFFFFFF00 and a current tick of 0x100, the unsigned difference is
  // 0x200, or 512 ms.
  const uint32_t start = tickNow();
  for (size_t i = m_threads.size(); i-- > 0;) {
    _vnThread* w = m_threads[i];
    if (!w) continue;
    logNameUint("threadIndex", static_cast<uint32_t>(i));
    logNameUint("threadState", static_cast<uint32_t>(w->m_state.load()));
    while (w->holdsTask()) {
      if (tickNow() - start > timeoutMs) return;
      sleepMs(50);
    }
  }
}

void _vnThreadPool::shutdown() {
  CritSecExitor lock(this);
  logLine(0, "Shutting down thread pool...");
  logNameUint("numExistingThreads", static_cast<uint32_t>(m_threads.size()));
  // All workers are told to exit before any is waited for, so they wind down side by side. A
  // running task is not interrupted; its worker sees the flag afterwards.
  for (_vnThread* w : m_threads) {
    w->requestExit();
    w->wake();
  }
  waitForRunningTasks(30000);
  // A worker still busy after the time-out survives this, as its procedure holds a reference of
  // its own.
  for (_vnThread* w : m_threads) w->decRefCount();
  m_threads.clear();
  if (!m_waiting.empty()) {
    logLine(0, "Canceling waiting tasks...");
    logNameUint("numWaitingTasks", static_cast<uint32_t>(m_waiting.size()));
    while (!m_waiting.empty()) {
      _clsTaskBase* t = m_waiting.front();
      m_waiting.pop_front();
      // Marked as canceled besides getting the status, because these tasks never reach a worker
      // that could do either.
      t->markCanceled();
      t->setStatus("canceled", _clsTaskBase::kCanceled);
      t->decRefCount();
    }
  }
  sleepMs(10);
  logLine(0, "Thread pool shutdown complete.");
  m_shutDown = true;
}

// ---- creation and finalisation ----

namespace {

bool startupThreadPool(_vnThreadPool* pool, LogBase& log) {
  LogContextExitor ctx(&log, "startupThreadPool");
  try {
    std::thread([pool] {
      g_managerRunning = true;
      pool->managerLoop();
      // managerLoop may have deleted the pool by now, so nothing after it may touch the pointer.
      g_managerRunning = false;
    }).detach();
  } catch (...) {
    log.logError("Failed to create thread.");
    return false;
  }
  return true;
}

// Waits for about a second, 201 turns of 5 ms. The result is null when the other creator failed,
// so callers must expect that as well as the time-out.
_vnThreadPool* waitForOtherCreator(LogBase& log) {
  for (int i = 0; i < 201; ++i) {
    if (!g_initializing) {
      std::lock_guard<std::mutex> guard(g_poolLifetime);
      return g_pool;
    }
    sleepMs(5);
  }
  log.logError("Gave up waiting for another thread to finish initializing the threadPool thread.");
  return nullptr;
}

}  // namespace

_vnThreadPool* getThreadPool(LogBase& log) {
  {
    std::lock_guard<std::mutex> guard(g_poolLifetime);
    if (g_pool) return g_pool;
  }
  // No pool was found, yet the flag still stands, as it does during a teardown. Creation is
  // refused until managerLoop or finalizeThreadPool clears it.
  if (g_created) {
    if (g_initializing) return waitForOtherCreator(log);
    log.logError("The thread pool must be in the pristine state to be created.");
    return nullptr;
  }
  // The manager clears g_created shortly before its thread ends, so g_managerRunning covers that
  // last stretch.
  if (g_finalizing || g_destroying || g_managerRunning) {
    log.logError("The thread pool must be in the pristine state to be created.");
    return nullptr;
  }
  bool expected = false;
  if (!g_initializing.compare_exchange_strong(expected, true)) return waitForOtherCreator(log);
  auto* pool = new (std::nothrow) _vnThreadPool();
  if (pool) {
    pool->m_managerSemaphore = _vnSemaphore::createNewObject(0, log);
    if (!pool->m_managerSemaphore) {
      log.logError("Failed to create semaphore.");
      delete pool;
      pool = nullptr;
    }
  }
  if (!pool) {
    g_initializing = false;
    return nullptr;
  }
  {
    // Published before g_initializing drops, since waitForOtherCreator reads the pointer as soon
    // as that flag is clear.
    std::lock_guard<std::mutex> guard(g_poolLifetime);
    g_pool = pool;
  }
  if (!startupThreadPool(pool, log)) {
    {
      std::lock_guard<std::mutex> guard(g_poolLifetime);
      g_pool = nullptr;
    }
    delete pool;
    g_created = false;
    g_initializing = false;
    log.logError("Failed to start threadPool thread.");
    return nullptr;
  }
  g_created = true;
  g_initializing = false;
  return pool;
}

void finalizeThreadPool() {
  if (!poolExists() && !g_created && !g_initializing && !g_finalizing && !g_destroying &&
      !g_managerRunning)
    return;
  g_finalizing = true;
  {
    std::lock_guard<std::mutex> guard(g_poolLifetime);
    if (g_pool) {
      g_pool->m_shutdownRequested = true;
      // Wake the manager now rather than at the end of its current wait.
      LogNull nullLog;
      if (g_pool->m_managerSemaphore) g_pool->m_managerSemaphore->giveGreenLight(nullLog);
    }
  }
  // Up to 1100 turns of 30 ms, about 33 seconds, which is longer than the 30 seconds that shutdown
  // may spend waiting for running tasks.
  for (int i = 0; i < 1100 && g_managerRunning; ++i) sleepMs(30);
  // Usually finds g_pool already null, because the manager destroys the pool on its way out.
  destroyThreadPool();
  g_created = false;
  {
    // The path goes last, so that the lines written during the shutdown still reach the log.
    std::lock_guard<std::mutex> guard(g_logLock);
    delete g_logPath;
    g_logPath = nullptr;
  }
  g_finalizing = false;
}

}  // namespace varnok
