// Digests and CRCs read from data sources.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/data_buffer.h"
#include "core/xstring.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/haval.h"
#include "crypto/zip_crc.h"
#include "fileio/memory_data_source.h"
#include "../crypto/hash_test_util.h"

using namespace hashtest;
using namespace varnok;

namespace {

std::string dbHex(const DataBuffer& db) {
  return toHex(db.getData(), db.getSize());
}

// A source that delivers some bytes and then fails.
class FailingSource : public _vnDataSource {
 public:
  // The first call hands over at most 100 bytes and reports that more will follow, so a reader has
  // to come back. The second call fails without touching buf or numRead.
  bool _readSource(void* buf, uint32_t n, uint32_t* numRead, bool* end, _vnIoParams&, uint32_t,
                   LogBase*) override {
    *end = false;
    // The count is read before it is raised: the first call sees 0 and passes, and every later one
    // sees at least 1 and fails. It is not reset, so one object serves one attempt.
    if (calls_++ > 0) return false;
    std::memset(buf, 'x', n < 100 ? n : 100);
    *numRead = n < 100 ? n : 100;
    return true;
  }
  bool _endOfStream() override { return false; }

 private:
  int calls_ = 0;
};

// A temporary file removed at the end of the test.
struct TempFile {
  std::string path;
  explicit TempFile(const Bytes& content) {
    // mkstemp writes the chosen name over the six X characters, so this must be a writable array,
    // and path is copied from it only after the call.
    char name[] = "/tmp/varnok_hash_file_XXXXXX";
    const int fd = mkstemp(name);
    path = name;
    if (fd >= 0) {
      // Empty content skips the write but still leaves a file of length zero, which the CRC test
      // relies on.
      if (!content.empty()) {
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
      }
      close(fd);
    }
  }
  ~TempFile() { std::remove(path.c_str()); }
};

}  // namespace

TEST(HashSource, EveryStreamingIdEqualsTheOneShotDigest) {
  std::mt19937 rng(51);
  // 70001 is not a multiple of 64 (1093 * 64 = 69952, remainder 49), so digests with 64-byte
  // blocks must also handle a partly filled last block.
  const Bytes data = randomBytes(rng, 70001);
  for (int id : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 17, 19, 20, 21, 22}) {
    // Reading moves a source forward, so each id gets a new one that starts at the first byte.
    _vnMemoryDataSource src;
    src.borrowData(data.data(), static_cast<uint32_t>(data.size()));
    LogNull log;
    DataBuffer a, b;
    ASSERT_TRUE(hashSourceToDb(src, id, nullptr, log, a)) << id;
    ASSERT_TRUE(hashBytesToDb(data.data(), static_cast<uint32_t>(data.size()), id, b)) << id;
    EXPECT_EQ(dbHex(a), dbHex(b)) << id;
  }
}

TEST(HashSource, TreeHashOfManyPiecesAndOfNothing) {
  const Bytes data = repeated("0123456789abcdef", 3 * 65536 + 7);  // three pieces and a bit
  _vnMemoryDataSource src;
  src.borrowData(data.data(), static_cast<uint32_t>(data.size()));
  LogNull log;
  DataBuffer a, b;
  ASSERT_TRUE(hashSourceToDb(src, kHashSha256TreeHash, a, nullptr, log));
  ASSERT_TRUE(hashBytesToDb(data.data(), static_cast<uint32_t>(data.size()), 17, b));
  EXPECT_EQ(dbHex(a), dbHex(b));
  // An empty source has no piece to combine, while the one-shot form gives SHA-256("").
  _vnMemoryDataSource empty;
  RecordingLog rlog;
  DataBuffer c;
  EXPECT_FALSE(hashSourceToDb(empty, kHashSha256TreeHash, nullptr, rlog, c));
  // The failed call must leave no digest bytes behind, and the same buffer then takes the SHA-256
  // result below.
  EXPECT_EQ(c.getSize(), 0u);
  _vnMemoryDataSource empty2;
  ASSERT_TRUE(hashSourceToDb(empty2, kHashSha256, nullptr, rlog, c));
  EXPECT_EQ(dbHex(c), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashSource, IdsWithoutAStreamingDigestFail) {
  // None of these ids is in the streaming list of the first test. Each must be refused with the id
  // named in the log and the output left empty.
  for (int id : {13, 18, 6, 0, 99}) {
    _vnMemoryDataSource src;
    src.borrowData("abc", 3);
    RecordingLog log;
    DataBuffer out;
    EXPECT_FALSE(hashSourceToDb(src, id, nullptr, log, out)) << id;
    EXPECT_NE(log.text.find("Invalid hash algorithm ID for hashing data source"),
              std::string::npos);
    EXPECT_NE(log.text.find("hashAlg: " + std::to_string(id)), std::string::npos) << log.text;
    EXPECT_EQ(out.getSize(), 0u);
  }
}

TEST(HashSource, ReadFailureFails) {
  FailingSource src;
  RecordingLog log;
  DataBuffer out;
  // The first read succeeds, so data has already arrived when the second one fails. No digest of
  // that partial data may reach the output.
  EXPECT_FALSE(hashSourceToDb(src, kHashSha1, nullptr, log, out));
  EXPECT_EQ(out.getSize(), 0u);
  // The earlier source has used up its one good read and would fail at once, so a second one is
  // needed to fail midway again.
  FailingSource src2;
  Haval2 h;
  uint8_t d[32];
  EXPECT_FALSE(h.digestSource(src2, nullptr, log, d));
  EXPECT_NE(log.text.find("Failed to read data source for hashing."), std::string::npos);
}

TEST(HashSource, HavalOverASource) {
  const Bytes data = repeated("HAVAL ", 10000);
  Haval2 h;
  h.setNumPasses(4);
  h.setNumBits(192);
  _vnMemoryDataSource src;
  src.borrowData(data.data(), static_cast<uint32_t>(data.size()));
  LogNull log;
  uint8_t a[32], b[32];
  ASSERT_TRUE(h.digestSource(src, nullptr, log, a));
  // The same object is used again after the source digest, so it must begin afresh here while
  // keeping its 4 passes and 192 bits.
  h.digestBytes(data.data(), data.size(), b);
  // 192 bits are 24 bytes. The other 8 bytes of each array are never initialised by the test and
  // must stay out of the comparison.
  EXPECT_EQ(toHex(a, 24), toHex(b, 24));
}

TEST(HashSource, FileCrc) {
  std::mt19937 rng(52);
  const Bytes data = randomBytes(rng, 123457);
  TempFile file(data);
  LogNull log;
  EXPECT_EQ(ZipCRC::fileCRC(XString(file.path.c_str()), nullptr, log),
            ZipCRC::crc32Bytes(data.data(), data.size()));
  TempFile nine(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  // 0xcbf43926 is the published CRC-32 check value for the ASCII digits 1 to 9, so this checks the
  // algorithm itself and not just that two code paths agree.
  EXPECT_EQ(ZipCRC::fileCrc(XString(nine.path.c_str()), nullptr, log), 0xcbf43926u);
  TempFile none(Bytes{});
  EXPECT_EQ(ZipCRC::fileCRC(XString(none.path.c_str()), nullptr, log), 0u);
  // A missing file gives 0, just as an empty one does above, so the return value alone cannot tell
  // the two apart.
  EXPECT_EQ(ZipCRC::fileCRC(XString("/nonexistent/varnok/file"), nullptr, log), 0u);
}
