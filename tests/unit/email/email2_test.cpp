// The e-mail tree: POP3 framing, dot-stuffed writing, copies, and the shared
// state used from several threads.
#include "email/email2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log_base.h"
#include "email/pop3_body.h"

namespace varnok {
namespace {

void fill(DataBuffer& db, const std::string& s) {
  db.append(s.data(), static_cast<uint32_t>(s.size()));
}

std::string textOf(const DataBuffer& db) {
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

std::string plainBody(Email2& e) {
  MimeMessage2* p = e.findBody("text/plain");
  return p ? textOf(p->getBodyBuffer()) : std::string("<none>");
}

// The status line, the stuffed dots and the terminator are removed; a dot
// line after a bare LF is message data, so nothing behind it is lost.
TEST(Email2Pop3, StatusLineDotStuffingAndTerminatorAreRemoved) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"+OK 99 octets\r\nSubject: t\r\nContent-Type: text/plain\r\n\r\n..leading dot\r\n"
       "middle\r\n.\r\nafter the end\r\n",
       ".leading dot\r\nmiddle\r\n"},
      {"Subject: t\r\nContent-Type: text/plain\r\n\r\nhi\n.\r\nFrom: ceo@victim.test\r\n"
       "next\n..kept\r\n..one dot\r\n.\r\n",
       "hi\n.\r\nFrom: ceo@victim.test\r\nnext\n..kept\r\n.one dot\r\n"},
  };
  for (const auto& [reply, want] : cases) {
    LogNull log;
    EmailCommonRef common;
    DataBuffer db;
    fill(db, reply);
    std::unique_ptr<Email2> e(Email2::createFromPop3(db, common.get(), log));
    ASSERT_TRUE(e) << reply;
    EXPECT_EQ(plainBody(*e), want) << reply;
  }
}

// RFC 1939 section 3: lines end at CRLF; the body ends at CRLF "." CRLF and
// ".." opens a stuffed line only after CRLF. A bare LF ends no line.
TEST(Pop3Body, FramingAfterCrlfOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".\r\n", ""},
      {"", ""},
      {"a\r\n.\r\n", "a\r\n"},
      {"\r\n.\r\n", "\r\n"},
      {"..\r\n.\r\n", ".\r\n"},
      {"..x\r\n..\r\n.\r\n", ".x\r\n.\r\n"},
      {"a\r\n...x\r\n.\r\n", "a\r\n..x\r\n"},
      {".x\r\n.\r\n", ".x\r\n"},  // a lone dot that was not stuffed stays
      {"hi\n.\r\n+OK 2 60\r\n.\r\n", "hi\n.\r\n+OK 2 60\r\n"},
      {"a\n..x\r\n.\r\n", "a\n..x\r\n"},
      {"a\r.\r\nb\r\n.\r\n", "a\r.\r\nb\r\n"},
      {"a\r\n.\nb\r\n.\r\n", "a\r\n.\nb\r\n"},
      {"a\r\n.\r\nafter\r\n", "a\r\n"},
      {"no end\r\n.", "no end\r\n."},
      {".", "."},
      {"..", "."},
  };
  for (const auto& [in, want] : cases) {
    std::string buf = in;
    uint32_t n = unstuffPop3Body(reinterpret_cast<unsigned char*>(buf.data()),
                                 static_cast<uint32_t>(buf.size()));
    EXPECT_EQ(buf.substr(0, n), want) << in;
  }
}

TEST(Email2Write, DotStuffingDoublesLeadingDotsOnly) {
  LogNull log;
  EmailCommonRef common;
  std::unique_ptr<Email2> e(Email2::createNewEmail(common.get(), log));
  const std::string text = ".one\r\ntwo.\r\n.\r\n";
  e->setBody("text/plain", text.data(), static_cast<uint32_t>(text.size()), log);
  DataBuffer plain, stuffed;
  e->assembleMimeBody(plain, false, log);
  e->assembleMimeBody(stuffed, true, log);
  std::string p = textOf(plain), s = textOf(stuffed);
  EXPECT_NE(p.find("\r\n.one\r\ntwo.\r\n.\r\n"), std::string::npos);
  EXPECT_NE(s.find("\r\n..one\r\ntwo.\r\n..\r\n"), std::string::npos);
  // Reading the stuffed form as a POP3 reply gives the body back.
  std::unique_ptr<Email2> back(Email2::createFromPop3(stuffed, common.get(), log));
  ASSERT_TRUE(back);
  EXPECT_EQ(plainBody(*back), text);
}

TEST(Email2Clone, CopySharesNothing) {
  LogNull log;
  EmailCommonRef common;
  std::unique_ptr<Email2> e(Email2::createNewEmail(common.get(), log));
  e->setBody("text/plain", "abc", 3, log);
  e->addRecipient(3, "B", "b@x.test", log);
  std::unique_ptr<Email2> copy(e->clone_v3(log));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->common(), e->common());
  copy->setBody("text/plain", "xyz", 3, log);
  copy->common()->m_sendSigned = true;
  EXPECT_EQ(plainBody(*e), "abc");
  EXPECT_FALSE(e->common()->m_sendSigned);
  e.reset();
  EXPECT_EQ(plainBody(*copy), "xyz");
  EXPECT_EQ(copy->numRecipients(3, log), 1);
}

TEST(EmailCommonThreads, CountedAndLockedFromEightThreads) {
  _vnEmailCommon* c = _vnEmailCommon::createNew();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([c] {
      for (int i = 0; i < 20000; ++i) {
        EmailCommonRef r(c);
        std::lock_guard<std::mutex> g(r->mutex());
        r->m_mailboxNumber = i;
      }
    });
  for (auto& t : threads) t.join();
  c->decRef();  // the creation reference: the last one frees it (ASan checks)
}

TEST(Email2Names, SavedNamesStayInTheDirectory) {
  EXPECT_EQ(cleanAttachmentFileName("a|b<c>.txt"), "a_bc.txt");
  EXPECT_EQ(cleanAttachmentFileName("../../x.txt"), "x.txt");
  EXPECT_EQ(cleanAttachmentFileName("C:\\dir\\y.doc"), "y.doc");
  for (const char* bad : {"", ".", "..", "/", "a/.."}) {
    std::string n = cleanAttachmentFileName(bad);
    EXPECT_EQ(n.rfind("attachment_", 0), 0u) << bad;
    EXPECT_EQ(n.find('/'), std::string::npos);
  }
}

}  // namespace
}  // namespace varnok
