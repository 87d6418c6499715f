#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "crypto/cpu_ext.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/zip_crc.h"
#include "hash_test_util.h"

using namespace hashtest;
using namespace varnok;

TEST(HashCpuPaths, ShaNiEqualsPortable) {
  if (!_vnSha1::shaNiAvailable()) GTEST_SKIP() << "no SHA extensions on this CPU";
  std::mt19937 rng(11);
  for (size_t blocks : {1, 2, 3, 7, 16, 33}) {
    const Bytes data = randomBytes(rng, 64 * blocks);
    uint32_t a1[5], b1[5];
    _vnSha1::initState(a1);
    _vnSha1::initState(b1);
    _vnSha1::compressPortable(a1, data.data(), blocks);
    _vnSha1::compressShaNi(b1, data.data(), blocks);
    EXPECT_EQ(0, std::memcmp(a1, b1, sizeof a1)) << "SHA-1, blocks " << blocks;
    uint32_t a2[8], b2[8];
    Sha256Hash::initState(a2);
    Sha256Hash::initState(b2);
    Sha256Blocks::compressPortable(a2, data.data(), blocks);
    Sha256Blocks::compressShaNi(b2, data.data(), blocks);
    EXPECT_EQ(0, std::memcmp(a2, b2, sizeof a2)) << "SHA-256, blocks " << blocks;
  }
}

TEST(HashCpuPaths, Sha512VectorEqualsPortable) {
  if (!cpu::hasBmi2() || !cpu::hasAvx2()) GTEST_SKIP() << "no AVX2 and BMI2 on this CPU";
  std::mt19937 rng(12);
  const Bytes data = randomBytes(rng, 128 * 9);
  uint64_t a[8], b[8];
  Sha512Hash::initState(a);
  Sha512Hash::initState(b);
  Sha512Blocks::compressPortable(a, data.data(), 9);
  Sha512Blocks::compressVector(b, data.data(), 9);
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
}

TEST(HashCpuPaths, Crc32PclmulEqualsTables) {
  if (!ZipCRC::pclmulAvailable()) GTEST_SKIP() << "no carry-less multiply on this CPU";
  std::mt19937 rng(13);
  const Bytes data = randomBytes(rng, 4200);
  for (size_t off = 0; off < 16; ++off) {
    for (size_t n = 0; n + off <= data.size(); n += (n < 300 ? 1 : 97)) {
      const uint32_t reg = rng();
      ASSERT_EQ(ZipCRC::updatePortable(reg, data.data() + off, n),
                ZipCRC::updatePclmul(reg, data.data() + off, n))
          << "offset " << off << " length " << n;
    }
  }
}

// The environment switch: re-runs the vector tests of this binary with the
// portable paths forced, and checks there that no extension is reported.
TEST(HashCpuPaths, EnvironmentSwitchForcesPortablePaths) {
  const char* env = std::getenv("VARNOK_NO_CPU_EXT");
  if (env != nullptr && std::strcmp(env, "1") == 0) {
    EXPECT_FALSE(cpu::extensionsAllowed());
    EXPECT_FALSE(cpu::hasShaNi());
    EXPECT_FALSE(cpu::hasPclmul());
    EXPECT_FALSE(cpu::hasBmi2());
    EXPECT_FALSE(cpu::hasAvx2());
    return;
  }
  EXPECT_TRUE(cpu::extensionsAllowed());
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string cmd =
      std::string("VARNOK_NO_CPU_EXT=1 '") + self +
      "' --gtest_filter='HashVectors.*:HashCpuPaths.Environment*:Crc32.*:Poly1305.*'"
      " >/dev/null 2>&1";
  EXPECT_EQ(0, std::system(cmd.c_str()));
}
