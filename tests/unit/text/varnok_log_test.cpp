// The line log with its own file.
#include "core/varnok_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace varnok {
namespace {

// The lines of a text without their leading time stamps.
std::vector<std::string> bodies(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0, end;
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    std::string line = text.substr(start, end - start);
    // Cuts up to the first space, so the stamp must hold none; the indentation behind it survives.
    // Without a space, npos + 1 wraps to 0 and the line stays whole.
    out.push_back(line.substr(line.find(' ') + 1));
    start = end + 2;
  }
  return out;
}

TEST(VarnokLog, EmptyContextsLeaveNoTrace) {
  VarnokLog log;
  log.setKeepText(true);
  // Nothing is logged inside this context, so its heading must not appear, while "busy" gets one
  // because a line follows it.
  log.enterContext("quiet", true);
  log.leaveContext();
  log.enterContext("busy", true);
  log.logInfo("line");
  log.leaveContext();
  log.logData("k", "v");
  StringBuffer kept;
  log.appendText(kept);
  EXPECT_EQ(bodies(kept.getString()), (std::vector<std::string>{"busy: ", "    line", "k: v"}));
  const std::string first = kept.getString();
  EXPECT_EQ(first[4], '-');  // an ISO 8601 date starts each line
  EXPECT_EQ(first[10], 'T');
}

TEST(VarnokLog, NothingKeptOrWrittenWhenOff) {
  VarnokLog log;
  log.logInfo("x");
  StringBuffer kept;
  log.appendText(kept);
  EXPECT_EQ(kept.getSize(), 0u);
}

TEST(VarnokLog, FileLinesAndClearText) {
  const std::string path =
      ::testing::TempDir() + "varnok_log_test_" + std::to_string(getpid()) + ".txt";
  // A file left by an earlier process with the same id would add its lines to those expected
  // below.
  std::remove(path.c_str());
  VarnokLog log;
  log.setLogFilePath(path.c_str());
  log.enterContext("ctx", true);
  log.logError("bad");
  // Clearing leaves the file's earlier lines in place. The blank argument adds no line, and
  // "first" lands at the margin although ctx was never left.
  log.clearText("  ");
  log.clearText("first");
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // The context line is trimmed in the file ("ctx:").
  EXPECT_EQ(bodies(ss.str()), (std::vector<std::string>{"ctx:", "    bad", "first"}));
  StringBuffer p;
  log.getLogFilePath(p);
  EXPECT_STREQ(p.getString(), path.c_str());
  std::remove(path.c_str());
}

}  // namespace
}  // namespace varnok
