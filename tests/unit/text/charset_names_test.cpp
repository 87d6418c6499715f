// Charset names, code pages, the charset holder and the script statistics.
#include "text/charset_names.h"

#include <gtest/gtest.h>

#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "text/unicode_info.h"
#include "text/vn_charset.h"

using namespace varnok;

namespace {

// Case, outer blanks, quotes and the choice of _ or - do not matter to these lookups. An empty
// name means 1252, while an unknown one gives 0, so 0 is the failure value. Encodings such as
// base64 and hexlower share the number space with small ids of their own.
TEST(CharsetNames, NormaliseAndLookUp) {
  struct {
    const char* name;
    int cp;
  } cases[] = {
      {"UTF_8", 65001},
      {"utf8", 65001},
      {"unicode-2-0-utf-8", 65001},
      {"  utf-8\t\r\n", 65001},
      {"\"utf-8\"", 65001},
      {"'utf-8'", 65001},
      {"no-bom-utf-8", 65001},
      {"bom-utf-8", 65001},
      {"BOM-UTF-8", 65001},
      {"us", 1252},
      {"", 1252},
      {"ANSI", 1252},
      {"x-sjis", 932},
      {"Shift_JIS", 932},
      {"gb18030", 54936},
      {"gb2312", 936},
      {"GBK", 936},
      {"big5", 950},
      {"ks_c_5601-1987", 949},
      {"euc-jp", 51932},
      {"euc-kr", 51949},
      {"iso-2022-jp", 50220},
      {"koi8-r", 20866},
      {"IBM437", 437},
      {"cp850", 850},
      {"ebcdic-cp-us", 37},
      {"iso-8859-8 visual", 28598},
      {"windows-1250", 1250},
      {"base64", 1},
      {"hexlower", 25},
      {"utf-16be", 1201},
      {"no such thing", 0},
      {"utf-32", 12000},
  };
  for (const auto& c : cases) EXPECT_EQ(charsetToCodePageStr(c.name), c.cp) << c.name;
}

// The check writes the normalised name back into its argument, so a caller that needs the original
// spelling must copy it first.
TEST(CharsetNames, NormalisesTheCallersBuffer) {
  StringBuffer sb("  Windows_1252 ");
  EXPECT_TRUE(isKnownCharset(sb));
  EXPECT_STREQ(sb.getString(), "windows-1252");
}

TEST(CharsetNames, CanonicalNames) {
  struct {
    int cp;
    const char* name;
  } cases[] = {{37, "ibm037"},     {1, "base64"},      {5, "base64"},        {3, "hex"},
               {932, "shift_jis"}, {54936, "gb18030"}, {936, "gb2312"},      {50221, "csiso2022jp"},
               {65001, "utf-8"},   {1200, "unicode"},  {28591, "iso-8859-1"}};
  StringBuffer out;
  for (const auto& c : cases) {
    EXPECT_TRUE(codePageToCharsetName(c.cp, out)) << c.cp;
    EXPECT_STREQ(out.getString(), c.name) << c.cp;
  }
  for (int cp : {0, 709, 50000, 51950, 12345}) {
    // The x shows that a failed lookup empties the output and leaves no old text in it.
    out.setString("x");
    EXPECT_FALSE(codePageToCharsetName(cp, out)) << cp;
    EXPECT_EQ(out.getSize(), 0u);
  }
}

TEST(CharsetHolder, SetByName) {
  _vnCharset cs;
  EXPECT_TRUE(cs.setByName("iso-2022-jp-1"));
  EXPECT_EQ(cs.getCodePage(), 50221);
  EXPECT_TRUE(cs.nameEquals("csiso2022jp"));
  // 709 has no canonical name, so the stored name is empty, and both the empty string and null
  // count as equal to it.
  EXPECT_TRUE(cs.setByName("asmo-449"));
  EXPECT_EQ(cs.getCodePage(), 709);
  EXPECT_TRUE(cs.nameEquals(""));
  EXPECT_TRUE(cs.nameEquals(nullptr));

  // A name without a prefix must leave the byte order mark choice alone, even when the lookup
  // fails. The page was already 0 before the failing call.
  cs.setBomChoice(2);
  EXPECT_TRUE(cs.setByName("default"));
  EXPECT_EQ(cs.getCodePage(), 0);
  EXPECT_EQ(cs.getBomChoice(), 2);
  EXPECT_FALSE(cs.setByName("no-such-charset"));
  EXPECT_EQ(cs.getCodePage(), 0);
  EXPECT_EQ(cs.getBomChoice(), 2);

  EXPECT_TRUE(cs.setByName("bom-utf-8"));
  EXPECT_EQ(cs.getCodePage(), 65001);
  EXPECT_EQ(cs.getBomChoice(), 1);
  // Put back to 0 so that the next call would show any change to the choice.
  cs.setBomChoice(0);
  EXPECT_TRUE(cs.setByName("BOM-UTF-8"));  // no prefix recognised, the name normalises
  EXPECT_EQ(cs.getCodePage(), 65001);
  EXPECT_EQ(cs.getBomChoice(), 0);
  EXPECT_TRUE(cs.setByName("no-bom:utf-16"));
  EXPECT_EQ(cs.getBomChoice(), 2);
  EXPECT_EQ(cs.getCodePage(), 1200);

  EXPECT_TRUE(cs.setByName(nullptr));
  EXPECT_EQ(cs.getCodePage(), 1252);
  EXPECT_TRUE(cs.setByName("OEM"));
  EXPECT_EQ(cs.getCodePage(), 437);
  EXPECT_TRUE(cs.nameEquals("ibm437"));

  _vnCharset copy(cs);
  EXPECT_EQ(copy.getCodePage(), 437);
  cs.clear();
  EXPECT_EQ(cs.getCodePage(), 0);
  EXPECT_TRUE(cs.nameEquals(""));
  cs.setByCodePage(12345);
  EXPECT_EQ(cs.getCodePage(), 0);
}

// Gives suggestCharset the same text in two forms: script counts taken from the UTF-16 units, and
// the bytes in UTF-8. Each unit is encoded on its own, so text must hold no surrogate pairs.
// U+00E9 takes the middle branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
int suggest(const std::u16string& text, const char* preferred = nullptr) {
  UnicodeInfo info;
  info.analyse(reinterpret_cast<const uint16_t*>(text.data()), static_cast<uint32_t>(text.size()));
  std::string utf8;
  for (char16_t c : text) {
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | c >> 6));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xE0 | c >> 12));
      utf8.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  DataBuffer db;
  db.append(utf8.data(), static_cast<uint32_t>(utf8.size()));
  _vnCharset cs;
  // A start value other than 0 makes the 0 for plain ASCII text a result of the call, not a
  // leftover.
  cs.setByCodePage(1252);
  LogNull log;
  info.suggestCharset(cs, preferred, db, log);
  return cs.getCodePage();
}

// Text in one script yields that script's page, and a mix such as Cyrillic with an accented Latin
// letter falls back to UTF-8. Han characters alone give 936; a kana among them turns the answer to
// 932.
TEST(UnicodeInfo, SuggestsACharset) {
  EXPECT_EQ(suggest(u"abc\u00e9"), 28591);
  EXPECT_EQ(suggest(u"abc\u0142"), 28592);
  EXPECT_EQ(suggest(u"\u041f\u0440\u0438"), 28595);
  EXPECT_EQ(suggest(u"\u041f\u00e9"), 65001);
  EXPECT_EQ(suggest(u"\u03b1\u05d0"), 65001);
  EXPECT_EQ(suggest(u"plain"), 0);
  EXPECT_EQ(suggest(u"\u65e5\u672c\u3042"), 932);
  EXPECT_EQ(suggest(u"\u4e2d\u6587"), 936);
  // a preferred charset that can carry the text wins
  EXPECT_EQ(suggest(u"abc\u00e9", "windows-1252"), 1252);
  // Windows-1252 cannot carry this character, so the preference is passed over.
  EXPECT_EQ(suggest(u"\u4e2d", "windows-1252"), 936);

  UnicodeInfo info;
  const uint16_t units[] = {0x41, 0x20AC, 0x3000, 0xD800, 0x0153};
  info.analyse(units, 5);
  EXPECT_EQ(info.getCount(UnicodeInfo::kAscii), 1u);
  EXPECT_EQ(info.getCount(UnicodeInfo::kLatin1), 1u);
  EXPECT_EQ(info.getCount(UnicodeInfo::kUnknown), 2u);  // the euro sign and the surrogate
  EXPECT_EQ(info.getCount(99), 0u);
}

}  // namespace
