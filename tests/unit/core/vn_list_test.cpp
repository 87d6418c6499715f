// The named-object list behind the hash-map buckets.
#include "core/vn_list.h"

#include <gtest/gtest.h>

#include "core/string_buffer.h"

namespace varnok {
namespace {

TEST(VN_List, NewestFirstAndRemoval) {
  VN_List list;
  // Each insert goes to the front, so after three the order is c, b, a. getNext walks towards
  // older items and getPrevious towards newer ones.
  VN_ListItem* a = list.insertNew("a", VarnokInt::createNewObject(1));
  VN_ListItem* b = list.insertNew("b", VarnokInt::createNewObject(2));
  VN_ListItem* c = list.insertNew("c", nullptr);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(list.getFirst(), c);
  EXPECT_EQ(list.getLast(), a);
  EXPECT_EQ(list.getCount(), 3);
  EXPECT_EQ(c->getNext(), b);
  EXPECT_EQ(a->getPrevious(), b);
  list.remove(b);  // a middle item
  // Both directions are checked because removal has to relink the two neighbours of b.
  EXPECT_EQ(c->getNext(), a);
  EXPECT_EQ(a->getPrevious(), c);
  list.remove(c);  // the first
  EXPECT_EQ(list.getFirst(), a);
  list.remove(a);  // the only one
  EXPECT_EQ(list.getFirst(), nullptr);
  EXPECT_EQ(list.getLast(), nullptr);
  EXPECT_EQ(list.getCount(), 0);
}

TEST(VN_List, NamesAndValues) {
  VN_List list;
  VN_ListItem* item = list.insertNew("Key", VarnokInt::createNewObject(5));
  StringBuffer key("Key"), other("key");
  EXPECT_TRUE(item->nameEquals(key));
  // Names are compared with case, so Key and key are different entries.
  EXPECT_FALSE(item->nameEquals(other));
  VarnokInt* v = VarnokInt::createNewObject(6);
  item->setValue(v);
  EXPECT_EQ(item->getValue(), v);
  item->setValue(v);  // the same object stays
  // Replaces name and value in one call; a null value leaves the item without one.
  item->set("New", nullptr);
  EXPECT_STREQ(item->getName(), "New");
  EXPECT_EQ(item->getValue(), nullptr);
  // A null name is accepted too, and removeAll must cope with such an item.
  list.insertNew(nullptr, nullptr);
  list.removeAll();
  EXPECT_EQ(list.getCount(), 0);
}

}  // namespace
}  // namespace varnok
