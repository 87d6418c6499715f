// The inflate decoder's resumable state machine, the deflate encoder's
// flush points, in-place un-gzip and the length-prefixed bzip2 buffer,
// through the engine API.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compress/deflate_consts.h"
#include "compress/gzip_member.h"
#include "compress/inflate_state.h"
#include "compress/varnok_bzip2.h"
#include "compress/varnok_deflate.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "crypto/zip_crc.h"
#include "fileio/io_params.h"
#include "fileio/output_data_buffer.h"

using namespace varnok;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes tailOf(const DataBuffer& db, uint32_t n) {
  return Bytes(db.getData() + db.getSize() - n, db.getData() + db.getSize());
}

// Inflates in pieces of `piece` bytes into a window-mode output.
bool inflatePieces(InflateState& st, const Bytes& in, uint32_t piece, DataBuffer& out,
                   uint32_t& unconsumed) {
  LogNull log;
  OutputDataBuffer sink(out);
  for (size_t off = 0; off < in.size(); off += piece) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, in.size() - off));
    if (!st.inflateBlock(in.data() + off, n, unconsumed, sink, nullptr, log)) return false;
    if (st.isDone()) break;
  }
  return true;
}

Bytes deflateText(const std::string& s, int level) {
  DataBuffer in, out;
  in.append(s.data(), static_cast<uint32_t>(s.size()));
  LogNull log;
  VarnokDeflate::deflateDb(false, in, out, level, nullptr, log);
  return Bytes(out.getData(), out.getData() + out.getSize());
}

// A final fixed-code block from fields of (value, bit count, sent msb first).
Bytes fixedBlock(std::initializer_list<std::tuple<uint32_t, int, bool>> fields) {
  std::vector<int> bits = {1, 1, 0};
  for (auto [v, n, msb] : fields)
    for (int i = 0; i < n; ++i) bits.push_back(msb ? (v >> (n - 1 - i)) & 1 : (v >> i) & 1);
  while (bits.size() % 8) bits.push_back(0);
  Bytes out;
  for (size_t i = 0; i < bits.size(); i += 8) {
    int b = 0;
    for (int k = 0; k < 8; ++k) b |= bits[i + k] << k;
    out.push_back(static_cast<unsigned char>(b));
  }
  return out;
}

// Bits gathered least significant first, as deflate sends them.
struct BitWriter {
  Bytes out;
  int used = 0;
  void put(uint32_t v, int n) {  // the low n bits of v, bit 0 first
    for (int i = 0; i < n; ++i, ++used) {
      if (used % 8 == 0) out.push_back(0);
      out.back() |= static_cast<unsigned char>(((v >> i) & 1) << (used % 8));
    }
  }
  void putCode(uint32_t code, int n) {  // a Huffman code, top bit first
    for (int i = n - 1; i >= 0; --i) put((code >> i) & 1, 1);
  }
};

// Canonical codes of a set of code lengths: by length, then by symbol.
std::vector<uint32_t> canonicalCodes(const std::vector<int>& lens) {
  std::vector<uint32_t> codes(lens.size());
  uint32_t code = 0;
  for (int len = 1; len <= 15; ++len, code <<= 1)
    for (size_t s = 0; s < lens.size(); ++s)
      if (lens[s] == len) codes[s] = code++;
  return codes;
}

// One step of a block: a literal, the end of block, or a match of length 3
// (symbol 257) at the distance of symbol `dist` (its extra bits zero); a
// `dist` of kUnusedBit sends a single 1 bit where the distance code goes.
constexpr int kUnusedBit = -2;
struct Op {
  int lit;
  int dist = -1;
};

// Errors as logged.
struct ErrorLog : LogBase {
  std::string text;
  bool logError(const char* t) override {
    text += t;
    text += "\n";
    return true;
  }
};

// A final dynamic block with the given literal/length and distance code
// lengths (sent through a code-length code of sixteen 4-bit codes) and ops.
Bytes dynamicBlock(std::vector<int> lit, std::vector<int> dist, const std::vector<Op>& ops) {
  lit.resize(std::max<size_t>(lit.size(), 257));
  BitWriter w;
  w.put(1, 1);
  w.put(2, 2);
  w.put(static_cast<uint32_t>(lit.size() - 257), 5);
  w.put(static_cast<uint32_t>(dist.size() - 1), 5);
  w.put(19 - 4, 4);
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int sym : order) w.put(sym < 16 ? 4 : 0, 3);
  for (int len : lit) w.putCode(static_cast<uint32_t>(len), 4);
  for (int len : dist) w.putCode(static_cast<uint32_t>(len), 4);
  const std::vector<uint32_t> lc = canonicalCodes(lit), dc = canonicalCodes(dist);
  for (const Op& op : ops) {
    w.putCode(lc[op.lit], lit[op.lit]);
    if (op.dist == kUnusedBit) w.put(1, 1);
    if (op.dist < 0) continue;
    w.putCode(dc[op.dist], dist[op.dist]);
    w.put(0, deflate::kDistExtra[op.dist]);
  }
  return w.out;
}
}  // namespace

TEST(Inflate, EmptyZlibStreamWithTrailerSplitAnywhere) {
  const Bytes stream = {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  for (uint32_t piece = 1; piece <= stream.size(); ++piece) {
    InflateState st;
    DataBuffer out;
    uint32_t unconsumed = 0;
    ASSERT_TRUE(inflatePieces(st, stream, piece, out, unconsumed));
    EXPECT_TRUE(st.isDone());
    EXPECT_EQ(st.receivedAdler(), 1u);
    EXPECT_EQ(out.getSize(), 0u);
  }
}

TEST(Inflate, OneByteChunksMatchWholeAndLeaveTheRest) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "chunk " + std::to_string(i * 37 % 1000) + ";";
  Bytes raw = deflateText(text, 6);
  const size_t streamLen = raw.size();
  raw.insert(raw.end(), {'T', 'A', 'I', 'L'});
  InflateState st;
  st.setRawDeflate();
  DataBuffer out;
  uint32_t unconsumed = 0;
  ASSERT_TRUE(inflatePieces(st, raw, 1, out, unconsumed));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), text);
  InflateState whole;
  whole.setRawDeflate();
  DataBuffer out2;
  LogNull log;
  ASSERT_TRUE(
      whole.inflateIntoDb(raw.data(), static_cast<uint32_t>(raw.size()), unconsumed, out2, log));
  EXPECT_TRUE(whole.isDone());
  EXPECT_EQ(unconsumed, raw.size() - streamLen);
  EXPECT_TRUE(out.equals(out2));
}

TEST(Inflate, BitCountNeverReachesSixtyFour) {
  // A fuzzer input: slow-path refills used to fill all 64 bits, after which
  // the fast loop shifted by 64. Whole and piecewise decoding must agree.
  std::ifstream f(VARNOK_FIXTURES_DIR "/compress/inflate_bit_count_64.bin", std::ios::binary);
  ASSERT_TRUE(f.good());
  Bytes data((std::istreambuf_iterator<char>(f)), {});
  ASSERT_GT(data.size(), 2u);
  Bytes stream(data.begin() + 2, data.end());
  LogNull log;
  InflateState a;
  a.setRawDeflate();
  a.setDeflate64();
  DataBuffer whole;
  uint32_t unconsumed = 0;
  bool okWhole =
      a.inflateIntoDb(stream.data(), static_cast<uint32_t>(stream.size()), unconsumed, whole, log);
  InflateState b;
  b.setRawDeflate();
  b.setDeflate64();
  DataBuffer pieces;
  bool okPieces = inflatePieces(b, stream, 1 + data[1] % 97, pieces, unconsumed);
  EXPECT_EQ(okWhole, okPieces);
  if (okWhole) {
    EXPECT_TRUE(whole.equals(pieces));
  }
}

TEST(Inflate, Deflate64LengthSymbol285) {
  // 'a', then symbol 285 (fixed code 11000101) with 16 extra bits: length
  // 3 + 1000 at distance 1; only Deflate64 reads it so.
  Bytes stream = fixedBlock(
      {{0x30 + 'a', 8, true}, {0xC5, 8, true}, {1000, 16, false}, {0, 5, true}, {0, 7, true}});
  InflateState st;
  st.setRawDeflate();
  st.setDeflate64();
  DataBuffer out;
  uint32_t unconsumed = 0;
  ASSERT_TRUE(inflatePieces(st, stream, 3, out, unconsumed));
  EXPECT_EQ(out.getSize(), 1004u);
  EXPECT_TRUE(st.isDone());
  // The header, 'a' and the match take exactly five bytes: a chunk that ends
  // there gives the match's bytes at once, not with the next chunk.
  InflateState early;
  early.setRawDeflate();
  early.setDeflate64();
  DataBuffer first;
  ASSERT_TRUE(
      inflatePieces(early, Bytes(stream.begin(), stream.begin() + 5), 5, first, unconsumed));
  EXPECT_EQ(first.getSize(), 1004u);
  EXPECT_FALSE(early.isDone());
}

TEST(Inflate, Deflate64FarDistancesWholeAndInPieces) {
  // A Deflate64 entry made by another archiver: matches reach back past 32 KB.
  // Its original is 121,203 bytes with CRC-32 0xA31F1D7B.
  std::ifstream f(VARNOK_FIXTURES_DIR "/compress/deflate64_far.bin", std::ios::binary);
  ASSERT_TRUE(f.good());
  Bytes stream((std::istreambuf_iterator<char>(f)), {});
  for (uint32_t piece : {16384u, 1000u, 7u, static_cast<uint32_t>(stream.size())}) {
    InflateState st;
    st.setRawDeflate();
    st.setDeflate64();
    DataBuffer out;
    uint32_t unconsumed = 0;
    ASSERT_TRUE(inflatePieces(st, stream, piece, out, unconsumed)) << piece;
    EXPECT_TRUE(st.isDone());
    EXPECT_EQ(out.getSize(), 121203u);
    EXPECT_EQ(crc32Update(0, out.getData(), out.getSize()), 0xA31F1D7Bu) << piece;
  }
}

TEST(Inflate, ReservedLiteralSymbolIsSkipped) {
  // 'a', symbol 286 (fixed code 11000110), 'b', end of block.
  Bytes stream =
      fixedBlock({{0x30 + 'a', 8, true}, {0xC6, 8, true}, {0x30 + 'b', 8, true}, {0, 7, true}});
  InflateState st;
  st.setRawDeflate();
  DataBuffer out;
  uint32_t unconsumed = 0;
  ASSERT_TRUE(inflatePieces(st, stream, 100, out, unconsumed));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "ab");
}

TEST(Inflate, DynamicCodeTables) {
  // Literal/length lengths 1..13 for 'a'..'m', 14 for length 257 and 15 for
  // 'n' and the end of block; distance symbol k (2..15) of 16 - k bits and
  // symbols 0 and 1 of 15 bits: chains of subtables down to 15-bit codes.
  std::vector<int> deep(257, 0);
  deep.resize(258);
  for (int i = 0; i < 13; ++i) deep['a' + i] = i + 1;
  deep[257] = 14;
  deep['n'] = 15;
  deep[256] = 15;
  std::vector<int> deepDist(16);
  for (int k = 0; k < 16; ++k) deepDist[k] = k < 2 ? 15 : 16 - k;
  std::vector<Op> deepOps;
  std::string deepText;
  for (int r = 0; r < 3; ++r)
    for (char c = 'a'; c <= 'n'; ++c) {
      deepOps.push_back({c});
      deepText += c;
      const int dsym = r == 0 ? 0 : c - 'a';  // distances 1 .. 97, within the text
      deepOps.push_back({257, dsym});
      for (int k = 0; k < 3; ++k) deepText += deepText[deepText.size() - deflate::kDistBase[dsym]];
    }
  deepOps.push_back({256});

  // 'a' is one bit: 200 of them after a fault keep 25 bytes of input behind
  // it, so that whole-stream decoding meets it in the fast loop.
  std::vector<int> small(258, 0);
  small['a'] = 1;
  small[256] = 2;
  small[257] = 2;
  auto filled = [](std::vector<Op> ops) {
    ops.insert(ops.end(), 200, Op{'a'});
    ops.push_back({256});
    return ops;
  };
  auto lengths = [](std::initializer_list<std::pair<int, int>> set) {
    std::vector<int> v(258, 0);
    for (auto [sym, len] : set) v[sym] = len;
    return v;
  };
  const std::string filler(200, 'a');
  struct Case {
    const char* what;
    std::vector<int> lit, dist;
    std::vector<Op> ops;
    std::string expect;  // the output, or a fragment of the error
    bool ok;
    std::string before = "";  // on an error: what was written before it
  };
  const std::vector<Case> cases = {
      {"deep codes", deep, deepDist, deepOps, deepText, true},
      // One distance code of one bit is allowed, and so is none.
      {"one distance code", small, {1}, filled({{'a'}, {257, 0}}), "aaaa" + filler, true},
      {"no distance code", small, {0}, filled({{'a'}}), "a" + filler, true},
      {"over-subscribed",
       lengths({{'a', 1}, {'b', 1}, {256, 1}}),
       {1},
       filled({}),
       "Over-subscribed",
       false},
      {"incomplete literals",
       lengths({{'a', 2}, {'b', 2}, {256, 2}}),
       {1},
       filled({}),
       "Incomplete",
       false},
      {"incomplete distances", small, {2, 2, 2}, filled({}), "Incomplete", false},
      {"over-subscribed distances", small, {1, 1, 1}, filled({}), "Over-subscribed", false},
      {"no end of block", lengths({{'a', 1}, {'b', 1}}), {1}, filled({}), "no end-of-block", false},
      {"unused distance code",
       small,
       {1},
       filled({{'a'}, {257, kUnusedBit}}),
       "inflate decode error.",
       false,
       "a"},
      {"distance too far",
       small,
       {0, 1},
       filled({{'a'}, {257, 1}}),
       "reaches before the start",
       false,
       "a"},
  };
  for (const Case& c : cases) {
    const Bytes stream = dynamicBlock(c.lit, c.dist, c.ops);
    // Whole (through the fast loop while 16 bytes remain), and in pieces too
    // small for it.
    for (uint32_t piece : {static_cast<uint32_t>(stream.size()), 1u, 7u}) {
      InflateState st;
      st.setRawDeflate();
      DataBuffer out;
      uint32_t unconsumed = 0;
      ErrorLog log;
      OutputDataBuffer sink(out);
      bool ok = true;
      for (size_t off = 0; off < stream.size() && ok && !st.isDone(); off += piece) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, stream.size() - off));
        ok = st.inflateBlock(stream.data() + off, n, unconsumed, sink, nullptr, log);
      }
      ASSERT_EQ(ok, c.ok) << c.what << " piece " << piece << ": " << log.text;
      if (c.ok) {
        EXPECT_TRUE(st.isDone()) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()),
                  c.expect)
            << c.what << " piece " << piece;
      } else {
        EXPECT_NE(log.text.find(c.expect), std::string::npos) << c.what << ": " << log.text;
        // What came before the fault is written out.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()),
                  c.before)
            << c.what << " piece " << piece;
      }
    }
  }
}

TEST(Inflate, FaultAfterTheLastBitIsFoundAtOnce) {
  // A dynamic block whose code lengths end exactly with the input (a fuzzer
  // input): the missing end-of-block code is reported now, not when more
  // input comes.
  const Bytes stream = {0x05, 0x52, 0x4d, 0x6b, 0xdb, 0x40, 0x10, 0xbd, 0xef, 0xaf, 0xff, 0xff};
  InflateState st;
  st.setRawDeflate();
  DataBuffer out;
  ErrorLog log;
  uint32_t unconsumed = 0;
  OutputDataBuffer sink(out);
  EXPECT_FALSE(st.inflateBlock(stream.data(), static_cast<uint32_t>(stream.size()), unconsumed,
                               sink, nullptr, log));
  EXPECT_NE(log.text.find("no end-of-block code"), std::string::npos) << log.text;
}

// The decode loop has a BMI2 build and a plain one: the inflate tests run
// again in a child with VARNOK_NO_CPU_EXT=1 for the plain one.
TEST(InflatePortablePaths, InflateTestsPassWithoutCpuExtensions) {
  if (std::getenv("VARNOK_NO_CPU_EXT") != nullptr) GTEST_SKIP() << "already on portable paths";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string cmd =
      std::string("VARNOK_NO_CPU_EXT=1 '") + self + "' --gtest_filter='Inflate.*' >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "rerun with: " << cmd;
}

TEST(Deflate, FullFlushChunks) {
  VarnokDeflate d;
  LogNull log;
  DataBuffer out;
  ASSERT_TRUE(d.beginZlibCompress(out, log));
  DataBuffer small, big;
  small.appendCharN('s', 63);
  std::string text;
  for (int i = 0; i < 100; ++i) text += "abcdefghij";
  big.append(text.data(), static_cast<uint32_t>(text.size()));
  DataBuffer c1, c2, c3;
  ASSERT_TRUE(d.compressFlushChunk(small, false, c1, log, nullptr));
  // 63 bytes: one stored block, then the empty stored block of the flush point.
  ASSERT_EQ(c1.getSize(), 5u + 63u + 5u);
  EXPECT_EQ(c1.getData()[0], 0x00);
  EXPECT_EQ(tailOf(c1, 5), Bytes({0x00, 0x00, 0x00, 0xff, 0xff}));
  ASSERT_TRUE(d.compressFlushChunk(big, false, c2, log, nullptr));
  ASSERT_TRUE(d.compressFlushChunk(big, false, c3, log, nullptr));
  EXPECT_EQ(tailOf(c3, 4), Bytes({0x00, 0x00, 0xff, 0xff}));
  // The third chunk never refers back: it decodes on its own as raw deflate
  // (piecewise, since a flush point is not the end of the data).
  DataBuffer alone;
  VarnokDeflate one;
  ASSERT_TRUE(one.beginDecompressDb(false, c3, alone, log, nullptr));
  EXPECT_TRUE(alone.equals(big));
  _vnIoParams io(nullptr);
  DataBuffer whole;
  EXPECT_FALSE(VarnokDeflate::inflateDb(false, c3, whole, false, io, 0, log));
}

TEST(Gzip, InPlaceUngzipKeepsLeadingBytes) {
  std::string path = ::testing::TempDir() + "/inplace.bin";
  std::string head(100, 'H');
  DataBuffer plain, member;
  plain.append("inside the member", 17);
  LogNull log;
  ASSERT_TRUE(gzipDb(plain, 6, member, log, nullptr));
  {
    std::ofstream f(path, std::ios::binary);
    f << head;
    f.write(reinterpret_cast<const char*>(member.getData()), member.getSize());
  }
  XString p;
  p.setFromUtf8(path.c_str());
  ASSERT_TRUE(inPlaceUnGzipFile(p, 100, log, nullptr));
  std::ifstream f(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(all, head + "inside the member");
  // Not gzip data: false, the file unchanged and no temporary file left.
  ASSERT_FALSE(inPlaceUnGzipFile(p, 0, log, nullptr));
  std::ifstream g(path, std::ios::binary);
  std::string again((std::istreambuf_iterator<char>(g)), {});
  EXPECT_EQ(again, all);
  EXPECT_FALSE(std::ifstream(path + ".tmp").good());
}

TEST(Bzip2, LengthPrefixedBuffer) {
  LogNull log;
  DataBuffer empty, out;
  ASSERT_TRUE(VarnokBzip2::compressWithHeader(empty, out, log));
  EXPECT_EQ(Bytes(out.getData(), out.getData() + out.getSize()),
            Bytes({0xE1, 0xA7, 0x94, 0xB3, 0, 0, 0, 0}));
  DataBuffer abc, packed, back;
  abc.append("abc", 3);
  ASSERT_TRUE(VarnokBzip2::compressWithHeader(abc, packed, log));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packed.getData()) + 8, 4), "BZh3");
  ASSERT_TRUE(VarnokBzip2::decompressWithHeader(packed, back, log));
  EXPECT_TRUE(back.equals(abc));
  DataBuffer seven, wrong;
  seven.append("1234567", 7);
  EXPECT_TRUE(VarnokBzip2::decompressWithHeader(seven, back, log));
  EXPECT_EQ(back.getSize(), 0u);
  wrong.append("12345678", 8);
  EXPECT_FALSE(VarnokBzip2::decompressWithHeader(wrong, back, log));
  // A stored length far below what the stream expands to stops the decoding.
  DataBuffer big, bigPacked;
  big.appendCharN('z', 100000);
  ASSERT_TRUE(VarnokBzip2::compressWithHeader(big, bigPacked, log));
  bigPacked.getData()[4] = 3;
  bigPacked.getData()[5] = bigPacked.getData()[6] = bigPacked.getData()[7] = 0;
  EXPECT_FALSE(VarnokBzip2::decompressWithHeader(bigPacked, back, log));
}
