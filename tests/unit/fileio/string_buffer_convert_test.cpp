#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/buffer_files.h"

using namespace varnok;

namespace {

// A scratch file removed at scope exit.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/vn_sb_XXXXXX";
    int fd = mkstemp(name);
    path = name;
    if (fd >= 0) {
      if (!bytes.empty()) (void)!write(fd, bytes.data(), bytes.size());
      close(fd);
    }
  }
  ~TempFile() { std::remove(path.c_str()); }
};

std::string text(const StringBuffer& sb) {
  return std::string(sb.getString(), sb.length());
}

class ErrorLog : public LogBase {
 public:
  bool logError(const char* t) override {
    errors += t;
    return true;
  }
  std::string errors;
};

}  // namespace

TEST(StringBufferConvert, ShortcutsAndEngine) {
  LogNull log;
  StringBuffer ascii("plain");
  EXPECT_TRUE(ascii.convertEncoding(20127, 65001, log));
  EXPECT_EQ(text(ascii), "plain");
  StringBuffer oem("a\x82");  // e-acute in code page 437
  EXPECT_TRUE(oem.convertEncoding(437, 65001, log));
  EXPECT_EQ(text(oem), "a\xC3\xA9");
  StringBuffer latin("\xE9t\xE9");
  EXPECT_TRUE(latin.convertEncoding(1252, 65001, log));
  EXPECT_EQ(text(latin), "\xC3\xA9t\xC3\xA9");
  latin.utf8ToAnsi();
  EXPECT_EQ(text(latin), "\xE9t\xE9");
  latin.ansiToUtf8(log);
  EXPECT_EQ(text(latin), "\xC3\xA9t\xC3\xA9");
  // To UTF-16 the high zero byte of the last unit is dropped, as by appendN.
  StringBuffer wide("ab");
  EXPECT_TRUE(wide.convertEncoding(65001, 1200, log));
  EXPECT_EQ(text(wide), std::string("a\0b", 3));

  uint32_t high = 0, marked = 0;
  StringBuffer mixed("a\x81\x82\xA4\xA9\xAF\xFF");
  mixed.countHighBytes(high, marked);
  EXPECT_EQ(high, 6u);
  EXPECT_EQ(marked, 3u);
}

TEST(StringBufferConvert, WindowsErrorTexts) {
  StringBuffer sb;
  sb.appendWindowsErrorText(2);
  EXPECT_GT(sb.length(), 1u);
  EXPECT_NE(sb.lastChar(), '\n');
  EXPECT_TRUE(sb.containsNoCase("find"));
  StringBuffer unknown;
  unknown.appendWindowsErrorText(0x7FFF1234);
  EXPECT_EQ(text(unknown), "x");
}

TEST(StringBufferFiles, LoadRules) {
  struct Case {
    std::string bytes;
    std::string before;
    std::string want;
  } cases[] = {
      {"", "kept", "kept"},
      {"\xEF\xBB\xBFx", "", "x"},
      {"\xEF\xBB\xBF", "", "\xEF\xBB\xBF"},
      // The conversion engine takes the mark as a byte-order mark, not as text.
      {std::string("\xFF\xFE"
                   "h\0i\0",
                   6),
       "", "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), "", "hi"},
      {std::string("\xFF\xFE"
                   "h\0",
                   4),
       "pre:", std::string("pre:\xFF\xFEh")},
      {"line one\r\nline two", "", "line one\r\nline two"},
  };
  for (const Case& c : cases) {
    TempFile f(c.bytes);
    StringBuffer sb(c.before.c_str());
    XString path(f.path.c_str());
    EXPECT_TRUE(loadFromFile(sb, path, nullptr));
    EXPECT_EQ(text(sb), c.want) << testing::PrintToString(c.bytes);
  }
  StringBuffer missing("same");
  XString nowhere("/tmp/vn_no_such_dir/none.txt");
  EXPECT_FALSE(loadFromFile(missing, nowhere, nullptr));
  EXPECT_EQ(text(missing), "same");
}

TEST(StringBufferFiles, SaveAndCreate) {
  TempFile f("");
  StringBuffer sb("saved text");
  EXPECT_TRUE(saveToFile(sb, f.path.c_str(), nullptr));
  StringBuffer* back = createFromFileUtf8(f.path.c_str(), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(text(*back), "saved text");
  delete back;
  // "FILE:///tmp/..." names /tmp/... on this platform.
  std::string url3 = "FILE://" + f.path;
  ASSERT_EQ(url3.compare(0, 8, "FILE:///"), 0);
  StringBuffer* viaUrl = createFromFileUtf8(url3.c_str(), nullptr);
  ASSERT_TRUE(viaUrl);
  EXPECT_EQ(text(*viaUrl), "saved text");
  delete viaUrl;
  ErrorLog log;
  EXPECT_EQ(createFromFileUtf8("/tmp/vn_no_such_dir/x", &log), nullptr);
}
