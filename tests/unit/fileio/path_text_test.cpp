#include "fileio/path_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

using namespace varnok::pathtext;

namespace {

std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// Absolute as the kernel reads the path: "." and ".." stay for it, since
// ".." after a link goes up from where the link leads.
TEST(PathText, LongPathIsTheAbsoluteNativePath) {
  EXPECT_EQ(longPath("NUL"), "NUL");
  EXPECT_EQ(longPath("a/b.txt"), cwd() + "/a/b.txt");
  EXPECT_EQ(longPath("a\\b.txt"), cwd() + "/a/b.txt");
  EXPECT_EQ(longPath("/x/./y/../z"), "/x/./y/../z");
  EXPECT_EQ(longPath("y/../z"), cwd() + "/y/../z");
}

TEST(PathText, FinalPathPart) {
  EXPECT_EQ(finalPathPart("C:\\dir\\"), "");
  EXPECT_EQ(finalPathPart("f.txt"), "f.txt");
  EXPECT_EQ(finalPathPart("/a/b/c.d"), "c.d");
  EXPECT_EQ(finalPathPart("sub\\f.txt"), "f.txt");
}

TEST(PathText, JoiningAndSplitting) {
  struct {
    const char* base;
    const char* rel;
    const char* want;
  } cases[] = {
      {"C:\\a\\b", "..", "C:/a/"},
      {"", "..", ""},
      {"C:\\a", "\\x\\y", "C:/a/x/y"},
      {"C:\\a", "D:\\b\\c", "C:/a/b/c"},
      {" /a/ ", ".", "/a/"},
      {"", "x\\y", "x/y"},
      {"/a", "b", "/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(combinePaths(c.base, c.rel), c.want) << c.base << c.rel;
  EXPECT_EQ(combineDirAndFilename("C:\\d", "sub\\f.txt"), "C:/d/f.txt");
  EXPECT_EQ(combineDirAndFilename("  ", "sub/f.txt"), "f.txt");
  EXPECT_EQ(combineDirAndFilename("/d/", "f.txt"), "/d/f.txt");
  EXPECT_TRUE(isAbsolutePath("/x"));
  EXPECT_TRUE(isAbsolutePath(" \\x"));
  EXPECT_TRUE(isAbsolutePath("C:x"));
  EXPECT_FALSE(isAbsolutePath("x/y"));
  EXPECT_FALSE(isAbsolutePath("  "));
  EXPECT_FALSE(isAbsolutePath(nullptr));
}

TEST(PathText, RemoveRootAndLastPart) {
  EXPECT_EQ(removePathRoot("\\\\?\\UNC\\srv\\share\\d\\f"), "d/f");
  EXPECT_EQ(removePathRoot("\\\\srv"), "");
  EXPECT_EQ(removePathRoot("\\\\srv\\share"), "");
  EXPECT_EQ(removePathRoot("\\\\srv\\share\\a\\b"), "a/b");
  EXPECT_EQ(removePathRoot("C:\\\\a"), "a");
  EXPECT_EQ(removePathRoot("rel/x"), "rel/x");
  EXPECT_EQ(removeLastPathPart("abc"), "abc");
  EXPECT_EQ(removeLastPathPart("a\\b\\c"), "a/b/");
  EXPECT_EQ(removeLastPathPart("a\\b\\c\\"), "a/b/");
  EXPECT_EQ(removeLastPathPart("/"), "");
}

TEST(PathText, CanonicalizeRemovesDotComponents) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:/a/c"},
      {"C:\\..", "C:/"},
      {"C:\\a\\..\\..\\b", "C:/b"},
      {"a\\b\\..", "a"},
      {"a\\..\\b", "/b"},
      {"..\\x", "/x"},
      {"", "/"},
      {"C:", "C:/"},
      {"/usr/./lib/../bin", "/usr/bin"},
      {"a..b", "a..b"},
      {"/d\xC3\xA9/../x", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalizePath(c.in), c.want) << c.in;
}

// An archive entry's name never climbs: the path read as posixpath.normpath
// reads it, with what climbs above its start (and a leading "/") taken off;
// a name that merely holds dots is a name.
TEST(PathText, StoredEntryNamesNeverClimb) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"../data/a.txt", "data/a.txt"},
      {"a/../../b", "b"},
      {"a..b/c", "a..b/c"},
      {"./x/", "x/"},
      {"x/..", ""},
      {"..", ""},
      {"", ""},
      {"../", ""},
      {"/abs/../y", "y"},
      {"a//b/./c", "a/b/c"},
      {"a/b/../", "a/"},
      {"...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(storedEntryName(c.in), c.want) << c.in;
}

TEST(PathText, SanitizeRepairsNamesWindowsRejects) {
  EXPECT_EQ(sanitizeWindowsPath("C:\\a:b|c?.txt", false), "C:\\a_b_c_.txt");
  EXPECT_EQ(sanitizeWindowsPath("\\\\?\\C:\\q?x", false), "\\\\?\\C:\\q_x");
  EXPECT_EQ(sanitizeWindowsPath("/home/user/a:b", false), "/home/user/a_b");
  EXPECT_EQ(sanitizeWindowsPath(":x:y", false), ":x:y");
  EXPECT_EQ(sanitizeWindowsPath("a*b<c>d\"e\r\nf", false), "a_b_c_d_ef");
  EXPECT_EQ(sanitizeWindowsPath("d/prn.txt", true), "d/_prn.txt");
  EXPECT_EQ(sanitizeWindowsPath("d/prn", true), "d/prn");
  EXPECT_EQ(sanitizeWindowsPath("COM1.log", true), "_COM1.log");
  EXPECT_EQ(sanitizeWindowsPath("d/con.txt", false), "d/con.txt");
  EXPECT_EQ(sanitizeWindowsPath("d/Clock$.x", true), "d/_Clock$.x");
}

}  // namespace
