// The self-extractor's archive stream: written and read back with each key
// length, its byte layout, the key derivation and password check against
// values computed with Python's hashlib and cryptography, and the reader's
// refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "archive/sfx_simple_archive.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"

using namespace varnok;
namespace fs = std::filesystem;

namespace {

std::string hexOf(const DataBuffer& db) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint32_t i = 0; i < db.getSize(); ++i) {
    s += digits[db.getData()[i] >> 4];
    s += digits[db.getData()[i] & 15];
  }
  return s;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Extracted {
  bool passwordOk = false;
  int entries = 0;
  std::string log;
};

// Reads an archive from bytes (with anything in front) into dir.
Extracted readAll(const DataBuffer& bytes, const char* password, const fs::path& dir) {
  Extracted r;
  _vnMemoryDataSource src;
  src.borrowData(bytes.getData(), bytes.getSize());
  SimpleArchive sa;
  sa.setSource(&src);
  LogNull log;
  StringBuffer msg;
  if (!sa.findStartMarker(log, nullptr) || !sa.readHeader(msg, log, nullptr) ||
      !sa.readArgs(log, nullptr))
    return r;
  if (sa.isEncrypted()) {
    sa.setPassword(password);
    DataBuffer saved;
    r.passwordOk = sa.verifyPassword(log, saved);
    if (!r.passwordOk) return r;
  }
  for (;;) {
    std::string out;
    bool isDir = false, skipped = false, done = false;
    if (!sa.extractSaToFile(dir.string(), out, isDir, skipped, done, nullptr, log)) break;
    if (done) break;
    ++r.entries;
  }
  return r;
}

class SfxArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vn_sfx_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

const int64_t kTime = 1600000000;

void writeSample(SimpleArchive& sa, const std::string& text, const std::string& random,
                 LogBase& log) {
  ASSERT_TRUE(sa.writeStartMarker(log));
  ASSERT_TRUE(sa.writeHeader(log));
  ASSERT_TRUE(sa.addArg("xmlConfig", "<SfxConfig/>", log));
  ASSERT_TRUE(sa.endArgs(log));
  ASSERT_TRUE(sa.writePasswordCheck(log));
  ASSERT_TRUE(sa.writeDirectoryEntry("dir", kTime, 16, log));
  ASSERT_TRUE(sa.appendMemory("dir/text.txt", reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<uint32_t>(text.size()), kTime, 32, nullptr, log));
  ASSERT_TRUE(sa.appendMemory("empty", nullptr, 0, kTime, 32, nullptr, log));
  ASSERT_TRUE(sa.appendMemory("random.bin", reinterpret_cast<const unsigned char*>(random.data()),
                              static_cast<uint32_t>(random.size()), kTime, 32, nullptr, log));
  ASSERT_TRUE(sa.writeEndOfArchive(log));
}

TEST_F(SfxArchive, RoundTripWithEachKeyLength) {
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i % 97) + "\n";
  std::mt19937 rng(3);
  std::string random(300000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  for (int bits : {0, 128, 192, 256}) {
    DataBuffer bytes;
    bytes.append("stub image in front", 19);
    OutputDataBuffer out(bytes);
    SimpleArchive sa;
    sa.setOutput(&out);
    if (bits) sa.setEncryption(true, bits, "  secret \t");
    LogNull log;
    writeSample(sa, text, random, log);
    fs::path dir = root / std::to_string(bits);
    Extracted r = readAll(bytes, "secret", dir);
    EXPECT_EQ(r.entries, 4) << bits;
    EXPECT_EQ(readFile(dir / "dir/text.txt"), text);
    EXPECT_EQ(readFile(dir / "random.bin"), random);
    EXPECT_TRUE(fs::exists(dir / "empty") && fs::file_size(dir / "empty") == 0);
    struct stat sb;
    ASSERT_EQ(::stat((dir / "dir/text.txt").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mtime, kTime);
    if (bits) {
      Extracted wrong = readAll(bytes, "Secret", root / "wrong");
      EXPECT_FALSE(wrong.passwordOk);
      EXPECT_FALSE(fs::exists(root / "wrong"));
    }
  }
}

TEST_F(SfxArchive, KeyDerivationAndPasswordCheckMatchAnIndependentAes) {
  // Expected values from Python's hashlib (MD5 of "secret" and "secret2") and
  // the cryptography package (AES-CBC, zero IV, PKCS#7) over the check text.
  const struct {
    int bits;
    unsigned char code;
    const char* key;
    const char* check;
  } cases[] = {
      {128, 0, "5ebe2294ecd0e0f08eab7690d2a6ee69", "9a049028584de2ed672eee3be3f5eba5"},
      {192, 1, "5ebe2294ecd0e0f08eab7690d2a6ee69e54cfb3714f76ced",
       "60cb0734e905ef56508a2a2a8841bd94"},
      {300, 2, "5ebe2294ecd0e0f08eab7690d2a6ee69e54cfb3714f76cedd4b27889e1f6a174",
       "f05a7591a5501499c7649b5bf21381ed"},
  };
  for (const auto& c : cases) {
    DataBuffer bytes;
    OutputDataBuffer out(bytes);
    SimpleArchive sa;
    sa.setOutput(&out);
    sa.setEncryption(true, c.bits, "secret");
    LogNull log;
    ASSERT_TRUE(sa.writeStartMarker(log) && sa.writeHeader(log) && sa.endArgs(log) &&
                sa.writePasswordCheck(log));
    DataBuffer key;
    sa.deriveKey(key);
    EXPECT_EQ(hexOf(key), c.key);
    ASSERT_EQ(bytes.getSize(), 8u + 6 + 2 + 1 + 16);
    EXPECT_EQ(bytes.getData()[12], 1);     // encrypted
    EXPECT_EQ(bytes.getData()[13], c.code);
    EXPECT_EQ(bytes.getData()[16], 16);    // check length
    DataBuffer check;
    check.append(bytes.getData() + 17, 16);
    EXPECT_EQ(hexOf(check), c.check);
  }
}

TEST_F(SfxArchive, ChunkLayout) {
  std::string text(200000, 'a');
  std::mt19937 rng(9);
  std::string random(1000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  const struct {
    const char* name;
    const std::string* data;
    bool stored;
  } cases[] = {{"plain.txt", &text, false}, {"UPPER.ZIP", &text, true}, {"x.Jpg", &text, true},
               {"noise.bin", &random, true}};
  for (const auto& c : cases) {
    DataBuffer bytes;
    OutputDataBuffer out(bytes);
    SimpleArchive sa;
    sa.setOutput(&out);
    LogNull log;
    ASSERT_TRUE(sa.appendMemory(c.name, reinterpret_cast<const unsigned char*>(c.data->data()),
                                static_cast<uint32_t>(c.data->size()), kTime, 32, nullptr, log));
    const unsigned char* p = bytes.getData();
    size_t head = 4 + 1 + 2 + strlen(c.name) + 8 + 4;
    uint32_t word = p[head] | (p[head + 1] << 8) | (p[head + 2] << 16) |
                    (static_cast<uint32_t>(p[head + 3]) << 24);
    EXPECT_EQ((word & SimpleArchive::kStoredBit) != 0, c.stored) << c.name;
    uint32_t tail = p[bytes.getSize() - 4] | p[bytes.getSize() - 3] | p[bytes.getSize() - 2] |
                    p[bytes.getSize() - 1];
    EXPECT_EQ(tail, 0u);
  }
  // An empty entry is its record and a 0 size word.
  DataBuffer bytes;
  OutputDataBuffer out(bytes);
  SimpleArchive sa;
  sa.setOutput(&out);
  LogNull log;
  ASSERT_TRUE(sa.appendMemory("e", nullptr, 0, kTime, 32, nullptr, log));
  EXPECT_EQ(bytes.getSize(), 4u + 1 + 2 + 1 + 8 + 4 + 4);
}

// Builds a raw stream: signature, header with the given key code, no args,
// then the given record bytes.
void rawStream(unsigned char keyCode, bool encrypted, const std::string& records, DataBuffer& b) {
  OutputDataBuffer out(b);
  SimpleArchive sa;
  sa.setOutput(&out);
  LogNull log;
  sa.writeStartMarker(log);
  unsigned char h[6] = {1, 0, 0, 0, static_cast<unsigned char>(encrypted), keyCode};
  b.append(h, 6);
  b.append("\0\0", 2);
  b.append(records.data(), static_cast<uint32_t>(records.size()));
}

std::string record(unsigned char type, const std::string& name) {
  std::string r = "\x9b\xe5\x27\x6d";
  r += static_cast<char>(type);
  r += static_cast<char>(name.size());
  r += '\0';
  r += name;
  r += std::string(12, '\0');
  return r;
}

std::string word(uint32_t w) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(w >> (8 * i));
  return s;
}

TEST_F(SfxArchive, ReaderRefusals) {
  // Key code 7 reads as 256 bits.
  {
    DataBuffer b;
    rawStream(7, true, "", b);
    _vnMemoryDataSource src;
    src.borrowData(b.getData(), b.getSize());
    SimpleArchive sa;
    sa.setSource(&src);
    LogNull log;
    StringBuffer msg;
    ASSERT_TRUE(sa.findStartMarker(log, nullptr) && sa.readHeader(msg, log, nullptr));
    EXPECT_EQ(sa.keyLength(), 256);
  }
  // Climbing and absolute names are skipped; the next entry is still written.
  std::string records = record(2, "../up") + word(0x80000001) + "u" + word(0) +
                        record(2, "/abs") + word(0x80000001) + "a" + word(0) +
                        record(1, "a/../../d") + record(2, "ok") + word(0x80000002) + "ok" +
                        word(0) + record(0, "").substr(0, 5);
  DataBuffer stream;
  rawStream(0, false, records, stream);
  Extracted r = readAll(stream, "", root / "t");
  EXPECT_EQ(r.entries, 4);
  EXPECT_EQ(readFile(root / "t" / "ok"), "ok");
  EXPECT_FALSE(fs::exists(root / "up") || fs::exists("/abs") || fs::exists(root / "d"));
  // The largest chunk the buffer holds is accepted; one byte more is refused.
  for (uint32_t n : {SimpleArchive::kChunkBufferSize - 1, SimpleArchive::kChunkBufferSize}) {
    std::string big = record(2, "big") + word(SimpleArchive::kStoredBit | n) + std::string(n, 'z') +
                      word(0) + record(0, "").substr(0, 5);
    _vnMemoryDataSource src;
    DataBuffer b;
    rawStream(0, false, big, b);
    src.borrowData(b.getData(), b.getSize());
    SimpleArchive sa;
    sa.setSource(&src);
    LogNull log;
    StringBuffer msg;
    ASSERT_TRUE(sa.findStartMarker(log, nullptr) && sa.readHeader(msg, log, nullptr) &&
                sa.readArgs(log, nullptr));
    std::string out;
    bool isDir = false, skipped = false, done = false;
    bool ok = sa.extractSaToFile((root / "big").string(), out, isDir, skipped, done, nullptr, log);
    EXPECT_EQ(ok, n < SimpleArchive::kChunkBufferSize) << n;
  }
}

}  // namespace
