/*
 * Creates directory chains on a real scratch file system and checks that symbolic links are
 * refused below a trusted root. The root is passed as a length, the number of leading characters
 * of the path that are exempt from the link check. Each test lays out links, files and folders,
 * makes the call, then looks at the result, the link flag, the log and what appeared on disk. The
 * folder "outside" is where the links lead, so anything created there means a link was followed.
 */
#include "fileio/no_follow_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fileio/varnok_handle.h"
#include "platform/win_file.h"
#include "test_support.h"

using namespace varnok;

namespace {

class NoFollowDirsTest : public vtest::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("root").c_str(), 0755), 0);
  }
  // lstat looks at the entry itself, so a link that leads to a directory does not count as one.
  bool isDir(const std::string& name) const {
    struct stat st {};
    return lstat(path(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // These are the names that would appear if a link were followed: "root/sub/a" would create
  // outside/a, and "root/a/deep/b/c" would create outside/b.
  bool emptyOutside() const { return !exists("outside/a") && !exists("outside/b"); }
};

TEST_F(NoFollowDirsTest, MakesEveryMissingLevel) {
  vtest::RecordingLog log;
  // Starting from true proves that the call itself clears the flag on success.
  bool link = true;
  EXPECT_TRUE(makeDirsNoFollow(path("root/a/b/c/"), log, path("root").size(), &link));
  EXPECT_FALSE(link);
  EXPECT_TRUE(isDir("root/a/b/c"));
  // A second call finds them all.
  EXPECT_TRUE(makeDirsNoFollow(path("root/a/b/c"), log, path("root").size()));
  // The last component is taken as a file name: d and e are created, file.txt is not.
  EXPECT_TRUE(makeParentDirsNoFollow(path("root/d/e/file.txt"), log, path("root").size()));
  EXPECT_TRUE(isDir("root/d/e"));
  EXPECT_FALSE(exists("root/d/e/file.txt"));
}

TEST_F(NoFollowDirsTest, RefusesALinkBelowTheRootAtAnyDepth) {
  ASSERT_EQ(mkdir(path("root/a").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../outside", path("root/sub").c_str()), 0);
  ASSERT_EQ(symlink("../../outside", path("root/a/deep").c_str()), 0);
  // The link sits in the middle of the path, at its very end, and below a real directory.
  for (const char* target : {"root/sub/a", "root/sub", "root/a/deep/b/c"}) {
    vtest::RecordingLog log;
    bool link = false;
    EXPECT_FALSE(makeDirsNoFollow(path(target), log, path("root").size(), &link)) << target;
    EXPECT_TRUE(link) << target;
    EXPECT_TRUE(log.has("E:A directory on the local path is a symbolic link; it is not followed."));
    EXPECT_TRUE(emptyOutside()) << target;
  }
  vtest::RecordingLog log;
  bool link = false;
  EXPECT_FALSE(makeParentDirsNoFollow(path("root/sub/x.txt"), log, path("root").size(), &link));
  EXPECT_TRUE(link);
}

TEST_F(NoFollowDirsTest, TheRootItselfMayBeALink) {
  ASSERT_EQ(symlink("outside", path("via").c_str()), 0);
  vtest::RecordingLog log;
  EXPECT_TRUE(makeDirsNoFollow(path("via/a"), log, path("via").size()));
  EXPECT_TRUE(isDir("outside/a"));
  // Without a trusted root the same link is refused.
  bool link = false;
  // With a length of 0 no part of the path is exempt, so "via" itself is checked.
  EXPECT_FALSE(makeDirsNoFollow(path("via/b"), log, 0, &link));
  EXPECT_TRUE(link);
  EXPECT_FALSE(exists("outside/b"));
}

TEST_F(NoFollowDirsTest, RepeatedSeparatorsInTheRootDoNotWidenIt) {
  // The root's text is longer than the path it names: the level after it is still checked.
  ASSERT_EQ(symlink("../outside", path("root/sub").c_str()), 0);
  // Five surplus slashes are more than the four characters of "/sub". Applied to a path with the
  // slashes collapsed, this length would reach past the link and exempt it.
  const std::string root = dir_ + "//////root";
  vtest::RecordingLog log;
  bool link = false;
  EXPECT_FALSE(makeDirsNoFollow(root + "/sub/a", log, root.size(), &link));
  EXPECT_TRUE(link);
  EXPECT_TRUE(emptyOutside());
}

TEST_F(NoFollowDirsTest, AFileOnThePathIsNotADirectory) {
  writeFile("root/f", "x");
  vtest::RecordingLog log;
  bool link = true;
  EXPECT_FALSE(makeDirsNoFollow(path("root/f/a"), log, path("root").size(), &link));
  // The flag tells the two refusals apart: a plain file in the way fails the call but is not
  // reported as a link.
  EXPECT_FALSE(link);
  EXPECT_TRUE(log.has("E:A part of the local path is not a directory."));
}

TEST_F(NoFollowDirsTest, RefuseDirLinkNamesOnlyLinksInTheHeldFolder) {
  ASSERT_EQ(symlink("../outside", path("root/sub").c_str()), 0);
  // The target does not exist, so the link has to be recognised from its own entry, not by
  // following it.
  ASSERT_EQ(symlink("nowhere", path("root/dangling").c_str()), 0);
  writeFile("root/f", "x");
  ASSERT_EQ(mkdir(path("root/real").c_str(), 0755), 0);
  VarnokHandle root;
  // The folder is opened before the rename below, so the handle stays with the directory now
  // called "moved".
  root.adoptNative(platform::OpenFolder(path("root").c_str()));
  ASSERT_TRUE(root.isHandleOpen());
  // The names are looked at in the folder held, wherever its path leads now.
  ASSERT_EQ(rename(path("root").c_str(), path("moved").c_str()), 0);
  ASSERT_EQ(symlink("outside", path("root").c_str()), 0);
  ASSERT_EQ(mkdir(path("outside/real").c_str(), 0755), 0);
  // Under the new "root" path, "f" is a link and "sub" is missing, the opposite of the held
  // folder. A lookup by path would therefore get both answers wrong.
  ASSERT_EQ(symlink("elsewhere", path("outside/f").c_str()), 0);
  vtest::RecordingLog log;
  EXPECT_TRUE(refuseDirLinkIn(root, "sub", path("root/sub"), log));
  EXPECT_TRUE(refuseDirLinkIn(root, "dangling", path("root/dangling"), log));
  EXPECT_TRUE(log.has("D:dir=" + path("root/sub")));
  vtest::RecordingLog quiet;
  for (const char* name : {"real", "f", "missing"})
    EXPECT_FALSE(refuseDirLinkIn(root, name, path("root/") + name, quiet)) << name;
  // An ordinary directory, a file and a missing name are all answered with false and leave no log
  // entry.
  EXPECT_EQ(quiet.text, "");
}

}  // namespace
