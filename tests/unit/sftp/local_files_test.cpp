#include "sftp/local_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "../fileio/test_support.h"
#include "fileio/tree_folders.h"

using namespace varnok;

namespace {

class TreeLookTest : public vtest::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    ASSERT_EQ(mkdir(path("root").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("root/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("outside/sub").c_str(), 0755), 0);
    writeFile("outside/sub/f", "outside's");
    writeFile("outside/f", "outside's");
    ASSERT_TRUE(folders.holdRoot(path("root")));
  }
  LocalFacts look(const std::string& below, const std::string& name,
                  std::shared_ptr<VarnokHandle>* folder = nullptr) {
    return localFactsIn(folders, path("root"), below, name, folder);
  }
  void turnIntoLink(const std::string& name, const std::string& to) {
    ASSERT_EQ(rename(path(name).c_str(), path(name + ".moved").c_str()), 0);
    ASSERT_EQ(symlink(path(to).c_str(), path(name).c_str()), 0);
  }
  TreeFolders folders;
};

// The run's root and its folders are where the walk from the held root leads, whatever the
// paths lead to by the time of the look.
TEST_F(TreeLookTest, LooksInTheHeldRootNeverThroughALinkPutOnThePath) {
  writeFile("root/sub/own", "x");
  ASSERT_EQ(symlink("nowhere", path("root/sub/link").c_str()), 0);
  turnIntoLink("root", "outside");
  EXPECT_TRUE(look("", "sub").isDir);
  EXPECT_FALSE(look("", "f").exists);  // outside/f is not the root's
  const LocalFacts own = look("sub", "own");
  EXPECT_TRUE(own.exists && own.isFile && own.size == 1);
  EXPECT_FALSE(look("sub", "f").exists);
  // A link at the name is the name's node itself, never where it leads.
  const LocalFacts link = look("sub", "link");
  EXPECT_TRUE(link.exists && link.isLink);
  EXPECT_FALSE(link.isFile || link.isDir || link.accessError);
}

TEST_F(TreeLookTest, AFolderTurnedIntoALinkIsRefusedAndAMissingOneHoldsNothing) {
  turnIntoLink("root/sub", "outside/sub");
  const LocalFacts through = look("sub", "f");
  EXPECT_TRUE(through.refused);
  EXPECT_FALSE(through.exists);
  const LocalFacts missing = look("made/later", "f");
  EXPECT_FALSE(missing.exists || missing.refused || missing.accessError);
}

// The file's start lends what stood at the name only while it is the node the decision saw.
TEST_F(TreeLookTest, TheFilesStartIsTheDecisionsNode) {
  struct Case {
    const char* what;
    bool standing;  // a file stood at the name for the decision
    bool later;     // another file is put at the name after it
    bool lends;     // the start holds the decision's node
  } cases[] = {
      {"a free name, still free", false, false, false},
      {"a free name, a file put there since", false, true, false},
      {"a file, still there", true, false, true},
      {"a file, another put over it since", true, true, false},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("t") + std::to_string(&c - cases);
    if (c.standing) writeFile("root/sub/" + name, "old");
    std::shared_ptr<VarnokHandle> folder;
    const LocalFacts seen = look("sub", name, &folder);
    ASSERT_EQ(seen.exists, c.standing) << c.what;
    ASSERT_TRUE(folder) << c.what;
    if (c.later) {
      writeFile("root/sub/" + name + ".his", "his");
      ASSERT_EQ(rename(path("root/sub/" + name + ".his").c_str(), path("root/sub/" + name).c_str()),
                0);
    }
    const TargetStart start = treeFileStart(seen, folder, path("root/sub"), name);
    EXPECT_EQ(start.node.kind != 0, c.lends) << c.what;
    EXPECT_EQ(start.nameFree, !c.lends) << c.what;
    if (c.lends) {
      EXPECT_EQ(start.node.fileNumber, seen.fileNumber) << c.what;
    }
    EXPECT_EQ(start.final, path("root/sub/" + name)) << c.what;
    EXPECT_TRUE(start.held) << c.what;
  }
}

}  // namespace
