#include "fileio/stream_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/data_buffer.h"
#include "fileio/io_params.h"
#include "test_support.h"

using namespace varnok;
using vtest::RecordingLog;

namespace {

// A queue with its semaphore, released at scope end.
struct Queue {
  Queue() : buf(_vnStreamBuf::createStreamBuf()) {
    LogNull log;
    buf->createSemaphore(log);
  }
  ~Queue() { buf->decRefCount(); }
  _vnStreamBuf* operator->() const { return buf; }
  _vnStreamBuf* buf;
};

std::vector<unsigned char> pattern(size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 131 + seed) >> 3);
  return v;
}

long msSince(std::chrono::steady_clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
}

TEST(StreamBuf, PollAndEndWithoutData) {
  Queue q;
  RecordingLog log;
  DataBuffer out;
  bool timedOut = false;
  EXPECT_FALSE(q->readWait(0, timedOut, 0, out, log));
  EXPECT_TRUE(timedOut);
  q->writeClose(log);
  EXPECT_FALSE(q->readWait(0, timedOut, 0, out, log)) << "a poll still polls";
  EXPECT_FALSE(q->readWait(100, timedOut, 0, out, log));
  EXPECT_FALSE(timedOut);
  EXPECT_TRUE(q->isEndOfStream());
}

TEST(StreamBuf, WaitingReaderIsReleasedByWriteClose) {
  Queue q;
  RecordingLog log;
  DataBuffer out;
  bool ok = false;
  bool timedOut = true;
  std::thread reader([&] { ok = q->readWait(10000, timedOut, 0, out, log); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto t0 = std::chrono::steady_clock::now();
  q->writeClose(log);
  reader.join();
  EXPECT_LT(msSince(t0), 2000);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(out.getSize(), 0u);
  EXPECT_TRUE(q->isEndOfStream());
}

TEST(StreamBuf, SecondReaderIsRefused) {
  Queue q;
  RecordingLog log1, log2;
  DataBuffer out1, out2;
  bool t1 = false, t2 = false;
  std::thread first([&] { q->readWait(5000, t1, 0, out1, log1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(q->readWait(5000, t2, 0, out2, log2));
  EXPECT_TRUE(log2.has("E:Error: Another thread is waiting on the same stream data."));
  const unsigned char b[] = {1, 2, 3};
  q->writeBytes(b, 3, nullptr, log2);
  first.join();
  EXPECT_EQ(out1.getSize(), 3u);
  EXPECT_EQ(out2.getSize(), 0u);
}

TEST(StreamBuf, MaxLenAndCompaction) {
  Queue q;
  LogNull log;
  auto data = pattern(605000, 1);
  ASSERT_TRUE(q->writeBytes(data.data(), static_cast<uint32_t>(data.size()), nullptr, log));
  DataBuffer out;
  bool timedOut = false;
  ASSERT_TRUE(q->readWait(0, timedOut, 600000, out, log));
  EXPECT_EQ(out.getSize(), 600000u);
  EXPECT_EQ(q->readIndex(), 0u) << "read index past 500,000 with a small rest compacts";
  EXPECT_EQ(q->unreadCount(), 5000u);
  DataBuffer rest;
  ASSERT_TRUE(q->readWait(0, timedOut, 0, rest, log));
  ASSERT_EQ(rest.getSize(), 5000u);
  out.appendDb(rest);
  EXPECT_TRUE(out.equalsBytes(data.data(), static_cast<uint32_t>(data.size())));
  EXPECT_FALSE(q->hasUnread());
}

TEST(StreamBuf, TakeMovesBlocksWithoutCopying) {
  Queue q;
  LogNull log;
  DataBuffer src;
  src.append("abcdef", 6);
  const unsigned char* block = src.getData();
  ASSERT_TRUE(q->writeDb(src, true, nullptr, log));
  EXPECT_EQ(src.getSize(), 0u);
  DataBuffer out;
  bool timedOut = false;
  ASSERT_TRUE(q->readWait(0, timedOut, 0, out, log));
  EXPECT_EQ(out.getData(), block) << "the reader took the writer's block";
  EXPECT_TRUE(out.equalsBytes("abcdef", 6));
}

TEST(StreamBuf, FlowControlPausesAnUnreadWriter) {
  Queue q;
  LogNull log;
  auto data = pattern(5 * 1024 * 1024, 2);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(q->writeBytes(data.data(), static_cast<uint32_t>(data.size()), nullptr, log));
  EXPECT_GE(msSince(t0), 1900) << "about 2,000 pauses of 1 ms";
  EXPECT_TRUE(q->isFull());

  // With a reader waiting, the write wakes it and does not pause.
  Queue q2;
  DataBuffer out;
  bool timedOut = false;
  std::thread reader([&] { q2->readWait(10000, timedOut, 0, out, log); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(q2->writeBytes(data.data(), static_cast<uint32_t>(data.size()), nullptr, log));
  EXPECT_LT(msSince(t0), 1000);
  reader.join();
  EXPECT_EQ(out.getSize(), data.size());
}

// A write that lands between the reader's last look and its wait must wake
// it: with a lost wake-up some rounds would sit out the whole time-out.
TEST(StreamBuf, NoWakeUpIsLost) {
  Queue q;
  LogNull log;
  constexpr int kRounds = 3000;
  std::atomic<int> timeouts{0};
  std::atomic<long> got{0};
  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      DataBuffer out;
      bool timedOut = false;
      if (!q->readWait(5000, timedOut, 0, out, log) && timedOut) {
        ++timeouts;
        break;
      }
      got += out.getSize();
      if (out.getSize() == 0) --i;  // a stale wake-up carries no bytes
    }
  });
  const unsigned char b = 7;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds && timeouts == 0; ++i) {
    while (q->hasUnread() && timeouts == 0) std::this_thread::yield();
    q->writeBytes(&b, 1, nullptr, log);
  }
  reader.join();
  EXPECT_EQ(timeouts.load(), 0);
  EXPECT_EQ(got.load(), kRounds);
  EXPECT_LT(msSince(t0), 10000);
}

TEST(StreamBuf, ProducerAndConsumerAgreeOnEveryByte) {
  Queue q;
  LogNull log;
  std::vector<unsigned char> sent;
  std::vector<std::vector<unsigned char>> chunks;
  for (int i = 0; i < 3000; ++i) chunks.push_back(pattern(1, i));
  for (int i = 0; i < 40; ++i) chunks.push_back(pattern(70000, i));
  for (int i = 0; i < 3; ++i) chunks.push_back(pattern(5000000, i));
  for (const auto& c : chunks) sent.insert(sent.end(), c.begin(), c.end());
  std::thread writer([&] {
    for (const auto& c : chunks)
      q->writeBytes(c.data(), static_cast<uint32_t>(c.size()), nullptr, log);
    q->writeClose(log);
  });
  DataBuffer received;
  for (;;) {
    bool timedOut = false;
    if (!q->readWait(10000, timedOut, 65536, received, log)) {
      EXPECT_FALSE(timedOut);
      break;
    }
    if (q->isEndOfStream()) break;
  }
  writer.join();
  EXPECT_TRUE(received.equalsBytes(sent.data(), static_cast<uint32_t>(sent.size())));
}

TEST(StreamBufHolder, ReleaseAfterRelinkLeavesTheNewQueue) {
  _vnStreamBufHolder holder;
  _vnStreamBuf* first = holder.create();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getRefCount(), 2);
  _vnStreamBuf* other = _vnStreamBuf::createStreamBuf();
  holder.set(other);  // the holder drops its reference on `first`
  other->decRefCount();
  EXPECT_EQ(first->getRefCount(), 1) << "only the caller's reference is left";
  holder.release(first);  // destroys `first`
  {
    StreamBufRef ref(holder);
    EXPECT_EQ(ref.get(), other);
  }
  holder.clear();
  EXPECT_TRUE(holder.isEmpty());
}

}  // namespace
