// The wide and the portable hex loops against a plain digit table, over the
// lengths around the 32-byte and 64-digit blocks, with a bad digit at every
// position of a block.
#include "text/hex_simd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnok {
namespace {

std::string plainHex(const std::vector<unsigned char>& bytes, bool lower) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string s;
  for (unsigned char b : bytes) {
    // The high nibble comes first: 0x8A gives "8" and then "A".
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::vector<unsigned char> bytesOf(size_t n) {
  std::vector<unsigned char> v(n);
  // The cast keeps the low eight bits, so i = 2 gives 269 and is stored as 13. Because 131 is odd,
  // any 256 neighbouring positions hold 256 different bytes, and the 1000-byte case covers every
  // byte value.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
  return v;
}

TEST(HexFast, EncodesAndDecodesEveryLengthAroundTheBlocks) {
  for (size_t n : {0, 1, 2, 15, 16, 31, 32, 33, 47, 63, 64, 65, 95, 96, 97, 1000}) {
    const auto bytes = bytesOf(n);
    for (bool lower : {false, true}) {
      std::string text(2 * n, '?');
      hexEncodeFast(bytes.data(), n, text.data(), lower);
      ASSERT_EQ(text, plainHex(bytes, lower)) << n;
      // The extra element keeps data() pointing at real storage when n is 0; resize drops it again
      // before the comparison.
      std::vector<unsigned char> back(n + 1, 0xEE);
      ASSERT_TRUE(hexDecodeStrict(text.data(), text.size(), back.data())) << n;
      back.resize(n);
      ASSERT_EQ(back, bytes) << n;
    }
  }
}

TEST(HexFast, RefusesABadCharacterAnywhere) {
  const auto bytes = bytesOf(80);
  const std::string good = plainHex(bytes, false);
  std::vector<unsigned char> out(80);
  // Most of these sit right beside a valid range: "/" and ":" around the digits, "@" and "G"
  // around A-F, "`" and "g" around a-f. The last two have the top bit set and are negative where
  // char is signed. The 160 digits make two 64-digit blocks and a 32-digit rest, so each part
  // meets each bad character.
  for (char bad : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\x80', '\xff'}) {
    for (size_t pos = 0; pos < good.size(); ++pos) {
      std::string text = good;
      text[pos] = bad;
      ASSERT_FALSE(hexDecodeStrict(text.data(), text.size(), out.data())) << pos << " " << int(bad);
    }
  }
}

TEST(HexFast, RefusesAnOddCount) {
  unsigned char out[4];
  EXPECT_FALSE(hexDecodeStrict("abc", 3, out));
  EXPECT_FALSE(hexDecodeStrict("a", 1, out));
  EXPECT_TRUE(hexDecodeStrict("", 0, out));
}

}  // namespace
}  // namespace varnok
