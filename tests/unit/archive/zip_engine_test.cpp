// The ZIP engine's building blocks: record parsing, the code page of names,
// the safe extraction path, and the two entry encryptions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/cls_zip.h"
#include "archive/cls_zip_entry.h"
#include "archive/zip_crypt.h"
#include "archive/zip_extract.h"
#include "archive/zip_reader.h"
#include "archive/zip_records.h"
#include "archive/zip_system.h"
#include "core/log_base.h"
#include "crypto/aes.h"
#include "crypto/hash_ids.h"
#include "crypto/pbkdf.h"
#include "fileio/memory_data.h"

using namespace varnok;
using namespace varnok::zipfmt;

TEST(ZipNames, CodePageGuess) {
  struct Case {
    int given;
    std::vector<unsigned char> name;
    int expected;
  };
  const Case cases[] = {
      {437, {0x8E, 0x61}, 858},   // a byte only 858 has a letter for
      {437, {0xC3, 0xA9}, 65001}, // valid UTF-8
      {850, {0xC4}, 1252},        // not UTF-8: Windows Latin
      {850, {0xE4}, 850},         // a byte of no class
      {1252, {0xE4}, 1252},       // no guessing for other code pages
      {437, {'a', 'b'}, 437},     // ASCII keeps the given one
      {437, {0xA0, 0xA2}, 858},
  };
  for (const auto& c : cases)
    EXPECT_EQ(guessNameCodePage(c.given, c.name.data(), static_cast<uint32_t>(c.name.size())),
              c.expected);
}

TEST(ZipPaths, HostileNamesNeverLeaveTheBase) {
  const char* refused[] = {"../x", "a/../../x", "..\\x", "a\\..\\x", "C:..\\x", "..", "a/..",
                           "./../x", "C:\\..\\x"};
  std::string out;
  for (const char* n : refused) EXPECT_FALSE(zipSafeOutputPath("/base", n, false, out)) << n;
  struct Ok {
    const char* name;
    bool discard;
    const char* path;
  };
  const Ok ok[] = {{"a/b.txt", false, "/base/a/b.txt"},   {"/abs/x", false, "/base/abs/x"},
                   {"C:\\w\\x", false, "/base/w/x"},      {"a\\b\\c", true, "/base/c"},
                   {"./a//b", false, "/base/a/b"},        {"...", false, "/base/..."}};
  for (const auto& c : ok) {
    ASSERT_TRUE(zipSafeOutputPath("/base", c.name, c.discard, out)) << c.name;
    EXPECT_EQ(out, c.path);
  }
}

TEST(ZipRecords, EndRecordRules) {
  // Entries-on-this-disk 0 with total 3 gives 3 entries.
  unsigned char end[22] = {0x50, 0x4b, 0x05, 0x06};
  wr16(end + 10, 3);
  EndRecordLocation loc;
  bool usedTotal = false;
  readEndRecord(end, nullptr, loc, usedTotal);
  EXPECT_EQ(loc.numEntries, 3u);
  EXPECT_TRUE(usedTotal);
  // A 22-byte image of an empty end record opens with no entries.
  unsigned char empty[22] = {0x50, 0x4b, 0x05, 0x06};
  MemoryData img;
  img.ownsMemory = false;
  img.setMemory(empty, sizeof(empty));
  ZipSystem* zs = new ZipSystem();
  zs->incRefCount();
  DataBuffer comment;
  LogNull log;
  EXPECT_TRUE(zipOpenFromMemData(*zs, img, 1, loc, comment, log));
  EXPECT_EQ(zs->getNumEntries(), 0u);
  img.setMemory(empty, 15);
  EXPECT_FALSE(zipLocateCentralDirectory(img, loc, comment, log));
  zs->decRefCount();
}

TEST(ZipRecords, Zip64FieldSuppliesOnlyAllOnesValues) {
  ZipCentralDirHeader h;
  h.rawCompressedSize = kAll32;
  h.rawUncompressedSize = kAll32;
  h.rawLocalHeaderOffset = 7;
  h.localHeaderOffset = 7;
  unsigned char extra[12];
  wr16(extra, 1);
  wr16(extra + 2, 8);
  wr64(extra + 4, 5000000000ull);
  CentralExtras ex;
  parseCentralExtras(extra, sizeof(extra), h, ex);
  EXPECT_EQ(h.uncompressedSize, 5000000000ull);
  EXPECT_EQ(h.compressedSize, 0u);  // no 8 bytes left for it
  EXPECT_EQ(h.localHeaderOffset, 7u);
}

TEST(ZipCrypt, TraditionalHeaderCheckByte) {
  const unsigned char pwd[] = "pass";
  PwdProtect writer;
  unsigned char head[12];
  writer.makeHeader(pwd, 4, 0xA1B2C3D4, head);
  PwdProtect reader;
  reader.initKeys(pwd, 4);
  EXPECT_TRUE(reader.checkHeader(head, 0, 0xA1B2C3D4, false));
  // With a data descriptor the time's high byte is compared instead.
  PwdProtect r2;
  r2.initKeys(pwd, 4);
  EXPECT_TRUE(r2.checkHeader(head, 0xA100, 0, true));
  // The keys stand where the data starts: what the writer encrypts next, the
  // reader decrypts.
  unsigned char data[5] = {'h', 'e', 'l', 'l', 'o'};
  writer.encryptBytes(data, 5);
  reader.decryptBytes(data, 5);
  EXPECT_EQ(std::memcmp(data, "hello", 5), 0);
}

TEST(ZipCrypt, AesKeyStreamStartsAtCounterOne) {
  const unsigned char pwd[] = "password";
  unsigned char salt[16];
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<unsigned char>(i * 17);
  LogNull log;
  for (int strength = 1; strength <= 3; ++strength) {
    uint32_t keyLen = 8u + 8u * static_cast<uint32_t>(strength);
    unsigned char derived[66];
    ASSERT_TRUE(pbkdf2Raw(kHashSha1, pwd, 8, salt, WinZipAes::saltLen(strength), 1000, derived,
                          2 * keyLen + 2));
    AesKey key;
    ASSERT_TRUE(key.setKey(derived, keyLen));
    unsigned char counter[16] = {1}, expected[16];
    key.encryptBlock(counter, expected);
    WinZipAes whole, pieces;
    unsigned char v1[2], v2[2];
    ASSERT_TRUE(whole.init(strength, pwd, 8, salt, v1, log));
    ASSERT_TRUE(pieces.init(strength, pwd, 8, salt, v2, log));
    EXPECT_EQ(v1[0], derived[2 * keyLen]);
    EXPECT_EQ(v1[1], derived[2 * keyLen + 1]);
    std::vector<unsigned char> a(100, 0), b(100, 0);
    whole.encodeInPlace(a.data(), 100, &log);
    for (size_t i = 0; i < 100; i += 7) pieces.encodeInPlace(b.data() + i, i + 7 > 100 ? 100 - static_cast<uint32_t>(i) : 7, &log);
    EXPECT_EQ(std::memcmp(a.data(), expected, 16), 0);
    EXPECT_EQ(a, b);
    unsigned char m1[10], m2[10];
    whole.mac(m1);
    pieces.mac(m2);
    EXPECT_EQ(std::memcmp(m1, m2, 10), 0);
  }
  WinZipAes tooLong;
  std::vector<unsigned char> p129(129, 'x');
  unsigned char v[2];
  EXPECT_FALSE(tooLong.init(1, p129.data(), 129, salt, v, log));
  EXPECT_TRUE(tooLong.init(1, p129.data(), 128, salt, v, log));
}

TEST(ZipSystem, NoCompressExtensionsAndIds) {
  ZipSystem* zs = new ZipSystem();
  zs->incRefCount();
  zs->addNoCompressExt(" .PNG ");
  EXPECT_TRUE(zs->isNoCompressExt("Png"));
  EXPECT_TRUE(zs->isNoCompressExt("jpg"));
  EXPECT_FALSE(zs->isNoCompressExt("tar.gz"));  // looked up as "targz"
  zs->removeNoCompressExt("*");
  EXPECT_FALSE(zs->isNoCompressExt("jpg"));
  ZipEntryData* a = zs->createDataEntry(1, "a", "x", 1, false);
  ZipEntryData* b = zs->createDataEntry(1, "b\\c", "y", 1, false);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->entryId(), b->entryId());
  StringBuffer name;
  b->getFileName(name);
  EXPECT_STREQ(name.getString(), "b/c");
  zs->decRefCount();
}

// The public objects release what they hold (the sanitizer build checks for
// leaks): a Zip, its entries, a temporary Zip and an XML listing.
TEST(ZipObjects, RoundTripInMemory) {
  ClsZip* zip = ClsZip::createNewCls();
  ASSERT_NE(zip, nullptr);
  XString name, text, path;
  name.setFromUtf8("dir/a.txt");
  text.setFromUtf8("contents of a");
  ClsZipEntry* added = zip->AppendString(name, text);
  ASSERT_NE(added, nullptr);
  DataBuffer archive;
  ASSERT_TRUE(zip->WriteToMemory(archive));
  ClsZip* other = ClsZip::createNewCls();
  ASSERT_TRUE(other->OpenFromMemory(archive));
  ClsZipEntry* e = other->GetEntryByName(name);
  ASSERT_NE(e, nullptr);
  DataBuffer plain;
  ASSERT_TRUE(e->Inflate(plain));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.getData()), plain.getSize()),
            "contents of a");
  XString xml;
  EXPECT_TRUE(other->GetDirectoryAsXML(xml));
  path.setFromUtf8("/nonexistent/x.zip");
  EXPECT_FALSE(other->IsPasswordProtected(path));
  EXPECT_TRUE(other->DeleteEntry(e));
  XString fileName;
  e->get_FileName(fileName);
  EXPECT_TRUE(fileName.isEmpty());
  e->decRefCount();
  other->decRefCount();
  added->decRefCount();
  zip->decRefCount();
}
