// The mutex behind every object lock. Taking and giving back a free lock is
// one atomic instruction each, inline, with no library call. Under contention
// waiters queue in the order they came and sleep in the kernel (futex), each on
// its own word. An unlock normally frees the lock and wakes the first waiter to
// compete for it, so a thread that leaves and asks again at once may take it
// first (a busy object keeps its throughput); but once the first waiter has
// waited a millisecond, the unlock hands the lock to it directly, whether it
// runs yet or not. So no thread waits on behind a stream of other threads'
// calls (a Python property read waits for the call in progress and about a
// millisecond more, never for another thread's loop of calls).
//
// Built with the thread sanitizer, the mutex tells its runtime what it does
// (create, lock, try, unlock, destroy), so the runtime orders the threads by
// it and reports a lock-order inversion of two object locks from one run of
// each order, as it would for a std::mutex. Other builds compile none of it.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#define VARNOK_TSAN_LOCKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNOK_TSAN_LOCKS 1
#endif
#endif
#if defined(VARNOK_TSAN_LOCKS)
#include <sanitizer/tsan_interface.h>
#endif

#if !defined(__linux__)
#include <mutex>
#endif

namespace varnok {

#if defined(__linux__)

// The sanitizer's notes on a lock (no code without the sanitizer). A try is
// flagged as one, so a lock held while another is tried orders nothing: the
// pair and set locks, which wait for one lock and only try the others, are
// seen as the ordered takes they are.
namespace tsan {
#if defined(VARNOK_TSAN_LOCKS)
constexpr unsigned kTry = __tsan_mutex_try_lock;
constexpr unsigned kTryFailed = __tsan_mutex_try_lock_failed;
inline void created(void* m) {
  __tsan_mutex_create(m, 0);
}
inline void destroyed(void* m) {
  __tsan_mutex_destroy(m, 0);
}
inline void preLock(void* m, unsigned flags) {
  __tsan_mutex_pre_lock(m, flags);
}
inline void postLock(void* m, unsigned flags) {
  __tsan_mutex_post_lock(m, flags, 0);
}
inline void preUnlock(void* m) {
  __tsan_mutex_pre_unlock(m, 0);
}
inline void postUnlock(void* m) {
  __tsan_mutex_post_unlock(m, 0);
}
#else
constexpr unsigned kTry = 0, kTryFailed = 0;
inline void preLock(void*, unsigned) {}
inline void postLock(void*, unsigned) {}
inline void preUnlock(void*) {}
inline void postUnlock(void*) {}
#endif
}  // namespace tsan

class ObjectMutex {
 public:
#if defined(VARNOK_TSAN_LOCKS)
  ObjectMutex() {
    tsan::created(this);
  }
  ~ObjectMutex() {
    tsan::destroyed(this);
  }
#else
  ObjectMutex() = default;
#endif
  ObjectMutex(const ObjectMutex&) = delete;
  ObjectMutex& operator=(const ObjectMutex&) = delete;

  void lock() {
    tsan::preLock(this, 0);
    uint32_t expected = 0;
    if (!m_state.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                         std::memory_order_relaxed)) [[unlikely]]
      lockContended();
    tsan::postLock(this, 0);
  }

  // Takes the lock only when it is free; never waits.
  bool try_lock() {
    tsan::preLock(this, tsan::kTry);
    uint32_t s = m_state.load(std::memory_order_relaxed);
    while (!(s & kLocked)) {
      if (m_state.compare_exchange_weak(s, s | kLocked, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
        tsan::postLock(this, tsan::kTry);
        return true;
      }
    }
    tsan::postLock(this, tsan::kTry | tsan::kTryFailed);
    return false;
  }

  void unlock() {
    tsan::preUnlock(this);
    uint32_t expected = kLocked;
    if (!m_state.compare_exchange_strong(expected, 0, std::memory_order_release,
                                         std::memory_order_relaxed)) [[unlikely]]
      unlockContended();
    tsan::postUnlock(this);
  }

 private:
  // The state word: held; the waiter queue is being changed; someone waits;
  // the first waiter is awake, competing for the lock; above the flags, a
  // count of the unlocks that passed that awake waiter over.
  static constexpr uint32_t kLocked = 1, kQueueBusy = 2, kWaiters = 4, kFirstAwake = 8;
  static constexpr uint32_t kFlags = 0xff, kPassShift = 8, kPassOne = 1u << kPassShift;
  struct Waiter;

  void lockContended();
  void unlockContended();
  // Holds the queue for a change; returns the state word with kQueueBusy set.
  uint32_t lockQueue();
  void setFirst(Waiter* w);

  std::atomic<uint32_t> m_state{0};
  // The queue, changed under kQueueBusy; the first waiter's arrival is also
  // read without it, by an unlock deciding whether to hand the lock over.
  Waiter* m_head = nullptr;
  Waiter* m_tail = nullptr;
  std::atomic<int64_t> m_firstSince{0};
};

// A number that tells threads apart, read without a library call: on Linux
// the thread pointer is unique to each live thread.
inline uintptr_t currentThreadTag() {
#if defined(__x86_64__)
  uintptr_t tp;
  __asm__("mov %%fs:0, %0" : "=r"(tp));
  return tp;
#else
  return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#endif
}

#else

using ObjectMutex = std::mutex;

inline uintptr_t currentThreadTag() {
  static thread_local char tag;
  return reinterpret_cast<uintptr_t>(&tag);
}

#endif

}  // namespace varnok
