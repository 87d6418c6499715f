// The PKCS#12 key derivation against openssl's PKCS12KDF (openssl kdf, given the
// password as BMPString bytes with terminator), and
// the PKCS#12 PBE ciphers: password forms, round trips and wrong passwords.
#include <gtest/gtest.h>

#include <string>

#include "cipher_test_util.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/pkcs12_kdf.h"
#include "crypto/sym_settings.h"

using namespace cipher_test;
using namespace varnok;

namespace {

// Clearing first makes this a replacement, since append alone would add to what the buffer already
// holds.
void setBytes(DataBuffer& d, const Bytes& b) {
  d.clear();
  d.append(b.data(), static_cast<uint32_t>(b.size()));
}

// The derivation has two steps: the password text becomes BMPString bytes, then these are hashed
// with the salt. cut and nullForm affect only the first step, the remaining arguments only the
// second.
std::string derive(const char* pw, bool cut, bool nullForm, const char* saltHex, int iter,
                   int hashId, int id, uint32_t n) {
  DataBuffer pwb, out, salt;
  setBytes(salt, hex(saltHex));
  EXPECT_TRUE(pkcs12PasswordBytes(pw, cut, nullForm, pwb));
  EXPECT_TRUE(pkcs12DeriveKey(pwb, salt, id, iter, hashId, n, out));
  return toHex(out.getData(), out.getSize());
}

}  // namespace

TEST(Pkcs12Kdf, MatchesOpenssl) {
  const struct {
    const char* pw;
    const char* salt;
    // In PKCS#12 the id says what the bytes are for: 1 for a key, 2 for an IV, 3 for a MAC key.
    // The same password and salt therefore give unrelated bytes for each id.
    int iter, hashId, id;
    uint32_t n;
    const char* want;
  } cases[] = {
      {"pw", "0102030405060708", 2048, kHashSha1, 1, 24,
       "79e7a7768de2c39272345ed4ce6d04aaed6a238a8a46ca1b"},
      // SHA-512: 128-byte blocks and a second round with the incremented I.
      {"pw", "0102", 3, kHashSha512, 3, 100,
       "ce865c313e6b4824180b01ecfcec40dd3d870b1b3dc2ed9a96be109802aecab280804d13180c931cbd50ca"
       "e3a35e419faabd960f238c61bca8da6d0b5c41c64ffced8f3eabaabc78a32ef626c026c97a54c16a569ec717"
       "4ba48b1f864e17b08005223bab"},
      {"p\xc3\xa4sSw\xc3\xb6rd\xe2\x82\xac", "a1b2c3d4e5f60718", 1, kHashSha256, 2, 32,
       "0532dd8b4683f25d216c4fbab5574a20388d345628f0a60d3a57de19fdbb982e"},
      {"", "00112233", 1, kHashSha1, 3, 20, "e6117cf0d08d8e7412bb046d3dbb56af2a577757"},
      {"pw", "00112233", 1000, kHashSha384, 1, 20, "e8961af1b951cb0c3c2e83d04c6c231cd527aa3d"},
  };
  // The first row needs 24 bytes from a 20-byte SHA-1 digest, so it too takes a second round. The
  // third row has characters of two and three UTF-8 bytes, each of which becomes one 16-bit unit.
  for (const auto& c : cases)
    EXPECT_EQ(derive(c.pw, false, false, c.salt, c.iter, c.hashId, c.id, c.n), c.want) << c.pw;
}

TEST(Pkcs12Kdf, PasswordForms) {
  DataBuffer b;
  // An empty password still has its two-byte terminator, whereas the null form in the next call
  // has no bytes at all. The derivations compared further down must differ for the two.
  ASSERT_TRUE(pkcs12PasswordBytes("", false, false, b));
  EXPECT_EQ(toHex(b.getData(), b.getSize()), "0000");
  ASSERT_TRUE(pkcs12PasswordBytes("", false, true, b));
  EXPECT_EQ(b.getSize(), 0u);
  ASSERT_TRUE(pkcs12PasswordBytes("\xf0\x9f\x98\x80", false, false, b));  // a surrogate pair
  // The character becomes the units d83d and de00 in big-endian order, then the terminator: 6
  // bytes in all.
  EXPECT_EQ(toHex(b.getData(), b.getSize()), "d83dde000000");
  // The byte 0xff cannot occur in UTF-8, so the conversion fails.
  EXPECT_FALSE(pkcs12PasswordBytes("\xff", false, false, b));
  // 40 characters: 82 bytes whole, 64 with the cut (terminator gone too).
  std::string pw40(40, 'a');
  ASSERT_TRUE(pkcs12PasswordBytes(pw40.c_str(), false, false, b));
  EXPECT_EQ(b.getSize(), 82u);
  ASSERT_TRUE(pkcs12PasswordBytes(pw40.c_str(), true, false, b));
  EXPECT_EQ(b.getSize(), 64u);
  EXPECT_NE(derive("", false, false, "0102", 1, kHashSha1, 1, 8),
            derive("", false, true, "0102", 1, kHashSha1, 1, 8));
  // An iteration count of 0 is treated like 1.
  EXPECT_EQ(derive("pw", false, false, "0102", 0, kHashSha1, 1, 8),
            derive("pw", false, false, "0102", 1, kHashSha1, 1, 8));
  DataBuffer out;
  // MD5 is refused as the hash. The buffer b serves as password and salt alike because its content
  // does not matter here.
  EXPECT_FALSE(pkcs12DeriveKey(b, b, 1, 1, kHashMd5, 8, out));
}

TEST(Pkcs12Pbe, RoundTripsAndWrongPassword) {
  const struct {
    // RC4 is a stream cipher and has no IV, yet its rows give a length of 1. Decryption is not
    // told the IV length, so it has to get by with the cipher id and key size.
    int cipherId, keyBits, ivLen;
  } ciphers[] = {{kCipherDes, 192, 8}, {kCipherDes, 128, 8}, {kCipherRc2, 40, 8},
                 {kCipherRc2, 128, 8}, {kCipherRc4, 40, 1},  {kCipherRc4, 128, 1}};
  DataBuffer salt, plain;
  setBytes(salt, hex("0011223344556677"));
  // 77 bytes are nine 8-byte blocks and 5 bytes over, so the block ciphers have to pad.
  for (int i = 0; i < 77; ++i) plain.appendChar(static_cast<unsigned char>(i));
  for (const auto& c : ciphers) {
    LogNull log;
    DataBuffer enc, dec, bad;
    ASSERT_TRUE(encryptPkcs12("pw", kHashSha1, c.cipherId, c.keyBits, c.ivLen, salt, 5, plain, enc, log));
    EXPECT_FALSE(enc.equals(plain));
    ASSERT_TRUE(decryptPkcs12("pw", false, kHashSha1, c.cipherId, c.keyBits, salt, 5, enc, dec, log));
    EXPECT_TRUE(dec.equals(plain)) << c.cipherId << "/" << c.keyBits;
    // No fixed outcome can be demanded of a wrong password: RC4 has no padding to check, and with
    // a block cipher the padding may look right by chance. Either a failure or different data will
    // do.
    bool wrong = decryptPkcs12("px", false, kHashSha1, c.cipherId, c.keyBits, salt, 5, enc, bad, log);
    EXPECT_TRUE(!wrong || !bad.equals(plain));
  }
  LogNull log;
  DataBuffer out;
  // AES is not one of the ciphers accepted here, so the call must fail even though key and IV
  // sizes fit it.
  EXPECT_FALSE(encryptPkcs12("pw", kHashSha1, kCipherAes, 128, 16, salt, 1, plain, out, log));
}
