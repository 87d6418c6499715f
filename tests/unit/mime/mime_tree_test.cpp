// The part tree: parser, writer, cached fields, body coding, ids and media
// types by extension.
#include <gtest/gtest.h>

#include <string>

#include "core/log_base.h"
#include "core/logger.h"
#include "mime/mime_message.h"

namespace varnok {
namespace {

// Builds the string from pointer and size, so a body with zero bytes in it is compared whole.
std::string body(const MimeMessage2& p) {
  const DataBuffer& b = p.getBodyBuffer();
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

// Returns void because ASSERT_TRUE needs it. A failed load ends only this helper, not the test
// that called it, so the checks after the call still run on whatever `p` then holds.
void loadStrict(MimeMessage2& p, const std::string& text) {
  LogNull log;
  DataBuffer db;
  db.append(text.data(), static_cast<uint32_t>(text.size()));
  ASSERT_TRUE(p.loadMimeDb(db, log));
}

std::string written(MimeMessage2& p) {
  LogNull log;
  DataBuffer out;
  p.getMimeTextDb(out, false, log);
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// The line end before a delimiter belongs to the delimiter. So the second part, written as "two",
// two line ends and then "--b--", has the body "two\r\n", while the first part is just "one".
const char kTwoParts[] =
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\npreamble\r\n--b\r\n"
    "Content-Type: text/plain\r\n\r\none\r\n--b\r\nContent-Type: text/plain\r\n\r\ntwo\r\n\r\n"
    "--b--\r\nepilogue\r\n";

TEST(MimeParser, SplitsAtDelimitersAndDropsPreambleAndEpilogue) {
  MimeMessage2 p;
  loadStrict(p, kTwoParts);
  ASSERT_EQ(p.getNumParts(), 2);
  EXPECT_EQ(body(*p.getPart(0)), "one");
  EXPECT_EQ(body(*p.getPart(1)), "two\r\n");
  EXPECT_EQ(body(p), "");
  MimeMessage2 again;
  // Writing and loading again must give the same parts. A writer that left out the delimiter's own
  // line end would eat the one that belongs to "two\r\n".
  loadStrict(again, written(p));
  ASSERT_EQ(again.getNumParts(), 2);
  EXPECT_EQ(body(*again.getPart(1)), "two\r\n");
}

TEST(MimeParser, LineEndStylesAndMalformedEntities) {
  std::string lf = kTwoParts;
  // Each turn shortens the first CRLF left to a bare LF, and `i` is set in the condition before it
  // is used. The loop ends when no CRLF remains.
  for (size_t i; (i = lf.find("\r\n")) != std::string::npos;) lf.replace(i, 2, "\n");
  MimeMessage2 p;
  loadStrict(p, lf);
  ASSERT_EQ(p.getNumParts(), 2);
  EXPECT_STREQ(p.getPart(0)->getContentType().getString(), "text/plain");

  MimeMessage2 mbox;
  // A leading "From " line, as mbox files put before a message, must not be taken for a header
  // field or for the end of the header.
  loadStrict(mbox, std::string("From a@b Mon Jan 1\r\n") + kTwoParts);
  EXPECT_EQ(mbox.getNumParts(), 2);

  MimeMessage2 open;
  // Without a closing delimiter the part runs to the end of the text. The empty line right after
  // "--b" ends a header with no fields.
  loadStrict(open, "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nrest of it");
  ASSERT_EQ(open.getNumParts(), 1);
  EXPECT_EQ(body(*open.getPart(0)), "rest of it");

  MimeMessage2 empty;
  // Nothing stands between the first two delimiters, so no part is made for that gap and only
  // "xyzw" counts.
  loadStrict(empty, "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n--b\r\n\r\nxyzw\r\n--b--");
  EXPECT_EQ(empty.getNumParts(), 1);

  // The first empty line ends the (empty) header; the body is all after it.
  MimeMessage2 noHeader;
  loadStrict(noHeader, "\r\n\r\nbody");
  EXPECT_EQ(noHeader.getNumHeaderFields(), 0);
  EXPECT_EQ(body(noHeader), "\r\nbody");
  // The empty header is written as one line end and the body brings the second, so the text comes
  // back byte for byte.
  EXPECT_EQ(written(noHeader), "\r\n\r\nbody");

  MimeMessage2 headerOnly;
  // The header may stop at the end of the text, with no empty line and no line end after the last
  // field.
  loadStrict(headerOnly, "Subject: x\r\nX: y");
  EXPECT_EQ(headerOnly.getNumHeaderFields(), 2);
}

TEST(MimeParser, SignedPartsKeepTheExactBytesOfTheirFirstPart) {
  const std::string signedMsg =
      "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=s\r\n\r\n"
      "--s\r\nContent-Type: text/plain\r\n\r\nsigned  text \r\n--s\r\n"
      "Content-Type: application/pkcs7-signature\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "AAEC\r\n--s--\r\n";
  MimeMessage2 p;
  loadStrict(p, signedMsg);
  ASSERT_EQ(p.getNumParts(), 2);
  const DataBuffer& raw = p.getPart(0)->getRawText();
  // The double space and the trailing space must survive, because a signature covers the exact
  // bytes. The line end before "--s" is the delimiter's and is not part of the kept text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.getData()), raw.getSize()),
            "Content-Type: text/plain\r\n\r\nsigned  text ");
  EXPECT_NE(written(p).find("--s\r\nContent-Type: text/plain\r\n\r\nsigned  text \r\n--s\r\n"),
            std::string::npos);
  // An edit below the signed part is written from the tree.
  p.getPart(0)->setBodyUtf8("edited");
  // Called after the change. Once the kept bytes are gone, the writer has to build this part from
  // its header and new body; otherwise the old signed text would still go out.
  p.getPart(0)->noteEdited();
  EXPECT_TRUE(p.getPart(0)->getRawText().getSize() == 0);
  std::string out = written(p);
  EXPECT_NE(out.find("--s\r\nContent-Type: text/plain\r\n\r\nedited\r\n--s\r\n"),
            std::string::npos);
  EXPECT_EQ(out.find("signed  text"), std::string::npos);
}

// Every part between an edit and the root must lose the bytes it came in,
// however the marks that cut the walk short were set and cleared.
TEST(MimeTree, AnEditReachesEveryPartThatHoldsBytesAboveIt) {
  // Three levels: the signed root, the multipart/mixed below it, which holds the bytes it came in,
  // and the text leaf that gets edited.
  const std::string signedTree =
      "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=s\r\n\r\n"
      "--s\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain"
      "\r\n\r\nleaf\r\n--m--\r\n--s\r\nContent-Type: application/pkcs7-signature\r\n\r\n"
      "AAEC\r\n--s--\r\n";
  MimeMessage2 p;
  loadStrict(p, signedTree);
  MimeMessage2* content = p.getPart(0);
  MimeMessage2* leaf = content->getPart(0);
  ASSERT_NE(content->getRawText().getSize(), 0u);
  leaf->setBodyUtf8("one");
  leaf->noteEdited();
  EXPECT_EQ(content->getRawText().getSize(), 0u);
  EXPECT_TRUE(leaf->isMarkedEdited() && content->isMarkedEdited() && p.isMarkedEdited());

  // Bytes given again (as a new signature gives them) unmark the part and
  // everything below it: the next edit walks up to it again.
  content->setRawText("old", 3);
  EXPECT_FALSE(leaf->isMarkedEdited() || content->isMarkedEdited());
  // Only the part that got the bytes and those below it lose their marks. The root lies above and
  // stays marked.
  EXPECT_TRUE(p.isMarkedEdited());
  leaf->setBodyUtf8("two");
  leaf->noteEdited();
  // Had the leaf kept its mark, the walk up would have stopped there, and "old" would still be
  // written in place of the edit.
  EXPECT_EQ(content->getRawText().getSize(), 0u);
  EXPECT_NE(written(p).find("\r\n\r\ntwo\r\n--m--"), std::string::npos);

  // A marked part taken below a part that holds bytes: those bytes go too,
  // and a later edit of the part shows.
  MimeMessage2 q;
  loadStrict(q, signedTree);
  MimeMessage2* other = q.getPart(0);
  ASSERT_NE(other->getRawText().getSize(), 0u);
  // The leaf goes straight from one tree to the other, still marked from the edit above, so the
  // test has nothing to free itself.
  MimeMessage2* moved = content->detachPartAt(0);
  other->appendPart(moved);
  EXPECT_EQ(other->getRawText().getSize(), 0u);
  moved->setBodyUtf8("three");
  moved->noteEdited();
  EXPECT_NE(written(q).find("\r\n\r\nthree\r\n--m--"), std::string::npos);
}

// With 20000 levels, a method that called itself once per level could run out of stack. Loading,
// finding by id, writing and deleting all go through the full depth here.
TEST(MimeParser, NestingNeedsNoStack) {
  std::string text;
  const int depth = 20000;
  for (int i = 0; i < depth; ++i)
    text += "Content-Type: multipart/mixed; boundary=\"n" + std::to_string(i) + "\"\r\n\r\n--n" +
            std::to_string(i) + "\r\n";
  text += "Content-Type: text/plain\r\n\r\nleaf";
  // Closes the boundaries from the inside out, so "--n19999--" comes right after the leaf.
  for (int i = depth - 1; i >= 0; --i) text += "\r\n--n" + std::to_string(i) + "--";
  auto* root = new MimeMessage2();
  loadStrict(*root, text);
  MimeMessage2* p = root;
  int levels = 0;
  // Goes down by first parts until one has none, which is the leaf; `levels` then counts the
  // multiparts passed.
  while (p->getNumParts()) {
    p = p->getPart(0);
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(body(*p), "leaf");
  EXPECT_EQ(root->findPartById(p->getId()), p);
  EXPECT_NE(written(*root).find("leaf\r\n--n19999--"), std::string::npos);
  delete root;
}

TEST(MimeTree, IdsFindPartsOnlyInTheirOwnTree) {
  MimeMessage2 root;
  loadStrict(root, kTwoParts);
  MimeMessage2* second = root.getPart(1);
  uint64_t id = second->getId();
  EXPECT_EQ(root.findPartById(root.getId()), &root);
  EXPECT_EQ(root.findPartById(id), second);
  MimeMessage2 other;
  EXPECT_EQ(other.findPartById(id), nullptr);
  MimeMessage2* detached = root.detachPartAt(1);
  // A detached part keeps its id but can no longer be found from its old root. It is found again
  // from the tree it is appended to.
  EXPECT_EQ(root.findPartById(id), nullptr);
  EXPECT_EQ(detached->getId(), id);
  other.appendPart(detached);
  EXPECT_EQ(other.findPartById(id), detached);
  // One part is left, so index 1 is just past the end and nothing may be added. `detached` already
  // belongs to `other`, and two trees must not hold the same part.
  root.setPartAt(root.getNumParts(), detached);
  EXPECT_EQ(root.getNumParts(), 1);
}

TEST(MimeTree, CachedFieldsFollowTheHeader) {
  LogNull log;
  MimeMessage2 p;
  p.setHeaderField("Content-Type", "text/html; charset=utf-8", log);
  EXPECT_STREQ(p.getContentType().getString(), "text/html");
  EXPECT_EQ(p.getCharsetCodePage(), 65001);
  // An empty value clears what was cached from the field: the type becomes empty and the code page
  // goes from 65001 (UTF-8) back to 0.
  p.setHeaderField("Content-Type", "", log);
  EXPECT_EQ(p.getContentType().length(), 0u);
  EXPECT_EQ(p.getCharsetCodePage(), 0);

  p.setHeaderField("Content-Type", "application/pkcs7-mime; smime-type=enveloped-data", log);
  // The smime-type survives the change to another application type but not the change to
  // text/plain below.
  p.setContentType("application/pdf", true, log);
  EXPECT_STREQ(p.contentType().m_smimeType.getString(), "enveloped-data");
  p.setContentType("text/plain", true, log);
  EXPECT_EQ(p.contentType().m_smimeType.length(), 0u);

  // The name comes in numbered pieces. Piece 0 is percent-coded UTF-8, where %C3%A4 is one letter,
  // and piece 1 is plain; joined they give "a\xc3\xa4.txt".
  p.setHeaderField("Content-Disposition",
                   "attachment; filename*0*=utf-8''a%C3%A4; filename*1=.txt", log);
  EXPECT_STREQ(p.getFilenameSb().getString(), "a\xc3\xa4.txt");
  // When both forms are present, the plain filename wins over the numbered pieces.
  p.setHeaderField("Content-Disposition", "attachment; filename=\"a b.txt\"; filename*0*=x", log);
  EXPECT_STREQ(p.getFilenameSb().getString(), "a b.txt");

  // Starts the header afresh: the Content-Disposition set above is gone and only Content-Type
  // remains, with a new boundary of 36 characters.
  p.newMultipartMixed(log);
  EXPECT_EQ(p.getNumHeaderFields(), 1);
  EXPECT_EQ(p.contentType().m_boundary.length(), 36u);
  // Null parameters remove the old ones, so the boundary does not linger on a type that has no
  // parts.
  p.setContentTypeFields("text/plain", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, log);
  EXPECT_EQ(p.contentType().m_boundary.length(), 0u);
}

TEST(MimeBody, CharsetRulesWhenBodiesAreSet) {
  LogNull log;
  _vnCharset latin1, utf16, cp1252, none;
  latin1.setByName("iso-8859-1");
  utf16.setByCodePage(1200);
  cp1252.setByName("windows-1252");
  MimeMessage2 p;
  const char qp[] = "it=92s";
  // Byte 0x92 is a control code in iso-8859-1 but a right quote in windows-1252. It is read as the
  // latter and stored as UTF-8, e2 80 99.
  EXPECT_TRUE(p.setMimeBodyQP(qp, sizeof qp - 1, latin1, true, log));
  EXPECT_EQ(body(p), "it\xe2\x80\x99s");
  const char b64[] = "YWJj";
  // "YWJj" decodes to the three bytes "abc". The UTF-16 label does not fit them and is not
  // applied.
  p.setMimeBodyBase64(b64, 4, utf16, true, log);
  EXPECT_EQ(body(p), "abc");
  // With no charset given, bytes that are valid UTF-8 stay as they are. A lone e9 is not valid
  // UTF-8, so the next call reads it as a single-byte letter and stores c3 a9.
  p.setBodyBytes("\xc3\xa9", 2, none, true, log);
  EXPECT_EQ(body(p), "\xc3\xa9");
  p.setBodyBytes("\xe9", 1, none, true, log);
  EXPECT_EQ(body(p), "\xc3\xa9");
  // A stated charset is obeyed even though the bytes would also pass as UTF-8: c3 and a9 are
  // converted one by one, giving four bytes.
  p.setBodyBytes("\xc3\xa9", 2, cp1252, true, log);
  EXPECT_EQ(body(p), "\xc3\x83\xc2\xa9");
}

TEST(MimeBody, TransferEncodingsOnTheWayOut) {
  LogNull log;
  MimeMessage2 p;
  p.setHeaderField("Content-Type", "text/plain; charset=us-ascii", log);
  p.setBodyUtf8("caf\xc3\xa9");
  DataBuffer out;
  p.getMimeBodyEncodedDb(out, log);
  // The us-ascii label cannot hold the accented letter; it goes out as the single byte e9 rather
  // than being lost.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "caf\xe9");
  p.setTransferEncoding("8bit", log);
  p.convert8Bit(log);
  StringBuffer field;
  p.header().getFieldValue("Content-Transfer-Encoding", field);
  EXPECT_STREQ(field.getString(), "quoted-printable");

  MimeMessage2 bin;
  bin.setHeaderField("Content-Type", "image/png", log);
  bin.setBodyRaw("\x89PNG\xff", 5);
  {
    // The base64 encoding lasts only as long as this object, hence the inner braces. When it goes,
    // the header field is removed altogether, not left empty.
    BinaryLeavesEncoded encoded(bin, log, false);
    EXPECT_STREQ(bin.getTransferEncoding().getString(), "base64");
  }
  EXPECT_EQ(bin.getTransferEncoding().length(), 0u);
  EXPECT_FALSE(bin.header().hasField("Content-Transfer-Encoding"));
}

TEST(MediaTypes, ByFileExtension) {
  StringBuffer t;
  // Only the text after the last dot counts, in either case: "archive.tar.gz" is looked up as
  // "gz". A name without a dot or with an unknown extension gives an empty type.
  const std::pair<const char*, const char*> cases[] = {{"report.PDF", "application/pdf"},
                                                       {"archive.tar.gz", "application/x-gzip"},
                                                       {"noext", ""},
                                                       {"data.exe", "application/octet-stream"},
                                                       {"x.unknownext", ""},
                                                       {"x.cdf", "application/x-cdf"}};
  for (const auto& [name, type] : cases) {
    contentTypeFromFilename(name, t);
    EXPECT_STREQ(t.getString(), type) << name;
  }
  EXPECT_STREQ(contentTypeByExtension("Z"), "application/x-compress");
  // Types and extensions alternate in this table: entry 0 is a type and entry 1 its extension.
  EXPECT_STREQ(contentTypeTableEntry(0), "image/jpeg");
  EXPECT_STREQ(contentTypeTableEntry(1), "jpg");
  EXPECT_STREQ(contentTypeTableEntry(396), "");
  EXPECT_STREQ(extensionTableEntry(0), "jpg");
  // Past the end this table gives null, while the one above gives an empty string, so a loop over
  // each needs its own end test.
  EXPECT_EQ(extensionTableEntry(264), nullptr);
  EXPECT_TRUE(isTextualContentType("application/JSON"));
  EXPECT_FALSE(isTextualContentType("application/pdf"));
}

TEST(SafeLeafFileName, NamesCannotLeaveTheTargetDirectory) {
  // What follows the last slash, backslash or drive colon is kept, on whatever platform the test
  // runs. ".." leaves nothing, so a caller has to expect an empty name.
  const std::pair<const char*, const char*> cases[] = {{"../../x.txt", "x.txt"},
                                                       {"..\\..\\win.bin", "win.bin"},
                                                       {"/etc/passwd", "passwd"},
                                                       {"C:evil.dat", "evil.dat"},
                                                       {"..", ""},
                                                       {"plain.txt", "plain.txt"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(safeLeafFileName(in), out) << in;
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

TEST(MimeXml, TreesRoundTripAndListsAreFoundInDocumentOrder) {
  LogNull log;
  MimeMessage2 p;
  loadStrict(p, kTwoParts);
  StringBuffer xml;
  ASSERT_TRUE(p.getXmlText(xml, log));
  // The tree returned is a new object that the caller deletes.
  MimeMessage2* back = MimeMessage2::mimeFromXml(xml, "mime_message", false, log);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->getNumParts(), 2);
  EXPECT_EQ(body(*back->getPart(1)), "two\r\n");
  delete back;

  // The three messages sit at different depths, so a search that took the shallow ones first would
  // give "y" before "x".
  StringBuffer doc("<root><a><mime_message><header><subject>1</subject></header><body>x</body>"
                   "</mime_message></a><mime_message><header/><body>y</body></mime_message>"
                   "<b><c><mime_message><header/><body>z</body></mime_message></c></b></root>");
  std::vector<MimeMessage2*> list;
  // With a null tag name, the mime_message elements are still found.
  ASSERT_TRUE(MimeMessage2::mimeListFromXml(doc, nullptr, list, false, log));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(body(*list[0]), "x");
  EXPECT_EQ(body(*list[2]), "z");
  for (MimeMessage2* m : list) delete m;
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

TEST(MimeParser, RepairsAndRelabels) {
  MimeMessage2 html;
  // The header names no charset, so it is taken from the meta tag and added to Content-Type. The
  // body is UTF-8 already and must not be converted a second time.
  loadStrict(html, "Content-Type: text/html\r\n\r\n<meta charset=\"utf-8\"><p>caf\xc3\xa9</p>");
  EXPECT_EQ(html.getCharsetCodePage(), 65001);
  StringBuffer ct;
  html.header().getFieldValue("Content-Type", ct);
  EXPECT_TRUE(ct.contains("charset=utf-8"));
  EXPECT_EQ(body(html), "<meta charset=\"utf-8\"><p>caf\xc3\xa9</p>");

  MimeMessage2 relabel;
  // The 0x92 rule for bodies also holds on loading, and here the charset label itself changes to
  // windows-1252.
  loadStrict(relabel, "Content-Type: text/plain; charset=iso-8859-1\r\n"
                      "Content-Transfer-Encoding: quoted-printable\r\n\r\nit=92s");
  EXPECT_STREQ(relabel.getCharsetName(), "windows-1252");
  EXPECT_EQ(body(relabel), "it\xe2\x80\x99s");

  MimeMessage2 xhtml;
  loadStrict(xhtml, "Content-Type: text/plain\r\n\r\n  <x-html>hi");
  EXPECT_STREQ(xhtml.getContentType().getString(), "text/html");

  MimeMessage2 alt;
  // The boundary starts with "=" and has a space in it; cutting it at the space would lose the
  // part.
  loadStrict(alt, "Content-Type: multipart/alternative; boundary=\"=_alternative 00\"\r\n\r\n"
                  "--=_alternative 00\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
                  "--=_alternative 00--\r\n");
  EXPECT_EQ(alt.getNumParts(), 1);

  MimeMessage2 octet;
  // For application/octet-stream the charset is ignored: the code page stays 0 and byte e9 is kept
  // unconverted.
  loadStrict(octet, "Content-Type: application/octet-stream; charset=iso-8859-1\r\n\r\n\xe9");
  EXPECT_EQ(octet.getCharsetCodePage(), 0);
  EXPECT_EQ(body(octet), "\xe9");
}

TEST(MimeParser, HeaderOnlyTextPastTwentyMillionBytesFails) {
  // The text is 20000010 bytes long and has no empty line, so all of it would count as header. The
  // load must fail and leave no fields behind.
  std::string huge = "Subject: " + std::string(20000001, 'a');
  _vnLogger log;
  DataBuffer db;
  db.append(huge.data(), static_cast<uint32_t>(huge.size()));
  MimeMessage2 p;
  EXPECT_FALSE(p.loadMimeDb(db, log));
  StringBuffer text;
  log.getText(text);
  EXPECT_TRUE(text.contains("Header larger than 20MB?  This cannot be MIME..."));
  EXPECT_EQ(p.getNumHeaderFields(), 0);
}

}  // namespace
}  // namespace varnok

#include "text/content_coding.h"

namespace varnok {
namespace {

TEST(MimeBody, Base64LinesMatchTheCodec) {
  LogNull log;
  // 57 bytes make one full line of 76 base64 characters. The sizes test just below, at and just
  // above that, two full lines, no bytes at all, and long bodies.
  for (uint32_t n : {0u, 1u, 56u, 57u, 58u, 114u, 1000u, 100000u}) {
    std::string bytes(n, '\0');
    // 131 is odd, so the low byte runs through all 256 values before it repeats.
    for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    MimeMessage2 p;
    p.setHeaderField("Content-Type", "application/octet-stream", log);
    p.setTransferEncoding("base64", log);
    p.setBodyRaw(bytes.data(), n);
    DataBuffer out;
    p.getMimeBodyEncodedDb(out, log);
    StringBuffer expected;
    ContentCoding cc;
    cc.encodeBase64(bytes.data(), n, expected);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()),
              std::string(expected.getString(), expected.length()))
        << n;
  }
}

}  // namespace
}  // namespace varnok
