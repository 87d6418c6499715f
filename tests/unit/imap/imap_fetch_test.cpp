// The FETCH readers apart from any socket: items in any order, the
// BODYSTRUCTURE reader and its attachment rule, filenames, the nesting and
// child bounds, summaries of one and many messages, APPENDUID and dates.
#include "imap/imap_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logger.h"
#include "core/string_buffer.h"

using namespace varnok;

namespace {

std::string logText(_vnLogger& log) {
  StringBuffer sb;
  log.getText(sb);
  return std::string(sb.getString(), sb.length());
}

// Parses one structure with a log of its own, so `text` holds only the messages of this call. The
// summary is returned even when parsing fails; a caller that leaves out `ok` has to judge by the
// contents.
ImapMsgSummary structure(const std::string& bs, bool* ok = nullptr, std::string* text = nullptr) {
  _vnLogger log;
  ImapMsgSummary s;
  bool r = imapParseBodyStructure(bs, 0, s, log);
  if (ok) *ok = r;
  if (text) *text = logText(log);
  return s;
}

const char kText[] =
    "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 10 1 NIL NIL NIL)";
const char kPdf[] =
    "(\"APPLICATION\" \"PDF\" (\"NAME\" \"r.pdf\") NIL NIL \"BASE64\" 300 NIL "
    "(\"attachment\" (\"FILENAME\" \"r.pdf\")) NIL)";

// Builds one leaf part. `disp` and `params` go in as they are and must be NIL or a complete
// parenthesised list. Only TEXT parts carry a line count after the size: leaving it out there, or
// adding it elsewhere, would shift each later field by one.
std::string part(const char* type, const char* sub, const char* disp = "NIL",
                 const char* params = "NIL") {
  return std::string("(\"") + type + "\" \"" + sub + "\" " + params + " NIL NIL \"BASE64\" 40 " +
         (std::string(type) == "TEXT" ? "2 " : "") + "NIL " + disp + " NIL)";
}

// The children stand side by side without separators, and the subtype follows the last one. A
// child's place in `kids`, counted from 1, becomes its part number.
std::string multi(const std::vector<std::string>& kids, const char* sub) {
  std::string s = "(";
  for (const auto& k : kids) s += k;
  return s + " \"" + sub + "\" (\"BOUNDARY\" \"b\") NIL NIL)";
}

}  // namespace

TEST(ImapFetch, ItemsAnyOrderAndLiterals) {
  // The literal's 11 bytes, "* 9 FETCH (", look like the start of another response. They have to
  // be taken by count: a reader that scanned for parentheses or line starts would report message 9
  // or lose the items that follow.
  std::string e =
      "* 3 FETCH (BODY[] {11}\r\n* 9 FETCH ( FLAGS (\\Seen $x) UID 44 INTERNALDATE "
      "\"1-Jan-2020 00:00:00 +0000\")\r\n";
  ImapFetchResponse r;
  std::string reason;
  ASSERT_TRUE(imapParseFetchResponse(e, r, reason)) << reason;
  EXPECT_EQ(r.number, 3u);
  ASSERT_EQ(r.items.size(), 4u);
  EXPECT_EQ(r.find("BODY[]")->value(), "* 9 FETCH (");
  // The lookup ignores case, and a list item is kept as its words without the parentheses.
  EXPECT_EQ(r.find("flags")->words, "\\Seen $x");
  EXPECT_EQ(r.find("UID")->value(), "44");
  EXPECT_EQ(r.find("INTERNALDATE")->value(), "1-Jan-2020 00:00:00 +0000");
  // The only closing parenthesis belongs to FLAGS, so the item list itself is never closed.
  EXPECT_FALSE(imapParseFetchResponse("* 3 FETCH (UID 1 FLAGS (\\Seen)\r\n", r, reason));
  EXPECT_FALSE(imapParseFetchResponse("* 3 EXISTS\r\n", r, reason));
}

struct AttachCase {
  // Becomes part of the test's name, where GoogleTest allows only letters, digits and underscores,
  // hence no spaces.
  const char* name;
  std::string bs;
  std::vector<std::string> attachmentParts;
};

class ImapAttachmentRule : public ::testing::TestWithParam<AttachCase> {};

TEST_P(ImapAttachmentRule, Parts) {
  bool ok = false;
  ImapMsgSummary s = structure(GetParam().bs, &ok);
  ASSERT_TRUE(ok);
  std::vector<std::string> got;
  // Part numbers are collected in the order found, so the comparison covers order and count as
  // well as the choice of parts.
  for (const auto& a : s.attachments) got.push_back(a.partNumber);
  EXPECT_EQ(got, GetParam().attachmentParts);
}

// The rule depends on the surroundings of a part. A text counts as an attachment when the message
// text was already found in an alternative before it. An inline image is none inside RELATED,
// where the HTML shows it, but is one inside MIXED, and an "attachment" disposition makes it one
// in RELATED too. "2.2" is the second child of the second child.
INSTANTIATE_TEST_SUITE_P(
    Rules, ImapAttachmentRule,
    ::testing::Values(
        AttachCase{"single", kText, {}},
        AttachCase{"mixed_pdf", multi({kText, kPdf}, "MIXED"), {"2"}},
        AttachCase{"text_after_alternative",
                   multi({multi({kText, part("TEXT", "HTML")}, "ALTERNATIVE"), kText}, "MIXED"),
                   {"2"}},
        AttachCase{"related_png",
                   multi({part("TEXT", "HTML"),
                          part("IMAGE", "PNG", "(\"inline\" (\"FILENAME\" \"p.png\"))")},
                         "RELATED"),
                   {}},
        AttachCase{"related_png_attachment",
                   multi({part("TEXT", "HTML"),
                          part("IMAGE", "PNG", "(\"attachment\" (\"FILENAME\" \"p.png\"))")},
                         "RELATED"),
                   {"2"}},
        AttachCase{
            "mixed_inline_png",
            multi({kText, part("IMAGE", "PNG", "(\"inline\" (\"FILENAME\" \"p.png\"))")}, "MIXED"),
            {"2"}},
        AttachCase{
            "nested_numbers", multi({kText, multi({kText, kPdf}, "MIXED")}, "MIXED"), {"2.2"}}),
    [](const auto& info) { return info.param.name; });

TEST(ImapFetch, PartListAndEmbeddedMessage) {
  // The embedded message has a text and a PDF of its own. They belong to that message, so they
  // must appear neither in the outer part list nor among its attachments.
  std::string msg =
      "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 500 (\"date\" \"subj\" ((\"A\" NIL \"a\" "
      "\"b.c\")) NIL NIL NIL NIL NIL NIL \"<m@x>\") " +
      multi({kText, kPdf}, "MIXED") + " 20 NIL NIL NIL NIL)";
  bool ok = false;
  ImapMsgSummary s = structure(multi({msg, kText, kPdf}, "MIXED"), &ok);
  ASSERT_TRUE(ok);
  std::vector<std::string> got;
  for (const auto& p : s.parts) got.push_back(p.type + "/" + p.subType + " " + p.partNumber);
  // The outer multipart comes first and has no part number, which is why its entry ends in a
  // space.
  EXPECT_EQ(got, (std::vector<std::string>{"multipart/MIXED ", "MESSAGE/RFC822 1", "TEXT/PLAIN 2",
                                           "APPLICATION/PDF 3"}));
  ASSERT_EQ(s.attachments.size(), 1u);  // the PDF; the message and the text are none
  EXPECT_EQ(s.attachments[0].partNumber, "3");
  std::string n;
  ASSERT_NE(s.findFirstBodyPart(n), nullptr);
  EXPECT_EQ(n, "2");  // the first text after the embedded message
}

TEST(ImapFetch, Filenames) {
  bool ok = false;
  // The name arrives in two numbered pieces. The first carries the charset and "a%20b", the second
  // ".txt"; they are joined in order and percent-decoded to "a b.txt".
  ImapMsgSummary s = structure(
      multi({kText, part("APPLICATION", "OCTET-STREAM",
                         "(\"attachment\" (\"filename*0*\" \"utf-8''a%20b\" \"filename*1*\" "
                         "\".txt\"))")},
            "MIXED"),
      &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(s.attachments.size(), 1u);
  EXPECT_EQ(s.attachments[0].filename, "a b.txt");
  // Without a disposition the name comes from the NAME parameter. Its two encoded words stay
  // encoded here, and only the blank between them is dropped.
  s = structure(multi({kText, part("APPLICATION", "OCTET-STREAM", "NIL",
                                   "(\"NAME\" \"=?utf-8?Q?a?= =?utf-8?Q?b?=\")")},
                      "MIXED"));
  ASSERT_EQ(s.attachments.size(), 1u);
  EXPECT_EQ(s.attachments[0].filename, "=?utf-8?Q?a?==?utf-8?Q?b?=");
}

TEST(ImapFetch, Bounds) {
  std::string deep = kText;
  // Each pass wraps one more multipart around the text, so the text ends up 45 levels deep, which
  // is past the nesting bound.
  for (int i = 0; i < 45; ++i) deep = "(" + deep + " \"MIXED\")";
  bool ok = true;
  std::string log;
  structure(deep, &ok, &log);
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("parseBodyStructureError: 5"), std::string::npos);
  std::string wide = "(";
  for (int i = 0; i < 501; ++i) wide += kText;
  wide += " \"MIXED\")";
  // Too many children are no error: those past the bound are left out and the call still succeeds,
  // unlike with too much nesting.
  ImapMsgSummary s = structure(wide, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(s.parts.size(), 501u);  // the multipart and its first 500 children
  // A million opening parentheses and nothing else. A reader that went one call deeper for each of
  // them would run out of stack, so the nesting bound has to end this with an ordinary failure.
  structure(std::string(1 << 20, '('), &ok);
  EXPECT_FALSE(ok);
}

TEST(ImapFetch, SummaryOfOneAndMany) {
  // The header contains a line that reads like a FETCH response with another UID and \Deleted. Its
  // length is announced in the literal, so the line must stay header text and change neither uid
  // nor flags.
  std::string h = "Subject: x\r\n* 9 FETCH (UID 1 FLAGS (\\Deleted))\r\n\r\n";
  std::vector<std::string> entries = {"* 1 FETCH (BODY[HEADER] {" + std::to_string(h.size()) +
                                          "}\r\n" + h + " BODYSTRUCTURE " + kText +
                                          " RFC822.SIZE 77 FLAGS (\\Seen) UID 5)\r\n",
                                      "* 2 FETCH (FLAGS (\\Deleted))\r\n", "aaab OK done\r\n"};
  _vnLogger log;
  ImapMsgSummary s;
  ASSERT_TRUE(imapParseSummary(entries, "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])",
                               0, s, log));
  EXPECT_EQ(s.uid, 5u);
  EXPECT_EQ(s.totalSize, 77u);
  EXPECT_EQ(s.header, h);
  EXPECT_TRUE(s.flags.hasFlag("\\Seen") && !s.flags.hasFlag("\\Deleted"));
  std::vector<ImapMsgSummary> many;
  ASSERT_TRUE(imapParseMultipleSummaries(entries, many, log));
  // The second entry has only flags and no UID and the third is the tagged completion line, so
  // neither makes a summary.
  ASSERT_EQ(many.size(), 1u);
  EXPECT_EQ(many[0].uid, 5u);
  ImapMsgSummary nil;
  std::vector<std::string> e2 = {"* 1 FETCH (UID 3 BODYSTRUCTURE NIL)\r\n"};
  // A NIL structure does not fail the summary; it is skipped with a note in the log.
  EXPECT_TRUE(imapParseSummary(e2, "(UID BODYSTRUCTURE)", 0, nil, log));
  EXPECT_NE(logText(log).find("Ignoring NIL..."), std::string::npos);
}

// Responses about other messages (a flag change relayed from another
// session, another message's body) never stand in for the asked one.
TEST(ImapFetch, ResponsesAreMatchedToTheMessagesAskedFor) {
  // Sequence number 2 is UID 5. Number 3 is first UID 7, then sends flags without a UID, then
  // turns up as UID 8, so the number alone does not tell whose flags these are.
  std::vector<std::string> entries = {"* 2 FETCH (FLAGS (\\Deleted))\r\n",
                                      "* 2 FETCH (UID 5 FLAGS (\\Deleted) BODY[] {5}\r\nother)\r\n",
                                      "* 3 FETCH (UID 7 FLAGS (\\Seen) BODY[] {4}\r\nmine)\r\n",
                                      "* 3 FETCH (FLAGS (\\Seen \\Flagged))\r\n",
                                      "* 3 FETCH (UID 8 FLAGS (\\Draft))\r\n",
                                      "* 4 FETCH (UID 9 FLAGS () BODY[] {4}\r\nlast)\r\n",
                                      "aaab OK done\r\n"};
  // The first member of each expected pair is a UID or a sequence number, whichever the target was
  // built with (true for UIDs).
  struct Case {
    ImapFetchTarget want;
    std::vector<std::pair<uint32_t, std::string>> bodies;
  };
  Case cases[] = {
      {ImapFetchTarget::one(true, 7), {{7, "mine"}}},
      {ImapFetchTarget::one(false, 3), {{3, "mine"}}},
      {ImapFetchTarget(true, {9, 7}), {{7, "mine"}, {9, "last"}}},
      {ImapFetchTarget::range(false, 3, 4), {{3, "mine"}, {4, "last"}}},
      {ImapFetchTarget::one(true, 6), {}},
  };
  for (Case& c : cases) {
    ImapSetCollector collect(c.want);
    // Each entry is copied, so `entries` stays whole for the next case whatever take does with its
    // argument.
    for (std::string e : entries) collect.take(e, nullptr);
    std::vector<std::pair<uint32_t, std::string>> got;
    for (auto& [id, m] : collect.messages()) got.emplace_back(id, std::string(m.body()));
    EXPECT_EQ(got, c.bodies);
  }
  // FLAGS of one message: its own response, then later ones of the same
  // sequence number that name no other UID.
  std::pair<ImapFetchTarget, const char*> flagCases[] = {
      {ImapFetchTarget::one(true, 7), "\\Seen \\Flagged"},
      {ImapFetchTarget::one(false, 3), "\\Draft"},
      {ImapFetchTarget::one(true, 5), "\\Deleted"},
      {ImapFetchTarget::one(true, 6), ""},
  };
  for (auto& [want, text] : flagCases) {
    std::string flags;
    // An empty expected text also stands for "no response found", so the return value is checked
    // against it: UID 6 must give false and leave the flags empty.
    EXPECT_EQ(imapFetchFlagsOf(entries, want, flags), *text != 0);
    EXPECT_EQ(flags, text);
  }
  // The flags of UID 7 come from its own response and the later FLAGS of
  // the same sequence number, never from UID 8's.
  ImapSetCollector collect(ImapFetchTarget::one(true, 7));
  for (std::string e : entries) collect.take(e, nullptr);
  ImapFetchedMessage& m = collect.messages()[7];
  EXPECT_TRUE(m.flags.hasFlag("\\Flagged") && !m.flags.hasFlag("\\Draft") &&
              !m.flags.hasFlag("\\Deleted"));
  std::vector<ImapMsgSummary> many;
  _vnLogger log;
  std::vector<std::string> heads = {
      "* 1 FETCH (UID 3 FLAGS ())\r\n",
      std::string("* 2 FETCH (UID 5 BODYSTRUCTURE ") + kText + ")\r\n",
      std::string("* 3 FETCH (UID 7 BODYSTRUCTURE ") + kText + ")\r\n"};
  ImapFetchTarget seven = ImapFetchTarget::one(true, 7);
  // The target is a filter. All three responses name a UID, and without it UIDs 3 and 5 would be
  // taken as well.
  ASSERT_TRUE(imapParseMultipleSummaries(heads, many, log, &seven));
  ASSERT_EQ(many.size(), 1u);
  EXPECT_EQ(many[0].uid, 7u);
  EXPECT_EQ(many[0].number, 3u);
  ImapMsgSummary bySeq;
  // The last argument asks for sequence number 2, so the first response, which is complete and has
  // a UID, must be passed over.
  ASSERT_TRUE(imapParseSummary(heads, "(UID BODYSTRUCTURE)", 0, bySeq, log, 2));
  EXPECT_EQ(bySeq.uid, 5u);
}

TEST(ImapFetch, AppendUidAndDates) {
  uint32_t v = 0, u = 0;
  bool complete = false;
  ASSERT_TRUE(
      imapParseAppendUid("a005 OK [APPENDUID 38505 3955] APPEND completed", v, u, complete));
  EXPECT_TRUE(complete);
  EXPECT_EQ(v, 38505u);
  EXPECT_EQ(u, 3955u);
  // With only one of the two numbers the code still counts as found, and `complete` is what tells
  // the caller that the UID is missing. Both results have to be looked at.
  EXPECT_TRUE(imapParseAppendUid("a OK [APPENDUID 1]", v, u, complete));
  EXPECT_FALSE(complete);
  EXPECT_FALSE(imapParseAppendUid("a OK done", v, u, complete));
  // The weekday goes, a one-digit day is padded with a space to two places, "July" is cut to "Jul"
  // and GMT becomes +0000. The last two rows have no weekday and come back as they were, even the
  // one with spaces between its date fields.
  struct {
    const char* in;
    const char* out;
  } dates[] = {{"Tue, 3 Mar 2020 08:01:02 +0100", " 3-Mar-2020 08:01:02 +0100"},
               {"Wed, 15 July 2020 09:00:00 GMT", "15-Jul-2020 09:00:00 +0000"},
               {"5-Jan-2015 10:20:30 -0800", "5-Jan-2015 10:20:30 -0800"},
               {"5 Jan 2015 10:20:30 -0800", "5 Jan 2015 10:20:30 -0800"}};
  for (const auto& d : dates) {
    _vnLogger log;
    std::string s = d.in;
    imapDateFromRfc822(s, log);
    EXPECT_EQ(s, d.out) << d.in;
  }
}

TEST(ImapFetch, HeaderValuesAndElision) {
  // The length 6 is given because the text has a NUL inside. CR, LF and NUL each become one space,
  // so CRLF leaves two and the value stays on a single line.
  EXPECT_EQ(imapHeaderSafe(std::string("a\r\nb\0c", 6)), "a  b c");
  std::string out;
  imapElideLiterals("* 1 FETCH (BODY[] {3}\r\nabc)\r\n", nullptr, out);
  // The announced size {3} stays and only the content is replaced by a note of its length.
  EXPECT_EQ(out, "* 1 FETCH (BODY[] {3}\r\n(3 bytes)\r\n)\r\n");
}
