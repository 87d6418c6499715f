#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/data_buffer_view.h"
#include "fileio/io_params.h"
#include "fileio/read_until_match.h"
#include "test_support.h"

using namespace varnok;
using vtest::RecordingLog;

namespace {

// A source that hands out scripted receives; an empty script then either
// ends the data or fails (a time-out).
class ScriptedSource : public ReadUntilMatchSrc {
 public:
  std::deque<std::string> receives;
  bool endAfterScript = true;
  std::vector<uint32_t> timeoutsSeen;
  int calls = 0;
  DataBufferView view;

  DataBufferView* rumGetBuffered() override { return &view; }
  bool rumIsConnected(LogBase&) override { return true; }
  bool rumReceiveBytes(DataBuffer& out, uint32_t, uint32_t timeoutMs, bool& end, _vnIoParams&,
                       LogBase&) override {
    ++calls;
    timeoutsSeen.push_back(timeoutMs);
    end = false;
    if (receives.empty()) {
      end = endAfterScript;
      return endAfterScript;
    }
    out.append(receives.front().data(), static_cast<uint32_t>(receives.front().size()));
    receives.pop_front();
    end = receives.empty() && endAfterScript;
    return true;
  }
  std::string buffered() {
    DataBuffer db;
    db.appendView(view);
    return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
  }
};

std::string str(const DataBuffer& db) {
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

const unsigned char kCrLf[] = {'\r', '\n'};

bool untilCrLf(ScriptedSource& src, DataBuffer& out, bool& ended, uint32_t timeout = 1000) {
  _vnIoParams io(nullptr);
  LogNull log;
  return rumReceiveUntilMatchDb(src, kCrLf, 2, nullptr, 0, out, 4096, timeout, ended, io, log);
}

TEST(ReadUntilMatch, ServesFromTheBufferFirst) {
  ScriptedSource src;
  src.view.append("AB\r\nCD", 6);
  DataBuffer out;
  bool ended = true;
  EXPECT_TRUE(untilCrLf(src, out, ended));
  EXPECT_EQ(str(out), "AB\r\n");
  EXPECT_EQ(src.buffered(), "CD");
  EXPECT_EQ(src.calls, 0);
  EXPECT_FALSE(ended);
}

TEST(ReadUntilMatch, FindsAMatchSplitAcrossReceives) {
  ScriptedSource src;
  src.receives = {"line one\r", "\nline two\r\n"};
  DataBuffer out;
  bool ended = false;
  EXPECT_TRUE(untilCrLf(src, out, ended));
  EXPECT_EQ(str(out), "line one\r\n");
  EXPECT_EQ(src.buffered(), "line two\r\n");
  EXPECT_TRUE(untilCrLf(src, out, ended));
  EXPECT_EQ(str(out), "line two\r\n");
  EXPECT_EQ(src.calls, 2);
}

TEST(ReadUntilMatch, SecondMatchAndEndBeforeAMatch) {
  ScriptedSource src;
  src.receives = {"key: v\n\nrest"};
  _vnIoParams io(nullptr);
  LogNull log;
  DataBuffer out;
  bool ended = false;
  const unsigned char blank[] = {'\n', '\n'};
  EXPECT_TRUE(rumReceiveUntilMatchDb(src, kCrLf, 2, blank, 2, out, 100, 1000, ended, io, log));
  EXPECT_EQ(str(out), "key: v\n\n");
  EXPECT_FALSE(untilCrLf(src, out, ended));
  EXPECT_TRUE(ended);
  EXPECT_EQ(str(out), "rest") << "the partial data is handed over";
  EXPECT_EQ(src.buffered(), "");
}

// Past 1,048,600 bytes received data is set aside; whether the match comes,
// the data ends or a receive fails, every byte must still be there.
TEST(ReadUntilMatch, LongDataKeepsEveryByte) {
  std::string big;
  for (int i = 0; big.size() < 3'000'000; ++i) big += "chunk " + std::to_string(i) + ";";
  auto script = [&](ScriptedSource& src, const std::string& tail) {
    for (size_t i = 0; i < big.size(); i += 65536) src.receives.push_back(big.substr(i, 65536));
    src.receives.push_back(tail);
  };
  {
    ScriptedSource src;
    script(src, "end\r\nnext");
    DataBuffer out;
    bool ended = false;
    EXPECT_TRUE(untilCrLf(src, out, ended));
    EXPECT_EQ(str(out), big + "end\r\n");
    EXPECT_EQ(src.buffered(), "next");
  }
  {
    ScriptedSource src;
    script(src, "no line end");
    DataBuffer out;
    bool ended = false;
    EXPECT_FALSE(untilCrLf(src, out, ended));
    EXPECT_TRUE(ended);
    EXPECT_EQ(str(out), big + "no line end");
  }
  {
    ScriptedSource src;
    script(src, "then a time-out");
    src.endAfterScript = false;
    DataBuffer out;
    bool ended = false;
    EXPECT_FALSE(untilCrLf(src, out, ended));
    EXPECT_FALSE(ended);
    EXPECT_EQ(src.buffered(), big + "then a time-out") << "kept for the next call";
    src.receives = {"\r\n"};
    EXPECT_TRUE(untilCrLf(src, out, ended));
    EXPECT_EQ(str(out), big + "then a time-out\r\n");
  }
}

TEST(ReadUntilMatch, ExactCountsPutSurplusBack) {
  ScriptedSource src;
  src.receives = {"0123456789abcdefghijklmno"};
  _vnIoParams io(nullptr);
  LogNull log;
  DataBuffer out;
  EXPECT_TRUE(rumReceiveN(src, 0, out, 100, 1000, io, log));
  EXPECT_EQ(src.calls, 0);
  EXPECT_TRUE(rumReceiveN(src, 10, out, 100, 1000, io, log));
  EXPECT_EQ(str(out), "0123456789");
  EXPECT_EQ(src.buffered(), "abcdefghijklmno");
  out.clear();
  EXPECT_TRUE(rumReceiveN(src, 15, out, 100, 1000, io, log));
  EXPECT_EQ(str(out), "abcdefghijklmno");
  EXPECT_EQ(src.calls, 1);
  out.clear();
  EXPECT_FALSE(rumReceiveN(src, 5, out, 100, 1000, io, log)) << "the data has ended";
}

TEST(ReadUntilMatch, TimeoutConvention) {
  ScriptedSource src;
  src.receives = {"a", "b", "c"};
  DataBuffer out;
  bool ended = false;
  untilCrLf(src, out, ended, 0);
  ScriptedSource poll;
  poll.receives = {"x"};
  untilCrLf(poll, out, ended, kRumPollTimeout);
  ASSERT_FALSE(src.timeoutsSeen.empty());
  EXPECT_EQ(src.timeoutsSeen[0], 21600000u);
  EXPECT_EQ(poll.timeoutsSeen[0], 0u);
}

TEST(ReadUntilMatch, MissingBufferIsReported) {
  struct NoBuffer : ReadUntilMatchSrc {
  } src;
  _vnIoParams io(nullptr);
  RecordingLog log;
  DataBuffer out;
  bool ended = false;
  EXPECT_FALSE(rumReceiveUntilMatchDb(src, kCrLf, 2, nullptr, 0, out, 10, 10, ended, io, log));
  EXPECT_FALSE(rumReceiveN(src, 3, out, 10, 10, io, log));
  EXPECT_TRUE(log.has("E:No buffer for reading until match."));
  EXPECT_TRUE(log.has("E:No buffer for reading N bytes."));
}

}  // namespace
