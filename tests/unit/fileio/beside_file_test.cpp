#include "fileio/beside_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "close_fault.h"
#include "core/data_buffer.h"
#include "core/xstring.h"
#include "fileio/file_sys.h"
#include "fileio/open_wait.h"
#include "fileio/output_file.h"
#include "fileio/varnok_handle.h"
#include "platform/win_error.h"
#include "test_support.h"

using namespace varnok;
using Mode = BesideTarget::Mode;

namespace {

class BesideTest : public vtest::ScratchDir {
 protected:
  std::vector<std::string> names(const std::string& sub = "") const {
    std::vector<std::string> out;
    DIR* d = opendir(sub.empty() ? dir_.c_str() : path(sub).c_str());
    if (!d) return {"(none)"};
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
  // Opens `name` and writes `bytes` to its temporary file.
  void openWritten(BesideTarget& t, VarnokHandle& h, const std::string& name, Mode mode,
                   const std::string& bytes) {
    ASSERT_TRUE(t.open(path(name).c_str(), mode, h, nullptr));
    ASSERT_TRUE(h.writeFileBytes(bytes.data(), bytes.size(), nullptr, nullptr));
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

// As an ordinary user in a folder that refuses a file beside the target: a
// file the user may write is written in place (its inode kept), a private
// one first gets its own bits; a file the user may not write, a no-replace
// write, and a copy of the file onto itself (which an in-place write would
// cut before reading it) fail and leave it as it was.
TEST_F(BesideTest, AFolderThatRefusesATemporaryFileGetsTheFileWrittenInPlace) {
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
  for (const char* name : {"ro/mine", "ro/key", "ro/self"}) {
    writeFile(name, "old content");
    ASSERT_EQ(chown(path(name).c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(path("ro/key").c_str(), 0644), 0);
  writeFile("ro/theirs", "old content");
  ASSERT_EQ(chmod(path("ro/theirs").c_str(), 0644), 0);
  ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
  const ino_t before = inode("ro/mine");
  EXPECT_TRUE(vtest::runAsNobody([&] {
    vtest::RecordingLog log;
    bool ok = write("ro/mine", "new", Mode::kReplace, true, &log) &&
              log.hasPrefix("a failure now cannot keep the old file");
    BesideTarget key;
    key.setFixedBits(0600);
    VarnokHandle h;
    ok = ok && key.open(path("ro/key").c_str(), Mode::kReplace, h, nullptr) &&
         h.writeFileBytes("secret", 6, nullptr, nullptr) && key.commit(h, nullptr);
    ok = ok && !write("ro/theirs", "new", Mode::kReplace);
    ok = ok && !write("ro/mine", "newer", Mode::kNoReplace);
    XString self(path("ro/self").c_str());
    return ok && !FileSys::copyFile(self, self, false, nullptr);
  }));
  EXPECT_EQ(readFile("ro/mine"), "new");
  EXPECT_EQ(inode("ro/mine"), before);
  EXPECT_EQ(readFile("ro/key"), "secret");
  EXPECT_EQ(mode("ro/key"), 0600u);
  EXPECT_EQ(readFile("ro/theirs"), "old content");
  EXPECT_EQ(readFile("ro/self"), "old content");
  EXPECT_EQ(names("ro"), (std::vector<std::string>{"key", "mine", "self", "theirs"}));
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

// The folder of the target moved away and a link put at its path while the
// file is written: each end of the write happens in the folder the
// temporary file was made in, and nothing reaches the link's folder.
TEST_F(BesideTest, EndsInTheFolderItWasMadeIn) {
  enum class End { kCommit, kDiscard, kKeep };
  struct Case {
    const char* what;
    End end;
    bool kept;  // the content stands under the target's name in the moved folder
  };
  const Case cases[] = {
      {"commit", End::kCommit, true},
      {"discard", End::kDiscard, false},
      {"keep a partial", End::kKeep, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf " + path("d") + " " + path("moved") + " " + path("away")).c_str());
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("away").c_str(), 0755), 0);
    BesideTarget t;
    VarnokHandle h;
    ASSERT_TRUE(t.open(path("d/t").c_str(), Mode::kReplace, h, nullptr));
    ASSERT_TRUE(h.writeFileBytes("body", 4, nullptr, nullptr));
    ASSERT_EQ(rename(path("d").c_str(), path("moved").c_str()), 0);
    ASSERT_EQ(symlink("away", path("d").c_str()), 0);
    switch (c.end) {
      case End::kCommit:
        EXPECT_TRUE(t.commit(h, nullptr));
        break;
      case End::kDiscard:
        t.discard(h);
        break;
      case End::kKeep:
        EXPECT_TRUE(t.keepUnlessTargetExists(h));
        break;
    }
    EXPECT_EQ(names("moved"), c.kept ? std::vector<std::string>{"t"} : std::vector<std::string>{});
    EXPECT_EQ(readFile("moved/t"), c.kept ? "body" : "");
    EXPECT_EQ(names("away"), std::vector<std::string>{});
  }
}

// What the rename replaces is looked at when the file is readied (and
// parked, as a tree writer parks it). Another file put at the name since is
// looked at again and gives the new content its mode, as another writer's
// rename would have, but never a bit the first file lacks; a free name taken meanwhile gives
// nothing: the file keeps the mode its creating open gave. Only a file that went, which the private
// file waited for, fails the call.
TEST_F(BesideTest, TheRenameLooksAgainAtANameThatChanged) {
  enum class Then { kSwapped, kHardLinked, kRemoved, kTaken, kNothing };
  struct Case {
    const char* what;
    bool existing;   // a file at the name when it is opened and parked
    Then then;       // what happens to the name before the commit
    unsigned other;  // the mode of the file put there
    bool ok;
    const char* atName;  // "" when nothing is there
    unsigned mode;
  };
  const mode_t mask = umask(022);
  umask(mask);
  // A later file of the same owner with one name gives its newer mode, less
  // any bit the first file lacks; a hard link to another file gives nothing,
  // nor does a name found empty (written as a free name, with the mode of the
  // file the write began with).
  const Case cases[] = {
      {"kept", true, Then::kNothing, 0, true, "new", 0640},
      {"swapped for a narrower file", true, Then::kSwapped, 0600, true, "new", 0600},
      {"swapped for a wider file", true, Then::kSwapped, 0666, true, "new", 0640},
      {"swapped for a file of other bits", true, Then::kSwapped, 0604, true, "new", 0600},
      {"swapped for a hard link to another file", true, Then::kHardLinked, 0604, true, "new", 0640},
      {"removed", true, Then::kRemoved, 0, true, "new", 0640},
      {"a free name taken", false, Then::kTaken, 0604, true, "new", 0666u & ~mask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -f " + dir_ + "/*  " + dir_ + "/.[!.]*").c_str());
    if (c.existing) {
      writeFile("name", "old");
      ASSERT_EQ(chmod(path("name").c_str(), 0640), 0);
    }
    VarnokHandle folder, h;
    folder.adoptNative(platform::OpenFolder(dir_.c_str()));
    BesideTarget t;
    ASSERT_TRUE(t.openIn(folder, "name", path("name").c_str(), Mode::kReplaceEntry, h, nullptr));
    ASSERT_TRUE(h.writeFileBytes("new", 3, nullptr, nullptr));
    ASSERT_TRUE(t.ready(h, nullptr));
    ASSERT_TRUE(t.park(h, nullptr));
    if (c.then == Then::kSwapped || c.then == Then::kTaken) {
      writeFile("other", "swapped");
      ASSERT_EQ(chmod(path("other").c_str(), c.other), 0);
      ASSERT_EQ(rename(path("other").c_str(), path("name").c_str()), 0);
    } else if (c.then == Then::kHardLinked) {
      writeFile("other", "linked");
      ASSERT_EQ(chmod(path("other").c_str(), c.other), 0);
      ASSERT_EQ(link(path("other").c_str(), path("link").c_str()), 0);
      ASSERT_EQ(rename(path("link").c_str(), path("name").c_str()), 0);
    } else if (c.then == Then::kRemoved) {
      ASSERT_EQ(unlink(path("name").c_str()), 0);
    }
    folder.adoptNative(platform::OpenFolder(dir_.c_str()));
    t.resume(folder);
    vtest::RecordingLog log;
    EXPECT_EQ(t.commit(h, &log), c.ok) << log.text;
    if (!c.ok) {
      EXPECT_TRUE(log.hasPrefix("The output path changed while the file was written")) << log.text;
    }
    EXPECT_EQ(readFile("name"), c.atName);
    if (*c.atName) {
      EXPECT_EQ(mode("name"), c.mode);
    }
    if (c.then == Then::kHardLinked) {
      EXPECT_EQ(readFile("other"), "linked");
      EXPECT_EQ(mode("other"), c.other);
      EXPECT_EQ(names(), (std::vector<std::string>{"name", "other"}));
      continue;
    }
    EXPECT_EQ(names(), *c.atName ? std::vector<std::string>{"name"} : std::vector<std::string>{});
  }
}

// A write given the look made when its call began opens in the folder that
// look reached, by the name it found: what comes to the path meanwhile (a
// link planted at the free name, a FIFO, the folder moved and another made
// in its place, a folder that was missing and is made) is never followed.
TEST_F(BesideTest, AWriteGivenItsStartNeverReadsThePathAgain) {
  struct Case {
    const char* what;
    Mode mode;
    bool ok;
    const char* failure;  // the log's first line when it fails
  };
  const Case cases[] = {
      {"a link planted at the free name", Mode::kReplace, true, ""},
      {"a FIFO put at the free name", Mode::kReplace, false,
       "A FIFO or device came to the output path after the call began"},
      {"the folder moved and another made at its path", Mode::kReplace, true, ""},
      {"the folder missing at the start, made meanwhile", Mode::kReplaceEntry, false,
       "Failed to create the output file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf " + dir_ + "/*").c_str());
    const bool missing = std::string(c.what).find("missing") != std::string::npos;
    if (!missing) {
      ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    }
    writeFile("victim", "victim");
    const TargetStart start = BesideTarget::lookAtStart(path("d/name").c_str(), c.mode);
    if (std::string(c.what).find("link") != std::string::npos) {
      ASSERT_EQ(symlink(path("victim").c_str(), path("d/name").c_str()), 0);
    } else if (std::string(c.what).find("FIFO") != std::string::npos) {
      ASSERT_EQ(mkfifo(path("d/name").c_str(), 0666), 0);
    } else if (std::string(c.what).find("moved") != std::string::npos) {
      ASSERT_EQ(rename(path("d").c_str(), path("moved").c_str()), 0);
      ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    } else {
      ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    }
    BesideTarget t;
    t.setStart(start);
    VarnokHandle h;
    vtest::RecordingLog log;
    bool ok = t.open(path("d/name").c_str(), c.mode, h, &log);
    if (ok) {
      ASSERT_TRUE(h.writeFileBytes("new", 3, nullptr, nullptr));
      ok = t.commit(h, &log);
    }
    EXPECT_EQ(ok, c.ok) << log.text;
    if (!c.ok) {
      EXPECT_TRUE(log.hasPrefix(c.failure)) << log.text;
    }
    EXPECT_EQ(readFile("victim"), "victim");
    if (std::string(c.what).find("moved") != std::string::npos) {
      EXPECT_EQ(readFile("moved/name"), "new");
      EXPECT_EQ(names("d"), std::vector<std::string>{});
    } else if (c.ok) {
      EXPECT_FALSE(isLink("d/name"));
      EXPECT_EQ(readFile("d/name"), "new");
    }
    if (!missing && std::string(c.what).find("moved") == std::string::npos) {
      EXPECT_EQ(names("d"), std::vector<std::string>{"name"});
    }
  }
}

// What a replacement takes from the file it replaces is looked at after its
// sync, just before the rename: the owner's chmod or chown of that file while
// the sync runs holds (the chown as root only).
TEST_F(BesideTest, TheOwnersChangeOfTheFileDuringTheSyncHolds) {
  struct Case {
    const char* what;
    unsigned mode;
    uid_t owner;  // 0: not changed
  };
  const Case cases[] = {
      {"narrowed to 0600", 0600, 0},
      {"widened to 0664", 0664, 0},
      {"given to user 1234", 0644, 1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner && geteuid() != 0) continue;
    std::system(("rm -f " + dir_ + "/*  " + dir_ + "/.[!.]*").c_str());
    writeFile("name", "old");
    ASSERT_EQ(chmod(path("name").c_str(), 0644), 0);
    const uid_t before = getuid();
    vtest::armDuringFsync(path("name"), [&] {
      ASSERT_EQ(chmod(path("name").c_str(), c.mode), 0);
      if (c.owner) {
        ASSERT_EQ(chown(path("name").c_str(), c.owner, c.owner), 0);
      }
    });
    vtest::RecordingLog log;
    EXPECT_TRUE(write("name", "new", Mode::kReplace, true, &log)) << log.text;
    EXPECT_TRUE(vtest::closeEioFired());
    EXPECT_EQ(readFile("name"), "new");
    EXPECT_EQ(mode("name"), c.mode);
    struct stat st {};
    ASSERT_EQ(stat(path("name").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner ? c.owner : before);
  }
}

// The look at the name is the one made when the write began: a file put
// there by another owner before the commit's first look gives it nothing
// (as root: the file is chowned as another user's).
TEST_F(BesideTest, AFileOfAnotherOwnerPutAtTheNameGivesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  writeFile("name", "old");
  ASSERT_EQ(chmod(path("name").c_str(), 0600), 0);
  BesideTarget t;
  VarnokHandle h;
  openWritten(t, h, "name", Mode::kReplace, "new");
  writeFile("his", "his");
  ASSERT_EQ(chown(path("his").c_str(), 1234, 1234), 0);
  ASSERT_EQ(chmod(path("his").c_str(), 0644), 0);
  ASSERT_EQ(rename(path("his").c_str(), path("name").c_str()), 0);
  vtest::RecordingLog log;
  ASSERT_TRUE(t.commit(h, &log)) << log.text;
  struct stat st {};
  ASSERT_EQ(stat(path("name").c_str(), &st), 0);
  EXPECT_EQ(readFile("name"), "new");
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A replacement whose own attributes cannot be listed (so a default ACL of
// the folder might stay on it) fails and keeps the old file; a file put at
// the temporary's name in the instant before the rename, by another owner,
// is what the rename moved: the call says so and fails.
TEST_F(BesideTest, ACommitThatCannotProveItsFileFails) {
  struct Case {
    const char* what;
    bool listing;  // the listing fails, else the rename is raced
    const char* atName;
  };
  const Case cases[] = {
      {"the temporary's attributes cannot be listed", true, "old"},
      {"another owner's file renamed over the temporary", false, "racer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.listing && geteuid() != 0) continue;  // the racer's file needs another owner
    std::system(("rm -f " + dir_ + "/*  " + dir_ + "/.[!.]*").c_str());
    writeFile("name", "old");
    ASSERT_EQ(chmod(path("name").c_str(), 0640), 0);
    if (c.listing) {
      vtest::armStepEio(vtest::Step::kListAttributes, path("name"));
    } else {
      writeFile("racer", "racer");
      ASSERT_EQ(chown(path("racer").c_str(), 1234, 1234), 0);
      vtest::armRenameOverSource(path("name"), path("racer"));
    }
    vtest::RecordingLog log;
    EXPECT_FALSE(write("name", "new", Mode::kReplace, true, &log));
    EXPECT_TRUE(vtest::closeEioFired());
    EXPECT_EQ(readFile("name"), c.atName);
    EXPECT_EQ(names(), std::vector<std::string>{"name"});
    EXPECT_TRUE(log.hasPrefix(c.listing ? "Failed to give the output file"
                                        : "The output path changed while the file was written"))
        << log.text;
  }
}

// A FIFO with no reader is waited for within the wait given, then the open
// fails with the reason; AbortCurrent on the log ends the wait early; a
// reader that comes meanwhile gets every byte, more than a pipe holds.
TEST_F(BesideTest, FifoReaderIsWaitedForWithinTheWait) {
  ASSERT_EQ(mkfifo(path("p").c_str(), 0600), 0);
  using Clock = std::chrono::steady_clock;
  auto secondsSince = [](Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  {
    vtest::RecordingLog log;
    const OpenWait wait(300, nullptr);
    BesideTarget t;
    VarnokHandle h;
    const auto began = Clock::now();
    EXPECT_FALSE(t.open(path("p").c_str(), Mode::kReplace, h, &log, &wait));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_TIMEOUT);
    EXPECT_GE(secondsSince(began), 0.3);
    EXPECT_LT(secondsSince(began), 2.0);
    EXPECT_TRUE(log.has("E:No reader opened the FIFO within the time-out.")) << log.text;
    EXPECT_TRUE(log.has("D:fifo=" + path("p"))) << log.text;
  }
  {
    vtest::RecordingLog log;
    const OpenWait wait(20000, nullptr);
    BesideTarget t;
    VarnokHandle h;
    std::thread abort([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      log.setAbortCurrent(true);
    });
    const auto began = Clock::now();
    EXPECT_FALSE(t.open(path("p").c_str(), Mode::kReplace, h, &log, &wait));
    abort.join();
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_OPERATION_ABORTED);
    EXPECT_LT(secondsSince(began), 2.0);
    EXPECT_TRUE(log.has("E:The wait for a reader of the FIFO was aborted.")) << log.text;
  }
  const std::string bytes(1 << 20, 'f');
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ifstream in(path("p"), std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), {});
  });
  const OpenWait wait(20000, nullptr);
  BesideTarget t;
  VarnokHandle h;
  ASSERT_TRUE(t.open(path("p").c_str(), Mode::kReplace, h, nullptr, &wait));
  EXPECT_TRUE(t.inPlace());
  EXPECT_TRUE(h.writeFileBytes(bytes.data(), bytes.size(), nullptr, nullptr));
  EXPECT_TRUE(t.commit(h, nullptr));
  reader.join();
  EXPECT_EQ(got, bytes);
}

}  // namespace
