// The unpack folder writer's run: files take their names only at the commit,
// and a run that is not committed, or whose commit fails part way, leaves the
// folder as it stood (files and folders it made removed, files that stood
// there untouched).
#include "web/unpack_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/log_base.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class UnpackDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vn_unpack_dir_test_XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::set<std::string> below() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      out.insert(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
    return out;
  }
  bool write(UnpackDir& u, const char* rel, const std::string& text) {
    return u.writeFile(rel, text.data(), text.size(), log);
  }
  fs::path dir;
  LogNull log;
};

TEST_F(UnpackDirTest, FilesTakeTheirNamesOnlyAtTheCommit) {
  put(dir / "u/old.txt", "old");
  UnpackDir u((dir / "u").string());
  ASSERT_TRUE(write(u, "parts/a.png", "A"));
  ASSERT_TRUE(write(u, "old.txt", "new"));
  EXPECT_EQ(read(dir / "u/old.txt"), "old");
  EXPECT_FALSE(fs::exists(dir / "u/parts/a.png"));
  ASSERT_TRUE(u.commit(log));
  EXPECT_EQ(read(dir / "u/old.txt"), "new");
  EXPECT_EQ(read(dir / "u/parts/a.png"), "A");
  EXPECT_EQ(below(), (std::set<std::string>{"u/", "u/old.txt", "u/parts/", "u/parts/a.png"}));
}

TEST_F(UnpackDirTest, AnUncommittedRunRemovesOnlyWhatItMade) {
  put(dir / "u/keep/old.txt", "old");
  const auto before = below();
  {
    UnpackDir u((dir / "u/new/deeper").string());
    ASSERT_TRUE(u.makeDirs("parts/sub", false, log));
    ASSERT_TRUE(write(u, "parts/a.png", "A"));
  }
  {
    UnpackDir u((dir / "u").string());
    ASSERT_TRUE(write(u, "keep/old.txt", "new"));
    ASSERT_TRUE(write(u, "keep/more/b.png", "B"));
    u.discard(&log);
  }
  EXPECT_EQ(below(), before);
  EXPECT_EQ(read(dir / "u/keep/old.txt"), "old");
}

TEST_F(UnpackDirTest, AFolderThatGainedAFileMeanwhileStays) {
  UnpackDir u((dir / "u").string());
  ASSERT_TRUE(write(u, "parts/a.png", "A"));
  put(dir / "u/parts/theirs.txt", "theirs");
  u.discard(&log);
  EXPECT_EQ(below(), (std::set<std::string>{"u/", "u/parts/", "u/parts/theirs.txt"}));
}

// The folders made above the run's files are removed by what they are, in
// the folder held above them: whatever another writer put at a made name
// meanwhile (a link to a folder with an empty one of the same name, an
// empty folder of his own) is never followed nor removed.
TEST_F(UnpackDirTest, WhatCameAtAMadeRootFoldersNameMeanwhileStays) {
  struct Row {
    const char* what;
    void (*act)(const fs::path& dir);
    std::set<std::string> after;
  } rows[] = {
      {"a link at the outer made folder's name",
       [](const fs::path& d) {
         fs::rename(d / "grp/new", d / "grp/moved");
         fs::create_directory_symlink(d / "victim", d / "grp/new");
       },
       // (the made folders moved away are no longer where the run made them)
       {"grp/", "grp/moved/", "grp/moved/out/", "grp/new", "victim/", "victim/out/"}},
      {"another empty folder at the root's name",
       [](const fs::path& d) {
         fs::remove(d / "grp/new/out");
         fs::create_directory(d / "grp/new/out");
       },
       {"grp/", "grp/new/", "grp/new/out/", "victim/", "victim/out/"}},
      {"nothing (the honest run)", [](const fs::path&) {}, {"grp/", "victim/", "victim/out/"}},
  };
  for (const Row& r : rows) {
    fs::remove_all(dir / "grp");
    fs::remove_all(dir / "victim");
    fs::create_directories(dir / "grp");
    fs::create_directories(dir / "victim/out");
    {
      UnpackDir u((dir / "grp/new/out").string());
      ASSERT_TRUE(u.isOpen()) << r.what;
      r.act(dir);
      u.discard(&log);
    }
    std::set<std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      seen.insert(e.path().lexically_relative(dir).string() +
                  (e.is_directory() && !e.is_symlink() ? "/" : ""));
    EXPECT_EQ(seen, r.after) << r.what;
  }
}

TEST_F(UnpackDirTest, ACommitThatFailsPartWayTakesBackTheNewNames) {
  put(dir / "u/old.txt", "old");
  UnpackDir u((dir / "u").string());
  ASSERT_TRUE(write(u, "parts/a.png", "A"));
  ASSERT_TRUE(write(u, "b.png", "B"));
  ASSERT_TRUE(write(u, "c.png", "C"));
  // A folder that takes the second file's name meanwhile refuses its rename.
  put(dir / "u/b.png/x", "x");
  EXPECT_FALSE(u.commit(log));
  EXPECT_EQ(below(), (std::set<std::string>{"u/", "u/old.txt", "u/b.png/", "u/b.png/x"}));
}

}  // namespace
}  // namespace varnok
