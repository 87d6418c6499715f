// Critical sections, scoped locks and the counting semaphore.
//
// A VarnokCritSec is a recursive lock: the owning thread may enter again and
// leaves once per entry. One process-wide switch (set by the UncommonOptions
// keyword "SingleThreaded") turns all locking off for programs that use the
// library from a single thread.
//
// Several objects can stand for one shared lock: a collection whose members
// it hands out (an e-mail bundle and its e-mails) makes its lock a shared one,
// and each member joins it, so that whichever object a thread calls, and
// whichever object locks it as an argument, one lock guards the collection
// and every member. Entering a lock that stands for a shared one enters the
// shared one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/object_mutex.h"

namespace varnok {

class LogBase;
class RefCountedObject;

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

  // From now on this lock stands for a new shared lock, which other objects
  // can join (a collection, whose members lock as it does). Call before any
  // other thread can reach the object; false when memory runs out or it
  // already stands for one.
  bool standForSharedLock();
  // From now on this lock stands for the shared lock that `other` stands for
  // (a member taken into its collection); it holds a reference to it. Call
  // before any other thread can reach this object; false when `other` stands
  // for none, or this one already stands for another.
  bool joinSharedLock(const VarnokCritSec& other);

 private:
  friend class CritSecExitor;
  friend class CritSecTryExitor;
  friend class CritSecPairExitor;
  friend class CritSecSetExitor;
  friend class DocumentExitor;
  friend class DocumentTryExitor;
  friend class DocumentPairExitor;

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
    if (m_as) [[unlikely]]
      return m_as->takeLock();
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
  // takeLock that never waits: Busy when another thread holds the lock.
  enum class TryResult { Entered, Unlocked, Busy };
  TryResult tryTakeLock() {
    if (m_critSecMagic != kStamp) [[unlikely]] {
      damaged();
      return TryResult::Unlocked;
    }
    if (m_as) [[unlikely]]
      return m_as->tryTakeLock();
    if (heldByCaller()) [[unlikely]] {
      ++m_depth;
      return TryResult::Entered;
    }
    if (noLockingSwitch()) [[unlikely]]
      return TryResult::Unlocked;
    if (!m_mutex.try_lock()) return TryResult::Busy;
    m_owner.store(currentThreadTag(), std::memory_order_relaxed);
    m_depth = 1;
    return TryResult::Entered;
  }
  // The leave of a scoped lock that really entered, so the caller holds it.
  void leaveTracked() {
    if (m_critSecMagic != kStamp) [[unlikely]] {
      damaged();
      return;
    }
    if (m_as) [[unlikely]] {
      m_as->leaveTracked();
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
  // The shared lock this one stands for (one reference held), else null; set
  // before the object is shared and kept for its life, so an entry and its
  // leave always reach the same lock.
  VarnokCritSec* m_as = nullptr;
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

// A scoped lock that enters only when the lock is free or already the
// caller's: `busy()` tells that another thread holds it, and `enter()` then
// waits for it (a caller that holds the interpreter lock releases that first).
class CritSecTryExitor {
 public:
  explicit CritSecTryExitor(VarnokCritSec* cs) : m_cs(cs) {
    if (!m_cs) return;
    VarnokCritSec::TryResult r = m_cs->tryTakeLock();
    m_entered = r == VarnokCritSec::TryResult::Entered;
    m_busy = r == VarnokCritSec::TryResult::Busy;
  }
  CritSecTryExitor(const CritSecTryExitor&) = delete;
  CritSecTryExitor& operator=(const CritSecTryExitor&) = delete;
  ~CritSecTryExitor() { leave(); }

  bool busy() const { return m_busy; }
  // Waits for the lock that was busy.
  void enter() {
    if (!m_busy) return;
    m_busy = false;
    m_entered = m_cs->enterTracked();
  }
  void leave() {
    if (m_entered) m_cs->leaveTracked();
    m_entered = false;
  }

 private:
  VarnokCritSec* m_cs = nullptr;
  bool m_entered = false;
  bool m_busy = false;
};

// Holds the locks of two objects for a step that changes both (one object
// takes the other's connection). The caller holds neither when it opens
// this, and never holds one while it waits for the other: it waits for one
// (the lower address first), then only tries the other, and when that is
// busy lets go and starts again from the busy one. So two threads that cross
// (a takes from b while b takes from a) cannot each hold one and wait for
// the other, nor can this block a thread that holds one of them and waits
// for the other (a method of an object whose connection runs through the
// other's). The same object twice, or a null one, is entered once.
class CritSecPairExitor {
 public:
  CritSecPairExitor(VarnokCritSec* a, VarnokCritSec* b) {
    // One object (the common case of the frames that take a pair) and two
    // free locks are entered inline; only a busy second lock leaves it.
    if (a == b || !a || !b) {
      m_first = a ? a : b;
      if (m_first) m_enteredFirst = m_first->enterTracked();
      return;
    }
    if (std::less<VarnokCritSec*>()(b, a)) std::swap(a, b);
    if (!tryBoth(a, b)) [[unlikely]]
      enterAfterBusy(b, a);
  }
  CritSecPairExitor(const CritSecPairExitor&) = delete;
  CritSecPairExitor& operator=(const CritSecPairExitor&) = delete;
  ~CritSecPairExitor() {
    if (m_enteredSecond) m_second->leaveTracked();
    if (m_enteredFirst) m_first->leaveTracked();
  }

 private:
  // Waits for `wait` and tries `other`; false (holding neither) when `other`
  // is busy.
  bool tryBoth(VarnokCritSec* wait, VarnokCritSec* other) {
    const bool entered = wait->enterTracked();
    const VarnokCritSec::TryResult r = other->tryTakeLock();
    if (r == VarnokCritSec::TryResult::Busy) [[unlikely]] {
      if (entered) wait->leaveTracked();
      return false;
    }
    m_first = wait;
    m_second = other;
    m_enteredFirst = entered;
    m_enteredSecond = r == VarnokCritSec::TryResult::Entered;
    return true;
  }
  // After `busy` was found held elsewhere: waits for it, holding nothing of
  // the pair, then tries the other, and so on until both are entered.
  void enterAfterBusy(VarnokCritSec* busy, VarnokCritSec* other);

  VarnokCritSec* m_first = nullptr;
  VarnokCritSec* m_second = nullptr;
  bool m_enteredFirst = false;
  bool m_enteredSecond = false;
};

// CritSecPairExitor for a call over up to four objects (an object, a
// certificate and its key): the locks are entered in address order, waiting
// for one at a time and only trying the rest; when one is busy it lets go of
// all and starts again from the busy one. Null and repeated locks are
// skipped; they are left in reverse order.
class CritSecSetExitor {
 public:
  static constexpr int kMax = 4;
  CritSecSetExitor(VarnokCritSec* a, VarnokCritSec* b, VarnokCritSec* c = nullptr,
                   VarnokCritSec* d = nullptr);
  CritSecSetExitor(const CritSecSetExitor&) = delete;
  CritSecSetExitor& operator=(const CritSecSetExitor&) = delete;
  ~CritSecSetExitor() {
    for (int i = m_count - 1; i >= 0; --i)
      if (m_entered[i]) m_locks[i]->leaveTracked();
  }

 private:
  void leaveAll();

  VarnokCritSec* m_locks[kMax] = {};
  bool m_entered[kMax] = {};
  int m_count = 0;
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
