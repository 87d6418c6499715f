/*
 * Checks how StringBuffer cuts text apart and puts it back: splits into arrays, tokens, numbered
 * fields, name and value pairs, and shielded ISO-2022 runs. The split tests hand an ExtPtrArraySb
 * to the call and read it back through items(), so one list comparison covers both count and
 * content. The field tests work on the record itself, by index from 0. The long-record test builds
 * its text from known fields and expects those fields back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ptr_array.h"
#include "core/string_buffer.h"

using namespace varnok;

namespace {

std::vector<std::string> items(const ExtPtrArray& a) {
  std::vector<std::string> out;
  for (int i = 0; i < a.getSize(); ++i) {
    const StringBuffer* sb = a.sbAt(i);
    // A null slot becomes visible text, so a bad array fails the comparison instead of crashing
    // the test; the explicit length keeps embedded NULs.
    out.push_back(sb ? std::string(sb->getString(), sb->length()) : "<null>");
  }
  return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(StringBufferSplit, SplittingRules) {
  struct Case {
    const char* text;
    int kind;  // 0 split ',', 1 quoted split, 2 lines, 3 splitMax 2, 4 anyOf ",;", 5 escaped split
    V want;
  } cases[] = {
      {"a,,b,", 0, {"a", "", "b", ""}},        {"", 0, {}},
      {"x,\"y,z\"", 1, {"x", "\"y,z\""}},      {"x,\"y,z\"", 0, {"x", "\"y", "z\""}},
      {"a\r\nb\rc\n", 2, {"a", "b", "c", ""}}, {"a,b,c,d", 3, {"a", "b,c,d"}},
      {"a;b,c", 4, {"a", "b", "c"}},           {"a\\,b,c", 5, {"a\\,b", "c"}},
  };
  // Empty pieces count, so "a,,b," gives four items, while an empty text gives none. Quotes and
  // backslashes steer the cut but stay in the pieces. splitMax leaves the rest uncut in its last
  // piece.
  for (const Case& c : cases) {
    StringBuffer sb(c.text);
    ExtPtrArraySb out;
    out.setOwnsItems(true);
    bool ok = false;
    switch (c.kind) {
      case 0:
        ok = sb.split(out, ',', false, false);
        break;
      case 1:
        ok = sb.split(out, ',', true, false);
        break;
      case 2:
        ok = sb.splitIntoLines(out, false, false);
        break;
      case 3:
        ok = sb.splitMax(out, 2, ',', false, false);
        break;
      case 4:
        ok = sb.splitAnyOf(out, ",;", false, false);
        break;
      case 5:
        ok = sb.split(out, ',', false, true);
        break;
    }
    EXPECT_TRUE(ok) << c.text;
    EXPECT_EQ(items(out), c.want) << c.text << " kind " << c.kind;
  }
}

TEST(StringBufferSplit, LinesTrimAndStrings) {
  ExtPtrArraySb out;
  out.setOwnsItems(true);
  EXPECT_TRUE(StringBuffer("one\r\ntwo\n\nthree").splitLines(out));
  EXPECT_EQ(items(out), (V{"one", "two", "", "three"}));
  out.removeAllObjects();
  EXPECT_TRUE(StringBuffer(" a , b ,c").splitAndTrim(out, ',', false, false));
  EXPECT_EQ(items(out), (V{"a", "b", "c"}));
  out.removeAllObjects();
  StringBuffer delim(",,");
  // The leading delimiter yields no empty piece, and cutting at the two-character delimiter leaves
  // "b," whole; with 1 as the last argument only "a" comes back.
  EXPECT_TRUE(StringBuffer(",,a,,b,").splitOnString(delim, out, 0));
  EXPECT_EQ(items(out), (V{"a", "b,"}));
  out.removeAllObjects();
  EXPECT_TRUE(StringBuffer(",,a,,b,").splitOnString(delim, out, 1));
  EXPECT_EQ(items(out), (V{"a"}));
}

TEST(StringBufferSplit, Tokens) {
  ExtPtrArraySb out;
  out.setOwnsItems(true);
  StringBuffer cmd("f(a, b) ");
  EXPECT_TRUE(cmd.tokenize(out, "(),"));
  // Each delimiter is a token of its own, blanks only separate, and the blank at the end yields a
  // last empty token: seven items, against 3 from countTokens.
  EXPECT_EQ(items(out), (V{"f", "(", "a", ",", "b", ")", ""}));
  EXPECT_EQ(cmd.countTokens("(),"), 3);
  out.removeAllObjects();
  EXPECT_TRUE(StringBuffer("say \"a b\" x\\ y").tokenize(out, ""));
  EXPECT_EQ(items(out), (V{"say", "\"a b\"", "x\\ y"}));
  EXPECT_EQ(StringBuffer("").countTokens(","), 0);
}

TEST(StringBufferSplit, Fields) {
  StringBuffer rec("a,\"b,\"\"c\"\"\",d");
  StringBuffer out;
  EXPECT_EQ(rec.countFields(',', true, false), 3);
  EXPECT_TRUE(rec.getField(1, ',', true, false, out));
  // Unlike split, getField decodes: the outer quotes go and each doubled quote becomes one.
  EXPECT_STREQ(out.getString(), "b,\"c\"");
  EXPECT_TRUE(rec.getField(2, ',', true, false, out));
  EXPECT_STREQ(out.getString(), "d");
  EXPECT_FALSE(rec.getField(3, ',', true, false, out));
  EXPECT_FALSE(StringBuffer("").getField(0, ',', false, false, out));
  EXPECT_TRUE(StringBuffer("a\\,b,c").getField(0, ',', false, true, out));
  EXPECT_STREQ(out.getString(), "a,b");

  struct SetCase {
    const char* text;
    int index;
    const char* value;
    const char* want;
  } sets[] = {{"a,b", 3, "x", "a,b,,x"}, {"a,b,c", 1, "x", "a,x,c"},
              {"", 0, "", ","},          {"", 2, "v", ",,v"},
              {"a,b,c", 2, "", "a,b,"},  {"\"q,q\",b", 1, "z", "\"q,q\",z"}};
  // An index past the end is reached by adding empty fields: "a,b" set at 3 becomes "a,b,,x". A
  // quoted comma does not count as a delimiter, so in the last row index 1 is b.
  for (const SetCase& c : sets) {
    StringBuffer sb(c.text);
    EXPECT_TRUE(sb.setField(c.index, ',', true, false, StringBuffer(c.value)));
    EXPECT_STREQ(sb.getString(), c.want) << c.text << " " << c.index;
  }
  struct RemoveCase {
    int index;
    const char* want;
  } removes[] = {{1, "a,c"}, {2, "a,b"}, {0, "b,c"}};
  // One neighbouring delimiter goes with the field: the one after it for index 0, the one before
  // it for the last.
  for (const RemoveCase& c : removes) {
    StringBuffer sb("a,b,c");
    EXPECT_TRUE(sb.removeField(c.index, ',', false, false));
    EXPECT_STREQ(sb.getString(), c.want);
  }
  StringBuffer only("solo");
  EXPECT_TRUE(only.removeField(0, ',', false, false));
  EXPECT_STREQ(only.getString(), "");
  EXPECT_FALSE(StringBuffer("a,b").removeField(2, ',', false, false));
}

// Records built from known fields, long enough that delimiters, quotes and
// escapes fall on every position of the 16-byte blocks the scan takes at once.
TEST(StringBufferSplit, FieldsOfLongRecordsAtEveryOffset) {
  const std::vector<std::string> values = {"", "a", "plain text", "with,comma", "say \"hi\"",
                                           "0123456789abcdefghij", ",", "\"\""};
  // The characters added in front take every length from 0 to 16, so the text after them starts at
  // each position of a block.
  for (int shift = 0; shift < 17; ++shift) {
    std::vector<std::string> fields;
    std::string quoted;  // quotes on, escapes off
    std::string escaped; // quotes off, backslash escapes on
    for (size_t k = 0; k < 24; ++k) {
      // Stepping by 5 through 8 values visits all of them in any 8 consecutive fields, so 24
      // fields hold each value three times.
      std::string v = values[(k * 5 + static_cast<size_t>(shift)) % values.size()];
      if (k == 0) v = std::string(static_cast<size_t>(shift), 'p') + v;
      fields.push_back(v);
      if (k) quoted += ',', escaped += ',';
      bool needsQuotes = v.find_first_of(",\"") != std::string::npos;
      std::string q = needsQuotes ? "\"" : "";
      for (char c : v) {
        if (c == '"') q += '"';
        q += c;
        if (c == ',' || c == '"' || c == '\\') escaped += '\\';
        escaped += c;
      }
      if (needsQuotes) q += '"';
      quoted += q;
    }
    StringBuffer q(quoted.c_str()), e(escaped.c_str()), out;
    EXPECT_EQ(q.countFields(',', true, false), 24) << quoted;
    EXPECT_EQ(e.countFields(',', false, true), 24) << escaped;
    for (int k = 0; k < 24; ++k) {
      ASSERT_TRUE(q.getField(k, ',', true, false, out)) << quoted << " " << k;
      EXPECT_EQ(std::string(out.getString()), fields[static_cast<size_t>(k)]) << quoted << " " << k;
      ASSERT_TRUE(e.getField(k, ',', false, true, out)) << escaped << " " << k;
      EXPECT_EQ(std::string(out.getString()), fields[static_cast<size_t>(k)]) << escaped << " " << k;
    }
    EXPECT_FALSE(q.getField(24, ',', true, false, out));
    // Without quote handling the commas inside quotes split the record.
    size_t commas = static_cast<size_t>(std::count(quoted.begin(), quoted.end(), ','));
    // 23 separators and 6 commas inside values, three from "with,comma" and three from ",", make
    // 30 fields.
    EXPECT_EQ(q.countFields(',', false, false), static_cast<int>(commas + 1));
  }
}

TEST(StringBufferSplit, NameValueText) {
  StringBuffer out;
  // Blanks around the equals sign in the text prevent a match, while blanks around the name asked
  // for are ignored.
  EXPECT_FALSE(StringBuffer("text/html; charset = utf-8").getParamValue("charset", out));
  EXPECT_TRUE(StringBuffer("text/html; charset=utf-8; x=1").getParamValue(" charset ", out));
  EXPECT_STREQ(out.getString(), "utf-8");
  StringBuffer name, value;
  EXPECT_TRUE(StringBuffer(" name = \"v\" ").splitNameValue(name, value, true));
  EXPECT_STREQ(name.getString(), "name");
  EXPECT_STREQ(value.getString(), "v");
  EXPECT_TRUE(StringBuffer("flag").splitNameValue(name, value, false));
  EXPECT_STREQ(name.getString(), "flag");
  EXPECT_STREQ(value.getString(), "");
  StringBuffer line("junk");
  // 15 is the length of the raw line before the CR, 2 + 12 + 1, not that of the trimmed name.
  EXPECT_EQ(line.setFromLine("  Content-Type \r\nnext", true, true), 15u);
  EXPECT_STREQ(line.getString(), "content-type");
}

TEST(StringBufferSplit, Iso2022Shielding) {
  const std::string run = "\x1b$B\x30\x21\x1b(B";
  struct Case {
    std::string text;
    std::string shielded;
    V pieces;
  } cases[] = {
      {"xy" + run + "z", "xyVN_ISO2022_1z", {run}},
      {run + "z", run + "z", {}},
      {"$x", "$x", {}},
      {"aBc\x1b(Bd", "aVN_ISO2022_1d", {"Bc\x1b(B"}},
      {"a" + run + run + "b", "aVN_ISO2022_1" + run + "b", {run}},
      {"a\x1b$Bzz", "aVN_ISO2022_1\x1b$Bzz", {""}},
      {"xy" + std::string("\x1b$B!!\x1b(b") + "z", "xyVN_ISO2022_1z", {"\x1b$B!!\x1b(b"}},
  };
  // A run at the very start stays in place, and of two adjoining runs only the first is replaced.
  // An unclosed run gives an empty piece and a marker put in front of it.
  for (const Case& c : cases) {
    StringBuffer sb;
    sb.appendN(c.text.data(), static_cast<uint32_t>(c.text.size()));
    ExtPtrArraySb pieces;
    pieces.setOwnsItems(true);
    EXPECT_TRUE(sb.shieldIso2022(pieces));
    EXPECT_EQ(std::string(sb.getString(), sb.length()), c.shielded);
    EXPECT_EQ(items(pieces), c.pieces);
    // Needs the array filled just above, since the markers stand for its entries.
    EXPECT_TRUE(sb.unshieldIso2022(pieces));
    EXPECT_EQ(std::string(sb.getString(), sb.length()), c.text);
  }
}
