// The bundle operations the mail clients call: entries from MIME text and
// from e-mails, references by index, and loading bundle XML with a filter.
#include <gtest/gtest.h>

#include <string>

#include "core/log_base.h"
#include "core/logger.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "email/cls_email.h"
#include "email/cls_email_bundle.h"
#include "email/email2.h"
#include "email/email_reads.h"

namespace varnok {
namespace {

struct Bundle {
  ClsEmailBundle* b = ClsEmailBundle::createNewCls();
  ~Bundle() { b->decRefCount(); }
};

StringBuffer* mimeText(const std::string& subject, const std::string& date) {
  StringBuffer* sb = StringBuffer::createNewObject();
  std::string m = "From: a@x.com\r\nTo: b@y.com\r\nSubject: " + subject + "\r\nDate: " + date +
                  "\r\n\r\nbody of " + subject + "\r\n";
  sb->append(m.c_str());
  return sb;
}

std::string subjectOf(ClsEmail* e) {
  std::string s = e && e->getEmail2() ? emailSubject(*e->getEmail2()) : "<none>";
  if (e) e->decRefCount();
  return s;
}

TEST(EmailBundle, EntriesFromTextAndFromEmails) {
  Bundle bundle;
  LogNull log;
  ASSERT_TRUE(bundle.b->appendMimeText(mimeText("first", "Mon, 01 Jan 2024 10:00:00 +0000")));
  ClsEmail* e = ClsEmail::createNewCls();
  XString mime("From: c@x.com\r\nSubject: second\r\n\r\nhi\r\n");
  ASSERT_TRUE(e->SetFromMimeText(mime));
  ASSERT_TRUE(bundle.b->appendEmail(e));  // the entry takes this reference
  EXPECT_FALSE(bundle.b->appendEmail(nullptr));
  EXPECT_EQ(bundle.b->get_MessageCount(), 2);
  EXPECT_EQ(subjectOf(bundle.b->getEmailReference(0, log)), "first");
  EXPECT_EQ(subjectOf(bundle.b->getEmailReference(1, log)), "second");
  _vnLogger l;
  EXPECT_EQ(bundle.b->getEmailReference(2, l), nullptr);
  StringBuffer t;
  l.getText(t);
  EXPECT_TRUE(t.contains("No email container at index."));
  EXPECT_TRUE(t.contains("index"));
}

TEST(EmailBundle, LoadXmlFilteredKeepsWhatPassesAndStampsTheDate) {
  Bundle src;
  src.b->appendMimeText(mimeText("keep me", "Mon, 01 Jan 2024 10:00:00 +0000"));
  src.b->appendMimeText(mimeText("drop me", "Mon, 01 Jan 2024 10:00:00 +0000"));
  src.b->appendMimeText(mimeText("keep too", "Mon, 01 Jan 2024 10:00:00 +0000"));
  XString x;
  ASSERT_TRUE(src.b->GetXml(x));
  StringBuffer xml;
  xml.append(x.getUtf8());
  Bundle dst;
  LogNull log;
  ASSERT_TRUE(dst.b->loadXmlFiltered(xml, "subject contains \"keep\"", true, log));
  ASSERT_EQ(dst.b->get_MessageCount(), 2);
  // Reverse order in the XML, and a fresh Date on each.
  ClsEmail* first = dst.b->getEmailReference(0, log);
  ASSERT_TRUE(first);
  EXPECT_EQ(emailSubject(*first->getEmail2()), "keep too");
  EXPECT_EQ(emailHeader(*first->getEmail2(), "Date").find("2024"), std::string::npos);
  first->decRefCount();
  Bundle all;
  ASSERT_TRUE(all.b->loadXmlFiltered(xml, "", false, log));
  EXPECT_EQ(all.b->get_MessageCount(), 3);
  ASSERT_TRUE(all.b->loadXmlFiltered(xml, "", false, log));
  EXPECT_EQ(all.b->get_MessageCount(), 6);
}

TEST(EmailBundle, HeaderOnlyEmailsForLfMessagesAndTheEarliestEnd) {
  Bundle bundle;
  LogNull log;
  StringBuffer* lf = StringBuffer::createNewObject();
  lf->append("Subject: b-lf\nFrom: a@x\n\nbody line\r\n\r\nmore\n");
  bundle.b->appendMimeText(lf);
  bundle.b->appendMimeText(mimeText("a-crlf", "Mon, 01 Jan 2024 10:00:00 +0000"));
  bundle.b->SortBySubject(1);
  EXPECT_EQ(subjectOf(bundle.b->getEmailReference(0, log)), "a-crlf");
  EXPECT_EQ(subjectOf(bundle.b->getEmailReference(1, log)), "b-lf");
}

TEST(EmailBundle, FindByHeaderReadsIso2022JpTextAsTheReaderDoes) {
  // The escapes of 7-bit ISO-2022-JP text are read away: the raw header does
  // not hold the token its Subject holds, and the look at the raw text must
  // not rule the entry out.
  Bundle bundle;
  bundle.b->appendMimeText(mimeText("ab\x1b$B\x1b(Bcd", "Mon, 01 Jan 2024 10:00:00 +0000"));
  XString name, value;
  name.appendUtf8("Subject");
  value.appendUtf8("abcd");
  EXPECT_EQ(subjectOf(bundle.b->FindByHeader(name, value)), "abcd");
}

}  // namespace
}  // namespace varnok
