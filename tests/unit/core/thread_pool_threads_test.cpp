// The thread pool fed from several threads at once: every queued task runs
// exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/cls_task.h"
#include "core/log_base.h"
#include "core/thread_pool.h"

using namespace varnok;

namespace {

// Atomic because pool threads may run several tasks at the same moment.
std::atomic<int> g_runs{0};

class CountingTask : public _clsTaskBase {
 public:
  // The count rises before the status changes, so a task that reports completed has already been
  // counted.
  bool runTask(LogBase*) override {
    ++g_runs;
    setStatus("completed", kCompleted);
    return true;
  }
};

}  // namespace

TEST(ThreadPoolThreads, TasksQueuedFromManyThreadsAllRun) {
  LogNull log;
  _vnThreadPool* pool = getThreadPool(log);
  ASSERT_NE(pool, nullptr);
  constexpr int kThreads = 4, kEach = 50;
  std::vector<CountingTask*> tasks;
  for (int i = 0; i < kThreads * kEach; ++i) tasks.push_back(new CountingTask());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value because the loop changes it while earlier threads still
    // run.
    threads.emplace_back([&, t] {
      LogNull tlog;
      for (int i = 0; i < kEach; ++i) {
        // Each thread owns one slice of the vector: thread 2 takes slots 100 to 149, so no task is
        // queued twice.
        CountingTask* task = tasks[static_cast<size_t>(t * kEach + i)];
        task->setStatus("loaded", _clsTaskBase::kLoaded);
        EXPECT_TRUE(pool->queueTask(task, tlog));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (CountingTask* task : tasks) {
    // Polls every 5 ms for at most 2000 rounds, about ten seconds per task, so a stuck task fails
    // the test instead of hanging it.
    for (int w = 0; w < 2000 && !task->get_Finished(); ++w)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(task->get_Finished());
  }
  EXPECT_EQ(g_runs.load(), kThreads * kEach);
  for (CountingTask* task : tasks) task->decRefCount();
}
