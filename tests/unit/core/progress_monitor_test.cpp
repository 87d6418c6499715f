// Progress monitors and event sinks.
#include "core/progress_monitor.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/xstring.h"
#include "platform/ticks.h"

namespace varnok {
namespace {

// Records the events it receives.
class RecordingSink : public ProgressEvent {
 public:
  void percentDone(int percent, bool* abort) override {
    percents.push_back(percent);
    if (abort) *abort = stopAt > 0 && percent >= stopAt;
  }
  void abortPoll(bool* abort) override {
    ++polls;
    if (abort) *abort = stopOnPoll;
  }
  std::vector<int> percents;
  int polls = 0;
  int stopAt = 0;
  bool stopOnPoll = false;
};

TEST(ProgressMonitor, PercentOfLargeTotals) {
  RecordingSink sink;
  ProgressMonitor pm(&sink, 0, 100, 0);
  EXPECT_EQ(pm.computePercentDone(1500000000LL, 3000000000LL), 50u);
  EXPECT_EQ(pm.computePercentDone(5, 0), 100u);
  EXPECT_EQ(pm.computePercentDone(5, -3), 100u);
}

TEST(ProgressMonitor, ScaleClamps) {
  RecordingSink sink;
  ProgressMonitor a(&sink, 0, 5, 10), b(&sink, 0, 200000, 10), c(&sink, 0, 10, 10);
  EXPECT_EQ(a.computePercentDone(10, 10), 100u);
  EXPECT_EQ(b.computePercentDone(10, 10), 100000u);
  EXPECT_EQ(c.computePercentDone(10, 10), 10u);
}

TEST(ProgressMonitor, RisingPercentagesOnly) {
  LogNull log;
  RecordingSink sink;
  ProgressMonitor pm(&sink, 0, 100, 200);
  pm.consumeProgress(1, log);    // still 0
  pm.consumeProgress(1, log);    // 1
  pm.consumeProgress(98, log);   // 50
  pm.consumeProgress(-5, log);   // nothing
  pm.consumeProgress(110, log);  // capped at the total: 100
  EXPECT_EQ(sink.percents, (std::vector<int>{1, 50, 100}));
  EXPECT_EQ(pm.amountConsumed(), 200);
  EXPECT_EQ(pm.amountRemaining(), 0);
}

TEST(ProgressMonitor, ZeroTotalFiresNoPercent) {
  LogNull log;
  RecordingSink sink;
  ProgressMonitor pm(&sink, 0, 100, 0);
  pm.consumeProgress(1000, log);
  EXPECT_TRUE(sink.percents.empty());
  EXPECT_EQ(sink.polls, 0);
}

TEST(ProgressMonitor, HoldBackFinalUntilConsumeRemaining) {
  LogNull log;
  RecordingSink sink;
  ProgressMonitor pm(&sink, 0, 100, 10);
  pm.m_holdBackFinal = true;
  pm.consumeProgress(5, log);
  pm.consumeProgress(5, log);
  EXPECT_EQ(sink.percents, (std::vector<int>{50}));
  pm.consumeRemaining(log);
  EXPECT_EQ(sink.percents, (std::vector<int>{50, 100}));
}

TEST(ProgressMonitor, SinkAbortIsSticky) {
  LogNull log;
  RecordingSink sink;
  sink.stopAt = 50;
  ProgressMonitor pm(&sink, 0, 100, 10);
  EXPECT_FALSE(pm.consumeProgress(1, log));
  EXPECT_TRUE(pm.consumeProgress(5, log));
  EXPECT_TRUE(pm.isAborted(log));
  pm.progressReset(10, log);
  EXPECT_FALSE(pm.isAborted(log));
}

TEST(ProgressMonitor, HeartbeatPolls) {
  LogNull log;
  RecordingSink sink;
  ProgressMonitor pm(&sink, 20, 100, 0);
  EXPECT_FALSE(pm.abortCheck(log));  // the first check polls at once
  EXPECT_EQ(sink.polls, 1);
  EXPECT_FALSE(pm.abortCheck(log));  // too soon
  EXPECT_EQ(sink.polls, 1);
  sleepMs(30);
  sink.stopOnPoll = true;
  EXPECT_TRUE(pm.abortCheck(log));
  EXPECT_EQ(sink.polls, 2);

  RecordingSink quiet;
  ProgressMonitor none(&quiet, 0, 100, 0);
  quiet.m_abortRequested = true;
  EXPECT_TRUE(none.abortCheck(log));  // no polls without a heartbeat, the request still stops it
  EXPECT_EQ(quiet.polls, 0);
}

TEST(ProgressMonitor, AbortCurrentIsTakenOnce) {
  LogNull log;
  ProgressMonitorPtr empty;
  log.setAbortCurrent(true);
  EXPECT_TRUE(empty.abortCheck(log));
  EXPECT_FALSE(log.abortCurrent());
  EXPECT_FALSE(empty.abortCheck(log));

  RecordingSink sink;
  ProgressMonitorPtr held(&sink, 0, 100, 0);
  ASSERT_NE(held.getPm(), nullptr);
  log.setAbortCurrent(true);
  EXPECT_TRUE(held.abortCheck(log));
  EXPECT_TRUE(held.isAborted(log));  // sticky on the monitor
  held.clearAbort();
  EXPECT_FALSE(held.isAborted(log));
}

TEST(ProgressMonitor, NoSinkNoMonitor) {
  ProgressMonitorPtr p(nullptr, 100, 100, 50);
  EXPECT_EQ(p.getPm(), nullptr);
  p.replaceWithOwnSink(100, 10);
  ASSERT_NE(p.getPm(), nullptr);
  LogNull log;
  p.requestAbort();
  EXPECT_TRUE(p.abortCheck(log));
}

TEST(AsyncProgressEvent, RecordsAndPassesOn) {
  AsyncProgressEvent ev;
  ev.m_recordInfo = true;
  auto* target = new RecordingSink();
  target->stopAt = 10;
  ev.setTarget(target);
  ev.info("name", "value");
  ev.infoUint32("n", 7);
  bool abort = false;
  ev.percentDone(20, &abort);
  EXPECT_TRUE(abort);  // from the target
  EXPECT_EQ(ev.m_lastPercent, 20);
  EXPECT_EQ(ev.getProgressLogSize(), 2);
  XString s;
  EXPECT_TRUE(ev.getProgressInfoValue(1, s));
  EXPECT_STREQ(s.getUtf8(), "7");
  EXPECT_FALSE(ev.getProgressInfoName(2, s));
  ev.removeProgressInfo(0);
  EXPECT_TRUE(ev.getProgressInfoName(0, s));
  EXPECT_STREQ(s.getUtf8(), "n");
  ev.clearProgressLog();
  EXPECT_EQ(ev.getProgressLogSize(), 0);
}

TEST(SleepWithAbortCheck, SlicesAndStops) {
  LogNull log;
  RecordingSink sink;
  ProgressMonitor pm(&sink, 0, 100, 0);
  const uint32_t start = platform::GetTickCount();
  EXPECT_FALSE(sleepWithAbortCheck(120, &pm, log));
  EXPECT_GE(platform::GetTickCount() - start, 119u);
  sink.m_abortRequested = true;
  const uint32_t again = platform::GetTickCount();
  EXPECT_TRUE(sleepWithAbortCheck(2000, &pm, log));
  EXPECT_LT(platform::GetTickCount() - again, 500u);
}

}  // namespace
}  // namespace varnok
