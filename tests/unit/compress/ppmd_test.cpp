// The PPMd codecs: the exact bytes of both rule sets, round trips over
// restarts, streaming in pieces, and damaged input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compress/ppmd_driver.h"
#include "compress/ppmd_i1_platform.h"
#include "compress/varnok_compress.h"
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

// Puts bytes or a string into a DataBuffer within a single expression. A temporary Db lives until
// the end of the full statement, so Db(x).db can be passed to a call but must not be referred to
// afterwards; in the streaming test each piece is gone once its call has returned.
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

// Passing ok turns a failed decode from a test failure into a reported result, which the damage
// test needs. Whatever reached the buffer before the failure is returned either way.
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

// Runs the method-98 coder one way over a buffer.
bool rev1Run(bool compress, const Bytes& in, int method, int order, int mb, Bytes* result,
             std::string* text) {
  // Each run gets a new coder, so a decoder cannot lean on a model left by the compressor. The
  // stream carries no parameters of its own here: unpacking must be given the method, order and mb
  // used for packing.
  PpmdI1Platform p;
  _vnLogger log;
  _vnIoParams io(nullptr);
  _vnMemoryDataSource src;
  src.borrowData(in.data(), static_cast<uint32_t>(in.size()));
  DataBuffer out;
  OutputDataBuffer sink(out);
  bool ok = compress ? p.Compress(method, order, mb, src, sink, io, log)
                     : p.Decompress(method, order, mb, src, sink, io, log);
  *result = toBytes(out);
  *text = logText(log);
  return ok;
}

Bytes rev1Compress(const Bytes& in, int method = 0, int order = 8, int mb = 16) {
  Bytes out;
  std::string text;
  EXPECT_TRUE(rev1Run(true, in, method, order, mb, &out, &text)) << text;
  return out;
}

Bytes rev1Decompress(const Bytes& in, int method = 0, int order = 8, int mb = 16) {
  Bytes out;
  std::string text;
  EXPECT_TRUE(rev1Run(false, in, method, order, mb, &out, &text)) << text;
  return out;
}

// The same n and seed give the same bytes on every platform, because the standard fixes the
// sequence of mt19937 and no library distribution is involved. About one step in four adds a
// random byte and the rest add a word, so the data compresses but is not purely repetitive.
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
  // The last word can overshoot: at n - 1 bytes, "epsilon, " adds 9 and leaves n + 8, so the tail
  // is cut back to n.
  b.resize(n);
  return b;
}

}  // namespace

// Fixed bytes catch a format change made alike in encoder and decoder, which a round trip would
// not notice.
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

// Both rule sets give the same seven bytes for "abc". "abracadabra" tells them apart from the
// fourth byte on, 0x12 here against 0x11 from PpmdDriver. Empty input still packs to five bytes.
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

TEST(PpmdRev1, EveryRestorationRoundTrips) {
  // 1 MB at order 16 fills many times over, so each method restores often.
  Bytes data = varied(1500000, 21);
  struct Case {
    int method, order, mb;
  } cases[] = {{0, 16, 1}, {1, 16, 1}, {2, 16, 1}, {1, 2, 1}, {2, 6, 1}, {0, 8, 16}};
  for (const Case& c : cases) {
    Bytes packed = rev1Compress(data, c.method, c.order, c.mb);
    EXPECT_LT(packed.size(), data.size()) << c.method << "/" << c.order;
    EXPECT_TRUE(rev1Decompress(packed, c.method, c.order, c.mb) == data)
        << c.method << "/" << c.order;
  }
}

// The entry starts with a 16-bit little-endian word: the low 4 bits are order - 1, the next 8 are
// megabytes - 1, the top 4 the restoration method. F7 00 is 0x00F7: order 8, 16 MB, method 0. F0
// 00 gives order 1 and F7 30 gives method 3, both refused. 07 08 is 0x0807, whose middle bits 0x80
// mean 129 MB, while F7 07 gives 0x7F, 128 MB, the largest size accepted here.
TEST(PpmdRev1, EntryParameterWord) {
  struct Case {
    Bytes entry;
    bool ok;
    const char* text;
  } cases[] = {
      {{0xF7, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00}, true, ""},
      {{0xF7}, false, "Failed to get 1st two bytes of PPMD compressed data."},
      {{0xF0, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00}, false, "order must be 2 to 16"},
      {{0xF7, 0x30, 0xFF, 0x00, 0xFF, 0x00, 0x00}, false, "Unknown PPMd model restoration"},
      // 256 MB and 129 MB: refused before any memory is taken.
      {{0xF7, 0x0F, 0xFF, 0x00, 0xFF, 0x00, 0x00}, false, "memory out of range"},
      {{0x07, 0x08, 0xFF, 0x00, 0xFF, 0x00, 0x00}, false, "memory out of range"},
      {{0xF7, 0x07, 0xFF, 0x00, 0xFF, 0x00, 0x00}, true, ""},
  };
  for (const Case& c : cases) {
    PpmdI1Platform p;
    _vnLogger log;
    _vnIoParams io(nullptr);
    _vnMemoryDataSource src;
    src.borrowData(c.entry.data(), static_cast<uint32_t>(c.entry.size()));
    DataBuffer out;
    OutputDataBuffer sink(out);
    EXPECT_EQ(p.decompressZipEntry(src, sink, io, log), c.ok) << c.text;
    // Accepted cases have an empty text, which find locates at position 0 in any log, so the
    // message is really checked only for the refused ones.
    EXPECT_NE(logText(log).find(c.text), std::string::npos) << logText(log);
    // Holds for the accepted cases too, since the five bytes after their word are the packed form
    // of empty input.
    EXPECT_EQ(out.getSize(), 0u);
  }
}

TEST(PpmdRev1, WriterStoresItsWordAndDecodingIsBounded) {
  Bytes data = varied(50000, 4);
  PpmdI1Platform p;
  LogNull log;
  _vnIoParams io(nullptr);
  _vnMemoryDataSource src;
  src.borrowData(data.data(), static_cast<uint32_t>(data.size()));
  DataBuffer packed;
  OutputDataBuffer sink(packed);
  ASSERT_TRUE(p.compressZipEntry(src, sink, io, log));
  Bytes entry = toBytes(packed);
  EXPECT_EQ(entry[0], 0xF7);
  EXPECT_EQ(entry[1], 0x00);
  // A limit of 0 means unbounded, and a limit equal to the 50000 bytes of output still succeeds.
  // One byte less must make the decode fail instead of returning a shortened result as success.
  for (uint64_t limit : {uint64_t{0}, uint64_t{50000}, uint64_t{49999}}) {
    PpmdI1Platform q;
    q.setOutputLimit(limit);
    _vnMemoryDataSource in;
    in.borrowData(entry.data(), static_cast<uint32_t>(entry.size()));
    DataBuffer out;
    OutputDataBuffer o(out);
    EXPECT_EQ(q.decompressZipEntry(in, o, io, log), limit != 49999) << limit;
  }
}

TEST(PpmdType, StreamingGivesTheOneCallBytes) {
  Bytes data = varied(300000, 8);
  Bytes whole = typeCompress(Db(data).db);
  PpmdDriver d;
  LogNull log;
  _vnIoParams io(nullptr);
  DataBuffer out;
  // Neighbouring values bound the pieces: BeginCompress takes 0 to 7, then the loop sends an empty
  // piece (7 to 7), a single byte (7 to 8), two larger ones and a last single byte. None of these
  // borders, nor the empty call, may show in the output.
  size_t cuts[] = {0, 7, 7, 8, 1000, 299999, 300000};
  ASSERT_TRUE(d.BeginCompress(Db(Bytes(data.begin(), data.begin() + 7)).db, out, io, log));
  for (size_t i = 1; i + 1 < std::size(cuts); ++i) {
    Bytes piece(data.begin() + static_cast<ptrdiff_t>(cuts[i]),
                data.begin() + static_cast<ptrdiff_t>(cuts[i + 1]));
    ASSERT_TRUE(d.MoreCompress(Db(piece).db, out, io, log));
  }
  ASSERT_TRUE(d.EndCompress(out, io, log));
  EXPECT_TRUE(toBytes(out) == whole);
  // Cut the stream anywhere: the pieces decode to the same bytes.
  std::mt19937 rng(2);
  for (int round = 0; round < 3; ++round) {
    PpmdDriver dd;
    DataBuffer back;
    // The first piece is 1 to 6 bytes, so decoding may have to start on a single byte. rng is
    // shared by the rounds and not reseeded, which gives each round its own cuts.
    size_t at = 1 + rng() % 6;
    ASSERT_TRUE(dd.BeginDecompress(Db(Bytes(whole.begin(), whole.begin() + at)).db, back, io, log));
    while (at < whole.size()) {
      size_t n = std::min<size_t>(whole.size() - at, 1 + rng() % 700);
      Bytes piece(whole.begin() + static_cast<ptrdiff_t>(at),
                  whole.begin() + static_cast<ptrdiff_t>(at + n));
      ASSERT_TRUE(dd.MoreDecompress(Db(piece).db, back, io, log));
      at += n;
    }
    ASSERT_TRUE(dd.EndDecompress(back, io, log));
    EXPECT_TRUE(toBytes(back) == data);
  }
}

TEST(PpmdType, DispatcherTakesUnknownIdsAsPpmd) {
  // The expected bytes are those PpmdDriver gives for "abc". The negative id -2 is included to
  // show that being below zero is not what makes an id fail.
  for (int id : {4, 7, 100, -2}) {
    VarnokCompress c;
    c.algorithm = id;
    LogNull log;
    _vnIoParams io(nullptr);
    DataBuffer out, back;
    ASSERT_TRUE(c.compressDb(Db(std::string("abc")).db, out, io, log)) << id;
    EXPECT_EQ(toBytes(out), (Bytes{0x61, 0x03, 0x6E, 0x81, 0x2D, 0x4C, 0x00})) << id;
    ASSERT_TRUE(c.decompressDb(out, back, io, log));
    EXPECT_EQ(toBytes(back), (Bytes{'a', 'b', 'c'}));
  }
  // -1 marks a name no codec answers to: every operation fails.
  VarnokCompress c;
  c.algorithm = VarnokCompress::kUnknown;
  LogNull log;
  _vnIoParams io(nullptr);
  DataBuffer out;
  EXPECT_FALSE(c.compressDb(Db(std::string("abc")).db, out, io, log));
  EXPECT_FALSE(c.beginDecompress(Db(std::string("abc")).db, out, io, log));
}

TEST(PpmdType, DamagedStreamsEndWithinBounds) {
  Bytes data = varied(100000, 5);
  Bytes packed = typeCompress(Db(data).db);
  std::mt19937 rng(6);
  for (int round = 0; round < 20; ++round) {
    Bytes bad = packed;
    // Odd rounds also truncate, possibly to nothing, which is why the loop below checks for an
    // empty buffer before taking a remainder by its size.
    if (round % 2) bad.resize(rng() % bad.size());
    // The mask runs from 1 to 255 and is never 0, so each XOR changes the byte it hits.
    for (int k = 0; k < 3 && !bad.empty(); ++k) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    bool ok = false;
    Bytes out = typeDecompress(bad, &ok);
    // ok is left unchecked because a damaged stream may either be refused or decode to other
    // bytes. What counts is that decoding ends and its output stays below 40 million bytes.
    EXPECT_LT(out.size(), 40000000u);
  }
}
