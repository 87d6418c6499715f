// PBKDF1 and PBKDF2: RFC 6070 and RFC 7914 vectors, Wycheproof, openssl kdf
// and hashlib.pbkdf2_hmac on random inputs.
#include <gtest/gtest.h>

#include "cipher_test_util.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/pbkdf.h"

using namespace cipher_test;
using namespace varnok;

namespace {

// Lengths are passed explicitly, so zero bytes in password or salt count like any others. A failed
// derivation is reported here, but the test goes on and compares whatever the buffer holds.
std::string pbkdf2Hex(const Bytes& pw, const char* hash, const Bytes& salt, int iter, int len) {
  DataBuffer out;
  LogNull log;
  EXPECT_TRUE(Pbkdf2(pw.data(), static_cast<uint32_t>(pw.size()), hash, salt.data(),
                     static_cast<uint32_t>(salt.size()), iter, len, out, log));
  return toHex(out.getData(), out.getSize());
}

}  // namespace

TEST(KdfPbkdf2, Rfc6070AndRfc7914) {
  const struct {
    // These are std::string because one row has zero bytes inside: built with the lengths 9 and 5
    // they stay whole, while a plain C string would end after "pass" and "sa".
    std::string pw, salt;
    const char* hash;
    int iter, len;
    const char* want;
  } cases[] = {
      {"password", "salt", "sha1", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", "sha1", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", "sha1", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", "sha1", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), "sha1", 4096, 16,
       "56fa6aa75548099dcc37d7f03425e0c3"},
      {"passwd", "salt", "sha256", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", "sha256", 80000, 64,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  // The lengths matter as much as the counts. 25 bytes from SHA-1 need two blocks of 20 with the
  // second cut to 5, 16 bytes cut the first block, and 64 bytes from SHA-256 are exactly two
  // blocks.
  for (const auto& c : cases) {
    EXPECT_EQ(pbkdf2Hex(ascii(c.pw), c.hash, ascii(c.salt), c.iter, c.len), c.want)
        << c.pw << "/" << c.iter;
  }
  // Iteration counts 0 and 1 are the same; no bytes for a length of 0 or less.
  EXPECT_EQ(pbkdf2Hex(ascii("password"), "sha1", ascii("salt"), 0, 20),
            "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6");
  // A length of zero or below is no error: the helper still expects success, and only the output
  // is empty.
  EXPECT_EQ(pbkdf2Hex(ascii("password"), "sha1", ascii("salt"), 1, 0), "");
  EXPECT_EQ(pbkdf2Hex(ascii("password"), "sha1", ascii("salt"), 1, -5), "");
  // pbkdf2Text stops at the first zero byte.
  DataBuffer salt, out;
  salt.append("salt", 4);
  LogNull log;
  // The name is spelled "SHA-1" here and "sha1" in the table; both must select the same hash, as
  // the result equals the row with 2 iterations.
  ASSERT_TRUE(pbkdf2Text("password", "SHA-1", salt, 2, 20, out, log));
  EXPECT_EQ(toHex(out.getData(), out.getSize()), "ea600e44311f192490414fa62d3027f05da0c066");
  DataBuffer pw, key;
  // The 13 bytes are "password", a zero and "junk". The derived key must equal that of plain
  // "password", so pbes2DeriveKey also ignores what follows the first zero, unlike Pbkdf2 itself.
  pw.append("password\0junk", 13);
  ASSERT_TRUE(pbes2DeriveKey(pw, "sha1", salt, 2, 20, key, log));
  EXPECT_EQ(toHex(key.getData(), key.getSize()), "ea600e44311f192490414fa62d3027f05da0c066");
}

TEST(KdfPbkdf2, MatchesHashlibForEveryHash) {
  if (!haveTool("/usr/bin/python3 -c 'import hashlib'")) GTEST_SKIP() << "python3 not available";
  std::mt19937_64 rng(42);
  // Each pair holds the name passed to Pbkdf2 and the name hashlib uses. An empty second name
  // means there is no reference, and the loop skips that hash.
  const char* hashes[][2] = {{"sha1", "sha1"},     {"sha256", "sha256"}, {"sha384", "sha384"},
                             {"sha512", "sha512"}, {"md5", "md5"},       {"sha3-256", "sha3_256"},
                             {"ripemd160", ""}};
  for (const auto& h : hashes) {
    if (h[1][0] == '\0') continue;
    for (int iter = 0; iter < 3; ++iter) {
      // Lengths run from 0 to 149, which takes in empty input and passwords longer than an HMAC
      // block of 64 or 128 bytes; those are hashed before use.
      const Bytes pw = randomBytes(rng, rng() % 150), salt = randomBytes(rng, rng() % 150);
      // Adding 1 keeps the count in 1 to 300 and the length in 1 to 150, because hashlib raises an
      // error for zero in either place.
      const int count = static_cast<int>(rng() % 300 + 1), len = static_cast<int>(rng() % 150 + 1);
      bool ok = false;
      const std::string cmd =
          "/usr/bin/python3 -c \"import hashlib,sys;sys.stdout.write("
          "hashlib.pbkdf2_hmac('" +
          std::string(h[1]) + "',bytes.fromhex('" + toHex(pw) + "'),bytes.fromhex('" + toHex(salt) +
          "')," + std::to_string(count) + "," + std::to_string(len) + ").hex())\"";
      const Bytes ref = runTool(cmd, {}, ok);
      // The command is printed on failure so that it can be run again by hand with the same random
      // input.
      ASSERT_TRUE(ok) << cmd;
      EXPECT_EQ(pbkdf2Hex(pw, h[0], salt, count, len), std::string(ref.begin(), ref.end()))
          << h[0] << " count " << count << " len " << len;
    }
  }
}

TEST(KdfPbkdf2, MatchesOpensslKdf) {
  // The probe runs a tiny derivation, since an openssl program can be present and yet have no kdf
  // command.
  if (!haveTool("openssl kdf -keylen 4 -kdfopt digest:SHA256 -kdfopt pass:a -kdfopt salt:b "
                "-kdfopt iter:1 PBKDF2")) {
    GTEST_SKIP() << "openssl kdf not available";
  }
  // The upper-case names go to openssl and to Pbkdf2 alike, so this also tests that the hash
  // lookup ignores case.
  for (const char* digest : {"SHA1", "SHA256", "SHA512"}) {
    bool ok = false;
    const Bytes ref = runTool(std::string("openssl kdf -keylen 48 -kdfopt digest:") + digest +
                                  " -kdfopt pass:correcthorse -kdfopt salt:NaClNaCl -kdfopt "
                                  "iter:1234 PBKDF2",
                              {}, ok);
    ASSERT_TRUE(ok);
    std::string text(ref.begin(), ref.end());
    std::string want;
    for (char ch : text) {
      // openssl prints upper-case digit pairs with colons between them. Keeping only the hex
      // digits in lower case turns 48 bytes into the 96 characters that toHex would give.
      if (isxdigit(static_cast<unsigned char>(ch))) want += static_cast<char>(tolower(ch));
    }
    EXPECT_EQ(pbkdf2Hex(ascii("correcthorse"), digest, ascii("NaClNaCl"), 1234, 48), want);
  }
}

TEST(KdfPbkdf2, Wycheproof) {
  for (const char* f : {"pbkdf2_hmacsha1_test.json", "pbkdf2_hmacsha256_test.json",
                        "pbkdf2_hmacsha512_test.json"}) {
    bool found = false;
    // The order of this list fixes the indexes used below: 0 is the password, 1 the salt, 2 the
    // count, 3 the length and 4 the expected key.
    const auto cases =
        loadWycheproof(f, {"password", "salt", "iterationCount", "dkLen", "dk"}, found);
    // Missing vectors fail the test instead of skipping it, so a wrong directory cannot pass
    // unnoticed.
    ASSERT_TRUE(found) << "missing " << f << " in " << vectorsDir();
    const char* hash = std::string(f).find("sha1") != std::string::npos     ? "sha1"
                       : std::string(f).find("sha256") != std::string::npos ? "sha256"
                                                                            : "sha512";
    for (const auto& c : cases) {
      const int iter = std::stoi(c.fields[2]), len = std::stoi(c.fields[3]);
      if (iter > 100000 || len > 4096) continue;  // keep the test fast
      const std::string got = pbkdf2Hex(hex(c.fields[0]), hash, hex(c.fields[1]), iter, len);
      // Vectors with another result are derived too, and must succeed in the helper, but their
      // output is not compared.
      if (c.result == "valid") {
        EXPECT_EQ(got, c.fields[4]) << f << " " << c.tcId;
      }
    }
  }
}

TEST(KdfPbkdf1, MatchesTheDefinition) {
  // Expected values computed with hashlib: T = H(P || S), then T = H(T).
  const struct {
    const char* pw;
    const char* hash;
    const char* salt;
    int iter, len;
    const char* want;
  } cases[] = {
      {"password", "sha1", "78f5245c5617987c", 1000, 16, "dc7fc17de96b3e3737e60afd334b0580"},
      {"password", "md5", "78f5245c5617987c", 1, 16, "09bef76f3bd9aab991786ae0e74a0c7a"},
      {"pw", "sha256", "", 3, 40,
       "8da6fb10e206f33c7b9b3c6a56761b34301319f505dbad8e9e178d2af0b87d75"},
      {"pw", "sha256", "", 3, 0, ""},
  };
  // PBKDF1 cannot stretch its output. The SHA-256 row asks for 40 bytes and gets the 32 of the
  // digest, still with success, while the SHA-1 row is cut from 20 to 16. With a count of 1 the
  // result is just the hash of password and salt.
  for (const auto& c : cases) {
    DataBuffer salt, out;
    const Bytes s = hex(c.salt);
    salt.append(s.data(), static_cast<uint32_t>(s.size()));
    EXPECT_TRUE(Pbkdf1(c.pw, c.hash, salt, c.iter, c.len, out));
    EXPECT_EQ(toHex(out.getData(), out.getSize()), c.want) << c.hash;
  }
}
