// A connection of type SSH channel routes its traffic through the transport
// interface; a fake transport records what reached it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/logger.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "net/logged_socket2.h"
#include "net/held_log_file.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/ssh_transport.h"
#include "net/tcp_settings.h"

using namespace varnok;

namespace {

// Echoes sent channel data back to reads and counts each call.
int g_disconnectsTotal = 0;
// Kept outside the fake because the last release destroys it, and a test must still be able to
// read the count afterwards.
int g_destroyed = 0;

// One m_pending buffer serves every channel number, so bytes sent on one channel could be read
// back through another. Tests therefore check the recorded channel numbers as well as the bytes.
class FakeTransport : public SshTransport {
 public:
  ~FakeTransport() override { ++g_destroyed; }
  void setHostPort(const char* host, int port) override {
    m_host = host;
    m_port = port;
  }
  void setIdleTimeoutMs(uint32_t ms) override { m_idleMs = ms; }
  void setKeepAliveIntervalMs(uint32_t ms) override { m_keepAliveMs = ms; }
  void setTcpNoDelay(bool, LogBase&) override {}
  bool connect(_clsTcp&, SocketParams&, LogBase&) override { return m_connectOk; }
  // Counts the call and reports success in one expression, since the incremented count is above
  // zero.
  bool sendIgnore(SocketParams&, LogBase&) override { return ++m_ignores > 0; }
  bool openDirectTcpip(const char* host, int port, uint32_t, int& channel, int& failCode,
                       StringBuffer& failReason, bool& disconnected, SocketParams&,
                       LogBase&) override {
    // Recorded before the failure check, so a refused open still shows which target was asked for.
    m_target = std::string(host) + ":" + std::to_string(port);
    // Written on both the success and the failure path, so the caller can learn of a lost
    // connection from a failed open too.
    disconnected = m_openDisconnects;
    if (m_openFails) {
      failCode = 2;
      failReason.append("connect failed");
      return false;
    }
    // Numbers start at 100 and a failed open uses none up, so the first two successful opens get
    // 100 and 101.
    channel = m_nextChannel++;
    return true;
  }
  bool channelSend(int channel, const unsigned char* p, uint32_t n, uint32_t, SocketParams&,
                   LogBase&) override {
    m_sendChannels.push_back(channel);
    m_pending.append(reinterpret_cast<const char*>(p), n);
    return true;
  }
  bool channelRead(int channel, DataBuffer& out, uint32_t, SocketParams&, LogBase&) override {
    m_readChannels.push_back(channel);
    // Hands over everything sent so far and empties the buffer. With nothing pending it still
    // returns true at once and adds no bytes.
    out.append(m_pending.data(), static_cast<uint32_t>(m_pending.size()));
    m_pending.clear();
    return true;
  }
  bool closeChannel(int channel, bool& disconnected, SocketParams&, LogBase&) override {
    m_closed.push_back(channel);
    disconnected = false;
    return true;
  }
  bool channelDataAvailable(int, SocketParams&, LogBase&) override { return !m_pending.empty(); }
  int waitHandle() override { return -1; }
  // Depends on sendDisconnect alone; endConnection is counted but does not change the answer.
  bool isConnected(LogBase&) override { return m_disconnects == 0; }
  bool authenticatePw(const char*, const char*, int& failReason, SocketParams&, LogBase&) override {
    failReason = 0;
    return true;
  }
  bool authenticatePk(const char*, ClsBase*, int& failReason, SocketParams&, LogBase&) override {
    failReason = 0;
    return true;
  }
  bool sendDisconnect(SocketParams&, LogBase&) override {
    // Counted twice: the global survives the fake, while the member tells about this one instance.
    ++g_disconnectsTotal;
    return ++m_disconnects > 0;
  }
  void endConnection(uint32_t, LogBase&) override { ++m_ends; }

  std::string m_host, m_target, m_pending;
  int m_port = 0, m_nextChannel = 100, m_ignores = 0, m_disconnects = 0, m_ends = 0;
  uint32_t m_idleMs = 0, m_keepAliveMs = 0;
  bool m_connectOk = true, m_openFails = false, m_openDisconnects = false;
  std::vector<int> m_sendChannels, m_readChannels, m_closed;
};

// Borrowed pointer to the newest fake. It holds no reference, so it must not be followed once the
// last holder has let go.
FakeTransport* g_made = nullptr;
// The count is raised before the return, so whoever calls this owns one reference and has to
// release it. Under a registered factory that is the socket; a test that calls it directly must do
// so itself.
SshTransport* makeFake() {
  g_made = new FakeTransport();
  g_made->incRefCount();
  return g_made;
}

std::string logText(_vnLogger& log) {
  StringBuffer sb;
  log.getText(sb);
  return sb.getString();
}

// Releases the socket at scope exit, which also covers a failed ASSERT that returns from the test
// early.
struct SocketHolder {
  Socket2* s = Socket2::createNewSocket2();
  ~SocketHolder() { s->decRefCount(); }
};

}  // namespace

TEST(SshSeam, WithoutTransportEveryOperationFailsWithReason) {
  // The registration is shared by the whole process, so the test clears it itself instead of
  // relying on which test ran before.
  SshTransport::registerFactory(nullptr);
  SocketHolder h;
  _clsTcp settings;
  SocketParams sp(nullptr);
  _vnLogger log;
  EXPECT_FALSE(h.s->sshTunnel("127.0.0.1", 22, settings, log, sp));
  EXPECT_NE(logText(log).find("SSH is not available in this build."), std::string::npos);
  EXPECT_EQ(h.s->connectionType(), Socket2::kPlainTcp);

  struct Case {
    const char* text;
    bool ok;
  };
  _vnLogger l2;
  // The three calls run here, in list order, while the table is being built. They all log to l2,
  // which is complete before the loop searches it.
  const Case cases[] = {
      {"No SSH connection established!", h.s->sshOpenChannel("h", 1, 32768, sp, l2)},
      {"No SSH connection exists.", h.s->sshCloseChannel(sp, l2)},
      {"Not an SSH tunnel..", h.s->cloneForNewSshChannel(l2) != nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.ok) << c.text;
    EXPECT_NE(logText(l2).find(c.text), std::string::npos) << c.text;
  }
}

TEST(SshSeam, ReadsWritesAndCloseGoThroughTheChannel) {
  SshTransport::registerFactory(&makeFake);
  SocketHolder h;
  // Set before the tunnel exists; sshTunnel has to pass the value on to the transport it creates,
  // which m_idleMs shows below.
  h.s->setIdleTimeoutMs(7000);
  _clsTcp settings;
  SocketParams sp(nullptr);
  LogNull log;
  ASSERT_TRUE(h.s->sshTunnel("  ssh.example  ", 2222, settings, log, sp));
  FakeTransport* t = g_made;
  EXPECT_EQ(t->m_host, "ssh.example");
  EXPECT_EQ(t->m_port, 2222);
  // The test sets no keep-alive interval, so this value comes from sshTunnel itself.
  EXPECT_EQ(t->m_keepAliveMs, 20000u);
  EXPECT_EQ(t->m_idleMs, 7000u);
  EXPECT_EQ(t->m_ignores, 1);
  EXPECT_EQ(h.s->connectionType(), Socket2::kSshChannel);
  // A transport without an open channel is reported as -1, although the connection type has
  // already changed.
  EXPECT_EQ(h.s->sshChannelNum(), -1);

  ASSERT_TRUE(h.s->sshOpenChannel(" target ", 80, 32768, sp, log));
  EXPECT_EQ(t->m_target, "target:80");
  EXPECT_EQ(h.s->sshChannelNum(), 100);

  const unsigned char msg[] = "over the tunnel";
  uint32_t sent = 0;
  ASSERT_TRUE(h.s->sendBytes(msg, sizeof msg - 1, 4096, 1000, sent, sp, log));
  EXPECT_EQ(sent, sizeof msg - 1);
  // Has to come before the read, which empties the fake's pending bytes and would make the poll
  // answer false.
  EXPECT_TRUE(h.s->pollDataAvailable(sp, log));
  DataBuffer in;
  ASSERT_TRUE(h.s->receiveBytes(in, 4096, 1000, sp, log));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.getData()), in.getSize()),
            "over the tunnel");
  EXPECT_EQ(h.s->receivedCount(), sizeof msg - 1);
  // A vector with a single entry also proves that the 15 bytes went out in one channelSend call.
  EXPECT_EQ(t->m_sendChannels, std::vector<int>{100});
  EXPECT_EQ(t->m_readChannels, std::vector<int>{100});

  // A second open closes the held channel first.
  ASSERT_TRUE(h.s->sshOpenChannel("other", 81, 32768, sp, log));
  EXPECT_EQ(t->m_closed, std::vector<int>{100});
  EXPECT_EQ(h.s->sshChannelNum(), 101);

  t->incRefCount();  // keep the fake alive to inspect it after the close
  EXPECT_TRUE(h.s->sockClose(100, log));
  // sockClose closed channel 101 as well, and in doing so the socket gave up its transport.
  EXPECT_EQ(t->m_closed, (std::vector<int>{100, 101}));
  EXPECT_EQ(h.s->sshTransport(), nullptr);
  EXPECT_EQ(h.s->connectionType(), Socket2::kPlainTcp);
  // Another holder remained, so no DISCONNECT yet.
  EXPECT_EQ(t->m_disconnects, 0);
  t->decRefCount();
  SshTransport::registerFactory(nullptr);
}

TEST(SshSeam, LastOfTwoSharingHoldersSendsDisconnect) {
  SshTransport::registerFactory(&makeFake);
  // The counters are global and carry values over from earlier tests, so they start again here.
  g_disconnectsTotal = 0;
  g_destroyed = 0;
  SocketHolder h;
  _clsTcp settings;
  SocketParams sp(nullptr);
  LogNull log;
  ASSERT_TRUE(h.s->sshTunnel("ssh", 22, settings, log, sp));
  FakeTransport* t = g_made;
  // The clone shares the transport and holds it in its own right, but begins without a channel.
  Socket2* clone = h.s->cloneForNewSshChannel(log);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->sshTransport(), t);
  EXPECT_EQ(clone->sshChannelNum(), -1);
  EXPECT_TRUE(clone->sshCloseChannel(sp, log));  // no channel: nothing sent
  EXPECT_TRUE(t->m_closed.empty());

  // Gives up only the first holder's share. The clone still uses the transport, so nothing is sent
  // and nothing is destroyed.
  EXPECT_TRUE(h.s->sshCloseTunnel(sp, log));
  EXPECT_EQ(g_disconnectsTotal, 0);
  EXPECT_EQ(g_destroyed, 0);
  // The last holder leaves: DISCONNECT goes out first, then the fake is destroyed. From here t
  // dangles, which is why the checks read the globals.
  clone->releaseSshTransport(sp, log);
  EXPECT_EQ(g_disconnectsTotal, 1);
  EXPECT_EQ(g_destroyed, 1);
  clone->decRefCount();
  SshTransport::registerFactory(nullptr);
}

TEST(SshSeam, FailedOpenWithServerDisconnectDropsTheTransport) {
  SshTransport::registerFactory(&makeFake);
  SocketHolder h;
  _clsTcp settings;
  SocketParams sp(nullptr);
  _vnLogger log;
  ASSERT_TRUE(h.s->sshTunnel("ssh", 22, settings, log, sp));
  // The flags can be set only now, because the fake is created inside sshTunnel.
  g_made->m_openFails = true;
  g_made->m_openDisconnects = true;
  EXPECT_FALSE(h.s->sshOpenChannel("t", 1, 32768, sp, log));
  std::string text = logText(log);
  EXPECT_NE(text.find("Failed to open direct-tcpip channel"), std::string::npos);
  // This text comes from the fake's failReason, so it shows that the transport's own reason
  // reaches the log.
  EXPECT_NE(text.find("connect failed"), std::string::npos);
  EXPECT_NE(text.find("SSH server disconnected."), std::string::npos);
  EXPECT_EQ(h.s->sshTransport(), nullptr);
  EXPECT_EQ(h.s->connectionType(), Socket2::kPlainTcp);
  SshTransport::registerFactory(nullptr);
}

namespace {
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
}  // namespace

TEST(LoggedSocketSsh, FileRangesGoToTheChannelButNotTheSessionLog) {
  // Called directly, not through the factory, so the test owns this reference and t stays valid
  // after the logged socket lets go of it.
  FakeTransport* t = static_cast<FakeTransport*>(makeFake());
  LoggedSocket2 ls;
  // A channel number without a transport does not count as a connection.
  ls.setSshTransport(nullptr, 5);
  EXPECT_TRUE(ls.isNotConnected());
  ls.setSshTransport(t, 7);
  ASSERT_FALSE(ls.isNotConnected());
  EXPECT_EQ(ls.getSocket2()->sshChannelNum(), 7);

  std::string dir = testing::TempDir();
  std::string body;
  // The alphabet repeats every 26 bytes, so a range that starts a few bytes off gives different
  // text. Offset 3, for example, must begin with 'd'.
  for (int i = 0; i < 70000; ++i) body.push_back(static_cast<char>('a' + i % 26));
  std::string file = dir + "/vn_sendfile_" + std::to_string(getpid());
  std::ofstream(file, std::ios::binary) << body;
  std::string logPath = file + ".log";
  // The log is compared as a whole at the end, so a leftover from an earlier run would break the
  // comparison.
  std::remove(logPath.c_str());
  XString xlog, xfile, xmissing;
  xlog.appendUtf8(logPath.c_str());
  xfile.appendUtf8(file.c_str());
  xmissing.appendUtf8((file + ".missing").c_str());
  ls.setSessionLogFilename(xlog);
  // The file is written through the log the running call holds.
  HeldLogFile held;
  held.open(logPath.c_str());
  ls.holdSessionLog(&held);

  _clsTcp settings;
  SocketParams sp(nullptr);
  LogNull log;
  struct Case {
    int64_t start, count;
    bool ok;
    std::string expect;
  };
  // A count of 0 means up to the end of the file: start 69990 of 70000 sends the last 10 bytes.
  // Asking for 20 there sends the same 10 but fails, and a negative start fails with nothing sent.
  // The range at 65530 crosses the 65536 boundary.
  const Case cases[] = {
      {0, 0, true, body},
      {3, 10, true, body.substr(3, 10)},
      {65530, 100, true, body.substr(65530, 100)},
      {69990, 0, true, body.substr(69990)},
      {69990, 20, false, body.substr(69990)},
      {-1, 5, false, ""},
  };
  for (const Case& c : cases) {
    t->m_pending.clear();
    EXPECT_EQ(ls.sendFile(xfile, c.start, c.count, 1000, settings, log, sp), c.ok) << c.start;
    EXPECT_EQ(t->m_pending, c.expect) << c.start << "+" << c.count;
  }
  _vnLogger errLog;
  EXPECT_FALSE(ls.sendFile(xmissing, 0, 0, 1000, settings, errLog, sp));

  t->m_pending.clear();
  const unsigned char part[] = "partial chunks";
  // A length of zero succeeds and adds nothing to the channel.
  EXPECT_TRUE(ls.sendBytesLogPartial(part, 0, 4, 1000, settings, log, sp));
  EXPECT_TRUE(ls.sendBytesLogPartial(part, sizeof part - 1, 4, 1000, settings, log, sp));
  EXPECT_EQ(t->m_pending, "partial chunks");
  EXPECT_EQ(t->m_sendChannels.back(), 7);

  // The session log holds the marker and the partial send, not the file bytes.
  ls.holdSessionLog(nullptr);
  held.end();
  // An exact match, so the marker may appear once only, although several sends went before.
  EXPECT_EQ(readFile(logPath), "\r\n---- Sending ----\r\npartial chunks");

  ls.releaseSocket();
  _vnLogger noSock;
  EXPECT_FALSE(ls.sendFile(xfile, 0, 0, 1000, settings, noSock, sp));
  StringBuffer text;
  noSock.getText(text);
  EXPECT_NE(std::string(text.getString()).find("no socket connection."), std::string::npos);
  EXPECT_FALSE(ls.sendBytesLogPartial(part, 3, 4, 1000, settings, log, sp));
  // Returns the reference taken from makeFake, the one that kept t readable after releaseSocket.
  t->decRefCount();
  std::remove(file.c_str());
  std::remove(logPath.c_str());
}
