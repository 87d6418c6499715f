#include "fileio/tree_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "test_support.h"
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
  // A link at a name is judged by the file it names, the local file its user sees there, and
  // leading nowhere is a missing file; its node is the link itself, the one the write replaces.
  const LocalFacts link = look("sub", "link");
  EXPECT_TRUE(link.isLink);
  EXPECT_FALSE(link.exists || link.isFile || link.isDir || link.accessError);
  EXPECT_EQ(link.node.kind, platform::kKindLink);
  ASSERT_EQ(symlink(path("outside/f").c_str(), path("root.moved/sub/named").c_str()), 0);
  const LocalFacts named = look("sub", "named");
  EXPECT_TRUE(named.exists && named.isFile && named.isLink);
  EXPECT_EQ(named.size, 9);  // "outside's"
  EXPECT_EQ(named.node.kind, platform::kKindLink);
}

TEST_F(TreeLookTest, AFolderTurnedIntoALinkIsRefusedAndAMissingOneHoldsNothing) {
  turnIntoLink("root/sub", "outside/sub");
  const LocalFacts through = look("sub", "f");
  EXPECT_TRUE(through.refused);
  EXPECT_FALSE(through.exists);
  const LocalFacts missing = look("made/later", "f");
  EXPECT_FALSE(missing.exists || missing.refused || missing.accessError);
}

// The file's start is the node the decision saw: a file put at a free name since lends
// nothing, and one put over the decision's file is left to the replacement's judgement of a
// later node, the start still holding the decision's file.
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
      {"a file, another put over it since", true, true, true},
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

// A name counts with the node that stood there when the record was taken (the call's start):
// a node put at a free name, or over the one that stood, is judged as what stood then; a folder
// that could not be read then records nothing and its names are judged as found.
TEST_F(TreeLookTest, TheStartRecordJudgesANameByTheNodeThatStoodThere) {
  writeFile("root/kept", "kept");
  writeFile("root/swapped", "old!");
  writeFile("root/sub/deep", "deep");
  ASSERT_EQ(mkdir(path("root/shut").c_str(), 0311), 0);
  writeFile("root/shut/f", "f");
  TreeStartRecord stood;
  const bool root = geteuid() == 0;  // root reads a folder without the read right
  stood.take(folders, path("root"), true);
  writeFile("root/planted", "his");
  writeFile("root/sub/planted", "his");
  writeFile("root/swapped.his", "his own");
  ASSERT_EQ(rename(path("root/swapped.his").c_str(), path("root/swapped").c_str()), 0);
  writeFile("root/kept", "kept, longer");
  writeFile("root/shut/g", "g");
  const LocalFacts kept = stood.judge("kept", look("", "kept"));
  EXPECT_TRUE(kept.exists && kept.size == 12);  // the same node, as it is now
  EXPECT_FALSE(stood.judge("planted", look("", "planted")).exists);
  EXPECT_FALSE(stood.judge("sub/planted", look("sub", "planted")).exists);
  EXPECT_TRUE(stood.judge("sub/deep", look("sub", "deep")).exists);
  const LocalFacts swapped = stood.judge("swapped", look("", "swapped"));
  EXPECT_TRUE(swapped.exists && swapped.isFile);
  EXPECT_EQ(swapped.size, 4);  // the file that stood, not the one put over it
  EXPECT_NE(swapped.fileNumber, look("", "swapped").fileNumber);
  EXPECT_EQ(stood.judge("shut/g", look("shut", "g")).exists, !root);
  // A run that takes no record, and only the root's names without recursion.
  EXPECT_TRUE(TreeStartRecord().judge("planted", look("", "planted")).exists);
  TreeStartRecord top;
  top.take(folders, path("root"), false);
  EXPECT_TRUE(top.judge("kept", look("", "kept")).exists);
  EXPECT_FALSE(top.judge("sub/deep", look("sub", "deep")).exists);
  chmod(path("root/shut").c_str(), 0755);
}

}  // namespace
