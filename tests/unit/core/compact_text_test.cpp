/*
 * Checks a string holder that either owns a heap block or points at a shared constant, comparing
 * its text operations with those of StringBuffer. The remaining tests cover ownership: setting
 * from its own bytes, copying, moving, and releasing blocks. The literal test counts releases
 * through a process-wide observer, which has to be installed before the strings are made and stay
 * until they are destroyed.
 */
#include "core/compact_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/str_utils.h"
#include "core/string_buffer.h"

using namespace varnok;

namespace {

// The 6 is the length without the ending null, written by hand; length() reports it for a literal,
// so it must match the text.
constexpr CompactLiteral<8> kShared{6, "shared"};

// Counts the blocks freeBytes releases while it lives.
struct FreeCount {
  // Static because the observer is a plain function with no context argument. Two live counters
  // would therefore share one count, and the first destroyed would unhook the other.
  static inline int freed = 0;
  static void observe(void*) { ++freed; }
  FreeCount() {
    freed = 0;
    setFreeBytesObserver(&observe);
  }
  ~FreeCount() { setFreeBytesObserver(nullptr); }
};

TEST(CompactText, EmptyTextIsAnEmptyStringAndHoldsNoBlock) {
  CompactText t;
  EXPECT_TRUE(t.isEmpty());
  EXPECT_STREQ(t.getString(), "");
  EXPECT_EQ(t.length(), 0u);
  EXPECT_TRUE(t.set("x", 0));
  EXPECT_TRUE(t.isEmpty());
  EXPECT_TRUE(t.equals(nullptr) && t.equalsNoCase(nullptr) && t.equals(""));
  EXPECT_FALSE(t.beginsWith(nullptr) || t.containsChar('a') || t.containsChar(0));
}

TEST(CompactText, KeepsBytesAndLengthAndComparesAsAStringBuffer) {
  CompactText t;
  ASSERT_TRUE(t.set("Text/Plain; x", 10));
  EXPECT_EQ(std::string(t.getString()), "Text/Plain");
  EXPECT_EQ(t.length(), 10u);
  StringBuffer sb("Text/Plain");
  // The expected answers come from StringBuffer, so the two classes must agree even on the empty
  // probe.
  for (const char* s : {"text/plain", "Text/Plain", "text", "Text/Plainx", "", "/pl"}) {
    EXPECT_EQ(t.equals(s), sb.equals(s)) << s;
    EXPECT_EQ(t.equalsNoCase(s), sb.equalsNoCase(s)) << s;
    EXPECT_EQ(t.beginsWith(s), sb.beginsWith(s)) << s;
    EXPECT_EQ(t.beginsWithNoCase(s), sb.beginsWithNoCase(s)) << s;
    EXPECT_EQ(t.contains(s), sb.contains(s)) << s;
    EXPECT_EQ(t.containsNoCase(s), sb.containsNoCase(s)) << s;
  }
  StringBuffer out("head:");
  EXPECT_TRUE(t.appendTo(out));
  EXPECT_STREQ(out.getString(), "head:Text/Plain");
  EXPECT_TRUE(t.copyTo(out));
  EXPECT_STREQ(out.getString(), "Text/Plain");
}

TEST(CompactText, SettingFromItsOwnBytesKeepsThem) {
  CompactText t;
  t.setString("boundary-value");
  // Copies 14 - 9 = 5 bytes out of the block being replaced; releasing that block before the copy
  // would read freed memory.
  t.set(t.getString() + 9, t.length() - 9);
  EXPECT_STREQ(t.getString(), "value");
  const CompactText& alias = t;
  t = alias;
  EXPECT_STREQ(t.getString(), "value");
}

TEST(CompactText, CopiesOwnTheirBytesAndMovesLeaveTheSourceEmpty) {
  CompactText a;
  a.setString("one");
  CompactText b(a);
  EXPECT_NE(a.getString(), b.getString());
  a.setString("two");
  EXPECT_STREQ(b.getString(), "one");
  CompactText c(std::move(a));
  EXPECT_TRUE(a.isEmpty());
  EXPECT_STREQ(c.getString(), "two");
  b = std::move(c);
  EXPECT_STREQ(b.getString(), "two");
  EXPECT_TRUE(c.isEmpty());
}

TEST(CompactText, ALiteralIsSharedAndNeverFreed) {
  FreeCount count;
  {
    // The inner scope destroys all three strings while count is still observing, so their releases
    // are included in the total.
    CompactText a;
    a.setLiteral(kShared);
    EXPECT_EQ(a.getString(), kShared.text);
    EXPECT_EQ(a.length(), 6u);
    CompactText b(a);
    CompactText c;
    c = b;
    EXPECT_EQ(c.getString(), kShared.text);
    // Dropping a literal, by clear() here or by setString() on the next line, must release
    // nothing.
    b.clear();
    a.setString("heap");
    EXPECT_STREQ(c.getString(), "shared");
  }
  // Only the one heap copy ("heap") went back to the allocator.
  EXPECT_EQ(FreeCount::freed, 1);
  EXPECT_STREQ(kShared.text, "shared");
}

}  // namespace
