// AES key wrap (RFC 3394 and Wycheproof), the AES helpers, key material from
// passwords (checked against hashlib and base64), the random-byte buffer
// forms and UUIDs.
#include <gtest/gtest.h>

#include <set>

#include "cipher_test_util.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/aes_helpers.h"
#include "crypto/key_material.h"
#include "crypto/key_wrap.h"
#include "crypto/random.h"
#include "crypto/sym_settings.h"

using namespace cipher_test;
using namespace varnok;

// Exercises the helper layer that works on DataBuffer objects: key wrap, password key material,
// AES with a ready key or password, AES-GCM, random bytes and UUIDs. Results are compared with
// fixed values, with Wycheproof cases or, if the tool is installed, with openssl output. Failure
// paths matter as much as results: the tests check the return value and often also the logged text
// or that the output buffer is empty. TextLog collects errors for such searches, while LogNull is
// passed where the text is not examined.
TEST(CipherKeyWrap, Rfc3394Vectors) {
  const struct {
    const char* kek;
    const char* key;
    const char* wrapped;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "96778b25ae6ca435f92b5b97c050aed2468ab8a17ad84e5d"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617",
       "00112233445566778899aabbccddeeff0001020304050607",
       "031d33264e15d33268f24ec260743edce1c6c7ddee725a936ba814915c6762d2"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff0001020304050607",
       "a8f9bc1612c68b3ff6e6f4fbe30e71e4769c8b80a32cb8958cd5d17d6b254da1"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f",
       "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
  };
  for (const auto& c : cases) {
    DataBuffer kek, key, out, back;
    set(kek, hex(c.kek));
    set(key, hex(c.key));
    LogNull log;
    ASSERT_TRUE(aesKeyWrap(kek, key, out, log));
    EXPECT_EQ(hexOf(out), c.wrapped);
    ASSERT_TRUE(aesKeyUnwrap(kek, out, back, log));
    EXPECT_EQ(hexOf(back), c.key);
  }
}

TEST(CipherKeyWrap, ErrorsAndWrongKek) {
  DataBuffer kek, other, key, out;
  set(kek, Bytes(16, 1));
  set(other, Bytes(16, 2));
  TextLog log;
  // Zero is a multiple of 8 but is refused as well, so the length rule has a lower bound in
  // addition to the multiple.
  for (size_t n : {0, 7, 12}) {
    set(key, Bytes(n, 5));
    EXPECT_FALSE(aesKeyWrap(kek, key, out, log)) << n;
  }
  // The log gathers text over the whole loop, so this shows that at least one of the three lengths
  // produced the message.
  EXPECT_NE(log.errors.find("Key data must be a multiple of 8 bytes in length."),
            std::string::npos);
  set(key, Bytes(16, 5));
  ASSERT_TRUE(aesKeyWrap(kek, key, out, log));
  // Wrapping adds one 8-byte block for the integrity value: 16 + 8 = 24.
  EXPECT_EQ(out.getSize(), 24u);
  DataBuffer back;
  // Cleared so that the search below sees only what the unwrap logs.
  log.errors.clear();
  EXPECT_FALSE(aesKeyUnwrap(other, out, back, log));
  // A wrong KEK shows up when the recovered integrity value does not match. The bytes unwrapped by
  // then must not reach the caller.
  EXPECT_EQ(back.getSize(), 0u);
  EXPECT_NE(log.errors.find("KEK is not the correct key."), std::string::npos);
  set(key, Bytes(8, 5));  // unwrap wants at least 16 bytes
  EXPECT_FALSE(aesKeyUnwrap(kek, key, back, log));
}

TEST(CipherKeyWrap, Wycheproof) {
  bool found = false;
  const auto cases = loadWycheproof("aes_wrap_test.json", {"key", "msg", "ct"}, found);
  ASSERT_TRUE(found) << "missing file in " << vectorsDir();
  for (const auto& c : cases) {
    DataBuffer kek, msg, ct, out, back;
    set(kek, hex(c.fields[0]));
    set(msg, hex(c.fields[1]));
    set(ct, hex(c.fields[2]));
    LogNull log;
    // Both directions run before the verdict is looked at, since a valid case needs both and an
    // invalid one is judged by unwrap alone.
    const bool unwrapped = aesKeyUnwrap(kek, ct, back, log);
    const bool wrapped = aesKeyWrap(kek, msg, out, log);
    // An 8-byte message wraps to 16 bytes, the shortest input unwrap takes, and has to work
    // although it is only marked acceptable. Other acceptable cases are left unjudged.
    if (c.result == "valid" || (c.result == "acceptable" && msg.getSize() == 8)) {
      EXPECT_TRUE(unwrapped && wrapped) << c.tcId;
      EXPECT_EQ(hexOf(back), c.fields[1]) << c.tcId;
      EXPECT_EQ(hexOf(out), c.fields[2]) << c.tcId;
    } else if (c.result == "invalid") {
      // Either outcome passes: unwrap refuses the input, or it yields something other than the
      // listed message.
      EXPECT_FALSE(unwrapped && hexOf(back) == c.fields[1]) << c.tcId;
    }
  }
}

TEST(CipherHelpers, KeyMaterialMatchesHashlib) {
  const struct {
    Bytes pw;
    const char* want;
  } cases[] = {
      {ascii("secret"), "5ebfb5c0c44aa8983c4b9fd41c0a92ba7a82707d335e685b5f4d68400ad42358"},
      {{}, "d41d8cd98f00b204e9800998ecf8427ed41d8cd98f00b204e9800998ecf8427e"},
  };
  // An empty password is accepted too: length 0 still produces 32 bytes, and its two 16-byte
  // halves are equal.
  for (const auto& c : cases) {
    DataBuffer out;
    ASSERT_TRUE(keyMaterialFromBytes(c.pw.data(), static_cast<uint32_t>(c.pw.size()), out));
    EXPECT_EQ(hexOf(out), c.want);
  }
  Bytes all(200);
  // The values 0 to 199 include a zero byte at the front and bytes above 0x7f, so the result
  // depends on the length passed and not on a terminator or on text rules.
  for (int i = 0; i < 200; ++i) all[i] = static_cast<uint8_t>(i);
  DataBuffer out;
  ASSERT_TRUE(keyMaterialFromBytes(all.data(), 200, out));
  EXPECT_EQ(hexOf(out), "fb7001d34b8e82c9b579be5005d5b0a5f3192b96f4794e3e51edf6c163eb6553");
  // A password text goes through its charset first.
  const struct {
    const char* charset;
    const char* want;
  } charsets[] = {
      {"utf-8", "66ddcd97cfdeabb2f6fb8a999b4bc76f3370cad1f61676442daafbdd70493551"},
      {"windows-1252", "3406877694691ddd1dfb0aca54681407a6c9e944366294b4fe27452bb46ef8c7"}};
  for (const auto& c : charsets) {
    XString pw;
    // One letter, two encodings: it is the bytes c3 a9 in utf-8 but the single byte e9 in
    // windows-1252. The same password therefore gives different key material under each charset.
    pw.appendUtf8("\xc3\xa9");
    DataBuffer km;
    ASSERT_TRUE(keyMaterialFromPassword(pw, c.charset, km));
    EXPECT_EQ(hexOf(km), c.want) << c.charset;
  }
  _vnSymSettings s;
  ASSERT_TRUE(s.setKeyFromPassword("secret"));
  // Same value as the "secret" row above, so the settings object and the free function have to
  // stay in step. Changing one alone breaks this line.
  EXPECT_EQ(hexOf(s.m_key), "5ebfb5c0c44aa8983c4b9fd41c0a92ba7a82707d335e685b5f4d68400ad42358");
}

TEST(CipherHelpers, AesWithKeyRoundTripsAndMatchesOpenssl) {
  DataBuffer key, ct, back;
  set(key, Bytes(32, 0x42));
  LogNull log;
  const Bytes pt = ascii("the secret kept in memory");
  ASSERT_TRUE(
      aesEncryptWithKey(256, nullptr, key, pt.data(), static_cast<uint32_t>(pt.size()), ct, log));
  // The text is 25 bytes, and padding fills it up to the next 16-byte boundary, 32.
  EXPECT_EQ(ct.getSize(), 32u);
  ASSERT_TRUE(aesDecryptWithKey(256, nullptr, key, ct.getData(), ct.getSize(), back, log));
  EXPECT_EQ(std::string(back.getData(), back.getData() + back.getSize()),
            "the secret kept in memory");
  // n = 0 succeeds and empties the output; null bytes fail.
  EXPECT_TRUE(aesEncryptWithKey(256, nullptr, key, nullptr, 0, ct, log));
  // ct still held 32 bytes from the first call, so the output is replaced and not appended to.
  EXPECT_EQ(ct.getSize(), 0u);
  EXPECT_FALSE(aesEncryptWithKey(256, nullptr, key, nullptr, 5, ct, log));
  // A machine without openssl skips just this block; the rest of the test still runs.
  if (haveTool("openssl version")) {
    bool ok = false;
    // The reference is CBC with the given IV and openssl's default padding. Equality means the
    // helper, which takes no IV argument, produces that exact format, so changing its mode, IV or
    // padding would make earlier ciphertexts unreadable.
    const Bytes ref = runTool("openssl enc -aes-256-cbc -K " + toHex(Bytes(32, 0x42)) +
                                  " -iv 00000000000000000000000000000000",
                              pt, ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(
        aesEncryptWithKey(256, nullptr, key, pt.data(), static_cast<uint32_t>(pt.size()), ct, log));
    EXPECT_EQ(hexOf(ct), toHex(ref));
  }
  // With a password the key is its key material.
  ASSERT_TRUE(aesEncryptWithKey(128, "pw", key, pt.data(), 5, ct, log));
  ASSERT_TRUE(aesDecryptWithKey(128, "pw", key, ct.getData(), ct.getSize(), back, log));
  EXPECT_EQ(back.getSize(), 5u);
}

TEST(CipherHelpers, AesGcm) {
  DataBuffer key, iv, aad, pt, ct, tag, back;
  set(key, hex("feffe9928665731c6d6a8f9467308308"));
  set(iv, hex("cafebabefacedbaddecaf888"));
  set(aad, hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"));
  set(pt, hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
              "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39"));
  TextLog log;
  ASSERT_TRUE(aesGcmEncrypt(key, iv, aad, pt, ct, tag, log));
  EXPECT_EQ(hexOf(tag), "5bc94fbc3221a5db94fae95ae7121a47");
  ASSERT_TRUE(aesGcmDecrypt(key, iv, aad, ct, tag, back, log));
  EXPECT_EQ(hexOf(back), hexOf(pt));
  // Flipping a single bit is enough, because the tag must match in full.
  tag.getData()[0] ^= 0x80;
  EXPECT_FALSE(aesGcmDecrypt(key, iv, aad, ct, tag, back, log));
  // back held the plaintext from the successful call, so this proves that a failed check clears
  // old content as well as withholding new.
  EXPECT_EQ(back.getSize(), 0u);
  EXPECT_NE(log.errors.find("AES GCM decrypt finalize failed."), std::string::npos);
  DataBuffer empty;
  // A missing tag must be an error of its own and never count as nothing to check.
  EXPECT_FALSE(aesGcmDecrypt(key, iv, aad, ct, empty, back, log));
  EXPECT_NE(log.errors.find("Expected auth tag is empty."), std::string::npos);
}

TEST(PrngBuffers, AppendFormsAndUuids) {
  DataBuffer d;
  d.append("ab", 2);
  EXPECT_TRUE(appendRandomBytes(0, d));
  // A negative count fails and adds nothing, as the total of 2 + 30 = 32 below confirms.
  EXPECT_FALSE(appendRandomBytes(-1, d));
  EXPECT_TRUE(appendRandomBytes(30, d));
  EXPECT_EQ(d.getSize(), 32u);
  // The bytes already in the buffer stay in front of the random ones.
  EXPECT_EQ(d.getData()[0], 'a');
  LogNull log;
  DataBuffer nz;
  ASSERT_TRUE(appendRandomNonZeroBytes(4099, nz, log));
  // Plain random data of this length would hold about 4099 / 256 = 16 zero bytes. They have to be
  // replaced, not dropped, or the size would come out short.
  ASSERT_EQ(nz.getSize(), 4099u);
  for (uint32_t i = 0; i < nz.getSize(); ++i) ASSERT_NE(nz.getData()[i], 0) << i;

  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    StringBuffer sb;
    ASSERT_TRUE(generateUuid(sb));
    const std::string u = sb.getString();
    ASSERT_EQ(u.size(), 36u);
    // The layout is 8-4-4-4-12 hex digits, so the dashes sit at 8, 13, 18 and 23, and 32 digits
    // plus 4 dashes make 36.
    for (size_t p : {8, 13, 18, 23}) ASSERT_EQ(u[p], '-');
    ASSERT_EQ(u[14], '4');                                          // version
    ASSERT_NE(std::string("89ab").find(u[19]), std::string::npos);  // variant 10
    for (char ch : u)
      ASSERT_TRUE(ch == '-' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
    seen.insert(u);
  }
  // A repeated UUID would collapse in the set and leave fewer than 200 entries.
  EXPECT_EQ(seen.size(), 200u);
}
