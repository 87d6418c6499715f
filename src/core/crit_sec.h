// Critical sections, scoped locks and the counting semaphore.
//
// A VarnokCritSec is a recursive lock: the owning thread may enter again and
// leaves once per entry. One process-wide switch (set by the UncommonOptions
// keyword "SingleThreaded") turns all locking off for programs that use the
// library from a single thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/object_mutex.h"

namespace varnok {

class LogBase;

namespace detail {
extern std::atomic<bool> g_noLocking;
}
// The process-wide no-locking switch; false (locking on) at load.
inline bool noLockingSwitch() {
  return detail::g_noLocking.load(std::memory_order_relaxed);
}
void setNoLockingSwitch(bool on);

class VarnokCritSec {
 public:
  static constexpr uint32_t kStamp = 0xcbcb2903;

  VarnokCritSec() = default;
  VarnokCritSec(const VarnokCritSec&) : VarnokCritSec() {}  // a copy gets its own lock
  VarnokCritSec& operator=(const VarnokCritSec&) { return *this; }
  virtual ~VarnokCritSec();

  // A heap lock, null when memory runs out.
  static VarnokCritSec* createNewObject();

  // True when entered (or when locking is switched off); false for a damaged lock.
  bool enterCriticalSection();
  void leaveCriticalSection();

  bool isValidCritSec() const { return m_critSecMagic == kStamp; }

 private:
  friend class CritSecExitor;

  // Enters and reports whether the lock was really taken, so that a scoped lock
  // leaves only what it entered even when the switch changes in between.
  bool enterTracked() {
    if (m_critSecMagic != kStamp) [[unlikely]]
      return damaged();
    return takeLock();
  }
  // enterTracked without the stamp check. The owner re-enters without
  // blocking, whatever the switch says, so that entries made before the
  // switch changed stay balanced.
  bool takeLock() {
    if (heldByCaller()) [[unlikely]] {
      ++m_depth;
      return true;
    }
    if (noLockingSwitch()) [[unlikely]]
      return false;
    m_mutex.lock();
    m_owner.store(currentThreadTag(), std::memory_order_relaxed);
    m_depth = 1;
    return true;
  }
  // The leave of a scoped lock that really entered, so the caller holds it.
  void leaveTracked() {
    if (m_critSecMagic != kStamp) [[unlikely]] {
      damaged();
      return;
    }
    if (--m_depth > 0) [[unlikely]]
      return;
    m_owner.store(0, std::memory_order_relaxed);
    m_mutex.unlock();
  }
  static bool damaged();
  bool heldByCaller() const {
    return m_owner.load(std::memory_order_relaxed) == currentThreadTag();
  }

  uint32_t m_critSecMagic = kStamp;
  // The mutex needs no run-time initialisation, so a lock constructed while
  // locking was off is ready when locking is switched on again.
  ObjectMutex m_mutex;
  std::atomic<uintptr_t> m_owner{0};
  uint32_t m_depth = 0;
};

// Holds a lock for the length of a block. Always a stack object.
class CritSecExitor {
 public:
  static constexpr uint32_t kStamp = 0x7521a004;

  // Inline: every public method enters its object's lock, so the uncontended
  // path stays free of calls beyond the mutex itself.
  explicit CritSecExitor(VarnokCritSec* cs) : m_cs(cs) {
    if (m_cs) m_entered = m_cs->enterTracked();
  }
  explicit CritSecExitor(VarnokCritSec& cs) : CritSecExitor(&cs) {}
  // Locking does not change an object's value, so const members may lock too.
  explicit CritSecExitor(const VarnokCritSec* cs) : CritSecExitor(const_cast<VarnokCritSec*>(cs)) {}
  CritSecExitor(const CritSecExitor&) = delete;
  CritSecExitor& operator=(const CritSecExitor&) = delete;
  ~CritSecExitor() {
    if (m_exitorMagic != kStamp) [[unlikely]] {
      VarnokCritSec::damaged();
      return;
    }
    if (m_cs && m_entered) m_cs->leaveTracked();
    m_cs = nullptr;
    m_exitorMagic = 0;
  }

 private:
  uint32_t m_exitorMagic = kStamp;
  VarnokCritSec* m_cs = nullptr;
  bool m_entered = false;
};

// Counting semaphore used to wake worker threads and waiting readers.
class _vnSemaphore {
 public:
  static constexpr uint32_t kStamp = 0x57cbf2e1;
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;  // wait without a time limit

  // initiallySignalled 1 makes the first wait succeed at once. Null on failure
  // (the reason is logged).
  static _vnSemaphore* createNewObject(int initiallySignalled, LogBase& log);

  _vnSemaphore(const _vnSemaphore&) = delete;
  _vnSemaphore& operator=(const _vnSemaphore&) = delete;
  virtual ~_vnSemaphore();

  // Waits up to `milliseconds` (kInfinite: no limit) for a release.
  bool waitForGreenLight(uint32_t milliseconds, bool& timedOut, LogBase& log);
  // Releases one waiter; while more than 8 releases are pending it only
  // reports success.
  bool giveGreenLight(LogBase& log);

  int pendingCount() const { return m_pending.load(std::memory_order_relaxed); }

 private:
  // The operating-system semaphore: a count under a mutex, woken through a
  // condition variable that waits on the monotonic clock.
  struct OsSemaphore {
    static constexpr int kMaxCount = 500;
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
  };

  _vnSemaphore() = default;

  uint32_t m_semMagic = kStamp;
  std::unique_ptr<OsSemaphore> m_handle;
  std::atomic<int> m_pending{0};
};

}  // namespace varnok
