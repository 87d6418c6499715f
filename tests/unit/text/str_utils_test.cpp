#include "core/str_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/ptr_array.h"
#include "core/string_buffer.h"
#include "core/varnok_object.h"

using namespace varnok;

TEST(StrUtils, NullSafeFunctions) {
  EXPECT_EQ(strLenSafe(nullptr), 0u);
  EXPECT_EQ(strCmpSafe(nullptr, ""), 0);
  EXPECT_LT(strCmpSafe("a", "\xE9"), 0);  // unsigned bytes
  EXPECT_EQ(strICmpSafe("HeLLo", "hello"), 0);
  EXPECT_NE(strICmpSafe("\xC9", "\xE9"), 0);  // ASCII letters only
  EXPECT_EQ(strStrNoCase("anything", ""), nullptr);
  EXPECT_EQ(strChrSafe(nullptr, 'a'), nullptr);
  const char* s = "abc";
  EXPECT_EQ(strRChrSafe(s, 0), s + 3);
  const char* xyz = "xyz";
  EXPECT_EQ(strChrEither(xyz, 'q', 'y'), xyz + 1);
  EXPECT_EQ(strChrEither(xyz, 'z', 'x'), xyz + 2);
  char field[6];
  strNCpyPad(field, "ab", 6);
  EXPECT_EQ(std::memcmp(field, "ab\0\0\0\0", 6), 0);
  strNCpyPad(field, "abcdefgh", 6);
  EXPECT_EQ(std::memcmp(field, "abcdef", 6), 0);
  const unsigned char data[] = {'x', '-', '-', 'b', 'o', 'u', 'n', 'd'};
  EXPECT_EQ(findInBytes(data, sizeof(data), "bound"), data + 3);
  EXPECT_EQ(findInBytes(data, 0, ""), nullptr);
  EXPECT_EQ(findInBytes(data, sizeof(data), ""), data);
  EXPECT_EQ(strNStr("hello world", "wor", 8), nullptr);
  EXPECT_NE(strNStr("hello world", "wor", 9), nullptr);
  EXPECT_EQ(memCompare("ab", "ac", 2), -1);
}

TEST(StrUtils, Latin1CaseFolding) {
  EXPECT_TRUE(strEqualsNoCase("\xE9t\xE9", "\xC9T\xC9"));
  EXPECT_FALSE(strEqualsNoCase("\xFF", "\xDF"));
  EXPECT_FALSE(strEqualsNoCase(nullptr, ""));
  EXPECT_TRUE(strNEqualsNoCase("ABCdef", "abcXYZ", 3));
  EXPECT_FALSE(strNEqualsNoCase("ab", "abc", 3));
  const char* text = "Content-TYPE: x";
  EXPECT_EQ(strStrNoCase(text, "type"), text + 8);
  EXPECT_EQ(strStrNoCaseN(text, "type", 7), nullptr);
  EXPECT_EQ(strStrNoCaseN(text, "type", 8), text + 8);
  char lower[] = "AbC\xC9\xDF";
  toLowerLatin1(lower);
  EXPECT_STREQ(lower, "abc\xE9\xFF");
  EXPECT_TRUE(hasXmlSpecialChars("a<b"));
  EXPECT_TRUE(isSevenBitText(nullptr));
  EXPECT_FALSE(isSevenBitText("a\x80"));
  const uint16_t hay[] = {'x', 0xC9, 'T', 'E'};
  const uint16_t needle[] = {0xE9, 't'};
  EXPECT_EQ(wcsStrNoCaseN(hay, 4, needle, 2), hay + 1);
  EXPECT_EQ(wcsStrNoCaseN(hay, 2, needle, 2), nullptr);
}

TEST(StrUtils, NumberParsing) {
  uint32_t consumed = 99;
  EXPECT_EQ(parseSignedDecimal("  -0042x"), -42);
  EXPECT_EQ(parseUnsignedDecimalCount("12ab", consumed), 12u);
  EXPECT_EQ(consumed, 2u);
  EXPECT_EQ(parseSignedDecimalN("-123", 3, consumed), -123);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(parseSignedDecimalN("-12345", 3, consumed), -123);
  EXPECT_EQ(parseUnsignedDecimalN("+5", 3, consumed), 0u);
  EXPECT_EQ(parseUnsignedDecimal(" \t+007"), 7u);
  EXPECT_EQ(parseUnsignedDecimal("4294967296"), 0u);  // wraps in 32 bits
  EXPECT_EQ(hexToUintN("ff00", 2, consumed), 255u);
  EXPECT_EQ(consumed, 2u);
  EXPECT_EQ(hexToUintN("  1", 4, consumed), 1u);
  EXPECT_EQ(consumed, 6u);  // blanks plus the width, whatever the digits
  EXPECT_EQ(hexToUint("0x1A"), 26u);
  EXPECT_EQ(hexToUintCount("zz", consumed), 0u);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(hexToUint(nullptr), 0u);
  EXPECT_EQ(octalToUint(" 0755 "), 0755u);
  EXPECT_TRUE(isOctalField(reinterpret_cast<const unsigned char*>("0644 \0"), 6));
  EXPECT_FALSE(isOctalField(reinterpret_cast<const unsigned char*>("0648"), 4));

  const char* text = " 123456";
  uint32_t v = 0;
  EXPECT_EQ(parseUintBounded(text, text + 3, v), text + 4);
  EXPECT_EQ(v, 123u);
  EXPECT_EQ(parseUintBounded(" x", text + 1, v), nullptr);
  int64_t big = 0;
  const char* t64 = "-9000000000!";
  EXPECT_EQ(parseInt64Bounded(t64, t64 + 10, big), t64 + 11);
  EXPECT_EQ(big, -9000000000LL);
  const char* sign = "5+";
  EXPECT_EQ(parseInt64Bounded(sign + 1, sign + 1, big), nullptr);
}

TEST(StrUtils, IntegerToText) {
  char buf[80];
  EXPECT_EQ(intToDecimal(0, buf), 1u);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(intToDecimal(INT32_MIN, buf), 11u);
  EXPECT_STREQ(buf, "-2147483648");
  uintToDecimal(4294967295u, buf);
  EXPECT_STREQ(buf, "4294967295");
  uintToHexUpper(26, buf);
  EXPECT_STREQ(buf, "1A");
  uintToHexLower(0, buf);
  EXPECT_STREQ(buf, "0");
  hex4Lower(26, buf);
  EXPECT_STREQ(buf, "001a");
  hex8Upper(0xDEADBEEF, buf);
  EXPECT_STREQ(buf, "DEADBEEF");
  hex2Lower(0xF, buf);
  EXPECT_STREQ(buf, "0f");
  uintToOctal(8, 6, buf);
  EXPECT_STREQ(buf, "000010");
  uintToOctal(0, 0, buf);
  EXPECT_STREQ(buf, "0");
  uintToOctal(0xFFFFFFFF, 11, buf);
  EXPECT_STREQ(buf, "37777777777");
}

TEST(StrUtils, ByteOrder) {
  unsigned char out[8];
  writeUint32(true, 0x01020304, out);
  EXPECT_EQ(std::memcmp(out, "\x04\x03\x02\x01", 4), 0);
  writeUint32(false, 0x01020304, out);
  EXPECT_EQ(std::memcmp(out, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(readUint32(false, out), 0x01020304u);
  writeUint64(false, 0x05060708, 0x01020304, out);
  EXPECT_EQ(std::memcmp(out, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
  EXPECT_EQ(readUint64(false, out), 0x0102030405060708ULL);
  EXPECT_EQ(readUint64(true, out), 0x0807060504030201ULL);
  writeUint16(true, 0xABCD, out);
  EXPECT_EQ(readUint16(true, out), 0xABCD);
  EXPECT_EQ(readUint32(true, nullptr), 0u);

  const unsigned char blob[] = {0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 9, 'x'};
  const unsigned char* cur = blob;
  uint32_t remaining = sizeof(blob);
  const unsigned char* slice;
  uint32_t len;
  readLengthPrefixed(cur, remaining, slice, len);
  ASSERT_EQ(slice, blob + 4);
  EXPECT_EQ(len, 3u);
  readLengthPrefixed(cur, remaining, slice, len);
  EXPECT_EQ(slice, nullptr);  // announced 9, only 1 left
  EXPECT_EQ(remaining, 1u);   // moved past the length field only
}

TEST(StrUtils, Utf8Checks) {
  struct Case {
    const char* bytes;
    uint32_t len;
    bool legal;
  } cases[] = {
      {"A", 1, true},
      {"\xC3\xA9", 2, true},
      {"\xC0\xAF", 2, false},  // over-long '/'
      {"\xC3\x41", 2, false},
      {"\xE0\x9F\x80", 3, false},
      {"\xED\xA0\x80", 3, false},  // surrogate
      {"\xED\x9F\xBF", 3, true},
      {"\xF4\x90\x80\x80", 4, false},
      {"\xF0\x9F\x98\x80", 4, true},
      {"\x41\x80", 2, false},
      {"\xF5\x80\x80\x80", 4, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isLegalUtf8Sequence(reinterpret_cast<const unsigned char*>(c.bytes), c.len), c.legal)
        << testing::PrintToString(std::string(c.bytes, c.len));

  auto looks = [](const char* s, uint32_t n, uint32_t limit = 0) {
    return looksLikeUtf8(reinterpret_cast<const unsigned char*>(s), n, limit);
  };
  EXPECT_TRUE(looks("\xC3\xA9", 2));
  EXPECT_FALSE(looks("\xC3", 1));
  EXPECT_FALSE(
      looks("A\x7F"
            "B",
            3));
  EXPECT_TRUE(
      looks("\xEF\xBB\xBF"
            "abc",
            6));
  EXPECT_TRUE(looks(nullptr, 0));
  EXPECT_TRUE(looks("ab\xFF", 3, 2));  // the bad byte lies beyond the limit
  EXPECT_FALSE(
      looks("a\xC3"
            "x",
            3, 2));  // a sequence started inside is checked in full
  EXPECT_TRUE(hasUtf8Bom(reinterpret_cast<const unsigned char*>("\xEF\xBB\xBF"), 3));
}

TEST(StrUtils, Allocation) {
  EXPECT_EQ(allocBytes(0), nullptr);
  EXPECT_EQ(allocInt32Array(0x40000000), nullptr);  // 4 GiB does not fit
  EXPECT_EQ(allocInt64Array(0x20000000), nullptr);
  unsigned char* z = static_cast<unsigned char*>(allocZeroed(16));
  ASSERT_TRUE(z);
  EXPECT_EQ(std::count(z, z + 16, 0), 16);
  freeBytes(z);
  freeBytes(nullptr);
}

namespace {
class IntSorter : public VarnokQSorter {
 public:
  int calls = 0;
  int qsortCompare(int type, const void* a, const void* b) override {
    ++calls;
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    int c = (x > y) - (x < y);
    return type == 1 ? c : -c;
  }
};
struct Rec {
  unsigned char key;
  unsigned char tag[2];
};
class RecSorter : public VarnokQSorter {
 public:
  int qsortCompare(int, const void* a, const void* b) override {
    return static_cast<const Rec*>(a)->key - static_cast<const Rec*>(b)->key;
  }
};
}  // namespace

TEST(StrUtils, QuickSortMatchesStdSort) {
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 6, 7, 8, 40, 41, 100, 1000, 5000}) {
    for (int variant = 0; variant < 3; ++variant) {
      std::vector<int> v(n);
      for (int i = 0; i < n; ++i)
        v[i] = variant == 0 ? static_cast<int>(rng() % 1000) : variant == 1 ? i : 5;
      std::vector<int> want = v;
      std::sort(want.begin(), want.end());
      IntSorter s;
      quickSort(v.data(), n, sizeof(int), 1, &s);
      EXPECT_EQ(v, want) << n << " " << variant;
      std::reverse(want.begin(), want.end());
      quickSort(v.data(), n, sizeof(int), 2, &s);
      EXPECT_EQ(v, want);
    }
  }
  // Elements whose size is not a multiple of 4 are swapped byte by byte.
  std::vector<Rec> recs(300);
  for (size_t i = 0; i < recs.size(); ++i)
    recs[i] = {static_cast<unsigned char>(rng()), {static_cast<unsigned char>(i), 1}};
  RecSorter rs;
  quickSort(recs.data(), recs.size(), sizeof(Rec), 0, &rs);
  EXPECT_TRUE(std::is_sorted(recs.begin(), recs.end(),
                             [](const Rec& a, const Rec& b) { return a.key < b.key; }));
}

TEST(StrUtils, WildcardMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    bool cs;
    bool want;
  } cases[] = {
      {"report.TXT", "*.txt", false, true},
      {"report.TXT", "*.txt", true, false},
      {"abc", "a*b*c", true, true},
      {"ab", "a*b*c", true, false},
      {"", "**", true, true},
      {"", "", true, true},
      {"a", "", true, false},
      {"abc", "abc", true, true},
      {"abc", "ABC", false, true},
      {"abcbc", "a*bc", true, true},
      {"a?c", "a?c", true, true},
      {"abc", "a?c", true, false},
      {"xyz", "x*", true, true},
      {"axbxc", "*x*x*", true, true},
      {"ab", "a*b*", true, true},
      {"aXbYc", "a*Y*c", true, true},
      {"abc", "*d*", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcardMatch(c.text, c.pattern, c.cs), c.want) << c.text << " " << c.pattern;
  EXPECT_FALSE(wildcardMatch(nullptr, "*", true));

  ExtPtrArraySb patterns;
  patterns.setOwnsItems(true);
  patterns.appendString("");
  patterns.appendString("*.csv");
  EXPECT_TRUE(matchesAnyPattern("A.CSV", patterns, false));
  EXPECT_FALSE(matchesAnyPattern("A.CSV", patterns, true));
}

TEST(StrUtils, TlsVersionNames) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"  TLS 1.2 or higher ", 333},
               {"tls1.1orlower", 111},
               {"SSL 3.0 or higher", 0},
               {"TLS 1.3", 0},
               {"ssl 3.0", 30},
               {"SSL3.0 or lower", 30},
               {"tls 1.0", 31},
               {"TLS 1.2 or lower", 33},
               {"tls1.0orhigher", 331},
               {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(tlsVersionFromName(c.name), c.code) << c.name;
  StringBuffer sb("old");
  tlsVersionToName(332, sb);
  EXPECT_STREQ(sb.getString(), "TLS 1.1 or higher");
  tlsVersionToName(7, sb);
  EXPECT_STREQ(sb.getString(), "DEFAULT");
}

TEST(StrUtils, SixtyFourBitHelpers) {
  uint32_t lo, hi;
  splitInt64(-2, lo, hi);
  EXPECT_EQ(lo, 0xFFFFFFFEu);
  EXPECT_EQ(hi, 0xFFFFFFFFu);
  EXPECT_EQ(makeInt64(lo, hi), -2);
  EXPECT_TRUE(exceeds31Bits(0x80000000u, 0));
  EXPECT_FALSE(exceeds32Bits(0xFFFFFFFFu, 0));
  EXPECT_EQ(clampToUint32(5, 1), 0xFFFFFFFFu);
  EXPECT_EQ(toInt32OrZero(0x80000000u, 0xFFFFFFFFu), 0);  // the most negative 32-bit value
  EXPECT_EQ(toInt32OrZero(0x7FFFFFFFu, 0), 2147483647);
  EXPECT_EQ(toInt32OrZero(0xFFFFFFFFu, 0xFFFFFFFFu), -1);
  char buf[80];
  splitInt64(INT64_MIN, lo, hi);
  int64ToDecimal(lo, hi, buf);
  EXPECT_STREQ(buf, "-9223372036854775808");
  splitInt64(255, lo, hi);
  int64ToText(lo, hi, buf, 16);
  EXPECT_STREQ(buf, "ff");
  int64ToText(lo, hi, buf, 2);
  EXPECT_STREQ(buf, "11111111");
  EXPECT_EQ(parseInt64Decimal(" -12345678901", lo, hi), -1);
  EXPECT_EQ(makeInt64(lo, hi), -12345678901LL);
  EXPECT_EQ(parseInt64Decimal("12345678901", lo, hi), 0);
  EXPECT_EQ(makeInt64(lo, hi), 12345678901LL);
  EXPECT_EQ(parseOctal64("  77777777777 x"), 077777777777LL);
  EXPECT_EQ(parseOctal64(nullptr), 0);
  StringBuffer sb;
  splitInt64(-5, lo, hi);
  appendInt64Decimal(lo, hi, sb);
  EXPECT_STREQ(sb.getString(), "-5");
}
