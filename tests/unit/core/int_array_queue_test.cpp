#include <gtest/gtest.h>

#include "core/int_array.h"
#include "core/queue.h"
#include "core/string_buffer.h"

namespace varnok {
namespace {

TEST(ExtIntArray, GrowthSteps) {
  ExtIntArray a;
  EXPECT_EQ(a.getSize(), 0);
  EXPECT_EQ(a.getCapacity(), 0);
  std::vector<int> caps;
  for (int i = 0; i < 101; ++i) {
    ASSERT_TRUE(a.append(i));
    if (i == 0 || i == 50 || i == 100) caps.push_back(a.getCapacity());
  }
  EXPECT_EQ(caps, (std::vector<int>{50, 100, 200}));
  EXPECT_EQ(a.last(), 100);
  EXPECT_EQ(a.pop(), 100);
  EXPECT_EQ(a.elementAt(-1), 0);
  EXPECT_EQ(a.elementAt(100), 0);
}

TEST(ExtIntArray, SlotOperations) {
  ExtIntArray a;
  EXPECT_EQ(a.pop(), 0);
  ASSERT_TRUE(a.setAt(4, 9));
  StringBuffer t;
  a.toText(t, ',');
  EXPECT_STREQ(t.getString(), "0,0,0,0,9");
  a.addAt(1, 5);
  a.addAt(1, 5);
  EXPECT_EQ(a.elementAt(1), 10);
  EXPECT_FALSE(a.setAt(-1, 3));
  a.removeValue(0);
  EXPECT_EQ(a.getSize(), 2);
  EXPECT_EQ(a.firstIndexOf(9), 1);
  EXPECT_EQ(a.indexOfFrom(10, 1), -1);
  a.removeAt(0);
  a.removeAt(7);
  EXPECT_EQ(a.getSize(), 1);

  ExtIntArray b;
  b.appendDelimited("1,x,-3", ',');
  t.clear();
  b.toText(t, ' ');
  EXPECT_STREQ(t.getString(), "1 0 -3");
  ExtIntArray c;
  c.appendDelimited("7,", ',');
  EXPECT_EQ(c.getSize(), 1);
  c.appendDelimited("", ',');
  EXPECT_EQ(c.getSize(), 1);
  ExtIntArray d;
  ASSERT_TRUE(d.copyFrom(b));
  EXPECT_EQ(d.elementAt(2), -3);
}

TEST(Queue, FirstInFirstOut) {
  _vnQueue q;
  q.makeThreadSafe();
  EXPECT_EQ(q.pop(), nullptr);
  StringBuffer a("a"), b("b");
  q.push(&a);
  q.push(&b);
  EXPECT_TRUE(q.hasItems());
  EXPECT_EQ(q.peek(), &a);
  EXPECT_EQ(q.pop(), &a);
  EXPECT_EQ(q.pop(), &b);
  EXPECT_FALSE(q.hasItems());
  q.push(&a);  // left in the queue: the node is freed, the object is not
}

}  // namespace
}  // namespace varnok
