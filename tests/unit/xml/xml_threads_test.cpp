// Handles of one XML document used from several threads at once: readers
// take and drop child handles while writers add and remove children. The
// document's handle count must come back to the handles still held.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/xstring.h"
#include "xml/cls_xml.h"
#include "xml/tree_node.h"

using namespace varnok;

namespace {

struct text : XString {
  explicit text(const char* s) { setFromUtf8(s); }
};

}  // namespace

TEST(XmlThreads, SharedTreeKeepsItsHandleCount) {
  ClsXml* root = ClsXml::createNewCls();
  ASSERT_NE(root, nullptr);
  text tag("item"), content("x");
  for (int i = 0; i < 8; ++i) {
    ClsXml* c = root->NewChild(tag, content);
    ASSERT_NE(c, nullptr);
    c->decRefCount();
  }
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) {
        ClsXml* c = root->GetChild(i % 4);
        if (c) c->decRefCount();
      }
    });
    threads.emplace_back([&] {
      text tg("w"), ct("y");
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 1000; ++i) {
        ClsXml* c = root->NewChild(tg, ct);
        ASSERT_NE(c, nullptr);
        c->RemoveFromTree();
        c->decRefCount();
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(root->get_NumChildren(), 8);
  EXPECT_EQ(root->getTreeNode()->getDocHandleCount(), 1);
  root->decRefCount();
}
