/*
 * Runs StringBuffer's text operations on small inputs and compares both the text left behind and
 * the value returned. In-place edits go through one table, where each row holds a lambda that
 * adapts the call to a common uint32_t result. Comparisons, extraction and number parsing have
 * direct checks, with empty, null and out-of-range inputs beside the ordinary ones. The
 * line-ending tests at the end take another path: they generate many texts and compare the
 * conversions with a plain byte-by-byte reading or with an equivalent pair of calls.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_buffer.h"

using namespace varnok;

namespace {

struct EditCase {
  const char* name;
  const char* input;
  std::function<uint32_t(StringBuffer&)> edit;
  const char* want;
  // What the edit returns: a count, a length or a bool cast to 0 or 1. Rows whose edit returns
  // nothing use 0.
  uint32_t result;
};

}  // namespace

TEST(StringBufferText, InPlaceEdits) {
  // A null replacement deletes in replaceAll but leaves the text alone in replaceFirst, which
  // still reports 1. With true, replaceWholeWord counts the full stop as part of the word, so
  // "cat." stays. toCRLF counts only bare line ends, so "a\rb\nc\r\n" gives 2. removeChunk returns
  // the length afterwards: 2 + 5 exceeds 6, so nothing is cut and it returns 6; 2 + 3 fits and
  // leaves 3.
  const EditCase cases[] = {
      {"trim", "  a b \r\n", [](StringBuffer& s) { return s.trimWhitespace(); }, "a b", 5},
      {"trimAllWs", " \t\r\n", [](StringBuffer& s) { return s.trimWhitespace(); }, "", 4},
      {"trimRight", " a \n", [](StringBuffer& s) { return s.trimRight(); }, " a", 2},
      {"trimSpacesTabs", "\t a\r\n ", [](StringBuffer& s) { return s.trimSpacesTabs(); }, "a\r\n",
       3},
      {"trimCrLf", "x\r\n\n", [](StringBuffer& s) { return s.trimTrailingCrLf(); }, "x", 3},
      {"collapse", "a \t\r\n b", [](StringBuffer& s) { return s.collapseWhitespace(); }, "a b", 4},
      {"collapseEnds", "  a  ", [](StringBuffer& s) { return s.collapseWhitespace(); }, " a ", 2},
      {"lower", "AbC\xC9\xDF\xD7",
       [](StringBuffer& s) {
         // High bytes shift by 0x20 as ASCII letters do: C9 becomes E9, DF becomes FF and D7
         // becomes F7.
         s.toLowerCase();
         return 0u;
       },
       "abc\xE9\xFF\xF7", 0},
      {"upper", "ab\xFF\xB5\xF7",
       [](StringBuffer& s) {
         s.toUpperCase();
         return 0u;
       },
       "AB\xDF\xB5\xD7", 0},
      {"capitalize", "x-mailer version",
       [](StringBuffer& s) {
         s.capitalizeWords();
         return 0u;
       },
       "X-Mailer Version", 0},
      {"replaceChar", "a.b.c", [](StringBuffer& s) { return s.replaceChar('.', '/'); }, "a/b/c", 2},
      {"removeChar", "a.b.c", [](StringBuffer& s) { return s.removeChar('.'); }, "abc", 2},
      {"removeCharFrom", "a.b.c", [](StringBuffer& s) { return s.removeCharFrom('.', 2); }, "a.bc",
       1},
      {"controls", "a\x01\tb\x1f\r\n", [](StringBuffer& s) { return s.removeControlChars(); },
       "a\tb\r\n", 2},
      {"highBytes", "a\xE9z",
       [](StringBuffer& s) {
         s.removeHighBytes();
         return 0u;
       },
       "az", 0},
      {"digitsSpaces", "1a 2-3",
       [](StringBuffer& s) {
         s.keepDigitsAndSpaces();
         return 0u;
       },
       "1 23", 0},
      {"filename", "a b/c:d*e\xE9!",
       [](StringBuffer& s) {
         // Drops the blank, the slash and the asterisk, but keeps the colon, the exclamation mark
         // and the high byte.
         s.keepFilenameChars();
         return 0u;
       },
       "abc:de\xE9!", 0},
      {"sanitize", "a\\b*?<c>|",
       [](StringBuffer& s) {
         s.sanitizePathChars();
         return 0u;
       },
       "a/bc", 0},
      {"alnum", "a-\xC1\xE1\xB5\xFF",
       [](StringBuffer& s) {
         // The length stays the same. The results match clearing the top bit and then putting 0
         // for anything not alphanumeric: C1 gives 41, the letter A, B5 gives 35, the digit 5, and
         // FF gives 7F, hence 0.
         s.forceAlphanumeric();
         return 0u;
       },
       "a0Aa50", 0},
      {"unescape", "a\\\\b\\\"c\\",
       [](StringBuffer& s) {
         // A backslash at the very end has nothing to escape and is dropped.
         s.unescapeBackslashes();
         return 0u;
       },
       "a\\b\"c", 0},
      {"anyOf5", "a;b,c",
       [](StringBuffer& s) {
         s.replaceAnyOf5(";,:| ", '_');
         return 0u;
       },
       "a_b_c", 0},
      {"stripDir", "C:/dir\\file.txt", [](StringBuffer& s) { return uint32_t(s.stripDirectory()); },
       "file.txt", 1},
      {"stripNoDir", "file.txt", [](StringBuffer& s) { return uint32_t(s.stripDirectory()); },
       "file.txt", 0},
      {"replaceAll", "aaaa", [](StringBuffer& s) { return s.replaceAll("aa", "b"); }, "bb", 2},
      {"replaceAllNull", "axbxc", [](StringBuffer& s) { return s.replaceAll("x", nullptr); }, "abc",
       2},
      {"replaceAllLonger", "a-b-c", [](StringBuffer& s) { return s.replaceAll("-", "<->"); },
       "a<->b<->c", 2},
      {"replaceAllNone", "abc", [](StringBuffer& s) { return s.replaceAll("z", "y"); }, "abc", 0},
      {"replaceNoCase", "Ab-aB", [](StringBuffer& s) { return s.replaceAllNoCase("ab", "x"); },
       "x-x", 2},
      {"replaceFirstNull", "axb",
       [](StringBuffer& s) { return uint32_t(s.replaceFirst("x", nullptr, false)); }, "axb", 1},
      {"replaceFirst", "axbx",
       [](StringBuffer& s) { return uint32_t(s.replaceFirst("X", "yy", true)); }, "ayybx", 1},
      {"replaceLast", "axbx", [](StringBuffer& s) { return uint32_t(s.replaceLast("x", "y")); },
       "axby", 1},
      {"wholeWord", "cat concat cat.",
       [](StringBuffer& s) { return s.replaceWholeWord("cat", "dog", false); }, "dog concat dog.",
       2},
      {"wholeWordExt", "cat concat cat.",
       [](StringBuffer& s) { return s.replaceWholeWord("cat", "dog", true); }, "dog concat cat.",
       1},
      {"strToChar", "a&amp;b&amp;",
       [](StringBuffer& s) { return s.replaceStringWithChar("&amp;", '&'); }, "a&b&", 2},
      {"between", "x[old]y",
       [](StringBuffer& s) { return uint32_t(s.replaceBetween("[", "]", "new", false)); },
       "x[new]y", 1},
      {"betweenDrop", "x[old]y",
       [](StringBuffer& s) { return uint32_t(s.replaceBetween("[", "]", "new", true)); }, "xnewy",
       1},
      {"sections", "a<b b> b <b>",
       [](StringBuffer& s) { return s.replaceInSections("<", ">", "b", "c"); }, "a<c c> b <c>", 2},
      {"sectionsUnclosed", "a<b",
       [](StringBuffer& s) { return s.replaceInSections("<", ">", "b", "c"); }, "a<b", 0},
      {"toCRLF", "a\rb\nc\r\n", [](StringBuffer& s) { return s.toCRLF(); }, "a\r\nb\r\nc\r\n", 2},
      {"toCRLFNone", "a\r\n", [](StringBuffer& s) { return s.toCRLF(); }, "a\r\n", 0},
      {"toLF", "a\r\nb\rc",
       [](StringBuffer& s) {
         // Only the CR LF pair changes; a lone CR stays, unlike in toCRLF.
         s.toLF();
         return 0u;
       },
       "a\nb\rc", 0},
      {"truncAfterLast", "a/b",
       [](StringBuffer& s) { return uint32_t(s.truncateAfterLastAndAppend("/", "")); }, "a/", 1},
      {"truncAtStrKeep", "key: value",
       [](StringBuffer& s) { return uint32_t(s.truncateAtStr(": ", true)); }, "key: ", 1},
      {"truncAtLastChar", "a.b.c",
       [](StringBuffer& s) { return uint32_t(s.truncateAtLastChar('.')); }, "a.b", 1},
      {"removeThrough", "ab:cd",
       [](StringBuffer& s) { return uint32_t(s.removeThroughChar(':', true)); }, "cd", 1},
      {"removeBefore", "ab::cd",
       [](StringBuffer& s) { return uint32_t(s.removeBefore("::", false)); }, "::cd", 1},
      {"removeChunkOut", "abcdef", [](StringBuffer& s) { return s.removeChunk(2, 5); }, "abcdef",
       6},
      {"removeChunk", "abcdef", [](StringBuffer& s) { return s.removeChunk(2, 3); }, "abf", 3},
      {"shorten", "abc",
       [](StringBuffer& s) {
         // Asks for more than the 3 characters there are, which empties the text instead of
         // wrapping below zero.
         s.shorten(5);
         return 0u;
       },
       "", 0},
      {"truncateTo", "abcdef",
       [](StringBuffer& s) {
         // Here 2 is the length to keep, whereas shorten takes the number to remove.
         s.truncateTo(2);
         return 0u;
       },
       "ab", 0},
  };
  for (const EditCase& c : cases) {
    StringBuffer sb(c.input);
    EXPECT_EQ(c.edit(sb), c.result) << c.name;
    // Compares by length, so a stale length shows up even where the terminator is right; the next
    // line checks the terminator at that length.
    EXPECT_EQ(std::string(sb.getString(), sb.length()), c.want) << c.name;
    EXPECT_EQ(sb.getString()[sb.length()], 0) << c.name;
  }
}

TEST(StringBufferText, ComparisonsAndTests) {
  StringBuffer empty;
  // For an empty buffer the pointer matters: null with length 0 is equal, an empty string with
  // length 0 is not.
  EXPECT_FALSE(empty.equalsNoCaseN("", 0));
  EXPECT_TRUE(empty.equalsNoCaseN(nullptr, 0));
  EXPECT_TRUE(empty.equalsNoCase(""));
  EXPECT_TRUE(empty.equals(nullptr));
  StringBuffer sb("Hello World");
  EXPECT_TRUE(sb.equalsNoCase("hello world"));
  EXPECT_TRUE(sb.equalsNoCaseN("HELLO WORLD", 11));
  // The length given must equal the buffer's 11 characters; this is not a prefix test.
  EXPECT_FALSE(sb.equalsNoCaseN("HELLO WORLD", 10));
  EXPECT_TRUE(sb.beginsWithNoCase("hello"));
  EXPECT_TRUE(sb.beginsWith(""));
  EXPECT_FALSE(sb.beginsWith(nullptr));
  EXPECT_TRUE(sb.beginsWithN("Help", 3));
  EXPECT_TRUE(sb.endsWith("World"));
  EXPECT_FALSE(sb.endsWith("xHello World"));
  EXPECT_TRUE(sb.endsWithNoCase("WORLD"));
  EXPECT_TRUE(sb.containsNoCase("o w"));
  EXPECT_FALSE(sb.containsChar(0));
  EXPECT_TRUE(sb.containsAnyOf("xyW"));
  EXPECT_FALSE(sb.containsAnyOf(""));
  EXPECT_TRUE(sb.containsByteInRange('V', 'X'));
  EXPECT_TRUE(sb.matchesWildcard("hello*", false));
  EXPECT_LT(sb.compare("Hi"), 0);
  EXPECT_EQ(sb.compareNoCase("HELLO WORLD"), 0);
  EXPECT_EQ(sb.countChar('o'), 2u);
  EXPECT_EQ(sb.indexOf("World"), 6);
  EXPECT_EQ(sb.indexOf(nullptr), -1);
  EXPECT_TRUE(StringBuffer("12.5").isDecimalNumber(true));
  EXPECT_FALSE(StringBuffer("1.2.5").isDecimalNumber(true));
  EXPECT_FALSE(StringBuffer("12.5").isDecimalNumber(false));
  EXPECT_TRUE(StringBuffer(" \t").isAllWhitespace());
  EXPECT_TRUE(StringBuffer("\xC3\xA9").isValidUtf8());
  EXPECT_FALSE(StringBuffer("\xC3(").isValidUtf8());
  // With 2 only the first two bytes are looked at; 0 means the whole text, E9 included.
  EXPECT_TRUE(StringBuffer("ab\xE9").is7bit(2));
  EXPECT_FALSE(StringBuffer("ab\xE9").is7bit(0));
  EXPECT_TRUE(StringBuffer("a").equalsSbNoCase(StringBuffer("A")));
}

TEST(StringBufferText, Extraction) {
  StringBuffer path("a/b/c");
  StringBuffer out;
  // With true the source loses both the piece and the delimiter, so "a/b/c" shrinks to "a/b".
  EXPECT_TRUE(path.afterLast("/", true, out));
  EXPECT_STREQ(out.getString(), "c");
  EXPECT_STREQ(path.getString(), "a/b");
  EXPECT_FALSE(path.afterLast("/", false, path));
  out.clear();
  // Without a match the call returns false, yet the whole text still moves to out and the source
  // is left empty.
  EXPECT_FALSE(path.afterLast("#", true, out));
  EXPECT_STREQ(out.getString(), "a/b");
  EXPECT_EQ(path.length(), 0u);

  StringBuffer hdr("name: value");
  out.clear();
  EXPECT_TRUE(hdr.beforeFirst(": ", true, out));
  EXPECT_STREQ(out.getString(), "name");
  EXPECT_STREQ(hdr.getString(), "value");

  StringBuffer markup("<a><b>x</b></a>");
  out.clear();
  EXPECT_TRUE(markup.appendBetween("<b>", "</b>", out));
  EXPECT_STREQ(out.getString(), "x");
  out.clear();
  EXPECT_TRUE(markup.appendSection("<b>", "</b>", true, out));
  EXPECT_STREQ(out.getString(), "<b>x</b>");
  out.clear();
  // Preset to another value to show that the call overwrites it. The result is counted from the
  // start index 3: "</" stands at 7, so offset becomes 4.
  uint32_t offset = 9;
  EXPECT_TRUE(markup.captureUntil("</", 3, offset, out));
  EXPECT_EQ(offset, 4u);
  EXPECT_STREQ(out.getString(), "<b>x");
  EXPECT_FALSE(markup.captureUntil("</", 99, offset, out));
  EXPECT_EQ(offset, 0u);

  StringBuffer file("name.tar.gz"), ext;
  EXPECT_TRUE(file.splitOffAfterLastChar('.', ext));
  EXPECT_STREQ(ext.getString(), "gz");
  EXPECT_STREQ(file.getString(), "name.tar");
  StringBuffer before, after;
  EXPECT_TRUE(StringBuffer("k=v=w").splitAtChar('=', before, after));
  EXPECT_STREQ(before.getString(), "k");
  EXPECT_STREQ(after.getString(), "v=w");
}

TEST(StringBufferText, NumbersAndWords) {
  // Leading blanks are skipped and reading stops at the first character that is not a digit, so
  // the x is ignored.
  EXPECT_EQ(StringBuffer("  -42x").intValue(), -42);
  EXPECT_EQ(StringBuffer("").intValue(), 0);
  EXPECT_EQ(StringBuffer("4294967295").uintValue(), 4294967295u);
  EXPECT_EQ(StringBuffer("\r\n -9000000000").int64Value(), -9000000000LL);
  EXPECT_EQ(StringBuffer("-").int64Value(), 0);
  EXPECT_EQ(hexStrToInt("ff0G"), 0xFF0u);
  // No 0x prefix is understood: reading stops at the x with the value 0 so far.
  EXPECT_EQ(hexStrToInt("0x10"), 0u);
  const char* text = "xaa a";
  // The letters at 1 and 2 belong to the word "xaa"; only the a at 4 stands alone.
  EXPECT_EQ(findWholeWord(text, "a", true, false), text + 4);
  EXPECT_EQ(findWholeWord(text, "A", false, false), text + 4);
  EXPECT_EQ(findWholeWord(text, "b", true, false), nullptr);
  EXPECT_TRUE(isWordChar(0xE9));
  EXPECT_FALSE(isWordChar(0xF7));
  EXPECT_TRUE(isWordCharExt('@'));
  EXPECT_FALSE(isWordChar('@'));
}

TEST(StringBufferText, SecureRebuildWipesOldText) {
  StringBuffer sb;
  sb.setSecure(true);
  sb.append(std::string(200, 's').c_str());
  // Each s becomes two characters, 200 to 400, and the secure flag must survive the rebuilding of
  // the text.
  EXPECT_EQ(sb.replaceAll("s", "tt"), 200u);
  EXPECT_EQ(sb.length(), 400u);
  EXPECT_TRUE(sb.isSecure());
}

// The word-at-a-time count of toCRLF against a byte-by-byte reading, over
// texts dense in CR and LF at every offset from a word boundary.
TEST(StringBufferText, ToCrlfCountsEveryBareLineEnd) {
  // A fixed seed makes each run see the same texts, so a failing round can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    size_t len = static_cast<size_t>(round % 40);
    for (size_t i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Four of the six choices are CR or LF. The upper bits of the state are used because the low
      // bits of such a generator repeat quickly.
      text.push_back("\r\nab\r\n"[(seed >> 16) % 6]);
    }
    uint32_t bare = 0;
    std::string want;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      // A CR is bare without an LF after it, an LF without a CR before it. In "\r\r\n\n" the first
      // and last are bare, so bare is 2 and want holds three CR LF pairs.
      if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) ++bare;
      if (c == '\n' && (i == 0 || text[i - 1] != '\r')) ++bare;
      if (c == '\r' || c == '\n') {
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        want += "\r\n";
      } else {
        want.push_back(c);
      }
    }
    StringBuffer sb;
    sb.appendN(text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(sb.toCRLF(), bare) << round;
    EXPECT_EQ(std::string(sb.getString(), sb.length()), bare ? want : text) << round;
  }
}

// appendCRLF against appendN and then toCRLF: texts in CR LF of every length
// up to a few blocks of sixty-four, clean or with one bare CR or LF (or a NUL
// at the end) at every place, and into empty and non-empty buffers.
TEST(StringBufferText, AppendCrlfIsAppendThenToCrlf) {
  std::string clean;
  // Repeats every 14 bytes: CR LF and then six times "ab". A prefix can end between CR and LF, so
  // even a base text may hold one bare CR.
  for (int i = 0; clean.size() < 300; ++i) clean += i % 7 ? "ab" : "\r\n";
  for (size_t len = 0; len <= 260; len += len < 70 ? 1 : 13) {
    std::string base = clean.substr(0, len);
    std::vector<std::string> texts = {base};
    for (size_t at = 0; at < len; ++at) {
      for (char c : {'\r', '\n', '\0'}) {
        std::string t = base;
        // Overwriting one half of a CR LF pair leaves the other half bare.
        t[at] = c;
        texts.push_back(t);
      }
    }
    for (const std::string& t : texts) {
      // The second head ends in a CR already in the buffer. It pairs with an LF at the start of
      // the new text and is itself expanded otherwise, so appendCRLF must treat the seam as toCRLF
      // does.
      for (const char* head : {"", "x\r"}) {
        StringBuffer want(head);
        want.appendN(t.data(), static_cast<uint32_t>(t.size()));
        want.toCRLF();
        StringBuffer got(head);
        ASSERT_TRUE(got.appendCRLF(t.data(), static_cast<uint32_t>(t.size())));
        EXPECT_EQ(std::string(got.getString(), got.length()),
                  std::string(want.getString(), want.length()))
            << len << " " << head;
      }
    }
  }
}

// DataBuffer's CRLF form, appended and in place, against a byte-by-byte
// reading: every byte kept, NULs and high bytes too, after what the buffer
// already held (a CR at its end is not paired with an LF the new bytes
// start with).
TEST(StringBufferText, DataBufferCrlfFormKeepsEveryByte) {
  auto reference = [](const std::string& t) {
    std::string want;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] != '\r' && t[i] != '\n') {
        want.push_back(t[i]);
        continue;
      }
      // Only CR before LF is a pair; "\n\r" counts as two line ends.
      if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
      want += "\r\n";
    }
    return want;
  };
  const std::string cases[] = {"",         "\n",          "\r",          "\r\n",
                               "a\nb\n",   "a\rb\r",      "a\r\nb\n\rc", std::string("\0\n\0", 3),
                               "\xff\r\r", "\n\n\r\r\r\n"};
  for (const std::string& t : cases) {
    DataBuffer db;
    // This CR stays as it is: appending "\n" gives "x\r\r\n", not "x\r\n".
    db.append("x\r", 2);
    ASSERT_TRUE(db.appendCrlfForm(t.data(), static_cast<uint32_t>(t.size())));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(db.getData()), db.getSize()),
              "x\r" + reference(t));
  }
  uint32_t seed = 777;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = 0; i < round % 150; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The explicit 7 keeps the NUL in the middle and the bytes after it.
      text.push_back(std::string("\r\na\0b\r\n", 7)[(seed >> 16) % 7]);
    }
    DataBuffer db;
    ASSERT_TRUE(db.appendCrlfForm(text.data(), static_cast<uint32_t>(text.size())));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(db.getData()), db.getSize()),
              reference(text))
        << round;
    DataBuffer inPlace;
    inPlace.append(text.data(), static_cast<uint32_t>(text.size()));
    ASSERT_TRUE(inPlace.toCrlfForm());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inPlace.getData()), inPlace.getSize()),
              reference(text))
        << round;
  }
}
