// The self-extractor stub's own MD5 and AES-CBC decryption, compiled here
// for the host: MD5 against the published test suite, AES against the
// library's cipher at every key length, and refusal of bad lengths and
// padding.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/aes_helpers.h"

extern "C" {
#include "../../../tools/sfx_stub/crypt.c"
}

namespace varnok {
namespace {

std::string hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

TEST(SfxStubCrypt, Md5TestSuite) {
  const char* const cases[][2] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  for (const auto& c : cases) {
    unsigned char d[16];
    std::string text = c[0];
    sfx_md5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    EXPECT_EQ(hex(d, 16), c[1]) << text;
  }
}

TEST(SfxStubCrypt, AesCbcAgainstLibrary) {
  std::mt19937 rng(11);
  LogNull log;
  for (size_t keyBytes : {16u, 24u, 32u}) {
    for (uint32_t n : {1u, 15u, 16u, 17u, 4096u, 100001u}) {
      DataBuffer key, cipher;
      std::vector<unsigned char> plain(n);
      for (size_t i = 0; i < keyBytes; i++) key.appendChar(static_cast<unsigned char>(rng()));
      for (auto& b : plain) b = static_cast<unsigned char>(rng());
      ASSERT_TRUE(aesEncryptWithKey(static_cast<int>(keyBytes * 8), nullptr, key, plain.data(), n,
                                    cipher, log));
      SfxAes aes;
      ASSERT_EQ(sfx_aes_key(&aes, key.getData(), keyBytes), 1);
      std::vector<unsigned char> buf(cipher.getData(), cipher.getData() + cipher.getSize());
      ASSERT_EQ(sfx_aes_cbc_decrypt(&aes, buf.data(), buf.size()), static_cast<long>(n))
          << keyBytes << " " << n;
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buf.begin()));
      // A wrong key leaves padding that is almost never valid; a cut or
      // empty input never is.
      if (n == 4096) {
        std::vector<unsigned char> again(cipher.getData(), cipher.getData() + cipher.getSize());
        EXPECT_EQ(sfx_aes_cbc_decrypt(&aes, again.data(), again.size() - 1), -1);
        EXPECT_EQ(sfx_aes_cbc_decrypt(&aes, again.data(), 0), -1);
      }
    }
  }
  SfxAes aes;
  const unsigned char k[20] = {0};
  EXPECT_EQ(sfx_aes_key(&aes, k, 20), 0);
}

}  // namespace
}  // namespace varnok
