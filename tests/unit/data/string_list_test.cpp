// StringArray's item list: buffers made in blocks and given back in any
// order, loaded lines that become buffers when asked for, and a text that is
// freed with its last line (leaks show under the sanitizer build); and the
// line loader on text with NUL bytes.
#include "data/string_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_string_array.h"
#include "data/string_buffer_blocks.h"

using namespace varnok;

namespace {

std::string textOf(StringList& list, int i) {
  const char* p;
  uint32_t n;
  return list.textAt(i, p, n) ? std::string(p, n) : "<none>";
}

}  // namespace

TEST(StringBufferBlocks, BuffersComeBackInAnyOrder) {
  // Orders of giving back: as made, reversed, from the middle out.
  for (int order = 0; order < 3; ++order) {
    StringBufferBlocks blocks;
    EXPECT_EQ(blocks.make(), nullptr);  // no block yet
    std::vector<StringBuffer*> made;
    for (uint32_t i = 0; i < 200; ++i) {
      StringBuffer* sb = blocks.make();
      if (!sb) {
        ASSERT_TRUE(blocks.startBlock(i + 1));
        sb = blocks.make();
      }
      ASSERT_NE(sb, nullptr);
      // Every fifth text outgrows the buffer's own storage onto the heap.
      ASSERT_TRUE(
          sb->append(std::string(i % 5 ? 3 : 300, static_cast<char>('a' + i % 26)).c_str()));
      made.push_back(sb);
    }
    for (size_t k = 0; k < made.size(); ++k) {
      size_t i = order == 0 ? k : order == 1 ? made.size() - 1 - k : (k * 37) % made.size();
      ASSERT_EQ(made[i]->length(), i % 5 ? 3u : 300u);
      ASSERT_TRUE(blocks.dispose(made[i]));
    }
    EXPECT_FALSE(blocks.empty());  // the current block is kept for what comes
    blocks.clear();
    EXPECT_TRUE(blocks.empty());
  }
}

TEST(StringBufferBlocks, NewestGivesItsSlotBackAndHeapBuffersAreNotHeld) {
  StringBufferBlocks blocks;
  ASSERT_TRUE(blocks.startBlock(StringBufferBlocks::kMinBlock));
  StringBuffer* a = blocks.make();
  StringBuffer* b = blocks.make();
  ASSERT_TRUE(blocks.dispose(b));
  EXPECT_EQ(blocks.make(), b);  // the newest slot is made again
  StringBuffer* own = StringBuffer::createNewFromStr("own");
  EXPECT_FALSE(blocks.dispose(own));
  EXPECT_FALSE(blocks.dispose(nullptr));
  StringBuffer::deleteSb(own);
  EXPECT_TRUE(blocks.dispose(a));
  EXPECT_TRUE(blocks.dispose(b));
}

TEST(StringList, LinesBecomeBuffersWhenAskedFor) {
  StringList list;
  ASSERT_TRUE(list.append(StringBuffer::createNewFromStr("first")));
  const char text[] = "one\0\0three";
  char* room = list.beginText(sizeof text - 1);
  ASSERT_NE(room, nullptr);
  std::copy(text, text + sizeof text, room);
  ASSERT_TRUE(list.appendLine(room, 3));
  ASSERT_TRUE(list.appendLine(room + 4, 0));
  ASSERT_TRUE(list.appendLine(room + 5, 5));
  list.endText();
  ASSERT_EQ(list.getSize(), 4);
  EXPECT_FALSE(list.isLine(0));
  EXPECT_TRUE(list.isLine(2));
  EXPECT_EQ(textOf(list, 1), "one");
  EXPECT_EQ(textOf(list, 2), "");
  EXPECT_EQ(textOf(list, 4), "<none>");
  StringBuffer* sb = list.sbAt(3);
  ASSERT_NE(sb, nullptr);
  EXPECT_FALSE(list.isLine(3));
  EXPECT_STREQ(sb->getString(), "three");
  EXPECT_EQ(list.sbAt(3), sb);  // made once
  // Removing one line and making the other frees the text (the sanitizer
  // build reports it if not).
  EXPECT_TRUE(list.removeAt(1));
  ASSERT_NE(list.sbAt(1), nullptr);
  EXPECT_EQ(textOf(list, 1), "");
  EXPECT_TRUE(list.sortSbs(true));
  EXPECT_EQ(textOf(list, 0), "");
  EXPECT_EQ(textOf(list, 1), "first");
  EXPECT_EQ(textOf(list, 2), "three");
  EXPECT_FALSE(list.removeAt(3));
}

TEST(StringList, AbandonedTextTakesBackItsLines) {
  StringList list;
  char* room = list.beginText(4);
  ASSERT_NE(room, nullptr);
  std::copy("a\0b", "a\0b" + 4, room);
  ASSERT_TRUE(list.appendLine(room, 1));
  ASSERT_TRUE(list.appendLine(room + 2, 1));
  list.abandonText(0);
  EXPECT_EQ(list.getSize(), 0);
  // A list cleared with lines and made buffers left frees them all.
  room = list.beginText(2);
  ASSERT_NE(room, nullptr);
  room[0] = 'x';
  room[1] = 0;
  ASSERT_TRUE(list.appendLine(room, 1));
  list.endText();
  for (uint32_t i = 0; i < 100; ++i) {
    StringBuffer* sb = list.newBuffer(i);
    ASSERT_NE(sb, nullptr);
    ASSERT_TRUE(sb->append("y"));
    ASSERT_TRUE(list.append(sb));
  }
  list.clear();
  EXPECT_EQ(list.getSize(), 0);
}

TEST(StringArrayLines, NulsInsideALineSurviveItsCrs) {
  // Engine callers may hand the loader text with NUL bytes: a line keeps
  // those inside it, CRs or not, and drops only its final ones.
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {std::string("y\0\0\r\bx\nz\0", 9), {std::string("y\0\0\bx", 5), "z"}},
      {std::string("a\0\r\n\0b\0\0\r", 10), {"a", std::string("\0b", 2)}},
      {std::string("\r\0q\n", 4), {std::string("\0q", 2)}},
  };
  for (const Case& c : cases) {
    ClsStringArray* sa = ClsStringArray::createNewCls();
    ASSERT_NE(sa, nullptr);
    StringBuffer text;
    ASSERT_TRUE(text.appendN(c.text.data(), static_cast<uint32_t>(c.text.size())));
    LogNull log;
    ASSERT_TRUE(sa->appendLines(text, log));
    ASSERT_EQ(sa->get_Count(), static_cast<int>(c.lines.size()));
    for (size_t i = 0; i < c.lines.size(); ++i) {
      StringBuffer* sb = sa->sbAt(static_cast<int>(i));
      ASSERT_NE(sb, nullptr);
      EXPECT_EQ(std::string(sb->getString(), sb->length()), c.lines[i]);
    }
    sa->decRefCount();
  }
}
