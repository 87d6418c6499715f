// The mutex behind every object lock: one word, taken and given back inline
// with one atomic instruction each when nobody waits, so an uncontended call
// pays no library call for it. A waiter sleeps in the kernel (futex) and is
// woken by the unlock that sees it; this is the classic three-state mutex
// (0 free, 1 held, 2 held with waiters), which hands over under contention
// the way the C library's default mutex does.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <mutex>
#endif

namespace varnok {

#if defined(__linux__)

class ObjectMutex {
 public:
  ObjectMutex() = default;
  ObjectMutex(const ObjectMutex&) = delete;
  ObjectMutex& operator=(const ObjectMutex&) = delete;

  void lock() {
    int expected = 0;
    if (m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed)) [[likely]]
      return;
    lockContended(expected);
  }

  // Takes the lock only when it is free; never waits.
  bool try_lock() {
    int expected = 0;
    return m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                           std::memory_order_relaxed);
  }

  void unlock() {
    if (m_state.exchange(0, std::memory_order_release) == 2) [[unlikely]]
      wakeOne();
  }

 private:
  // Marks the lock as waited for and sleeps until an unlock hands it over.
  void lockContended(int seen) {
    if (seen != 2) seen = m_state.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
      syscall(SYS_futex, reinterpret_cast<int*>(&m_state), FUTEX_WAIT_PRIVATE, 2, nullptr,
              nullptr, 0);
      seen = m_state.exchange(2, std::memory_order_acquire);
    }
  }
  void wakeOne() {
    syscall(SYS_futex, reinterpret_cast<int*>(&m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
  }

  static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is a plain int");
  std::atomic<int> m_state{0};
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
