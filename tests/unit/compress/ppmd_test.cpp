// The PPMd codecs: the exact bytes of both rule sets, round trips over
// restarts, streaming in pieces, and damaged input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compress/ppmd_driver.h"
#include "compress/ppmd_i1_platform.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/logger.h"
#include "core/string_buffer.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"

using namespace varnok;

namespace {

using Bytes = std::vector<uint8_t>;

struct Db {
  explicit Db(const Bytes& b) { db.append(b.data(), static_cast<uint32_t>(b.size())); }
  explicit Db(const std::string& s) { db.append(s.data(), static_cast<uint32_t>(s.size())); }
  DataBuffer db;
};
std::string logText(_vnLogger& log) {
  StringBuffer sb;
  log.getText(sb);
  return sb.getString();
}
Bytes toBytes(const DataBuffer& db) {
  return Bytes(db.getData(), db.getData() + db.getSize());
}

Bytes typeCompress(const DataBuffer& in) {
  PpmdDriver d;
  _vnLogger log;
  _vnIoParams io(nullptr);
  DataBuffer out;
  EXPECT_TRUE(d.compressDb(in, out, io, log));
  return toBytes(out);
}

Bytes typeDecompress(const Bytes& in, bool* ok = nullptr) {
  PpmdDriver d;
  _vnLogger log;
  _vnIoParams io(nullptr);
  DataBuffer out;
  bool r = d.decompressDb(Db(in).db, out, io, log);
  if (ok) *ok = r;
  else EXPECT_TRUE(r) << logText(log);
  return toBytes(out);
}

Bytes rev1Compress(const Bytes& in, int method = 0, int order = 8, int mb = 16) {
  PpmdI1Platform p;
  _vnLogger log;
  _vnIoParams io(nullptr);
  _vnMemoryDataSource src;
  src.borrowData(in.data(), static_cast<uint32_t>(in.size()));
  DataBuffer out;
  OutputDataBuffer sink(out);
  EXPECT_TRUE(p.Compress(method, order, mb, src, sink, io, log));
  return toBytes(out);
}

Bytes rev1Decompress(const Bytes& in, int method = 0, int order = 8, int mb = 16,
                     bool* ok = nullptr) {
  PpmdI1Platform p;
  _vnLogger log;
  _vnIoParams io(nullptr);
  _vnMemoryDataSource src;
  src.borrowData(in.data(), static_cast<uint32_t>(in.size()));
  DataBuffer out;
  OutputDataBuffer sink(out);
  bool r = p.Decompress(method, order, mb, src, sink, io, log);
  if (ok) *ok = r;
  else EXPECT_TRUE(r) << logText(log);
  return toBytes(out);
}

Bytes varied(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(n);
  const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "\x01\x02", "epsilon, "};
  while (b.size() < n) {
    if (rng() % 4 == 0) {
      b.push_back(static_cast<uint8_t>(rng()));
    } else {
      const char* w = words[rng() % 6];
      b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    }
  }
  b.resize(n);
  return b;
}

}  // namespace

TEST(PpmdType, ExactBytes) {
  struct Case {
    std::string in;
    Bytes out;
  } cases[] = {
      {"abc", {0x61, 0x03, 0x6E, 0x81, 0x2D, 0x4C, 0x00}},
      {"abracadabra", {0x61, 0x03, 0x7C, 0x11, 0xE9, 0x78, 0x1D, 0x2F, 0x1E, 0x4B, 0xF8, 0x00}},
      {"aaaaaaaaaa", {0x60, 0xFF, 0xC6, 0x54, 0xD4, 0x7C, 0x00}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typeCompress(Db(c.in).db), c.out) << c.in;
    EXPECT_EQ(typeDecompress(c.out), Bytes(c.in.begin(), c.in.end())) << c.in;
  }
}

TEST(PpmdRev1, ExactBytes) {
  struct Case {
    std::string in;
    Bytes out;
  } cases[] = {
      {"", {0xFF, 0x00, 0xFF, 0x00, 0x00}},
      {"abc", {0x61, 0x03, 0x6E, 0x81, 0x2D, 0x4C, 0x00}},
      {"abracadabra", {0x61, 0x03, 0x7C, 0x12, 0x0C, 0xE5, 0x13, 0xAF, 0x4A, 0xB5, 0x39, 0x00}},
  };
  for (const Case& c : cases) {
    Bytes in(c.in.begin(), c.in.end());
    EXPECT_EQ(rev1Compress(in), c.out) << c.in;
    EXPECT_EQ(rev1Decompress(c.out), in) << c.in;
  }
}
