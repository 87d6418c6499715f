#include <gtest/gtest.h>

#include <string>

#include "core/data_buffer.h"
#include "fileio/io_params.h"
#include "fileio/memory_data.h"
#include "fileio/memory_data_source.h"
#include "fileio/read_ahead.h"
#include "fileio/window_source.h"
#include "test_support.h"

using namespace varnok;

namespace {

class RandomAccessTest : public vtest::ScratchDir {};

constexpr uint32_t kMarker = 0x04034b50;  // "PK\3\4"

std::string filler(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 23);
  return s;
}

// Markers found at the same places in memory and in a file, also where one
// straddles the file reader's 20,000-byte pieces.
TEST_F(RandomAccessTest, MarkersInMemoryAndInFiles) {
  const std::string pk = "PK\x03\x04";
  std::string data = filler(100) + pk + filler(19997 - 104) + pk + filler(50);
  writeFile("z", data);
  MemoryData mem;
  mem.ownsMemory = false;
  mem.setMemory(reinterpret_cast<const unsigned char*>(data.data()),
                static_cast<uint32_t>(data.size()));
  MemoryData file;
  ASSERT_TRUE(file.setDataFromFile(path("z").c_str(), nullptr));
  for (MemoryData* md : {&mem, &file}) {
    uint64_t a = 0;
    const unsigned char* p = md->findMarker(a, kMarker);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a, 100u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), pk);
    a = 101;
    ASSERT_NE(md->findMarker(a, kMarker), nullptr);
    EXPECT_EQ(a, 19997u) << "straddles the first piece of 20,000 bytes";
    a = 19998;
    EXPECT_EQ(md->findMarker(a, kMarker), nullptr);
  }
}

TEST_F(RandomAccessTest, WindowSourceStaysInItsWindow) {
  std::string data = filler(20) + "0123456789" + "PK\x03\x04" + filler(10);
  MemoryData md;
  md.ownsMemory = false;
  md.setMemory(reinterpret_cast<const unsigned char*>(data.data()),
               static_cast<uint32_t>(data.size()));
  MemDataObjSource src;
  src.setWindow(&md, 20, 10);
  _vnIoParams io(nullptr);
  char buf[16];
  uint32_t got = 0;
  bool end = false;
  ASSERT_TRUE(src.readSource(buf, 16, &got, &end, io, 0, nullptr));
  EXPECT_EQ(got, 10u);
  EXPECT_TRUE(end);
  EXPECT_EQ(std::string(buf, got), "0123456789");
  EXPECT_EQ(src._getPosition(), 10);
  ASSERT_TRUE(src.readSource(buf, 16, &got, &end, io, 0, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(src.seekAbsolute(99, nullptr));
  EXPECT_EQ(src._getPosition(), 10) << "clamped to the window";
  EXPECT_TRUE(src.seekAbsolute(7, nullptr));
  ASSERT_TRUE(src.readSource(buf, 16, &got, &end, io, 0, nullptr));
  EXPECT_EQ(std::string(buf, got), "789");
  src.rewind();
  EXPECT_FALSE(src.endOfStream());
  // A marker beyond the window is found, and the source then counts as ended.
  EXPECT_TRUE(src.scanForMarker(kMarker, nullptr));
  EXPECT_TRUE(src.endOfStream());
  src.rewind();
  EXPECT_FALSE(src.scanForMarker(0x12345678, nullptr));
  EXPECT_TRUE(src.endOfStream());
}

// Counts the reads that reach the source behind a BufferedSource.
class CountingSource : public _vnMemoryDataSource {
 public:
  bool _readSource(void* buf, uint32_t n, uint32_t* numRead, bool* end, _vnIoParams& io,
                   uint32_t reserved, LogBase* log) override {
    bool ok = _vnMemoryDataSource::_readSource(buf, n, numRead, end, io, reserved, log);
    if (numRead && *numRead) reads.push_back(*numRead);
    return ok;
  }
  std::vector<uint32_t> reads;
};

TEST(BufferedSource, HandsOutBytesFromReadsOf4000) {
  std::string data = filler(4001);
  CountingSource src;
  src.borrowData(data.data(), static_cast<uint32_t>(data.size()));
  BufferedSource in;
  in.setSource(&src);
  std::string got;
  for (int b; (b = in.getByte(nullptr, nullptr)) >= 0;) got += static_cast<char>(b);
  EXPECT_EQ(got, data);
  EXPECT_EQ(src.reads, (std::vector<uint32_t>{4000, 1}));
  EXPECT_TRUE(in.endReached());
  EXPECT_FALSE(in.failed());
  EXPECT_EQ(in.byteCount(), 4001u);

  // readBytes: what is buffered first, then straight from the source.
  CountingSource src2;
  src2.borrowData(data.data(), static_cast<uint32_t>(data.size()));
  BufferedSource in2;
  in2.setSource(&src2);
  in2.getByte(nullptr, nullptr);
  unsigned char buf[4001];
  uint32_t n = 0;
  bool end = false;
  _vnIoParams io(nullptr);
  ASSERT_TRUE(in2.readBytes(buf, 4000, &n, &end, io, nullptr));
  EXPECT_EQ(n, 4000u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), data.substr(1, 4000));
  BufferedSource none;
  EXPECT_EQ(none.getByte(nullptr, nullptr), -1);
  EXPECT_TRUE(none.failed());
}

}  // namespace
