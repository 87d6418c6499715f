// The LZMA encoder and decoder against Python's lzma module (raw LZMA1
// streams): what we write Python reads, what Python writes we read, for a
// table of inputs and properties; and the ZIP entry layout, the stop rules
// and the errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "compress/lzma_encoder.h"
#include "compress/varnok_lzma.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/logger.h"
#include "core/string_buffer.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"

using namespace varnok;

namespace {

using Bytes = std::vector<unsigned char>;

// Sends seeded test data through the LZMA coder and a Python process, in either order, and
// compares the bytes that come back. Our side keeps the properties as five bytes in front of the
// stream, while Python gets them as command-line arguments and sees only the raw stream, so
// helpers strip or add that header in between. The script and the two exchange files live in one
// temporary directory under fixed names, so calls to python must not overlap. Later tests swap in
// sources and outputs that fail or deliver little at a time, and check the return value and the
// log text.
constexpr const char* kPython = "/usr/bin/python3";

// argv: mode (c, d), in, out, lc, lp, pb, dict size, [known size for d].
constexpr const char* kScript = R"PY(
import lzma, sys
mode, src, dst, lc, lp, pb, dic = sys.argv[1:8]
f = [{"id": lzma.FILTER_LZMA1, "dict_size": int(dic), "lc": int(lc), "lp": int(lp), "pb": int(pb)}]
data = open(src, "rb").read()
if mode == "c":
    out = lzma.compress(data, format=lzma.FORMAT_RAW, filters=f)
else:
    d = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=f)
    out = d.decompress(data, int(sys.argv[8]))
open(dst, "wb").write(out)
)PY";

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the six X characters, so this must be a writable array
    // and not a pointer to a literal. m_path takes a copy before the array goes out of scope.
    char tmpl[] = "/tmp/lzma_test_XXXXXX";
    const char* p = mkdtemp(tmpl);
    m_path = p ? p : "/tmp";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before any command can run it.
    std::ofstream(m_path + "/oracle.py") << kScript;
  }
  ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// The directory is made on the first call and removed when static objects are destroyed at process
// exit. A run that never calls python therefore creates none.
TempDir& tmp() {
  static TempDir dir;
  return dir;
}

void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Props {
  int lc = 3, lp = 0, pb = 2;
  uint32_t dict = 1u << 24;
};

// Runs Python's lzma over the bytes: "c" compresses to a raw stream (with an
// end marker), "d" decompresses a raw stream of `known` bytes.
bool python(const char* mode, const Bytes& in, Bytes& out, const Props& p, size_t known = 0) {
  // Each call reuses these two names, so the input of the previous call is overwritten and its
  // output has to be removed first.
  std::string src = tmp().file("py.in"), dst = tmp().file("py.out");
  writeFile(src, in);
  // If the script ended with status 0 but wrote nothing, a leftover file would be read as the
  // result of this call.
  std::remove(dst.c_str());
  // The order must match the unpacking of sys.argv[1:8] in the script. The known size comes last
  // as argv[8]; it is passed in both modes but read only for "d", where it caps the output length.
  std::string cmd = std::string(kPython) + " " + tmp().file("oracle.py") + " " + mode + " " + src +
                    " " + dst + " " + std::to_string(p.lc) + " " + std::to_string(p.lp) + " " +
                    std::to_string(p.pb) + " " + std::to_string(p.dict) + " " +
                    std::to_string(known) + " 2>/dev/null";
  // An uncaught Python exception gives a nonzero exit status, so a stream that lzma rejects ends
  // here as false, with `out` left as it was.
  if (std::system(cmd.c_str()) != 0) return false;
  out = readFile(dst);
  return true;
}

// Null settings select the encoder's defaults. The result begins with the five property bytes,
// which callers skip before they hand the stream to Python. An encoder error marks the test as
// failed but does not stop it, and whatever was written is returned.
Bytes encodeOurs(const Bytes& in, const LzmaEncoder::Settings* settings = nullptr) {
  _vnMemoryDataSource src;
  src.borrowData(in.data(), static_cast<uint32_t>(in.size()));
  DataBuffer db;
  OutputDataBuffer out(db);
  LzmaEncoder enc = settings ? LzmaEncoder(*settings) : LzmaEncoder();
  EXPECT_EQ(enc.encode(src, out), 0);
  return Bytes(db.getData(), db.getData() + db.getSize());
}

// Decodes properties + stream; the log text is returned through `logText`.
bool decodeOurs(const Bytes& in, uint64_t known, Bytes& result, std::string* logText = nullptr) {
  _vnMemoryDataSource src;
  src.borrowData(in.data(), static_cast<uint32_t>(in.size()));
  DataBuffer db;
  OutputDataBuffer out(db);
  _vnLogger log;
  _vnIoParams io(nullptr);
  bool ok = VarnokLzma::decode(out, src, known, io, log);
  // Copied on failure as well as on success, so that a test can check how much was decoded before
  // an error.
  result.assign(db.getData(), db.getData() + db.getSize());
  if (logText) {
    StringBuffer sb;
    log.getText(sb);
    *logText = sb.getString();
  }
  return ok;
}

// Five property bytes in front of a raw stream from Python.
Bytes withProps(const Props& p, const Bytes& stream) {
  // The three small properties share one byte: lc 3, lp 0, pb 2 give (2 * 5 + 0) * 9 + 3 = 93, or
  // 0x5D. The dictionary size follows with its low byte first, so 1 << 24 becomes 00 00 00 01.
  Bytes b = {static_cast<unsigned char>((p.pb * 5 + p.lp) * 9 + p.lc)};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(p.dict >> (8 * i)));
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

// Equal arguments give equal bytes, since the generator is seeded on each call. The last word is
// cut where needed, so the result has exactly n bytes.
Bytes text(size_t n, uint32_t seed = 1) {
  static const char* words[] = {"the ",   "quick ", "brown ",  "fox ",    "jumps ", "over ",
                                "lazy ",  "dog ",   "LZMA ",   "range ",  "coder ", "tree ",
                                "match ", "of ",    "and ",    "a ",      "\n",     "zip ",
                                "entry ", "data ",  "stream ", "window ", "price ", "123 "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % (sizeof(words) / sizeof(words[0]))];
    while (*w && b.size() < n) b.push_back(static_cast<unsigned char>(*w++));
  }
  return b;
}

Bytes randomBytes(size_t n, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// Runs of one byte, short repeats and random stretches in turn.
Bytes mixed(size_t n) {
  std::mt19937 rng(3);
  Bytes b;
  while (b.size() < n) {
    // Each case may add nothing, for example when a drawn length is 0; the loop then simply draws
    // again until n bytes are reached.
    switch (rng() % 4) {
      case 0:
        b.insert(b.end(), rng() % 3000, static_cast<unsigned char>(rng()));
        break;
      case 1: {
        Bytes r = randomBytes(rng() % 200, rng());
        b.insert(b.end(), r.begin(), r.end());
        break;
      }
      case 2: {
        // Besides leaving something to repeat, this keeps the modulus below from being 0 while the
        // buffer is empty.
        if (b.size() > 10) {
          size_t from = rng() % b.size(), len = rng() % 300;
          // The copy may run into bytes it has just added, which gives overlapping matches: with
          // 100 bytes, from 98 and len 5, it appends b[98], b[99], b[98], b[99], b[98]. The index
          // stays in range because the vector grows by one byte per step.
          for (size_t i = 0; i < len; ++i) b.push_back(b[from + i]);
        }
        break;
      }
      default: {
        Bytes t = text(rng() % 2000, rng());
        b.insert(b.end(), t.begin(), t.end());
      }
    }
  }
  // The last stretch usually runs past n, and this cuts it off. The sizes around 64K in the tables
  // depend on getting exactly n bytes.
  b.resize(n);
  return b;
}

struct Input {
  const char* name;
  Bytes data;
};

std::vector<Input> inputTable() {
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"two bytes", {0x00, 0xFF}},
      {"short text", text(100)},
      {"text 300k", text(300000)},
      {"random 200k", randomBytes(200000)},
      {"zeros 1M", Bytes(1 << 20, 0)},
      {"period 3",
       [] {
         Bytes b(100000);
         // From the fourth byte on, each byte equals the one three places before it, so a single
         // long match at distance 3 can cover nearly everything.
         for (size_t i = 0; i < b.size(); ++i) b[i] = "abc"[i % 3];
         return b;
       }()},
      {"mixed 500k", mixed(500000)},
      {"64K - 1", mixed(65535)},
      {"64K", mixed(65536)},
      {"64K + 1", mixed(65537)},
      {"64K + 273", text(65536 + 273)},
  };
}

// These defaults, lc 3, lp 0, pb 2 and 16 MB, must equal the encoder's own defaults. A raw stream
// carries no properties, so Python would decode with the wrong ones if the two drifted apart.
const Props kZipProps;

TEST(Lzma, PythonDecodesWhatWeWrite) {
  for (const Input& in : inputTable()) {
    SCOPED_TRACE(in.name);
    Bytes enc = encodeOurs(in.data);
    // Ten bytes is the output for an empty source: five of properties and five of stream. The
    // assertion also guards the `begin() + 5` iterators below.
    ASSERT_GE(enc.size(), 10u);
    EXPECT_EQ(Bytes(enc.begin(), enc.begin() + 5), (Bytes{0x5D, 0x00, 0x00, 0x00, 0x01}));
    Bytes back;
    // The default output has no end marker, so the size has to be passed along for Python to know
    // where to stop.
    ASSERT_TRUE(python("d", Bytes(enc.begin() + 5, enc.end()), back, kZipProps, in.data.size()));
    EXPECT_TRUE(back == in.data);
    Bytes ours;
    ASSERT_TRUE(decodeOurs(enc, in.data.size(), ours));
    EXPECT_TRUE(ours == in.data);
  }
}

TEST(Lzma, EmptySourceGivesPropertiesAndFlushBytes) {
  EXPECT_EQ(encodeOurs({}), (Bytes{0x5D, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
}

TEST(Lzma, CompressesAboutAsWellAsPython) {
  // Python's filter keeps its default match length goal (64) and search
  // depth, longer than ours, so the sizes are compared loosely.
  for (const Input& in : {Input{"text", text(400000)}, Input{"mixed", mixed(400000)}}) {
    SCOPED_TRACE(in.name);
    Bytes ref;
    ASSERT_TRUE(python("c", in.data, ref, kZipProps));
    Bytes ours = encodeOurs(in.data);
    // Our five property bytes are taken off because Python's raw stream has none. For a reference
    // of 100000 bytes, ours must stay below 105000.
    EXPECT_LT(static_cast<double>(ours.size() - 5), ref.size() * 1.05);
  }
}

TEST(Lzma, SmallDictionaryMovesTheWindow) {
  // A 64 KB dictionary over 3 MB makes the window slide many times; every
  // distance must stay inside the dictionary the properties declare.
  LzmaEncoder::Settings s;
  // At 64 KB, the 3 MB input is 48 times the window. The declared size 0x00010000 shows up in the
  // header as 00 00 01 00.
  s.dictSize = 1u << 16;
  Bytes data = mixed(3 << 20);
  Bytes enc = encodeOurs(data, &s);
  Props p;
  p.dict = 1u << 16;
  EXPECT_EQ(Bytes(enc.begin(), enc.begin() + 5), (Bytes{0x5D, 0x00, 0x00, 0x01, 0x00}));
  Bytes back;
  ASSERT_TRUE(python("d", Bytes(enc.begin() + 5, enc.end()), back, p, data.size()));
  EXPECT_TRUE(back == data);
  Bytes ours;
  ASSERT_TRUE(decodeOurs(enc, data.size(), ours));
  EXPECT_TRUE(ours == data);
}

TEST(Lzma, OtherLiteralAndPositionBits) {
  // In each row lc + lp is at most 4, which is the limit liblzma sets. A row above it would fail
  // in the Python script and tell nothing about our encoder.
  for (auto [lc, lp, pb] : {std::tuple{0, 0, 0}, {2, 2, 0}, {0, 4, 4}, {1, 3, 1}, {4, 0, 4}}) {
    SCOPED_TRACE(std::to_string(lc) + "/" + std::to_string(lp) + "/" + std::to_string(pb));
    LzmaEncoder::Settings s;
    s.lc = lc;
    s.lp = lp;
    s.pb = pb;
    s.dictSize = 1u << 20;
    Bytes data = mixed(150000);
    Bytes enc = encodeOurs(data, &s);
    Props p{lc, lp, pb, 1u << 20};
    Bytes back;
    ASSERT_TRUE(python("d", Bytes(enc.begin() + 5, enc.end()), back, p, data.size()));
    EXPECT_TRUE(back == data);
  }
}

TEST(Lzma, WeDecodeWhatPythonWrites) {
  struct Case {
    Props props;
    Bytes data;
  };
  // The dictionaries range from 4 KB to 16 MB, and 3u << 16 (196608) is one that is not a power of
  // two. Of the sizes for the 4 KB dictionary, 4160 is 4096 + 64 and 4161 is one past it, while 3
  // * 4096 + 65 goes round more than three times.
  std::vector<Case> cases = {
      {{3, 0, 2, 1u << 24}, {}},
      {{3, 0, 2, 1u << 24}, {0x41}},
      {{3, 0, 2, 1u << 24}, text(200000)},
      {{3, 0, 2, 1u << 24}, randomBytes(100000)},
      {{3, 0, 2, 1u << 24}, Bytes(700000, 0x55)},
      {{0, 2, 0, 1u << 16}, mixed(400000)},
      {{4, 0, 4, 1u << 12}, mixed(100000)},
      {{0, 4, 2, 1u << 20}, text(70000)},
      {{1, 3, 3, 3u << 16}, mixed(200000)},
      {{3, 0, 2, 1u << 24}, mixed(65536)},
      // Around the circle of a 4 KB dictionary and its slack.
      {{3, 0, 2, 1u << 12}, mixed(4095)},
      {{3, 0, 2, 1u << 12}, mixed(4096)},
      {{3, 0, 2, 1u << 12}, mixed(4097)},
      {{3, 0, 2, 1u << 12}, mixed(4160)},
      {{3, 0, 2, 1u << 12}, mixed(4161)},
      {{3, 0, 2, 1u << 12}, mixed(3 * 4096 + 65)},
      // The buffer grows from 1 MB to the size or to the dictionary.
      {{3, 0, 2, 1u << 22}, mixed(2500000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.data.size()) + " bytes, dict " + std::to_string(c.props.dict));
    Bytes raw;
    ASSERT_TRUE(python("c", c.data, raw, c.props));
    Bytes stream = withProps(c.props, raw);
    Bytes out;
    // Known size: decoding stops before the end marker.
    EXPECT_TRUE(decodeOurs(stream, c.data.size(), out));
    EXPECT_TRUE(out == c.data);
    // Unknown size: the end marker ends the stream.
    EXPECT_TRUE(decodeOurs(stream, VarnokLzma::kUnknownSize, out));
    EXPECT_TRUE(out == c.data);
  }
}

TEST(Lzma, DictionaryOfZeroMeans4096) {
  Props p{3, 0, 2, 4096};
  Bytes data = mixed(50000);
  Bytes raw;
  ASSERT_TRUE(python("c", data, raw, p));
  // Only the declared size changes; the stream was still coded with a 4096-byte window. A decoder
  // that took 0 literally would have no history for its matches to copy from.
  p.dict = 0;
  Bytes out;
  EXPECT_TRUE(decodeOurs(withProps(p, raw), data.size(), out));
  EXPECT_TRUE(out == data);
}

TEST(Lzma, StopRulesAndErrors) {
  Bytes data = text(20000);
  Bytes raw;
  ASSERT_TRUE(python("c", data, raw, kZipProps));
  Bytes stream = withProps(kZipProps, raw);
  Bytes ours = encodeOurs(data);
  struct Case {
    const char* name;
    Bytes in;
    uint64_t known;
    bool ok;
    const char* logged;
  };
  Bytes badProps = stream;
  // The highest valid byte is 224, from pb 4, lp 4 and lc 8: (4 * 5 + 4) * 9 + 8. So 225 is the
  // first value that stands for no set of properties.
  badProps[0] = 225;
  Bytes badFirst = stream;
  // Index 5 is the first byte of the range-coded data, right behind the five property bytes.
  badFirst[5] = 1;
  // The second row asks for 20010 bytes of a stream whose marker comes after 20000, so the marker
  // counts as an error and not as an early end. Running out of input has its own code, 8, and the
  // tests tell it apart from 1 for bad data.
  std::vector<Case> cases = {
      {"a prefix of the size", stream, 1000, true, ""},
      {"end marker before the size", stream, data.size() + 10, false, "LzmaError: 1"},
      {"no marker, size unknown", ours, VarnokLzma::kUnknownSize, false, "LzmaError"},
      {"truncated", Bytes(ours.begin(), ours.begin() + ours.size() / 2), data.size(), false,
       "LzmaError: 8"},
      {"truncated marker stream", Bytes(stream.begin(), stream.end() - 40),
       VarnokLzma::kUnknownSize, false, "LzmaError"},
      {"no properties", Bytes(stream.begin(), stream.begin() + 4), 10, false,
       "Failed to read LZMA properties bytes."},
      {"properties byte 225", badProps, data.size(), false,
       "Failed to allocate for LZMA decoding."},
      {"first range byte not 0", badFirst, data.size(), false, "LzmaError: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    std::string log;
    EXPECT_EQ(decodeOurs(c.in, c.known, out, &log), c.ok) << log;
    // `logged` only has to occur somewhere in the log. An empty string is found at position 0, so
    // for the row that succeeds this check passes whatever the log holds.
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    if (c.ok) {
      // A row with `ok` set must have a known size of at most 20000, since that size is used as an
      // offset into `data`. With kUnknownSize the range would be invalid.
      EXPECT_TRUE(out == Bytes(data.begin(), data.begin() + static_cast<long>(c.known)));
    }
  }
}

TEST(Lzma, DictionaryIsBoundedByTheDeclaredSizes) {
  // A stream that declares a 4 GB dictionary decodes when the entry is
  // small (the buffer is the entry's size), and is refused with a reason
  // when no size bounds it.
  Bytes data = text(5000);
  Bytes raw;
  ASSERT_TRUE(python("c", data, raw, kZipProps));
  Props huge = kZipProps;
  // Python coded the data with a 16 MB window and the plain text has 5000 bytes, so no distance
  // comes near the size declared here. Only the decoder's choice of buffer is put to the test.
  huge.dict = 0xFFFFFFFFu;
  Bytes stream = withProps(huge, raw);
  Bytes out;
  EXPECT_TRUE(decodeOurs(stream, data.size(), out));
  EXPECT_TRUE(out == data);
  std::string log;
  EXPECT_FALSE(decodeOurs(stream, VarnokLzma::kUnknownSize, out, &log));
  EXPECT_NE(log.find("The LZMA dictionary is larger than this decoder allows."), std::string::npos)
      << log;
  // A declared 4 GB entry starts small and grows with what really decodes:
  // here the end marker comes long before the size.
  EXPECT_FALSE(decodeOurs(stream, uint64_t(1) << 32, out, &log));
  EXPECT_NE(log.find("LzmaError: 1"), std::string::npos) << log;
  // The call failed, yet all 5000 bytes before the marker must have reached the output. This
  // relies on decodeOurs filling its result on failure too.
  EXPECT_TRUE(out == data);
}

TEST(Lzma, AbortThroughTheLogIsReported) {
  Bytes data = text(100000);
  Bytes enc = encodeOurs(data);
  _vnMemoryDataSource src;
  src.borrowData(enc.data(), static_cast<uint32_t>(enc.size()));
  DataBuffer db;
  OutputDataBuffer out(db);
  _vnLogger log;
  // Raised before decoding starts, so the result does not depend on how far the decoder gets
  // before it first looks at the flag.
  log.setAbortCurrent(true);
  _vnIoParams io(nullptr);
  EXPECT_FALSE(VarnokLzma::decode(out, src, data.size(), io, log));
  StringBuffer sb;
  log.getText(sb);
  EXPECT_NE(std::string(sb.getString()).find("Aborted by application callback."), std::string::npos)
      << sb.getString();
}

// A source that fails after handing out `failAfter` bytes.
class FailingSource : public _vnMemoryDataSource {
 public:
  // `failAfter` has to be smaller than the borrowed data. Once the base runs out it delivers
  // nothing, m_left no longer falls, and the failure would never come.
  explicit FailingSource(uint32_t failAfter) : m_left(failAfter) {}
  bool _readSource(void* buf, uint32_t n, uint32_t* numRead, bool* endOfStream, _vnIoParams& io,
                   uint32_t reserved, LogBase* log) override {
    if (m_left == 0) return false;
    if (n > m_left) n = m_left;
    bool ok = _vnMemoryDataSource::_readSource(buf, n, numRead, endOfStream, io, reserved, log);
    // Counts what the base really delivered, which may be less than n. The end flag is then
    // cleared, so the reader cannot take the cut for a normal end and has to ask again, which
    // meets the failure.
    m_left -= *numRead;
    *endOfStream = false;
    return ok;
  }

 private:
  uint32_t m_left;
};

// An output that refuses every write after `failAfter` bytes.
class FailingOutput : public _vnOutput {
 public:
  explicit FailingOutput(uint32_t failAfter) : m_left(failAfter) {}
  bool _writeRaw(const unsigned char*, uint32_t n, _vnIoParams&, LogBase*) override {
    // A write that does not fit is refused whole and leaves m_left alone. With 10 allowed, a write
    // of 8 passes, one of 3 is refused, and one of 2 would still pass.
    if (n > m_left) return false;
    m_left -= n;
    return true;
  }

 private:
  uint32_t m_left;
};

// A source that hands out at most `piece` bytes per read.
class ChunkedSource : public _vnMemoryDataSource {
 public:
  // `piece` must be above 0, or each read would ask the base for no bytes. Unlike FailingSource,
  // this class passes the base's end flag through unchanged.
  explicit ChunkedSource(uint32_t piece) : m_piece(piece) {}
  bool _readSource(void* buf, uint32_t n, uint32_t* numRead, bool* endOfStream, _vnIoParams& io,
                   uint32_t reserved, LogBase* log) override {
    return _vnMemoryDataSource::_readSource(buf, n < m_piece ? n : m_piece, numRead, endOfStream,
                                            io, reserved, log);
  }

 private:
  uint32_t m_piece;
};

TEST(Lzma, SmallReadsGiveTheSameResult) {
  Bytes data = mixed(300000);
  Bytes whole = encodeOurs(data);
  for (uint32_t piece : {1u, 3u, 31u, 777u}) {
    SCOPED_TRACE(piece);
    LogNull log;
    _vnIoParams io(nullptr);
    ChunkedSource src(piece);
    src.borrowData(data.data(), static_cast<uint32_t>(data.size()));
    DataBuffer db;
    OutputDataBuffer out(db);
    ASSERT_TRUE(VarnokLzma::encode(src, out, log));
    // Equal bytes, and not just equal decoded data, are required: the encoder's choices must not
    // depend on how its input is split. It also ties VarnokLzma::encode to the default settings
    // that encodeOurs uses.
    EXPECT_TRUE(Bytes(db.getData(), db.getData() + db.getSize()) == whole);

    // With a piece of 1, even the five property bytes arrive in five separate reads, so the
    // decoder has to gather them.
    ChunkedSource packed(piece);
    packed.borrowData(whole.data(), static_cast<uint32_t>(whole.size()));
    DataBuffer back;
    OutputDataBuffer backOut(back);
    ASSERT_TRUE(VarnokLzma::decode(backOut, packed, data.size(), io, log));
    EXPECT_TRUE(Bytes(back.getData(), back.getData() + back.getSize()) == data);
  }
}

TEST(Lzma, EncoderFailuresReturnFalse) {
  // Random bytes hardly compress, so the output is sure to pass the 70000 bytes that FailingOutput
  // accepts below. Repetitive text might end before that limit.
  Bytes data = randomBytes(300000);
  LogNull log;
  {
    FailingSource src(100000);
    src.borrowData(data.data(), static_cast<uint32_t>(data.size()));
    DataBuffer db;
    OutputDataBuffer out(db);
    EXPECT_FALSE(VarnokLzma::encode(src, out, log));
  }
  {
    _vnMemoryDataSource src;
    src.borrowData(data.data(), static_cast<uint32_t>(data.size()));
    FailingOutput out(70000);
    EXPECT_FALSE(VarnokLzma::encode(src, out, log));
  }
}

TEST(Lzma, DecoderWriteFailureIsError9) {
  Bytes data = text(300000);
  Bytes enc = encodeOurs(data);
  _vnMemoryDataSource src;
  src.borrowData(enc.data(), static_cast<uint32_t>(enc.size()));
  // Well below the 300000 decoded bytes, so the refusal comes in the middle of the stream and not
  // after the last byte.
  FailingOutput out(100000);
  _vnLogger log;
  _vnIoParams io(nullptr);
  EXPECT_FALSE(VarnokLzma::decode(out, src, data.size(), io, log));
  StringBuffer sb;
  log.getText(sb);
  EXPECT_NE(std::string(sb.getString()).find("LzmaError: 9"), std::string::npos) << sb.getString();
}

TEST(Lzma, ZipEntryLayout) {
  Bytes data = text(10000);
  _vnMemoryDataSource src;
  src.borrowData(data.data(), static_cast<uint32_t>(data.size()));
  DataBuffer db;
  OutputDataBuffer out(db);
  LogNull log;
  _vnIoParams io(nullptr);
  ASSERT_TRUE(VarnokLzma::writeZipEntry(src, out, io, log));
  Bytes entry(db.getData(), db.getData() + db.getSize());
  // Four header bytes come first: two for a version, then the number of property bytes, 5, with
  // its low byte first. The five property bytes follow, so the raw stream for Python starts at
  // offset 9.
  EXPECT_EQ(Bytes(entry.begin(), entry.begin() + 9),
            (Bytes{0x17, 0x01, 0x05, 0x00, 0x5D, 0x00, 0x00, 0x00, 0x01}));
  Bytes back;
  ASSERT_TRUE(python("d", Bytes(entry.begin() + 9, entry.end()), back, kZipProps, data.size()));
  EXPECT_TRUE(back == data);

  // The reader skips the four header bytes whatever they hold.
  entry[0] = 0x09;
  // Just the two version bytes are changed; the length field behind them still says 5.
  entry[1] = 0x14;
  _vnMemoryDataSource esrc;
  esrc.borrowData(entry.data(), static_cast<uint32_t>(entry.size()));
  DataBuffer db2;
  OutputDataBuffer out2(db2);
  ASSERT_TRUE(VarnokLzma::readZipEntry(out2, esrc, data.size(), io, log));
  EXPECT_TRUE(Bytes(db2.getData(), db2.getData() + db2.getSize()) == data);

  _vnLogger elog;
  _vnMemoryDataSource shortSrc;
  // Three bytes are one short of the entry header, so reading fails before any property byte is
  // reached.
  shortSrc.borrowData(entry.data(), 3);
  EXPECT_FALSE(VarnokLzma::readZipEntry(out2, shortSrc, data.size(), io, elog));
  StringBuffer sb;
  elog.getText(sb);
  EXPECT_NE(std::string(sb.getString()).find("Failed to read initial 4 bytes of LZMA entry."),
            std::string::npos);
}

}  // namespace
