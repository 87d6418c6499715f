// Part handles of one MIME document used from several threads at once:
// readers walk and read parts while writers append and remove parts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/xstring.h"
#include "mime/cls_mime.h"

using namespace varnok;

namespace {

struct text : XString {
  explicit text(const char* s) { setFromUtf8(s); }
};

}  // namespace

TEST(MimeThreads, SharedTreeReadAndEditedFromManyThreads) {
  ClsMime* root = ClsMime::createNewCls();
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(root->NewMultipartMixed());
  for (int i = 0; i < 4; ++i) {
    ClsMime* p = ClsMime::createNewCls();
    text body("part body");
    p->SetBody(body);
    ASSERT_TRUE(root->AppendPart(p));
    p->decRefCount();
  }
  std::atomic<bool> go{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 300; ++i) {
        ClsMime* p = root->GetPart(i % 4);
        if (!p) {
          ++bad;
          continue;
        }
        XString out;
        text name("Content-Type");
        p->GetHeaderField(name, out);
        p->GetBodyDecoded(out);
        p->decRefCount();
        XString whole;
        text format("text");
        root->GetStructure(format, whole);
      }
    });
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 300; ++i) {
        ClsMime* p = ClsMime::createNewCls();
        text body("extra");
        p->SetBody(body);
        if (!root->AppendPart(p)) ++bad;
        p->decRefCount();
        text name("X-Count"), value("1");
        root->SetHeaderField(name, value);
        // The four first parts stay; only appended ones go.
        if (root->get_NumParts() > 4 && !root->RemovePart(4)) ++bad;
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GE(root->get_NumParts(), 4);
  root->decRefCount();
}
