// XString: three forms of one text, derived on demand.
#include "core/xstring.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/str_utils.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

using namespace varnok;

namespace {

std::string bytes(const DataBuffer& db) {
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

TEST(XString, NewStringIsEmptyInEveryForm) {
  XString s;
  // The pointer is non-null even before any text is set, so a caller can read the terminator at
  // once.
  ASSERT_NE(s.getUtf16(), nullptr);
  EXPECT_EQ(s.getUtf16()[0], 0);
  EXPECT_EQ(s.getSizeUtf16(), 0u);
  EXPECT_EQ(s.getNumChars(), 0u);
  EXPECT_TRUE(s.isEmpty());
  EXPECT_STREQ(s.getUtf8(), "");
  EXPECT_TRUE(s.checkIntegrity());
}

TEST(XString, ByteOrderMarkOnInputIsSkipped) {
  XString s;
  EXPECT_TRUE(s.setFromUtf8("\xEF\xBB\xBF"));
  EXPECT_TRUE(s.isEmpty());
  EXPECT_TRUE(s.isUtf8Valid());
  EXPECT_TRUE(s.setFromUtf8N("\xEF\xBB\xBF", 3));
  EXPECT_TRUE(s.isEmpty());
  EXPECT_TRUE(s.setFromUtf8("\xEF\xBB\xBFok"));
  EXPECT_STREQ(s.getUtf8(), "ok");
  // The mark is dropped on appending too, or it would end up in the middle of the text.
  EXPECT_TRUE(s.appendUtf8("\xEF\xBB\xBF!"));
  EXPECT_STREQ(s.getUtf8(), "ok!");
  XString c("\xEF\xBB\xBFx");
  EXPECT_STREQ(c.getUtf8(), "x");
  EXPECT_TRUE(c.isUtf8Valid());
  EXPECT_FALSE(c.isAnsiValid());
  // a length that does not cover the whole mark keeps the bytes
  EXPECT_TRUE(s.setFromUtf8N("\xEF\xBB", 2));
  EXPECT_EQ(s.getSizeUtf8(), 2u);
}

// Reading a form derives it and marks it valid beside its source; changing the text through one
// form makes the others stale until they are read again.
TEST(XString, DerivesEachFormOnDemand) {
  XString s;
  s.setFromUtf8("\xC3\xA9");  // é
  EXPECT_EQ(s.getSizeUtf8(), 2u);
  EXPECT_FALSE(s.isAnsiValid());
  EXPECT_STREQ(s.getAnsi(), "\xE9");
  EXPECT_TRUE(s.isAnsiValid());
  EXPECT_EQ(s.getNumChars(), 1u);
  EXPECT_EQ(s.getUtf16()[0], 0x00E9);
  EXPECT_EQ(s.getUtf16()[1], 0);
  // This size is in bytes without the terminator, so one unit gives 2, whereas getNumChars counts
  // units and gives 1.
  EXPECT_EQ(s.getSizeUtf16(), 2u);
  const uint32_t* w = s.getUtf32();
  EXPECT_EQ(w[0], 0xE9u);
  EXPECT_EQ(w[1], 0u);
  s.appendUtf8("x");
  EXPECT_FALSE(s.isAnsiValid());
  EXPECT_FALSE(s.isWideValid());
  EXPECT_STREQ(s.getAnsi(), "\xE9x");

  XString a;
  // In code page 1252 the byte 0x80 is the euro sign, U+20AC, which is E2 82 AC in UTF-8.
  a.setFromAnsi("\x80 caf\xE9");
  EXPECT_TRUE(a.isAnsiValid());
  EXPECT_FALSE(a.isUtf8Valid());
  EXPECT_STREQ(a.getUtf8(), "\xE2\x82\xAC caf\xC3\xA9");

  XString u;
  const uint16_t text[] = {0xD83D, 0xDE00, 'a', 0};
  u.setFromUtf16(text);
  EXPECT_TRUE(u.isWideValid());
  EXPECT_STREQ(u.getUtf8(),
               "\xF0\x9F\x98\x80"
               "a");
  EXPECT_EQ(u.getNumChars(), 3u);  // UTF-16 units
  const uint32_t* w32 = u.getUtf32();
  EXPECT_EQ(w32[0], 0x1F600u);
  EXPECT_EQ(w32[1], 'a');
  EXPECT_EQ(u.getUtf16()[0], 0xD83D);  // back from UTF-32
}

TEST(XString, AnsiThatCannotHoldTheTextIsTriedAgain) {
  XString s;
  s.setFromUtf8("\xE4\xB8\xAD");  // not in 1252
  // U+4E2D has no byte in code page 1252, so the lossy result must not be marked as a valid form
  // of the text.
  s.getAnsi();
  EXPECT_FALSE(s.isAnsiValid());
}

TEST(XString, WideAppends) {
  XString s("ab");
  // A mark with nothing after it adds no text and must not even make the UTF-8 form stale.
  const uint16_t zero[] = {0xFEFF, 0};
  EXPECT_TRUE(s.appendUtf16(zero));
  EXPECT_STREQ(s.getUtf8(), "ab");
  EXPECT_TRUE(s.isUtf8Valid());
  // 0xFFFE is the mark with its bytes swapped. It is skipped like the other, yet the units after
  // it are still read in host order.
  const uint16_t cd[] = {0xFFFE, 'c', 'd', 0};
  EXPECT_TRUE(s.appendUtf16(cd));
  EXPECT_FALSE(s.isUtf8Valid());
  EXPECT_STREQ(s.getUtf8(), "abcd");
  // The count of 2 includes the mark, and the array needs no terminator.
  const uint32_t e[] = {0x0000FEFF, 0x1F600};
  EXPECT_TRUE(s.appendUtf32N(e, 2));
  EXPECT_STREQ(s.getUtf8(), "abcd\xF0\x9F\x98\x80");
}

TEST(XString, AnsiAppends) {
  XString s;
  s.setFromAnsi("a");
  // The ANSI form is current, so the byte joins it there and UTF-8 is derived only when read.
  s.appendAnsi("\xE9");
  EXPECT_TRUE(s.isAnsiValid());
  EXPECT_STREQ(s.getUtf8(), "a\xC3\xA9");
  s.appendUtf8("!");
  s.appendAnsi("\x80");  // ANSI form stale: converted and appended to UTF-8
  EXPECT_TRUE(s.isUtf8Valid());
  EXPECT_STREQ(s.getUtf8(), "a\xC3\xA9!\xE2\x82\xAC");
  s.appendUsAscii("z");
  s.appendInt(-12);
  EXPECT_STREQ(s.getUtf8(), "a\xC3\xA9!\xE2\x82\xACz-12");
  s.prependUtf8(">");
  EXPECT_TRUE(s.equalsUtf8(">a\xC3\xA9!\xE2\x82\xACz-12"));
}

TEST(XString, ConvertsToBytes) {
  XString s("A\xC3\xA9");
  DataBuffer out;
  EXPECT_TRUE(s.getConvertedCp(1252, out));
  EXPECT_EQ(bytes(out), "A\xE9");
  DataBuffer bom;
  EXPECT_TRUE(s.getConvertedWithPreambleCp(1200, bom));
  // The literal is split because A would otherwise be read as a further hex digit of \xFE. The
  // length of 6 is given because the text holds zero bytes.
  EXPECT_EQ(bytes(bom), std::string("\xFF\xFE"
                                    "A\0\xE9\0",
                                    6));
  DataBuffer sjis;
  // The call reports failure but still delivers the characters it could convert.
  EXPECT_FALSE(s.getConvertedByName("shift_jis", false, sjis));
  EXPECT_EQ(bytes(sjis), "A");  // é is not in Shift-JIS
  // an unknown name copies the form converted from: UTF-8 here
  DataBuffer unknown;
  s.getConvertedByName("no-such-charset", false, unknown);
  EXPECT_EQ(bytes(unknown), "A\xC3\xA9");
  DataBuffer dflt;
  EXPECT_TRUE(s.getConvertedDefaultUtf8("no-such-charset", dflt));
  EXPECT_EQ(bytes(dflt), "A\xC3\xA9");
  // with the wide form valid, its units (without terminator)
  s.getUtf16();
  // Lower-casing leaves the wide form valid, so the conversions below start from its units. That
  // is why the unknown name now yields four UTF-16LE bytes instead of three UTF-8 ones.
  s.toLowerCase();
  DataBuffer wide, unknownWide;
  EXPECT_TRUE(s.getConvertedCp(1200, wide));
  EXPECT_EQ(bytes(wide), std::string("a\0\xE9\0", 4));
  s.getConvertedByName("no-such-charset", false, unknownWide);
  EXPECT_EQ(bytes(unknownWide), std::string("a\0\xE9\0", 4));
  _vnCharset cs;
  cs.setByName("utf-16be");
  DataBuffer be;
  EXPECT_TRUE(getConvertedWithPreambleByCharset(s, cs, be));
  EXPECT_EQ(bytes(be), std::string("\xFE\xFF\0a\0\xE9", 6));
  // EBCDIC through the engine
  DataBuffer ebcdic;
  EXPECT_TRUE(s.getConvertedCp(37, ebcdic));
  EXPECT_EQ(bytes(ebcdic), "\x81\x51");
}

TEST(XString, CaseMapping) {
  XString s;
  s.setFromAnsi("Caf\xE9");
  // Latin letters are mapped within the ANSI form, 0xE9 to 0xC9, without deriving UTF-8.
  s.toUpperCase();
  EXPECT_TRUE(s.isAnsiValid());
  EXPECT_FALSE(s.isUtf8Valid());
  EXPECT_STREQ(s.getAnsi(), "CAF\xC9");
  s.toLowerCase();
  EXPECT_STREQ(s.getUtf8(), "caf\xC3\xA9");
  XString g("\xCE\xB1\xCE\xB2");  // αβ
  // Code page 1252 has no Greek letters; the mapping leaves its result in the wide form, and UTF-8
  // is derived from there.
  g.toUpperCase();
  EXPECT_TRUE(g.isWideValid());
  EXPECT_STREQ(g.getUtf8(), "\xCE\x91\xCE\x92");
}

TEST(XString, TakesAndCopies) {
  StringBuffer sb("taken text");
  XString s;
  EXPECT_TRUE(s.takeUtf8Sb(sb));
  EXPECT_STREQ(s.getUtf8(), "taken text");
  EXPECT_EQ(sb.getSize(), 0u);
  DataBuffer db;
  // Seven bytes are three of mark and four of text, with no terminator among them.
  db.append("\xEF\xBB\xBFrest", 7);
  EXPECT_TRUE(s.takeUtf8Db(db));
  EXPECT_STREQ(s.getUtf8(), "rest");
  EXPECT_EQ(db.getSize(), 0u);

  XString a, b;
  a.setFromAnsi("\xE9t\xE9");
  a.getUtf16();
  // The copy carries over the forms valid in the source and derives no others.
  EXPECT_TRUE(b.copyFromX(a));
  EXPECT_TRUE(b.isAnsiValid());
  EXPECT_TRUE(b.isWideValid());
  EXPECT_FALSE(b.isUtf8Valid());
  EXPECT_STREQ(b.getUtf8(), "\xC3\xA9t\xC3\xA9");
  EXPECT_TRUE(b.copyFromX(b));
}

TEST(XString, ClearsAndMinimises) {
  XString s("text");
  s.getUtf16();
  s.clearKeepWide();
  EXPECT_TRUE(s.isEmpty());
  EXPECT_FALSE(s.isWideValid());
  s.setFromUtf8("again");
  s.getAnsi();
  // Dropping derived forms must not lose the text: UTF-8 stays and ANSI goes.
  s.minimizeMemory();
  EXPECT_TRUE(s.isUtf8Valid());
  EXPECT_FALSE(s.isAnsiValid());
  EXPECT_STREQ(s.getUtf8(), "again");
  s.weakClear();
  EXPECT_TRUE(s.isEmpty());
  s.clear();
  // After a full clear the empty text counts as valid in both forms, not as stale.
  EXPECT_TRUE(s.isAnsiValid());
  EXPECT_TRUE(s.isUtf8Valid());
}

// The blocks a secure string frees hold zeros where the secret was.
std::vector<std::string>* g_freed = nullptr;
void observeFree(void* block) {
  if (!g_freed) return;
  // The usable size can exceed what was requested, so the copy stops at 150 bytes, the length of
  // the secret. Passing the length keeps zero bytes in the copy.
  size_t n = malloc_usable_size(block);
  g_freed->push_back(std::string(static_cast<const char*>(block), n < 150 ? n : 150));
}

// Looks for a short run, not the whole secret, so that a partial wipe is caught as well. The
// second pattern is four S units in UTF-16LE.
bool holdsSecret(const std::string& block) {
  return block.find("SSSSSSSS") != std::string::npos ||
         block.find(std::string("S\0S\0S\0S\0", 8)) != std::string::npos;
}

TEST(XString, BurnAfterUsingWipesWhatItHeld) {
  std::string secret(150, 'S');
  std::vector<std::string> freed;
  g_freed = &freed;
  // The wipe must happen both on an explicit clear and when the destructor runs at the end of the
  // inner block.
  for (bool byClear : {true, false}) {
    freed.clear();
    {
      XBurnAfterUsing s;
      EXPECT_TRUE(s.isSecure());
      s.setFromUtf8(secret.c_str());
      s.getAnsi();
      s.getUtf16();
      // Installed once all three forms hold the secret, so blocks freed while building them are
      // not counted.
      setFreeBytesObserver(observeFree);
      if (byClear) {
        s.clear();
        EXPECT_TRUE(s.isEmpty());
      }
    }
    setFreeBytesObserver(nullptr);
    EXPECT_GE(freed.size(), 3u) << "the blocks of the three forms";
    for (const std::string& b : freed) EXPECT_FALSE(holdsSecret(b)) << byClear;
  }
  g_freed = nullptr;
}

// The counterpart of the test above: it proves that the observer and holdsSecret do find a secret
// that was not wiped, so the other test cannot pass by seeing nothing.
TEST(XString, OrdinaryStringDoesNotWipe) {
  std::vector<std::string> freed;
  {
    XString s(std::string(150, 'S').c_str());
    g_freed = &freed;
    setFreeBytesObserver(observeFree);
  }
  setFreeBytesObserver(nullptr);
  g_freed = nullptr;
  ASSERT_FALSE(freed.empty());
  EXPECT_TRUE(holdsSecret(freed[0]));
}

TEST(DataBuffer, ReplaceAllUtf16Le) {
  XString find("b"), repl("xy");
  DataBuffer db;
  const char16_t text[] = u"abcb";
  // Eight bytes are the four units without the terminator. Each b grows from one unit to two,
  // giving twelve bytes.
  db.append(text, 8);
  EXPECT_EQ(db.replaceAllUtf16Le(find, repl), 2u);
  EXPECT_EQ(bytes(db), std::string("a\0x\0y\0c\0x\0y\0", 12));
  XString empty;
  // An empty search text matches nowhere and must return 0.
  EXPECT_EQ(db.replaceAllUtf16Le(empty, repl), 0u);
}

}  // namespace
