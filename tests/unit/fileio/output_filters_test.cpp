/*
 * Checks two output filters by placing a recorder behind them and comparing what arrives.
 * BufferedOutput gathers small writes into blocks, so its test looks at the size of each write as
 * well as the bytes. OutputPipeCrlf rewrites line endings according to its mode and must give the
 * same bytes however the input is divided. In both cases the target has to be set before anything
 * is written.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/buffered_output.h"
#include "fileio/io_params.h"
#include "fileio/output_pipe_crlf.h"

using namespace varnok;

namespace {

// Records every write it receives.
class RecordingOutput : public _vnOutput {
 public:
  bool _writeRaw(const unsigned char* d, uint32_t n, _vnIoParams&, LogBase*) override {
    writes.emplace_back(reinterpret_cast<const char*>(d), n);
    all.append(reinterpret_cast<const char*>(d), n);
    return true;
  }
  std::vector<std::string> writes;
  std::string all;
};

TEST(BufferedOutput, GathersBytesIntoBlocks) {
  RecordingOutput target;
  BufferedOutput out;
  out.setTarget(&target);
  _vnIoParams io(nullptr);
  std::string sent;
  for (int i = 0; i < 5000; ++i) {
    // 7 is odd, so the values run through all 256 bytes before repeating, and a lost or swapped
    // byte shows in the comparison.
    unsigned char b = static_cast<unsigned char>(i * 7);
    sent.push_back(static_cast<char>(b));
    ASSERT_TRUE(out.putByteNoLog(b, io));
  }
  ASSERT_EQ(target.writes.size(), 1u);
  EXPECT_EQ(target.writes[0].size(), 4096u) << "the fourth move of 1024 bytes passes 4000";
  EXPECT_TRUE(out.flushNoLog(io));
  ASSERT_EQ(target.writes.size(), 2u);
  // 5000 - 4096 = 904 bytes are still held back and come out only with the flush.
  EXPECT_EQ(target.writes[1].size(), 904u);
  EXPECT_EQ(target.all, sent);

  // Writes of items keep their place after single bytes.
  out.putByteNoLog('<', io);
  // The result counts items, not bytes: 3 items of 2 bytes send 6 bytes and return 3. An item size
  // of 0 returns 0 and sends nothing.
  EXPECT_EQ(out.writeItemsNoLog("abcdef", 2, 3, io), 3u);
  EXPECT_EQ(out.writeItemsNoLog("x", 0, 3, io), 0u);
  out.putByteNoLog('>', io);
  out.flushNoLog(io);
  EXPECT_EQ(target.writes.back(), "<abcdef>");
  // 5000 single bytes, then '<', six letters and '>' make 5008.
  EXPECT_EQ(out.totalWritten, 5008u);
}

std::string pipe(int mode, const std::vector<std::string>& writes) {
  // Each call builds a new pipe, so a carriage return remembered from one input cannot affect the
  // next.
  RecordingOutput target;
  OutputPipeCrlf p;
  p.target = &target;
  p.mode = mode;
  _vnIoParams io(nullptr);
  for (const auto& w : writes) {
    EXPECT_TRUE(p._writeRaw(reinterpret_cast<const unsigned char*>(w.data()),
                            static_cast<uint32_t>(w.size()), io, nullptr));
  }
  return target.all;
}

struct CrlfCase {
  int mode;
  std::string in;
  std::string expected;
};

// The output of one write, and the same output however the input is cut:
// in two at every place, and byte by byte.
TEST(OutputPipeCrlf, OutputDoesNotDependOnWriteBoundaries) {
  // Mode 1 turns line ends into CRLF, 2 into LF, 3 into CR, and 0 changes nothing. CRLF counts as
  // one end, so "\r\r\n\n" has three. In mode 1 a CR that ends the input stays bare, because its
  // LF is added only once more input arrives.
  const std::vector<CrlfCase> cases = {
      {1, "a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd"},
      {1, "\n\n\r\r\r\n", "\r\n\r\n\r\n\r\n\r\n"},
      {1, "end\r", "end\r"},
      {2, "a\r\nb\rc\nd\r", "a\nb\nc\nd\n"},
      {2, "\r\r\n\n", "\n\n\n"},
      {3, "a\r\nb\nc\rd\n", "a\rb\rc\rd\r"},
      {3, "\n\r\n\n", "\r\r\r"},
      {0, "a\r\nb\n", "a\r\nb\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " input " + std::to_string(c.in.size()));
    EXPECT_EQ(pipe(c.mode, {c.in}), c.expected);
    // The hard cut falls between CR and LF, as at 6 in the first case: the pipe must remember the
    // CR across writes or it would count two line ends.
    for (size_t cut = 1; cut < c.in.size(); ++cut) {
      EXPECT_EQ(pipe(c.mode, {c.in.substr(0, cut), c.in.substr(cut)}), c.expected) << cut;
    }
    std::vector<std::string> bytes;
    for (char ch : c.in) bytes.emplace_back(1, ch);
    EXPECT_EQ(pipe(c.mode, bytes), c.expected);
  }
}

TEST(OutputPipeCrlf, ModeZeroPassesOneWriteAndNoTargetFails) {
  RecordingOutput target;
  OutputPipeCrlf p;
  p.mode = 0;
  _vnIoParams io(nullptr);
  const unsigned char data[] = {'x', '\n'};
  // Without a target the write must report failure, even in the mode that changes nothing.
  EXPECT_FALSE(p._writeRaw(data, 2, io, nullptr));
  p.target = &target;
  EXPECT_TRUE(p._writeRaw(data, 2, io, nullptr));
  EXPECT_EQ(target.writes.size(), 1u);
  EXPECT_EQ(p.outputKind, 3);
}

}  // namespace
