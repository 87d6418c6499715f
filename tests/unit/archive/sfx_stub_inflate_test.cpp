// The self-extractor stub's own inflate (a separate Windows program, so it
// cannot use the library), compiled here for the host: it must reproduce
// what the library's deflate writes at every level, and refuse truncated or
// damaged streams and output that would not fit, without reading or writing
// out of bounds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compress/varnok_deflate.h"
#include "core/data_buffer.h"
#include "core/log_base.h"

extern "C" {
#include "../../../tools/sfx_stub/inflate.c"
}

namespace varnok {
namespace {

std::vector<unsigned char> sample(const std::string& kind, size_t n) {
  std::mt19937 rng(7);
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; i++) {
    if (kind == "random") v[i] = static_cast<unsigned char>(rng());
    if (kind == "text") v[i] = static_cast<unsigned char>("the quick brown fox "[i % 20]);
    if (kind == "skewed") v[i] = static_cast<unsigned char>("aab"[rng() % 3]);
  }
  return v;
}

void deflate(const std::vector<unsigned char>& in, int level, DataBuffer& out) {
  DataBuffer src;
  src.append(in.data(), static_cast<uint32_t>(in.size()));
  LogNull log;
  EXPECT_TRUE(VarnokDeflate::deflateDb(false, src, out, level, nullptr, log));
}

TEST(SfxStubInflate, ReproducesLibraryDeflate) {
  const struct {
    const char* kind;
    size_t size;
  } cases[] = {{"zero", 0},        {"text", 1},          {"random", 70000},
               {"text", 300000},   {"skewed", 1048576}, {"zero", 1048576}};
  for (const auto& c : cases) {
    std::vector<unsigned char> plain = sample(c.kind, c.size);
    for (int level : {0, 1, 6, 9}) {
      DataBuffer packed;
      deflate(plain, level, packed);
      std::vector<unsigned char> out(plain.size() + 1);
      long n = sfx_inflate(packed.getData(), packed.getSize(), out.data(), out.size());
      ASSERT_EQ(n, static_cast<long>(plain.size())) << c.kind << " " << c.size << " " << level;
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    }
  }
}

TEST(SfxStubInflate, RefusesDamagedStreamsAndSmallOutput) {
  std::vector<unsigned char> plain = sample("skewed", 50000);
  DataBuffer packed;
  deflate(plain, 6, packed);
  std::vector<unsigned char> out(plain.size());
  // Output one byte too small.
  EXPECT_EQ(sfx_inflate(packed.getData(), packed.getSize(), out.data(), out.size() - 1), -1);
  // Every truncation fails.
  for (uint32_t cut = 0; cut < packed.getSize(); cut += 97)
    EXPECT_EQ(sfx_inflate(packed.getData(), cut, out.data(), out.size()), -1) << cut;
  // Flipped bytes never crash; the block type 3 is refused.
  std::mt19937 rng(3);
  for (int i = 0; i < 300; i++) {
    std::vector<unsigned char> bad(packed.getData(), packed.getData() + packed.getSize());
    bad[rng() % bad.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
    sfx_inflate(bad.data(), bad.size(), out.data(), out.size());
  }
  const unsigned char reserved[] = {0x07, 0x00};
  EXPECT_EQ(sfx_inflate(reserved, sizeof reserved, out.data(), out.size()), -1);
}

}  // namespace
}  // namespace varnok
