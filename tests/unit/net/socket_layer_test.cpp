// The socket layer: Winsock error numbers and texts, waits on descriptors
// above 1024, IPv6 listeners that take IPv6 only, the DNS cache, and the
// shared connection object's reference count across threads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/cls_global.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "net/dns_cache.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/varnok_socket.h"
#include "platform/win_socket.h"

using namespace varnok;

namespace {

struct TextLog : LogBase {
  std::string text;
  bool logError(const char* t) override { return add(t); }
  bool logInfo(const char* t) override { return add(t); }
  bool logData(const char* n, const char* v) override {
    text += n;
    text += ": ";
    return add(v);
  }
  bool add(const char* t) {
    text += t;
    text += "\n";
    return true;
  }
};

}  // namespace

TEST(SocketLayer, ErrnoMapsToWinsockNumbers) {
  struct Case {
    int err;
    int wsa;
  } cases[] = {{ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {EPIPE, 10054},      {ECONNABORTED, 10053},
               {EWOULDBLOCK, 10035},  {EINPROGRESS, 10035}, {EADDRINUSE, 10048}, {ETIMEDOUT, 10060},
               {EMFILE, 10024},       {ENOTCONN, 10057},    {EINVAL, 10022},     {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(platform::wsaFromErrno(c.err), c.wsa) << c.err;
}

TEST(SocketLayer, ErrorTexts) {
  TextLog log;
  SocketParams sp(nullptr);
  logSocketError(10054, &sp, log);
  EXPECT_EQ(sp.m_socketErrorKind, kSockErrReset);
  EXPECT_NE(log.text.find("SocketError: WSAECONNRESET An existing connection was forcibly closed by the remote host."),
            std::string::npos);
  log.text.clear();
  logSocketError(10065, &sp, log);
  EXPECT_EQ(sp.m_socketErrorKind, kSockErrOther);
  EXPECT_NE(log.text.find("SocketError: Error 0x2751"), std::string::npos);
  EXPECT_NE(log.text.find("Check to make sure the connection is not blocked by a firewall"), std::string::npos);
  log.text.clear();
  logSocketError(0, &sp, log);
  EXPECT_TRUE(log.text.empty());
}

TEST(SocketLayer, WaitsWorkOnDescriptorsAbove1024) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 1300) {
    rl.rlim_cur = rl.rlim_max < 4096 ? rl.rlim_max : 4096;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  ASSERT_GE(rl.rlim_cur, 1300u) << "the test needs more than 1200 descriptors";
  std::vector<int> filler;
  for (int i = 0; i < 1200; ++i) filler.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  LogNull log;
  Socket2* listener = Socket2::createNewSocket2();
  SocketParams sp(nullptr);
  ASSERT_TRUE(listener->bindAndListen(0, 5, false, "127.0.0.1", true, sp, log));
  EXPECT_GT(listener->socketHandle(), 1024);
  TcpConnectSettings cs;
  VarnokSocket client;
  int port = listener->tcp().boundPort();
  ASSERT_TRUE(client.connectSocket("127.0.0.1", port, cs, sp, log));
  Socket2* server = listener->acceptNextConnectionHB(2000, sp, log);
  ASSERT_NE(server, nullptr);
  DataBuffer got;
  EXPECT_FALSE(server->receiveBytes(got, 10, 100, sp, log));  // a wait that times out
  EXPECT_TRUE(sp.m_timedOut);
  uint32_t sent = 0;
  ASSERT_TRUE(client.sendBytes(reinterpret_cast<const unsigned char*>("hi"), 2, 1024, 1000, sent, sp, log));
  ASSERT_TRUE(server->receiveBytes(got, 10, 2000, sp, log));
  EXPECT_TRUE(got.equalsBytes("hi", 2));
  server->decRefCount();
  listener->decRefCount();
  for (int fd : filler) close(fd);
}

TEST(SocketLayer, Ipv6ListenerTakesIpv6Only) {
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool have6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (probe >= 0) close(probe);
  if (!have6) GTEST_SKIP() << "no IPv6 loopback";
  LogNull log;
  Socket2* listener = Socket2::createNewSocket2();
  SocketParams sp(nullptr);
  ASSERT_TRUE(listener->bindAndListen(0, 5, true, "::1", true, sp, log));
  int v6only = 0;
  ASSERT_TRUE(platform::vnGetIntOption(static_cast<int>(listener->socketHandle()), IPPROTO_IPV6,
                                       IPV6_V6ONLY, v6only));
  EXPECT_EQ(v6only, 1);
  int port = listener->tcp().boundPort();
  TcpConnectSettings cs;
  cs.connectTimeoutMs = 2000;
  VarnokSocket c6;
  EXPECT_TRUE(c6.connectSocket("[::1]", port, cs, sp, log));
  listener->decRefCount();
}

TEST(SocketLayer, DnsCacheGenerationsAndTimeToLive) {
  g_enableDnsCaching = true;
  g_dnsTimeToLive = 0;
  dnsCacheClear();
  StringBuffer ip;
  dnsCacheInsert("first.test", "10.0.0.1");
  ASSERT_TRUE(dnsCacheLookup("first.test", ip));
  EXPECT_STREQ(ip.getString(), "10.0.0.1");
  for (int i = 0; i < 800; ++i) dnsCacheInsert(("n" + std::to_string(i)).c_str(), "10.0.0.2");
  EXPECT_TRUE(dnsCacheLookup("first.test", ip));  // now in the previous generation
  for (int i = 0; i < 800; ++i) dnsCacheInsert(("m" + std::to_string(i)).c_str(), "10.0.0.3");
  EXPECT_FALSE(dnsCacheLookup("first.test", ip));
  g_dnsTimeToLive = 1;
  dnsCacheInsert("short.test", "10.0.0.4");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(dnsCacheLookup("short.test", ip));
  g_dnsTimeToLive = 0;
  g_enableDnsCaching = false;
  dnsCacheInsert("off.test", "10.0.0.5");
  EXPECT_FALSE(dnsCacheLookup("off.test", ip));
  dnsCacheClear();
}

TEST(SocketLayer, SharedConnectionCountsReferencesAtomically) {
  Socket2* s = Socket2::createNewSocket2();
  ASSERT_NE(s, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([s] {
      for (int i = 0; i < 100000; ++i) {
        s->incRefCount();
        s->decRefCount();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(s->getRefCount(), 1);
  s->decRefCount();
}

namespace {

// A loopback TCP pair of raw descriptors, non-blocking, with small buffers on
// both sides so that each side's window closes after a few kilobytes.
struct RawPair {
  int ours = -1, peer = -1;
  RawPair() {
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(l, 1) != 0 ||
        ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(l);
      return;
    }
    ours = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(ours, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    if (::connect(ours, reinterpret_cast<sockaddr*>(&a), len) == 0) peer = ::accept(l, nullptr, nullptr);
    ::close(l);
    if (peer < 0) return;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::fcntl(ours, F_SETFL, O_NONBLOCK);
    ::fcntl(peer, F_SETFL, O_NONBLOCK);
  }
  ~RawPair() {
    if (ours >= 0) ::close(ours);
    if (peer >= 0) ::close(peer);
  }
};

}  // namespace

// The final close tells a peer that still sends from one that ended by the
// connection's state: after our own shutdown of reading (a close beside
// another thread's receive) recv returns 0 once the queue is empty, and
// that is no end of the peer's. Taken for one, the close went out with a
// FIN over a closed window that our closed end never reopens, and the
// peer's send waited there until its own time-out instead of being reset.
TEST(SocketLayer, AnEmptyQueueAfterOurShutdownIsNoEndOfThePeers) {
  RawPair p;
  ASSERT_GE(p.peer, 0);
  const char hello[] = "from the peer";
  ASSERT_EQ(::send(p.peer, hello, sizeof hello, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof hello));
  ASSERT_EQ(::shutdown(p.ours, SHUT_RDWR), 0);
  char buf[64];
  ssize_t got = 0;
  for (int i = 0; i < 200 && got < static_cast<ssize_t>(sizeof hello); ++i) {
    const ssize_t n = ::recv(p.ours, buf + got, sizeof buf - got, 0);
    if (n > 0) got += n;
    if (n <= 0) ::usleep(10000);
  }
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof hello));
  EXPECT_EQ(::recv(p.ours, buf, sizeof buf, 0), 0);
  EXPECT_FALSE(platform::peerHasEnded(p.ours));
  ASSERT_EQ(::shutdown(p.peer, SHUT_WR), 0);
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = platform::peerHasEnded(p.ours);
    if (!ended) ::usleep(10000);
  }
  EXPECT_TRUE(ended);
}
