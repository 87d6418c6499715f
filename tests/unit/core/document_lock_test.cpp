#include "core/document_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace varnok;

namespace {

// Drops the creator's reference at the end of a test.
struct LockRef {
  DocumentLock* lock = DocumentLock::createNewObject();
  ~LockRef() { lock->decRefCount(); }
};

}  // namespace

// A merged lock stands for its target: an exitor through either name holds
// the same lock, and the target lives as long as the merged lock does.
TEST(DocumentLock, MergedLockStandsForItsTargetAndKeepsItAlive) {
  LockRef a;
  DocumentLock* b = DocumentLock::createNewObject();
  {
    DocumentPairExitor both(a.lock, b);
    b->current()->mergeInto(a.lock->current());
  }
  EXPECT_TRUE(b->isMerged());
  EXPECT_FALSE(a.lock->isMerged());
  EXPECT_EQ(b->current(), a.lock);
  EXPECT_EQ(a.lock->getRefCount(), 2);  // the creator's and the merged lock's
  {
    DocumentExitor through(b);
    EXPECT_EQ(through.held(), a.lock);
    DocumentExitor again(a.lock);  // the holder enters again
    EXPECT_EQ(again.held(), a.lock);
  }
  // A merge of a lock into itself, or of one already merged, changes nothing.
  a.lock->mergeInto(a.lock);
  EXPECT_FALSE(a.lock->isMerged());
  b->decRefCount();
  EXPECT_EQ(a.lock->getRefCount(), 1);

  DocumentExitor none(nullptr);
  EXPECT_EQ(none.held(), nullptr);
}

// The try form enters a free lock or the caller's own at once; a lock that
// another thread holds is busy until enter() waits for it.
TEST(DocumentLockThreads, TryExitorIsBusyWhileAnotherThreadHoldsTheLock) {
  LockRef a;
  {
    DocumentTryExitor free(a.lock);
    EXPECT_FALSE(free.busy());
    DocumentTryExitor own(a.lock);
    EXPECT_FALSE(own.busy());
  }
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    DocumentExitor e(a.lock);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  DocumentTryExitor busy(a.lock);
  EXPECT_TRUE(busy.busy());
  release = true;
  busy.enter();
  EXPECT_FALSE(busy.busy());
  holder.join();
}

// Two documents worked on through each other's names while one merges into
// the other: before the merge each lock guards its own count, after it one
// lock guards the shared count, however the threads named it. A thread that
// waits on the merged lock while the merge happens ends up in the target.
TEST(DocumentLockThreads, ThreadsWaitingThroughAMergedLockEnterItsTarget) {
  LockRef a;
  LockRef b;
  constexpr int kRounds = 20000;
  bool merged = false;  // written under both locks
  long shared = 0;      // guarded by the merged lock
  std::atomic<long> afterMerge{0};
  auto worker = [&](DocumentLock* via) {
    long mine = 0;
    for (int i = 0; i < kRounds; ++i) {
      DocumentExitor e(via);
      if (merged) {
        ++shared;
        ++mine;
      }
    }
    afterMerge += mine;
  };
  std::vector<std::thread> threads;
  threads.emplace_back(worker, a.lock);
  threads.emplace_back(worker, b.lock);
  threads.emplace_back(worker, b.lock);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  {
    DocumentPairExitor both(a.lock, b.lock);
    b.lock->current()->mergeInto(a.lock->current());
    merged = true;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared, afterMerge.load());
  EXPECT_EQ(b.lock->current(), a.lock);
}

// Pairs taken in crossed order by two threads (a copy from each document
// into the other at once) never deadlock, and exclude each other.
TEST(DocumentLockThreads, CrossedPairsNeitherDeadlockNorOverlap) {
  LockRef a;
  LockRef b;
  constexpr int kRounds = 20000;
  long counter = 0;
  std::thread t1([&] {
    for (int i = 0; i < kRounds; ++i) {
      DocumentPairExitor both(a.lock, b.lock);
      ++counter;
    }
  });
  std::thread t2([&] {
    for (int i = 0; i < kRounds; ++i) {
      DocumentPairExitor both(b.lock, a.lock);
      ++counter;
    }
  });
  t1.join();
  t2.join();
  EXPECT_EQ(counter, 2L * kRounds);
}
