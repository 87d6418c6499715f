/*
 * Checks directory listing, path collecting and tree measuring against one small tree of known
 * files that SetUp builds afresh for each DirListingTest. The list() helper turns a flat or
 * recursive _vnFileList2 pass into a set of relative names, so those tests do not depend on the
 * order in which a directory is read. The size test walks the same tree and derives the expected
 * total from the file names. The permission test lists as an unprivileged user, since root can
 * read a directory whatever its mode.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>

#include "core/ptr_array.h"
#include "core/string_buffer.h"
#include "fileio/file_list.h"
#include "fileio/find_file.h"
#include "fileio/tree_size.h"
#include "test_support.h"

using namespace varnok;
using vtest::RecordingLog;

namespace {

class DirListingTest : public vtest::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    // Opens the scratch directory to other users, because the unreadable-directory test lists it
    // as nobody.
    chmod(dir_.c_str(), 0755);
    // Parents stand before their children, since mkdir makes one level at a time and would fail
    // for src/util/deep without src/util.
    for (const char* d : {"src", "src/util", "src/.hidden", "build", "docs", "src/util/deep"}) {
      mkdir(path(d).c_str(), 0755);
    }
    for (const char* f : {"a.htm", "a.html", "B.txt", "a.txt", "README.TXT", "ab.txt", "src/main.c",
                          "src/main.h", "src/test_main.c", "src/util/str.c", "src/util/deep/x.c",
                          "src/.hidden/secret.c", "build/out.c", "docs/guide.txt"}) {
      writeFile(f, std::string(std::strlen(f), 'x'));
    }
  }

  // The relative paths (directories marked with a trailing "/") of a listing.
  std::set<std::string> list(const char* pattern, bool recurse, FileMatchingSpec& spec,
                             bool hidden = true, ExtPtrArray* excluded = nullptr) {
    _vnFileList2 l;
    l.setBaseDir(XString(dir_.c_str()));
    l.pattern.setFromUtf8(pattern);
    l.setRecurse(recurse);
    l.setIncludeHidden(hidden);
    // Callers set the pattern strings of the spec before this point, so its lists are rebuilt
    // here, ahead of their use in addFiles.
    spec.rebuildLists();
    RecordingLog log;
    EXPECT_TRUE(l.addFiles(spec, excluded, nullptr, log)) << log.text;
    std::set<std::string> out;
    for (l.first(); l.hasCurrent(); l.next()) {
      XString rel;
      l.getRelativePath(rel);
      out.insert(std::string(rel.getUtf8()) + (l.isDirectory() ? "/" : ""));
    }
    return out;
  }
  using Set = std::set<std::string>;
};

TEST_F(DirListingTest, PatternsFollowTheSearchRules) {
  FileMatchingSpec none;
  EXPECT_EQ(list("*.htm", false, none), Set{"a.htm"}) << "the exact extension filter";
  EXPECT_EQ(list("*.txt", false, none), (Set{"B.txt", "a.txt", "README.TXT", "ab.txt"}))
      << "letter case ignored";
  // The question mark takes exactly one character: ab.txt fits, while a.txt has nothing between
  // the a and the dot.
  EXPECT_EQ(list("a?.txt", false, none), Set{"ab.txt"});
  EXPECT_EQ(list("*", false, none).size(), 6u) << "files only in the own pass";
}

TEST_F(DirListingTest, RecursiveListingsWithMatchingSpecs) {
  FileMatchingSpec spec;
  spec.m_mustMatch.setFromUtf8("*.c; *.h");
  spec.m_mustNotMatch.setFromUtf8("test_*");
  // Matches the directory build in spite of the case, which keeps both build/ and build/out.c out
  // of the expected set.
  spec.m_mustNotMatchDir.setFromUtf8("BUILD");
  // The file patterns do not filter directories: docs/ is listed although guide.txt fails
  // m_mustMatch. A file has to pass both, so src/test_main.c fits *.c and is then dropped by
  // test_*.
  EXPECT_EQ(list("*.*", true, spec),
            (Set{"src/", "docs/", "src/main.c", "src/main.h", "src/util/", "src/.hidden/",
                 "src/util/str.c", "src/.hidden/secret.c", "src/util/deep/", "src/util/deep/x.c"}));
  // Hidden directories are left out of the list but still entered.
  Set noHidden = list("*.*", true, spec, false);
  EXPECT_FALSE(noHidden.count("src/.hidden/"));
  EXPECT_TRUE(noHidden.count("src/.hidden/secret.c"));
  // Excluded directories are neither listed nor entered.
  ExtPtrArrayXs excluded;
  excluded.setOwnsItems(true);
  // The name is compared without regard to case and also below the root, so src/util goes, and
  // src/util/deep with it.
  excluded.appendXs("UTIL");
  Set withoutUtil = list("*.*", true, spec, true, &excluded);
  for (const auto& p : withoutUtil) EXPECT_EQ(p.find("util"), std::string::npos) << p;
}

TEST_F(DirListingTest, SortedPathListsAndTreeSize) {
  FileMatchingSpec none;
  ExtPtrArraySb files;
  files.setOwnsItems(true);
  RecordingLog log;
  ASSERT_TRUE(getFilesInDirectory(XString(dir_.c_str()), XString("*.txt"), none, files, log));
  ASSERT_EQ(files.getSize(), 4);
  EXPECT_EQ(std::string(files.getStringAt(0)), path("B.txt")) << "byte order: upper case first";
  // The full order is B.txt, README.TXT, a.txt, ab.txt; the dot sorts before b, which puts a.txt
  // ahead of ab.txt.
  EXPECT_EQ(std::string(files.getStringAt(3)), path("ab.txt"));
  ExtPtrArraySb dirs;
  dirs.setOwnsItems(true);
  ASSERT_TRUE(getDirsInDirectory(XString(dir_.c_str()), XString("*"), none, dirs, log));
  // These are src, build and docs; the call does not descend, so src/util is not among them.
  EXPECT_EQ(dirs.getSize(), 3);

  int64_t bytes = 0;
  int nFiles = 0, nDirs = 0;
  // Starts as true so that the check further down proves treeSize clears it.
  bool aborted = true;
  ASSERT_TRUE(treeSize(XString(dir_.c_str()), true, none, bytes, nFiles, nDirs, nullptr, nullptr, 0,
                       aborted, log));
  EXPECT_EQ(nFiles, 14);
  // Six includes src/.hidden but not the root itself.
  EXPECT_EQ(nDirs, 6);
  // Every file holds as many bytes as its relative name has characters.
  int64_t expected = 0;
  for (const char* f : {"a.htm", "a.html", "B.txt", "a.txt", "README.TXT", "ab.txt", "src/main.c",
                        "src/main.h", "src/test_main.c", "src/util/str.c", "src/util/deep/x.c",
                        "src/.hidden/secret.c", "build/out.c", "docs/guide.txt"}) {
    // The fourteen lengths add up to 148, of which the six files in the root give 37.
    expected += static_cast<int64_t>(std::strlen(f));
  }
  EXPECT_EQ(bytes, expected);
  EXPECT_FALSE(aborted);
  // The counters still hold 14 and 6 here, so getting 6 and 0 shows that a call starts counting
  // anew instead of adding to what it is given.
  ASSERT_TRUE(treeSize(XString(dir_.c_str()), false, none, bytes, nFiles, nDirs, nullptr, nullptr,
                       0, aborted, log));
  EXPECT_EQ(nFiles, 6);
  EXPECT_EQ(nDirs, 0);

  struct Stop : _vnTreeSizeCb {
    int calls = 0;
    // The first call raises calls to 1, and 1 < 1 is false, so the walk is told to stop at once. A
    // count of 1 afterwards shows it did not ask again.
    bool onTreeSizeProgress(LogBase&) override { return ++calls < 1; }
  } stop;
  EXPECT_FALSE(treeSize(XString(dir_.c_str()), true, none, bytes, nFiles, nDirs, &stop, nullptr, 0,
                        aborted, log));
  EXPECT_EQ(stop.calls, 1);
  mkdir(path("empty").c_str(), 0755);
  ASSERT_TRUE(treeSize(XString(path("empty").c_str()), true, none, bytes, nFiles, nDirs, nullptr,
                       nullptr, 0, aborted, log));
  EXPECT_EQ(bytes + nFiles + nDirs, 0);
}

TEST_F(DirListingTest, UnreadableSubdirectoryFailsUnlessIgnored) {
  chmod(path("docs").c_str(), 0);
  auto listAs = [this](bool ignore) {
    _vnFileList2 l;
    l.setBaseDir(XString(dir_.c_str()));
    l.setRecurse(true);
    l.ignoreAccessDenied = ignore;
    FileMatchingSpec none;
    RecordingLog log;
    bool ok = l.addFiles(none, nullptr, nullptr, log);
    // Both signs count: an ignored denial has to give success and also leave no sub-directory
    // error in the log.
    return ok && !log.has("E:FindFirst on sub-directory failed.");
  };
  EXPECT_FALSE(vtest::runAsNobody([&] { return listAs(false); }));
  EXPECT_TRUE(vtest::runAsNobody([&] { return listAs(true); }));
  // An owner without root rights could not delete guide.txt from a directory of mode 0, so the
  // mode is put back at the end.
  chmod(path("docs").c_str(), 0755);
}

// With no search started, nextEntry fails with a logged error, and the accessors still answer with
// neutral values: an empty name, not a directory, size 0.
TEST(FindFile, NextBeforeAnySearch) {
  _vnFindFile f;
  RecordingLog log;
  EXPECT_FALSE(f.nextEntry(log));
  EXPECT_TRUE(log.has("E:Directory handle not yet open."));
  XString name;
  f.getName(name);
  EXPECT_TRUE(name.isEmpty());
  EXPECT_FALSE(f.isDirectory());
  EXPECT_EQ(f.getSize64(), 0u);
}

}  // namespace
