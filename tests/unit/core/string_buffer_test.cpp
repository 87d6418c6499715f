/*
 * Pins down StringBuffer's storage rules: which sizes stay inline, how large a new block gets, who
 * owns a block after a move, detach or adoption, and when old bytes are wiped. Several tests
 * compare exact capacities, so a change in the growth formula shows up here as changed numbers. An
 * allocated size of 0 means that the text sits in the object itself. The wiping tests use a
 * FreeWatch, which hooks the freeing of blocks and inspects the memory at that moment. Other tests
 * cover NUL bytes, number formatting and arguments that point into the buffer's own text.
 */
#include "core/string_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/str_utils.h"
#include "core/string_bytes.h"
#include "core/xstring.h"

using namespace varnok;

namespace {

// Records whether a watched block was all zeros when it was freed.
struct FreeWatch {
  // The observer is a plain function pointer without a context argument, so the state is static
  // and only one watch can be active at a time.
  static inline const void* watched = nullptr;
  static inline uint32_t size = 0;
  static inline int seen = 0;
  static inline bool allZero = false;
  static void observe(void* block) {
    if (block != watched) return;
    ++seen;
    const unsigned char* p = static_cast<const unsigned char*>(block);
    allZero = true;
    // Reads all the bytes given, the spare capacity after the text included; one non-zero byte
    // leaves allZero false for good.
    for (uint32_t i = 0; i < size; ++i) allZero &= p[i] == 0;
  }
  FreeWatch(const void* block, uint32_t n) {
    watched = block;
    size = n;
    seen = 0;
    allZero = false;
    setFreeBytesObserver(&observe);
  }
  // Unhooks at the end of the scope, before the allocator can hand the same address to a later
  // block that would then be counted.
  ~FreeWatch() { setFreeBytesObserver(nullptr); }
};

}  // namespace

TEST(StringBuffer, NewBufferIsEmptyAndInline) {
  StringBuffer sb;
  EXPECT_EQ(sb.length(), 0u);
  EXPECT_STREQ(sb.getString(), "");
  EXPECT_EQ(sb.getAllocatedSize(), 0u);
  EXPECT_TRUE(sb.isValid());
  // Even an empty buffer has a readable position 0, its terminator; positions past it give null or
  // 0.
  EXPECT_EQ(sb.ptrAt(0), sb.getString());
  EXPECT_EQ(sb.ptrAt(1), nullptr);
  EXPECT_EQ(sb.charAt(5), 0);
  EXPECT_EQ(sb.lastChar(), 0);
}

TEST(StringBuffer, GrowthRule) {
  StringBuffer a;
  a.appendCharN('x', 81);
  EXPECT_EQ(a.getAllocatedSize(), 0u);  // 81 bytes still fit inline
  StringBuffer b;
  b.appendCharN('x', 82);
  // The new capacity is length + step + 1 for the terminator: 82 + 202 + 1 = 285.
  EXPECT_EQ(b.getAllocatedSize(), 285u);
  EXPECT_EQ(b.getGrowthStep(), 202u);

  // Capacities 303 then 603; the step follows half the capacity.
  StringBuffer c;
  c.appendCharN('a', 100);
  EXPECT_EQ(c.getAllocatedSize(), 303u);
  EXPECT_EQ(c.getGrowthStep(), 202u);
  c.appendCharN('b', 300);
  EXPECT_EQ(c.getAllocatedSize(), 603u);
  // Half of 603 is 301, which now exceeds 202; half of 303 was 151, so the step had stayed at 202.
  EXPECT_EQ(c.getGrowthStep(), 301u);
  EXPECT_EQ(c.length(), 400u);
  // The step stops at 500,000.
  for (int i = 0; i < 40; ++i) c.appendCharN('z', 100000);
  EXPECT_EQ(c.getGrowthStep(), 500000u);
  // Appends until the block is replaced, so length() below is the length that forced the growth,
  // and the new capacity is that plus 500,000 plus 1.
  uint32_t before = c.getAllocatedSize();
  while (c.getAllocatedSize() == before) c.appendCharN('q', 100000);
  EXPECT_EQ(c.getAllocatedSize(), c.length() - 100000 + 100000 + 500000 + 1);
}

TEST(StringBuffer, ExactCopiesAndSteps) {
  StringBuffer src;
  src.appendCharN('k', 150);
  StringBuffer* copy = StringBuffer::createNewCopy(src);
  ASSERT_TRUE(copy);
  // A copy gets 150 + 1 bytes without spare room, yet keeps the ordinary step for later growth.
  EXPECT_EQ(copy->getAllocatedSize(), 151u);
  EXPECT_EQ(copy->getGrowthStep(), 202u);
  StringBuffer::deleteSb(copy);
  StringBuffer exact;
  exact.appendExact(std::string(100, 'e').c_str());
  EXPECT_EQ(exact.getAllocatedSize(), 101u);
  EXPECT_EQ(exact.getGrowthStep(), 202u);
  StringBuffer* stepped = StringBuffer::createWithStep(1000);
  ASSERT_TRUE(stepped);
  stepped->appendCharN('s', 90);
  EXPECT_EQ(stepped->getAllocatedSize(), 1091u);
  StringBuffer::deleteSb(stepped);
  StringBuffer::deleteSb(nullptr);
}

TEST(StringBuffer, AppendNDropsTrailingNuls) {
  StringBuffer sb;
  EXPECT_TRUE(sb.appendN("ab\0\0", 4));
  EXPECT_EQ(sb.length(), 2u);
  EXPECT_TRUE(sb.appendN("x", 0));
  EXPECT_TRUE(sb.appendN(nullptr, 3));
  EXPECT_EQ(sb.length(), 2u);
  EXPECT_TRUE(sb.appendN("c\0d", 3));  // an embedded NUL stays
  EXPECT_EQ(sb.length(), 5u);
  sb.appendChar('\0');  // single-byte appends may end in NUL
  EXPECT_EQ(sb.length(), 6u);
}

TEST(StringBuffer, AppendAllBytesKeepsFinalNuls) {
  struct Row {
    std::string before, added;
  };
  // Strings with NULs are built with an explicit length, since the plain constructor would stop at
  // the first one.
  const Row rows[] = {{"", std::string("ab\0", 3)},
                      {"x", std::string("\0\0", 2)},
                      {std::string("a\0", 2), std::string("b\0c\0", 4)},
                      {"", ""},
                      {"", std::string(70000, '\0')},  // past the inline storage
                      {"q", std::string("\xef\xbb\xbf\0", 4)}};
  for (const Row& r : rows) {
    StringBuffer sb;
    ASSERT_TRUE(appendAllBytes(sb, r.before.data(), static_cast<uint32_t>(r.before.size())));
    ASSERT_TRUE(appendAllBytes(sb, r.added.data(), static_cast<uint32_t>(r.added.size())));
    EXPECT_EQ(std::string(sb.getString(), sb.length()), r.before + r.added);
    EXPECT_EQ(sb.getString()[sb.length()], '\0');  // still terminated
    // An XString takes such a buffer's text whole, a leading byte-order mark aside.
    XString x;
    ASSERT_TRUE(x.appendSbUtf8(sb));
    EXPECT_EQ(std::string(x.getUtf8Sb().getString(), x.getUtf8Sb().length()), r.before + r.added);
  }
  XString bom;
  // Only a mark at the very front is dropped: five bytes in, z and its NUL out. The "q" row above
  // shows that one further in stays.
  ASSERT_TRUE(appendUtf8AllBytes(bom, "\xef\xbb\xbfz\0", 5));
  EXPECT_EQ(std::string(bom.getUtf8Sb().getString(), bom.getUtf8Sb().length()),
            std::string("z\0", 2));
}

TEST(StringBuffer, AppendCharNLimit) {
  StringBuffer sb;
  // One past the limit still returns true but appends nothing, so only the length tells the two
  // cases apart.
  EXPECT_TRUE(sb.appendCharN(' ', 12582913));
  EXPECT_EQ(sb.length(), 0u);
  EXPECT_TRUE(sb.appendCharN(' ', 12582912));
  EXPECT_EQ(sb.length(), 12582912u);
}

TEST(StringBuffer, NumbersAndFormatting) {
  struct Case {
    void (*fill)(StringBuffer&);
    const char* want;
  } cases[] = {
      {[](StringBuffer& s) { s.appendInt(INT32_MIN); }, "-2147483648"},
      {[](StringBuffer& s) { s.appendUint32(4294967295u); }, "4294967295"},
      {[](StringBuffer& s) { s.appendInt64(INT64_MIN); }, "-9223372036854775808"},
      {[](StringBuffer& s) { s.appendHex(0x1F, false, 2); }, "1F"},
      {[](StringBuffer& s) { s.appendHex(0x1F, true, 8); }, "0000001f"},
      {[](StringBuffer& s) { s.appendHex(0, false, 0); }, "0"},
      {[](StringBuffer& s) { s.appendHex(0x12345, false, 4); }, "2345"},
      {[](StringBuffer& s) { s.appendNameEqualsInt("n", -3); }, "n=-3"},
      {[](StringBuffer& s) { s.appendNameEqualsQuoted("v", "say \"hi\""); },
       "v=\"say \\\"hi\\\"\""},
      {[](StringBuffer& s) { s.appendNameEqualsQuoted("v", "plain"); }, "v=\"plain\""},
      {[](StringBuffer& s) { s.append3("a", nullptr, "c"); }, "ac"},
      {[](StringBuffer& s) {
         s.append3Chars('x', 'y', 'z');
         s.appendCrLf();
       },
       "xyz\r\n"},
      {[](StringBuffer& s) {
         s.append("abc");
         s.padToEvenWithZero();
       },
       "0abc"},
      {[](StringBuffer& s) {
         s.append("ab");
         s.padToEvenWithZero();
       },
       "ab"},
      {[](StringBuffer& s) {
         s.append("world");
         s.prepend("hello ");
       },
       "hello world"},
  };
  // In appendHex the last number is a digit count: it pads 0x1F to 0000001f and cuts 0x12345 to
  // its low digits 2345, while 0 still prints one digit. INT32_MIN and INT64_MIN matter because
  // their magnitudes do not fit the signed type.
  for (const Case& c : cases) {
    StringBuffer sb;
    c.fill(sb);
    EXPECT_STREQ(sb.getString(), c.want);
    EXPECT_EQ(sb.length(), strlen(c.want));
  }
  StringBuffer sb;
  // Both calls copy a leading run and return its length; when the first character does not belong
  // to the run, nothing is appended, so " word" gives 0.
  EXPECT_EQ(sb.appendDigits("0123abc"), 4u);
  EXPECT_EQ(sb.appendDigits("x1"), 0u);
  EXPECT_EQ(sb.appendWord(" word"), 0u);
  EXPECT_EQ(sb.appendWord("word\tnext"), 4u);
  EXPECT_STREQ(sb.getString(), "0123word");
}

TEST(StringBuffer, InsertAndSelfReferences) {
  StringBuffer sb("abcdef");
  StringBuffer ins("XY");
  EXPECT_TRUE(sb.insertSbAt(ins, 2));
  EXPECT_STREQ(sb.getString(), "abXYcdef");
  EXPECT_TRUE(sb.insertSbAt(ins, 0));
  // Position 100 lies past the 10 characters there, so the text goes to the end.
  EXPECT_TRUE(sb.insertSbAt(ins, 100));
  EXPECT_STREQ(sb.getString(), "XYabXYcdefXY");
  EXPECT_FALSE(sb.appendSb(sb));
  EXPECT_STREQ(sb.getString(), "XYabXYcdefXY");

  StringBuffer tail("0123456789");
  EXPECT_TRUE(tail.setString(tail.getString() + 3));
  EXPECT_STREQ(tail.getString(), "3456789");
  // Appending a piece of the buffer's own text across a growth.
  StringBuffer grow;
  grow.appendCharN('g', 80);
  // The source is the last 40 of 80 inline characters; 120 no longer fit inline, so the text moves
  // to a block, and the source has to stay readable until it is copied.
  EXPECT_TRUE(grow.append(grow.getString() + 40));
  EXPECT_EQ(grow.length(), 120u);
  EXPECT_EQ(std::string(grow.getString()), std::string(120, 'g'));
  EXPECT_TRUE(grow.prepend(grow.getString() + 100));
  EXPECT_EQ(grow.length(), 140u);
}

TEST(StringBuffer, ClearingKeepsOrReleasesMemory) {
  StringBuffer sb;
  sb.appendCharN('x', 200);
  uint32_t cap = sb.getAllocatedSize();
  sb.clearKeepMemory();
  EXPECT_EQ(sb.getAllocatedSize(), cap);
  EXPECT_EQ(sb.length(), 0u);
  EXPECT_STREQ(sb.getString(), "");
  sb.append("short");
  EXPECT_EQ(sb.getAllocatedSize(), cap);
  sb.clear();
  EXPECT_EQ(sb.getAllocatedSize(), 0u);
  EXPECT_STREQ(sb.getString(), "");
}

TEST(StringBuffer, ShrinkToFit) {
  StringBuffer sb;
  sb.appendCharN('x', 1000);
  sb.clearKeepMemory();
  sb.append("tiny");
  sb.shrinkToFit();
  EXPECT_EQ(sb.getAllocatedSize(), 0u);
  EXPECT_STREQ(sb.getString(), "tiny");
  StringBuffer big;
  big.appendCharN('y', 1000);
  big.clearKeepMemory();
  big.appendCharN('y', 300);  // 300 + 256 is below the capacity of 1203
  big.shrinkToFit();
  EXPECT_EQ(big.getAllocatedSize(), 301u);
  EXPECT_EQ(big.length(), 300u);
  big.shrinkToFit();  // no spare left: unchanged
  EXPECT_EQ(big.getAllocatedSize(), 301u);
}

TEST(StringBuffer, SecureWipeOnClearAndGrowth) {
  StringBuffer sb;
  sb.setSecure(true);
  sb.appendCharN('S', 100);
  {
    // 100 characters got 303 bytes; adding 400 needs a larger block, and the old one has to be
    // zero over its full capacity when it is freed.
    FreeWatch watch(sb.getString(), sb.getAllocatedSize());
    sb.appendCharN('S', 400);  // moves to a larger block
    EXPECT_EQ(FreeWatch::seen, 1);
    EXPECT_TRUE(FreeWatch::allZero);
  }
  {
    // Bytes left behind by clearKeepMemory are wiped as well.
    sb.clearKeepMemory();
    sb.append("k");
    FreeWatch watch(sb.getString(), sb.getAllocatedSize());
    sb.clear();
    EXPECT_EQ(FreeWatch::seen, 1);
    EXPECT_TRUE(FreeWatch::allZero);
  }
  StringBuffer plain;
  plain.appendCharN('P', 100);
  {
    // The counterpart without the secure flag: it shows that the watch can tell a wiped block from
    // an unwiped one.
    FreeWatch watch(plain.getString(), plain.getAllocatedSize());
    plain.clear();
    EXPECT_EQ(FreeWatch::seen, 1);
    EXPECT_FALSE(FreeWatch::allZero);  // freed as is
  }
  StringBuffer forced;
  forced.appendCharN('F', 100);
  {
    FreeWatch watch(forced.getString(), forced.getAllocatedSize());
    forced.secureClear();
    EXPECT_TRUE(FreeWatch::allZero);
  }
  // A block adopted from a secure DataBuffer stays secret.
  DataBuffer key;
  key.setSecure(true);
  key.appendCharN('K', 100);
  StringBuffer adopted;
  ASSERT_TRUE(adopted.takeFromDb(key));
  EXPECT_TRUE(adopted.isSecure());
  {
    FreeWatch watch(adopted.getString(), adopted.getAllocatedSize());
    adopted.clear();
    EXPECT_EQ(FreeWatch::seen, 1);
    EXPECT_TRUE(FreeWatch::allZero);
  }
}

TEST(StringBuffer, MoveDetachAndTakeFromDb) {
  StringBuffer big;
  big.appendCharN('m', 120);
  uint32_t cap = big.getAllocatedSize();
  StringBuffer dst("old content");
  // A heap block changes hands with its capacity, and the source falls back to empty inline
  // storage.
  dst.moveFrom(big);
  EXPECT_EQ(dst.length(), 120u);
  EXPECT_EQ(dst.getAllocatedSize(), cap);
  EXPECT_EQ(big.length(), 0u);
  EXPECT_EQ(big.getAllocatedSize(), 0u);
  StringBuffer small("inline");
  // Inline text has no block to hand over, so it is copied, and dst gives up the one it held.
  dst.moveFrom(small);
  EXPECT_STREQ(dst.getString(), "inline");
  EXPECT_EQ(dst.getAllocatedSize(), 0u);

  uint32_t len = 0, capOut = 0;
  // The text is inline, so the caller receives a new block of 6 + 1 bytes, which it owns and
  // releases with freeBytes.
  char* p = dst.detachStringWithCapacity(&len, &capOut);
  ASSERT_TRUE(p);
  EXPECT_STREQ(p, "inline");
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(capOut, 7u);
  EXPECT_EQ(dst.length(), 0u);
  freeBytes(p);

  DataBuffer db;
  db.append("abc\0", 4);
  StringBuffer taken("x");
  // Four bytes come in, but the NUL at the end is taken as the terminator, not as text: length 3.
  EXPECT_TRUE(taken.takeFromDb(db));
  EXPECT_STREQ(taken.getString(), "abc");
  EXPECT_EQ(taken.length(), 3u);
  EXPECT_EQ(db.getSize(), 0u);
  EXPECT_EQ(db.getData(), nullptr);
  taken.append("def");  // the adopted block keeps working
  EXPECT_STREQ(taken.getString(), "abcdef");

  DataBuffer empty;
  EXPECT_TRUE(taken.takeFromDb(empty));
  EXPECT_EQ(taken.length(), 0u);

  StringBuffer text("dup me");
  char* d = text.dupString();
  char* c = text.copyToNewString(&len);
  EXPECT_STREQ(d, "dup me");
  EXPECT_STREQ(c, "dup me");
  freeBytes(d);
  freeBytes(c);
}
