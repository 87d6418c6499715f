// Part handles of one MIME document used from several threads at once:
// readers walk and read parts while writers append and remove parts, and
// write a signed message while its signed content is edited.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/xstring.h"
#include "mime/cls_mime.h"

using namespace varnok;

namespace {

struct text : XString {
  explicit text(const char* s) { setFromUtf8(s); }
};

// Each job on a thread of its own, all let go at once, each called with
// 0 .. 299.
void runAtOnce(const std::vector<std::function<void(int)>>& jobs) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (const auto& job : jobs) {
    threads.emplace_back([&go, &job] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 300; ++i) job(i);
    });
  }
  go = true;
  for (auto& th : threads) th.join();
}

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
  std::atomic<int> bad{0};
  auto read = [&](int i) {
    ClsMime* p = root->GetPart(i % 4);
    if (!p) {
      ++bad;
      return;
    }
    XString out;
    text name("Content-Type");
    p->GetHeaderField(name, out);
    p->GetBodyDecoded(out);
    p->decRefCount();
    XString whole;
    text format("text");
    root->GetStructure(format, whole);
  };
  auto edit = [&](int) {
    ClsMime* p = ClsMime::createNewCls();
    text body("extra");
    p->SetBody(body);
    if (!root->AppendPart(p)) ++bad;
    p->decRefCount();
    text name("X-Count"), value("1");
    root->SetHeaderField(name, value);
    // The four first parts stay; only appended ones go.
    if (root->get_NumParts() > 4 && !root->RemovePart(4)) ++bad;
  };
  runAtOnce({read, edit, read, edit, read, edit});
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GE(root->get_NumParts(), 4);
  root->decRefCount();
}

// Readers write a signed message whole while another thread edits inside its
// signed content: each write shows the kept bytes or an edit, never a mix,
// and the last edit is what stays.
TEST(MimeThreads, SignedMessageWrittenWhileItsContentIsEdited) {
  const char* signedMsg =
      "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=s\r\n\r\n"
      "--s\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: text/plain\r\n\r\nsigned  text \r\n--m--\r\n--s\r\n"
      "Content-Type: application/pkcs7-signature\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "AAEC\r\n--s--\r\n";
  ClsMime* root = ClsMime::createNewCls();
  ASSERT_NE(root, nullptr);
  text mime(signedMsg);
  ASSERT_TRUE(root->LoadMime(mime));
  ClsMime* content = root->GetPart(0);
  ASSERT_NE(content, nullptr);
  std::atomic<int> bad{0};
  auto read = [&](int) {
    XString out;
    root->GetMime(out);
    std::string s = out.getUtf8();
    bool kept = s.find("signed  text \r\n--m--\r\n--s\r\n") != std::string::npos;
    bool edited = s.find("edited ") != std::string::npos;
    if (kept == edited || s.find("AAEC") == std::string::npos) ++bad;
  };
  auto edit = [&](int i) {
    ClsMime* leaf = content->GetPart(0);
    if (!leaf) {
      ++bad;
      return;
    }
    text body(("edited " + std::to_string(i)).c_str());
    leaf->SetBody(body);
    leaf->decRefCount();
  };
  runAtOnce({read, read, read, edit});
  EXPECT_EQ(bad.load(), 0);
  XString out;
  root->GetMime(out);
  EXPECT_NE(std::string(out.getUtf8()).find("edited 299\r\n--m--"), std::string::npos);
  content->decRefCount();
  root->decRefCount();
}
