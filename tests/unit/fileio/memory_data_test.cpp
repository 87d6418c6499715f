/*
 * Reads byte ranges through MemoryData, first backed by a file and then by a caller's array. Both
 * tests set the data, then ask for an exact range or for as much as is left, and check the bounds
 * at the end of the data.
 */
#include "fileio/memory_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support.h"

using namespace varnok;
using vtest::RecordingLog;

namespace {

class MemoryDataTest : public vtest::ScratchDir {};

TEST_F(MemoryDataTest, FileModeReadsRangesOnDemand) {
  std::string data;
  // The letter depends on the offset, so a read from the wrong place shows: offset 70000 holds
  // 'i', since 70000 % 26 is 8.
  for (int i = 0; i < 100000; ++i) data += static_cast<char>('a' + i % 26);
  writeFile("f", data);
  MemoryData md;
  RecordingLog log;
  EXPECT_FALSE(md.setDataFromFile(path("missing").c_str(), &log));
  EXPECT_TRUE(log.has("E:Failed to set MemoryData from file."));
  ASSERT_TRUE(md.setDataFromFile(path("f").c_str(), &log));
  EXPECT_EQ(md.getDataLength64(), 100000u);
  const unsigned char* p = md.getBytesAt(70000, 10, &log);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 10), data.substr(70000, 10));
  p = md.getBytesAt(5, 3, &log);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 3), data.substr(5, 3));
  // An exact request is all or nothing: 99995 + 10 passes 100000, so it yields null, while
  // getBytesUpTo below trims the same request to 5 bytes.
  EXPECT_EQ(md.getBytesAt(99995, 10, &log), nullptr);
  uint32_t n = 0;
  p = md.getBytesUpTo(99995, 10, &n, &log);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), data.substr(99995));
}

TEST_F(MemoryDataTest, MemoryModeChecksBounds) {
  static const unsigned char bytes[] = "0123456789";
  MemoryData md;
  md.ownsMemory = false;
  md.setMemory(bytes, 10);
  RecordingLog log;
  // Comparing pointers, not contents, shows that memory mode returns the caller's own array
  // without a copy.
  EXPECT_EQ(md.getBytesAt(8, 2, &log), bytes + 8);
  EXPECT_EQ(md.getBytesAt(9, 2, &log), nullptr);
  EXPECT_TRUE(log.has("E:Not enough bytes remaining to fulfill memory-data request."));
  // Offset 10 is already past the last byte and gets its own message, unlike offset 9, which is
  // valid but has only one byte left.
  EXPECT_EQ(md.getBytesAt(10, 1, &log), nullptr);
  EXPECT_TRUE(log.has("E:Address is beyond data length"));
  uint32_t n = 0;
  EXPECT_EQ(md.getBytesUpTo(7, 10, &n, &log), bytes + 7);
  EXPECT_EQ(n, 3u);
  md.clearData();
  EXPECT_EQ(md.getDataLength64(), 0u);
}

}  // namespace
