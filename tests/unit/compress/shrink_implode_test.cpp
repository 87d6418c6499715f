// The decoders of ZIP methods 1 (shrinking) and 6 (imploding): hand-assembled
// streams with known output, round trips through test-only encoders, damaged
// and truncated data, and the output limit.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compress/implode.h"
#include "compress/unshrink.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "legacy_zip_encoders.h"

using namespace varnok;
using testenc::Bytes;

namespace {

// Keeps the error lines a decoder writes.
class ErrorLog : public LogBase {
 public:
  bool logError(const char* text) override {
    lines += text;
    lines += "\n";
    return true;
  }
  std::string lines;
};

Bytes toBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
Bytes toBytes(const DataBuffer& db) {
  return Bytes(db.getData(), db.getData() + db.getSize());
}

Bytes unshrink(const Bytes& in, uint64_t limit = Unshrink::kNoLimit) {
  Unshrink u;
  u.setOutputLimit(limit);
  DataBuffer out;
  EXPECT_TRUE(u.expand(in.data(), static_cast<uint32_t>(in.size()), out));
  return toBytes(out);
}

bool explode(const Bytes& in, bool dict8k, bool lit, Bytes& result, std::string* errors = nullptr,
             uint64_t limit = Implode::kNoLimit) {
  Implode imp;
  imp.setInput(in.data(), static_cast<uint32_t>(in.size()));
  imp.setOutputLimit(limit);
  ErrorLog log;
  DataBuffer out;
  const bool ok = imp.expand(dict8k, lit, log, out);
  result = toBytes(out);
  if (errors) *errors = log.lines;
  return ok;
}

// Inputs of several kinds: text with repeats, random bytes, long runs, a mix.
std::vector<Bytes> sampleInputs() {
  std::mt19937 rng(7);
  std::vector<Bytes> v;
  std::string text;
  const char* words[] = {"shrink ", "implode ", "archive ", "entry ", "the ", "data\n", "of "};
  while (text.size() < 60000) text += words[rng() % 7];
  v.push_back(toBytes(text));
  Bytes random(20000);
  for (auto& b : random) b = static_cast<unsigned char>(rng());
  v.push_back(random);
  v.push_back(Bytes(30000, 'z'));
  Bytes mixed;
  for (int i = 0; i < 40000; ++i)
    mixed.push_back(static_cast<unsigned char>(i % 5000 < 2500 ? rng() % 4 : i & 0xFF));
  v.push_back(mixed);
  v.push_back(Bytes{'x'});
  v.push_back(toBytes("ab"));
  return v;
}

}  // namespace

TEST(Unshrink, HandAssembledStreams) {
  struct Case {
    const char* name;
    Bytes in;
    std::string out;
  };
  const Case cases[] = {
      // 97, 257 (the code about to be entered: "aa"), 97.
      {"not yet entered code", {0x61, 0x02, 0x86, 0x01}, "aaaa"},
      // a b ab a, then a partial clear frees 258 ("ba") and 259 ("aba") but keeps 257
      // ("ab", parent of 259); 258 and 259 are then entered again as "aa" and "aaa".
      {"partial clear",
       {0x61, 0xC4, 0x04, 0x0C, 0x03, 0x50, 0x80, 0xC0, 0x80, 0x03, 0x01},
       "ababaaaabaaa"},
      // 97 at 9 bits, widening to 10; 98, 257, an unknown subcode 3; widening to 11, 12,
      // 13 and a fourth request that stays at 13 bits; 258 read as a 13-bit code.
      {"width growth stops at 13 bits",
       {0x61, 0x00, 0x06, 0x10, 0x23, 0x20, 0x80, 0x06, 0x00, 0x28, 0x00,
        0x80, 0x04, 0x00, 0x20, 0x02, 0x00, 0x20, 0x04, 0x00, 0x81, 0x00},
       "ababba"},
      // One code: the first code is always written.
      {"single code", {0x41, 0x00}, "A"},
      {"no data", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unshrink(c.in), toBytes(c.out)) << c.name;
}

TEST(Unshrink, RoundTripsThroughEncoder) {
  for (int clearEvery : {0, 300, 5000}) {
    for (const Bytes& in : sampleInputs()) {
      testenc::ShrinkEncoder enc(clearEvery);
      const Bytes packed = enc.encode(in);
      EXPECT_EQ(unshrink(packed), in) << "size " << in.size() << " clear " << clearEvery;
    }
  }
}

TEST(Unshrink, FullTableAndWidthsOnLargeInput) {
  // Enough distinct strings to fill all 8192 codes, then clears when full.
  std::mt19937 rng(11);
  Bytes in;
  for (int i = 0; i < 400000; ++i) in.push_back(static_cast<unsigned char>('a' + rng() % 20));
  testenc::ShrinkEncoder enc;
  const Bytes packed = enc.encode(in);
  EXPECT_EQ(enc.maxWidth(), 13);
  EXPECT_GT(enc.clears(), 0);
  EXPECT_EQ(unshrink(packed), in);
}

TEST(Unshrink, OutputLimitAndDamage) {
  const Bytes in(5000, 'q');
  const Bytes packed = testenc::ShrinkEncoder().encode(in);
  EXPECT_EQ(unshrink(packed, 1234), Bytes(1234, 'q'));
  EXPECT_EQ(unshrink(packed, 0), Bytes());
  // A code beyond the next free one ends decoding after what came before.
  const Bytes damaged = {0x61, 0xFE, 0x07};  // 97, then 511 at 9 bits
  EXPECT_EQ(unshrink(damaged), toBytes("a"));
  // A table whose entries point to themselves (a clear frees the previous code)
  // must not run the decode stack over: 97 98 257, clear, 99, 257.
  testenc::BitWriter w;
  for (uint32_t c : {97u, 98u, 257u, 256u, 2u, 99u, 257u, 257u}) w.put(c, 9);
  EXPECT_EQ(unshrink(w.bytes()), toBytes("ababc"));
}

TEST(Implode, HandAssembledStreams) {
  std::string four = std::string(4, '\0') + "AAAAAAB";
  for (int i = 0; i < 75; ++i) four += (i % 2 == 0) ? 'A' : 'B';
  four += "AAAAA";
  const Bytes stream4k = {0x03, 0xF5, 0xF5, 0xF5, 0xF5, 0x03, 0xF5, 0xF5, 0xF5,
                          0xF5, 0x84, 0xFF, 0x1D, 0x04, 0xF8, 0x9F, 0x42, 0x82,
                          0x1F, 0x50, 0x00, 0xFC, 0x3F, 0xE0, 0xFF, 0x00};
  Bytes out;
  // No literal tree, 4 KB window: minimum match 2, a match before the start gives zeros,
  // a length past 63 with its extra byte, and seven zero fill bits at the end.
  ASSERT_TRUE(explode(stream4k, false, false, out));
  EXPECT_EQ(out, toBytes(four));

  Bytes stream8k = {0x0F};
  for (int i = 0; i < 16; ++i) stream8k.push_back(0xF7);
  for (unsigned char b : {0x03, 0xF5, 0xF5, 0xF5, 0xF5, 0x03, 0xF5, 0xF5, 0xF5, 0xF5,
                          0xFB, 0xF6, 0x0A, 0xFC, 0xAF, 0xD5, 0x0B, 0x10, 0xEC, 0x01})
    stream8k.push_back(b);
  // Literal tree and 8 KB window: minimum match 3, seven low distance bits.
  ASSERT_TRUE(explode(stream8k, true, true, out));
  EXPECT_EQ(out, toBytes("ABABABA" + std::string(70, '\0') + "C"));
}

TEST(Implode, RoundTripsThroughEncoder) {
  for (bool dict8k : {false, true}) {
    for (bool lit : {false, true}) {
      for (const Bytes& in : sampleInputs()) {
        testenc::ImplodeEncoder enc(dict8k, lit);
        const Bytes packed = enc.encode(in);
        Bytes out;
        ASSERT_TRUE(explode(packed, dict8k, lit, out));
        EXPECT_EQ(out, in) << "size " << in.size() << " 8k " << dict8k << " lit " << lit;
      }
    }
  }
}

TEST(Implode, EveryCutOfAStreamStopsCleanly) {
  // Cut anywhere after the trees, the output is a prefix of the whole.
  const Bytes in = toBytes("imploded data, imploded data, and more imploded data!");
  const Bytes packed = testenc::ImplodeEncoder(false, true).encode(in);
  for (size_t cut = 1; cut < packed.size(); ++cut) {
    Bytes part(packed.begin(), packed.begin() + cut), out;
    std::string errors;
    if (explode(part, false, true, out, &errors)) {
      EXPECT_EQ(Bytes(in.begin(), in.begin() + out.size()), out) << cut;
    } else {
      EXPECT_NE(errors.find("ReadLengths failed"), std::string::npos) << cut;
    }
  }
}

TEST(Implode, ErrorsAndLimit) {
  Bytes out;
  std::string errors;
  // A length list that runs past value 255.
  Bytes tooMany = {0x10};
  for (int i = 0; i < 17; ++i) tooMany.push_back(0xF7);
  EXPECT_FALSE(explode(tooMany, false, true, out, &errors));
  EXPECT_EQ(errors, "(Implode) ReadLengths failed.\n(Implode) Loading of LitTree failed.\n");
  // Trees cut short.
  EXPECT_FALSE(explode({0x03, 0xF5}, false, false, out, &errors));
  EXPECT_EQ(errors, "(Implode) ReadLengths failed.\n(Implode) Loading of LengthTree failed.\n");
  // A distance tree of one 2-bit code (value 0 as 00): a match whose distance bits
  // are 11 matches nothing.
  const Bytes holes = {0x03, 0xF5, 0xF5, 0xF5, 0xF5, 0x00, 0x01, 0x80, 0x01};
  EXPECT_FALSE(explode(holes, false, false, out, &errors));
  EXPECT_EQ(errors, "Failed to read shannon-fano tree (2)\n");
  // No input at all counts as used up.
  EXPECT_TRUE(explode({}, true, true, out));
  EXPECT_TRUE(out.empty());
  // The limit caps the output of a highly repetitive stream.
  const Bytes big(100000, 'r');
  const Bytes packed = testenc::ImplodeEncoder(true, false).encode(big);
  ASSERT_TRUE(explode(packed, true, false, out, nullptr, 777));
  EXPECT_EQ(out, Bytes(777, 'r'));
}

TEST(Implode, AppendsAfterExistingOutput) {
  // Positions before this call's output read as zero, not as the bytes already there.
  const Bytes stream = {0x03, 0xF5, 0xF5, 0xF5, 0xF5, 0x03, 0xF5, 0xF5, 0xF5,
                        0xF5, 0x84, 0xFF, 0x1D, 0x04, 0xF8, 0x9F, 0x42, 0x82,
                        0x1F, 0x50, 0x00, 0xFC, 0x3F, 0xE0, 0xFF, 0x00};
  Implode imp;
  imp.setInput(stream.data(), static_cast<uint32_t>(stream.size()));
  DataBuffer out;
  out.append("XYZW", 4);
  LogNull log;
  ASSERT_TRUE(imp.expand(false, false, log, out));
  EXPECT_EQ(Bytes(out.getData() + 4, out.getData() + 8), Bytes(4, 0));
}
