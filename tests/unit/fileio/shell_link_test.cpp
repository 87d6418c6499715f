#include "fileio/shell_link.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "test_support.h"

using namespace varnok;
using vtest::RecordingLog;

namespace {

// tests/fixtures/lnk/app.lnk is a shortcut generated from the published
// format (by the Python test's builder): name, relative path, working
// directory and arguments, an ID list, a LinkInfo and one terminal block.
class ShellLinkTest : public vtest::ScratchDir {
 protected:
  std::string fixture() {
    std::ifstream in(std::string(VARNOK_FIXTURES_DIR) + "/lnk/app.lnk", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(ShellLinkTest, ReadsTheStringData) {
  writeFile("app.lnk", fixture());
  RecordingLog log;
  XString p(path("app").c_str());  // the extension is added
  EXPECT_TRUE(isShellLink(p, log));
  ShellLinkStrings s;
  ASSERT_TRUE(readShellLink(p, s, log));
  EXPECT_STREQ(s.name.getUtf8(), "A test shortcut");
  EXPECT_STREQ(s.relativePath.getUtf8(), "../t/a.exe");
  EXPECT_STREQ(s.workingDir.getUtf8(), "/w");
  EXPECT_STREQ(s.arguments.getUtf8(), "-v");
  EXPECT_TRUE(s.iconLocation.isEmpty());
}

// Cut at every length, the full reader names the field that ran past the
// end; the quick test never accepts a cut file.
TEST_F(ShellLinkTest, CutFilesNameTheirFailPoint) {
  const std::string data = fixture();
  ASSERT_GT(data.size(), 200u);
  auto failPointAt = [&](size_t len) {
    writeFile("cut.lnk", data.substr(0, len));
    RecordingLog log;
    ShellLinkStrings s;
    XString p(path("cut.lnk").c_str());
    EXPECT_FALSE(readShellLink(p, s, log)) << len;
    RecordingLog quick;
    EXPECT_FALSE(isShellLink(p, quick)) << len;
    size_t at = log.text.find("D:failPoint=");
    return at == std::string::npos ? -1 : std::stoi(log.text.substr(at + 12));
  };
  EXPECT_EQ(failPointAt(2), 1);
  EXPECT_EQ(failPointAt(10), 2);
  EXPECT_EQ(failPointAt(22), 3);
  EXPECT_EQ(failPointAt(65), 11);
  EXPECT_EQ(failPointAt(75), 12) << "the reserved bytes are not checked";
  EXPECT_EQ(failPointAt(77), 12);
  EXPECT_EQ(failPointAt(79), 13);
  EXPECT_EQ(failPointAt(80), 14);
  const size_t rel = data.find(std::string("\x2e\x00\x2e\x00\x2f\x00", 6));
  ASSERT_NE(rel, std::string::npos);
  EXPECT_EQ(failPointAt(rel - 1), 18);
  EXPECT_EQ(failPointAt(rel + 3), 19);
  EXPECT_EQ(failPointAt(data.size() - 1), 13) << "the terminal block";
  for (size_t len = 0; len < data.size(); ++len) EXPECT_GT(failPointAt(len), 0) << len;
}

}  // namespace
