// Runs the cipher, key-derivation and generator tests again in a child with
// VARNOK_NO_CPU_EXT=1, so the portable code paths are tested in every run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

TEST(CipherPortablePaths, CipherTestsPassWithoutCpuExtensions) {
  if (std::getenv("VARNOK_NO_CPU_EXT") != nullptr) GTEST_SKIP() << "already on portable paths";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string cmd = std::string("VARNOK_NO_CPU_EXT=1 '") + self +
                          "' --gtest_filter='Cipher*:Prng*:Kdf*:-CipherPortablePaths.*' "
                          ">/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "rerun with: " << cmd;
}
