// Part kinds, the container search, the strict attachment test, names of
// parts, related-item indexes and the MIME size of the e-mail tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/log_base.h"
#include "email/email2.h"

namespace varnok {
namespace {

std::unique_ptr<Email2> read(const std::string& mime, EmailCommonRef& common) {
  LogNull log;
  DataBuffer db;
  db.append(mime.data(), static_cast<uint32_t>(mime.size()));
  return std::unique_ptr<Email2>(Email2::createFromMimeDb(db, common.get(), log));
}

std::string part(const std::string& fields, const std::string& body = "x") {
  return fields + "\r\n\r\n" + body + "\r\n";
}

TEST(Email2Parts, StrictAttachmentAndNames) {
  struct Case {
    const char* fields;
    bool strict;
    const char* name;
  };
  const Case cases[] = {
      {"Content-Type: image/png\r\nContent-Disposition: inline", false, "attachedFile.png"},
      {"Content-Type: image/png\r\nContent-Disposition: attachment", true, "attachedFile.png"},
      {"Content-Type: application/octet-stream", true, "attachedFile.dat"},
      {"Content-Type: application/x-unknown", true, "attachedFile.dat"},
      {"Content-Type: image/gif", false, "attachedFile.gif"},
      {"Content-Type: application/pdf; name=\"http://x/a?b=1&c=2\"", false, "http://x/a?b=1&c=2"},
      {"Content-Type: message/rfc822\r\nContent-Disposition: attachment", false,
       "attachedFile.mht"},
      {"Content-Type: text/plain\r\nContent-Location: docs/readme.txt", false, "docs/readme.txt"},
      {"Content-Type: text/plain\r\nContent-Location: nodot", false, "attachedFile.txt"},
      {"Content-Type: text/plain; name=\"=?utf-8?Q?caf=C3=A9.txt?=\"", false, "caf\xc3\xa9.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // The part as parsed (an e-mail read from a lone attachment is rearranged).
    std::unique_ptr<MimeMessage2> p(MimeMessage2::createNewObject());
    LogNull log;
    DataBuffer db;
    std::string text = part(c.fields);
    db.append(text.data(), static_cast<uint32_t>(text.size()));
    ASSERT_TRUE(p->loadMimeDb(db, log));
    EXPECT_EQ(c.strict, Email2::isStrictAttachment(*p, nullptr));
    StringBuffer name;
    Email2::getAttachmentFilename(*p, name, log);
    EXPECT_STREQ(c.name, name.getString());
  }
  StringBuffer ext;
  EXPECT_TRUE(Email2::extensionForContentType("IMAGE/JPEG", ext));
  EXPECT_STREQ("jpg", ext.getString());
  EXPECT_FALSE(Email2::extensionForContentType("application/x-nothing", ext));
}

std::string related(const std::string& children) {
  return "Content-Type: multipart/related; boundary=r\r\n\r\n" + children + "--r--\r\n";
}

TEST(Email2Parts, RelatedIndexes) {
  const std::string html = "--r\r\n" + part("Content-Type: text/html", "<p>h</p>");
  const std::string a = "--r\r\n" + part("Content-Type: image/gif\r\nContent-ID: <a>", "A");
  const std::string b = "--r\r\n" + part("Content-Type: image/gif\r\nContent-ID: <b>", "B");
  {
    EmailCommonRef common;
    auto e = read(related(html + a + b), common);
    ASSERT_TRUE(e);
    EXPECT_EQ(2, e->getNumRelatedItems());
    EXPECT_EQ(
        "A",
        std::string(reinterpret_cast<const char*>(e->getRelatedItem(0)->getBodyBuffer().getData()),
                    1));
    EXPECT_FALSE(e->getRelatedItem(2));
    EXPECT_FALSE(e->getRelatedItem(-1));
    e->dropRelatedItem(0);
    ASSERT_EQ(1, e->getNumRelatedItems());
    EXPECT_EQ('B', e->getRelatedItem(0)->getBodyBuffer().byteAt(0));
    e->dropRelatedItems();
    EXPECT_EQ(0, e->getNumRelatedItems());
    EXPECT_TRUE(e->findBody("text/html"));
  }
  {
    // The first child is an image: index 0 reads it, but dropping index 0
    // deletes the second child (the first always stays).
    EmailCommonRef common;
    auto e = read(related(a + b), common);
    ASSERT_TRUE(e);
    EXPECT_EQ(2, e->getNumRelatedItems());
    EXPECT_EQ('A', e->getRelatedItem(0)->getBodyBuffer().byteAt(0));
    e->dropRelatedItem(0);
    ASSERT_EQ(1, e->getNumRelatedItems());
    EXPECT_EQ('A', e->getRelatedItem(0)->getBodyBuffer().byteAt(0));
  }
}

TEST(Email2Parts, ContainerSearchStopsAtItsDepth) {
  // A related container nested deeper than the search goes is not found.
  std::string inner = related("--r\r\n" + part("Content-Type: text/html", "h"));
  std::string mime = inner;
  for (int depth = 0; depth < 6; ++depth)
    mime = "Content-Type: multipart/mixed; boundary=m" + std::to_string(depth) + "\r\n\r\n--m" +
           std::to_string(depth) + "\r\n" + mime + "\r\n--m" + std::to_string(depth) + "--\r\n";
  EmailCommonRef common;
  auto deep = read(mime, common);
  ASSERT_TRUE(deep);
  EXPECT_FALSE(deep->findRelatedContainer());
  EXPECT_EQ(0, deep->getNumRelatedItems());
  auto shallow = read(
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n"
      "Content-Type: multipart/alternative; boundary=n\r\n\r\n--n\r\n" +
          inner + "\r\n--n--\r\n\r\n--m--\r\n",
      common);
  ASSERT_TRUE(shallow);
  EXPECT_TRUE(shallow->findRelatedContainer());
}

TEST(Email2Parts, SizeWithoutWriting) {
  EmailCommonRef common;
  LogNull log;
  auto e = read("Subject: s\r\nContent-Type: multipart/mixed; boundary=bb\r\n\r\n--bb\r\n" +
                    part("Content-Type: text/plain", "hello") + "--bb\r\n" +
                    part("Content-Type: application/octet-stream\r\n"
                         "Content-Transfer-Encoding: base64",
                         "AAECAwQF") +
                    "--bb--\r\n",
                common);
  ASSERT_TRUE(e);
  DataBuffer mime;
  e->assembleMimeBody(mime, false, log);
  uint32_t size = e->getSize(log);
  EXPECT_GT(size, 0u);
  EXPECT_LT(std::abs(static_cast<int>(size) - static_cast<int>(mime.getSize())), 80);
  auto headerOnly = read("VNZ-HeaderOnly: true\r\nVNZ-Size: 9999\r\nSubject: s\r\n\r\n", common);
  ASSERT_TRUE(headerOnly);
  EXPECT_EQ(9999u, headerOnly->getSize(log));
}

}  // namespace
}  // namespace varnok
