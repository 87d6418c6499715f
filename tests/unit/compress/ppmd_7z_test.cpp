// Method-98 data against 7z: entries 7z writes (orders 2 to 16, 1 to 64 MB,
// restart and cut-off) decode to the original, and data we code in a small
// stored-header zip passes `7z t` and extracts byte-equal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "compress/ppmd_i1_platform.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/zip_crc.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"

using namespace varnok;

namespace {

using Bytes = std::vector<uint8_t>;

// Passes PPMd entries between PpmdI1Platform and the 7z command in both directions. One test has
// 7z build a zip, cuts the entry's data out by its local header and decodes it; the other encodes,
// wraps the result in a hand-built zip, and has 7z test and extract it before decoding it here as
// well. In both, the entry data starts with a two-byte word that holds order, memory size and
// method. Each test works in its own temporary directory, which is deleted at the end unless the
// environment variable KEEP is set.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/ppmd7zXXXXXX";
    m_path = mkdtemp(tmpl);
  }
  ~TempDir() { if (!std::getenv("KEEP")) std::system(("rm -rf '" + m_path + "'").c_str()); }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Returns 0 only if the whole command succeeds, so a 7z that is not installed also shows up as a
// failure. In "cd ... && 7z ..." the redirection applies to 7z alone.
int run(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// Words from a small vocabulary with a few stray bytes: text-like data that
// fills a 1 MB model several times over.
Bytes textLike(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    // Words have 2 to 9 letters, as the remainder adds 0 to 7 to the base of 2.
    for (int k = 2 + static_cast<int>(rng() % 8); k; --k) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  Bytes b;
  while (b.size() < n) {
    const std::string& w = words[rng() % words.size()];
    b.insert(b.end(), w.begin(), w.end());
    // One separator in ten is a newline; of the others, one in fifty is a random byte and the rest
    // are spaces.
    b.push_back(rng() % 10 == 0 ? '\n' : rng() % 50 == 0 ? static_cast<uint8_t>(rng()) : ' ');
  }
  b.resize(n);
  return b;
}

uint16_t le16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// The upper half is widened before the shift, because a uint16_t would be promoted to a signed
// int, where 0x8000 << 16 does not fit. The bytes 50 4b 03 04 read as 0x04034b50.
uint32_t le32(const Bytes& b, size_t at) {
  return le16(b, at) | (uint32_t{le16(b, at + 2)} << 16);
}
// Writes the low 16 bits and drops anything above them, so lengths passed in must be below 65536.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// The compressed data of the first entry of a zip, from its local header.
Bytes firstEntryData(const Bytes& zip, uint16_t* method) {
  EXPECT_GE(zip.size(), 30u);
  EXPECT_EQ(le32(zip, 0), 0x04034b50u);
  *method = le16(zip, 8);
  // This field must hold the real compressed size, so the entry may not leave it to a data
  // descriptor. Name and extra field follow the 30 fixed bytes: for "text.bin" without an extra
  // field the data starts at 38.
  uint32_t size = le32(zip, 18);
  size_t start = 30 + le16(zip, 26) + le16(zip, 28);
  return Bytes(zip.begin() + static_cast<ptrdiff_t>(start),
               zip.begin() + static_cast<ptrdiff_t>(start + size));
}

// A one-entry zip around method-98 data, without data descriptor or extras.
Bytes oneEntryZip(const std::string& name, const Bytes& data, const Bytes& plain) {
  uint32_t crc = ZipCRC::crc32(plain.data(), plain.size());
  // Both headers share the fields from the version needed to the extra length. The central one has
  // an additional version in front and more fields behind, the last being the local header's
  // offset, 0 because that header opens the file.
  auto header = [&](Bytes& b, bool central) {
    put32(b, central ? 0x02014b50 : 0x04034b50);
    if (central) put16(b, 63);
    put16(b, 63);
    put16(b, 0);
    put16(b, 98);
    put16(b, 0);
    put16(b, 0x21);
    put32(b, crc);
    put32(b, static_cast<uint32_t>(data.size()));
    put32(b, static_cast<uint32_t>(plain.size()));
    put16(b, static_cast<uint32_t>(name.size()));
    put16(b, 0);
    if (central) {
      put16(b, 0);
      put16(b, 0);
      put16(b, 0);
      put32(b, 0);
      put32(b, 0);
    }
    b.insert(b.end(), name.begin(), name.end());
  };
  Bytes zip;
  header(zip, false);
  zip.insert(zip.end(), data.begin(), data.end());
  // Has to be taken after the data and before the central header, and the size right after that
  // header. With the 9-byte name "plain.bin" and 100 data bytes, the start is 30 + 9 + 100 = 139
  // and the size 46 + 9 = 55.
  uint32_t cdStart = static_cast<uint32_t>(zip.size());
  header(zip, true);
  uint32_t cdSize = static_cast<uint32_t>(zip.size()) - cdStart;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, 1);
  put16(zip, 1);
  put32(zip, cdSize);
  put32(zip, cdStart);
  put16(zip, 0);
  return zip;
}

// Whatever was decoded is returned even if `ok` comes back false, so a failure message can show
// how far it got.
Bytes decodeEntry(const Bytes& data, bool* ok) {
  PpmdI1Platform p;
  LogNull log;
  _vnIoParams io(nullptr);
  _vnMemoryDataSource src;
  src.borrowData(data.data(), static_cast<uint32_t>(data.size()));
  DataBuffer out;
  OutputDataBuffer sink(out);
  *ok = p.decompressZipEntry(src, sink, io, log);
  return Bytes(out.getData(), out.getData() + out.getSize());
}

Bytes encodeEntry(int method, int order, int mb, const Bytes& plain) {
  PpmdI1Platform p;
  LogNull log;
  _vnIoParams io(nullptr);
  _vnMemoryDataSource src;
  src.borrowData(plain.data(), static_cast<uint32_t>(plain.size()));
  DataBuffer out;
  // Order 8 with 16 MB and method 0 gives 7 | 15 << 4 = 0x00F7. The order must be 1 to 16 and the
  // memory 1 to 256 MB, or a field would spill into the next one.
  uint16_t word = static_cast<uint16_t>((order - 1) | ((mb - 1) << 4) | (method << 12));
  // Goes into the buffer before coding starts, as the decoder expects the word ahead of the coded
  // data.
  out.appendUint16Le(word);
  OutputDataBuffer sink(out);
  EXPECT_TRUE(p.Compress(method, order, mb, src, sink, io, log));
  return Bytes(out.getData(), out.getData() + out.getSize());
}

}  // namespace

TEST(Ppmd7z, EntriesWrittenBy7zDecode) {
  TempDir dir;
  Bytes text = textLike(1500000, 11);
  writeFile(dir.file("text.bin"), text);
  // 7z picks the memory of its -mx=9 default from the input's size: only the
  // order and the cut-off method are pinned there.
  struct Case {
    const char* options;
    // `word` is compared after masking the entry's first two bytes. 0x1013 means order 4, 2 MB,
    // method 1; the mask 0xF00F ignores the eight memory bits.
    uint16_t word, mask;
  } cases[] = {
      {"-mo=2 -mmem=1m", 0x0001, 0xFFFF},
      {"", 0x00F7, 0xFFFF},
      {"-mo=16 -mmem=1m", 0x000F, 0xFFFF},
      {"-mx=9 -mo=16 -mmem=1m", 0x100F, 0xFFFF},
      {"-mx=9 -mo=4 -mmem=2m", 0x1013, 0xFFFF},
      {"-mx=9", 0x100B, 0xF00F},
  };
  for (const Case& c : cases) {
    std::string zip = dir.file("t.zip");
    // With the old archive in place, `7z a` would update it instead of starting a new one.
    std::remove(zip.c_str());
    ASSERT_EQ(run("cd '" + dir.file("") + "' && 7z a -tzip -mm=PPMd " + c.options + " t.zip text.bin"), 0);
    uint16_t method = 0;
    Bytes data = firstEntryData(readFile(zip), &method);
    ASSERT_EQ(method, 98) << c.options;
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(le16(data, 0) & c.mask, c.word) << c.options;
    bool ok = false;
    Bytes back = decodeEntry(data, &ok);
    EXPECT_TRUE(ok) << c.options;
    EXPECT_TRUE(back == text) << c.options << ": " << back.size() << " bytes";
  }
}

TEST(Ppmd7z, OurEntriesPass7z) {
  TempDir dir;
  Bytes text = textLike(1500000, 12);
  std::mt19937 rng(5);
  Bytes noise(200000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  Bytes mixed = text;
  // Puts 200000 bytes that hardly compress inside the text, so the model has to cope with a sudden
  // change and then return to words.
  mixed.insert(mixed.begin() + 100000, noise.begin(), noise.end());
  struct Case {
    int method, order, mb;
    const Bytes* plain;
  } cases[] = {
      {0, 8, 16, &mixed}, {0, 2, 1, &text},  {0, 16, 1, &text},
      {1, 16, 1, &text},  {1, 4, 2, &mixed}, {0, 8, 16, &noise},
  };
  for (const Case& c : cases) {
    std::string label = std::to_string(c.method) + "/" + std::to_string(c.order) + "/" +
                        std::to_string(c.mb);
    Bytes data = encodeEntry(c.method, c.order, c.mb, *c.plain);
    writeFile(dir.file("ours.zip"), oneEntryZip("plain.bin", data, *c.plain));
    // Several cases in a row use the same plain data. If an extraction failed, the file left by
    // the case before would still compare equal.
    std::remove(dir.file("plain.bin").c_str());
    EXPECT_EQ(run("7z t '" + dir.file("ours.zip") + "'"), 0) << label;
    EXPECT_EQ(run("cd '" + dir.file("") + "' && 7z x -y ours.zip"), 0) << label;
    EXPECT_TRUE(readFile(dir.file("plain.bin")) == *c.plain) << label;
    bool ok = false;
    // This call sets `ok`, so it has to come before the check of `ok` below.
    EXPECT_TRUE(decodeEntry(data, &ok) == *c.plain) << label;
    EXPECT_TRUE(ok) << label;
  }
}
