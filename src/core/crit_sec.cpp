#include "core/crit_sec.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "core/corruption_hook.h"
#include "core/log_base.h"
#include "core/varnok_object.h"
#include "platform/win_error.h"

namespace varnok {

namespace detail {
std::atomic<bool> g_noLocking{false};
}
using detail::g_noLocking;

namespace {
constexpr uint32_t kErrorTooManyPosts = 298;  // the semaphore is at its maximum count
}  // namespace

void setNoLockingSwitch(bool on) {
  g_noLocking.store(on, std::memory_order_relaxed);
}

VarnokCritSec* VarnokCritSec::createNewObject() {
  return new (std::nothrow) VarnokCritSec();
}

VarnokCritSec::~VarnokCritSec() {
  if (m_as && m_critSecMagic == kStamp) {
    // The shared lock goes with its last object; a thread still inside one of
    // the others keeps it.
    VarnokCritSec* shared = m_as;
    m_as = nullptr;
    clearStamp(m_critSecMagic);
    static_cast<RefCountedObject*>(shared)->decRefCount();
    return;
  }
  if (noLockingSwitch()) return;
  if (m_critSecMagic != kStamp) {
    doNothing();
    return;
  }
  // Wait for a thread still inside to finish before the lock goes away.
  enterCriticalSection();
  clearStamp(m_critSecMagic);
  if (heldByCaller()) {
    m_owner.store(0, std::memory_order_relaxed);
    m_depth = 0;
    m_mutex.unlock();
  }
}

bool VarnokCritSec::standForSharedLock() {
  if (m_as) return false;
  RefCountedObject* shared = new (std::nothrow) RefCountedObject();
  if (!shared) return false;
  shared->incRefCount();
  m_as = shared;
  return true;
}

bool VarnokCritSec::joinSharedLock(const VarnokCritSec& other) {
  if (m_as || !other.m_as) return m_as && m_as == other.m_as;
  static_cast<RefCountedObject*>(other.m_as)->incRefCount();
  m_as = other.m_as;
  return true;
}

bool VarnokCritSec::damaged() {
  doNothing();
  return false;
}

bool VarnokCritSec::enterCriticalSection() {
  if (m_critSecMagic != kStamp) {
    doNothing();
    return false;
  }
  takeLock();
  return true;
}

void VarnokCritSec::leaveCriticalSection() {
  if (m_critSecMagic != kStamp) {
    doNothing();
    return;
  }
  if (m_as) {
    m_as->leaveCriticalSection();
    return;
  }
  // Only a thread that really holds the lock leaves it; a leave that matches an
  // entry made while locking was off does nothing.
  if (!heldByCaller()) return;
  if (--m_depth > 0) return;
  m_owner.store(0, std::memory_order_relaxed);
  m_mutex.unlock();
}

void CritSecPairExitor::enterAfterBusy(VarnokCritSec* busy, VarnokCritSec* other) {
  for (;;) {
    std::this_thread::yield();
    if (tryBoth(busy, other)) return;
    // The other one is held elsewhere now: it is the one waited for next.
    std::swap(busy, other);
  }
}

CritSecSetExitor::CritSecSetExitor(VarnokCritSec* a, VarnokCritSec* b, VarnokCritSec* c,
                                   VarnokCritSec* d) {
  for (VarnokCritSec* cs : {a, b, c, d})
    if (cs && std::find(m_locks, m_locks + m_count, cs) == m_locks + m_count)
      m_locks[m_count++] = cs;
  std::sort(m_locks, m_locks + m_count, std::less<VarnokCritSec*>());
  int wait = 0;  // the lock waited for; the others are only tried
  for (;;) {
    int busy = -1;
    m_entered[wait] = m_locks[wait]->enterTracked();
    for (int i = 0; i < m_count && busy < 0; ++i) {
      if (i == wait) continue;
      const VarnokCritSec::TryResult r = m_locks[i]->tryTakeLock();
      if (r == VarnokCritSec::TryResult::Busy)
        busy = i;
      else
        m_entered[i] = r == VarnokCritSec::TryResult::Entered;
    }
    if (busy < 0) return;
    // One is held elsewhere: wait for it holding nothing of the set.
    leaveAll();
    wait = busy;
    std::this_thread::yield();
  }
}

void CritSecSetExitor::leaveAll() {
  for (int i = m_count - 1; i >= 0; --i) {
    if (m_entered[i]) m_locks[i]->leaveTracked();
    m_entered[i] = false;
  }
}

_vnSemaphore* _vnSemaphore::createNewObject(int initiallySignalled, LogBase& log) {
  std::unique_ptr<_vnSemaphore> sem(new (std::nothrow) _vnSemaphore());
  if (!sem) return nullptr;
  sem->m_handle.reset(new (std::nothrow) OsSemaphore());
  if (!sem->m_handle) {
    platform::SetLastError(platform::ERROR_NOT_ENOUGH_MEMORY);
    log.logLastWindowsError();
    log.logError("Failed to create semaphore.");
    return nullptr;
  }
  int initial = initiallySignalled == 1 ? 1 : 0;
  sem->m_handle->count = initial;
  sem->m_pending.store(initial, std::memory_order_relaxed);
  return sem.release();
}

_vnSemaphore::~_vnSemaphore() {
  if (m_semMagic != kStamp) return;
  m_handle.reset();
  clearStamp(m_semMagic);
}

bool _vnSemaphore::waitForGreenLight(uint32_t milliseconds, bool& timedOut, LogBase& log) {
  if (m_semMagic != kStamp) return false;
  timedOut = false;
  if (!m_handle) {
    log.logError("No semaphore.");
    return false;
  }
  OsSemaphore& os = *m_handle;
  std::unique_lock<std::mutex> lock(os.mutex);
  auto ready = [&os] { return os.count > 0; };
  if (milliseconds == kInfinite) {
    os.cv.wait(lock, ready);
  } else if (!os.cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    timedOut = true;
    return false;
  }
  --os.count;
  m_pending.fetch_sub(1, std::memory_order_relaxed);  // under the mutex, like the release
  return true;
}

bool _vnSemaphore::giveGreenLight(LogBase& log) {
  if (m_semMagic != kStamp) return false;
  if (m_pending.load(std::memory_order_relaxed) > 8) return true;
  if (!m_handle) {
    log.logError("No semaphore.");
    return false;
  }
  OsSemaphore& os = *m_handle;
  {
    std::lock_guard<std::mutex> lock(os.mutex);
    if (os.count >= OsSemaphore::kMaxCount) {
      platform::SetLastError(kErrorTooManyPosts);
      log.logLastWindowsError();
      log.logError("Release semaphore failed.");
      return false;
    }
    ++os.count;
    m_pending.fetch_add(1, std::memory_order_relaxed);
  }
  os.cv.notify_one();
  return true;
}

}  // namespace varnok
