// Fetches with an event sink (Python callers never pass one, C++ callers do):
// the sizes are asked for first ("FETCH set RFC822.SIZE"), the monitor is
// reset to their sum and percent done runs up to 100 over the message bytes.
// Without a sink no size request is sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/progress_event.h"
#include "core/xstring.h"
#include "data/cls_bin_data.h"
#include "email/cls_email_bundle.h"
#include "imap/cls_imap.h"
#include "imap/cls_message_set.h"

using namespace varnok;

namespace {

// A message of about `kb` KiB whose body names `uid`.
std::string message(int uid, size_t kb) {
  std::string m = "Subject: m" + std::to_string(uid) + "\r\nMessage-ID: <" + std::to_string(uid) +
                  "@t>\r\n\r\n";
  // UID 1 gives a line of "b", UID 2 one of "c", so mixed-up messages would differ. Whole lines of
  // 78 bytes are added until the size is reached, so the result can be up to 77 bytes longer than
  // kb * 1024, and callers have to use m.size().
  std::string line(76, 'a' + static_cast<char>(uid % 26));
  while (m.size() < kb * 1024) m += line + "\r\n";
  return m;
}

// An IMAP server on loopback for one connection: greets, accepts every
// command, answers RFC822.SIZE requests and whole-message fetches of the
// messages 1..n (UID = sequence number), and records each command line.
class ScriptedImap {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back. The
  // socket already listens when the constructor returns, so a client can connect at once, even
  // before the thread has reached accept.
  explicit ScriptedImap(std::vector<std::string> msgs) : m_msgs(std::move(msgs)) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_fd, 2);
    socklen_t len = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  // On Linux the shutdown wakes a thread still waiting in accept for a client that never came. The
  // join then waits for serve, which ends after LOGOUT or once the client's connection is gone,
  // and it must come before the members that serve uses are destroyed.
  ~ScriptedImap() {
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_thread.join();
  }
  int port() const { return m_port; }
  // Returns a copy made under the lock, because the server thread may still be adding commands.
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_commands;
  }

 private:
  void send(int c, const std::string& s) {
    for (size_t at = 0; at < s.size();) {
      // send may take only part of a large reply, hence the loop. MSG_NOSIGNAL turns a connection
      // the client has dropped into an error return; without it SIGPIPE would end the whole test
      // program, for example after an aborted fetch.
      ssize_t n = ::send(c, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  // The ids of a set such as "2", "1:3" or "1,3" (within 1..n).
  std::vector<size_t> ids(const std::string& set) {
    std::vector<size_t> out;
    size_t at = 0;
    while (at < set.size()) {
      size_t end = set.find(',', at);
      if (end == std::string::npos) end = set.size();
      std::string r = set.substr(at, end - at);
      size_t colon = r.find(':');
      size_t lo = std::stoul(r.substr(0, colon));
      size_t hi = colon == std::string::npos ? lo : std::stoul(r.substr(colon + 1));
      // "1:3" gives 1, 2, 3 and "2" gives just 2, since a missing colon makes both ends equal. Ids
      // above the number of messages are skipped, as answer uses them as indexes.
      for (size_t i = lo; i <= hi && i <= m_msgs.size(); ++i) out.push_back(i);
      at = end + 1;
    }
    return out;
  }
  void answer(int c, const std::string& tag, const std::string& rest) {
    // Found anywhere in the command, so "FETCH" and "UID FETCH" are served alike, which works
    // because UIDs and sequence numbers are the same here.
    size_t f = rest.find("FETCH ");
    if (f == std::string::npos) {
      if (rest.rfind("SELECT", 0) == 0)
        send(c, "* " + std::to_string(m_msgs.size()) + " EXISTS\r\n* OK [UIDVALIDITY 7] x\r\n");
      if (rest.rfind("LOGOUT", 0) == 0) send(c, "* BYE bye\r\n");
      send(c, tag + " OK done\r\n");
      return;
    }
    // The 6 skips "FETCH ". In "UID FETCH 1:3 RFC822.SIZE" f is 4, the set runs from 10 up to the
    // next space, "1:3", and the rest is the item list.
    size_t sp = rest.find(' ', f + 6);
    std::string set = rest.substr(f + 6, sp - (f + 6));
    std::string items = rest.substr(sp + 1);
    std::string out;
    for (size_t id : ids(set)) {
      const std::string& m = m_msgs[id - 1];
      std::string n = std::to_string(id);
      // Only a request for exactly this item gets sizes; every other item list gets the whole
      // message. The size and the literal length both come from m.size(), so the announced sum
      // matches the bytes that follow.
      if (items == "RFC822.SIZE")
        out += "* " + n + " FETCH (UID " + n + " RFC822.SIZE " + std::to_string(m.size()) + ")\r\n";
      else
        out += "* " + n + " FETCH (UID " + n +
               " FLAGS (\\Seen) INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" BODY[] {" +
               std::to_string(m.size()) + "}\r\n" + m + ")\r\n";
    }
    send(c, out + tag + " OK FETCH done\r\n");
  }
  void serve() {
    int c = ::accept(m_fd, nullptr, nullptr);
    if (c < 0) return;
    send(c, "* OK [CAPABILITY IMAP4rev1] scripted ready\r\n");
    std::string got;
    char buf[4096];
    for (;;) {
      size_t eol;
      // A command may arrive in several pieces, and one read may bring more than one command. What
      // follows the line end stays in `got` for the next round.
      while ((eol = got.find("\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) {
          ::close(c);
          return;
        }
        got.append(buf, static_cast<size_t>(n));
      }
      std::string line = got.substr(0, eol);
      got.erase(0, eol + 2);
      size_t sp = line.find(' ');
      std::string tag = line.substr(0, sp);
      std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
      {
        std::lock_guard<std::mutex> g(m_mu);
        // Recorded without its tag, so tests can compare whole commands, and before the answer
        // goes out, so a command is in the list by the time the client has its reply.
        m_commands.push_back(rest);
      }
      answer(c, tag, rest);
      if (rest.rfind("LOGOUT", 0) == 0) break;
    }
    ::close(c);
  }

  std::vector<std::string> m_msgs;
  std::mutex m_mu;
  std::vector<std::string> m_commands;
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
};

class Recorder : public ProgressEvent {
 public:
  void percentDone(int percent, bool* abort) override {
    percents.push_back(percent);
    // The value is recorded before the abort is raised, so the list also shows the percentage that
    // caused it. A negative abortAt never aborts.
    if (abortAt >= 0 && percent >= abortAt && abort) *abort = true;
  }
  std::vector<int> percents;
  int abortAt = -1;
};

// Returns a client that is logged in with INBOX selected; the caller releases it with decRefCount.
// The checks are EXPECT and not ASSERT because ASSERT can be used only in functions that return
// void.
ClsImap* connected(ScriptedImap& srv) {
  ClsImap* imap = ClsImap::createNewCls();
  imap->put_Port(srv.port());
  imap->put_ReadTimeout(5);
  XString host, user, pass, box;
  host.setFromUtf8("127.0.0.1");
  user.setFromUtf8("u");
  pass.setFromUtf8("p");
  box.setFromUtf8("INBOX");
  EXPECT_TRUE(imap->Connect(host, nullptr));
  EXPECT_TRUE(imap->Login(user, pass, nullptr));
  EXPECT_TRUE(imap->SelectMailbox(box, nullptr));
  return imap;
}

size_t countWith(const std::vector<std::string>& cmds, const std::string& s) {
  // Adds the bool as 0 or 1; only whole commands that are equal count.
  size_t n = 0;
  for (const std::string& c : cmds) n += c == s;
  return n;
}

void expectRunUpTo100(const std::vector<int>& p) {
  // On an empty list this leaves only the helper, not the calling test, but it keeps back() and
  // front() below from being called on an empty vector.
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.back(), 100);
  // Some values on the way, not only the final 100.
  EXPECT_GE(p.size(), 3u);
  EXPECT_LT(p.front(), 100);
  // Equal neighbours are allowed, a step back is not.
  for (size_t i = 1; i < p.size(); ++i) EXPECT_GE(p[i], p[i - 1]);
}

}  // namespace

TEST(ImapProgress, SingleFetchAsksForTheSizeOnlyWithASink) {
  std::string m = message(1, 2048);
  ScriptedImap srv({m});
  ClsImap* imap = connected(srv);
  ClsBinData* bd = ClsBinData::createNewCls();
  Recorder r;
  ASSERT_TRUE(imap->FetchSingleBd(1, true, bd, &r));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bd->data.getData()), bd->data.getSize()), m);
  expectRunUpTo100(r.percents);
  // Without a sink: the same fetch, no size request.
  ASSERT_TRUE(imap->FetchSingleBd(1, true, bd, nullptr));
  EXPECT_EQ(bd->data.getSize(), m.size());
  imap->Disconnect(nullptr);
  std::vector<std::string> cmds = srv.commands();
  EXPECT_EQ(countWith(cmds, "UID FETCH 1 RFC822.SIZE"), 1u);
  // Both fetches send this same command, and the size request above was counted once, so it can
  // have come only from one of them.
  EXPECT_EQ(countWith(cmds, "UID FETCH 1 (FLAGS INTERNALDATE BODY[])"), 2u);
  // The size request comes before the fetch it serves.
  size_t size = 0, fetch = 0;
  // Positions are stored as i + 1, so that 0 can mean "not seen yet" and only the first match is
  // kept. A size request that was never sent would pass the final comparison as 0, but the count
  // above rules that out.
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (cmds[i] == "UID FETCH 1 RFC822.SIZE" && !size) size = i + 1;
    if (cmds[i] == "UID FETCH 1 (FLAGS INTERNALDATE BODY[])" && !fetch) fetch = i + 1;
  }
  EXPECT_LT(size, fetch);
  bd->decRefCount();
  imap->decRefCount();
}

TEST(ImapProgress, BundleAsksForTheSizesOfTheWholeSet) {
  ScriptedImap srv({message(1, 600), message(2, 600), message(3, 600)});
  ClsImap* imap = connected(srv);
  ClsMessageSet* set = ClsMessageSet::createNewCls();
  set->put_HasUids(true);
  // Three neighbouring ids must go out as the one range "1:3", which the commands below are
  // matched against.
  for (int i = 1; i <= 3; ++i) set->InsertId(i);
  Recorder r;
  ClsEmailBundle* b = imap->FetchBundle(set, &r);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->get_MessageCount(), 3);
  expectRunUpTo100(r.percents);
  std::vector<std::string> cmds = srv.commands();
  EXPECT_EQ(countWith(cmds, "UID FETCH 1:3 RFC822.SIZE"), 1u);
  // The messages themselves in one command for the set.
  EXPECT_EQ(countWith(cmds, "UID FETCH 1:3 (UID FLAGS INTERNALDATE BODY[])"), 1u);
  size_t fetches = 0;
  for (const std::string& c : cmds) fetches += c.find("FETCH") != std::string::npos;
  // One request for the sizes and one for the messages: this also catches a fetch per message,
  // which the two exact counts alone would let through.
  EXPECT_EQ(fetches, 2u);
  b->decRefCount();
  set->decRefCount();
  imap->decRefCount();
}

TEST(ImapProgress, AnAbortFromTheSinkFailsTheFetch) {
  ScriptedImap srv({message(1, 4096)});
  ClsImap* imap = connected(srv);
  ClsBinData* bd = ClsBinData::createNewCls();
  Recorder r;
  // The first report of 1 percent or more asks for the abort. At 4 MiB that comes while most of
  // the message is still on its way.
  r.abortAt = 1;
  EXPECT_FALSE(imap->FetchSingleBd(1, true, bd, &r));
  // Shows that the sink was really called, so the failure above can be put down to the abort.
  ASSERT_FALSE(r.percents.empty());
  // The abort is seen between response entries: the reply is not taken and
  // the connection is dropped.
  XString err;
  imap->get_LastErrorText(err);
  EXPECT_NE(std::string(err.getUtf8()).find("Aborted when getting response lines"),
            std::string::npos);
  // None of the part already received may reach the caller's buffer.
  EXPECT_EQ(bd->data.getSize(), 0u);
  bd->decRefCount();
  imap->decRefCount();
}
