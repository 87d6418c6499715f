/*
 * Tests how missing directories are created along a path and how vnFileInfo is filled from a file
 * or directory on disk. The directory tests check the file system and also what the calls report
 * back: the list of created levels, the directory part of a file path, and the logged errors. The
 * loading test reuses one vnFileInfo throughout, so it also shows that a later load replaces what
 * an earlier one set.
 */
#include "fileio/file_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/ptr_array.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/varnok_handle.h"
#include "test_support.h"

using namespace varnok;
using vtest::RecordingLog;

namespace {

class FileInfoTest : public vtest::ScratchDir {};

TEST_F(FileInfoTest, EnsureDirCreatesEachMissingLevelInOrder) {
  RecordingLog log;
  EXPECT_TRUE(ensureDirectory(".", log));
  EXPECT_TRUE(ensureDirectory("", log));
  ExtPtrArray created;
  created.setOwnsItems(true);
  EXPECT_TRUE(ensureDir(dir_.c_str(), &created, log));
  EXPECT_EQ(created.getSize(), 0);
  ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
  // The backslash counts as a separator like the slash. Since a exists already, two levels are
  // made and recorded, parent first, each as its path with a D appended.
  EXPECT_TRUE(ensureDir(path("a\\b/c").c_str(), &created, log));
  ASSERT_EQ(created.getSize(), 2);
  EXPECT_EQ(std::string(created.sbAt(0)->getString()), path("a/b") + "D");
  EXPECT_EQ(std::string(created.sbAt(1)->getString()), path("a/b/c") + "D");
  EXPECT_TRUE(exists("a/b/c"));
  EXPECT_TRUE(log.has("C:createDirWin32"));

  writeFile("file", "x");
  // A regular file stands where a parent directory is needed, so creation has to fail; either of
  // two messages is accepted.
  EXPECT_FALSE(ensureDirectory(path("file/sub").c_str(), log));
  EXPECT_TRUE(log.has("E:Cannot ensure directory existence (2)") ||
              log.has("E:Cannot ensure directory existence (3)"));
  // Root could create this directory, so the denial is provoked as nobody.
  EXPECT_TRUE(vtest::runAsNobody([] {
    RecordingLog l;
    return !ensureDirectory("/vnfio_not_allowed", l) &&
           l.has("E:Cannot ensure directory existence (1)");
  }));
}

TEST_F(FileInfoTest, EnsureFileCreatesTheDirectoryOfAFile) {
  RecordingLog log;
  StringBuffer dirOut;
  EXPECT_TRUE(ensureFileDirectory(path("dir/sub/f.txt").c_str(), dirOut, log));
  EXPECT_EQ(std::string(dirOut.getString()), path("dir/sub"));
  EXPECT_TRUE(exists("dir/sub"));
  EXPECT_TRUE(ensureFileDirectory("f.txt", dirOut, log));
  // A bare file name has no directory part: the call succeeds, and dirOut receives the name itself
  // rather than an empty string.
  EXPECT_EQ(std::string(dirOut.getString()), "f.txt");
  EXPECT_FALSE(ensureFileDirectory(nullptr, dirOut, log));
  EXPECT_TRUE(log.has("E:No filePath"));
}

TEST_F(FileInfoTest, LoadsLocalEntries) {
  RecordingLog log;
  vnFileInfo info;
  EXPECT_FALSE(info.loadFileInfoUtf8(path("missing").c_str(), &log));
  EXPECT_TRUE(info.notFound);
  EXPECT_TRUE(log.has("E:File does not exist."));
  writeFile("f", "12345");
  ASSERT_TRUE(info.loadFileInfoUtf8(path("f").c_str(), nullptr));
  EXPECT_EQ(info.size, 5);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_FALSE(info.notFound);
  ASSERT_TRUE(info.loadFileInfoUtf8(dir_.c_str(), nullptr));
  EXPECT_TRUE(info.isDirectory);
  EXPECT_EQ(info.size, 0);
  uint32_t err = 0;
  std::unique_ptr<VarnokHandle> holder(createFileHandleWin32(
      path("f").c_str(), platform::GENERIC_READ, 0, platform::OPEN_EXISTING, 0, &err, nullptr));
  // The exclusive holder makes the load fail, which is reported as accessDenied and not as a
  // missing file.
  EXPECT_FALSE(info.loadFileInfoUtf8(path("f").c_str(), nullptr));
  EXPECT_TRUE(info.accessDenied);
  holder.reset();
  info.lastModTime.unixTime = 157766400;  // 1975
  info.isDirectory = false;
  uint16_t d = 0, t = 0;
  info.getDosDateTime(d, t, nullptr);
  // A DOS date keeps the years since 1980 above nine bits of month and day, so 1975 cannot be
  // expressed and is raised to year 0.
  EXPECT_EQ(d >> 9, 0);  // 1980
}

}  // namespace
