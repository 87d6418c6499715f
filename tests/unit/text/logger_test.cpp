// The per-object logger and its renderings, seen from C++.
#include "core/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace varnok {
namespace {

std::string text(_vnLogger& log) {
  StringBuffer sb;
  log.getText(sb);
  return sb.getString();
}

TEST(Logger, NewLogRendersEmptyRoot) {
  _vnLogger log;
  EXPECT_EQ(text(log), "VarnokLog:\r\n--VarnokLog\r\n");
  StringBuffer xml;
  log.getXml(xml);
  EXPECT_STREQ(xml.getString(), "<VarnokLog>\r\n</VarnokLog>\r\n");
}

TEST(Logger, DataNamesAndNullValues) {
  _vnLogger log;
  EXPECT_TRUE(log.logData(" Content Type ", nullptr));
  EXPECT_FALSE(log.logData("  ", "x"));
  EXPECT_FALSE(log.logData(nullptr, "x"));
  EXPECT_EQ(text(log), "VarnokLog:\r\n  Content_Type: (NULL)\r\n--VarnokLog\r\n");
}

TEST(Logger, SuppressedLogKeepsNothing) {
  _vnLogger log;
  log.setSuppress(true);
  log.logError("e");
  log.enterContext("c", true);
  log.logDataInt("n", 1);
  log.setSuppress(false);
  EXPECT_EQ(text(log), "VarnokLog:\r\n--VarnokLog\r\n");
}

TEST(Logger, ContextEntryLimit) {
  _vnLogger log;
  for (int i = 0; i < 10005; ++i) log.logInfo("x");
  std::string t = text(log);
  size_t lines = 0;
  for (size_t p = 0; (p = t.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  EXPECT_EQ(lines, 10002u);  // root, 10000 entries, end of root
}

TEST(Logger, EmptyNestedContextVanishes) {
  _vnLogger log;
  log.enterContext("a", true);
  log.enterContext("b", true);
  log.enterContext("c", true);
  log.leaveContext();
  log.leaveContext();
  log.logInfo("x");
  log.leaveContext();
  EXPECT_EQ(text(log), "VarnokLog:\r\n  a:\r\n    x\r\n  --a\r\n--VarnokLog\r\n");
}

TEST(Logger, TakeLogTree) {
  _vnLogger a, b;
  b.logInfo("moved");
  a.takeLogTree(b);
  EXPECT_NE(text(a).find("moved"), std::string::npos);
  EXPECT_EQ(text(b), "VarnokLog:\r\n--VarnokLog\r\n");
}

// A cleared tree's entries are used again by the next call; nothing of their
// former kind, texts or timing may show through.
TEST(Logger, ClearedEntriesCarryNothingOver) {
  auto second = [](_vnLogger& log) {
    log.logData("d", "v");
    log.enterContext("ctx", true);
    log.logError("e");
    log.enterContext("empty", true);
    log.leaveContext();
    log.logXml("<x/>");
    log.leaveContext();
    log.logInfo("short");
    for (int i = 0; i < 30; ++i) log.logData("n", "w");
  };
  _vnLogger reused;
  reused.setVerbose(true);
  const std::string longText(2000, 'L');
  for (int i = 0; i < 100; ++i) {
    reused.enterContext("timed", true);
    reused.logData("name", longText.c_str());
    reused.logInfo(longText.c_str());
  }
  reused.clearLog();
  reused.setVerbose(false);
  second(reused);
  _vnLogger fresh;
  second(fresh);
  EXPECT_EQ(text(reused), text(fresh));
  StringBuffer a, b;
  reused.getXml(a);
  fresh.getXml(b);
  EXPECT_STREQ(a.getString(), b.getString());
}

TEST(Logger, DebugFileLinesAndLevels) {
  // Unique per process: ctest -j runs other binaries in the same folder.
  const std::string path =
      ::testing::TempDir() + "logger_debug_" + std::to_string(getpid()) + ".txt";
  std::remove(path.c_str());
  _vnLogger log;
  log.setDebugLogFilePath(path.c_str());
  log.enterContext("outer", true);
  log.logError("bad");
  log.debugLogLine("raw");
  log.debugLogInt("num", 7);
  log.logXml("<x/>");  // not mirrored
  log.leaveContext();
  log.leaveContext();  // the root stays; the level stays at 0
  log.logInfo("after");
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(
      ss.str(),
      "outer:\r\n    bad\r\nraw\r\nnum: 7\r\n    (leaveContext)\r\n(leaveContext)\r\nafter\r\n");
  XString p;
  log.getDebugLogFilePath(p);
  EXPECT_STREQ(p.getUtf8(), path.c_str());
  log.setDebugLogFilePath("");
  log.getDebugLogFilePath(p);
  EXPECT_TRUE(p.isEmpty());
  std::remove(path.c_str());
}

// The method header waits until the log is read or written again; what is
// then seen is what writing it at once gives (a debug file forces that).
TEST(Logger, DeferredHeaderRendersAsWrittenAtOnce) {
  const std::string path =
      ::testing::TempDir() + "logger_defer_" + std::to_string(getpid()) + ".txt";
  const LogFixedDatum data[] = {{"VarnokVersion", "1.0.0"}, {"Other", "x"}};
  // `literal`: the entry and exit of the short frames, which keep a literal
  // name by pointer and close a waiting header inline.
  auto run = [&](_vnLogger& log, int variant, bool literal = false) {
    auto enter = [&](const char* name, size_t n) {
      if (literal)
        log.clearAndEnterLiteral(name, data, n);
      else
        log.clearAndEnterMethod(name, data, n);
    };
    auto leave = [&] {
      if (literal)
        log.leaveContextInline();
      else
        log.leaveContext();
    };
    log.logInfo("earlier call");
    enter("Earlier", 1);
    log.logInfo(kLogSuccessLine);
    leave();
    enter("Method", 2);
    if (variant == 1) log.logData("inside", "1");
    if (variant >= 2) log.logInfo(kLogSuccessLine);
    if (variant == 4) log.logError(kLogFailedLine);
    leave();
    if (variant == 2) log.logInfo("after the method");
    if (variant == 3) log.clearLog();
  };
  for (int variant = 0; variant < 5; ++variant) {
    _vnLogger deferred, eager, ownerOnly;
    eager.setDebugLogFilePath(path.c_str());
    ownerOnly.setOwnerOnly();  // the same tree without the logger's own lock
    run(deferred, variant);
    run(eager, variant);
    run(ownerOnly, variant);
    EXPECT_EQ(text(deferred), text(eager)) << variant;
    EXPECT_EQ(text(ownerOnly), text(eager)) << variant;
    _vnLogger literal, literalOwnerOnly, literalEager;
    literalOwnerOnly.setOwnerOnly();
    literalEager.setDebugLogFilePath(path.c_str());
    run(literal, variant, true);
    run(literalOwnerOnly, variant, true);
    run(literalEager, variant, true);
    EXPECT_EQ(text(literal), text(eager)) << variant;
    EXPECT_EQ(text(literalOwnerOnly), text(eager)) << variant;
    EXPECT_EQ(text(literalEager), text(eager)) << variant;
    StringBuffer a, b;
    deferred.getXml(a);
    eager.getXml(b);
    EXPECT_STREQ(a.getString(), b.getString()) << variant;
  }
  std::remove(path.c_str());
}

TEST(Logger, TypedHelpersEndInOneDatum) {
  _vnLogger log;
  XString v("abcdef");
  log.logDataMax("m3", v, 3);
  log.logDataMax("m6", v, 6);
  XString accented("\xC3\xA9\xC3\xA9");
  log.logDataMax("cut", accented, 3);  // never splits a character
  log.logDataX("x", v);
  log.logDataAnsi("ansi", "\xE9\x80");  // Windows-1252: e acute, euro sign
  EXPECT_EQ(text(log),
            "VarnokLog:\r\n  m3: abc...\r\n  m6: abcdef\r\n  cut: \xC3\xA9...\r\n  x: abcdef\r\n"
            "  ansi: \xC3\xA9\xE2\x82\xAC\r\n--VarnokLog\r\n");
}

}  // namespace
}  // namespace varnok
