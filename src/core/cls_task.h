// Task objects: a task stands for one method call run in the background, a
// task chain runs a list of tasks one after another. Both are work items of
// the thread pool and the public classes of the Python types Task and
// TaskChain.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/progress_event.h"
#include "core/xstring.h"

namespace varnok {

// Task ids come from the process random generator's sequence counter, which
// sits in a higher layer and registers itself at module start (wireSeams);
// until then a task's id is 0.
using TaskIdSource = uint32_t (*)();
void setTaskIdSource(TaskIdSource source);

class _clsTaskBase : public ClsBase {
 public:
  static constexpr uint32_t kTaskStamp = 0xb92a11ce;
  enum Status {
    kEmpty = 1,
    kLoaded = 2,
    kQueued = 3,
    kRunning = 4,
    kCanceled = 5,
    kAborted = 6,
    kCompleted = 7
  };

  _clsTaskBase();
  ~_clsTaskBase() override;

  // The work of the item; the pool passes no log.
  virtual bool runTask(LogBase* log);

  bool isValidTask() const { return m_taskMagic == kTaskStamp && isValidObject(); }
  // Status text and code change together, under the object's lock.
  void setStatus(const char* text, int code);
  int getStatusCode() const { return m_statusCode; }
  void getStatusText(XString& out);
  bool isCanceled() const { return m_canceled; }
  void markCanceled() { m_canceled = true; }
  void getUserDataCopy(XString& out);

  // Members shared by Task and TaskChain.
  bool get_Finished();
  bool get_Inert();
  bool get_Live();
  int get_StatusInt();
  void get_Status(XString& out);
  bool Wait(int timeoutMs);

  // The log name of a status code ("TASK_STATUS_QUEUED").
  static void logTaskStatus(LogBase& log, const char* tag, int code);

  bool m_containedInChain = false;

 protected:
  // The task's lock for a control call's part under it (Cancel's and Wait's log lines): waited
  // for, except while a run holds it for its whole length (RunSynchronously, a chain's run),
  // when `held()` is false at once and the part is left out rather than wait for the run.
  class LogLock {
   public:
    explicit LogLock(_clsTaskBase& t);
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;
    bool held() const { return m_held; }

   private:
    CritSecTryExitor m_lock;
    bool m_held = true;
  };
  // Set while a run holds the lock for its whole length.
  std::atomic<bool> m_runHoldsLock{false};

  // Logs the error text and the "taskState".
  void logNotLoaded(const char* text);
  // Queues a loaded item on the pool.
  bool queueIfLoaded(const char* canceledText, const char* notLoadedText);
  // Runs a loaded item on the calling thread with its own log.
  bool runSynchronously(const char* notLoadedText);

  uint32_t m_taskMagic = kTaskStamp;
  int m_taskId = 0;
  XString m_userData;
  XString m_statusText;
  // Written by the worker under the object's lock, read without it.
  std::atomic<int> m_statusCode{kEmpty};
  std::atomic<bool> m_canceled{false};
};

// One argument or the result of a task's call.
class _vnTaskArg : public VarnokObject {
 public:
  enum Type {
    kVoid = 0,
    kInt = 1,
    kInt64 = 2,
    kULong = 3,
    kBool = 4,
    kString = 5,
    kBytes = 6,
    kObject = 7
  };
  _vnTaskArg() = default;
  ~_vnTaskArg() override;
  _vnTaskArg(const _vnTaskArg&) = delete;
  _vnTaskArg& operator=(const _vnTaskArg&) = delete;

  int m_type = kVoid;
  int32_t m_int = 0;
  void* m_ptr = nullptr;  // XString, DataBuffer or _clsBaseHolder for types 5, 6, 7
};

class ClsTask : public _clsTaskBase {
 public:
  static ClsTask* createNewCls();
  ClsTask();
  ~ClsTask() override;

  bool runTask(LogBase* log) override;

  bool Cancel();
  void ClearProgressLog();
  bool CopyResultBytes(DataBuffer& out);
  bool GetResultBool();
  bool GetResultBytes(DataBuffer& out);
  int GetResultInt();
  bool GetResultString(XString& out);
  bool ProgressInfoName(int index, XString& out);
  bool ProgressInfoValue(int index, XString& out);
  void RemoveProgressInfo(int index);
  bool Run();
  bool RunSynchronously();

  bool get_KeepProgressLog();
  void put_KeepProgressLog(bool b);
  int get_PercentDone();
  int get_ProgressLogSize();
  void get_ResultErrorText(XString& out);
  void get_ResultType(XString& out);
  int get_TaskId();
  bool get_TaskSuccess();
  void get_UserData(XString& out);
  void put_UserData(XString& text);

  // The caller object of the task when its class id matches; a new reference
  // or null.
  ClsBase* GetCallerObject(int classId);
  ClsBase* GetResultObject(int classId);

  // The two per-task flags that can stop a chain with StopOnFailedTask.
  bool m_stopFlagA = false;
  bool m_stopFlagB = true;

 private:
  bool resultBytes(const char* context, DataBuffer& out);

  ClsBase* m_caller = nullptr;  // one reference; no method here sets it
  bool (*m_taskFunction)(ClsBase* caller, ClsTask* task) = nullptr;
  std::vector<_vnTaskArg*> m_args;
  _vnTaskArg m_result;
  XString m_resultErrorText;
  bool m_taskSuccess = false;
  AsyncProgressEvent m_progress;
};

class ClsTaskChain : public _clsTaskBase {
 public:
  static ClsTaskChain* createNewCls();
  ClsTaskChain();
  ~ClsTaskChain() override;

  bool runTask(LogBase* log) override;

  bool Append(ClsTask* task);
  bool Cancel();
  ClsTask* GetTask(int index);
  bool Run();
  bool RunSynchronously();
  int get_NumTasks();
  bool get_StopOnFailedTask();
  void put_StopOnFailedTask(bool b);

 private:
  bool m_stopOnFailedTask = true;
  std::vector<ClsTask*> m_tasks;  // one reference each
  std::atomic<int> m_currentIndex{0};
};

}  // namespace varnok
