// PBES1, PBES2 (with the key-wrap id 333), PBEWithMD5AndTripleDES and
// bcrypt: the PBES schemes against openssl enc with keys from hashlib, bcrypt
// against the published test set and Python's crypt module.
#include <gtest/gtest.h>

#include "cipher_test_util.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/bcrypt.h"
#include "crypto/key_wrap.h"
#include "crypto/pbes.h"
#include "crypto/sym_settings.h"

using namespace cipher_test;
using namespace varnok;

namespace {

// The Python program sits in double quotes inside the command, so expr must use single quotes and
// pass binary data or dollar signs as hex. The value of expr goes to sys.stdout.write, so it has
// to be a str; bytes or None raise an error and end the program with a failure.
std::string python(const std::string& expr, bool& ok) {
  const Bytes out = runTool(
      "/usr/bin/python3 -W ignore -c \"import hashlib,sys,crypt;sys.stdout.write(" + expr + ")\"",
      {}, ok);
  return std::string(out.begin(), out.end());
}

}  // namespace

TEST(KdfPbes, Pbes2MatchesOpensslWithHashlibKey) {
  if (!haveTool("openssl version") || !haveTool("/usr/bin/python3 -c 'import hashlib'")) {
    GTEST_SKIP() << "openssl or python3 missing";
  }
  // A fixed seed gives the same salt, IV and text in each run, so a failure can be repeated.
  std::mt19937_64 rng(9);
  DataBuffer salt, iv, in, out, back;
  // 333 bytes is 20 AES blocks and 13 bytes over, so the last block needs 3 bytes of padding and
  // the ciphertext is 336 bytes long.
  const Bytes s = randomBytes(rng, 16), v = randomBytes(rng, 16), pt = randomBytes(rng, 333);
  set(salt, s);
  set(iv, v);
  set(in, pt);
  LogNull log;
  ASSERT_TRUE(
      pbes2Encrypt("hunter2", "sha256", kCipherAes, 256, 128, salt, 2048, iv, in, out, log));
  bool ok = false;
  // The hash, password, count of 2048 and key length of 32 bytes (256 bits) must stay in step with
  // the pbes2Encrypt call above, or the two ciphertexts have nothing in common.
  const std::string key = python(
      "hashlib.pbkdf2_hmac('sha256',b'hunter2',bytes.fromhex('" + toHex(s) + "'),2048,32).hex()",
      ok);
  ASSERT_TRUE(ok);
  // With -K and -iv openssl takes the key and IV as they are and skips its own password
  // derivation. Its default padding is PKCS#7, so a match also proves the padding.
  const Bytes ref = runTool("openssl enc -aes-256-cbc -K " + key + " -iv " + toHex(v), pt, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(hexOf(out), toHex(ref));
  ASSERT_TRUE(
      pbes2Decrypt("hunter2", "sha256", kCipherAes, 256, 128, salt, 2048, iv, out, back, log));
  EXPECT_EQ(hexOf(back), toHex(pt));
  // A wrong password: lenient by default, a failure when strict.
  back.clear();
  // CBC has no authentication tag, so a wrong key can show only in the decrypted data, where the
  // padding may look right by chance. The fixed seed keeps this outcome the same; after a change
  // to the seed or to the order of the draws it has to be checked again.
  EXPECT_FALSE(pbes2Decrypt("hunter3", "sha256", kCipherAes, 256, 128, salt, 2048, iv, out, back,
                            log, true));
  // The strict failure must not hand out half-decrypted data. This works as a test only because
  // back was cleared after the good decryption.
  EXPECT_EQ(back.getSize(), 0u);
  // Invalid cipher ids.
  TextLog tl;
  // A TextLog stands in for the LogNull here because the message is part of what is checked.
  EXPECT_FALSE(pbes2Encrypt("x", "sha1", kCipherPbes1, 128, 128, salt, 1, iv, in, out, tl));
  EXPECT_NE(tl.errors.find("Encryption algorithm ID is invalid for PBES2 encrypt"),
            std::string::npos);
}

TEST(KdfPbes, Pbes2KeyWrapId333) {
  DataBuffer salt, key, wrapped, back, kek;
  set(salt, ascii("saltsalt"));
  set(key, Bytes(16, 0x33));
  LogNull log;
  // This overload takes no IV and no block size, since AES key wrap starts from a constant of its
  // own. The input is itself a key, 16 bytes long.
  ASSERT_TRUE(pbes2Encrypt("pw", "sha256", kCipherAesKeyWrap, 128, salt, 1000, key, wrapped, log));
  // Key wrap adds one 8-byte check block, so 16 bytes become 24.
  EXPECT_EQ(wrapped.getSize(), 24u);
  ASSERT_TRUE(pbes2Decrypt("pw", "sha256", kCipherAesKeyWrap, 128, salt, 1000, wrapped, back, log));
  EXPECT_EQ(hexOf(back), hexOf(key));
  // Unwrapping verifies that check block, so a wrong password fails here without the strict
  // argument that the CBC case needs.
  EXPECT_FALSE(
      pbes2Decrypt("px", "sha256", kCipherAesKeyWrap, 128, salt, 1000, wrapped, back, log));
}

TEST(KdfPbes, Pbes1DesAndRc2) {
  // Single DES may live in openssl's legacy provider, so the probe runs a real encryption with it
  // instead of asking for the version. When it fails, only the comparison with openssl is left
  // out; the round trip below still runs.
  const bool legacy = haveTool(
      "echo | openssl enc -des-cbc -K 0000000000000000 -iv 0000000000000000 -provider legacy "
      "-provider default");
  DataBuffer salt, in, out, back;
  set(salt, hex("78578e5a5d63cb06"));
  set(in, ascii("PBES1 protects this text"));
  TextLog log;
  // No IV is passed because PBES1 takes it from the derived bytes along with the key. The text is
  // 24 bytes, exactly three DES blocks, so padding adds a whole fourth block.
  ASSERT_TRUE(pbes1Encrypt("password", "md5", kCipherDes, 64, salt, 1000, in, out, log));
  ASSERT_TRUE(pbes1Decrypt("password", "md5", kCipherDes, 64, salt, 1000, out, back, log));
  EXPECT_EQ(hexOf(back), hexOf(in));
  if (legacy && haveTool("/usr/bin/python3 -c 'import hashlib'")) {
    bool ok = false;
    // This is PBKDF1 written out: the hash of password and salt is iteration 1, and the list runs
    // 999 more, which makes the 1000 of the call above. The last list element is the result.
    const std::string dk = python(
        "(lambda t:[t:=hashlib.md5(t).digest() for i in range(999)][-1])(hashlib.md5(b'password'+"
        "bytes.fromhex('78578e5a5d63cb06')).digest()).hex()",
        ok);
    ASSERT_TRUE(ok);
    // The MD5 result is 32 hex digits: the first 16 are the 8-byte DES key, the next 16 the 8-byte
    // IV.
    const Bytes ref = runTool("openssl enc -des-cbc -provider legacy -provider default -K " +
                                  dk.substr(0, 16) + " -iv " + dk.substr(16, 16),
                              ascii("PBES1 protects this text"), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(hexOf(out), toHex(ref));
  }
  // Any other cipher id falls back to RC2.
  DataBuffer rc2, aes;
  ASSERT_TRUE(pbes1Encrypt("password", "sha1", kCipherRc2, 64, salt, 10, in, rc2, log));
  // Password, hash, salt and count equal those of the RC2 call, so the cipher id is the only
  // difference and the outputs can be compared byte for byte.
  ASSERT_TRUE(pbes1Encrypt("password", "sha1", kCipherAes, 64, salt, 10, in, aes, log));
  EXPECT_EQ(hexOf(aes), hexOf(rc2));
  EXPECT_NE(log.infos.find("Using RC2.  Underlying decryption algorithm for PBES1 must be either "
                           "DES or RC2."),
            std::string::npos);
}

TEST(KdfPbes, PbeWithMd5AndTripleDes) {
  DataBuffer salt, in, out, back;
  set(salt, hex("0102030405060708"));
  set(in, ascii("keystore entry"));
  TextLog log;
  // One function works in both directions: true as the first argument encrypts, false decrypts.
  ASSERT_TRUE(PBEWithMD5AndTripleDES_decrypt(true, "changeit", salt, 20, in, out, log));
  ASSERT_TRUE(PBEWithMD5AndTripleDES_decrypt(false, "changeit", salt, 20, out, back, log));
  EXPECT_EQ(hexOf(back), hexOf(in));
  if (haveTool("openssl version") && haveTool("/usr/bin/python3 -c 'import hashlib'")) {
    // Key and IV by the definition; equal halves are first rewritten as
    // (b3, b0, b1, b3).
    for (const char* s : {"0102030405060708", "0a0b0c0d0a0b0c0d"}) {
      set(salt, hex(s));
      DataBuffer ct;
      ASSERT_TRUE(PBEWithMD5AndTripleDES_decrypt(true, "changeit", salt, 20, in, ct, log));
      // The first salt has different halves and stays as it is. The second, 0a0b0c0d twice,
      // becomes 0d0a0b0d 0a0b0c0d. Without the rewrite both halves would hash to the same 16
      // bytes, and key and IV would repeat each other.
      const std::string fixed = std::string(s).substr(0, 8) == std::string(s).substr(8, 8)
                                    ? std::string(s).substr(6, 2) + std::string(s).substr(0, 4) +
                                          std::string(s).substr(6, 2) + std::string(s).substr(8)
                                    : std::string(s);
      bool ok = false;
      // Each 4-byte half of the salt is hashed on its own: 20 rounds of MD5 over the previous
      // value followed by the password. The two 16-byte results are joined to 32 bytes.
      const std::string km = python(
          "''.join((lambda h:[h:=hashlib.md5(h+b'changeit').digest() for i in range(20)][-1])("
          "bytes.fromhex('" +
              fixed + "')[k:k+4]).hex() for k in (0,4))",
          ok);
      ASSERT_TRUE(ok);
      // Of the 64 hex digits, 48 make the 24-byte Triple DES key and the last 16 the IV.
      const Bytes ref =
          runTool("openssl enc -des-ede3-cbc -K " + km.substr(0, 48) + " -iv " + km.substr(48, 16),
                  ascii("keystore entry"), ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(hexOf(ct), toHex(ref)) << s;
    }
  }
  set(salt, hex("01020304"));
  EXPECT_FALSE(PBEWithMD5AndTripleDES_decrypt(true, "changeit", salt, 20, in, out, log));
  EXPECT_NE(log.errors.find("Salt must be 8 bytes."), std::string::npos);
}

TEST(KdfBcrypt, PublishedTestSet) {
  const struct {
    const char* pw;
    const char* salt;
    const char* hash;
  } cases[] = {
      {"", "$2a$06$DCq7YPn5Rq63x1Lad4cll.",
       "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s."},
      {"a", "$2a$06$m0CrhHm10qJ3lXRY.5zDGO",
       "$2a$06$m0CrhHm10qJ3lXRY.5zDGO3rS2KdeeWLuGmsfGlMfOxih58VYVfxe"},
      {"abc", "$2a$06$If6bvum7DFjUnE9p2uDeDu",
       "$2a$06$If6bvum7DFjUnE9p2uDeDu0YHzrHM6tf.iqN8.yx.jNN1ILEf7h0i"},
      {"abcdefghijklmnopqrstuvwxyz", "$2a$06$.rCVZVOThsIa97pEDOxvGu",
       "$2a$06$.rCVZVOThsIa97pEDOxvGuRRgzG64bvtJ0938xuqzv18d3ZpQhstC"},
      {"~!@#$%^&*()      ~!@#$%^&*()PNBFRD", "$2a$06$fPIsBO8qRqkjj273rfaOI.",
       "$2a$06$fPIsBO8qRqkjj273rfaOI.HtSV9jLDpTbZn782DC6/t7qT67P6FfO"},
  };
  // One object hashes all cases in turn, so state left over from one password would spoil the
  // next.
  _vnBcrypt b;
  for (const auto& c : cases) {
    StringBuffer out;
    LogNull log;
    ASSERT_TRUE(b.bcryptWithSalt(c.pw, c.salt, out, log)) << c.pw;
    EXPECT_STREQ(out.getString(), c.hash);
    // The whole hash also serves as the salt text.
    StringBuffer again;
    // A hash is the 29-character salt text followed by 31 characters of digest. It can serve as
    // the salt because the digest part has no influence on the result, which is how a stored hash
    // is verified.
    ASSERT_TRUE(b.bcryptWithSalt(c.pw, c.hash, again, log));
    EXPECT_STREQ(again.getString(), c.hash);
  }
}

TEST(KdfBcrypt, MatchesPythonCrypt) {
  bool ok = false;
  // This probe hashes with the lowest cost and a salt of 22 dots. If crypt lacks bcrypt it yields
  // no string, the write fails, and the test is skipped. The salt travels as hex because a shell
  // would expand its dollar signs.
  python("crypt.crypt('a',bytes.fromhex('" + toHex(ascii("$2b$04$......................")) +
             "').decode())",
         ok);
  if (!ok) GTEST_SKIP() << "python3 crypt with bcrypt not available";
  std::mt19937_64 rng(31337);
  const std::string long80(80, 'x');
  // The lengths surround bcrypt's limit of 72 key bytes: 71 leaves room for just the terminating
  // zero, 72 leaves none, and 80 is cut. The empty and the non-ASCII password cover the other
  // edges.
  const std::string pws[] = {
      "correct horse", "", long80, std::string(71, 'y'), std::string(72, 'z'), "\xc3\xa9t\xc3\xa9"};
  for (const char* version : {"$2a$", "$2b$"}) {
    _vnBcrypt b;
    b.setVersion2b(std::string(version) == "$2b$");
    for (const auto& pw : pws) {
      StringBuffer salt, mine;
      LogNull log;
      // A cost of 4 or 5 means 16 or 32 rounds of key setup, which keeps the test quick while
      // still varying the cost.
      ASSERT_TRUE(b.genSalt(4 + static_cast<int>(rng() % 2), salt, log));
      // The version set on the object decides the prefix that genSalt writes; bcryptWithSalt then
      // gets it as part of the salt text.
      ASSERT_EQ(std::string(salt.getString()).substr(0, 4), version);
      ASSERT_TRUE(b.bcryptWithSalt(pw.c_str(), salt.getString(), mine, log));
      std::string pwHex = toHex(ascii(pw));
      const std::string ref =
          python("crypt.crypt(bytes.fromhex('" + pwHex + "').decode('utf-8'),bytes.fromhex('" +
                     toHex(ascii(salt.getString())) + "').decode())",
                 ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(mine.getString(), ref) << version << " length " << pw.size();
    }
  }
}

TEST(KdfBcrypt, SaltErrors) {
  const struct {
    const char* salt;
    const char* error;
  } cases[] = {
      {"$2a$", "salt is too short."},
      {"$3a$06$abcdefghijklmnopqrstuv", "The salt version is invalid.  Must begin with $2"},
      {"$2x$06$abcdefghijklmnopqrstuv",
       "The salt revision version is invalid.  Must equal 'a' or 'b'"},
      {"$2a$6$abcdefghijklmnopqrstuvw", "The number of rounds is missing."},
      {"$2a$06$abcdefghij", "salt is too short.."},
      {"$2a$03$abcdefghijklmnopqrstuv", "Number of rounds must be between 4 and 31 inclusive."},
      {"$2a$32$abcdefghijklmnopqrstuv", "Number of rounds must be between 4 and 31 inclusive."},
      {"$2a$06$abcdefghijklmnopqrst!v", "Salt must be 16 bytes."},
  };
  _vnBcrypt b;
  // The rows follow the salt text from front to back: version, revision, the dollar sign after a
  // two-digit cost, length, cost range, and last the 22 characters, where '!' lies outside
  // bcrypt's base64 alphabet.
  for (const auto& c : cases) {
    StringBuffer out;
    TextLog log;
    EXPECT_FALSE(b.bcryptWithSalt("pw", c.salt, out, log)) << c.salt;
    // The expected text is searched for as a substring, and the two messages for a short salt
    // differ only in their final dots.
    EXPECT_NE(log.errors.find(c.error), std::string::npos) << c.salt << ": " << log.errors;
    EXPECT_EQ(out.getSize(), 0u);
  }
  StringBuffer h;
  LogNull log;
  // bcryptHash is given no salt, so the result has no fixed value and only its form is tested: 7
  // characters of prefix, 22 of salt and 31 of digest make 60. The cost is written with two
  // digits, as 04.
  ASSERT_TRUE(b.bcryptHash("pw", 4, h, log));
  EXPECT_EQ(std::string(h.getString()).size(), 60u);
  EXPECT_EQ(std::string(h.getString()).substr(0, 7), "$2a$04$");
}

TEST(KdfBcrypt, BcryptPbkdf) {
  DataBuffer out;
  LogNull log;
  const Bytes pw = ascii("password"), salt = ascii("salt");
  // bcryptPbkdf is static and uses none of the object's settings. Here it runs 4 rounds for 32
  // bytes of output.
  ASSERT_TRUE(
      _vnBcrypt::bcryptPbkdf(pw.data(), pw.size(), salt.data(), salt.size(), 4, 32, out, log));
  EXPECT_EQ(hexOf(out), "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9");
  DataBuffer none;
  // Zero rounds are refused, and so is an empty password in the next call. Both share one buffer,
  // which must still be empty at the end.
  EXPECT_FALSE(
      _vnBcrypt::bcryptPbkdf(pw.data(), pw.size(), salt.data(), salt.size(), 0, 32, none, log));
  EXPECT_FALSE(_vnBcrypt::bcryptPbkdf(pw.data(), 0, salt.data(), salt.size(), 4, 32, none, log));
  EXPECT_EQ(none.getSize(), 0u);
}
