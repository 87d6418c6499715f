#include "core/crit_sec.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log_base.h"

using namespace varnok;

namespace {

// Restores locking after a test that switched it off.
struct LockingSwitchGuard {
  ~LockingSwitchGuard() { setNoLockingSwitch(false); }
};

// Two threads try to be inside the lock at the same time; returns the most
// that were inside at once.
int maxInsideAtOnce(VarnokCritSec& cs) {
  std::atomic<int> inside{0}, most{0};
  auto worker = [&] {
    for (int i = 0; i < 200; ++i) {
      CritSecExitor lock(cs);
      int now = ++inside;
      int prev = most.load();
      while (now > prev && !most.compare_exchange_weak(prev, now)) {
      }
      std::this_thread::yield();
      --inside;
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  return most.load();
}

}  // namespace

TEST(CritSec, ExcludesOtherThreadsAndIsRecursive) {
  VarnokCritSec cs;
  EXPECT_EQ(maxInsideAtOnce(cs), 1);

  ASSERT_TRUE(cs.enterCriticalSection());
  ASSERT_TRUE(cs.enterCriticalSection());  // same thread enters again
  cs.leaveCriticalSection();
  std::atomic<bool> got{false};
  std::thread t([&] {
    CritSecExitor lock(cs);
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(got.load());  // still held once
  cs.leaveCriticalSection();
  t.join();
  EXPECT_TRUE(got.load());
}

TEST(CritSec, NoLockingSwitchLetsTwoThreadsIn) {
  LockingSwitchGuard guard;
  VarnokCritSec cs;
  setNoLockingSwitch(true);
  EXPECT_TRUE(cs.enterCriticalSection());
  std::atomic<bool> entered{false};
  std::thread t([&] {
    entered = cs.enterCriticalSection();
    cs.leaveCriticalSection();
  });
  t.join();
  EXPECT_TRUE(entered.load());
  cs.leaveCriticalSection();
}

TEST(CritSec, SwitchChangeWhileInsideStaysBalanced) {
  LockingSwitchGuard guard;
  VarnokCritSec cs;
  // Entered for real, then locking switched off: the scoped lock still leaves.
  {
    CritSecExitor lock(cs);
    setNoLockingSwitch(true);
  }
  setNoLockingSwitch(false);
  // Opened while off (entered nothing), then locking on: it must leave nothing.
  {
    setNoLockingSwitch(true);
    CritSecExitor outer(cs);
    setNoLockingSwitch(false);
    CritSecExitor inner(cs);
  }
  // The lock is free: another thread can take it at once.
  std::atomic<bool> got{false};
  std::thread t([&] {
    CritSecExitor lock(cs);
    got = true;
  });
  t.join();
  EXPECT_TRUE(got.load());

  // A lock made while locking was off works once locking is on again.
  setNoLockingSwitch(true);
  VarnokCritSec late;
  setNoLockingSwitch(false);
  EXPECT_EQ(maxInsideAtOnce(late), 1);
}

TEST(CritSec, NullExitorAndHeapLock) {
  { CritSecExitor nothing(static_cast<VarnokCritSec*>(nullptr)); }
  std::unique_ptr<VarnokCritSec> cs(VarnokCritSec::createNewObject());
  ASSERT_TRUE(cs);
  EXPECT_TRUE(cs->isValidCritSec());
  EXPECT_EQ(maxInsideAtOnce(*cs), 1);
}

TEST(Semaphore, InitialStateAndTimeout) {
  LogNull log;
  std::unique_ptr<_vnSemaphore> on(_vnSemaphore::createNewObject(1, log));
  std::unique_ptr<_vnSemaphore> off(_vnSemaphore::createNewObject(0, log));
  ASSERT_TRUE(on && off);
  bool timedOut = true;
  EXPECT_TRUE(on->waitForGreenLight(0, timedOut, log));
  EXPECT_FALSE(timedOut);
  EXPECT_FALSE(off->waitForGreenLight(0, timedOut, log));
  EXPECT_TRUE(timedOut);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(off->waitForGreenLight(50, timedOut, log));
  EXPECT_TRUE(timedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST(Semaphore, ReleaseCapStoresNineWakeUps) {
  LogNull log;
  std::unique_ptr<_vnSemaphore> sem(_vnSemaphore::createNewObject(0, log));
  ASSERT_TRUE(sem);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(sem->giveGreenLight(log));
  EXPECT_EQ(sem->pendingCount(), 9);
  bool timedOut = false;
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(sem->waitForGreenLight(0, timedOut, log)) << i;
  EXPECT_FALSE(sem->waitForGreenLight(0, timedOut, log));
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(sem->pendingCount(), 0);
}

TEST(Semaphore, WakesAWaitingThread) {
  LogNull log;
  std::unique_ptr<_vnSemaphore> sem(_vnSemaphore::createNewObject(0, log));
  ASSERT_TRUE(sem);
  std::atomic<bool> woke{false};
  std::thread t([&] {
    LogNull tlog;
    bool timedOut = false;
    woke = sem->waitForGreenLight(_vnSemaphore::kInfinite, timedOut, tlog);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(sem->giveGreenLight(log));
  t.join();
  EXPECT_TRUE(woke.load());
}

TEST(CritSec, ConstMembersCanLock) {
  struct Counter : VarnokCritSec {
    int value = 0;
    int get() const {
      CritSecExitor lock(this);
      return value;
    }
  } c;
  c.value = 3;
  EXPECT_EQ(c.get(), 3);
  EXPECT_EQ(maxInsideAtOnce(c), 1);
}

// Many threads contending for one lock: every increment made under it counts,
// so waiters are woken and none is lost.
TEST(CritSec, ContendedLockLosesNoUpdate) {
  VarnokCritSec cs;
  long counter = 0;
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        CritSecExitor lock(cs);
        CritSecExitor again(cs);  // recursive entry on the contended path too
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

// The try-entered lock: free and the caller's own lock enter at once; a lock
// that another thread holds reports busy, and enter() then waits for it.
TEST(CritSecThreads, TryExitorEntersFreeOrOwnLockAndWaitsWhenBusy) {
  VarnokCritSec cs;
  {
    CritSecTryExitor lock(&cs);
    EXPECT_FALSE(lock.busy());
    CritSecTryExitor again(&cs);  // the caller's own lock enters again
    EXPECT_FALSE(again.busy());
  }
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    CritSecExitor lock(cs);
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!holding) std::this_thread::yield();
  CritSecTryExitor lock(&cs);
  EXPECT_TRUE(lock.busy());
  auto start = std::chrono::steady_clock::now();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
  });
  lock.enter();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  EXPECT_FALSE(lock.busy());
  lock.leave();
  holder.join();
  releaser.join();
  CritSecTryExitor after(&cs);  // left: free again
  EXPECT_FALSE(after.busy());
  CritSecTryExitor none(nullptr);
  EXPECT_FALSE(none.busy());
}

// Objects that stand for one shared lock (a collection and its members) are one
// lock: a thread inside one keeps a thread out of the other, the owner enters
// any of them again, a pair or set of them enters it once, and the shared lock
// lives as long as the last of them.
TEST(CritSecThreads, ObjectsOfOneSharedLockExcludeEachOther) {
  auto* collection = new VarnokCritSec();
  ASSERT_TRUE(collection->standForSharedLock());
  EXPECT_FALSE(collection->standForSharedLock());  // once
  VarnokCritSec member, other, plain;
  EXPECT_FALSE(plain.joinSharedLock(other));  // `other` stands for none
  ASSERT_TRUE(member.joinSharedLock(*collection));
  ASSERT_TRUE(other.joinSharedLock(member));
  EXPECT_TRUE(other.joinSharedLock(*collection));  // already that one
  {
    CritSecExitor a(member);
    CritSecTryExitor b(collection);  // the owner's own lock
    EXPECT_FALSE(b.busy());
    CritSecPairExitor pair(&member, &other);
    CritSecSetExitor set(collection, &member, &other, &plain);
  }
  long inside = 0;
  constexpr int kRounds = 20000;
  auto work = [&](VarnokCritSec& cs) {
    for (int i = 0; i < kRounds; ++i) {
      CritSecExitor lock(cs);
      ++inside;
    }
  };
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    CritSecExitor lock(member);
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!holding) std::this_thread::yield();
  {
    CritSecTryExitor busy(collection);
    EXPECT_TRUE(busy.busy());
  }
  release = true;
  holder.join();
  std::thread t1([&] { work(member); }), t2([&] { work(*collection); }),
      t3([&] { work(other); });
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(inside, 3L * kRounds);
  delete collection;  // the members keep the shared lock
  CritSecExitor still(member);
  CritSecTryExitor same(&other);
  EXPECT_FALSE(same.busy());
}

// Two threads that each take both locks, named in opposite orders, never
// hold one each while waiting for the other. The same lock twice and a null
// one are entered once.
TEST(CritSecThreads, CrossedPairsTakeBothLocksInAddressOrder) {
  VarnokCritSec a, b;
  long inside = 0;
  constexpr int kRounds = 100000;
  auto work = [&](VarnokCritSec* x, VarnokCritSec* y) {
    for (int i = 0; i < kRounds; ++i) {
      CritSecPairExitor both(x, y);
      ++inside;
    }
  };
  std::thread t1(work, &a, &b), t2(work, &b, &a);
  t1.join();
  t2.join();
  EXPECT_EQ(inside, 2L * kRounds);
  std::atomic<bool> gotA{false}, gotB{false};
  std::thread ta, tb;
  {
    CritSecPairExitor same(&a, &a);
    CritSecPairExitor withNull(nullptr, &b);
    ta = std::thread([&] {
      CritSecExitor lock(a);
      gotA = true;
    });
    tb = std::thread([&] {
      CritSecExitor lock(b);
      gotB = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(gotA.load());
    EXPECT_FALSE(gotB.load());
  }
  // One leave each balanced the entries: the other threads get in.
  ta.join();
  tb.join();
  EXPECT_TRUE(gotA.load() && gotB.load());
}

// Expects two threads that each count `done` once to end within five
// seconds. A deadlock leaves both waiting: they are let go, and the test fails.
static void expectBothEnd(std::thread& x, std::thread& y, const std::atomic<int>& done) {
  for (int i = 0; i < 500 && done < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool finished = done == 2;
  EXPECT_TRUE(finished);
  if (finished) {
    x.join();
    y.join();
  } else {
    x.detach();
    y.detach();
  }
}

// A pair never waits for one lock while it holds the other: a thread that
// holds the higher lock and then waits for the lower one (a method of an
// object whose connection runs through the other's) goes on, and the pair
// is entered after it.
TEST(CritSecThreads, PairDoesNotBlockAThreadHoldingOneAndWaitingForTheOther) {
  auto locks = std::make_shared<std::pair<VarnokCritSec, VarnokCritSec>>();
  VarnokCritSec* lo = &locks->first;
  VarnokCritSec* hi = &locks->second;
  if (std::less<VarnokCritSec*>()(hi, lo)) std::swap(lo, hi);
  auto holding = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<int>>(0);
  std::thread holder([=] {
    CritSecExitor own(hi);
    *holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the pair starts meanwhile
    CritSecExitor other(lo);
    ++*done;
  });
  std::thread pair([=] {
    while (!*holding) std::this_thread::yield();
    CritSecPairExitor both(lo, hi);
    ++*done;
  });
  expectBothEnd(holder, pair, *done);
}

// Sets of three crossing in every order (each thread its own order of the
// same three, with a pair of them beside) exclude one another and all end;
// a lock named twice or a null one is entered once, and every lock is free
// when the set is left.
TEST(CritSecThreads, CrossedSetsOfThreeEndAndExclude) {
  VarnokCritSec a, b, c;
  std::atomic<int> inside{0}, overlaps{0};
  long rounds = 0;
  constexpr int kRounds = 30000;
  auto work = [&](VarnokCritSec* x, VarnokCritSec* y, VarnokCritSec* z) {
    for (int i = 0; i < kRounds; ++i) {
      CritSecSetExitor all(x, y, z);
      overlaps += inside.fetch_add(1) != 0;
      ++rounds;
      inside.fetch_sub(1);
    }
  };
  auto pair = [&] {
    for (int i = 0; i < kRounds; ++i) {
      CritSecPairExitor two(&c, &a);
      overlaps += inside.fetch_add(1) != 0;
      ++rounds;
      inside.fetch_sub(1);
    }
  };
  std::thread t1(work, &a, &b, &c), t2(work, &c, &b, &a), t3(work, &b, &a, &c), t4(pair);
  t1.join();
  t2.join();
  t3.join();
  t4.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(rounds, 4L * kRounds);
  std::atomic<int> got{0};
  std::vector<std::thread> others;
  {
    CritSecSetExitor repeated(&a, nullptr, &b, &a);
    CritSecExitor again(a);  // recursive: the owner enters once more
    for (VarnokCritSec* cs : {&a, &b, &c})
      others.emplace_back([&got, cs] {
        CritSecExitor lock(cs);
        ++got;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got.load(), 1);  // only c, which the set does not name
  }
  for (std::thread& t : others) t.join();
  EXPECT_EQ(got.load(), 3);
}

// A set never waits for one lock while it holds another: a thread that holds
// the highest and then waits for the lowest goes on.
TEST(CritSecThreads, SetDoesNotBlockAThreadHoldingOneAndWaitingForAnother) {
  auto locks = std::make_shared<std::array<VarnokCritSec, 3>>();
  std::array<VarnokCritSec*, 3> p = {&(*locks)[0], &(*locks)[1], &(*locks)[2]};
  std::sort(p.begin(), p.end(), std::less<VarnokCritSec*>());
  auto holding = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<int>>(0);
  std::thread holder([=] {
    CritSecExitor own(p[2]);
    *holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the set starts meanwhile
    CritSecExitor other(p[0]);
    ++*done;
  });
  std::thread set([=] {
    while (!*holding) std::this_thread::yield();
    CritSecSetExitor all(p[1], p[2], p[0]);
    ++*done;
  });
  expectBothEnd(holder, set, *done);
}

// Threads that leave the lock and take it again at once (loops of calls on one
// object) do not keep it from a thread that asks meanwhile: the waiter is let
// in after a few of their holds, not after they stop.
TEST(CritSecThreads, WaiterIsLetInWhileOtherThreadsLoop) {
  using namespace std::chrono;
  VarnokCritSec cs;
  std::atomic<bool> stop{false};
  std::atomic<long> holds{0};
  std::atomic<int> inside{0}, overlaps{0};
  // Counts the times another thread was inside too (the lock handed over
  // directly must exclude as the free one does).
  auto enter = [&] { overlaps += inside.fetch_add(1) != 0; };
  auto leave = [&] { inside.fetch_sub(1); };
  std::vector<std::thread> loopers;
  for (int t = 0; t < 2; ++t)
    loopers.emplace_back([&] {
      // Bounded, so that a lock that never lets the waiter in fails the test
      // instead of hanging it.
      const auto end = steady_clock::now() + seconds(2);
      while (!stop && steady_clock::now() < end) {
        CritSecExitor lock(cs);
        enter();
        ++holds;
        const auto held = steady_clock::now();
        while (steady_clock::now() - held < microseconds(200)) {
        }
        leave();
      }
    });
  while (holds == 0) std::this_thread::yield();
  long worst = 0;
  for (int round = 0; round < 20; ++round) {
    const long before = holds;
    {
      CritSecExitor lock(cs);
      enter();
      worst = std::max(worst, holds - before);
      leave();
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  stop = true;
  for (auto& t : loopers) t.join();
  // About a millisecond of their holds (200 us each) at most, with room for a
  // loaded machine.
  EXPECT_LE(worst, 20);
  EXPECT_EQ(overlaps.load(), 0);
}

// The orders of taking two object locks that the sanitizer stage is to judge,
// each run by the child process of LockOrderUnderSanitizer: one thread takes
// them in one order and ends, then a second thread takes them.
namespace {

constexpr const char* kOrderCaseVar = "VARNOK_LOCK_ORDER_CASE";

void runOrderCase(const std::string& name) {
  VarnokCritSec a, b;
  auto inTurn = [](const std::function<void()>& first, const std::function<void()>& second) {
    std::thread(first).join();
    std::thread(second).join();
  };
  auto nested = [](VarnokCritSec& x, VarnokCritSec& y) {
    return [&x, &y] {
      CritSecExitor outer(x);
      CritSecExitor inner(y);
    };
  };
  auto pair = [](VarnokCritSec& x, VarnokCritSec& y) {
    return [&x, &y] { CritSecPairExitor both(&x, &y); };
  };
  if (name == "crossed") {
    inTurn(nested(a, b), nested(b, a));
  } else if (name == "same-order") {
    inTurn(nested(a, b), nested(a, b));
  } else if (name == "pairs-crossed") {
    inTurn(pair(a, b), pair(b, a));
  } else if (name == "sets-crossed") {
    VarnokCritSec c;
    inTurn([&] { CritSecSetExitor all(&a, &b, &c); }, [&] { CritSecSetExitor all(&c, &b, &a); });
  } else if (name == "pair-after-busy") {
    // One thread holds the higher lock while the pair is asked for: the pair
    // leaves the lower, waits for the higher and only tries the lower, the
    // reverse of the order a nested take used before.
    VarnokCritSec* lo = std::less<VarnokCritSec*>()(&a, &b) ? &a : &b;
    VarnokCritSec* hi = lo == &a ? &b : &a;
    std::thread(nested(*lo, *hi)).join();
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
      CritSecExitor lock(hi);
      held = true;
      while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    std::thread pairing([&] { CritSecPairExitor both(hi, lo); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    holder.join();
    pairing.join();
  } else if (name == "try-crossed") {
    inTurn(nested(a, b), [&] {
      CritSecExitor outer(b);
      CritSecTryExitor inner(&a);
      EXPECT_FALSE(inner.busy());
    });
  }
}

}  // namespace

// The child's side: runs the case its parent names, nothing when run alone.
TEST(CritSecThreads, DISABLED_LockOrderCase) {
  if (const char* name = std::getenv(kOrderCaseVar)) runOrderCase(name);
}

// Under the thread sanitizer the object lock is seen as a lock: taking two
// locks in one order and later, on another thread, in the other is reported
// as a lock-order inversion, though the threads never met. The pair and set
// locks, which wait for one lock and only try the others, and a try under a
// held lock, order nothing and are not reported.
TEST(CritSecThreads, LockOrderUnderSanitizer) {
#if !defined(VARNOK_TSAN_LOCKS)
  GTEST_SKIP() << "built without the thread sanitizer";
#else
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  struct Row {
    const char* name;
    bool reported;
  };
  for (const Row& row :
       {Row{"crossed", true}, Row{"same-order", false}, Row{"pairs-crossed", false},
        Row{"sets-crossed", false}, Row{"pair-after-busy", false}, Row{"try-crossed", false}}) {
    SCOPED_TRACE(row.name);
    const std::string command =
        std::string("TSAN_OPTIONS=detect_deadlocks=1:halt_on_error=0:exitcode=66 ") +
        kOrderCaseVar + "=" + row.name + " '" + self +
        "' --gtest_also_run_disabled_tests --gtest_filter=CritSecThreads.DISABLED_LockOrderCase "
        "2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buf[4096];
    for (size_t got; (got = fread(buf, 1, sizeof buf, child)) > 0;) output.append(buf, got);
    const int status = pclose(child);
    ASSERT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_EQ(output.find("lock-order-inversion") != std::string::npos, row.reported) << output;
    EXPECT_EQ(WEXITSTATUS(status), row.reported ? 66 : 0) << output;
  }
#endif
}
