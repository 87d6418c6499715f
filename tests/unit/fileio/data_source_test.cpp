/*
 * Checks how data sources, outputs and the stages between them move bytes, using small in-memory
 * buffers and files in a scratch directory. Most tests pull bytes from a source, either into a
 * plain buffer or by copying to an output, then compare the content, counts, position and end
 * state. Aborts are raised through the recording log, whose text also shows which failure was
 * reported. The last tests cover whole-file hashing and the defaults and reference count of a
 * stream object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/data_transform.h"
#include "fileio/file_data_source.h"
#include "fileio/file_sys.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"
#include "fileio/output_file.h"
#include "fileio/progress_glue.h"
#include "fileio/varnok_handle.h"
#include "test_support.h"

using namespace varnok;
using vtest::RecordingLog;

namespace {

// Records the sizes of the pieces it sees and flips every byte.
class FlipStage : public DataTransform {
 public:
  // The vector is borrowed and must outlive the stage; null turns the recording off.
  explicit FlipStage(std::vector<uint32_t>* pieces) : m_pieces(pieces) {}
  bool encodeInPlace(unsigned char* d, uint32_t n, LogBase*) override { return flip(d, n); }
  bool decodeInPlace(unsigned char* d, uint32_t n, LogBase*) override { return flip(d, n); }

 private:
  // XOR with 0xFF undoes itself, so one routine serves both directions: '1' is 0x31, becomes 0xCE,
  // and a second pass gives 0x31 again.
  bool flip(unsigned char* d, uint32_t n) {
    if (m_pieces) m_pieces->push_back(n);
    for (uint32_t i = 0; i < n; ++i) d[i] ^= 0xFF;
    return true;
  }
  std::vector<uint32_t>* m_pieces;
};

// Passing the size keeps zero bytes, which the gap test relies on.
std::string bytesOf(const DataBuffer& db) {
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

class SourceTest : public vtest::ScratchDir {};

TEST_F(SourceTest, BaseSourceIsEmpty) {
  _vnDataSource src;
  DataBuffer db;
  OutputDataBuffer out(db);
  // The 9 here and the 7 below are wrong on purpose: the zeros expected afterwards prove that the
  // calls set their counts even when nothing was read.
  uint64_t n = 9;
  EXPECT_TRUE(src.copyToOutputPM(out, &n, nullptr, nullptr));
  EXPECT_EQ(n, 0u);
  char buf[4];
  uint32_t got = 7;
  EXPECT_TRUE(src.readSourcePM(buf, 4, &got, nullptr, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(src.endOfStream());
}

TEST_F(SourceTest, CrcOverAnySplit) {
  const std::string digits = "123456789";
  // The checksum must not depend on how reads are cut: a split of 4 reads 4, 4 and 1 bytes, a
  // split of 9 reads everything at once. 0xCBF43926 is the well-known CRC-32 check value for these
  // nine digits.
  for (uint32_t split = 1; split <= 9; ++split) {
    _vnMemoryDataSource src;
    src.borrowData(digits.data(), 9);
    src.computeCrc = true;
    char buf[16];
    uint32_t got = 0;
    while (!src.endOfStream()) ASSERT_TRUE(src.readSourcePM(buf, split, &got, nullptr, nullptr));
    EXPECT_EQ(src.getFinalCrc(), 0xCBF43926u);
    EXPECT_EQ(src.getByteCount64(), 9u);
    uint32_t crc = 0;
    uint64_t count = 0;
    // The loop above has used up the source, so without the rewind nothing would be left to
    // compute over.
    src.rewind();
    EXPECT_TRUE(src.computeCrcToEnd(&crc, &count, nullptr, nullptr));
    EXPECT_EQ(crc, 0xCBF43926u);
    EXPECT_EQ(count, 9u);
  }
  // With computeCrc left off, the final value stays 0 although all nine bytes were read.
  _vnMemoryDataSource plain;
  plain.borrowData(digits.data(), 9);
  char buf[9];
  uint32_t got = 0;
  plain.readSourcePM(buf, 9, &got, nullptr, nullptr);
  EXPECT_EQ(plain.getFinalCrc(), 0u);
}

TEST_F(SourceTest, CopyNReportsShortSources) {
  std::string sixty(60, 'q');
  _vnMemoryDataSource src;
  src.borrowData(sixty.data(), 60);
  DataBuffer db;
  OutputDataBuffer out(db);
  RecordingLog log;
  // A short source fails the call, yet the 60 bytes it had are already in the output. Callers
  // can't take false to mean that nothing was written.
  EXPECT_FALSE(src.copyNToOutputPM(out, 100, nullptr, &log));
  EXPECT_EQ(db.getSize(), 60u);
  EXPECT_TRUE(log.has("E:Data source did not contain the full amount expected."));
  // Asking for zero bytes succeeds even though the source is at its end.
  EXPECT_TRUE(src.copyNToOutputPM(out, 0, nullptr, &log));
  src.rewind();
  EXPECT_TRUE(src.copyNToOutputPM(out, 25, nullptr, &log));
  // The failed copy's bytes are still there: 60 + 25 = 85.
  EXPECT_EQ(db.getSize(), 85u);
}

TEST_F(SourceTest, AbortDuringCopyStopsAfterTheBlock) {
  std::string data(100000, 'a');
  _vnMemoryDataSource src;
  src.borrowData(data.data(), 100000);
  DataBuffer db;
  OutputDataBuffer out(db);
  RecordingLog log;
  // The monitor has no event sink, so the request to abort comes from the log.
  log.setAbortCurrent(true);
  ProgressMonitor pm(nullptr, 0, 0, 0);
  EXPECT_FALSE(src.copyToOutputPM(out, nullptr, &pm, &log));
  // The output's own progress step may see the abort first.
  EXPECT_TRUE(log.has("E:Copy-to-output aborted in application event callback.") ||
              log.has("E:Output aborted by application callback."));
  // One block of 20000 out of the 100000 bytes arrives: the abort is noticed after a block is
  // written, not before.
  EXPECT_EQ(db.getSize(), 20000u);
}

TEST_F(SourceTest, DecodeStageSeesBlocksAfterTheCrc) {
  std::string digits = "123456789";
  std::string flipped = digits;
  for (char& c : flipped) c = static_cast<char>(c ^ 0xFF);
  _vnMemoryDataSource src;
  src.borrowData(flipped.data(), 9);
  src.computeCrc = true;
  src.setDecodeStage(new FlipStage(nullptr));
  DataBuffer db;
  OutputDataBuffer out(db);
  EXPECT_TRUE(src.copyToOutputPM(out, nullptr, nullptr, nullptr));
  EXPECT_EQ(bytesOf(db), digits);
  // The checksum covers the bytes as stored, before the stage decodes them. Had it been taken
  // after decoding, it would be the check value of the digits.
  EXPECT_NE(src.getFinalCrc(), 0xCBF43926u);
}

TEST_F(SourceTest, MemorySourcePositionsClamp) {
  std::string ten = "0123456789";
  _vnMemoryDataSource src;
  src.borrowData(ten.data(), 10);
  // Out-of-range seeks succeed and stop at the nearest end: 50 becomes 10, and 5 - 20 = -15
  // becomes 0.
  EXPECT_TRUE(src.seekAbsolute(50, nullptr));
  EXPECT_EQ(src._getPosition(), 10);
  EXPECT_TRUE(src.seekAbsolute(5, nullptr));
  EXPECT_TRUE(src.seekRelative(-20, nullptr));
  EXPECT_EQ(src._getPosition(), 0);
  DataBuffer db;
  _vnIoParams io(nullptr);
  bool end = false;
  EXPECT_TRUE(src._readSourceDb(db, &end, io, 0, 0, nullptr));
  EXPECT_EQ(db.getSize(), 10u);
  EXPECT_TRUE(end);
  DataBuffer owned;
  owned.append("abc", 3);
  _vnMemoryDataSource taker;
  // Taking the data empties the buffer it came from and makes the source its owner, unlike
  // borrowData, where the caller must keep the bytes alive.
  taker.takeFromDataBuffer(owned);
  EXPECT_EQ(owned.getSize(), 0u);
  EXPECT_TRUE(taker.ownsData);
  char buf[3];
  uint32_t got = 0;
  EXPECT_TRUE(taker.readSourcePM(buf, 3, &got, nullptr, nullptr));
  EXPECT_EQ(std::string(buf, got), "abc");
}

TEST_F(SourceTest, MarkerScans) {
  // The only marker straddles the 20000-byte pieces of the file scan.
  std::string data(30000, 'x');
  // The marker fills offsets 19998 to 20001, two bytes on each side of the 20000 boundary. A scan
  // that looked at each piece alone would miss it.
  data.replace(19998, 4, "PK\x03\x04");
  writeFile("zip", data);
  _vnFileDataSource file;
  ASSERT_TRUE(file.openDataSourceFileUtf8(path("zip").c_str(), nullptr));
  EXPECT_TRUE(file.scanForMarker(0x04034B50, nullptr));
  // A successful scan leaves the position just past the marker: 19998 + 4 = 20002.
  EXPECT_EQ(file._getPosition(), 20002);
  _vnMemoryDataSource mem;
  mem.borrowData(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_TRUE(mem.scanForMarker(0x04034B50, nullptr));
  EXPECT_EQ(mem._getPosition(), 20002);
  // Only three of the four marker bytes are present before the end, so a partial match must not
  // count as a find. The memory source is then left at its end, 6.
  std::string tail = "abcPK\x03";
  writeFile("tail", tail);
  _vnFileDataSource f2;
  ASSERT_TRUE(f2.openDataSourceFileUtf8(path("tail").c_str(), nullptr));
  EXPECT_FALSE(f2.scanForMarker(0x04034B50, nullptr));
  _vnMemoryDataSource m2;
  m2.borrowData(tail.data(), 6);
  EXPECT_FALSE(m2.scanForMarker(0x04034B50, nullptr));
  EXPECT_EQ(m2._getPosition(), 6);
}

TEST_F(SourceTest, FileSourceOpenFailuresAndRereading) {
  _vnFileDataSource src;
  RecordingLog log;
  EXPECT_FALSE(src.openDataSourceFileUtf8(path("missing").c_str(), &log));
  // A missing file in an existing directory sets neither flag; notFound is set only below, where
  // the directory itself is missing. Code that tests notFound alone would not see the first case.
  EXPECT_FALSE(src.notFound);
  EXPECT_FALSE(src.accessDenied);
  EXPECT_TRUE(log.has("E:Failed to open file data source."));
  EXPECT_FALSE(src.openDataSourceFileUtf8(path("nodir/missing").c_str(), nullptr));
  EXPECT_TRUE(src.notFound);
  writeFile("f", "0123456789abcdefghij");
  uint32_t err = 0;
  // A share mode of 0 refuses other opens for as long as this handle lives, which is what produces
  // accessDenied. The reset below must come before the file can be opened again.
  std::unique_ptr<VarnokHandle> holder(createFileHandleWin32(
      path("f").c_str(), platform::GENERIC_READ, 0, platform::OPEN_EXISTING, 0, &err, nullptr));
  EXPECT_FALSE(src.openDataSourceFileUtf8(path("f").c_str(), nullptr));
  EXPECT_TRUE(src.accessDenied);
  holder.reset();

  ASSERT_TRUE(src.openDataSourceFileUtf8(path("f").c_str(), nullptr));
  char buf[64];
  uint32_t got = 0;
  EXPECT_TRUE(src.readSourcePM(buf, 15, &got, nullptr, nullptr));
  // The relative seek counts from the 15 bytes already consumed: 15 - 10 = 5, so the next three
  // bytes are "567".
  EXPECT_TRUE(src.seekRelative(-10, nullptr));
  EXPECT_TRUE(src.readSourcePM(buf, 3, &got, nullptr, nullptr));
  EXPECT_EQ(std::string(buf, got), "567");
  while (!src.endOfStream()) src.readSourcePM(buf, 64, &got, nullptr, nullptr);
  // Rewinding must also clear the end state reached by the loop above, or the reads that follow
  // would get nothing.
  src.rewind();
  EXPECT_FALSE(src.endOfStream());
  DataBuffer db;
  _vnIoParams io(nullptr);
  bool end = false;
  EXPECT_TRUE(src._readSourceDb(db, &end, io, 0, 0, nullptr));
  // With both size arguments 0, a file source delivers a single byte here, whereas the memory
  // source in the clamp test delivered all ten.
  EXPECT_EQ(db.getSize(), 1u);
  // Discarding more than the 19 bytes left is not an error.
  EXPECT_TRUE(src.discard(1000, io, nullptr));
  EXPECT_EQ(src.getFileSize64(nullptr), 20);
}

TEST_F(SourceTest, EncodeStagePiecesAndCallerBufferUntouched) {
  std::vector<uint32_t> pieces;
  DataBuffer db;
  OutputDataBuffer out(db);
  out.setEncodeStage(new FlipStage(&pieces));
  std::string data(5000, 'm');
  EXPECT_TRUE(out.writeBytesPM(data.data(), 5000, nullptr, nullptr));
  // The stage is fed at most 2048 bytes at a time: 2048 + 2048 + 904 = 5000.
  EXPECT_EQ(pieces, (std::vector<uint32_t>{2048, 2048, 904}));
  // The stage changes bytes in place, so the output has to run it on a copy; the caller's buffer
  // is const and must come back unchanged.
  EXPECT_EQ(data, std::string(5000, 'm'));
  EXPECT_EQ(db.getSize(), 5000u);
  EXPECT_EQ(db.getData()[0], 'm' ^ 0xFF);
}

TEST_F(SourceTest, MemoryOutputAppendsAndFillsGaps) {
  DataBuffer db;
  db.append("0123456789", 10);
  OutputDataBuffer out(db);
  // An output over a buffer that already holds data starts at its end, so these bytes follow the
  // ten digits.
  EXPECT_TRUE(out.writeBytesPM("ab", 2, nullptr, nullptr));
  EXPECT_EQ(bytesOf(db), "0123456789ab");
  DataBuffer gap;
  gap.append("0123456789", 10);
  OutputDataBuffer g(gap);
  // Seeking past the end is allowed, and the write then fills the hole with zeros: 10 old bytes +
  // 10 zeros + 5 new = 25.
  EXPECT_TRUE(g._seekAbsolute(20, nullptr));
  EXPECT_TRUE(g.writeBytesPM("VWXYZ", 5, nullptr, nullptr));
  EXPECT_EQ(gap.getSize(), 25u);
  EXPECT_EQ(bytesOf(gap), std::string("0123456789") + std::string(10, '\0') + "VWXYZ");
  // Seeking back overwrites in place; bytes 2 and 3 change and '4' stays where it was.
  EXPECT_TRUE(g._seekAbsolute(2, nullptr));
  EXPECT_TRUE(g.writeBytesPM("**", 2, nullptr, nullptr));
  EXPECT_EQ(bytesOf(gap).substr(0, 5), "01**4");
  // 0x100000000 is one more than a 32-bit position can hold, and the seek is refused.
  EXPECT_FALSE(g._seekAbsolute(0x100000000LL, nullptr));
  _vnIoParams io(nullptr);
  // This goes to the first output, whose buffer holds 12 bytes, hence the substr(12) below.
  // Little-endian order puts the low byte 0x50, 'P', first.
  EXPECT_TRUE(out.writeUint32Le(0x04034B50, io, nullptr));
  EXPECT_EQ(bytesOf(db).substr(12), "PK\x03\x04");
}

TEST_F(SourceTest, OutputAbortMarksFailed) {
  DataBuffer db;
  OutputDataBuffer out(db);
  RecordingLog log;
  log.setAbortCurrent(true);
  ProgressMonitor pm(nullptr, 0, 0, 0);
  EXPECT_FALSE(out.writeBytesPM("x", 1, &pm, &log));
  // An abort marks the output itself as failed, besides making the write return false.
  EXPECT_TRUE(out.failed);
  EXPECT_TRUE(log.has("E:Output aborted by application callback."));
}

TEST_F(SourceTest, FileOutputModesAndReset) {
  writeFile("out", "old");
  bool ok = false;
  int reason = -1;
  {
    // Mode 1 writes beside the file, which keeps its content until the
    // new one is committed; closing without that drops the new one.
    OutputFile f(path("out").c_str(), 1, &ok, &reason, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(f.writeBytesPM("new", 3, nullptr, nullptr));
    EXPECT_EQ(readFile("out"), "old");
    f.closeOutputFile();
    EXPECT_EQ(readFile("out"), "old");
  }
  {
    OutputFile f(path("out").c_str(), 1, &ok, &reason, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(f.writeBytesPM("new", 3, nullptr, nullptr));
    EXPECT_TRUE(f.commitOutputFile(true, nullptr));
  }
  EXPECT_EQ(readFile("out"), "new");
  {
    // Mode 3 appends to the existing file, and its bytes are there once the object is gone, with
    // no commit as in mode 1.
    OutputFile f(path("out").c_str(), 3, &ok, &reason, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(f.writeBytesPM("er", 2, nullptr, nullptr));
  }
  EXPECT_EQ(readFile("out"), "newer");
  {
    OutputFile f(path("out").c_str(), 3, &ok, &reason, nullptr);
    // Reset reports success on an appending output but keeps the file's content. The output from
    // createNewFile below behaves differently: its reset brings the size back to 0.
    EXPECT_TRUE(f._resetOutput(nullptr));
  }
  EXPECT_EQ(readFile("out"), "newer");
  std::unique_ptr<OutputFile> created(OutputFile::createNewFile(path("out").c_str(), nullptr));
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->writeBytesPM("x", 1, nullptr, nullptr));
  EXPECT_TRUE(created->_resetOutput(nullptr));
  EXPECT_EQ(created->getFileSize64(nullptr), 0);
}

TEST_F(SourceTest, FileToFileCopyMatchesTheSource) {
  std::string data;
  // The byte pattern repeats only every 256 bytes, so a block of 20000 that was dropped or moved
  // would show up in the comparison.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>(i * 7);
  writeFile("in", data);
  _vnFileDataSource src;
  ASSERT_TRUE(src.openDataSourceFileUtf8(path("in").c_str(), nullptr));
  src.computeCrc = true;
  bool ok = false;
  OutputFile out(path("copy").c_str(), 1, &ok, nullptr, nullptr);
  ASSERT_TRUE(ok);
  uint64_t n = 0;
  EXPECT_TRUE(src.copyToOutputPM(out, &n, nullptr, nullptr));
  EXPECT_EQ(n, 300000u);
  EXPECT_TRUE(out.commitOutputFile(true, nullptr));
  EXPECT_EQ(readFile("copy"), data);

  // Without a CRC, stage or monitor the copy runs inside the kernel, from the
  // source's current position; the counts are the same.
  _vnFileDataSource again;
  ASSERT_TRUE(again.openDataSourceFileUtf8(path("in").c_str(), nullptr));
  char head[1000];
  uint32_t got = 0;
  // Reading 1000 bytes first moves the source off its start, so the copy has to begin at 1000
  // instead of 0.
  ASSERT_TRUE(again.readSourcePM(head, 1000, &got, nullptr, nullptr));
  OutputFile rest(path("rest").c_str(), 1, &ok, nullptr, nullptr);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(again.copyToOutputPM(rest, &n, nullptr, nullptr));
  EXPECT_EQ(n, 299000u);
  // The source's count includes the earlier read, 1000 + 299000, while n and the output's counts
  // cover the copy alone.
  EXPECT_EQ(again.getByteCount64(), 300000u);
  EXPECT_EQ(rest.bytesWritten, 299000u);
  EXPECT_EQ(rest.getByteCount64(), 299000u);
  EXPECT_TRUE(again.endOfStream());
  EXPECT_TRUE(rest.commitOutputFile(true, nullptr));
  EXPECT_EQ(readFile("rest"), data.substr(1000));
}

}  // namespace

namespace {

class FileHashTest : public vtest::ScratchDir {};

TEST_F(FileHashTest, HashesWholeFiles) {
  writeFile("abc", "abc");
  DataBuffer out;
  // The leftover bytes show that the result replaces the old content: the size is 32 afterwards,
  // not 36.
  out.append("junk", 4);
  ASSERT_TRUE(FileSys::hashFile(7, path("abc").c_str(), out, nullptr, nullptr));
  ASSERT_EQ(out.getSize(), 32u);
  // The published SHA-256 digest of "abc".
  static const unsigned char kSha256Abc[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                                             0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                                             0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c,
                                             0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(std::memcmp(out.getData(), kSha256Abc, 32), 0);
  EXPECT_FALSE(FileSys::hashFile(7, path("missing").c_str(), out, nullptr, nullptr));
  // A failed hash also clears the buffer, so the previous digest can't be mistaken for a new one.
  EXPECT_EQ(out.getSize(), 0u);
  ProgressMonitor pm(nullptr, 0, 0, 0);
  std::string big(100000, 'z');
  writeFile("big", big);
  // This run passes a monitor without a sink over a larger file; algorithm 5 gives a 16-byte
  // digest.
  ASSERT_TRUE(FileSys::hashFile(5, path("big").c_str(), out, &pm, nullptr));
  EXPECT_EQ(out.getSize(), 16u);
}

}  // namespace

#include "fileio/stream_io.h"

namespace {

TEST(StreamIoTest, DefaultResultsAndCounting) {
  auto* s = new _vnStreamIo();
  EXPECT_FALSE(s->ioSlot1(nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_TRUE(s->ioSlot2());
  EXPECT_EQ(s->ioSlot8(), -1);
  // The count starts at 0, not 1, so two increments give 2. Each decrement returns the count after
  // the change.
  s->incRefCount();
  s->incRefCount();
  EXPECT_EQ(s->getRefCount(), 2);
  EXPECT_EQ(s->decRefCount(), 1);
  EXPECT_EQ(s->decRefCount(), 0);
}

}  // namespace
