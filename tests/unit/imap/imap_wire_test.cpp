// The IMAP wire forms apart from any socket: the entry reader (literals by
// count, bounds), the argument writer, the reply readers and the tags.
#include "imap/imap_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imap/cls_message_set.h"
#include "imap/imap_engine.h"

using namespace varnok;

namespace {

// Feeds the wire in chunks of step bytes and drains the reader after each, so one text can be
// tried under many splits. An error ends the run and gives back the entries read before it; a null
// error pointer drops the reason, and an unfinished tail gives no entry.
std::vector<std::string> entriesOf(const std::string& wire, size_t step, std::string* error) {
  ImapEntryReader r;
  std::vector<std::string> out;
  std::string e, reason;
  for (size_t i = 0; i < wire.size(); i += step) {
    r.feed(wire.data() + i, std::min(step, wire.size() - i));
    // One chunk can complete several entries, so next() is asked until it has no more.
    for (;;) {
      auto res = r.next(e, reason);
      if (res == ImapEntryReader::kError) {
        if (error) *error = reason;
        return out;
      }
      if (res != ImapEntryReader::kEntry) break;
      out.push_back(e);
    }
  }
  return out;
}

}  // namespace

TEST(ImapEntryReader, LiteralBytesNeverEndOrStartAnEntry) {
  // The literal holds line ends, a tagged line and an untagged one: a reader that searched for
  // CRLF instead of counting bytes would report more than two entries.
  std::string lit = "x\r\naaab OK fake\r\n* 1 EXISTS";
  std::string wire =
      "* LIST () \"/\" {" + std::to_string(lit.size()) + "}\r\n" + lit + "\r\naaab OK done\r\n";
  // Step 1 splits the count and each CRLF; 1000 exceeds the whole wire, which then arrives in one
  // feed.
  for (size_t step : {1, 3, 7, 1000}) {
    auto es = entriesOf(wire, step, nullptr);
    ASSERT_EQ(es.size(), 2u) << step;
    EXPECT_TRUE(imapIsTagged(es[1], "aaab"));
    ImapListItem li;
    ASSERT_TRUE(imapParseListEntry(es[0], li));
    EXPECT_EQ(li.name, lit);
  }
}

TEST(ImapEntryReader, CrCrLfEndsALineAsCrLf) {
  // In steps of 2 the first CR ends one chunk and "\r\n" is the next, so the extra CR has to be
  // dropped across feeds.
  auto es = entriesOf("* OK hi\r\r\naaab OK\r\n", 2, nullptr);
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0], "* OK hi\r\n");
}

TEST(ImapEntryReader, Bounds) {
  std::string err;
  entriesOf("* LIST () \"/\" {2147483648}\r\n", 5, &err);
  EXPECT_NE(err.find("2147483647"), std::string::npos);
  err.clear();
  // Eleven digits are refused although their value is 1: the length of the count has a bound of
  // its own.
  entriesOf("* LIST () \"/\" {00000000001}\r\n", 5, &err);
  EXPECT_NE(err.find("10 digits"), std::string::npos);
  err.clear();
  auto es = entriesOf("* LIST () \"/\" {2147483647}\r\nabc", 5, &err);
  EXPECT_TRUE(err.empty() && es.empty());  // waits for the bytes, reserves nothing
}

TEST(ImapWriter, QuotedStringsAndLiterals) {
  ImapCommandParts c;
  ASSERT_TRUE(c.appendString("a\"b\\c"));
  EXPECT_EQ(c.tail(), "\"a\\\"b\\\\c\"");
  ImapCommandParts l;
  // The count is in UTF-8 bytes: ü and ß take two each, which makes 7. The part ends at "{7}\r\n"
  // because a client waits there for the server's go-ahead before it sends the literal.
  ASSERT_TRUE(l.appendString("Grüße"));
  ASSERT_EQ(l.parts.size(), 2u);
  EXPECT_EQ(l.parts[0], "{7}\r\n");
  EXPECT_EQ(l.parts[1], "Grüße");
  ImapCommandParts bad;
  EXPECT_FALSE(bad.appendString("a\r\nb"));
  EXPECT_FALSE(bad.appendString(std::string("a\0b", 3)));
}

TEST(ImapWriter, CriteriaLiteralsHoldTheWordWithoutQuotes) {
  ImapCommandParts c;
  // The middle part carries the first literal's bytes, the text after it and the next count, 8 for
  // four Cyrillic letters of two bytes each.
  ASSERT_TRUE(imapAppendCriteria("SUBJECT \"Grüße\" (FROM Иван)", c));
  ASSERT_EQ(c.parts.size(), 3u);
  EXPECT_EQ(c.parts[0], "SUBJECT {7}\r\n");
  EXPECT_EQ(c.parts[1], "Grüße (FROM {8}\r\n");
  EXPECT_EQ(c.parts[2], "Иван)");
  ImapCommandParts bad;
  EXPECT_FALSE(imapAppendCriteria("SUBJECT \"open", bad));
}

TEST(ImapAtoms, Checks) {
  EXPECT_TRUE(imapIsFlag("\\Seen"));
  EXPECT_TRUE(imapIsFlag("$Label1"));
  EXPECT_FALSE(imapIsFlag("a b"));
  EXPECT_FALSE(imapIsFlag("\\\\Seen"));
  EXPECT_FALSE(imapIsAtom("x)"));
  EXPECT_TRUE(imapWordsAre("REVERSE DATE", imapIsAtom));
  // Two blanks enclose an empty word, which is no atom.
  EXPECT_FALSE(imapWordsAre("REVERSE  DATE", imapIsAtom));
}

TEST(ImapReplies, ThreadQuotaAndUnsolicited) {
  std::string json, reason;
  ASSERT_TRUE(imapThreadToJson("* THREAD (2)(3 6 (4 23)(44 7 96))\r\n", json, reason));
  EXPECT_EQ(json, "{\"threads\":[[2],[3,6,[4,23],[44,7,96]]]}");
  EXPECT_FALSE(imapThreadToJson("* THREAD (2)(3", json, reason));
  imapQuotaJson({"* QUOTAROOT INBOX \"\"\r\n", "* QUOTA \"\" (STORAGE 10 512)\r\n"}, json);
  EXPECT_EQ(json,
            "{\"QUOTAROOT\":{\"mailbox\":\"INBOX\",\"root\":\"\"},\"QUOTA\":{\"root\":\"\","
            "\"resource\":\"STORAGE\",\"used\":10,\"max\":512}}");
  std::string xml;
  ASSERT_TRUE(imapUnsolicitedToXml("* 12 FETCH (FLAGS (\\Seen) UID 345)", xml));
  EXPECT_EQ(xml, "<flags seqnum=\"12\" uid=\"345\"><flag>\\Seen</flag></flags>");
  xml.clear();
  ASSERT_TRUE(imapUnsolicitedToXml("* 3 EXPUNGE", xml));
  EXPECT_EQ(xml, "<expunge>3</expunge>");
  EXPECT_FALSE(imapUnsolicitedToXml("* OK still here", xml));
  std::vector<uint32_t> nums;
  // 4294967295 is the largest 32-bit value; one more has to fail rather than wrap to 0.
  EXPECT_TRUE(imapParseSearchNumbers("* SEARCH 2 4294967295\r\n", "SEARCH", nums));
  EXPECT_EQ(nums, (std::vector<uint32_t>{2, 4294967295u}));
  EXPECT_FALSE(imapParseSearchNumbers("* SEARCH 4294967296\r\n", "SEARCH", nums));
}

TEST(ImapMailboxNames, ModifiedUtf7) {
  std::string out;
  ASSERT_TRUE(imapEncodeMailbox("R&D", "/", out));
  EXPECT_EQ(out, "R&-D");
  // The separator stays as it is and each name part opens its own shift: ü is U+00FC, whose bytes
  // 00 FC give "APw" in base64.
  ASSERT_TRUE(imapEncodeMailbox("Entwürfe/Übersicht", "/", out));
  EXPECT_EQ(out, "Entw&APw-rfe/&ANw-bersicht");
  std::string back;
  ASSERT_TRUE(imapDecodeMailbox("&AMQ-rger", back));
  EXPECT_EQ(back, "Ärger");
}

TEST(ImapEngine, TagsRunFourLetters) {
  _vnImap e;
  std::string t;
  e.nextTag(t);
  EXPECT_EQ(t, "aaab");
  // The first tag was "aaab", so 24 more steps reach "aaaz" and the next one carries into the
  // third letter.
  for (int i = 0; i < 24; ++i) e.nextTag(t);
  EXPECT_EQ(t, "aaaz");
  e.nextTag(t);
  EXPECT_EQ(t, "aaba");
  // The tag is advanced before it is handed out, so "zzzz" is never returned here but wraps to
  // "aaaa".
  std::memcpy(e.m_tag, "zzzz", 4);
  e.nextTag(t);
  EXPECT_EQ(t, "aaaa");
}

TEST(ImapEngine, SessionLogCap) {
  _vnImap e;
  e.m_keepSessionLog = true;
  e.logResponseHeader();
  EXPECT_EQ(e.m_sessionLog, "\r\n----IMAP RESPONSE----\r\n");
  // The cap is on the whole log, header included, and not on each line.
  e.logResponseLine(std::string(25000001, 'x'));
  EXPECT_EQ(e.m_sessionLog.size(), 20000000u);
}

TEST(MessageSet, CompactPieces) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 1; i <= 10; ++i) ids.push_back(i);
  ClsMessageSet* s = ClsMessageSet::createNewCls();
  s->setIds(ids, true);
  std::vector<std::string> pieces;
  compactIdPieces(s->ids(), 4, pieces);
  EXPECT_EQ(pieces, (std::vector<std::string>{"1:4", "5:8", "9:10"}));
  // The checks above are EXPECTs, which go on after a failure, so this reference is given back
  // either way.
  s->decRefCount();
}
