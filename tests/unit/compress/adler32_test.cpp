// Adler-32 over every length around the vector step and reduction sizes, in one
// call and in uneven pieces, against the checksum's definition.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compress/adler32.h"

using namespace varnok;

namespace {

// A and B taken modulo 65521 after every byte.
uint32_t adlerByDefinition(const std::vector<unsigned char>& v) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : v) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

}  // namespace

TEST(Adler32, KnownValues) {
  const std::string wiki = "Wikipedia";
  EXPECT_EQ(adler32Update(1, reinterpret_cast<const unsigned char*>(wiki.data()), wiki.size()),
            0x11E60398u);
  EXPECT_EQ(adler32Update(1, nullptr, 0), 1u);
}

TEST(Adler32, MatchesDefinitionAtEveryBoundary) {
  std::mt19937 rng(5);
  std::vector<size_t> sizes;
  for (size_t n = 0; n < 100; ++n) sizes.push_back(n);
  for (size_t n : {5535u, 5536u, 5537u, 5552u, 5553u, 11072u, 11104u, 70000u}) sizes.push_back(n);
  for (size_t n : sizes) {
    for (int fill : {0, 1, 2}) {
      std::vector<unsigned char> v(n);
      for (auto& c : v) c = fill == 0 ? 0xFF : fill == 1 ? static_cast<unsigned char>(rng()) : 0;
      const uint32_t want = adlerByDefinition(v);
      EXPECT_EQ(adler32Update(1, v.data(), v.size()), want) << n << " " << fill;
      uint32_t pieces = 1;
      for (size_t off = 0; off < n;) {
        const size_t k = std::min<size_t>(n - off, 1 + rng() % 97);
        pieces = adler32Update(pieces, v.data() + off, k);
        off += k;
      }
      EXPECT_EQ(pieces, want) << n << " in pieces";
    }
  }
}
