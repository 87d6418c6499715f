#include "core/object_mutex.h"

#if defined(__linux__)

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace varnok {

namespace {

// How long the first waiter waits before an unlock hands it the lock, in the
// nanoseconds of the monotonic clock.
constexpr int64_t kFairAfter = 1000000;

int64_t now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// An unlock that passes an awake first waiter over looks at the clock every
// kClockEvery times (reading it costs more than the rest of the unlock).
constexpr uint32_t kClockEvery = 8;
// Tries before a waiter queues and sleeps (more only add cache traffic that
// slows the holder), and before a thread waiting for the queue yields.
constexpr int kSpins = 40, kQueueSpins = 100;

// A waiter's word: asleep, woken to compete for the freed lock (it stays first
// in the queue meanwhile), or handed the lock (and out of the queue).
constexpr uint32_t kAsleep = 0, kCompete = 1, kHanded = 2;

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void futexWait(std::atomic<uint32_t>& word, uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
          nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
          0);
}

}  // namespace

struct ObjectMutex::Waiter {
  std::atomic<uint32_t> word{kAsleep};
  Waiter* next = nullptr;
  int64_t since = 0;
};

uint32_t ObjectMutex::lockQueue() {
  uint32_t s = m_state.load(std::memory_order_relaxed);
  for (int tries = 0;; ++tries) {
    if (!(s & kQueueBusy)) {
      if (m_state.compare_exchange_weak(s, s | kQueueBusy, std::memory_order_acquire,
                                        std::memory_order_relaxed))
        return s | kQueueBusy;
      continue;
    }
    if (tries < kQueueSpins)
      cpuRelax();
    else
      sched_yield();
    s = m_state.load(std::memory_order_relaxed);
  }
}

void ObjectMutex::setFirst(Waiter* w) {
  m_head = w;
  m_firstSince.store(w ? w->since : 0, std::memory_order_relaxed);
}

void ObjectMutex::lockContended() {
  for (int i = 0; i < kSpins; ++i) {
    uint32_t s = m_state.load(std::memory_order_relaxed);
    if (!(s & kLocked) && m_state.compare_exchange_weak(s, s | kLocked, std::memory_order_acquire,
                                                        std::memory_order_relaxed))
      return;
    cpuRelax();
  }
  Waiter me;
  me.since = now();
  uint32_t s = lockQueue();
  // While the queue is held only a locker changes the word (setting kLocked);
  // an unlock that would wake a waiter waits for the queue.
  // Taking the lock here also lets go of the queue: acquire and release.
  while (!(s & kLocked)) {
    if (m_state.compare_exchange_weak(s, (s | kLocked) & ~kQueueBusy, std::memory_order_acq_rel,
                                      std::memory_order_relaxed))
      return;
  }
  if (m_tail)
    m_tail->next = &me;
  else
    setFirst(&me);
  m_tail = &me;
  while (!m_state.compare_exchange_weak(s, (s | kWaiters) & ~kQueueBusy, std::memory_order_release,
                                        std::memory_order_relaxed)) {
  }
  for (;;) {
    uint32_t word;
    while ((word = me.word.load(std::memory_order_acquire)) == kAsleep) futexWait(me.word, kAsleep);
    if (word == kHanded) return;
    // Woken to compete, and still first in the queue. It competes with the
    // queue held: an unlock that frees the lock without a wake (kFirstAwake)
    // cannot come between a lost try and going back to sleep.
    s = lockQueue();
    if (me.word.load(std::memory_order_acquire) == kHanded) {
      while (!m_state.compare_exchange_weak(s, s & ~kQueueBusy, std::memory_order_release,
                                            std::memory_order_relaxed)) {
      }
      return;
    }
    setFirst(me.next);
    if (!m_head) m_tail = nullptr;
    while (!(s & kLocked)) {
      if (m_state.compare_exchange_weak(s, kLocked | (m_head ? kWaiters : 0),
                                        std::memory_order_acq_rel, std::memory_order_relaxed))
        return;
    }
    // Another thread took it first: first in the queue again, asleep.
    setFirst(&me);
    if (!me.next) m_tail = &me;
    me.word.store(kAsleep, std::memory_order_relaxed);
    while (!m_state.compare_exchange_weak(s, s & (kFlags & ~(kQueueBusy | kFirstAwake)),
                                          std::memory_order_release, std::memory_order_relaxed)) {
    }
  }
}

void ObjectMutex::unlockContended() {
  // The first waiter is awake and competing: free the lock for it without
  // the queue, unless it has waited long enough to be handed the lock (it may
  // not run yet). The passes are counted to space out the clock readings.
  uint32_t s = m_state.load(std::memory_order_relaxed);
  while ((s & (kFirstAwake | kQueueBusy)) == kFirstAwake) {
    if ((s >> kPassShift) % kClockEvery == kClockEvery - 1 &&
        now() - m_firstSince.load(std::memory_order_relaxed) >= kFairAfter)
      break;
    if (m_state.compare_exchange_weak(s, (s & ~kLocked) + kPassOne, std::memory_order_release,
                                      std::memory_order_relaxed))
      return;
  }
  s = lockQueue();
  // The caller holds the lock and the queue: no other thread changes the word
  // now, and a waiter's word changes only under the queue.
  Waiter* w = m_head;
  if (!w) {
    m_state.store(0, std::memory_order_release);
    return;
  }
  if (now() - w->since >= kFairAfter) {
    setFirst(w->next);
    if (!m_head) m_tail = nullptr;
    // The waiter may return (and its node go) as soon as its word changes;
    // the wake that follows touches only the address.
    w->word.store(kHanded, std::memory_order_release);
    m_state.store(kLocked | (m_head ? kWaiters : 0), std::memory_order_release);
    futexWake(w->word);
    return;
  }
  const bool wake = w->word.load(std::memory_order_relaxed) == kAsleep;
  if (wake) w->word.store(kCompete, std::memory_order_release);
  m_state.store(kWaiters | kFirstAwake, std::memory_order_release);
  if (wake) futexWake(w->word);
}

}  // namespace varnok

#endif
