/*
 * Runs a Win32-style file API on a POSIX system and checks both the results and the error codes.
 * The WinFileTest cases share a fixture that creates a temporary directory, and names built from
 * it go to CreateFile, DeleteFile, FindFirstFile and their relatives. GetLastError is read
 * directly after the call that failed, since a later call may replace its value. Two tests fork a
 * child and take its verdict from the exit code: one needs a second process to meet a share mode,
 * the other changes limits and mounts that must not touch the test runner.
 */
#include "platform/win_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

using namespace varnok::platform;

namespace {

// GoogleTest builds a new fixture object for each TEST_F, so dir_ is fresh each time and leftovers
// of one case cannot change the next.
class WinFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/winfile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // The write bit comes back first: an ordinary user's rm cannot empty a directory that its owner
  // may not write to.
  void TearDown() override { std::system(("chmod -R u+w " + dir_ + "; rm -rf " + dir_).c_str()); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The stream is a temporary that dies at the end of the statement, so the text is flushed and
  // the file closed before the caller opens it with a share mode.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string dir_;
};

// OPEN_EXISTING never creates the file, so a missing name shows up as an error. The share value 3
// used by many callers is FILE_SHARE_READ plus FILE_SHARE_WRITE.
HANDLE openShared(const std::string& p, uint32_t access, uint32_t share) {
  return CreateFile(p.c_str(), access, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WinFileTest, MissingFileAndMissingDirectoryGiveTwoAndThree) {
  // Here the parent exists and the last name does not; in the next open the parent itself is
  // missing. POSIX open reports ENOENT for both, so the two Win32 codes need a distinction that
  // errno alone does not give.
  EXPECT_EQ(openShared(path("nope"), GENERIC_READ, 3), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(openShared(path("nodir/nope"), GENERIC_READ, 3), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributes(path("nodir/nope").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(WinFileTest, ShareModesConflictInProcess) {
  write("f", "abc");
  // Both directions must agree: the second access must be allowed by the first share, and the
  // first access by the second share. In the fifth row the writer shares everything and the reader
  // asks only to read, yet the open fails because the reader's own FILE_SHARE_READ does not admit
  // the writer already there.
  struct Case {
    uint32_t access1, share1, access2, share2;
    bool secondOpens;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_READ | GENERIC_WRITE, 3, GENERIC_READ | GENERIC_WRITE, 3, true},
  };
  for (const auto& c : cases) {
    // Both handles belong to one process. POSIX record locks do not conflict within a process, so
    // they alone could not produce the refusals expected here.
    HANDLE a = openShared(path("f"), c.access1, c.share1);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    HANDLE b = openShared(path("f"), c.access2, c.share2);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.secondOpens)
        << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
    // The code is checked before a is closed, so it is still the one left by the refused open.
    if (b == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(b);
    }
    // The rows use the same file, so a handle left open would apply its share mode to the next
    // row.
    CloseHandle(a);
  }
}

TEST_F(WinFileTest, ExclusiveOpenRefusesOtherProcessAndCreateAlwaysKeepsContent) {
  write("f", "keep me");
  // Share mode 0 admits no other opener, whatever access it asks for.
  HANDLE a = openShared(path("f"), GENERIC_READ, 0);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  pid_t pid = fork();
  if (pid == 0) {
    // CREATE_ALWAYS empties an existing file, so the sharing check has to come before any
    // truncation. The parent's size check below shows whether the refused call touched the
    // content.
    HANDLE b = CreateFile(path("f").c_str(), GENERIC_WRITE, 3, CREATE_ALWAYS, 0);
    // _exit skips the exit handlers and buffered output copied from the parent. Zero means the
    // open was refused with exactly the expected code.
    _exit(b == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Starting at -1 exposes a call that reports success without storing a size; "keep me" has 7
  // bytes.
  int64_t size = -1;
  EXPECT_TRUE(GetFileSizeEx(a, &size));
  EXPECT_EQ(size, 7);
  CloseHandle(a);
  // The same call goes through once a is closed, so the claim on the file ends with its handle.
  HANDLE b = CreateFile(path("f").c_str(), GENERIC_WRITE, 3, CREATE_ALWAYS, 0);
  EXPECT_NE(b, INVALID_HANDLE_VALUE);
  CloseHandle(b);
}

TEST_F(WinFileTest, ReadOnlyAttributeIsOwnerWriteBit) {
  write("f", "x");
  ASSERT_TRUE(SetFileAttributes(path("f").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(GetFileAttributes(path("f").c_str()) & FILE_ATTRIBUTE_READONLY);
  // The share mode would permit this open, so the refusal comes from the attribute and is reported
  // as access denied, not as a sharing violation.
  EXPECT_EQ(openShared(path("f"), GENERIC_WRITE, 3), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // POSIX unlink looks at the directory's permissions and not at the file's, so DeleteFile must
  // take the read-only bit into account itself.
  EXPECT_FALSE(DeleteFile(path("f").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE r = openShared(path("f"), GENERIC_READ, 3);
  EXPECT_NE(r, INVALID_HANDLE_VALUE);
  CloseHandle(r);
  // FILE_ATTRIBUTE_NORMAL clears the read-only state; without this step the final DeleteFile would
  // be refused like the one above.
  ASSERT_TRUE(SetFileAttributes(path("f").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(GetFileAttributes(path("f").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(DeleteFile(path("f").c_str()));
}

TEST_F(WinFileTest, DeleteAndRenameRefusedWhileOpenWithoutShareDelete) {
  write("f", "x");
  HANDLE a = openShared(path("f"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  // POSIX would unlink or rename an open file without complaint, so the refusal has to come from
  // the share mode of the handle.
  EXPECT_FALSE(DeleteFile(path("f").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFile(path("f").c_str(), path("g").c_str()));
  CloseHandle(a);
  // With FILE_SHARE_DELETE the rename succeeds while the handle is open. The file is then deleted
  // under its new name, and a second delete finds nothing.
  a = openShared(path("f"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  EXPECT_TRUE(MoveFile(path("f").c_str(), path("g").c_str()));
  CloseHandle(a);
  EXPECT_TRUE(DeleteFile(path("g").c_str()));
  EXPECT_FALSE(DeleteFile(path("g").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(WinFileTest, DirectoriesNeedBackupSemantics) {
  ASSERT_TRUE(CreateDirectory(path("d").c_str()));
  EXPECT_FALSE(CreateDirectory(path("d").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, and the error is access
  // denied although the directory exists.
  EXPECT_EQ(openShared(path("d"), GENERIC_READ, 1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE h =
      CreateFile(path("d").c_str(), GENERIC_READ, 1, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // File times count 100 ns ticks from 1601. The first term is the Unix epoch on that scale and
  // the second adds 10^9 seconds of 10^7 ticks, a whole second that does not depend on the file
  // system's finer resolution.
  uint64_t t = 116444736000000000ULL + 10000000ULL * 1000000000ULL;
  EXPECT_TRUE(SetFileTime(h, nullptr, &t, &t));
  uint64_t got = 0;
  EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &got));
  EXPECT_EQ(got, t);
  CloseHandle(h);
  EXPECT_TRUE(GetFileAttributes(path("d").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(RemoveDirectory(path("d").c_str()));
}

TEST_F(WinFileTest, SeekReadWriteTruncate) {
  HANDLE h = CreateFile(path("f").c_str(), GENERIC_READ | GENERIC_WRITE, 3, OPEN_ALWAYS, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint32_t n = 0;
  EXPECT_TRUE(WriteFile(h, "0123456789", 10, &n));
  EXPECT_EQ(n, 10u);
  int64_t pos = -1;
  // Ten bytes were written, so four back from the end is position 6, and the read below gets
  // "6789" though it asks for 16 bytes.
  EXPECT_TRUE(SetFilePointerEx(h, -4, &pos, FILE_END));
  EXPECT_EQ(pos, 6);
  char buf[16] = {};
  EXPECT_TRUE(ReadFile(h, buf, 16, &n));
  EXPECT_EQ(std::string(buf, n), "6789");
  // Reading at the end of the file is a success with a count of zero, not an error.
  EXPECT_TRUE(ReadFile(h, buf, 16, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(SetFilePointerEx(h, -1, &pos, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // SetEndOfFile cuts at the current position, so this seek decides the new size of 3.
  EXPECT_TRUE(SetFilePointerEx(h, 3, &pos, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(h));
  int64_t size = 0;
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 3);
  CloseHandle(h);
  HANDLE r = openShared(path("f"), GENERIC_READ, 3);
  // The handle was opened for reading only. POSIX write gives EBADF in that case, while callers
  // here expect ERROR_ACCESS_DENIED.
  EXPECT_FALSE(WriteFile(r, "x", 1, &n));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(r);
}

TEST_F(WinFileTest, FindListsDotEntriesFirstAndMatchesPatterns) {
  write("b.txt", "1");
  write("a.dat", "22");
  write("c", "333");
  ASSERT_TRUE(CreateDirectory(path("sub").c_str()));
  WIN32_FIND_DATA d;
  // As on Windows, "*.*" also matches names without a dot, here "c" and "sub". The expected list
  // is in name order after the dot entries, although b.txt was created before a.dat.
  HANDLE h = FindFirstFile(path("*.*").c_str(), &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string names = d.cFileName;
  while (FindNextFile(h, &d)) names += "," + d.cFileName;
  // This code tells a finished listing from one that broke off, since FindNextFile returns false
  // for both.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(h);
  EXPECT_EQ(names, ".,..,a.dat,b.txt,c,sub");
  h = FindFirstFile(path("*.txt").c_str(), &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.cFileName, "b.txt");
  EXPECT_EQ(d.nFileSize, 1u);
  EXPECT_FALSE(FindNextFile(h, &d));
  FindClose(h);
  EXPECT_EQ(FindFirstFile(path("missing/*.*").c_str(), &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(WinFileTest, FullPathRemovesDotsByText) {
  std::string out;
  // None of these paths needs to exist, because only the text is worked on: "." is dropped and
  // ".." takes "b" with it, leaving "/a/c". A trailing slash is kept, and ".." at the root stays
  // at the root.
  EXPECT_TRUE(GetFullPathName("/a/./b/../c", out));
  EXPECT_EQ(out, "/a/c");
  EXPECT_TRUE(GetFullPathName("/a/b/", out));
  EXPECT_EQ(out, "/a/b/");
  EXPECT_TRUE(GetFullPathName("/..", out));
  EXPECT_EQ(out, "/");
  std::string cwd;
  ASSERT_TRUE(GetCurrentDirectory(cwd));
  EXPECT_TRUE(GetFullPathName("x/y.txt", out));
  EXPECT_EQ(out, cwd + "/x/y.txt");
  EXPECT_FALSE(GetFullPathName("", out));
}

TEST_F(WinFileTest, SymlinksToDirectories) {
  ASSERT_TRUE(CreateDirectory(path("d").c_str()));
  // The link comes first and the target second, the reverse of symlink(); the final 1 marks a link
  // to a directory.
  ASSERT_TRUE(CreateSymbolicLink(path("ld").c_str(), path("d").c_str(), 1));
  uint32_t attrs = GetFileAttributes(path("ld").c_str());
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);
  // One flag permits opening a directory, the other opens the link itself. Without the second the
  // handle would be on "d", which has no reparse tag.
  HANDLE h = CreateFile(path("ld").c_str(), GENERIC_READ, 1, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint32_t tag = 0;
  EXPECT_TRUE(GetReparseTag(h, &tag));
  EXPECT_EQ(tag, IO_REPARSE_TAG_SYMLINK);
  CloseHandle(h);
  // POSIX rmdir refuses a symbolic link, so the link needs its own treatment. The next check shows
  // that the target was left alone.
  EXPECT_TRUE(RemoveDirectory(path("ld").c_str()));
  EXPECT_TRUE(GetFileAttributes(path("d").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

// A FIFO opened for writing only never waits for its reader: with none it
// fails at once; with one it opens and its writes block again, so more than
// a pipe holds goes through whole.
TEST_F(WinFileTest, FifoForWritingDoesNotWaitForItsReader) {
  ASSERT_EQ(mkfifo(path("p").c_str(), 0600), 0);
  EXPECT_EQ(CreateFile(path("p").c_str(), GENERIC_WRITE, 0, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  // O_NONBLOCK lets this open return while no writer exists; a blocking one would hang the test
  // here.
  const int reader = ::open(path("p").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  HANDLE h = CreateFile(path("p").c_str(), GENERIC_WRITE, 0, OPEN_EXISTING, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint32_t n = 0;
  // One MiB is far more than a Linux pipe holds by default (64 KiB), so the write can complete
  // only while the thread below empties the pipe.
  const std::string bytes(1 << 20, 'x');
  size_t got = 0;
  // A read of 0 means the last writer has closed. EAGAIN means the pipe is empty for now, so the
  // thread sleeps 1 ms and tries again.
  std::thread drain([&] {
    char buf[65536];
    for (;;) {
      const ssize_t r = ::read(reader, buf, sizeof buf);
      if (r == 0) return;
      if (r > 0) got += size_t(r);
      if (r < 0 && errno != EAGAIN) return;
      if (r < 0) usleep(1000);
    }
  });
  EXPECT_TRUE(WriteFile(h, bytes.data(), uint32_t(bytes.size()), &n));
  EXPECT_EQ(n, bytes.size());
  // The close must precede the join, because the thread ends when it sees the writer gone. After
  // the join, got can be read without a lock.
  CloseHandle(h);
  drain.join();
  ::close(reader);
  EXPECT_EQ(got, bytes.size());
}

// Names made in a folder held open are renamed and removed there after the
// folder's path has been moved and a link put in its place.
TEST_F(WinFileTest, NamesInAFolderHeldOpen) {
  ASSERT_TRUE(CreateDirectory(path("d").c_str()));
  ASSERT_TRUE(CreateDirectory(path("elsewhere").c_str()));
  HANDLE dir = OpenFolder(path("d").c_str());
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  HANDLE f = CreateNewFileIn(dir, "a", GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateNewFileIn(dir, "a", GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  CloseHandle(f);
  // From here the path "d" leads to "elsewhere", while dir still refers to the folder now called
  // "moved". An operation that went by path would leave its traces in the wrong folder.
  ASSERT_EQ(::rename(path("d").c_str(), path("moved").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", path("d").c_str()), 0);
  ASSERT_NE(f = CreateNewFileIn(dir, "b", GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  CloseHandle(f);
  // "a" becomes "c"; the next rename finds "c" taken and must fail without replacing it.
  EXPECT_TRUE(RenameInFolder(dir, "a", "c", true));
  EXPECT_FALSE(RenameInFolder(dir, "b", "c", true));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_TRUE(RemoveNameIn(dir, "b"));
  // A name must stay inside the folder, so one that climbs out of it is refused.
  EXPECT_FALSE(RemoveNameIn(dir, "../x"));
  CloseHandle(dir);
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so a zero here proves
  // both that the file exists and that it is no directory.
  EXPECT_EQ(GetFileAttributes(path("moved/c").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributes(path("moved/a").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributes(path("moved/b").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributes(path("elsewhere/c").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(OpenFolder(path("none").c_str()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// The room counted where /proc is hidden (a sandbox) is the room the kernel
// would give: the numbers below the limit that name no open file, counted
// here one by one with F_GETFD, wherever the open ones lie; and with a
// smaller `enough` it is never overstated. A child hides /proc in a mount
// namespace of its own and answers by its exit code.
TEST(DescriptorsLeftTest, WithoutProcIsTheNumbersFreeBelowTheLimit) {
  // The lowered limit and the hidden /proc cannot simply be undone, so they are confined to a
  // child. Its code 77 means that the setup is not possible here, and the parent then skips the
  // test.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    constexpr int kSoft = 3000;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < kSoft) _exit(77);
    limit.rlim_cur = kSoft;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(77);
    // Nothing inherited stays open past the limit, where no count looks.
    close_range(kSoft, ~0U, 0);
    // Open ones low, in a block past the first thousand, and the number
    // next to the last, the last one left free.
    for (int i = 0; i < 40; ++i) open("/dev/null", O_RDONLY | O_CLOEXEC);
    // This takes the 100 even numbers from 1100 to 1298, so free and open numbers alternate and a
    // count that assumes solid blocks goes wrong.
    for (int fd = 1100; fd < 1300; fd += 2) dup2(0, fd);
    dup2(0, kSoft - 2);
    size_t room = 0;
    for (int fd = 0; fd < kSoft; ++fd)
      if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) ++room;
    if (DescriptorsLeft(SIZE_MAX) != room) _exit(1);  // as /proc lists them
    // The mounts are made private first; otherwise the tmpfs laid over /proc could propagate to
    // the namespace the child came from.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      _exit(77);
    if (access("/proc/self/fd", F_OK) == 0) _exit(77);
    if (DescriptorsLeft(SIZE_MAX) != room) _exit(2);
    // With 100 as `enough` the count may stop early, so any answer from 100 up to the true room is
    // accepted.
    const size_t some = DescriptorsLeft(100);
    if (some < 100 || some > room) _exit(3);
    // _exit: the leak checker would look for this process in /proc.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code, so this has to hold before WEXITSTATUS means
  // anything.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of its own can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: with /proc, 2: without, 3: counted up to 100";
}

}  // namespace
