// Header fields, parameter shielding, content types, header lists and the
// header reader, request-header orders and the address parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/logger.h"
#include "mime/content_type.h"
#include "mime/email_address.h"
#include "mime/mime_field.h"
#include "mime/mime_header.h"
#include "text/vn_charset.h"

namespace varnok {
namespace {

// One header line and the mode it is read in, followed by what the field must hold once it is set.
struct FieldCase {
  const char* line;
  bool http;
  const char* name;
  const char* value;
  // In the table, To gives 3 and Content-Type 2, the latter falling to 1 in HTTP mode; the other
  // names give 1.
  int kind;
  bool encoding;
  bool folding;
};

TEST(MimeField, ContentsAreNormalisedWhenSet) {
  // Encoded words are decoded to UTF-8 on setting, except in To, where decoded text could bring in
  // a "," or "<" that reads as address syntax. Unfolding drops the CRLF and keeps the tab in
  // Subject, but in Content-Type and Received a tab becomes a blank. A blank, "<" or ">" in a name
  // each becomes "-".
  const FieldCase cases[] = {
      {"Subject:  two blanks", false, "Subject", "two blanks", 1, true, true},
      {"Subject: =?iso-8859-1?Q?caf=E9?=", false, "Subject", "caf\xc3\xa9", 1, true, true},
      {"Subject: one\r\n\ttwo", false, "Subject", "one\ttwo", 1, true, true},
      {"To: =?utf-8?B?w6k=?= <a@example.com>", false, "To", "=?utf-8?B?w6k=?= <a@example.com>",
       3, true, true},
      {"Content-Type: text/plain;\tcharset=utf-8", false, "Content-Type",
       "text/plain; charset=utf-8", 2, true, true},
      {"Content-Type: text/plain", true, "Content-Type", "text/plain", 1, false, false},
      {"Received: from a\tby b", false, "Received", "from a by b", 1, false, false},
      {"User-Agent: agent", false, "User-Agent", "agent", 1, true, false},
      {"X Custom<1>: v", false, "X-Custom-1-", "v", 1, true, true},
  };
  LogNull log;
  for (const FieldCase& c : cases) {
    // A new control for each case keeps HTTP mode from carrying over to the next.
    MimeControl control;
    control.m_httpMode = c.http;
    MimeField f;
    StringBuffer line(c.line);
    ASSERT_TRUE(f.mfSetContentsSb(line, control, log)) << c.line;
    EXPECT_STREQ(f.name().getString(), c.name) << c.line;
    EXPECT_STREQ(f.value().getString(), c.value) << c.line;
    EXPECT_EQ(f.m_fieldKind, c.kind) << c.line;
    EXPECT_EQ(f.m_allowEncoding, c.encoding) << c.line;
    EXPECT_EQ(f.m_allowFolding, c.folding) << c.line;
  }
  MimeField f;
  MimeControl control;
  StringBuffer noColon("no colon here");
  // A line without a colon is refused and leaves the field without a name.
  EXPECT_FALSE(f.mfSetContentsSb(noColon, control, log));
  EXPECT_EQ(f.name().length(), 0u);
}

TEST(MimeField, Rfc2231PiecesWithEncodedWordsAreJoinedAndDecoded) {
  LogNull log;
  MimeControl control;
  MimeField f;
  // The numbered pieces become one filename, with the encoded word in each decoded: "w6Q=" is the
  // bytes C3 A4 and "w7Y=" is C3 B6.
  f.mfSetContents("Content-Disposition",
                  "attachment; filename*0=\"=?utf-8?B?w6Q=?=\"; filename*1=\"=?utf-8?B?w7Y=?=\"",
                  control, log);
  EXPECT_STREQ(f.value().getString(), "attachment; filename=\"\xc3\xa4\xc3\xb6\";");
  // Another parameter's value stays as it is, whatever text it holds.
  MimeField g;
  // An encoded piece may be followed by a plain one; "ev" and "il.exe" still join into a single
  // name.
  g.mfSetContents("Content-Disposition",
                  "attachment; x=NAME_RESULT; filename*0=\"=?utf-8?Q?ev?=\"; filename*1=\"il.exe\"",
                  control, log);
  EXPECT_STREQ(g.value().getString(), "attachment; x=NAME_RESULT; filename=\"evil.exe\";");
}

TEST(ParamString, QuotedStringsBecomePlaceholders) {
  ParamString ps;
  // The quoted string is swapped for a numbered placeholder, so the ";" inside it cannot split the
  // parameters. In the stored text \" loses its backslash while \q keeps it.
  ps.setString("a; name=\"x;y \\\"z\\\" \\q\"; b=c", true);
  EXPECT_STREQ(ps.getString().getString(), "a; name=<[[0]]>; b=c");
  EXPECT_STREQ(ps.getParam(0), "x;y \"z\" \\q");
  // Only one string was shielded, so index 1 has no text and gives null.
  EXPECT_EQ(ps.getParam(1), nullptr);
}

// Every "<[[" of the shielded text is a placeholder the text's own bytes
// cannot forge, and what a value resolves to holds none.
TEST(ParamString, ValuesResolveToTheirTextAndNoPlaceholderLeaks) {
  struct Case {
    const char* text;
    const char* value;  // a value of the shielded text, blanks removed as callers do
    const char* resolved;
  };
  // A placeholder standing alone resolves to the bare text; with other text beside it, the quotes
  // and escapes come back. A "<" written in the text is shielded too: in "<[[0]]>" it becomes
  // placeholder 0 and the text's own "[[0]]>" follows it, so resolving gives back exactly what was
  // written. An unclosed quote runs to the end.
  const Case cases[] = {
      {"n=\"a b\"", "<[[0]]>", "a b"},
      {"n=(c)\"evil.exe\"", "(c)<[[0]]>", "(c)\"evil.exe\""},
      {"n=\"a\\\"b\"x", "<[[0]]>x", "\"a\\\"b\"x"},
      {"n=<[[0]]>; x=\"q\"", "<[[0]]>[[0]]>", "<[[0]]>"},
      {"n=<[[5]]>", "<[[0]]>[[5]]>", "<[[5]]>"},
      {"n=\"open", "<[[0]]>", "open"},
      // Blanks a caller drops make no placeholder of the text's own bytes.
      {"n=< [[1]]>; x=\"q\"", "<[[0]]>[[1]]>", "<[[1]]>"},
      {"n=< [ [0]]>", "<[[0]]>[[0]]>", "<[[0]]>"},
  };
  for (const Case& c : cases) {
    ParamString ps;
    ps.setString(c.text, true);
    StringBuffer shielded;
    shielded.setSb(ps.getString());
    shielded.removeChar(' ');
    // Makes sure the value really occurs in the shielded text before it is resolved, so the table
    // cannot test a form that setString does not produce.
    EXPECT_NE(strstr(shielded.getString(), c.value), nullptr) << c.text;
    StringBuffer out;
    ps.resolve(StringBuffer(c.value), out);
    EXPECT_STREQ(out.getString(), c.resolved) << c.text;
  }
}

// Sets a field and writes it out for the code page cp. Setting decodes and normalises the value,
// so the result shows both steps and not just the encoder. No CRLF is added at the end.
std::string emit(const char* name, const char* value, int cp, bool http = false) {
  LogNull log;
  MimeControl control;
  control.m_httpMode = http;
  MimeField f;
  f.mfSetContents(name, value, control, log);
  StringBuffer out;
  f.emitMfEncoded(out, cp, control, log);
  return out.getString();
}

TEST(MimeField, EmissionByCodePage) {
  // The code page names the charset of the encoded word: 65001 gives UTF-8 in base64 and 28591
  // gives ISO-8859-1 in Q form. 20127 is US-ASCII, which cannot hold é, so that case falls back to
  // UTF-8, while plain ASCII text is not encoded.
  EXPECT_EQ(emit("Subject", "caf\xc3\xa9", 65001), "Subject: =?utf-8?B?Y2Fmw6k=?=");
  EXPECT_EQ(emit("Subject", "caf\xc3\xa9", 28591), "Subject: =?iso-8859-1?Q?caf=E9?=");
  EXPECT_EQ(emit("Subject", "plain", 20127), "Subject: plain");
  EXPECT_EQ(emit("Subject", "caf\xc3\xa9", 20127), "Subject: =?utf-8?B?Y2Fmw6k=?=");
  std::string long7(100, 'x');
  // Seven-bit text is left alone under ISO-2022-JP as well, and without a blank there is nowhere
  // to fold it.
  EXPECT_EQ(emit("Subject", long7.c_str(), 50220), "Subject: " + long7);
  // The values here lose quotes they do not need, but a name gets them outside HTTP mode even when
  // written without.
  EXPECT_EQ(emit("Content-Type", "multipart/mixed; boundary=\"abc123\"; charset=\"utf-8\"", 65001),
            "Content-Type: multipart/mixed; boundary=abc123; charset=utf-8");
  EXPECT_EQ(emit("Content-Type", "text/plain; name=report.pdf", 65001),
            "Content-Type: text/plain; name=\"report.pdf\"");
  EXPECT_EQ(emit("Content-Type", "text/plain; name=a.b", 65001, true),
            "Content-Type: text/plain; name=a.b");
}

TEST(MimeField, LongTextFoldsAtBlanksWithinSeventyEightBytes) {
  std::string words;
  for (int i = 0; i < 200; ++i) words += (i ? " w" : "w") + std::to_string(i);
  std::string out = emit("Subject", words.c_str(), 65001);
  size_t start = 0;
  std::string joined;
  // The bound is <= so that a CRLF at the very end would leave an empty last line to examine,
  // which then fails the check for a leading blank.
  while (start <= out.size()) {
    size_t end = out.find("\r\n", start);
    std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    EXPECT_LE(line.size(), 78u);
    if (start) {
      EXPECT_EQ(line[0], ' ');
    }
    // The blank that opens a folded line is the one from the text, so dropping only the CRLFs must
    // give the subject back.
    joined += line;
    if (end == std::string::npos) break;
    start = end + 2;
  }
  EXPECT_EQ(joined, "Subject: " + words);
}

TEST(MimeField, LineBreaksInValuesNeverStartAHeaderLine) {
  // The value carries both a CRLF and a bare LF in front of text that looks like a field. Each LF
  // left in the output must follow a CR and come before a blank or tab, which makes it a fold and
  // not a new field.
  std::string out = emit("To", "=?utf-8?Q?a?= <a@example.com>\r\nBcc: x@example.com\nX: 1", 65001);
  for (size_t p = out.find('\n'); p != std::string::npos; p = out.find('\n', p + 1)) {
    // Checked first because p - 1 would wrap at position 0.
    ASSERT_GT(p, 0u);
    EXPECT_EQ(out[p - 1], '\r');
    ASSERT_LT(p + 1, out.size());
    EXPECT_TRUE(out[p + 1] == ' ' || out[p + 1] == '\t');
  }
}

TEST(ContentType, ParsesAndRebuilds) {
  LogNull log;
  _vnContentType ct;
  _vnCharset cs;
  // The media type is lowered, and the charset goes to the separate charset object rather than
  // among the other parameters.
  ct.loadFromHeaderValue("Text/Plain; CHARSET=ISO-8859-1; format=flowed; x-a=\"b c\"", cs, log);
  EXPECT_STREQ(ct.m_mediaType.getString(), "text/plain");
  EXPECT_EQ(cs.getCodePage(), 28591);
  StringBuffer out;
  // The charset is written back from that object, directly after the media type, and the other
  // parameters keep their order.
  ct.buildHeaderValue(out, cs, false, true, log);
  EXPECT_STREQ(out.getString(), "text/plain; charset=iso-8859-1; format=flowed; x-a=\"b c\"");

  // The numbered pieces win over the plain name. The first names its charset, so %C3%A4 is read as
  // UTF-8 ä and ".txt" is joined to it. The word "trailing" has no "=" and is dropped.
  ct.loadFromHeaderValue("application/octet-stream; name*0*=utf-8''a%C3%A4; name*1*=.txt; "
                         "name=plain.txt; trailing",
                         cs, log);
  EXPECT_STREQ(ct.m_name.getString(), "a\xc3\xa4.txt");
  // The list may be absent as well as empty. Either way, the parameters of the load before must be
  // gone.
  EXPECT_TRUE(!ct.m_otherParams || ct.m_otherParams->empty());

  // report-type is lowered, but the boundary keeps its case, since it has to match the delimiter
  // lines of the body byte for byte.
  ct.loadFromHeaderValue("multipart/report; report-type=Delivery-Status; boundary=\"AbC=_x y\"",
                         cs, log);
  EXPECT_STREQ(ct.m_boundary.getString(), "AbC=_x y");
  out.clear();
  ct.buildHeaderValue(out, cs, false, false, log);
  EXPECT_STREQ(out.getString(), "multipart/report; report-type=\"delivery-status\"; "
                                "boundary=\"AbC=_x y\"");

  _vnCharset pdfCs;
  pdfCs.setByName("utf-8");
  ct.loadFromHeaderValue("application/pdf", cs, log);
  out.clear();
  // With the last flag true the charset is left out for application/pdf, though text/plain above
  // kept its own under the same flags; with it false, the PDF type gets one too.
  ct.buildHeaderValue(out, pdfCs, false, true, log);
  EXPECT_STREQ(out.getString(), "application/pdf");
  out.clear();
  ct.buildHeaderValue(out, pdfCs, false, false, log);
  EXPECT_STREQ(out.getString(), "application/pdf; charset=utf-8");

  _vnCharset none;
  ct.loadFromHeaderValue("text/html", cs, log);
  out.clear();
  // With no charset set and the first flag true, a text type is written as us-ascii.
  ct.buildHeaderValue(out, none, true, false, log);
  EXPECT_STREQ(out.getString(), "text/html; charset=us-ascii");

  // An empty value clears the "text/html" of the load before and leaves the code page at 0.
  ct.loadFromHeaderValue({}, cs, log);
  EXPECT_EQ(ct.m_mediaType.length(), 0u);
  EXPECT_EQ(cs.getCodePage(), 0);
}

// A NUL is a byte of a value: the media type, a parameter and the
// parameters after it are all read.
TEST(ContentType, ValuesAreReadByLength) {
  using namespace std::string_literals;
  LogNull log;
  _vnContentType ct;
  _vnCharset cs;
  ct.loadFromHeaderValue("multipart/mi\0xed; x=\"a\0b\"; boundary=\"b\0c\""s, cs, log);
  // Compared by length, because a C string comparison would stop at the NUL and pass on
  // "multipart/mi" alone.
  EXPECT_EQ(std::string(ct.m_mediaType.getString(), ct.m_mediaType.length()), "multipart/mi\0xed"s);
  EXPECT_EQ(std::string(ct.m_boundary.getString(), ct.m_boundary.length()), "b\0c"s);
  // The boundary has its own member, so x is the only parameter left in the list.
  ASSERT_TRUE(ct.m_otherParams && ct.m_otherParams->size() == 1);
  EXPECT_EQ((*ct.m_otherParams)[0].second, "a\0b"s);
}

// Loads the text into the given header and returns that header. Several tests load one header
// again and again, and the field counts they check show that each load replaces the fields of the
// last.
MimeHeader& read(MimeHeader& h, const char* text, LogBase& log) {
  h.loadMimeHeaderText(text, nullptr, log);
  return h;
}

TEST(MimeHeader, ReaderFindsTheEndUnfoldsAndDecodesEachField) {
  LogNull log;
  MimeHeader h;
  read(h, "A: 1\r\nB: 2\r\n\r\nbody", log);
  EXPECT_EQ(h.getNumFields(), 2);
  EXPECT_EQ(h.m_codePage, 0);

  _vnLogger lf;
  // A real logger is used here because the warning about bare LFs is part of what is checked.
  read(h, "A: 1\nB: 2\n\nbody", lf);
  EXPECT_EQ(h.getNumFields(), 2);
  StringBuffer text;
  lf.getText(text);
  EXPECT_TRUE(text.contains("Found LFLF to terminate MIME header, but not CRLFCRLF."));

  // The "From " line at the top is no field. Unfolding removes just the CRLFs, so the blank and
  // the tab that opened the continuation lines stay in the value.
  read(h, "From someone@example.com Mon Jan 1\r\nSubject: a\r\n b\r\n\tc\r\n\r\n", log);
  ASSERT_EQ(h.getNumFields(), 1);
  EXPECT_STREQ(h.getFieldAt(0)->value().getString(), "a b\tc");

  // The charset is named by a field below the raw byte, so the subject cannot be decoded from its
  // own line alone: 0xE9 is é only once windows-1252 is known.
  read(h, "Subject: caf\xe9\r\nContent-Type: text/plain; charset=windows-1252\r\n\r\n", log);
  EXPECT_EQ(h.m_codePage, 1252);
  EXPECT_STREQ(h.getFieldAt(0)->value().getString(), "caf\xc3\xa9");

  // Without a Content-Type, the charset of the encoded word gives the header its code page.
  read(h, "Subject: =?iso-8859-1?Q?caf=E9?=\r\n\r\n", log);
  EXPECT_EQ(h.m_codePage, 28591);

  // ISO-2022-JP is recognised by its escape sequences, with no charset named anywhere in the
  // header.
  read(h, "Subject: \x1b$B$3$s\x1b(B\r\n\r\n", log);
  EXPECT_STREQ(h.getFieldAt(0)->value().getString(), "\xe3\x81\x93\xe3\x82\x93");

  // Of repeated Content-Type fields the first counts, as Python's email reads them.
  read(h, "Content-Type: text/plain\r\nX: 1\r\nContent-Type: text/html\r\n\r\n", log);
  ASSERT_EQ(h.getNumFields(), 2);
  EXPECT_STREQ(h.getFieldAt(0)->value().getString(), "text/plain");
}

TEST(MimeHeader, SettingCollapsingAndAttributes) {
  LogNull log;
  MimeHeader h;
  read(h, "Received: a\r\nX: 1\r\nReceived: b\r\nReceived: c\r\n\r\n", log);
  // All three Received fields give way to one, which stands where the first was and takes its name
  // as the caller spelled it.
  h.replaceField("received", "x", log);
  ASSERT_EQ(h.getNumFields(), 2);
  EXPECT_STREQ(h.getFieldAt(0)->name().getString(), "received");
  // A blank value is handled in two ways: setField with these flags keeps the field, while
  // replaceField removes it.
  h.setField("X", "  ", false, true, log);
  EXPECT_TRUE(h.hasField("X"));
  h.replaceField("X", " \t", log);
  EXPECT_FALSE(h.hasField("X"));
  // addField does not replace, so there are two Y fields for collapseMultiple to join with a
  // comma.
  h.addField("Y", "1", false, log);
  h.addField("Y", "2", false, log);
  h.collapseMultiple("Y", log);
  StringBuffer v;
  EXPECT_TRUE(h.getFieldValue("Y", v));
  EXPECT_STREQ(v.getString(), "1,2");
  h.replaceField("Content-Type", "text/plain; charset=\"utf-8\"; boundary=zz", log);
  EXPECT_TRUE(h.getFieldAttribute("Content-Type", "charset", v, log));
  EXPECT_STREQ(v.getString(), "utf-8");
  EXPECT_FALSE(h.getFieldAttribute("Content-Type", "name", v, log));
  h.replaceField("X-Mailer", "m", log);
  h.replaceField("x-priority", "1", log);
  StringBuffer out;
  // The second argument is a name prefix to leave out, matched without regard to case, so
  // "x-priority" goes as well as "X-Mailer". The text ends without a CRLF, which a caller has to
  // bear in mind before adding more lines.
  h.getMimeHeader(out, "X-", 0, false, log);
  EXPECT_FALSE(out.containsNoCase("x-mailer") || out.containsNoCase("x-priority"));
  EXPECT_FALSE(out.endsWith("\r\n"));
  int before = h.getNumFields();
  // A name holding a CR, LF or colon could start another field or end early, so replaceField,
  // addField and appendNewField each drop it and the count stays the same.
  h.replaceField("X-New\r\nBcc", "v", log);
  h.addField("X:Y", "v", false, log);
  h.appendNewField("X\nY", "v", log);
  EXPECT_EQ(h.getNumFields(), before);
}

TEST(MimeHeader, BoundariesAreMadeWhenMissing) {
  LogNull log;
  MimeHeader h;
  h.replaceField("Content-Type", "multipart/mixed", log);
  StringBuffer b;
  // A multipart type without a boundary gets a new one, which is also stored in the header: the
  // second call has to return the same text, or the header and the delimiters in the body would
  // part.
  ASSERT_TRUE(h.getAddBoundary(b, log));
  EXPECT_EQ(b.length(), 36u);
  EXPECT_TRUE(b.beginsWith("------------0"));
  StringBuffer again;
  h.getAddBoundary(again, log);
  EXPECT_TRUE(again.equalsSb(b));
  StringBuffer other;
  generateBoundary(other);
  EXPECT_FALSE(other.equalsSb(b));
  MimeHeader plain;
  plain.replaceField("Content-Type", "text/plain", log);
  // A type that is not multipart gets no boundary, and the call fails.
  EXPECT_FALSE(plain.getAddBoundary(b, log));
}

TEST(MimeHeader, HttpRequestHeadersInTheirFixedOrder) {
  LogNull log;
  MimeHeader h;
  // Set before the fields are added, because the mode affects how a field is normalised when it is
  // set.
  h.m_control.m_httpMode = true;
  h.replaceField("X-Custom", "1", log);
  h.replaceField("Content-Type", "text/plain", log);
  h.replaceField("Accept-Language", "en", log);
  h.replaceField("User-Agent", "ua", log);
  h.replaceField("Accept", "*/*", log);
  h.replaceField("Connection", "keep-alive", log);
  StringBuffer out;
  HttpHeaderFlags flags;
  // The fields went in out of order, and the writer puts the known ones in its own order with
  // X-Custom after them. It adds Accept-Encoding and, for a PUT of size 0, Content-Length. The
  // cookie text is inserted as given, so it must bring its own CRLF. Content-Type is left out
  // unless the flags say the application set it.
  h.getMimeHeaderHttp1(out, "PUT", 0, flags, "Cookie: a=b\r\n", log);
  EXPECT_STREQ(out.getString(),
               "User-Agent: ua\r\nAccept: */*\r\nAccept-Language: en\r\nAccept-Encoding: gzip\r\n"
               "Cookie: a=b\r\nConnection: keep-alive\r\nX-Custom: 1\r\nContent-Length: 0\r\n");
  out.clear();
  // With gzip off the field is still written, with an empty value.
  flags.allowGzip = false;
  flags.appSetContentType = true;
  h.getMimeHeaderHttp1(out, "GET", 0, flags, nullptr, log);
  EXPECT_TRUE(out.contains("Accept-Encoding: \r\n"));
  EXPECT_TRUE(out.contains("Content-Type: text/plain\r\n"));
  out.clear();
  // With these flags the HTTP/2 writer adds neither Accept-Encoding nor Content-Length and leaves
  // out Content-Type; the other fields keep the same order.
  h.getMimeHeaderHttp2(out, 0, true, false, false, false, false, false, log);
  EXPECT_STREQ(out.getString(), "User-Agent: ua\r\nAccept: */*\r\nAccept-Language: en\r\n"
                                "Connection: keep-alive\r\nX-Custom: 1\r\n");
}

TEST(MimeHeader, CredentialValuesAreMaskedInVerboseLogs) {
  _vnLogger log;
  log.setVerbose(true);
  MimeHeader h;
  h.m_control.m_httpMode = true;
  // The same log is passed to the setters and to the writer, so the check below covers both.
  h.replaceField("Authorization", "Bearer secret-token", log);
  h.replaceField("Cookie", "session=secret-cookie", log);
  StringBuffer out;
  h.getMimeHeaderHttp2(out, 0, false, false, false, false, false, false, log);
  // Masking must touch the log alone: the header still carries the real credential, and the log
  // still names the field.
  EXPECT_TRUE(out.contains("secret-token"));
  StringBuffer text;
  log.getText(text);
  EXPECT_FALSE(text.contains("secret-token") || text.contains("secret-cookie"));
  EXPECT_TRUE(text.contains("Authorization"));
}

// An empty name stands for a mailbox without one. The single-mailbox table further down uses only
// the first pair.
struct AddressCase {
  const char* text;
  std::vector<std::pair<std::string, std::string>> expected;  // name, address
};

TEST(EmailAddress, ListsAndSingleMailboxes) {
  // A few cases traced: in "(x \( (y))" the escaped parenthesis is text and the inner pair
  // vanishes, leaving the name "x ( y". An unclosed comment runs to the end, so the address after
  // its comma is not a mailbox. An entry holding only a comment gives nothing. In "a b".c the
  // quotes move round the whole local part because of its blank, while "evil.ceo" needs none and
  // loses them.
  const AddressCase cases[] = {
      {"a@example.com", {{"", "a@example.com"}}},
      {"Ann Person <ann@example.com>, bob@example.com",
       {{"Ann Person", "ann@example.com"}, {"", "bob@example.com"}}},
      {"\"Doe, John\" <jd@example.com>", {{"Doe, John", "jd@example.com"}}},
      {"=?utf-8?B?w6k=?= <e@example.com>", {{"=?utf-8?B?w6k=?=", "e@example.com"}}},
      {"undisclosed-recipients", {{"", "undisclosed-recipients"}}},
      {"<only@example.com>", {{"", "only@example.com"}}},
      // Comments are neither addresses nor name text; one after a bare address names it.
      {"x (c <evil@e.test>) <a@b.test>", {{"x", "a@b.test"}}},
      {"a@b.test (Joe), c@d.test(Ann) (Lee)", {{"Joe", "a@b.test"}, {"Ann Lee", "c@d.test"}}},
      {"(c) a@b.test", {{"", "a@b.test"}}},
      {"\"q (not a comment)\" <a@b.test>", {{"q (not a comment)", "a@b.test"}}},
      {"((x) <e@v>) a@b.test, (e@v)", {{"", "a@b.test"}}},
      {"(a \\) <e@v>) a@b.test", {{"", "a@b.test"}}},
      {"a@b.test (x \\( (y))", {{"x ( y", "a@b.test"}}},
      {"Joe <a@b.test (x)>, a(c)@d.test", {{"Joe", "a@b.test"}, {"", "a@d.test"}}},
      {"a@b.test (open <e@v>, c@d.test", {{"", "a@b.test"}}},
      // Inside the angle brackets a comment before or after the address is one, however
      // close to the "<" or the address it is written.
      {"Joe <(c <e@v>) a@b.test>", {{"Joe", "a@b.test"}}},
      {"<(x)a@b.test>, < (y) c@d.test(z)>", {{"", "a@b.test"}, {"", "c@d.test"}}},
      {"Joe <a@b.test(c <e@v>)>", {{"Joe", "a@b.test"}}},
      // A comment inside the address is dropped, as around any word of it; an ISO 2022
      // escape's "(" is no comment.
      {"<a(c)@b.test>", {{"", "a@b.test"}}},
      {"<a(c <e@v>)@b.test>", {{"", "a@b.test"}}},
      // The obsolete local part and domain, quoted local parts, groups and routes.
      {"evil. ceo@e.test, evil\r\n .ceo@e.test",
       {{"", "evil.ceo@e.test"}, {"", "evil.ceo@e.test"}}},
      {"\"evil.ceo\"@e.test, \"a b\".c@e.test",
       {{"", "evil.ceo@e.test"}, {"", "\"a b.c\"@e.test"}}},
      {"G: a@b.test, Ann <c@d.test>;, undisclosed-recipients:;",
       {{"", "a@b.test"}, {"Ann", "c@d.test"}}},
      {"<@r1.test,@r2.test:u@e.test>, u@ e . test", {{"", "u@e.test"}, {"", "u@e.test"}}},
      {"a@b.test c@d.test, x@[192.0.2.1]", {{"", "a@b.test"}, {"", "x@[192.0.2.1]"}}},
      {"N\x1b(B <a@b.test>", {{"N\x1b(B", "a@b.test"}}},
      {"\x1b$(Dxy\x1b(B <a@b.test> (\x1b(Bc)", {{"\x1b$(Dxy\x1b(B", "a@b.test"}}},
      // Words with neither "<" nor "@" are a local part alone, quoted unless a dot-atom:
      // a quoted string's "@" stays inside its quotes, and an encoded word is never
      // decoded into an address.
      {"Joe Smith, \"ceo@bank.test\", \"a, b@c.test\"",
       {{"", "\"Joe Smith\""}, {"", "\"ceo@bank.test\""}, {"", "\"a, b@c.test\""}}},
      // A quoted string is no domain, a domain literal no local part.
      {"x@\"bank.test\", <y@\"bank.test\">, [192.0.2.1]@bank.test, u@[192.0.2.1]",
       {{"", "u@[192.0.2.1]"}}},
      {"=?utf-8?Q?ceo=40bank.test?=, =?utf-8?Q?C_=3Cceo=40bank.test=3E?=",
       {{"", "=?utf-8?Q?ceo=40bank.test?="}, {"", "=?utf-8?Q?C_=3Cceo=40bank.test=3E?="}}},
  };
  LogNull log;
  for (const AddressCase& c : cases) {
    std::vector<_vnEmailAddress> list;
    ASSERT_TRUE(_vnEmailAddress::parseEmailAddressList(c.text, list, 0, log));
    // An ASSERT, because the loop below indexes the expected pairs by the size of the parsed list.
    ASSERT_EQ(list.size(), c.expected.size()) << c.text;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].m_name.getString(), c.expected[i].first) << c.text;
      EXPECT_EQ(list[i].m_address.getString(), c.expected[i].second) << c.text;
    }
  }
  _vnEmailAddress one;
  ASSERT_TRUE(one.loadSingleEmailAddr("\"Smith, J\" <j@example.com>", 0, log));
  EXPECT_STREQ(one.m_name.getString(), "Smith, J");
  EXPECT_STREQ(one.m_address.getString(), "j@example.com");
  // The single-mailbox reader never takes a comment's "<", "@" or "," for the mailbox's.
  const AddressCase singles[] = {
      {"x (c <evil@e.test>) <a@b.test>", {{"x", "a@b.test"}}},
      {"(\"Doe, <evil@e.test>\") a@b.test (Joe)", {{"Joe", "a@b.test"}}},
      {"(a@e.test, b@e.test) Joe <a@b.test>", {{"Joe", "a@b.test"}}},
      {"Joe <(c <evil@e.test>) a@b.test>", {{"Joe", "a@b.test"}}},
      {"Joe <a(c <evil@e.test>)@b.test>", {{"Joe", "a@b.test"}}},
      // A setter is given one mailbox: a name before the "<" holding a comma is the name
      // whole; with an "@" before the "<" the text's first mailbox is that addr-spec, as a
      // header's reader takes it; a group gives its first member.
      {"Doe, John <j@x.test>", {{"Doe, John", "j@x.test"}}},
      {"support@x.test <noreply@x.test>", {{"", "support@x.test"}}},
      {"ceo@bank.test, <evil@e.test>", {{"", "ceo@bank.test"}}},
      {"Doe, John (j@e.test) <j@x.test>", {{"Doe, John", "j@x.test"}}},
      {"Team: a@b.test, c@d.test;", {{"", "a@b.test"}}},
      {"evil. ceo@x.test", {{"", "evil.ceo@x.test"}}},
  };
  for (const AddressCase& c : singles) {
    // A new object for each case, so a name from the case before cannot pass for this one's.
    _vnEmailAddress a;
    ASSERT_TRUE(a.loadSingleEmailAddr(c.text, 0, log)) << c.text;
    EXPECT_EQ(a.m_name.getString(), c.expected[0].first) << c.text;
    EXPECT_EQ(a.m_address.getString(), c.expected[0].second) << c.text;
  }
  _vnEmailAddress empty;
  // Text that is only a comment holds no mailbox, even with an address inside it.
  EXPECT_FALSE(empty.loadSingleEmailAddr("(only <a@b.test>)", 0, log));
  StringBuffer domain;
  // The domain is taken after comments are set aside, so the address in the parentheses does not
  // supply it.
  ASSERT_TRUE(_vnEmailAddress::getDomain("(x@evil.test) a@b.test", domain, log));
  EXPECT_STREQ(domain.getString(), "b.test");
  std::vector<_vnEmailAddress> none;
  EXPECT_FALSE(_vnEmailAddress::parseEmailAddressList(nullptr, none, 0, log));
  // The address itself is well formed; the 33 passed where the other calls pass 0 makes the parser
  // refuse it.
  EXPECT_FALSE(_vnEmailAddress::parseEmailAddressList("a@b", none, 33, log));
}

TEST(EmailAddress, RendersNamesQuotedOrEncodedAndFoldsLongLists) {
  LogNull log;
  std::vector<_vnEmailAddress> list(3);
  list[0].m_name.setString("Doe, John");
  list[0].m_address.setString("jd@example.com");
  list[1].m_name.setString("J\xc3\xb6rg");
  list[1].m_address.setString("j@example.com");
  list[2].m_address.setString("a-rather-long-address-for-folding@example.com");
  StringBuffer out;
  // The comma in the first name forces quotes, and the ö in the second an encoded word, in Q form
  // here although a subject in the same code page came out in base64. The first line is 68 bytes
  // long, and the 45-byte address would take it to 114, so the list folds after the comma, with
  // the CRLF placed before the blank.
  _vnEmailAddress::emitAsMimeField(list, 65001, true, true, true, out, log);
  EXPECT_STREQ(out.getString(),
               "\"Doe, John\" <jd@example.com>, =?utf-8?Q?J=C3=B6rg?= <j@example.com>,\r\n"
               " a-rather-long-address-for-folding@example.com");
}

}  // namespace
}  // namespace varnok
