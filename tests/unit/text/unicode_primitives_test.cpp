// One-character UTF-8 routines, UTF-8 and UTF-32, and UTF-16 case mapping.
#include "text/unicode_primitives.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <sstream>
#include <string>

#include "core/data_buffer.h"
#include "python_runner.h"

using namespace varnok;
using varnok::testing::fromHex;
using varnok::testing::toHex;

namespace {

std::string bytes(const DataBuffer& db) {
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

TEST(Utf8Char, DecodesStrictly) {
  struct {
    const char* hex;
    uint32_t value;
    uint32_t advance;
  } cases[] = {
      {"c3a9", 0xE9, 2},
      {"f09f9880", 0xDE00D83D, 4},  // the surrogate pair, high unit in the low half
      {"e282ac", 0x20AC, 3},
      {"c300", 0, 1},      // a NUL is not a continuation byte and is not swallowed
      {"c341", 0, 1},      // nor is "A"
      {"c0af", 0, 1},      // over-long "/"
      {"eda080", 0, 1},    // an encoded surrogate
      {"f4908080", 0, 1},  // above U+10FFFF
      {"e282", 0, 2},      // cut short by the end
      {"ff", 0, 1},
  };
  for (const auto& c : cases) {
    std::string in = fromHex(c.hex);
    uint32_t pos = 0;
    uint32_t v = decodeUtf8Char(reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<uint32_t>(in.size()), pos);
    EXPECT_EQ(v, c.value) << c.hex;
    EXPECT_EQ(pos, c.advance) << c.hex;
  }
}

TEST(Utf8Char, Encodes) {
  unsigned char out[6];
  uint32_t n = 0;
  ASSERT_TRUE(encodeUtf8Char(0x1F600, out, n));
  EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(out), n)), "f09f9880");
  ASSERT_TRUE(encodeUtf8Char(0x200000, out, n));
  EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(out), n)), "efbfbd");
  EXPECT_FALSE(encodeUtf8Char(0x41, nullptr, n));
  EXPECT_EQ(n, 0u);
}

TEST(Utf8Char, BadSequenceLength) {
  struct {
    const char* hex;
    int length;
  } cases[] = {
      {"e28241", 2},  // the lead and its good continuation byte; "A" is kept
      {"e282", 2},   {"c341", 1}, {"e282ac", 3}, {"80", 1}, {"f09f98", 3}, {"c0af", 1},
  };
  for (const auto& c : cases) {
    std::string in = fromHex(c.hex);
    EXPECT_EQ(utf8BadSequenceLength(reinterpret_cast<const unsigned char*>(in.data()),
                                    static_cast<int>(in.size())),
              c.length)
        << c.hex;
  }
}

TEST(Utf32, ConvertsBothWays) {
  DataBuffer out;
  std::string in = fromHex("41c3a9f09f9880");
  EXPECT_TRUE(utf8ToUtf32(false, reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<uint32_t>(in.size()), out));
  EXPECT_EQ(toHex(bytes(out)), "41000000e900000000f60100");
  DataBuffer back;
  EXPECT_TRUE(utf32ToUtf8(out.getData(), out.getSize() / 4, back));
  EXPECT_EQ(toHex(bytes(back)), "41c3a9f09f9880");

  DataBuffer bad;
  std::string c041 = fromHex("c041");
  EXPECT_FALSE(utf8ToUtf32(true, reinterpret_cast<const unsigned char*>(c041.data()), 2, bad));
  EXPECT_EQ(toHex(bytes(bad)), "00000041");
  DataBuffer cut;
  std::string e282 = fromHex("e282");
  EXPECT_FALSE(utf8ToUtf32(false, reinterpret_cast<const unsigned char*>(e282.data()), 2, cut));
  EXPECT_EQ(cut.getSize(), 0u);

  DataBuffer empty, shortIn, o;
  EXPECT_TRUE(utf32BufToUtf8(empty, o));
  shortIn.append("ab", 2);
  EXPECT_FALSE(utf32BufToUtf8(shortIn, o));
}

TEST(CaseMapping, Examples) {
  EXPECT_EQ(toLowerUtf16(0x00C9), 0x00E9);
  EXPECT_EQ(toLowerUtf16(0x00A0), 0x00A0);
  EXPECT_EQ(toLowerUtf16(0x013A), 0x013A);
  EXPECT_EQ(toLowerUtf16(0x4E2D), 0x4E2D);
  EXPECT_EQ(toUpperUtf16(0x00FF), 0x0178);
  EXPECT_EQ(toUpperUtf16(0x0101), 0x0100);
  EXPECT_EQ(toLowerUtf16(0), 0);
  EXPECT_EQ(toUpperUtf16('a'), 'A');
  EXPECT_EQ(toUpperUtf16(0xD800), 0xD800);
}

// Every unit of the covered blocks maps as the C library's simple case
// mapping (in its UTF-8 locale) says.
TEST(CaseMapping, AgreesWithTheCLibraryOnTheCoveredBlocks) {
  locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!loc) GTEST_SKIP() << "no C.UTF-8 locale";
  const std::pair<unsigned, unsigned> blocks[] = {
      {0x80, 0x58F},    {0x10A0, 0x10FF}, {0x1D7D, 0x1D7D}, {0x1E00, 0x1FFF},
      {0x2100, 0x218F}, {0x2C00, 0x2D2F}, {0xFF00, 0xFFEF}};
  int n = 0, bad = 0;
  for (auto [lo, hi] : blocks) {
    for (unsigned u = lo; u <= hi; ++u, ++n) {
      wint_t lower = towlower_l(u, loc), upper = towupper_l(u, loc);
      if (lower > 0xFFFF) lower = u;
      if (upper > 0xFFFF) upper = u;
      if (toLowerUtf16(static_cast<uint16_t>(u)) != lower ||
          toUpperUtf16(static_cast<uint16_t>(u)) != upper) {
        if (++bad < 10) ADD_FAILURE() << "U+" << std::hex << u;
      }
    }
  }
  freelocale(loc);
  EXPECT_EQ(n, 2593);
  EXPECT_EQ(bad, 0);
}

}  // namespace
