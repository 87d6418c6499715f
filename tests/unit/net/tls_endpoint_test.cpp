// The byte pipe under record-framing engines: exact reads and line reads
// over its own socket and over an inner connection with read-ahead bytes.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/data_buffer_view.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"
#include "net/tls_endpoint.h"

using namespace varnok;

namespace {

// A listener that answers one connection with fixed bytes.
struct OneShot {
  // Shared with the accepting thread, so it must not be released before that thread has ended.
  Socket2* listener = Socket2::createNewSocket2();
  std::thread t;
  int port = 0;
  explicit OneShot(std::string reply) {
    LogNull log;
    SocketParams sp(nullptr);
    // Port 0 lets the system choose a free port. Binding happens before the thread starts, so a
    // client can connect as soon as the constructor returns.
    listener->bindAndListen(0, 5, false, "127.0.0.1", true, sp, log);
    port = listener->tcp().boundPort();
    t = std::thread([this, reply] {
      LogNull l;
      SocketParams s(nullptr);
      Socket2* c = listener->acceptNextConnectionHB(5000, s, l);
      if (!c) return;
      uint32_t sent = 0;
      c->sendBytes(reinterpret_cast<const unsigned char*>(reply.data()), static_cast<uint32_t>(reply.size()),
                   1024, 5000, sent, s, l);
      c->sockClose(500, l);
      c->decRefCount();
    });
  }
  ~OneShot() {
    // Joining first keeps the listener alive while the thread uses it. Without a client the accept
    // gives up after its 5000 ms limit, so the join still ends.
    t.join();
    listener->decRefCount();
  }
};

}  // namespace

TEST(TlsEndpoint, OwnSocketReadsLinesAndCounts) {
  OneShot peer("SSH-2.0-peer\r\n0123456789");
  TlsEndpoint ep;
  LogNull log;
  SocketParams sp(nullptr);
  TcpConnectSettings cs;
  ASSERT_TRUE(ep.getSocket()->connectSocket("127.0.0.1", peer.port, cs, sp, log));
  DataBuffer line;
  // The line keeps its CRLF, 12 + 2 = 14 bytes, and the digits behind it must stay available for
  // the next read.
  ASSERT_TRUE(ep.readLine(line, 5000, log, sp));
  EXPECT_TRUE(line.equalsBytes("SSH-2.0-peer\r\n", 14));
  DataBuffer n;
  uint32_t got = 0;
  ASSERT_TRUE(ep.receiveN(10, n, false, 5000, sp, log, got));
  EXPECT_EQ(got, 10u);
  EXPECT_TRUE(n.equalsBytes("0123456789", 10));
  // The peer has sent its 24 bytes and closed, so one more byte cannot come.
  EXPECT_FALSE(ep.receiveN(1, n, false, 2000, sp, log, got));
  EXPECT_TRUE(sp.m_connectionClosed);
}

TEST(TlsEndpoint, InnerConnectionServesReadAheadFirst) {
  OneShot peer("world");
  Socket2* inner = Socket2::createNewSocket2();
  LogNull log;
  SocketParams sp(nullptr);
  _clsTcp settings;
  ASSERT_TRUE(inner->socket2Connect("127.0.0.1", peer.port, false, settings, 5000, sp, log));
  // These 6 bytes must be served before the 5 from the socket to give the 11 asked for.
  inner->readAhead().append("hello ", 6);
  TlsEndpoint ep;
  ep.setInnerSocket2(inner);
  inner->decRefCount();
  DataBuffer out;
  uint32_t got = 0;
  ASSERT_TRUE(ep.receiveN(11, out, false, 5000, sp, log, got));
  EXPECT_TRUE(out.equalsBytes("hello world", 11));
  EXPECT_TRUE(ep.hasInnerSocket2());
  // The endpoint gives its reference to the caller, who releases it.
  Socket2* back = ep.takeInnerSocket2();
  EXPECT_FALSE(ep.hasInnerSocket2());
  back->decRefCount();
}
