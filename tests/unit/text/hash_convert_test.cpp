// The hashed conversion table.
#include "text/hash_convert.h"

#include <gtest/gtest.h>

using namespace varnok;

namespace {

// A request for 100 gives 283 overflow buckets, not half of it, while 25183 gives its half rounded
// down, 12591.
TEST(HashConvert, BucketCounts) {
  HashConvert t;
  t.init(100);
  EXPECT_EQ(t.overflowBucketCount(), 283);
  t.init(25183);
  EXPECT_EQ(t.overflowBucketCount(), 12591);
}

TEST(HashConvert, CollisionsAndRemoval) {
  HashConvert t;
  // With 269 slots, the keys 1000, 1269, 1538 and 1807 all leave remainder 193, so the whole test
  // runs on one chain.
  t.init(269);
  const uint8_t a[] = {0x41}, b[] = {0x82, 0xA0}, c[] = {0x43};
  ASSERT_TRUE(t.addMapping(1000, a, 1));
  ASSERT_TRUE(t.addMapping(1000 + 269, b, 2));  // same primary slot: into a chain
  ASSERT_TRUE(t.addMapping(1000 + 2 * 269, c, 1));
  EXPECT_EQ(t.lookup(1000).length, 1);
  EXPECT_EQ(t.lookup(1000 + 269).b1, 0xA0);
  t.removeMapping(1000);
  EXPECT_EQ(t.lookup(1000).length, 0);
  HashValue v = t.lookup(1000 + 269);  // still found behind the emptied slot
  EXPECT_EQ(v.length, 2);
  EXPECT_EQ(v.b0, 0x82);
  EXPECT_EQ(t.lookup(1000 + 2 * 269).b0, 0x43);
  EXPECT_EQ(t.lookup(1000 + 3 * 269).length, 0);  // never stored
  // Removing an entry from within the chain must keep the link to 1538 behind it.
  t.removeMapping(1000 + 269);
  EXPECT_EQ(t.lookup(1000 + 269).length, 0);
  EXPECT_EQ(t.lookup(1000 + 2 * 269).b0, 0x43);
}

TEST(HashConvert, InvertsIntoAToUnicodeTable) {
  HashConvert from, to;
  from.init(269);
  to.init(269);
  const uint8_t one[] = {0x41}, two[] = {0x88, 0x9F}, same[] = {0x88, 0x9F};
  from.addMapping(0x0041, one, 1);
  from.addMapping(0x4E9C, two, 2);
  from.addMapping(0x4E9B, same, 2);  // two units on one code: the lower wins
  ASSERT_TRUE(from.invertInto(to));
  EXPECT_EQ(to.singleByte(0x41), 0x0041);
  // The key holds the code's first byte lowest, so 0x88 0x9F is looked up as 0x9F88. The unit
  // comes back in the same order, 0x9B and then 0x4E.
  HashValue v = to.lookup(0x9F88);
  EXPECT_EQ(v.length, 2);
  EXPECT_EQ(v.b0 | v.b1 << 8, 0x4E9B);
}

TEST(HashConvert, WithoutSlotsFindsNothing) {
  HashConvert t;
  const uint8_t a[] = {0x41};
  // Without a call to init the table must refuse the entry, and lookup must report length 0.
  EXPECT_FALSE(t.addMapping(5, a, 1));
  EXPECT_EQ(t.lookup(5).length, 0);
}

}  // namespace
