// A file copied into a file takes a road that reads and writes many blocks per
// system call. Everything else must be what the block-by-block loop gives,
// which a file copied into memory (or memory into a file) still takes: the
// bytes, the counts, the CRC, the log, the progress steps, where the source
// stands afterwards, and how an abort or a failed write leaves things.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/progress_event.h"
#include "core/progress_monitor.h"
#include "fileio/file_data_source.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"
#include "fileio/output_file.h"
#include "test_support.h"

using namespace varnok;

namespace {

// With both progress steps counting bytes and a fine percentage scale, every
// block's two steps fire one event each; the sink may ask to abort at one.
class RecordingSink : public ProgressEvent {
 public:
  RecordingSink(size_t abortAt, std::function<void()> onEvent)
      : m_abortAt(abortAt), m_onEvent(std::move(onEvent)) {}
  void percentDone(int percent, bool* abort) override {
    events.push_back(percent);
    if (m_onEvent) m_onEvent();
    if (events.size() == m_abortAt) *abort = true;
  }
  std::vector<int> events;

 private:
  size_t m_abortAt;
  std::function<void()> m_onEvent;
};

struct Outcome {
  bool ok = false;
  std::string bytes;
  uint64_t count = 0, sourceCount = 0, outputCount = 0;
  uint32_t crc = 0;
  bool failed = false;
  std::string log;
  std::vector<int> events;
  int64_t position = 0;
  bool atEnd = false;
};

// The CRC-32 bit by bit, independent of the table and carry-less code.
uint32_t bitwiseCrc(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void expectSame(const Outcome& a, const Outcome& b, bool events = true) {
  EXPECT_EQ(a.ok, b.ok);
  EXPECT_EQ(a.bytes.size(), b.bytes.size());
  EXPECT_TRUE(a.bytes == b.bytes);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.sourceCount, b.sourceCount);
  EXPECT_EQ(a.outputCount, b.outputCount);
  EXPECT_EQ(a.crc, b.crc);
  EXPECT_EQ(a.failed, b.failed);
  EXPECT_EQ(a.log, b.log);
  if (events) {
    EXPECT_EQ(a.events, b.events);
  }
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.atEnd, b.atEnd);
}

class BlockCopyTest : public vtest::ScratchDir {
 protected:
  std::string makeInput(size_t size) {
    std::string data(size, '\0');
    uint32_t x = static_cast<uint32_t>(size) | 1;
    for (auto& c : data) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    writeFile("in", data);
    return data;
  }

  // Copies src into out with the CRC on; abortAt 0 runs without a monitor.
  static Outcome copy(_vnDataSource& src, _vnOutput& out, uint64_t size, size_t abortAt,
                      const std::function<void()>& onEvent = nullptr) {
    Outcome o;
    src.computeCrc = true;
    src.progressByBytes = out.progressByBytes = true;
    RecordingSink sink(abortAt, onEvent);
    ProgressMonitor pm(&sink, 0, 100000, static_cast<int64_t>(2 * size + 1));
    vtest::RecordingLog log;
    o.ok = src.copyToOutputPM(out, &o.count, abortAt ? &pm : nullptr, &log);
    o.sourceCount = src.getByteCount64();
    o.outputCount = out.getByteCount64();
    o.crc = src.getFinalCrc();
    o.failed = out.failed;
    o.log = log.text;
    o.events = sink.events;
    o.position = src._getPosition();
    o.atEnd = src.endOfStream();
    return o;
  }

  Outcome fileToFile(uint64_t size, size_t abortAt,
                     const std::function<void()>& onEvent = nullptr) {
    _vnFileDataSource src;
    EXPECT_TRUE(src.openDataSourceFileUtf8(path("in").c_str(), nullptr));
    bool opened = false;
    OutputFile out(path("out").c_str(), 1, &opened, nullptr, nullptr);
    EXPECT_TRUE(opened);
    Outcome o = copy(src, out, size, abortAt, onEvent);
    EXPECT_EQ(out.bytesWritten, o.outputCount);
    out.commitOutputFile(true, nullptr);  // what was written, also after a failure
    o.bytes = readFile("out");
    return o;
  }

  Outcome fileToMemory(uint64_t size, size_t abortAt) {
    _vnFileDataSource src;
    EXPECT_TRUE(src.openDataSourceFileUtf8(path("in").c_str(), nullptr));
    DataBuffer db;
    OutputDataBuffer out(db);
    Outcome o = copy(src, out, size, abortAt);
    o.bytes.assign(reinterpret_cast<const char*>(db.getData()), db.getSize());
    return o;
  }
};

TEST_F(BlockCopyTest, SameAsBlockByBlockAtEveryBoundary) {
  const size_t batch = 52 * 20000;
  for (size_t size : {size_t{0}, size_t{1}, size_t{19999}, size_t{20000}, size_t{20001}, batch,
                      batch + 1, 2 * batch + 20000, 2 * batch + 20007}) {
    SCOPED_TRACE(size);
    const std::string data = makeInput(size);
    Outcome gathered = fileToFile(size, 0);
    expectSame(gathered, fileToMemory(size, 0));
    EXPECT_TRUE(gathered.ok);
    EXPECT_TRUE(gathered.bytes == data);
    EXPECT_EQ(gathered.crc, bitwiseCrc(data));
  }
}

// Block i's output step fires event 2i+1 and the source's step event 2i+2;
// aborts at the first block, inside a batch, at its last block and at the
// first block of the next one.
TEST_F(BlockCopyTest, AbortLeavesWhatTheBlockByBlockLoopLeaves) {
  const size_t size = 2 * 52 * 20000 + 4321;
  makeInput(size);
  for (size_t abortAt : {size_t{1}, size_t{2}, size_t{9}, size_t{104}, size_t{105}, size_t{208},
                         size_t{209}, size_t{210}, size_t{100000}}) {
    SCOPED_TRACE(abortAt);
    Outcome gathered = fileToFile(size, abortAt);
    expectSame(gathered, fileToMemory(size, abortAt));
  }
}

TEST_F(BlockCopyTest, BlocksReachTheFileTogether) {
  makeInput(100000);
  std::vector<std::string> seen;
  fileToFile(100000, 100, [&] { seen.push_back(readFile("out")); });
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.front().empty());
}

// A file-size limit makes the write of the fourth block fail part-way, inside
// the first batch, which is then written block by block to find the failure.
TEST_F(BlockCopyTest, FailedWriteLeavesWhatTheBlockByBlockLoopLeaves) {
  const size_t size = 3 * 52 * 20000;
  const std::string data = makeInput(size);
  auto limited = [&](const std::function<Outcome()>& run) {
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit lim = saved;
    lim.rlim_cur = 3 * 20000 + 5000;
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &lim);
    Outcome o = run();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    return o;
  };
  for (size_t abortAt : {size_t{0}, size_t{100000}}) {
    SCOPED_TRACE(abortAt);
    Outcome gathered = limited([&] { return fileToFile(size, abortAt); });
    Outcome blocks = limited([&] {
      _vnMemoryDataSource src;
      src.borrowData(data.data(), static_cast<uint32_t>(size));
      bool opened = false;
      OutputFile out(path("out").c_str(), 1, &opened, nullptr, nullptr);
      EXPECT_TRUE(opened);
      Outcome o = copy(src, out, size, abortAt);
      out.commitOutputFile(true, nullptr);
      o.bytes = readFile("out");
      return o;
    });
    // The progress steps of the blocks gathered after the failing one have
    // run by the time the failure shows; all the rest is the same.
    expectSame(gathered, blocks, abortAt == 0);
    EXPECT_FALSE(gathered.ok);
    EXPECT_EQ(gathered.bytes.size(), 65000u);
    EXPECT_EQ(gathered.count, 80000u);
    EXPECT_EQ(gathered.outputCount, 60000u);
  }
}

}  // namespace
