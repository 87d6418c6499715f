// PVK files written by openssl (unencrypted, 40-bit and 128-bit RC4) read as
// the key openssl writes as PKCS#1 DER.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "certs/pvk_key.h"
#include "core/data_buffer.h"
#include "core/log_base.h"

namespace varnok {
namespace {

std::vector<uint8_t> fixture(const std::string& name) {
  std::ifstream f(std::string(VARNOK_FIXTURES_DIR) + "/certs/pvk/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(Pvk, OpensslFilesReadAsTheSameKey) {
  std::vector<uint8_t> want = fixture("rsa_pkcs1.der");
  for (const char* name : {"none.pvk", "weak.pvk", "strong.pvk"}) {
    std::vector<uint8_t> pvk = fixture(name);
    DataBuffer der;
    // Starts as true, so the check below proves that reading the file clears it.
    bool notExportable = true;
    LogNull log;
    // The unencrypted file gets the password as well, which must make no difference to the key
    // read.
    ASSERT_TRUE(PvkToRsaDer(pvk.data(), static_cast<uint32_t>(pvk.size()), "pvk-secret", der,
                            notExportable, log))
        << name;
    EXPECT_FALSE(notExportable);
    EXPECT_EQ(std::vector<uint8_t>(der.getData(), der.getData() + der.getSize()), want) << name;
  }
}

TEST(Pvk, WrongPasswordAndDamagedFilesFail) {
  std::vector<uint8_t> strong = fixture("strong.pvk");
  DataBuffer der;
  bool ne = false;
  LogNull log;
  EXPECT_FALSE(
      PvkToRsaDer(strong.data(), static_cast<uint32_t>(strong.size()), "wrong", der, ne, log));
  // A wrong password must leave no half-decrypted key in the output.
  EXPECT_EQ(der.getSize(), 0u);

  std::vector<uint8_t> tiny(28, 0);
  // The magic number 0xB0B5F11E in little-endian order, so that the file gets past the first
  // check.
  tiny[0] = 0x1E, tiny[1] = 0xF1, tiny[2] = 0xB5, tiny[3] = 0xB0;
  tiny[20] = 4;  // salt 0, key blob of 4 bytes: passes the size checks, fails at import
  std::vector<uint8_t> bigSalt = strong;
  // The salt length is a little-endian number at offset 16. It now claims at least 65535 bytes,
  // more than the file has left.
  bigSalt[16] = 0xFF, bigSalt[17] = 0xFF;
  // One byte less than the header's lengths promise.
  std::vector<uint8_t> cut(strong.begin(), strong.end() - 1);
  // The last entry is one byte shorter than tiny and has no magic number either.
  for (const auto& bytes : {tiny, bigSalt, cut, std::vector<uint8_t>(27, 0)})
    EXPECT_FALSE(
        PvkToRsaDer(bytes.data(), static_cast<uint32_t>(bytes.size()), "pvk-secret", der, ne, log));
}

}  // namespace
}  // namespace varnok
