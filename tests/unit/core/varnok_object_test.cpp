/*
 * Exercises the object base classes and the small holder types by watching their side effects.
 * Destructors raise counters that outlive the objects, and refused operations show up as a step in
 * corruptionHookCount. The reference-counting tests share g_deleted, so each sets it to zero
 * before it creates an object.
 */
#include "core/varnok_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/string_buffer.h"

using namespace varnok;

namespace {

std::atomic<int> g_deleted{0};

class Counted : public RefCountedObject {
 public:
  ~Counted() override { ++g_deleted; }
};

class Tracked : public NonRefCountedObj {
 public:
  explicit Tracked(int* d) : m_deleted(d) {}
  ~Tracked() override { ++*m_deleted; }
  // Points at an int in the test, which must outlive the object so that it can still be read after
  // the destructor has run.
  int* m_deleted;
};

}  // namespace

TEST(VarnokObject, DeleteObjectChecksTheStamp) {
  VarnokObject::deleteObject(nullptr);
  int deleted = 0;
  auto* t = new Tracked(&deleted);
  // The hook count is not reset between tests, so it is read first and compared as a difference.
  uint64_t hooks = corruptionHookCount();
  t->m_objMagic = 0;  // as after a destruction
  VarnokObject::deleteObject(t);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(corruptionHookCount(), hooks + 1);
  // The refused call left the object alive, so putting the stamp back lets the second call delete
  // it.
  t->m_objMagic = VarnokObject::kStamp;
  VarnokObject::deleteObject(t);
  EXPECT_EQ(deleted, 1);
}

TEST(RefCounted, ReleaseRules) {
  g_deleted = 0;
  auto* obj = new Counted();
  uint64_t hooks = corruptionHookCount();
  // A new object starts at count 0 and not 1, so a release without an earlier incRefCount must
  // neither delete it nor go negative.
  EXPECT_EQ(obj->decRefCount(), 0);  // count 0 is refused
  EXPECT_EQ(corruptionHookCount(), hooks + 1);
  EXPECT_EQ(g_deleted, 0);
  obj->incRefCount();
  obj->incRefCount();
  EXPECT_EQ(obj->getRefCount(), 2);
  EXPECT_EQ(obj->decRefCount(), 1);
  EXPECT_EQ(obj->decRefCount(), 0);
  EXPECT_EQ(g_deleted, 1);
}

TEST(RefCounted, OwnerConstructorTakesAReferenceFactoryAdopts) {
  g_deleted = 0;
  auto* obj = new Counted();
  obj->incRefCount();
  {
    RefCountedObjectOwner owner(obj);
    EXPECT_EQ(obj->getRefCount(), 2);
  }
  EXPECT_EQ(obj->getRefCount(), 1);
  // The factory takes over the reference the test already holds: the count stays at 1, and
  // deleting the owner releases it. After that obj must not be touched.
  RefCountedObjectOwner* adopted = RefCountedObjectOwner::createNewObject(obj);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(obj->getRefCount(), 1);
  VarnokObject::deleteObject(adopted);
  EXPECT_EQ(g_deleted, 1);
}

TEST(RefCounted, ConcurrentReleaseDeletesExactlyOnce) {
  for (int round = 0; round < 20; ++round) {
    g_deleted = 0;
    auto* obj = new Counted();
    const int kThreads = 8, kPerThread = 500;
    // All 4000 references are taken before a thread starts. The count can then reach zero only at
    // the very last release, whichever thread makes it.
    for (int i = 0; i < kThreads * kPerThread; ++i) obj->incRefCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([obj] {
        for (int i = 0; i < kPerThread; ++i) obj->decRefCount();
      });
    for (auto& t : threads) t.join();
    ASSERT_EQ(g_deleted, 1);
  }
}

TEST(WeakPtr, ViewSeesTargetGoAway) {
  int target = 42;
  _vnWeakPtr* cell = _vnWeakPtr::createNewObject(&target);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->getRefCount(), 1);
  cell->incRefCount();  // a view's reference
  void* p = cell->lockPointer();
  EXPECT_EQ(p, &target);
  // A lockPointer call that returns a target leaves the cell locked, so it needs this unlock; one
  // that returns null needs none.
  cell->unlockPointer();
  // The shared object goes: it clears the cell and drops its reference.
  cell->setPointer(nullptr);
  EXPECT_EQ(cell->decRefCount(), 1);
  EXPECT_EQ(cell->lockPointer(), nullptr);
  // The empty cell is left unlocked: another thread can use it at once.
  std::thread t([cell] { cell->setPointer(nullptr); });
  // If the null result had left the lock held, the thread would block and this join would not
  // return.
  t.join();
  cell->decRefCount();
}

TEST(ObjectWithId, IdsAreUniqueAcrossThreads) {
  std::vector<uint64_t> ids(8 * 1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&ids, t] {
      // The vector has its full size beforehand and each thread writes its own 1000 slots, so the
      // writes need no lock.
      for (int i = 0; i < 1000; ++i) {
        VarnokObjectWithId o;
        ids[t * 1000 + i] = o.getObjectId();
      }
    });
  for (auto& t : threads) t.join();
  std::set<uint64_t> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), ids.size());
  EXPECT_GE(*unique.begin(), 100u);
}

TEST(ScopedHolders, ResetToFalseAndOwners) {
  bool busy = false;
  try {
    // The marker sets the flag when built and clears it when destroyed, which stack unwinding does
    // here before the handler runs.
    ResetToFalse marker(&busy);
    EXPECT_TRUE(busy);
    throw std::runtime_error("leave by exception");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(busy);

  int deleted = 0;
  { ObjectOwner owner(new Tracked(&deleted)); }
  EXPECT_EQ(deleted, 1);

  StringBuffer sb("hello");
  Utf8StringOwner copy, taken;
  copy.copyFromSb(sb);
  EXPECT_STREQ(copy.getUtf8(), "hello");
  EXPECT_EQ(sb.length(), 5u);
  taken.takeFromSb(sb);
  EXPECT_STREQ(taken.getUtf8(), "hello");
  EXPECT_EQ(sb.length(), 0u);
}

TEST(QSorter, DefaultCompare) {
  StringBuffer a("apple"), b("banana");
  StringBuffer* pa = &a;
  StringBuffer* pb = &b;
  VarnokQSorter s;
  // As with qsort, the arguments point to the array elements, which are themselves StringBuffer
  // pointers. The first argument picks the order: 1 ascending, 2 descending, while the unknown 3
  // makes everything equal.
  EXPECT_LT(s.qsortCompare(1, &pa, &pb), 0);
  EXPECT_GT(s.qsortCompare(2, &pa, &pb), 0);
  EXPECT_EQ(s.qsortCompare(3, &pa, &pb), 0);
  EXPECT_EQ(s.qsortCompare(1, nullptr, &pb), 0);
}

TEST(OptThreadSafe, MakeThreadSafeOnce) {
  struct Box : OptThreadSafe {
    VarnokCritSec* lock() const { return m_critSec; }
  } box;
  EXPECT_FALSE(box.isThreadSafe());
  box.makeThreadSafe();
  // The lock's address is kept because a second makeThreadSafe must not replace a lock that others
  // may already be using.
  VarnokCritSec* first = box.lock();
  box.makeThreadSafe();
  EXPECT_EQ(box.lock(), first);
  EXPECT_TRUE(box.isThreadSafe());
}
