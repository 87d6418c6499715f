// The bzip2 block sort: the order against a direct comparison of rotations on
// every short block over small alphabets, the fast path against the
// prefix-doubling reference on blocks that defeat the quicksort, and whole
// streams of such blocks decoded back at the largest block size.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "compress/bzip2_block_sort.h"
#include "compress/bzip2_stream.h"

using namespace varnok;
using Bytes = std::vector<unsigned char>;

namespace {

// Rotations compared byte by byte; equal ones by ascending position.
std::vector<uint32_t> orderByDefinition(const Bytes& b) {
  const uint32_t n = static_cast<uint32_t>(b.size());
  std::vector<uint32_t> sa(n);
  std::iota(sa.begin(), sa.end(), 0u);
  std::stable_sort(sa.begin(), sa.end(), [&](uint32_t x, uint32_t y) {
    for (uint32_t d = 0; d < n; ++d) {
      const unsigned char p = b[(x + d) % n], q = b[(y + d) % n];
      if (p != q) return p < q;
    }
    return false;
  });
  return sa;
}

Bytes repeated(const std::string& unit, size_t total) {
  Bytes b;
  while (b.size() < total) b.push_back(static_cast<unsigned char>(unit[b.size() % unit.size()]));
  return b;
}

Bytes compress(const Bytes& in, int level) {
  Bzip2Stream s;
  EXPECT_EQ(bzip2::encoderInit(s, level, 30), bzip2::kOk);
  Bytes out(in.size() + in.size() / 50 + 1024);
  s.nextIn = in.data();
  s.availIn = static_cast<uint32_t>(in.size());
  s.nextOut = out.data();
  s.availOut = static_cast<uint32_t>(out.size());
  int r;
  while ((r = bzip2::encoderStep(s, true)) == bzip2::kFinishOk || r == bzip2::kRunOk) {
  }
  EXPECT_EQ(r, bzip2::kStreamEnd);
  out.resize(out.size() - s.availOut);
  bzip2::encoderEnd(s);
  return out;
}

Bytes decompress(const Bytes& in, size_t expected) {
  Bzip2Stream s;
  EXPECT_EQ(bzip2::decoderInit(s), bzip2::kOk);
  Bytes out(expected + 16);
  s.nextIn = in.data();
  s.availIn = static_cast<uint32_t>(in.size());
  s.nextOut = out.data();
  s.availOut = static_cast<uint32_t>(out.size());
  int r;
  while ((r = bzip2::decoderStep(s, true)) == bzip2::kOk) {
  }
  EXPECT_EQ(r, bzip2::kStreamEnd);
  out.resize(out.size() - s.availOut);
  bzip2::decoderEnd(s);
  return out;
}

}  // namespace

// Every block of up to 10 bytes over two symbols and up to 6 over three, random
// ones over small alphabets and whole repeats of short units: the suffix sort
// against the definition (equal rotations by ascending position), the fast
// path against the doubling reference.
TEST(Bzip2BlockSort, SuffixSortMatchesDefinitionOnShortBlocks) {
  std::vector<Bytes> blocks;
  for (int alpha : {2, 3})
    for (uint32_t n = 1; n <= (alpha == 2 ? 10u : 6u); ++n) {
      uint32_t count = 1;
      for (uint32_t k = 0; k < n; ++k) count *= alpha;
      for (uint32_t v = 0; v < count; ++v) {
        Bytes b(n);
        for (uint32_t k = 0, x = v; k < n; ++k, x /= alpha)
          b[k] = static_cast<unsigned char>(x % alpha);
        blocks.push_back(b);
      }
    }
  std::mt19937 rng(11);
  for (int t = 0; t < 300; ++t) {
    Bytes b(1 + rng() % 200);
    const unsigned alpha = 1 + rng() % (t % 2 ? 4 : 256);
    for (auto& c : b) c = static_cast<unsigned char>(rng() % alpha + (t % 3 ? 0 : 250 - alpha));
    blocks.push_back(b);
  }
  // Whole repeats of a unit, which may itself hold repeats: equal rotations
  // whose order the quicksort and the doubling choose between them.
  for (int t = 0; t < 300; ++t) {
    Bytes unit(1 + rng() % 40);
    const unsigned alpha = 1 + rng() % 5;
    for (auto& c : unit) c = static_cast<unsigned char>(rng() % alpha);
    if (t % 4 == 0) unit.insert(unit.end(), unit.begin(), unit.begin() + unit.size() / 2);
    Bytes b;
    for (unsigned k = 2 + rng() % 30; k > 0; --k) b.insert(b.end(), unit.begin(), unit.end());
    blocks.push_back(b);
  }
  for (const Bytes& b : blocks) {
    const uint32_t n = static_cast<uint32_t>(b.size());
    std::vector<uint32_t> sa(n);
    bzip2::rotationOrderBySuffixSort(b.data(), n, sa.data());
    if (n <= 200) {
      ASSERT_EQ(sa, orderByDefinition(b)) << std::string(b.begin(), b.end());
    }
    std::vector<uint32_t> fast(n), reference(n);
    bzip2::sortRotations(b.data(), n, fast.data());
    bzip2::sortRotationsByDoubling(b.data(), n, reference.data());
    ASSERT_EQ(fast, reference) << std::string(b.begin(), b.end());
  }
}

// Blocks the quicksort gives up on, at the sizes of the block sizes 1, 3 and
// 9: the fast path must give exactly the reference order (the same BWT and
// origin pointer, so the same stream).
TEST(Bzip2BlockSort, RepetitiveBlocksMatchReference) {
  std::mt19937 rng(3);
  Bytes text;
  const std::string words[] = {"the ",   "quick ", "brown ", "fox ",
                               "jumps ", "over ",  "lazy ",  "dog\n"};
  while (text.size() < 20000) {
    const std::string& w = words[rng() % 8];
    text.insert(text.end(), w.begin(), w.end());
  }
  struct Case {
    const char* what;
    Bytes block;
  };
  std::vector<Case> cases;
  for (uint32_t n : {99981u, 299981u, 899981u}) {
    cases.push_back({"one byte", Bytes(n, 'q')});
    cases.push_back({"period 2", repeated("ab", n)});
    cases.push_back({"period 7", repeated("abcdefg", n)});
    Bytes t;
    while (t.size() < n) t.insert(t.end(), text.begin(), text.end());
    t.resize(n);
    cases.push_back({"repeated text", t});
    t[n / 3] ^= 1;
    cases.push_back({"repeated text, one byte changed", t});
  }
  cases.push_back({"period 2, whole", repeated("ab", 300000)});
  cases.push_back({"period 7, whole", repeated("abcdefg", 7 * 40000)});
  {
    Bytes t;
    for (int k = 0; k < 15; ++k) t.insert(t.end(), text.begin(), text.end());
    cases.push_back({"text repeated 15 times, whole", t});
  }
  {
    Bytes runs;
    while (runs.size() < 299981)
      runs.insert(runs.end(), 1 + rng() % 600, static_cast<unsigned char>(rng() % 3));
    runs.resize(299981);
    cases.push_back({"long runs", runs});
  }
  for (const Case& c : cases) {
    const uint32_t n = static_cast<uint32_t>(c.block.size());
    std::vector<uint32_t> fast(n), reference(n);
    bzip2::sortRotations(c.block.data(), n, fast.data());
    bzip2::sortRotationsByDoubling(c.block.data(), n, reference.data());
    EXPECT_TRUE(fast == reference) << c.what << ", " << n << " bytes";
  }
}

// Whole streams of repetitive input at block sizes 1 and 9 decode back.
TEST(Bzip2BlockSort, RepetitiveStreamsRoundTrip) {
  Bytes text;
  for (int k = 0; k < 40000; ++k) {
    const std::string line = "line " + std::to_string(k % 977) + " of a repeated text\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  for (const Bytes& in : {text, repeated("ab", 2000000), repeated("abcdefg", 1800007)}) {
    for (int level : {1, 9}) {
      const Bytes packed = compress(in, level);
      ASSERT_GT(packed.size(), 4u);
      EXPECT_EQ(packed[3], '0' + level);
      EXPECT_TRUE(decompress(packed, in.size()) == in) << in.size() << " bytes at level " << level;
    }
  }
}
