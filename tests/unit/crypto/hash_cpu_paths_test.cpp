/*
 * Compares the accelerated hash and CRC routines with their portable counterparts: both get the
 * same starting state and the same input, and must end in the same state. A comparison is skipped
 * when the CPU lacks the instructions it needs. The generators have fixed seeds, so a failing
 * input comes up again on the next run. The last test starts this same binary as a child process
 * with VARNOK_NO_CPU_EXT=1, so that the known-answer tests also run over the portable code.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "crypto/cpu_ext.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha3.h"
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
    // The compress functions update the state in place, so each path needs its own copy set to the
    // initial value.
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

// Both vector paths against the portable code, for block counts that leave
// the pairs of the AVX2 path even and odd, on random and all-ones data.
TEST(HashCpuPaths, Sha512VectorPathsEqualPortable) {
  struct Path {
    const char* name;
    bool available;
    void (*compress)(uint64_t*, const uint8_t*, size_t);
  };
  // compressVector also depends on hasBmi2(), which the environment switch turns off, so the
  // switch disables this row although the compiler builtin knows nothing of it.
  const Path paths[] = {
      {"SSE", cpu::hasBmi2() && __builtin_cpu_supports("ssse3"), &Sha512Blocks::compressVector},
      {"AVX2", cpu::hasBmi2() && cpu::hasAvx2(), &Sha512Blocks::compressAvx2},
  };
  std::mt19937 rng(12);
  // The 5 spare bytes leave 40 whole blocks when reading starts at offset 5: 5 + 128 * 40 = 5125
  // bytes.
  const Bytes random = randomBytes(rng, 128 * 40 + 5);
  const Bytes ones(128 * 40, 0xff);
  int ran = 0;
  for (const Path& path : paths) {
    if (!path.available) continue;
    ++ran;
    for (const Bytes* data : {&random, &ones}) {
      // Zero blocks must leave the initial state as it was.
      for (size_t blocks : {0, 1, 2, 3, 4, 5, 8, 9, 16, 33, 40}) {
        // Odd offsets check the unaligned loads.
        const uint8_t* p = data->data() + (data == &random ? 5 : 0);
        uint64_t a[8], b[8];
        Sha512Hash::initState(a);
        Sha512Hash::initState(b);
        Sha512Blocks::compressPortable(a, p, blocks);
        path.compress(b, p, blocks);
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a))
            << path.name << ", " << blocks << " blocks" << (data == &ones ? " of 0xff" : "");
      }
    }
  }
  // With no path available the loop compares nothing, so the test is reported as skipped rather
  // than passed.
  if (ran == 0) GTEST_SKIP() << "no SSSE3 and BMI2 on this CPU, or VARNOK_NO_CPU_EXT set";
}

// The permutation of the zero state (its first lane is the published value),
// then both builds' multi-block absorb at every rate up to the whole state, on
// random and all-ones data (the portable build keeps lanes complemented inside).
TEST(HashCpuPaths, KeccakBuildsAgree) {
  uint64_t zero[25] = {};
  sha3_detail::permutePortable(zero);
  EXPECT_EQ(0xF1258F7940E1DDE7ULL, zero[0]);
  // The portable permutation has been checked by now on any CPU; only the comparison with the BMI
  // build depends on these instructions.
  if (!cpu::hasBmi1() || !cpu::hasBmi2()) GTEST_SKIP() << "no BMI1 and BMI2 on this CPU";
  uint64_t zeroBmi[25] = {};
  sha3_detail::permuteBmi(zeroBmi);
  EXPECT_EQ(0, std::memcmp(zero, zeroBmi, sizeof zero));
  std::mt19937 rng(14);
  // The largest case reads 25 lanes of 8 bytes for 7 blocks, 1400 bytes, and the 3 spare bytes
  // make room for the unaligned start.
  const Bytes random = randomBytes(rng, 200 * 7 + 3);
  const Bytes ones(200 * 7, 0xff);
  for (const Bytes* data : {&random, &ones}) {
    for (size_t rateLanes = 0; rateLanes <= 25; ++rateLanes) {
      for (size_t blocks : {1, 2, 7}) {
        uint64_t a[25], b[25];
        for (size_t i = 0; i < 25; ++i) a[i] = b[i] = (data == &ones) ? ~0ULL : rng();
        const uint8_t* p = data->data() + (data == &random ? 3 : 0);
        sha3_detail::absorbPortable(a, p, blocks, rateLanes);
        sha3_detail::absorbBmi(b, p, blocks, rateLanes);
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a))
            << rateLanes << " lanes, " << blocks << " blocks" << (data == &ones ? " of 0xff" : "");
      }
    }
  }
}

TEST(HashCpuPaths, Crc32PclmulEqualsTables) {
  if (!ZipCRC::pclmulAvailable()) GTEST_SKIP() << "no carry-less multiply on this CPU";
  std::mt19937 rng(13);
  const Bytes data = randomBytes(rng, 4200);
  for (size_t off = 0; off < 16; ++off) {
    // Lengths grow by 1 up to 300, which covers the short tails, then by 97. The bound includes
    // the offset, so a range stays inside the 4200 bytes.
    for (size_t n = 0; n + off <= data.size(); n += (n < 300 ? 1 : 97)) {
      // A random starting register also checks continuing a CRC that is already under way.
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
  // This branch runs in the child process. The child's filter selects this test again, so
  // returning here is what stops it from starting yet another child.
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
  // readlink does not terminate the path; the byte held back in the size leaves room for the
  // terminator added below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string cmd =
      std::string("VARNOK_NO_CPU_EXT=1 '") + self +
      "' --gtest_filter='HashVectors.*:HashCpuPaths.Environment*:Crc32.*:Poly1305.*'"
      " >/dev/null 2>&1";
  // The child's output is discarded, so its exit status is the only result: zero when the selected
  // tests passed.
  EXPECT_EQ(0, std::system(cmd.c_str()));
}
