/*
 * Exercises VarnokHandle on real scratch files: opening under sharing rules, reading, writing,
 * moving the file pointer, sizes around and above the 32-bit limit, ownership transfer and file
 * times. Handles come from openRaw, which owns them through a unique_ptr, so a failed open shows
 * up as an empty pointer and a reset closes the file before it is looked at by path. Several tests
 * run their steps on one handle, where each result depends on the file position the step before it
 * left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/xstring.h"
#include "fileio/file_sys.h"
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

class FileHandleTest : public vtest::ScratchDir {};

// Wraps the raw pointer from createFileHandleWin32, so the caller owns the handle and a null
// result tests as false. The error code comes back through err, and a log is optional.
std::unique_ptr<VarnokHandle> openRaw(const std::string& p, uint32_t access, uint32_t share,
                                      uint32_t disp, uint32_t* err, LogBase* log = nullptr) {
  return std::unique_ptr<VarnokHandle>(
      createFileHandleWin32(p.c_str(), access, share, disp, 0, err, log));
}

TEST_F(FileHandleTest, SharingViolationIsRetriedThenReported) {
  writeFile("f", "x");
  uint32_t err = 0;
  // A share argument of 0 admits no other open while this handle lives, so holder has to stay in
  // scope until the second open has been tried.
  auto holder = openRaw(path("f"), platform::GENERIC_READ, 0, platform::OPEN_EXISTING, &err);
  ASSERT_TRUE(holder);
  RecordingLog log;
  auto start = std::chrono::steady_clock::now();
  auto second = openRaw(path("f"), platform::GENERIC_READ, 3, platform::OPEN_EXISTING, &err, &log);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  EXPECT_FALSE(second);
  EXPECT_EQ(err, 32u);
  // The lower bound proves that the open waited and tried again before giving up. The missing file
  // below has to fail in under 40 ms, since waiting is meant for sharing conflicts and not for a
  // file that is absent.
  EXPECT_GE(ms, 140);
  EXPECT_TRUE(log.has("E:Failed to open file (3)"));
  EXPECT_TRUE(log.has("D:filePath=" + path("f")));
  // Compared as a prefix, because the system's message goes on after these words.
  EXPECT_TRUE(log.hasPrefix("D:osErrorInfo=The process cannot access the file"));

  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(openRaw(path("missing"), platform::GENERIC_READ, 3, platform::OPEN_EXISTING, &err));
  EXPECT_EQ(err, 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST_F(FileHandleTest, ReadsInPiecesAndReportsTheEnd) {
  writeFile("f", std::string(150000, 'a'));
  uint32_t err = 0;
  auto h = openRaw(path("f"), platform::GENERIC_READ, 3, platform::OPEN_EXISTING, &err);
  ASSERT_TRUE(h);
  std::vector<char> buf(200000);
  uint32_t n = 0;
  bool eof = false;
  // Asks for more than the 150000 bytes there are: the chunked read delivers them and reports the
  // end in the same call.
  EXPECT_TRUE(h->readBytesChunked(buf.data(), 200000, &n, &eof, nullptr));
  EXPECT_EQ(n, 150000u);
  EXPECT_TRUE(eof);
  // Reading at the end is a success with zero bytes and eof set, not a failure.
  EXPECT_TRUE(h->readBytes(buf.data(), 10, &n, &eof, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(eof);
  ASSERT_TRUE(h->setFilePointerAbsolute(149990, nullptr));
  EXPECT_TRUE(h->readBytes(buf.data(), 100, &n, &eof, nullptr));
  EXPECT_EQ(n, 10u);
  // From 149990 ten bytes remain, so a request for 100 comes back short. Since readBytes did
  // deliver data, eof stays false; a loop has to read once more, get 0 bytes and see eof then.
  EXPECT_FALSE(eof);
  RecordingLog log;
  EXPECT_FALSE(h->readBytes(nullptr, 5, &n, &eof, &log));
  EXPECT_TRUE(log.has("E:NULL buf or bufSize"));
}

TEST_F(FileHandleTest, WritesLargeBuffersWholeAndCounts) {
  uint32_t err = 0;
  auto h = openRaw(path("big"), platform::GENERIC_WRITE, 3, platform::CREATE_ALWAYS, &err);
  ASSERT_TRUE(h);
  std::vector<unsigned char> data(25000000, 0x5a);
  uint64_t written = 0;
  EXPECT_TRUE(h->writeFileBytes(data.data(), data.size(), &written, nullptr));
  // The count has to cover the whole buffer, not just the last piece, should the write be split
  // up.
  EXPECT_EQ(written, 25000000u);
  EXPECT_EQ(h->getFileSize64(nullptr), 25000000);
}

TEST_F(FileHandleTest, PositionsBeyondFourGigabytesAndTruncation) {
  uint32_t err = 0;
  auto h = openRaw(path("sparse"), platform::GENERIC_READ | platform::GENERIC_WRITE, 3,
                   platform::CREATE_ALWAYS, &err);
  ASSERT_TRUE(h);
  // This is 4294967295, one below 4 GiB. It is also the value that the 32-bit Win32 size and
  // pointer calls return for failure, so the 64-bit methods must tell a real position from an
  // error.
  EXPECT_TRUE(h->setFilePointerAbsolute(0xFFFFFFFFLL, nullptr));
  EXPECT_EQ(h->getFilePointer64(nullptr), 0xFFFFFFFFLL);
  // Moving the pointer past the end does not change the size of the empty file; truncateAt is what
  // extends it, without writing data.
  EXPECT_TRUE(h->truncateAt(0xFFFFFFFFLL, nullptr));
  EXPECT_EQ(h->getFileSize64(nullptr), 0xFFFFFFFFLL);
  RecordingLog log;
  // In 32 bits this size cannot be told from the failure value, so the call returns it and logs an
  // error.
  EXPECT_EQ(h->getFileSize32(&log), 0xFFFFFFFFu);
  EXPECT_TRUE(log.has("E:Failed to get file size (32)"));
  h.reset();
  bool ok = true;
  // Unlike the handle's method, the path version answers 0 here and signals the failure through
  // ok.
  EXPECT_EQ(FileSys::fileSize32(X(path("sparse")), nullptr, &ok), 0u);
  EXPECT_FALSE(ok);
  EXPECT_EQ(FileSys::fileSize64(X(path("sparse")), nullptr, &ok), 0xFFFFFFFFLL);
  EXPECT_TRUE(ok);

  // A sparse file of 5 GiB reports its 64-bit size.
  h = openRaw(path("five"), platform::GENERIC_WRITE, 3, platform::CREATE_ALWAYS, &err);
  ASSERT_TRUE(h);
  const int64_t five = 5LL << 30;
  // One byte written at offset 5368709119 makes the size exactly 5 GiB, with a hole before it
  // instead of real data.
  ASSERT_TRUE(h->setFilePointerAbsolute(five - 1, nullptr));
  ASSERT_TRUE(h->writeFileBytes("z", 1, nullptr, nullptr));
  h.reset();
  EXPECT_EQ(FileSys::fileSize64Utf8(path("five").c_str(), nullptr, &ok), five);
  EXPECT_TRUE(ok);
  // The 32-bit result holds the low 32 bits: 5 GiB less 4 GiB leaves 1 GiB, or 1 << 30.
  EXPECT_EQ(FileSys::fileSize32Utf8(path("five").c_str(), nullptr, &ok), 1u << 30);
}

TEST_F(FileHandleTest, RelativeMovesAndTheEndLimit) {
  writeFile("f", "0123456789");
  uint32_t err = 0;
  auto h = openRaw(path("f"), platform::GENERIC_READ, 3, platform::OPEN_EXISTING, &err);
  ASSERT_TRUE(h);
  // With true as the last argument the move counts from the end, 10 - 3 = 7; with false it counts
  // from the current position, 7 - 2 = 5.
  EXPECT_TRUE(h->setFilePointerRelative(-3, nullptr, true));
  EXPECT_EQ(h->getFilePointer64(nullptr), 7);
  EXPECT_TRUE(h->setFilePointerRelative(-2, nullptr, false));
  EXPECT_EQ(h->getFilePointer32(nullptr), 5);
  RecordingLog log;
  // From 5 this would lead to -95, and a position before the start is refused.
  EXPECT_FALSE(h->setFilePointerRelative(-100, &log, false));
  EXPECT_TRUE(log.has("E:Failed to SetFilePointer to relative file position"));
  EXPECT_TRUE(h->setFilePointerToEnd(nullptr));
  EXPECT_EQ(h->getFilePointer64(nullptr), 10);
}

TEST_F(FileHandleTest, EmptyHandleFailsQuietlyExceptFourMessages) {
  VarnokHandle h;
  RecordingLog log;
  char buf[4];
  // Starts at 1 so that the check after readBytes shows the count is cleared even when the read
  // fails.
  uint32_t n = 1;
  bool eof = true;
  FileTime64 t;
  EXPECT_FALSE(h.readBytes(buf, 4, &n, &eof, &log));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(h.writeFileBytes(buf, 4, nullptr, &log));
  EXPECT_FALSE(h.setAllFileTimes(t, &log));
  EXPECT_FALSE(h.setFileTimes(t, t, t, &log));
  EXPECT_FALSE(h.setFilePointerAbsolute(0, &log));
  EXPECT_FALSE(h.truncateAt(0, &log));
  EXPECT_EQ(h.getFileSize64(&log), -1);
  EXPECT_EQ(h.getFilePointer64(&log), -1);
  EXPECT_FALSE(h.getFileLastModTime(t, &log));
  // Comparing the whole text fixes the order as well, and proves that the last five calls fail
  // without logging. Those callers learn of the failure from the return value alone.
  EXPECT_EQ(log.text,
            "E:No file is open.\n"
            "E:Failed to write because file is not open.\n"
            "E:Cannot set file time because file is not open.\n"
            "E:Cannot set file time because file is not open. (2)\n");
  VarnokHandle other;
  h.takeHandle(other);
  EXPECT_FALSE(h.isHandleOpen());
}

TEST_F(FileHandleTest, TakeHandleMovesOwnership) {
  writeFile("a", "A");
  writeFile("b", "B");
  uint32_t err = 0;
  auto a = openRaw(path("a"), platform::GENERIC_READ, 3, platform::OPEN_EXISTING, &err);
  auto b = openRaw(path("b"), platform::GENERIC_READ, 3, platform::OPEN_EXISTING, &err);
  // Handle a gives up its own file for that of b, so the read below yields B, and b is left empty,
  // which keeps one file from having two owners.
  a->takeHandle(*b);
  EXPECT_FALSE(b->isHandleOpen());
  char c = 0;
  uint32_t n = 0;
  bool eof = false;
  EXPECT_TRUE(a->readBytes(&c, 1, &n, &eof, nullptr));
  EXPECT_EQ(c, 'B');
  VarnokHandle empty;
  // Taking from an empty handle is allowed and leaves a closed too; it does not keep its old file.
  a->takeHandle(empty);
  EXPECT_FALSE(a->isHandleOpen());
}

TEST_F(FileHandleTest, FileTimesRoundTrip) {
  writeFile("f", "x");
  uint32_t err = 0;
  // Needs both access rights, since the test sets the times and reads them back through the same
  // handle.
  auto h = openRaw(path("f"), platform::GENERIC_READ | platform::GENERIC_WRITE, 3,
                   platform::OPEN_EXISTING, &err);
  ASSERT_TRUE(h);
  FileTime64 t;
  t.unixTime = 1000000000;
  EXPECT_TRUE(h->setAllFileTimes(t, nullptr));
  FileTime64 c, a, w;
  // The single value given to setAllFileTimes must appear as both write and access time; the first
  // output, c, is not compared.
  EXPECT_TRUE(h->getFileTimes(c, a, w));
  EXPECT_EQ(w.unixTime, 1000000000);
  EXPECT_EQ(a.unixTime, 1000000000);
  FileTime64 m;
  EXPECT_TRUE(h->getFileLastModTime(m, nullptr));
  EXPECT_EQ(m.unixTime, 1000000000);
}

}  // namespace
