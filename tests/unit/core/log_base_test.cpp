#include "core/log_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/varnok_object.h"
#include "platform/ticks.h"

using namespace varnok;

namespace {

// Records every call as one line.
class RecordingLog : public LogBase {
 public:
  bool enterContext(const char* name, bool) override {
    lines.push_back(std::string("enter ") + name);
    return true;
  }
  bool leaveContext() override {
    lines.push_back("leave");
    return true;
  }
  bool logData(const char* name, const char* value) override {
    lines.push_back(std::string(name) + "=" + value);
    return true;
  }
  bool logError(const char* text) override {
    lines.push_back(std::string("error ") + text);
    return true;
  }
  std::vector<std::string> lines;
};

}  // namespace

TEST(LogBase, VerboseStackHoldsSixtyFour) {
  LogNull log;
  for (int i = 0; i < 64; ++i) log.pushVerbose(i % 2 == 0);
  EXPECT_FALSE(log.verbose());  // the 64th push set false
  log.pushVerbose(true);        // the 65th changes nothing
  EXPECT_FALSE(log.verbose());
  log.popVerbose();
  EXPECT_TRUE(log.verbose());
  for (int i = 0; i < 100; ++i) log.popVerbose();  // popping an empty stack is harmless
  EXPECT_FALSE(log.verbose());

  log.pushSuppress(true);
  EXPECT_TRUE(log.suppressed());
  log.popSuppress();
  EXPECT_FALSE(log.suppressed());
}

TEST(LogBase, ContextExitors) {
  RecordingLog log;
  {
    LogContextExitor ctx(log, "outer");
    { LogContextExitor skipped(log, "verboseOnly", false); }
    { LogContextExitor inner(&log, "inner"); }
    { LogContextExitor none(static_cast<LogBase*>(nullptr), "x"); }
  }
  std::vector<std::string> want = {"enter outer", "enter inner", "leave", "leave"};
  EXPECT_EQ(log.lines, want);
}

TEST(LogBase, TypedHelpers) {
  RecordingLog log;
  StringBuffer padded("  value \r\n");
  StringBuffer word("abcdef");
  DataBuffer bytes;
  bytes.appendTwoBytes(0x0A, 0xFF);
  log.logDataInt("i", -7);
  log.logDataUint32("u", 4000000000u);
  log.logDataInt64("l", -9000000000LL);
  log.logDataBool("b", true);
  log.logDataHex32("h", 0xBEEF);
  log.logDataHex("x", nullptr, 0);
  log.logDataHexDb("d", bytes);
  log.logDataSbTrim("t", padded);
  log.logDataSbTrimEnd("e", word);
  log.logDataSbMax("m", word, 6);
  log.logDataSbMax("n", word, 7);
  log.logDataBracketed("k", "in");
  log.logMemoryAllocFailure(3, 100);
  std::vector<std::string> want = {"i=-7",
                                   "u=4000000000",
                                   "l=-9000000000",
                                   "b=True",
                                   "h=0xbeef",
                                   "x=(empty)",
                                   "d=0AFF",
                                   "t=value",
                                   "e=abcdef",
                                   "m=abcdef...",
                                   "n=abcdef",
                                   "k=[in]",
                                   "error Memory allocation failed.",
                                   "failurePoint=3",
                                   "numBytes=100"};
  EXPECT_EQ(log.lines, want);

  log.lines.clear();
  log.setSuppress(true);
  log.logDataInt("i", 1);
  log.logDataSb("s", word);
  EXPECT_TRUE(log.lines.empty());
}

TEST(LogBase, ElapsedTime) {
  RecordingLog log;
  uint32_t now = platform::GetTickCount();
  log.logElapsedMs("t", now + 100000);  // a start in the future logs nothing
  EXPECT_TRUE(log.lines.empty());
  log.logElapsedMs("t", now);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("t=Elapsed time: ", 0), 0u);
  EXPECT_NE(log.lines[0].find(" millisec"), std::string::npos);
}

TEST(LogBase, UncommonOptionsAndJsonRecord) {
  LogNull log;
  log.uncommonOptions().append("ForceZip64, EnableTls13");
  EXPECT_TRUE(log.hasUncommonOption("enabletls13"));
  EXPECT_FALSE(log.hasUncommonOption("PreferCNG"));

  // The log owns one reference on its record and releases it.
  struct Record : RefCountedObject {
    ~Record() override { *gone = true; }
    bool* gone;
  };
  bool gone = false;
  auto* rec = new Record();
  rec->gone = &gone;
  rec->incRefCount();
  log.m_lastJsonData = rec;
  log.clearLastJsonData();
  EXPECT_TRUE(gone);
  EXPECT_EQ(log.m_lastJsonData, nullptr);

  setProcessVerboseTls(true);
  LogNull tls;
  EXPECT_TRUE(tls.verboseTls());
  setProcessVerboseTls(false);
  EXPECT_FALSE(log.verboseTls());
  log.setAbortCurrent(true);
  EXPECT_TRUE(log.abortCurrent());
}
