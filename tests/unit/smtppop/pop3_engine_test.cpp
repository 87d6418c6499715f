// The POP3 engine's parsers and readers, and the queue format: STAT, LIST
// and UIDL lines with their bounds, the listing walk, the readers over a
// scripted read-ahead (multi-line ends, the empty message, RETR bounds), the
// queue cipher against its lengths, the generated names, and SendQ into the
// queue directory of a loaded .reg file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/varnok_log.h"
#include "core/xstring.h"
#include "email/cls_email.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "platform/registry.h"
#include "smtppop/cls_mailman.h"
#include "smtppop/mail_queue.h"
#include "smtppop/mbox_split.h"
#include "smtppop/pop3.h"
#include "smtppop/pop3_parse.h"

using namespace varnok;

TEST(Pop3Parse, Stat) {
  int64_t c = 0, s = 0;
  EXPECT_TRUE(pop3ParseStat("+OK 2 320", 9, c, s));
  EXPECT_EQ(c, 2);
  EXPECT_EQ(s, 320);
  EXPECT_FALSE(pop3ParseStat("+OK two", 7, c, s));
  const char big[] = "+OK 1 99999999999999999999999999";
  EXPECT_TRUE(pop3ParseStat(big, sizeof big - 1, c, s));
  EXPECT_GT(s, 0xffffffffLL);  // saturates, never wraps
}

// -1 means unknown, so 0 remains a real size. The largest size accepted is 0x7fffffff, that limit
// included.
TEST(Pop3Parse, SizesOutOfRangeAreUnknown) {
  EXPECT_EQ(pop3SizeValue(-5), -1);
  EXPECT_EQ(pop3SizeValue(99999999999LL), -1);
  EXPECT_EQ(pop3SizeValue(0x7fffffff), 0x7fffffff);
  EXPECT_EQ(pop3SizeValue(0), 0);
}

TEST(Pop3Parse, ListingBoundsAndLines) {
  Pop3 p;
  LogNull log;
  // 4999999 is the highest message number kept, and 5000000 is dropped. A negative size or one
  // that is no number leaves its message at -1, the same answer as for a message never listed.
  const char text[] = "+OK 3 messages\r\n1 100\r\n4999999 7\r\n5000000 9\r\n2 -5\r\n3 x\r\n.\r\n";
  p.parseListAllResponse(text, sizeof text - 1, log);
  EXPECT_EQ(p.sizeOfMsgNum(1), 100);
  EXPECT_EQ(p.sizeOfMsgNum(4999999), 7);
  EXPECT_EQ(p.sizeOfMsgNum(5000000), -1);
  EXPECT_EQ(p.sizeOfMsgNum(2), -1);
  EXPECT_EQ(p.sizeOfMsgNum(3), -1);
  // The listing counts as read even though some of its sizes are unknown, so it is not asked for
  // again.
  EXPECT_FALSE(p.needSizes());
  std::vector<std::string> lines;
  const char bare[] = "a\nb\r\n\r\nc";  // the last piece has no line end
  pop3ForEachListingLine(bare, sizeof bare - 1,
                         [&](const char* l, uint32_t n) { lines.emplace_back(l, n); });
  // Only CRLF ends a line, so "a\nb" is one line with the LF inside. The empty line and the
  // unended "c" are not handed on.
  EXPECT_EQ(lines, (std::vector<std::string>{"a\nb"}));
}

TEST(Pop3Parse, ThirdWordOfUidl) {
  const char* rest = nullptr;
  uint32_t n = 0;
  const char reply[] = "+OK 3  abc def\r\n";
  // Skips two words, "+OK" and "3", and both spaces after them. The rest keeps its inner space and
  // loses the CRLF. With nothing after the second word the call returns false.
  ASSERT_TRUE(pop3AfterWords(reply, sizeof reply - 1, 2, rest, n));
  EXPECT_EQ(std::string(rest, n), "abc def");
  EXPECT_FALSE(pop3AfterWords("+OK 3\r\n", 7, 2, rest, n));
}

namespace {

// Gives a Pop3 whose socket already holds the server's bytes in its read-ahead, so the readers run
// without a network. The short timeout soon ends a read that goes past the script. The caller owns
// the result.
Pop3* scripted(const char* bytes, size_t n) {
  Pop3* p = new Pop3();
  Socket2* s = Socket2::createNewSocket2();
  s->readAhead().append(bytes, static_cast<uint32_t>(n));
  p->m_readTimeoutMs = 50;
  p->setConnection(s);
  return p;
}

}  // namespace

TEST(Pop3Readers, MultiLineReadsToTheRealEnd) {
  // "v1." ends in the same three bytes as the closing line, ".\r\n", but is not a dot alone on its
  // line, so the reply goes on to the next one.
  const char in[] = "+OK\r\nIMPLEMENTATION v1.\r\n.\r\nSTLS\r\n.\r\n";
  std::unique_ptr<Pop3> p(scripted(in, sizeof in - 1));
  LogNull log;
  SocketParams sp(nullptr);
  StringBuffer out;
  ASSERT_TRUE(p->getMultiLineResponse(out, Pop3Bounds{1 << 16, 8192, 0}, sp, log));
  EXPECT_STREQ(out.getString(), "+OK\r\nIMPLEMENTATION v1.\r\n.\r\n");
  // What is left begins with "STLS" where a "+OK" line is due, so this read fails.
  ASSERT_TRUE(p->getMultiLineResponse(out, Pop3Bounds{1 << 16, 8192, 0}, sp, log) == false);
}

TEST(Pop3Readers, EmptyMessageAndDotStuffing) {
  const char in[] = "+OK\r\n.\r\n+OK\r\n..a\r\nb\r\n.\r\n";
  std::unique_ptr<Pop3> p(scripted(in, sizeof in - 1));
  LogNull log;
  SocketParams sp(nullptr);
  StringBuffer status;
  DataBuffer body;
  ASSERT_TRUE(p->getRetrResponse(status, body, 100, sp, log));
  // The closing dot line stays in the body, so an empty message is ".\r\n" and not zero bytes. In
  // the second message "..a" keeps both dots: the reader does not undo dot-stuffing.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.getData()), body.getSize()), ".\r\n");
  ASSERT_TRUE(p->getRetrResponse(status, body, 100, sp, log));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.getData()), body.getSize()),
            "..a\r\nb\r\n.\r\n");
}

// A multi-line reply ends only at CRLF "." CRLF (or "." CRLF as its first
// line): a dot line after a bare LF is data, and the reply after it is read
// as the answer to the next command.
TEST(Pop3Readers, MultiLineRepliesEndOnlyAtCrlfDotCrlf) {
  // The bodies put dots where a loose search would stop: after a bare LF, after a bare CR,
  // doubled, or at the end of a longer line. In "a\n.\n.\r.\r\n.\r\n" the first three dots follow
  // a lone LF or CR, and only the fourth follows CRLF and ends the reply.
  const std::vector<std::string> bodies = {
      ".\r\n",
      "\r\n.\r\n",
      "..\r\n.\r\n",
      "hi\n.\r\n+OK 2 60\r\n+OK\r\nFrom: ceo@victim.test\r\nSubject: FORGED\r\n..\r\n.\r\n",
      "a\n..x\r\n..y\r\n.\r\n",
      "a\n.\n.\r.\r\n.\r\n",
      "x>.\r\n.\r\n",
  };
  LogNull log;
  for (bool retr : {true, false}) {
    for (const std::string& body : bodies) {
      // A second reply follows directly, so stopping too early or too late shows twice: in the
      // body, and in the next line no longer being "+OK second".
      std::string in = "+OK first\r\n" + body + "+OK second\r\n";
      std::unique_ptr<Pop3> p(scripted(in.data(), in.size()));
      SocketParams sp(nullptr);
      std::string got;
      if (retr) {
        StringBuffer status;
        DataBuffer db;
        ASSERT_TRUE(p->getRetrResponse(status, db, 1 << 16, sp, log)) << body;
        got.assign(reinterpret_cast<const char*>(db.getData()), db.getSize());
      } else {
        StringBuffer out;
        ASSERT_TRUE(p->getMultiLineResponse(out, Pop3Bounds{1 << 16, 8192, 0}, sp, log)) << body;
        got = out.getString();
        ASSERT_EQ(got.rfind("+OK first\r\n", 0), 0u) << body;
        // This reader returns the status line with the body, while the RETR one keeps it apart.
        // "+OK first" and its CRLF are 11 bytes.
        got.erase(0, 11);
      }
      EXPECT_EQ(got, body) << (retr ? "RETR " : "multi-line ") << body;
      StringBuffer next;
      ASSERT_TRUE(p->getOneLineResponse(next, true, sp, log)) << body;
      EXPECT_STREQ(next.getString(), "+OK second\r\n") << body;
    }
  }
}

TEST(Pop3Readers, BoundsCloseTheConnection) {
  std::string in = "+OK\r\n" + std::string(300, 'x') + "\r\n.\r\n";
  std::unique_ptr<Pop3> p(scripted(in.data(), in.size()));
  LogNull log;
  SocketParams sp(nullptr);
  StringBuffer status;
  DataBuffer body;
  EXPECT_FALSE(p->getRetrResponse(status, body, 100, sp, log));
  EXPECT_EQ(body.getSize(), 0u);
  // The rest of the oversized message is still unread and would be taken for the reply to the next
  // command, so the connection cannot be kept.
  EXPECT_FALSE(p->isConnected(log));
  std::string line = std::string(9000, 'y') + "\r\n";
  std::unique_ptr<Pop3> q(scripted(line.data(), line.size()));
  StringBuffer out;
  EXPECT_FALSE(q->getOneLineResponse(out, true, sp, log));
}

TEST(Pop3Readers, ImapGreetingHint) {
  const char in[] = "* OK IMAP4rev1\r\n";
  std::unique_ptr<Pop3> p(scripted(in, sizeof in - 1));
  VarnokLog log;
  // Must be set before the read, as the hint is looked for in the kept text afterwards.
  log.setKeepText(true);
  SocketParams sp(nullptr);
  StringBuffer out;
  EXPECT_FALSE(p->getOneLineResponse(out, true, sp, log));
  StringBuffer text;
  log.appendText(text);
  EXPECT_NE(std::string(text.getString()).find("This seems to be an IMAP server"),
            std::string::npos);
}

TEST(MailQueue, CipherLengthsAndRoundTrip) {
  // 44 base64 characters hold up to 32 bytes and 64 up to 48, so a value that fills 16 bytes
  // exactly still takes one 16-byte block more than "abc". An empty value stays empty.
  for (auto [value, len] : std::vector<std::pair<std::string, size_t>>{
           {"abc", 44}, {"0123456789abcdef", 64}, {"", 0}}) {
    StringBuffer v(value.c_str());
    ASSERT_TRUE(encipherQueueValue(v));
    EXPECT_EQ(v.length(), len) << value;
    ASSERT_TRUE(decipherQueueValue(v));
    EXPECT_EQ(std::string(v.getString()), value);
  }
  StringBuffer bad("not base64 ###");
  // Text that cannot be deciphered leaves the value empty, not as it was.
  decipherQueueValue(bad);
  EXPECT_EQ(bad.length(), 0u);
}

TEST(MailQueue, GeneratedNames) {
  StringBuffer a, b;
  makeQueueFileName(a);
  makeQueueFileName(b);
  // The sample fixes only the length. Two names made one right after the other must still differ.
  EXPECT_EQ(a.length(), std::string("e_20240101_120000_123456789ABCDEF01.eml").size());
  EXPECT_FALSE(a.equalsSb(b));
}

TEST(MailQueue, SendQWritesIntoTheRegistryQueueDirectory) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char dir[] = "/tmp/vnq-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string reg = std::string(dir) + "/q.reg";
  {
    // The inner scope closes the stream, which puts the text on disk before the file is loaded.
    std::ofstream f(reg);
    f << "Windows Registry Editor Version 5.00\r\n\r\n"
      << "[HKEY_LOCAL_MACHINE\\Software\\Varnok\\Sendrove]\r\n"
      << "\"QueueDir\"=\"" << dir << "/\"\r\n";
  }
  ASSERT_TRUE(platform::loadRegistryFile(reg.c_str()));
  ClsMailMan* m = ClsMailMan::createNewCls();
  ClsEmail* e = ClsEmail::createNewCls();
  XString v;
  v.setFromUtf8("q@example.test");
  e->put_From(v);
  XString name;
  e->AddTo(name, v);
  EXPECT_TRUE(m->SendQ(e));
  XString path;
  m->get_LastSendQFilename(path);
  struct stat st {};
  ASSERT_EQ(stat(path.getUtf8(), &st), 0);
  // Only the owner may read or write the queued mail.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::string(path.getUtf8()).rfind(dir, 0), 0u);
  // rmdir removes only an empty directory, so both files go first.
  unlink(path.getUtf8());
  unlink(reg.c_str());
  rmdir(dir);
  // Drops the loaded keys, so tests run later in this process do not see a QueueDir that is gone.
  platform::clearRegistry();
  e->decRefCount();
  m->decRefCount();
}

TEST(Mbox, SplitAtFromLines) {
  DataBuffer db;
  // The three separators follow the start of the text, an LF and a bare CR, and normalizing turns
  // all of these line ends into CRLF before the walk. The "From" lines are left out of the
  // messages, and "From c", with nothing after it, yields none.
  const char in[] = "From a\nSubject: 1\n\nx\nFrom b\r\nSubject: 2\r\n\r\ny\rFrom c";
  db.append(in, sizeof in - 1);
  StringBuffer text;
  mboxNormalize(db, text);
  std::vector<std::string> got;
  mboxForEachMessage(text, [&](const char* p, uint32_t n) { got.emplace_back(p, n); });
  EXPECT_EQ(got, (std::vector<std::string>{"Subject: 1\r\n\r\nx\r\n", "Subject: 2\r\n\r\ny\r\n"}));
}
