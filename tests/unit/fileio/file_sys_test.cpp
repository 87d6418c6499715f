#include "fileio/file_sys.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>

#include "close_fault.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/appended_bytes.h"
#include "fileio/varnok_handle.h"
#include "platform/win_file.h"
#include "test_support.h"
#include "text/file_time64.h"

using namespace varnok;
using vtest::RecordingLog;

namespace {

XString X(const std::string& s) {
  return XString(s.c_str());
}

bool readOnly(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

class FileSysTest : public vtest::ScratchDir {
 protected:
  std::unique_ptr<VarnokHandle> lockExclusively(const std::string& name) {
    uint32_t err = 0;
    return std::unique_ptr<VarnokHandle>(createFileHandleWin32(
        path(name).c_str(), platform::GENERIC_READ, 0, platform::OPEN_EXISTING, 0, &err, nullptr));
  }
  // Runs `then` with two records appended to "f" through one AppendedRecords,
  // on an existing file and on one the records made, and what stood before.
  template <class Then>
  void withTwoRecords(Then then) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(existed ? "existing" : "made by the call");
      unlink(path("f").c_str());
      const std::string old = existed ? "old" : "";
      if (existed) writeFile("f", old);
      const XString target(path("f").c_str());
      AppendedRecords records(target, OpenWait());
      RecordingLog log;
      ASSERT_TRUE(records.append("one\r\n", 5, &log));
      ASSERT_TRUE(records.append("two\r\n", 5, &log));
      then(records, log, old);
    }
  }
};

TEST_F(FileSysTest, OpenFailureReasons) {
  RecordingLog log;
  int reason = -1;
  EXPECT_FALSE(FileSys::openForReadWin32(X(path("missing")), false, true, &reason, &log));
  EXPECT_EQ(reason, 3);
  EXPECT_TRUE(log.has("D:localWindowsFilePath=" + path("missing")));
  EXPECT_FALSE(FileSys::openForReadWin32(X(path("nodir/missing")), false, true, &reason, &log));
  EXPECT_EQ(reason, 2);
  writeFile("f", "x");
  auto holder = lockExclusively("f");
  EXPECT_FALSE(FileSys::openForReadWin32(X(path("f")), false, true, &reason, &log));
  EXPECT_EQ(reason, 1);
  EXPECT_FALSE(FileSys::openForReadWin32(X(""), false, true, &reason, &log));
  EXPECT_TRUE(log.has("E:openFileWin32: file path is empty."));
}

TEST_F(FileSysTest, WriteOpenOfReadOnlyFileClearsAttributeAndTruncates) {
  writeFile("f", "old content");
  chmod(path("f").c_str(), 0444);
  std::unique_ptr<VarnokHandle> h(
      FileSys::openForWriteWin32(X(path("f")), false, true, nullptr, nullptr));
  ASSERT_TRUE(h);
  EXPECT_FALSE(readOnly(path("f")));
  EXPECT_EQ(h->getFileSize64(nullptr), 0);
}

TEST_F(FileSysTest, FailedOpenNeverChangesTheFile) {
  writeFile("f", "keep");
  chmod(path("f").c_str(), 0444);
  auto holder = lockExclusively("f");
  int reason = 0;
  EXPECT_FALSE(FileSys::openForWriteWin32(X(path("f")), false, true, &reason, nullptr));
  EXPECT_EQ(reason, 1);
  EXPECT_TRUE(readOnly(path("f")));
  EXPECT_FALSE(FileSys::openForReadWin32(X(path("f")), false, true, &reason, nullptr));
  EXPECT_TRUE(readOnly(path("f")));
  holder.reset();
  EXPECT_EQ(readFile("f"), "keep");
}

TEST_F(FileSysTest, ReadWriteOpenRetriesOnceAfterAccessDenied) {
  writeFile("f", "x");
  auto holder = lockExclusively("f");
  RecordingLog log;
  int reason = 0;
  EXPECT_FALSE(FileSys::openForReadWriteWin32(X(path("f")), false, true, &reason, &log));
  EXPECT_EQ(reason, 1);
  EXPECT_TRUE(log.has("C:openForReadWriteWin32"));
  EXPECT_TRUE(log.has("I:Retry after access was denied..."));
}

TEST_F(FileSysTest, AppendOpenStartsAtTheEnd) {
  writeFile("f", "abc");
  std::unique_ptr<VarnokHandle> h(
      FileSys::openForAppendWin32(X(path("f")), false, true, nullptr, nullptr));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->getFilePointer64(nullptr), 3);
  ASSERT_TRUE(h->writeFileBytes("de", 2, nullptr, nullptr));
  h.reset();
  EXPECT_EQ(readFile("f"), "abcde");
}

TEST_F(FileSysTest, WholeFileWrites) {
  EXPECT_TRUE(FileSys::writeEntireFileUtf8(path("empty").c_str(), "x", 0, nullptr));
  EXPECT_TRUE(exists("empty"));
  EXPECT_EQ(readFile("empty"), "");
  EXPECT_TRUE(FileSys::appendToFile(X(path("none")), "x", 0, nullptr));
  EXPECT_FALSE(exists("none"));
  EXPECT_TRUE(FileSys::appendToFile(X(path("log")), "a", 1, nullptr));
  EXPECT_TRUE(FileSys::appendToFile(X(path("log")), "b", 1, nullptr));
  EXPECT_EQ(readFile("log"), "ab");
  EXPECT_TRUE(
      FileSys::writeFileWithHeaderUtf8(X(path("bom")), "\xEF\xBB\xBF", 3, "hi", 2, nullptr));
  EXPECT_EQ(readFile("bom"), "\xEF\xBB\xBFhi");
  RecordingLog log;
  EXPECT_FALSE(FileSys::writeEntireFileUtf8(path("nodir/f").c_str(), "x", 1, &log));
  EXPECT_TRUE(log.has("E:Failed to write complete file (7)"));
  EXPECT_FALSE(FileSys::writeEntireFileUtf8("", "x", 1, nullptr));
  VarnokHandle closed;
  EXPECT_FALSE(FileSys::writeToHandle(closed, "x", 1, &log));
  EXPECT_TRUE(log.has("E:File not open"));
}

// A failed append takes back its own bytes only while the file still ends
// with them and no other open of it exists (a process that takes no lock may
// append at any moment): bytes another writer appended after them, or
// between them, or another writer holding the file open, keep ours there
// too, and the log says where they lie. A file the call made is removed
// only once so emptied, while its name still names it.
TEST_F(FileSysTest, AFailedAppendTakesBackOnlyItsOwnBytes) {
  enum Meanwhile { kNothing, kOtherAfter, kOtherBetween, kRenamedOver, kHeldOpen };
  struct Case {
    const char* what;
    bool existed;
    Meanwhile meanwhile;
    const char* left;  // the file afterwards ("-" none)
    const char* says;  // what the log says of it
  };
  const Case cases[] = {
      {"alone", true, kNothing, "old", nullptr},
      {"another after", true, kOtherAfter, "oldoursX", "I:Another writer appended"},
      {"another between", true, kOtherBetween, "oldoursXours", "I:Another writer appended"},
      {"another writer holding it", true, kHeldOpen, "oldours",
       "I:The file may be open to another writer"},
      {"made by the call", false, kNothing, "-", nullptr},
      {"made, another after", false, kOtherAfter, "oursX", "I:Another writer appended"},
      {"made, another file renamed over it", false, kRenamedOver, "rotated",
       "I:The file this call created is not removed: another file now stands at its name."},
      {"made, another writer holding it", false, kHeldOpen, "ours",
       "I:The file may be open to another writer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(path("f").c_str());
    if (c.existed) writeFile("f", "old");
    VarnokHandle h, second;
    ASSERT_TRUE(FileSys::openHandleForAppend(h, X(path("f")), nullptr, nullptr));
    AppendedBytes appended;
    appended.begin(h, c.existed, X(path("f")));
    auto ours = [&] {
      uint64_t put = 0;
      ASSERT_TRUE(h.writeFileBytes("ours", 4, &put, nullptr));
      appended.wrote(h, put);
    };
    auto other = [&] { std::ofstream(path("f"), std::ios::binary | std::ios::app) << "X"; };
    ours();
    if (c.meanwhile == kOtherBetween) {
      other();
      ours();
    }
    if (c.meanwhile == kOtherAfter) other();
    if (c.meanwhile == kRenamedOver) {
      writeFile("next", "rotated");
      ASSERT_EQ(rename(path("next").c_str(), path("f").c_str()), 0);
    }
    if (c.meanwhile == kHeldOpen) {
      ASSERT_TRUE(FileSys::openHandleForAppend(second, X(path("f")), nullptr, nullptr));
    }
    RecordingLog log;
    appended.takeBack(h, X(path("f")), &log);
    EXPECT_FALSE(h.isHandleOpen());
    EXPECT_EQ(exists("f") ? readFile("f") : "-", c.left);
    if (c.says) {
      EXPECT_TRUE(log.hasPrefix(c.says)) << log.text;
    } else {
      EXPECT_EQ(log.text, "");
    }
  }
}

// A made file is removed from the folder it was made in, whatever the path
// reaches by then: its folder moved and another made at its old path (an
// empty file at the same name there too), the moved one loses the made
// file and the new one keeps its own.
TEST_F(FileSysTest, AFailedAppendRemovesItsMadeFileFromTheFolderItWasMadeIn) {
  ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
  VarnokHandle h;
  ASSERT_TRUE(FileSys::openHandleForAppend(h, X(path("d/f")), nullptr, nullptr));
  AppendedBytes appended;
  appended.begin(h, false, X(path("d/f")));
  uint64_t put = 0;
  ASSERT_TRUE(h.writeFileBytes("ours", 4, &put, nullptr));
  appended.wrote(h, put);
  ASSERT_EQ(rename(path("d").c_str(), path("moved").c_str()), 0);
  ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
  writeFile("d/f", "");
  RecordingLog log;
  appended.takeBack(h, X(path("d/f")), &log);
  EXPECT_FALSE(exists("moved/f")) << log.text;
  EXPECT_TRUE(exists("d/f"));
  EXPECT_EQ(log.text, "");
}

// A name the look found free may hold a node by the time the open runs:
// another user's empty file, or a hard link to one. The open then found it
// rather than made it, and the call's take-back (nothing appended) leaves it.
TEST_F(FileSysTest, ATakeBackNeverRemovesANodePutAtAFreeNameBeforeTheOpen) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "another user's file needs root";
  }
  struct Case {
    const char* what;
    uid_t owner;
    bool hardLink;
  };
  const Case cases[] = {
      {"another user's empty file", 1234, false},
      {"a hard link to this user's empty file", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("f", "");
    ASSERT_EQ(chown(path("f").c_str(), c.owner, c.owner), 0);
    if (c.hardLink) {
      ASSERT_EQ(link(path("f").c_str(), path("other").c_str()), 0);
    }
    VarnokHandle h;
    ASSERT_TRUE(FileSys::openHandleForAppend(h, X(path("f")), nullptr, nullptr));
    AppendedBytes appended;
    appended.begin(h, false, X(path("f")));
    RecordingLog log;
    appended.takeBack(h, X(path("f")), &log);
    EXPECT_TRUE(exists("f")) << log.text;
    unlink(path("f").c_str());
    unlink(path("other").c_str());
  }
}

// A close that fails (EIO) takes back the call's bytes through the handle
// kept across it, in the file appended to, even when another file has taken
// the name at that moment: that file is neither cut nor removed.
TEST_F(FileSysTest, AFailedCloseTakesBackThroughTheHeldHandle) {
  struct Case {
    const char* what;
    bool existed;
    bool renamedOver;  // another file renamed over the name as the close fails
    const char* left;  // at the name afterwards ("-" none)
  };
  const Case cases[] = {
      {"existing", true, false, "old"},
      {"existing, another renamed over", true, true, "rotated"},
      {"made by the call", false, false, "-"},
      {"made by the call, another renamed over", false, true, "rotated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(path("f").c_str());
    unlink(path("first").c_str());
    if (c.existed) {
      writeFile("f", "old");
      ASSERT_EQ(link(path("f").c_str(), path("first").c_str()), 0);  // the appended file
    }
    writeFile("next", "rotated");
    vtest::armCloseEio(path("f"), c.renamedOver ? path("next") : "");
    RecordingLog log;
    EXPECT_FALSE(FileSys::appendToFile(X(path("f")), "ours", 4, &log));
    EXPECT_TRUE(vtest::closeEioFired());
    EXPECT_TRUE(log.hasPrefix("EIO")) << log.text;
    EXPECT_EQ(exists("f") ? readFile("f") : "-", c.left);
    if (c.existed) {
      EXPECT_EQ(readFile("first"), "old");
    }
    unlink(path("next").c_str());
  }
}

// An append handle's write is one write(2): past the file-size limit it puts
// what fits and fails with EFBIG, saying how much landed; the part that
// landed is then taken back, the file as it was and still open.
TEST_F(FileSysTest, AnAppendPastTheSizeLimitPutsWhatFitsAndIsTakenBack) {
  writeFile("f", "old");
  VarnokHandle h;
  ASSERT_TRUE(FileSys::openHandleForAppend(h, X(path("f")), nullptr, nullptr));
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  struct rlimit small = was;
  small.rlim_cur = 5;
  auto handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  uint64_t put = 9;
  const bool wrote = h.writeFileBytes("four", 4, &put, nullptr);
  const int err = platform::lastErrno();
  setrlimit(RLIMIT_FSIZE, &was);
  signal(SIGXFSZ, handler);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(err, EFBIG);
  EXPECT_EQ(put, 2u);
  EXPECT_EQ(readFile("f"), "oldfo");
  AppendedBytes::takeBackShortWrite(h, put, nullptr);
  EXPECT_EQ(readFile("f"), "old");
  EXPECT_TRUE(h.isHandleOpen());
}

// Records appended through one open: a record that crosses the file-size
// limit is taken back whole, the records before it stay, and a file the
// call made is kept for them.
TEST_F(FileSysTest, AppendedRecordsTakeBackOnlyTheRecordThatFailed) {
  withTwoRecords([&](AppendedRecords& records, RecordingLog& log, const std::string& old) {
    struct rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    struct rlimit small = was;
    small.rlim_cur = old.size() + 13;  // the third record gets 3 of its 7 bytes
    auto handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool third = records.append("three\r\n", 7, &log);
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, handler);
    EXPECT_FALSE(third);
    EXPECT_TRUE(log.has("E:Failed to write complete file (2)")) << log.text;
    EXPECT_EQ(readFile("f"), old + "one\r\ntwo\r\n");
    // The next record opens the file again and lands after the kept ones.
    EXPECT_TRUE(records.append("four\r\n", 6, &log));
    EXPECT_TRUE(records.close(&log));
    EXPECT_EQ(readFile("f"), old + "one\r\ntwo\r\nfour\r\n");
  });
}

// The records are read back by their name, so a record goes to the file at
// the name when it is written, as a record's own open would put it: a file
// removed or renamed away meanwhile keeps the records it has and is not
// written again; a link put at the name that leads to the held file is the
// same file.
TEST_F(FileSysTest, AppendedRecordsFollowTheFileAtTheName) {
  struct Row {
    const char* what;
    void (*change)(const std::string& f, const std::string& dir);
    const char* atName;  // what the name holds at the end
    const char* moved;   // what "moved" holds, nullptr when nothing is there
  };
  const Row rows[] = {
      {"removed", [](const std::string& f, const std::string&) { unlink(f.c_str()); }, "two\r\n",
       nullptr},
      {"renamed away, another file put there",
       [](const std::string& f, const std::string& dir) {
         rename(f.c_str(), (dir + "/moved").c_str());
         std::ofstream(f, std::ios::binary) << "new\r\n";
       },
       "new\r\ntwo\r\n", "one\r\n"},
      {"a link to the held file put at the name",
       [](const std::string& f, const std::string& dir) {
         rename(f.c_str(), (dir + "/moved").c_str());
         symlink("moved", f.c_str());
       },
       "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"left alone", [](const std::string&, const std::string&) {}, "one\r\ntwo\r\n", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    unlink(path("f").c_str());
    unlink(path("moved").c_str());
    const XString target(path("f").c_str());
    AppendedRecords records(target, OpenWait());
    RecordingLog log;
    ASSERT_TRUE(records.append("one\r\n", 5, &log));
    row.change(path("f"), path("."));
    ASSERT_TRUE(records.append("two\r\n", 5, &log)) << log.text;
    EXPECT_TRUE(records.close(&log)) << log.text;
    EXPECT_EQ(readFile("f"), row.atName);
    struct stat st;
    if (row.moved)
      EXPECT_EQ(readFile("moved"), row.moved);
    else
      EXPECT_NE(lstat(path("moved").c_str(), &st), 0);
  }
}

// A failed final close fails the call and keeps every record: the close
// speaks for all of them, and the file the call made stays with them.
TEST_F(FileSysTest, AppendedRecordsKeepTheirRecordsAfterAFailedClose) {
  withTwoRecords([&](AppendedRecords& records, RecordingLog& log, const std::string& old) {
    vtest::armCloseEio(path("f"));
    EXPECT_FALSE(records.close(&log));
    EXPECT_TRUE(vtest::closeEioFired());
    EXPECT_TRUE(log.has("CloseFileError")) << log.text;
    EXPECT_EQ(readFile("f"), old + "one\r\ntwo\r\n");
    EXPECT_TRUE(records.close(&log));  // nothing left open
  });
}

TEST_F(FileSysTest, DeletingFiles) {
  EXPECT_TRUE(FileSys::deleteFileUtf8(path("missing").c_str(), nullptr));
  writeFile("ro", "x");
  chmod(path("ro").c_str(), 0444);
  EXPECT_TRUE(FileSys::deleteFileUtf8(path("ro").c_str(), nullptr));
  EXPECT_FALSE(exists("ro"));
  writeFile("held", "x");
  chmod(path("held").c_str(), 0444);
  auto holder = lockExclusively("held");
  RecordingLog log;
  EXPECT_FALSE(FileSys::deleteFileUtf8(path("held").c_str(), &log));
  EXPECT_TRUE(log.has("D:failedToDeleteFilepath=" + path("held")));
  EXPECT_TRUE(readOnly(path("held")));
}

TEST_F(FileSysTest, TreeDeleteRemovesEverythingButNeverFollowsDirectoryLinks) {
  ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
  writeFile("outside/precious", "keep");
  ASSERT_EQ(mkdir(path("t").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("t/sub").c_str(), 0755), 0);
  writeFile("t/sub/ro", "x");
  chmod(path("t/sub/ro").c_str(), 0444);
  writeFile("t/.hidden", "x");
  ASSERT_EQ(symlink(path("outside").c_str(), path("t/link").c_str()), 0);
  ASSERT_EQ(symlink(path("outside/precious").c_str(), path("t/flink").c_str()), 0);
  RecordingLog log;
  EXPECT_TRUE(FileSys::deleteTree(path("t").c_str(), log));
  EXPECT_FALSE(exists("t"));
  EXPECT_EQ(readFile("outside/precious"), "keep");

  EXPECT_FALSE(FileSys::deleteTree((path("x") + "/*").c_str(), log));
  EXPECT_TRUE(log.has("E:Cannot use wildcards when deleting a directory tree."));
}

TEST_F(FileSysTest, TreeDeleteGoesOnPastWhatItCannotRemove) {
  ASSERT_EQ(mkdir(path("t").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("t/a").c_str(), 0755), 0);
  writeFile("t/a/held", "x");
  writeFile("t/b", "x");
  writeFile("t/c", "x");
  auto holder = lockExclusively("t/a/held");
  RecordingLog log;
  EXPECT_FALSE(FileSys::deleteTree(path("t").c_str(), log));
  EXPECT_TRUE(exists("t/a/held"));
  EXPECT_FALSE(exists("t/b"));
  EXPECT_FALSE(exists("t/c"));
  EXPECT_TRUE(log.has("D:failedToDeleteDir=" + path("t")));
}

TEST_F(FileSysTest, PathKindsAndUnixModes) {
  RecordingLog log;
  writeFile("f", "x");
  ASSERT_EQ(mkdir(path("d").c_str(), 0555), 0);
  ASSERT_EQ(symlink(path("f").c_str(), path("l").c_str()), 0);
  EXPECT_EQ(FileSys::getPathType(X(path("f")), log), 1);
  EXPECT_EQ(FileSys::getPathType(X(path("d")), log), 2);
  EXPECT_EQ(FileSys::getPathType(X(path("l")), log), 3);
  EXPECT_EQ(FileSys::getPathType(X(path("missing")), log), 0);
  EXPECT_EQ(FileSys::getPathType(X("/dev/null"), log), 99);
  bool ok = false;
  EXPECT_EQ(FileSys::getUnixMode(X(path("d")), &ok), 0555);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FileSys::getUnixMode(X(path("f")), &ok), 0644);
  EXPECT_EQ(FileSys::getUnixMode(X(path("missing")), &ok), 0644);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(FileSys::setReadOnlyFromMode(path("f").c_str(), 0444));
  EXPECT_TRUE(readOnly(path("f")));
  EXPECT_TRUE(FileSys::setReadOnlyFromMode(path("f").c_str(), 0644));
  EXPECT_FALSE(readOnly(path("f")));
  EXPECT_TRUE(FileSys::setReadOnlyFromMode(path("missing").c_str(), 0444));
  EXPECT_FALSE(FileSys::setReadOnlyFromMode(path("missing").c_str(), 0644));
}

TEST_F(FileSysTest, ExistenceIsUnsureWhereTheDirectoryCannotBeRead) {
  ASSERT_EQ(mkdir(path("locked").c_str(), 0700), 0);
  chmod(dir_.c_str(), 0755);
  bool unsure = true;
  EXPECT_FALSE(FileSys::fileExists(X(path("locked/x")), &unsure, nullptr));
  EXPECT_FALSE(unsure);
  std::string target = path("locked/x");
  EXPECT_TRUE(vtest::runAsNobody([&] {
    bool u = false;
    return FileSys::fileExists(X(target), &u, nullptr) && u;
  }));
}

TEST_F(FileSysTest, DirectoriesMovesCopiesAndTimes) {
  EXPECT_TRUE(FileSys::createDirWin32(X(path("d")), nullptr));
  RecordingLog log;
  EXPECT_FALSE(FileSys::createDirWin32(X(path("d")), &log));
  EXPECT_TRUE(log.has("C:createDirWin32"));
  FileTime64 t;
  t.unixTime = 1234567890;
  EXPECT_TRUE(FileSys::setAllFileTimes(X(path("d")), t, nullptr));
  FileTime64 got;
  EXPECT_TRUE(FileSys::getLastModTime(X(path("d")), got, nullptr));
  EXPECT_EQ(got.unixTime, 1234567890);
  EXPECT_TRUE(FileSys::removeDirectory(X(path("d")), nullptr));
  EXPECT_TRUE(FileSys::removeDirectory(X(path("d")), nullptr));

  writeFile("a", "A");
  EXPECT_TRUE(FileSys::copyFile(X(path("a")), X(path("b")), true, nullptr));
  EXPECT_FALSE(FileSys::copyFile(X(path("a")), X(path("b")), true, nullptr));
  EXPECT_FALSE(FileSys::moveFile(X(path("a")), X(path("b")), nullptr));
  EXPECT_TRUE(FileSys::moveFileReplace(X(path("a")), X(path("b")), nullptr));
  EXPECT_FALSE(exists("a"));
  EXPECT_TRUE(FileSys::moveFileUtf8(path("b").c_str(), path("c").c_str(), nullptr));
  EXPECT_EQ(readFile("c"), "A");
}

// Across file systems a move copies (beside the target, which stays whole
// until the copy is complete) and removes the original.
TEST_F(FileSysTest, AMoveAcrossFileSystemsCopiesThenRemoves) {
  struct stat here {
  }, shm{};
  if (stat(dir_.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  char tmpl[] = "/dev/shm/vnfio_move_XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "moved", 5), 5);
  close(fd);
  writeFile("target", "old");
  EXPECT_TRUE(FileSys::moveFileReplace(X(tmpl), X(path("target")), nullptr));
  EXPECT_EQ(readFile("target"), "moved");
  EXPECT_NE(access(tmpl, F_OK), 0);
  unlink(tmpl);
}

TEST_F(FileSysTest, TempFilenamesAreFreshAndShaped) {
  RecordingLog log;
  XString out;
  ASSERT_TRUE(FileSys::getTempFilename(X(""), X(dir_), out, log));
  std::string name = out.getUtf8();
  ASSERT_EQ(name.rfind(dir_ + "/x_", 0), 0u) << name;
  EXPECT_EQ(name.size(), dir_.size() + 1 + 10);
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  ASSERT_TRUE(FileSys::getTempFilename(X("a.b.c"), X(dir_ + "/"), out, log));
  name = out.getUtf8();
  EXPECT_EQ(name.rfind(dir_ + "/a.b_", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 2), ".c");
  for (char c : name.substr(dir_.size() + 5, 4)) EXPECT_TRUE(isupper(c) || isdigit(c));
  EXPECT_FALSE(exists(name.substr(dir_.size() + 1)));
}

}  // namespace
