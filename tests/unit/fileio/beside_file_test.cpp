#include "fileio/beside_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "fileio/file_sys.h"
#include "fileio/output_file.h"
#include "fileio/varnok_handle.h"
#include "test_support.h"

using namespace varnok;
using Mode = BesideTarget::Mode;

namespace {

class BesideTest : public vtest::ScratchDir {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }
  ino_t inode(const std::string& name) const {
    struct stat st {};
    lstat(path(name).c_str(), &st);
    return st.st_ino;
  }
  unsigned mode(const std::string& name) const {
    struct stat st {};
    lstat(path(name).c_str(), &st);
    return st.st_mode & 07777;
  }
  bool isLink(const std::string& name) const {
    struct stat st {};
    return lstat(path(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  // Writes `bytes` to `name` by the routine; `commit` false drops it.
  bool write(const std::string& name, const std::string& bytes, Mode mode, bool commit = true,
             vtest::RecordingLog* log = nullptr) {
    BesideTarget t;
    VarnokHandle h;
    if (!t.open(path(name).c_str(), mode, h, log)) return false;
    EXPECT_TRUE(h.writeFileBytes(bytes.data(), bytes.size(), nullptr, log));
    if (!commit) {
      t.discard(h);
      return false;
    }
    return t.commit(h, log);
  }
};

// Each mode over each kind of target: what ends up at the name, what the
// link names, and that nothing is left beside it.
TEST_F(BesideTest, ModesOverFilesLinksAndNothing) {
  struct Case {
    const char* what;
    Mode mode;
    bool existing, link;
    bool ok;
    const char* atName;    // content read through the name afterwards
    const char* atTarget;  // content of the link's file afterwards ("" when none)
    bool linkStays;
  };
  const Case cases[] = {
      {"replace, new", Mode::kReplace, false, false, true, "new", "", false},
      {"replace, file", Mode::kReplace, true, false, true, "new", "", false},
      {"replace, link", Mode::kReplace, true, true, true, "new", "new", true},
      {"entry, file", Mode::kReplaceEntry, true, false, true, "new", "", false},
      {"entry, link", Mode::kReplaceEntry, true, true, true, "new", "old", false},
      {"no-replace, new", Mode::kNoReplace, false, false, true, "new", "", false},
      {"no-replace, file", Mode::kNoReplace, true, false, false, "old", "", false},
      {"no-replace, link", Mode::kNoReplace, true, true, false, "old", "old", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -f " + dir_ + "/*  " + dir_ + "/.[!.]*").c_str());
    if (c.link) {
      writeFile("real", "old");
      ASSERT_EQ(symlink("real", path("name").c_str()), 0);
    } else if (c.existing) {
      writeFile("name", "old");
    }
    vtest::RecordingLog log;
    EXPECT_EQ(write("name", "new", c.mode, true, &log), c.ok) << log.text;
    EXPECT_EQ(readFile("name"), c.atName);
    if (c.link) {
      EXPECT_EQ(readFile("real"), c.atTarget);
    }
    EXPECT_EQ(isLink("name"), c.linkStays);
    std::vector<std::string> expected = {"name"};
    if (c.link) expected.push_back("real");
    EXPECT_EQ(names(), expected);
    if (!c.ok) {
      EXPECT_TRUE(log.hasPrefix("The output file already exists.")) << log.text;
    }
  }
}

// A replaced file keeps its permission bits on a new inode; a failure or a
// dropped write leaves the old file, its inode and mode, and nothing beside.
TEST_F(BesideTest, ReplacementKeepsTheModeAndFailureKeepsTheFile) {
  writeFile("f", "old content");
  ASSERT_EQ(chmod(path("f").c_str(), 0640), 0);
  const ino_t before = inode("f");
  EXPECT_FALSE(write("f", "dropped", Mode::kReplace, false));
  EXPECT_EQ(readFile("f"), "old content");
  EXPECT_EQ(inode("f"), before);
  EXPECT_EQ(names(), std::vector<std::string>{"f"});
  ASSERT_TRUE(write("f", "new", Mode::kReplace));
  EXPECT_EQ(readFile("f"), "new");
  EXPECT_NE(inode("f"), before);
  EXPECT_EQ(mode("f"), 0640u);
  // A read-only file is replaced too, and stays read-only.
  ASSERT_EQ(chmod(path("f").c_str(), 0444), 0);
  ASSERT_TRUE(write("f", "newer", Mode::kReplace));
  EXPECT_EQ(readFile("f"), "newer");
  EXPECT_EQ(mode("f"), 0444u);
  // A new file gets the usual mode of a created file.
  const mode_t mask = umask(022);
  ASSERT_TRUE(write("g", "x", Mode::kReplace));
  umask(mask);
  EXPECT_EQ(mode("g"), 0644u);
}

// A transfer's own bits replace the replaced file's; a partial file is kept
// at the name only when nothing is there (a file, a link, even a dangling
// one), and is never left beside it.
TEST_F(BesideTest, OwnBitsAndKeepingAPartialOnlyWhereNothingIs) {
  writeFile("f", "old");
  ASSERT_EQ(chmod(path("f").c_str(), 0600), 0);
  {
    BesideTarget t;
    VarnokHandle h;
    ASSERT_TRUE(t.open(path("f").c_str(), Mode::kReplaceEntry, h, nullptr));
    ASSERT_TRUE(h.writeFileBytes("new", 3, nullptr, nullptr));
    t.setCommitBits(0444);
    ASSERT_TRUE(t.commit(h, nullptr));
  }
  EXPECT_EQ(readFile("f"), "new");
  EXPECT_EQ(mode("f"), 0444u);

  ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  writeFile("taken", "mine");
  struct Case {
    const char* name;
    bool kept;
  };
  for (const Case& c : {Case{"free", true}, Case{"taken", false}, Case{"dangling", false}}) {
    BesideTarget t;
    VarnokHandle h;
    ASSERT_TRUE(t.open(path(c.name).c_str(), Mode::kReplaceEntry, h, nullptr)) << c.name;
    ASSERT_TRUE(h.writeFileBytes("part", 4, nullptr, nullptr));
    EXPECT_EQ(t.keepUnlessTargetExists(h), c.kept) << c.name;
    EXPECT_FALSE(t.isActive());
    EXPECT_FALSE(h.isHandleOpen());
  }
  EXPECT_EQ(readFile("free"), "part");
  EXPECT_EQ(readFile("taken"), "mine");
  EXPECT_TRUE(isLink("dangling"));
  EXPECT_EQ(names(), (std::vector<std::string>{"dangling", "f", "free", "taken"}));
}

TEST_F(BesideTest, RefusalsNameTheirCause) {
  ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
  vtest::RecordingLog log;
  EXPECT_FALSE(write("d", "x", Mode::kReplace, true, &log));
  EXPECT_TRUE(log.hasPrefix("The output path is a directory.")) << log.text;
  vtest::RecordingLog missing;
  EXPECT_FALSE(write("no/such/dir/f", "x", Mode::kReplace, true, &missing));
  EXPECT_TRUE(missing.hasPrefix("errno=ENOENT")) << missing.text;
  // Links that loop never resolve.
  ASSERT_EQ(symlink("loop2", path("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", path("loop2").c_str()), 0);
  EXPECT_FALSE(write("loop1", "x", Mode::kReplace));
  // A name at the longest a name may be still gets a temporary name.
  const std::string longName(255, 'n');
  EXPECT_TRUE(write(longName, "long", Mode::kReplace));
  EXPECT_EQ(readFile(longName), "long");
  vtest::RecordingLog none;
  BesideTarget t;
  VarnokHandle h;
  EXPECT_FALSE(t.open("", Mode::kReplace, h, &none));
}

// Two writers racing for one name in the no-replace mode: exactly one wins,
// with its whole content.
TEST_F(BesideTest, NoReplaceLetsOneOfTwoWin) {
  BesideTarget a, b;
  VarnokHandle ha, hb;
  ASSERT_TRUE(a.open(path("n").c_str(), Mode::kNoReplace, ha, nullptr));
  ASSERT_TRUE(b.open(path("n").c_str(), Mode::kNoReplace, hb, nullptr));
  ASSERT_TRUE(ha.writeFileBytes("first", 5, nullptr, nullptr));
  ASSERT_TRUE(hb.writeFileBytes("second", 6, nullptr, nullptr));
  EXPECT_TRUE(a.commit(ha, nullptr));
  vtest::RecordingLog log;
  EXPECT_FALSE(b.commit(hb, &log));
  EXPECT_EQ(readFile("n"), "first");
  EXPECT_EQ(names(), std::vector<std::string>{"n"});
  EXPECT_TRUE(log.hasPrefix("Failed to move the output file into place.")) << log.text;
}

// The whole-file writers and OutputFile's create paths go through it.
TEST_F(BesideTest, WholeFileWritersAndOutputFiles) {
  writeFile("w", "old");
  ASSERT_EQ(chmod(path("w").c_str(), 0600), 0);
  const ino_t before = inode("w");
  ASSERT_TRUE(FileSys::writeEntireFileUtf8(path("w").c_str(), "whole", 5, nullptr));
  EXPECT_EQ(readFile("w"), "whole");
  EXPECT_NE(inode("w"), before);
  EXPECT_EQ(mode("w"), 0600u);
  {
    std::unique_ptr<OutputFile> out(OutputFile::createNewFile(path("w").c_str(), nullptr));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->writeBytesPM("abandoned", 9, nullptr, nullptr));
    EXPECT_NE(std::string(out->writingPath()), path("w"));
  }
  EXPECT_EQ(readFile("w"), "whole");
  EXPECT_EQ(names(), std::vector<std::string>{"w"});
  std::unique_ptr<OutputFile> out(
      OutputFile::createNewFile(path("w").c_str(), nullptr, Mode::kNoReplace));
  EXPECT_FALSE(out);
}

}  // namespace
