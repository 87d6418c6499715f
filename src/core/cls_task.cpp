/*
 * Runs method calls as tasks, either on the thread pool or on the calling thread, and runs chains
 * of them in order. Run only queues a loaded item; a worker or RunSynchronously then enters
 * runTask, which moves the status from running to an end state. Status text and code are written
 * under the object's lock, but the code is atomic, so Wait, Cancel and the status properties can
 * read it while a run holds that lock. Cancel asks through flags, which runTask looks at before
 * and after the call. Objects handed out or kept for a run carry their own reference.
 */
#include "core/cls_task.h"

#include <new>

#include "core/os_helpers.h"
#include "core/thread_pool.h"
#include "platform/ticks.h"

namespace varnok {

namespace {

// Indexed by status code minus one, so the order must follow the Status enum, which starts at 1.
const char* const kStatusLogNames[] = {
    "TASK_STATUS_EMPTY",    "TASK_STATUS_LOADED",  "TASK_STATUS_QUEUED",   "TASK_STATUS_RUNNING",
    "TASK_STATUS_CANCELED", "TASK_STATUS_ABORTED", "TASK_STATUS_COMPLETED"};

// Indexed directly by _vnTaskArg::Type, which starts at 0, so the order must match that enum.
const char* const kResultTypeNames[] = {"void", "int",    "int64", "ulong",
                                        "bool", "string", "bytes", "object"};

// Relies on the canceled, aborted and completed codes being neighbours (5 to 7) in the enum.
bool isFinishedStatus(int s) {
  return s >= _clsTaskBase::kCanceled && s <= _clsTaskBase::kCompleted;
}

const char kInvalidTask[] = "Invalid task object";
const char kTaskNotLoaded[] = "A task can only be run when it is in the loaded state.";
const char kChainNotLoaded[] = "A task chain can only be run when it is in the loaded state.";

std::atomic<TaskIdSource> g_taskIdSource{nullptr};

}  // namespace

// The release store pairs with the acquire load in the task constructor, so a thread that sees the
// function also sees what was set up before it was registered.
void setTaskIdSource(TaskIdSource source) {
  g_taskIdSource.store(source, std::memory_order_release);
}

// ---- _clsTaskBase ----

_clsTaskBase::_clsTaskBase() {
  TaskIdSource source = g_taskIdSource.load(std::memory_order_acquire);
  int id = source ? static_cast<int>(source()) : 0;
  // An unsigned value above the int range turns negative in the cast and has its sign flipped:
  // 0xFFFFFFFF becomes -1 and then id 1.
  m_taskId = id < 0 ? -id : id;
  m_statusText.setFromUtf8("empty");
}

_clsTaskBase::~_clsTaskBase() {
  m_taskMagic = 0;
}

// The base has no work of its own, so running it reports failure; Task and TaskChain override
// this.
bool _clsTaskBase::runTask(LogBase*) {
  return false;
}

// The constructor first only tries the lock. If another thread has it, the flag tells a run that
// keeps it to its end, where this gives up, from a short holder, where it waits in enter().
_clsTaskBase::LogLock::LogLock(_clsTaskBase& t) : m_lock(&t) {
  if (!m_lock.busy()) return;
  if (t.m_runHoldsLock.load()) {
    m_held = false;
    return;
  }
  m_lock.enter();
}

namespace {

// Marks a run that holds its task's lock for its whole length.
class RunHoldsLock {
 public:
  // Declared after the lock in its users, so it is destroyed first and the flag drops while the
  // lock is still held.
  explicit RunHoldsLock(std::atomic<bool>& flag) : m_flag(flag) { m_flag.store(true); }
  ~RunHoldsLock() { m_flag.store(false); }
  RunHoldsLock(const RunHoldsLock&) = delete;
  RunHoldsLock& operator=(const RunHoldsLock&) = delete;

 private:
  std::atomic<bool>& m_flag;
};

}  // namespace

// Callers such as ClsTask::runTask already hold this lock, so it has to be one that the same
// thread can enter again.
void _clsTaskBase::setStatus(const char* text, int code) {
  CritSecExitor lock(this);
  m_statusText.setFromUtf8(text);
  m_statusCode = code;
}

void _clsTaskBase::getStatusText(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_statusText);
}

void _clsTaskBase::getUserDataCopy(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_userData);
}

void _clsTaskBase::logTaskStatus(LogBase& log, const char* tag, int code) {
  // Code 3 reads entry 2, TASK_STATUS_QUEUED; a code outside 1 to 7 is logged as a number instead
  // of indexing past the table.
  if (code >= 1 && code <= 7)
    log.logData(tag, kStatusLogNames[code - 1]);
  else
    log.logDataInt(tag, code);
}

bool _clsTaskBase::get_Finished() {
  // An invalid task counts as finished, so a caller that polls until the end does not loop
  // forever.
  if (!isValidTask()) return true;
  return isFinishedStatus(m_statusCode);
}

bool _clsTaskBase::get_Inert() {
  // One read of the atomic serves both comparisons; two reads could straddle a status change made
  // by the worker.
  const int s = m_statusCode;
  return isValidTask() && (s == kEmpty || s == kLoaded);
}

bool _clsTaskBase::get_Live() {
  const int s = m_statusCode;
  return isValidTask() && (s == kQueued || s == kRunning);
}

int _clsTaskBase::get_StatusInt() {
  // An invalid task reports 6 (aborted), which agrees with get_Finished returning true for it.
  return isValidTask() ? m_statusCode.load() : kAborted;
}

void _clsTaskBase::get_Status(XString& out) {
  if (!isValidTask()) {
    out.setFromUtf8(kInvalidTask);
    return;
  }
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Status");
  out.copyFromX(m_statusText);
}

// Polls the status until it is neither queued nor running. A negative timeout means 600000 ms,
// which is ten minutes, and 0 means no limit. True says that the task ended, not that its call
// succeeded; for that there is get_TaskSuccess.
bool _clsTaskBase::Wait(int timeoutMs) {
  if (!isValidTask()) return false;
  // The wait itself holds no lock (the run sets the status under it); the log is written
  // under it once the wait is over.
  uint32_t limit = timeoutMs < 0 ? 600000u : static_cast<uint32_t>(timeoutMs);
  const int initial = m_statusCode;
  int s = initial;
  // A task that is still empty or loaded fails at once, as nothing has been started that could be
  // waited for.
  bool ok = !(s == kEmpty || s == kLoaded);
  uint32_t start = platform::GetTickCount();
  while (ok && ((s = m_statusCode) == kQueued || s == kRunning)) {
    if (limit != 0) {
      const uint32_t now = platform::GetTickCount();
      // With a limit of 5000, a wrap after 3000 ms starts a new full 5000, so the wait can last
      // longer than the limit but does not end early.
      if (now < start) {
        start = now;  // the tick counter wrapped: measure afresh
      } else if (now - start >= limit) {
        ok = false;
        break;
      }
    }
    sleepMs(2);
  }
  LogLock lock(*this);
  // After a timeout a synchronous or chain run may still hold the lock. The result is then
  // returned without log lines, since waiting for the lock would defeat the timeout.
  if (!lock.held()) return ok;
  LogContextExitor ctx(this, "Wait");
  logTaskStatus(m_log, "initialTaskStatus", initial);
  // After a timeout there is no ending status, so just the initial one is logged.
  if (ok) logTaskStatus(m_log, "endingTaskStatus", s);
  logSuccessFailure(ok);
  return ok;
}

void _clsTaskBase::logNotLoaded(const char* text) {
  m_log.logError(text);
  XString state;
  getStatusText(state);
  m_log.logData("taskState", state.getUtf8());
}

bool _clsTaskBase::queueIfLoaded(const char* canceledText, const char* notLoadedText) {
  // Tested before the status, because Cancel also moves a queued task out of the loaded state and
  // the general message would hide the real reason.
  if (m_canceled) {
    m_log.logError(canceledText);
    return false;
  }
  if (m_statusCode != kLoaded) {
    logNotLoaded(notLoadedText);
    return false;
  }
  _vnThreadPool* pool = getThreadPool(m_log);
  if (!pool) {
    m_log.logError("Failed to get thread pool.");
    return false;
  }
  return pool->queueTask(this, m_log);
}

// Holds the task's lock through the whole call, so other methods that need it wait until the run
// ends. The flag set next to it lets Wait and Cancel on other threads return without their log
// lines.
bool _clsTaskBase::runSynchronously(const char* notLoadedText) {
  if (!isValidTask()) return false;
  CritSecExitor lock(this);
  RunHoldsLock marked(m_runHoldsLock);
  LogContextExitor ctx(this, "RunSynchronously");
  bool ok = false;
  if (m_statusCode == kLoaded)
    ok = runTask(&m_log);
  else
    logNotLoaded(notLoadedText);
  logSuccessFailure(ok);
  return ok;
}

// ---- _vnTaskArg ----

_vnTaskArg::~_vnTaskArg() {
  // Deleting needs the real class behind the untyped pointer, so m_type and m_ptr must be set
  // together. The other types keep no owned pointer.
  switch (m_type) {
    case kString:
      VarnokObject::deleteObject(static_cast<XString*>(m_ptr));
      break;
    case kBytes:
      VarnokObject::deleteObject(static_cast<DataBuffer*>(m_ptr));
      break;
    case kObject:
      VarnokObject::deleteObject(static_cast<_clsBaseHolder*>(m_ptr));
      break;
    default:
      break;
  }
  m_ptr = nullptr;
}

// ---- ClsTask ----

ClsTask* ClsTask::createNewCls() {
  return new (std::nothrow) ClsTask();
}

ClsTask::ClsTask() = default;

ClsTask::~ClsTask() {
  // The task owns its arguments and holds one reference on the caller object, and both are given
  // up here.
  for (_vnTaskArg* a : m_args) VarnokObject::deleteObject(a);
  m_args.clear();
  if (m_caller) m_caller->decRefCount();
  m_caller = nullptr;
}

// The return value tells whether the run itself went through, not whether the method succeeded;
// that goes to m_taskSuccess. A task canceled before its start returns true without calling its
// function.
bool ClsTask::runTask(LogBase* log) {
  if (!isValidTask() || !m_caller || !m_caller->isValidObject()) return false;
  if (!m_taskFunction) {
    if (log) log->logError("Internal error -- missing caller object or async function.");
    return false;
  }
  // References for the length of the run.
  incRefCount();
  // The local pointer makes sure that the reference taken here and the one released at the end
  // concern the same object.
  ClsBase* caller = m_caller;
  caller->incRefCount();
  if (log && log->verbose()) log->logInfo("About to call task function...");
  {
    CritSecExitor lock(this);
    // Clears the outcome of an earlier run, so a canceled or still running task does not show an
    // old success.
    m_taskSuccess = false;
  }
  bool result = true;
  if (m_canceled) {
    if (log) log->logInfo("Task already canceled.");
  } else {
    // Set before the call, so that a Cancel arriving during it sees a running task and asks for an
    // abort.
    setStatus("running", kRunning);
    result = m_taskFunction(caller, this);
    // The error text is fetched before the task's lock is taken, so this call into the caller
    // object is not made under it.
    XString text;
    caller->get_LastErrorText(text);
    {
      // The outcome is written under the task's lock, which its readers take, and before
      // the status tells that the task ended.
      CritSecExitor lock(this);
      // A bool result is itself the success value, so a call that returned false counts as failed.
      // For other result types the caller object's record of its last method decides.
      m_taskSuccess = m_result.m_type == _vnTaskArg::kBool ? m_result.m_int != 0
                                                           : caller->m_lastMethodSuccess;
      m_resultErrorText.copyFromX(text);
      // A requested abort gives the aborted status even if the function had already finished its
      // work.
      if (m_progress.m_abortRequested)
        setStatus("aborted", kAborted);
      else
        setStatus("completed", kCompleted);
    }
    // Called after the lock is released and the final status is set, so whatever it triggers finds
    // the task in its end state.
    m_progress.taskCompleted(this);
  }
  // The task's own reference goes last, since dropping it may destroy the task; after that only
  // the local result is used.
  caller->decRefCount();
  decRefCount();
  return result;
}

bool ClsTask::Cancel() {
  if (!isValidTask()) return false;
  // The request takes effect at once, whatever holds the task; its log lines are written
  // under the task's lock.
  const int s = m_statusCode;
  const bool ok = s == kQueued || s == kRunning;
  if (ok) {
    // For a running task this is just a request, which the called method has to notice. A queued
    // task is also marked canceled at once, and runTask then skips its function when a worker
    // reaches it.
    m_progress.m_abortRequested = true;
    if (s == kQueued) {
      m_canceled = true;
      setStatus("canceled", kCanceled);
    }
  }
  LogLock lock(*this);
  if (!lock.held()) return ok;
  LogContextExitor ctx(this, "Cancel");
  logTaskStatus(m_log, "currentTaskStatus", s);
  logSuccessFailure(ok);
  return ok;
}

void ClsTask::ClearProgressLog() {
  m_progress.clearProgressLog();
}

bool ClsTask::resultBytes(const char* context, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, context);
  bool ok = false;
  // The bytes are appended and out is not cleared here, so a caller who wants only the result
  // passes an empty buffer.
  if (m_result.m_type == _vnTaskArg::kBytes && m_result.m_ptr) {
    const auto* db = static_cast<const DataBuffer*>(m_result.m_ptr);
    ok = out.append(db->getData(), db->getSize());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsTask::CopyResultBytes(DataBuffer& out) {
  if (!isValidTask()) return false;
  return resultBytes("CopyResultBytes", out);
}

bool ClsTask::GetResultBytes(DataBuffer& out) {
  if (!isValidTask()) return false;
  return resultBytes("GetResultBytes", out);
}

bool ClsTask::GetResultBool() {
  if (!isValidTask()) return false;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetResultBool");
  // Numbers count as true when not zero, and strings, bytes and objects when they are present,
  // even if empty. The int 7 gives true; void and the 64-bit types give false.
  switch (m_result.m_type) {
    case _vnTaskArg::kInt:
    case _vnTaskArg::kBool:
      return m_result.m_int != 0;
    case _vnTaskArg::kString:
    case _vnTaskArg::kBytes:
    case _vnTaskArg::kObject:
      return m_result.m_ptr != nullptr;
    default:
      return false;
  }
}

int ClsTask::GetResultInt() {
  if (!isValidTask()) return 0;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetResultInt");
  // No conversion takes place: a bool result of true gives 0 here.
  return m_result.m_type == _vnTaskArg::kInt ? m_result.m_int : 0;
}

bool ClsTask::GetResultString(XString& out) {
  out.clear();
  if (!isValidTask()) {
    out.setFromUtf8(kInvalidTask);
    return true;
  }
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetResultString");
  const bool ok = m_result.m_type == _vnTaskArg::kString && m_result.m_ptr;
  if (ok) out.copyFromX(*static_cast<const XString*>(m_result.m_ptr));
  logSuccessFailure(ok);
  return ok;
}

bool ClsTask::ProgressInfoName(int index, XString& out) {
  if (!isValidTask()) {
    out.setFromUtf8(kInvalidTask);
    return false;
  }
  // Progress entries are read without the task's lock, so they can be followed while a synchronous
  // run holds it.
  return m_progress.getProgressInfoName(index, out);
}

bool ClsTask::ProgressInfoValue(int index, XString& out) {
  if (!isValidTask()) {
    out.setFromUtf8(kInvalidTask);
    return false;
  }
  return m_progress.getProgressInfoValue(index, out);
}

void ClsTask::RemoveProgressInfo(int index) {
  m_progress.removeProgressInfo(index);
}

// True means that the task was queued, not that it has run; the outcome is known after Wait or
// once get_Finished is true.
bool ClsTask::Run() {
  if (!isValidTask()) return false;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Run");
  bool ok = false;
  {
    LogContextExitor inner(&m_log, "runTask");
    logTaskStatus(m_log, "initialTaskStatus", m_statusCode);
    ok = queueIfLoaded("This task has already been canceled.", kTaskNotLoaded);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsTask::RunSynchronously() {
  return runSynchronously(kTaskNotLoaded);
}

bool ClsTask::get_KeepProgressLog() {
  return m_progress.m_recordInfo;
}
void ClsTask::put_KeepProgressLog(bool b) {
  m_progress.m_recordInfo = b;
}
int ClsTask::get_PercentDone() {
  // Read without the lock, so polling the percentage does not block on a run.
  return m_progress.m_lastPercent;
}
int ClsTask::get_ProgressLogSize() {
  return m_progress.getProgressLogSize();
}

void ClsTask::get_ResultErrorText(XString& out) {
  if (!isValidTask()) {
    out.setFromUtf8(kInvalidTask);
    return;
  }
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ResultErrorText");
  out.copyFromX(m_resultErrorText);
}

void ClsTask::get_ResultType(XString& out) {
  if (!isValidTask()) {
    out.setFromUtf8(kInvalidTask);
    return;
  }
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ResultType");
  const int t = m_result.m_type;
  // Type 6 gives "bytes"; 0 or a value outside the table gives "void".
  out.setFromUtf8(t >= 1 && t <= 7 ? kResultTypeNames[t] : kResultTypeNames[0]);
}

int ClsTask::get_TaskId() {
  return m_taskId;
}
bool ClsTask::get_TaskSuccess() {
  return m_taskSuccess;
}

void ClsTask::get_UserData(XString& out) {
  if (!isValidTask()) {
    out.setFromUtf8(kInvalidTask);
    return;
  }
  getUserDataCopy(out);
}

void ClsTask::put_UserData(XString& text) {
  CritSecExitor lock(this);
  m_userData.copyFromX(text);
}

ClsBase* ClsTask::GetCallerObject(int classId) {
  if (!isValidTask()) return nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetCallerObject");
  // The id must match exactly, since the pointer comes back as a plain ClsBase and a wrong cast by
  // the receiver would go unnoticed.
  if (!m_caller || !m_caller->isValidObject() || m_caller->m_classId != classId) return nullptr;
  m_caller->incRefCount();
  return m_caller;
}

ClsBase* ClsTask::GetResultObject(int classId) {
  if (!isValidTask()) return nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetResultObject");
  if (m_result.m_type != _vnTaskArg::kObject || !m_result.m_ptr) return nullptr;
  // The result keeps its object inside a holder, which retains its own reference; the one added
  // below belongs to the receiver, who must release it.
  ClsBase* obj = static_cast<_clsBaseHolder*>(m_result.m_ptr)->held();
  if (!obj || !obj->isValidObject() || obj->m_classId != classId) return nullptr;
  obj->incRefCount();
  return obj;
}

// ---- ClsTaskChain ----

ClsTaskChain* ClsTaskChain::createNewCls() {
  return new (std::nothrow) ClsTaskChain();
}

ClsTaskChain::ClsTaskChain() = default;

ClsTaskChain::~ClsTaskChain() {
  // Gives back the reference that Append took on each task.
  for (ClsTask* t : m_tasks) t->decRefCount();
  m_tasks.clear();
}

// Runs the tasks one by one on the current thread, with the chain's lock held throughout, so the
// list cannot change during the loop. A canceled chain returns true, and a stopped one returns
// false.
bool ClsTaskChain::runTask(LogBase* log) {
  if (!isValidTask()) return false;
  CritSecExitor lock(this);
  RunHoldsLock marked(m_runHoldsLock);
  setStatus("running", kRunning);
  for (size_t i = 0; i < m_tasks.size(); ++i) {
    if (m_canceled) {
      if (log) log->logInfo("Task chain already canceled.");
      setStatus("canceled", kCanceled);
      return true;
    }
    // Stored before the task starts, because Cancel uses it from another thread to find the task
    // to stop.
    m_currentIndex = static_cast<int>(i);
    ClsTask* task = m_tasks[i];
    // A task that was canceled before its start returns true, so the chain goes on to the next
    // one.
    if (!task->runTask(log)) {
      if (log) log->logInfo("Task chain internal failure.");
      setStatus("aborted", kAborted);
      return false;
    }
    // Stops only when flag A is set and flag B is cleared. With their defaults, false and true, a
    // task does not stop the chain here.
    if (m_stopOnFailedTask && task->m_stopFlagA && !task->m_stopFlagB) {
      setStatus("aborted", kAborted);
      return false;
    }
  }
  setStatus("completed", kCompleted);
  return true;
}

bool ClsTaskChain::Append(ClsTask* task) {
  if (!isValidTask() || !task || !task->isValidTask()) return false;
  // The task's chain mark is read and set under its lock too.
  CritSecPairExitor lock(this, task);
  LogContextExitor ctx(this, "Append");
  bool ok = false;
  if (task->m_containedInChain) {
    m_log.logError("Task is already contained in a task chain.");
  } else {
    try {
      // push_back can throw, so it comes before the mark and the reference; on failure the task
      // stays unmarked and its count unchanged.
      m_tasks.push_back(task);
      task->m_containedInChain = true;
      task->incRefCount();
      // Appending to a chain that has ended makes it loaded again, and the next run starts from
      // the first task, not from the new one.
      setStatus("loaded", kLoaded);
      ok = true;
    } catch (...) {
    }
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsTaskChain::Cancel() {
  if (!isValidTask()) return false;
  // The current task is found under the chain's lock, or beside the run that holds it (the
  // list cannot change then: Append waits for the run), and canceled with no lock held.
  const int s = m_statusCode;
  bool ok = false;
  ClsTask* current = nullptr;
  if (s == kQueued || s == kRunning) {
    LogLock lock(*this);
    const size_t i = static_cast<size_t>(m_currentIndex.load());
    if (i < m_tasks.size()) {
      current = m_tasks[i];
      // The extra reference keeps the task alive once the lock is released at the end of this
      // block.
      current->incRefCount();
    } else {
      ok = true;
    }
  }
  if (current) {
    // The chain answers with the task's own result, which is false when that task is neither
    // queued nor running.
    ok = current->Cancel();
    current->decRefCount();
  }
  LogLock lock(*this);
  if (!lock.held()) return ok;
  LogContextExitor ctx(this, "Cancel");
  logTaskStatus(m_log, "initialTaskStatus", s);
  logSuccessFailure(ok);
  return ok;
}

ClsTask* ClsTaskChain::GetTask(int index) {
  if (!isValidTask()) return nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetTask");
  ClsTask* task = nullptr;
  if (index >= 0 && static_cast<size_t>(index) < m_tasks.size()) {
    task = m_tasks[static_cast<size_t>(index)];
    // The receiver gets its own reference and must release it; an index out of range gives null.
    task->incRefCount();
  }
  logSuccessFailure(task != nullptr);
  return task;
}

bool ClsTaskChain::Run() {
  if (!isValidTask()) return false;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Run");
  // The chain goes to the pool as a single item, so its tasks share one worker and are not queued
  // separately.
  const bool ok = queueIfLoaded("This task chain has already been canceled.", kChainNotLoaded);
  logSuccessFailure(ok);
  return ok;
}

bool ClsTaskChain::RunSynchronously() {
  return runSynchronously(kChainNotLoaded);
}

int ClsTaskChain::get_NumTasks() {
  if (!isValidTask()) return 0;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "NumTasks");
  return static_cast<int>(m_tasks.size());
}

bool ClsTaskChain::get_StopOnFailedTask() {
  return m_stopOnFailedTask;
}
void ClsTaskChain::put_StopOnFailedTask(bool b) {
  m_stopOnFailedTask = b;
}

}  // namespace varnok
