/*
 * Checks the text records of the SCP protocol in both directions. Header and time lines are parsed
 * into an ScpFileInfo, the same struct is written back out as lines, and file names are quoted for
 * a remote shell.
 */
#include <gtest/gtest.h>

#include "sftp/scp_record.h"

namespace varnok {
namespace {

TEST(ScpRecord, HeaderLines) {
  struct Case {
    const char* line;
    bool ok;
    bool isDir;
    int mode;
    int64_t size;
    const char* name;
  } cases[] = {
      {"C0644 12 a b.txt", true, false, 0644, 12, "a b.txt"},
      {"D0755 0 dir", true, true, 0755, 0, "dir"},
      {"C0444 0 empty\n", true, false, 0444, 0, "empty"},
      {"C0644 5 ../x", true, false, 0644, 5, "../x"},  // parsed; the caller refuses the name
      {"C0644 -1 x", false, false, 0, 0, ""},
      {"C0644 99999999999999999999 x", false, false, 0, 0, ""},
      {"C0644", false, false, 0, 0, ""},
      {"C0644 12", false, false, 0, 0, ""},
      {"X0644 1 x", false, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    ScpFileInfo info;
    std::string err;
    ASSERT_EQ(parseScpHeader(c.line, info, err), c.ok) << c.line;
    // The zeros and empty name in the refused rows are never compared.
    if (!c.ok) continue;
    EXPECT_EQ(info.isDir, c.isDir);
    EXPECT_EQ(info.mode, c.mode);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.name, c.name);
  }
}

TEST(ScpRecord, TimesAndWrittenLines) {
  ScpFileInfo info;
  EXPECT_FALSE(parseScpTimes("T1 0 2", info));
  EXPECT_FALSE(info.timesValid);
  ASSERT_TRUE(parseScpTimes("T1600000000 0 1500000000 0", info));
  EXPECT_EQ(info.lastModTime, 1600000000);
  EXPECT_EQ(info.lastAccessTime, 1500000000);
  EXPECT_EQ(scpTimesLine(info), "T1600000000 0 1500000000 0\n");
  info.name = "a b";
  info.size = 7;
  // The type bits of a regular file are set here, and the written line keeps just the permissions:
  // 0100644 comes out as 0644.
  info.mode = 0100644;
  EXPECT_EQ(scpHeaderLine(info), "C0644 7 a b\n");
  // The size is still 7 from above, yet a directory's line carries 0.
  info.isDir = true;
  info.mode = 0755;
  EXPECT_EQ(scpHeaderLine(info), "D0755 0 a b\n");
}

TEST(ScpRecord, ShellQuoting) {
  EXPECT_EQ(scpShellQuote("a b"), "'a b'");
  // A single quote cannot stand inside single quotes, so the string is closed, an escaped quote
  // follows, and it is opened again.
  EXPECT_EQ(scpShellQuote("it's"), "'it'\\''s'");
  // A leading dash would be taken for an option, hence the "./" in front.
  EXPECT_EQ(scpShellQuote("-rf"), "'./-rf'");
  EXPECT_EQ(scpShellQuote("$(x);`y`|z&"), "'$(x);`y`|z&'");
}

}  // namespace
}  // namespace varnok
