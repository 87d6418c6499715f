// The raw header-text readers, tag lists and DKIM canonical forms, against
// RFC 6376's worked example (section 3.4.6) where it applies.
#include "mime/header_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "mime/mime_message.h"

namespace varnok {
namespace {

// Copies by length, so a NUL inside the buffer does not cut the comparison short.
std::string str(const StringBuffer& sb) {
  return std::string(sb.getString(), sb.length());
}

// Two Received fields tell first from last; three signatures, the second folded, test the
// counting. "Subject :" and the signature after the empty line are look-alikes that these readers
// must pass over.
const char kMsg[] =
    "Received: from a\r\n by b\r\nDKIM-Signature: v=1; d=one\r\nSubject : not a field\r\n"
    "DKIM-Signature: v=1;\r\n d=two\r\nReceived: from c\r\nDKIM-Signature: v=1; d=three\r\n"
    "Subject: folded\r\n second line\r\n\r\nDKIM-Signature: in the body\r\n";

TEST(HeaderText, FieldReaders) {
  StringBuffer out;
  // Names match without regard to case. The value begins after the blank that follows the colon
  // and keeps its folds and its final CRLF.
  ASSERT_TRUE(getHeaderFieldValue(kMsg, "subject", out));
  EXPECT_EQ(str(out), "folded\r\n second line\r\n");
  out.clear();
  // The index counts from 0, so 1 is the folded second signature and 3 is already past the last.
  ASSERT_TRUE(getNthHeaderFieldValue(1, kMsg, "DKIM-Signature", out));
  EXPECT_EQ(str(out), "v=1;\r\n d=two\r\n");
  out.clear();
  EXPECT_FALSE(getNthHeaderFieldValue(3, kMsg, "DKIM-Signature", out));
  EXPECT_FALSE(getNthHeaderFieldValue(-1, kMsg, "DKIM-Signature", out));
  // Neither "Subject :" nor the body's line counts.
  EXPECT_EQ(countHeaderFields(kMsg, "DKIM-Signature"), 3);
  EXPECT_EQ(countHeaderFields(kMsg, "subject"), 1);
  EXPECT_EQ(countHeaderFields(nullptr, "x"), 0);
  out.clear();
  // The flag picks among repeated fields: true takes the first, false the last. The result is the
  // whole field, name included.
  ASSERT_TRUE(getHeaderField(false, kMsg, "received", out));
  EXPECT_EQ(str(out), "Received: from c\r\n");
  out.clear();
  ASSERT_TRUE(getHeaderField(true, kMsg, "received", out));
  EXPECT_EQ(str(out), "Received: from a\r\n by b\r\n");
  // The buffer still holds the field read above, and the exact match below shows that the names
  // replace it. "Subject " is listed with its blank even though countHeaderFields does not count
  // it as a subject.
  ASSERT_TRUE(getHeaderFieldNames(kMsg, out));
  EXPECT_EQ(str(out),
            "Received:DKIM-Signature:Subject :DKIM-Signature:Received:DKIM-Signature:Subject");
  // Without an empty line to end the header there is no list of names.
  EXPECT_FALSE(getHeaderFieldNames("A: b\r\n", out));
}

TEST(HeaderText, TagValues) {
  // A tag must match whole, so "b" is not found in "bh"; a blank before the "=" hides it. Quotes
  // come off and protect a ";" inside them, blanks and line ends before a tag are skipped, and the
  // last value keeps its CRLF. An empty value still counts as found.
  struct Case {
    const char* list;
    const char* tag;
    bool found;
    const char* value;
  } cases[] = {
      {"bh=XYZ; b=ABC", "b", true, "ABC"},
      {"b=ABC; bh=XYZ", "bh", true, "XYZ"},
      {"d =x; s=y", "d", false, ""},
      {"type=\"text/plain\"; boundary=\"a;b\"", "boundary", true, "a;b"},
      {"a=1;\r\n\tb=2\r\n", "b", true, "2\r\n"},
      {"a=", "a", true, ""},
      {"A=1", "a", true, "1"},
  };
  for (const Case& c : cases) {
    StringBuffer out;
    EXPECT_EQ(getTagValue(c.list, c.tag, out), c.found) << c.list;
    // Also checked for a tag that was not found, where the output has to stay empty.
    EXPECT_EQ(str(out), c.value) << c.list;
  }
}

TEST(HeaderText, TagListParser) {
  TagList tags;
  std::string error;
  // Blanks and line ends around names and values are stripped, while a fold inside a value, as in
  // b, stays for the caller to remove.
  ASSERT_TRUE(parseTagList(" v = 1 ;\r\n d=example.com;s=sel ; b= ab\r\n cd ", tags, error));
  ASSERT_EQ(tags.tags.size(), 4u);
  EXPECT_EQ(tags.find("v")->value, "1");
  EXPECT_EQ(tags.find("d")->value, "example.com");
  EXPECT_EQ(tags.find("b")->value, "ab\r\n cd");
  // A repeated tag fails the whole list, so no caller has to choose between two values.
  EXPECT_FALSE(parseTagList("s=a; s=b", tags, error));
  EXPECT_NE(error.find("more than once"), std::string::npos);
  EXPECT_FALSE(parseTagList("v=1; junk", tags, error));
  EXPECT_FALSE(parseTagList("1x=2", tags, error));
  // A closing ";" is allowed and adds no empty tag, unlike the entry "junk" above, which has no
  // "=".
  EXPECT_TRUE(parseTagList("v=1;", tags, error));
}

TEST(HeaderText, CanonicalFormsOfTheRfcExample) {
  // RFC 6376 section 3.4.6.
  std::string relaxed;
  // Each call appends, so the two fields build up in one string. For the second, the name is
  // lowered, the blanks around the colon go, and the tab, line end and tab between Y and Z shrink
  // to one blank.
  appendRelaxedHeader("A: X\r\n", relaxed);
  appendRelaxedHeader("B : Y\t\r\n\tZ  \r\n", relaxed);
  EXPECT_EQ(relaxed, "a:X\r\nb:Y Z\r\n");
  const char body[] = " C \r\nD \t E\r\n\r\n\r\n";
  std::string rb;
  // The array's own NUL is left out of the length. A run of blanks at the start of a line shrinks
  // to one, a run at its end goes, and the empty lines at the end of the body are dropped.
  relaxedCanonBody(body, sizeof body - 1, rb);
  EXPECT_EQ(rb, " C\r\nD E\r\n");
  // The result is in bytes, not lines: two empty lines of CRLF make 4.
  EXPECT_EQ(countTrailingEmptyLines(body, sizeof body - 1), 4);
  StringBuffer field("Subject :  Hello   there \r\n");
  relaxedCanonHeader(field);
  EXPECT_EQ(str(field), "subject:Hello there\r\n");
}

TEST(HeaderText, RelaxedBodyEdges) {
  // A body of nothing but blank lines gives no bytes at all, whereas text without a line end gains
  // a CRLF. Bytes above 0x7F pass through unchanged.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"\r\n", ""},
      {"\r\n\r\n\r\n", ""},
      {" \t \r\n\r\n", ""},
      {"a", "a\r\n"},
      {"a\rb  \r\n", "a\rb\r\n"},  // a bare CR is a byte of the line
      {"a\nb \r\n", "a\nb\r\n"},   // so is a bare LF
      {"x\t\ty  z\t\r\n", "x y z\r\n"},
      {"\xe9t\xe9 \r\n", "\xe9t\xe9\r\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    relaxedCanonBody(c.in.data(), c.in.size(), out);
    EXPECT_EQ(out, c.out) << c.in;
  }
  // The first CRLF ends a line and is not counted, so one gives 0 and three give 4. Bare LFs do
  // not count as line ends.
  EXPECT_EQ(countTrailingEmptyLines("\r\n", 2), 0);
  EXPECT_EQ(countTrailingEmptyLines("\r\n\r\n\r\n", 6), 4);
  EXPECT_EQ(countTrailingEmptyLines("a\n\n\n", 4), 0);
}

TEST(HeaderText, BodyAfterHeader) {
  DataBuffer out;
  EXPECT_FALSE(getBodyAfterHeader("A: b\r\nno blank line", 20, out));
  const char withNul[] = "A: b\0\r\n\r\nbody";
  // A NUL in the header makes the split fail even though an empty line follows it.
  EXPECT_FALSE(getBodyAfterHeader(withNul, sizeof withNul - 1, out));
  const char ok[] = "A: b\r\n\r\nbody";
  ASSERT_TRUE(getBodyAfterHeader(ok, sizeof ok - 1, out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "body");
}

// The index lists the fields the MIME reader takes, by the reader's names, and
// its body starts where the reader's does, for the shapes where a looser
// reading of a header would part from it.
TEST(HeaderText, IndexReadsTheHeaderAsTheReaderDoes) {
  using namespace std::string_literals;
  // The s suffix gives each string its full length, so the shapes with a NUL reach both readers
  // uncut.
  const std::string shapes[] = {
      "From\t: a@x\r\nSubject : s\r\n\r\nbody\r\n"s,
      "\tFrom: first@x\r\nFrom: a@x\r\n\r\nbody\r\n"s,
      "From mbox line\r\nSubject: s\r\n\r\nbody\r\n"s,
      "From mbox line\r\n\r\nSubject: after the empty line\r\n\r\nbody\r\n"s,
      "A: 1\nB: 2\rC: 3\r\n folded\r\n\r\nbody\r\n"s,
      "A: 1\r\nno colon here\r\nB: 2\r\n\r\nbody\r\n"s,
      "no colon first\r\nA: 1\r\n\r\nbody\r\n"s,
      "A: 1\r\n\nB: 2\r\n\r\nbody\r\n"s,
      "A: 1\r\rB: 2\r\n\r\nbody\r\n"s,
      "A: 1\n\rB: 2\r\n\r\nbody\r\n"s,
      "Content<Type: text/html\r\nX\"Y: 1\r\n\r\nbody\r\n"s,
      "A: 1\r\nFrom x\r\nB: 2\r\n\r\nbody\r\n"s,
      "A: 1\r\n folded\r\n\tagain\r\nB: 2\r\n\r\nbody\r\n"s,
      "A: a\0b\r\nB: 2\r\n\r\nbody\r\n"s,
      "A\0: 1\r\nB: 2\r\n\r\nbody\r\n"s,
      "A: 1\r\nB: 2\r\n"s,
      // The value's code page does not reach the name.
      "X-C: =?utf-7?Q?x?=\r\n+AEY-rom: b \xe9\r\n\r\nbody\r\n"s,
      "X-C: =?utf-7?Q?x?=\r\n\t+AEY-rom: b \xe9\r\n\r\nbody\r\n"s,
  };
  for (const std::string& t : shapes) {
    MimeMessage2 m;
    LogNull log;
    DataBuffer db;
    db.append(t.data(), static_cast<uint32_t>(t.size()));
    ASSERT_TRUE(m.loadMimeDb(db, log)) << t;
    std::vector<std::string> reader;
    for (int i = 0; i < m.getNumHeaderFields(); ++i) {
      StringBuffer name;
      m.getHeaderFieldName(i, name);
      reader.push_back(str(name));
    }
    // Built over the same bytes the MIME reader has just loaded, whose names and body are the
    // reference here.
    HeaderIndex idx(t.data(), t.size());
    std::vector<std::string> indexed;
    for (const HeaderIndex::Field& f : idx.fields())
      if (f.named) indexed.emplace_back(idx.name(f));
    EXPECT_EQ(indexed, reader) << t;
    const DataBuffer& b = m.getBodyBuffer();
    std::string body(reinterpret_cast<const char*>(b.getData()), b.getSize());
    // A header that stops without an empty line, as in one shape, has no body start to compare.
    if (idx.ended()) {
      EXPECT_EQ(t.substr(idx.bodyStart()), body) << t;
    }
  }
  // A continuation after a "From " line inside the header is joined by the
  // reader to the field above it, bytes that do not stand together.
  std::string split = "A: 1\r\nFrom x\r\n more\r\n\r\nbody";
  EXPECT_FALSE(HeaderIndex(split.data(), split.size()).contiguous());
  // Here the fold comes before the "From " line, so the bytes of the field still stand together.
  std::string plain = "A: 1\r\n more\r\nFrom x\r\nB: 2\r\n\r\nbody";
  EXPECT_TRUE(HeaderIndex(plain.data(), plain.size()).contiguous());
  // Only a continuation with no field above gives a name bytes outside
  // printable ASCII, which the reader's decoding of a header may drop.
  for (std::string odd : {" \xef\xbb\xbf"
                          "From: x\r\nA: 1\r\n\r\nbody"s,
                          " \x1b(BFrom: x\r\nA: 1\r\n\r\nbody"s, "\tF\x0erom: x\r\n\r\nbody"s})
    EXPECT_FALSE(HeaderIndex(odd.data(), odd.size()).plainNames()) << odd;
  // A tab inside a name does not count against it, nor do odd bytes in a value: the answer
  // concerns names only.
  for (std::string fine : {" Fr\tom: x\r\nA: 1\r\n\r\nbody"s, "A: \xe9\x1b\r\n\r\nbody"s})
    EXPECT_TRUE(HeaderIndex(fine.data(), fine.size()).plainNames()) << fine;
}

TEST(HeaderText, IndexFindsInstancesInOnePass) {
  std::string t(kMsg);
  HeaderIndex idx(t.data(), t.size());
  // The numbers returned are positions in fields(), so sigs[2] leads to the third signature.
  const std::vector<int>& sigs = idx.instances("dkim-signature");
  ASSERT_EQ(sigs.size(), 3u);
  EXPECT_EQ(idx.value(idx.fields()[sigs[2]]), "v=1; d=three\r\n");
  // A name followed by blanks is that field, as the reader takes it.
  ASSERT_EQ(idx.count("Subject"), 2);
  // The index and countHeaderFields differ on this line: the index counts "Subject :" as a
  // subject, giving 2 where the other gives 1.
  EXPECT_EQ(idx.value(idx.fields()[idx.instances("Subject")[0]]), "not a field\r\n");
  EXPECT_EQ(idx.whole(idx.fields()[idx.instances("Subject")[1]]),
            "Subject: folded\r\n second line\r\n");
  EXPECT_EQ(idx.count("Received"), 2);
  // A large header: 100,000 fields index linearly.
  std::string big;
  // The names cycle through 100 numbers, so each occurs 1,000 times, which is the count expected
  // for "x-f7" below.
  for (int i = 0; i < 100000; ++i) big += "X-F" + std::to_string(i % 100) + ": v\r\n";
  big += "\r\n";
  HeaderIndex bi(big.data(), big.size());
  EXPECT_EQ(bi.fields().size(), 100000u);
  EXPECT_EQ(bi.count("x-f7"), 1000);
}

}  // namespace
}  // namespace varnok
