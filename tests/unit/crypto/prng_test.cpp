// Random generators: Fortuna generator known answers (checked against
// AES-256-ECB of the counter blocks by openssl), fork safety, ranges and the
// sequence counter.
#include "crypto/prng.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "cipher_test_util.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/cpu_ext.h"
#include "crypto/fortuna_generator.h"
#include "crypto/random.h"

using namespace cipher_test;

// Covers three layers: a bare FortunaGenerator keyed by hand, the process-wide functions such as
// randomFill and nextSequenceNumber, and generator objects that collect their own entropy. Where
// key or entropy is fixed, the exact output bytes are compared. Elsewhere the output differs from
// run to run, so the tests check properties instead: two draws differ, values stay in range,
// counts are plausible. The fork tests rely on state shared by the whole process, which a child
// inherits as a copy.
TEST(PrngFortunaGenerator, KnownAnswerAndRekey) {
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  for (bool ext : {false, true}) {
    varnok::FortunaGenerator g;
    EXPECT_FALSE(g.isSeeded());
    uint8_t none[4];
    EXPECT_FALSE(g.generate(none, 4));
    g.setKey(key, ext);
    uint8_t a[40], b[16];
    // 40 bytes need two and a half 16-byte blocks. The spare 8 bytes of block 3 are dropped, so b
    // starts at block 6 under the new key and not in the middle of block 3.
    ASSERT_TRUE(g.generate(a, sizeof a));
    ASSERT_TRUE(g.generate(b, sizeof b));
    // Blocks for counters 1..3, then the key from blocks 4 and 5, then block 6.
    EXPECT_EQ(toHex(a, sizeof a),
              "c7b519846a11411cd6ac07cb03f801a84ef4b88bebd54953c37ffaf66efaca7b80c3017e8f89ab31");
    EXPECT_EQ(toHex(b, sizeof b), "18c78828a76a75b22efab848821734ee");
  }
}

TEST(PrngProcess, FillsAndDiffers) {
  uint8_t a[64] = {}, b[64] = {};
  ASSERT_TRUE(varnok::randomFill(sizeof a, a));
  ASSERT_TRUE(varnok::randomFill(sizeof b, b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  // A null pointer is accepted only together with a length of 0.
  EXPECT_TRUE(varnok::randomFill(0, nullptr));
  EXPECT_FALSE(varnok::randomFill(4, nullptr));
  // Large requests go straight to the generator.
  std::vector<uint8_t> big(3 << 20);
  ASSERT_TRUE(varnok::randomFill(big.size(), big.data()));
  // 3 << 20 is 3,145,728 bytes, so about 12,288 zeros are expected and 6,144 to 24,576 tolerated.
  // The vector starts out all zero, so a sizeable stretch left unfilled would push the count over
  // the upper bound.
  size_t zeros = std::count(big.begin(), big.end(), 0);
  EXPECT_GT(zeros, big.size() / 256 / 2);
  EXPECT_LT(zeros, big.size() / 256 * 2);
}

TEST(PrngProcess, ForkedChildDoesNotRepeatParent) {
  uint8_t warm[8];
  ASSERT_TRUE(varnok::randomFill(sizeof warm, warm));  // the pool is now filled
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uint8_t c[32];
    const bool ok = varnok::randomFill(sizeof c, c);
    // A failed draw writes nothing, which makes w 0 and the exit status 1. _exit keeps the child
    // from running the parent's exit handlers and the remaining tests.
    ssize_t w = write(fds[1], c, ok ? sizeof c : 0);
    _exit(w == sizeof c ? 0 : 1);
  }
  // With the parent's write end closed, the read below returns 0 if the child wrote nothing,
  // instead of blocking forever.
  close(fds[1]);
  uint8_t parent[32], child[32];
  ASSERT_TRUE(varnok::randomFill(sizeof parent, parent));
  ASSERT_EQ(read(fds[0], child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(std::memcmp(parent, child, sizeof parent), 0);
}

TEST(PrngProcess, ForkWhileAnotherThreadDrawsDoesNotDeadlock) {
  std::atomic<bool> stop{false};
  // Constant drawing makes it likely that a fork lands in the middle of a draw. Only the forking
  // thread exists in the child, so a lock held by this thread at that moment would have no owner
  // left there to release it.
  std::thread busy([&stop] {
    uint8_t b[16];
    while (!stop) varnok::randomFill(sizeof b, b);
  });
  bool allOk = true;
  for (int i = 0; i < 20; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(5);  // a deadlocked child dies of SIGALRM
      uint8_t c[16];
      _exit(varnok::randomFill(sizeof c, c) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Results are collected and checked after the join: an ASSERT returning from here would
    // destroy a joinable std::thread, which terminates the process.
    allOk = allOk && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  stop = true;
  busy.join();
  EXPECT_TRUE(allOk);
}

TEST(PrngProcess, IntInRange) {
  EXPECT_EQ(varnok::randomIntInRange(5, 5), 5);
  // Reversed bounds give back the first argument.
  EXPECT_EQ(varnok::randomIntInRange(9, 3), 9);
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    const int v = varnok::randomIntInRange(-3, 3);
    ASSERT_GE(v, -3);
    ASSERT_LE(v, 3);
    seen.insert(v);
  }
  // All seven values from -3 to 3 must turn up, both ends included. Missing one in 2000 fair draws
  // has a chance of roughly 1 in 10^133.
  EXPECT_EQ(seen.size(), 7u);
  for (int i = 0; i < 200; ++i) {
    const int v = varnok::randomIntInRange(INT32_MIN, INT32_MAX);
    (void)v;  // whole range must not overflow
  }
}

TEST(PrngProcess, SequenceNumbersUniqueAndRisingAcrossThreads) {
  constexpr int kThreads = 8, kEach = 2000;
  // Sized before the threads start and never resized, so each thread can append to its own element
  // without a lock.
  std::vector<std::vector<uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(varnok::nextSequenceNumber());
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint32_t> all;
  for (const auto& v : got) {
    for (size_t i = 0; i < v.size(); ++i) {
      ASSERT_NE(v[i], 0u);
      if (i > 0) {
        // Within one thread the numbers must rise but may have gaps, as other threads draw in
        // between.
        ASSERT_GT(v[i], v[i - 1]);
      }
      all.insert(v[i]);
    }
  }
  // The set drops duplicates, so 16,000 entries mean that no two threads got the same number.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(PrngProcess, OsEntropy) {
  uint8_t a[48] = {}, b[48] = {};
  ASSERT_TRUE(varnok::osEntropy(a, sizeof a));
  ASSERT_TRUE(varnok::osEntropy(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(PrngFortuna, KnownAnswerFromPools) {
  // K = SHA-256d(0^32 || SHA-256d(pool 0)), counter 1: checked with hashlib
  // and openssl's AES-256-ECB of the counter blocks.
  varnok::_vnPrngFortuna f;
  const std::string e = "fortuna test entropy";
  f.addEntropy(reinterpret_cast<const unsigned char*>(e.data()), static_cast<uint32_t>(e.size()));
  ASSERT_TRUE(f.reseed());
  varnok::DataBuffer out;
  // The byte put in first shows that prngRead appends: 1 + 32 gives the 33 checked below, and the
  // comparison starts at offset 1.
  out.append("x", 1);
  ASSERT_TRUE(f.prngRead(32, out));
  ASSERT_EQ(out.getSize(), 33u);
  EXPECT_EQ(toHex(out.getData() + 1, 32),
            "1b194f38e91a6ce08f746201074857cc8ec997b097089e64d4c25bf23fd37df0");
}

TEST(PrngFortuna, SeededFromSystemAndDistinct) {
  varnok::_vnPrngFortuna a, b;
  varnok::LogNull log;
  ASSERT_TRUE(a.initialize(log));
  varnok::DataBuffer x, y;
  ASSERT_TRUE(a.prngRead(64, x));
  ASSERT_TRUE(b.prngRead(64, y));  // seeds itself on first use
  EXPECT_FALSE(x.equals(y));
  for (int i = 0; i < 10; ++i) a.addEntropy(x.getData(), 64);
  ASSERT_TRUE(a.reseed());
  // A read of zero bytes counts as success.
  ASSERT_TRUE(a.prngRead(0, x));
  varnok::_vnPrngR250 r;
  varnok::DataBuffer z;
  ASSERT_TRUE(r.prngRead(100, z));
  EXPECT_EQ(z.getSize(), 100u);
}
