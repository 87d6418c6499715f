// One socket object cloned from several threads at once: every clone gets an
// object id of its own. A look at a connection while another thread's read
// holds its receive side answers at once and takes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "net/cls_socket.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/varnok_socket.h"

using namespace varnok;

TEST(SocketThreads, ClonesMadeOnManyThreadsHaveDistinctObjectIds) {
  ClsSocket* sock = ClsSocket::createNewCls();
  ASSERT_NE(sock, nullptr);
  constexpr int kThreads = 6, kEach = 300;
  std::vector<std::vector<int>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ClsSocket* c = sock->CloneSocket();
        ASSERT_NE(c, nullptr);
        ids[t].push_back(c->get_ObjectId());
        c->decRefCount();
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int> all;
  for (auto& v : ids) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  sock->decRefCount();
}

TEST(SocketThreads, ALookBesideAnotherThreadsReadAnswersAtOnce) {
  LogNull log;
  SocketParams sp(nullptr);
  Socket2* listener = Socket2::createNewSocket2();
  ASSERT_TRUE(listener->bindAndListen(0, 5, false, "127.0.0.1", true, sp, log));
  TcpConnectSettings cs;
  VarnokSocket client;
  ASSERT_TRUE(client.connectSocket("127.0.0.1", listener->tcp().boundPort(), cs, sp, log));
  Socket2* server = listener->acceptNextConnectionHB(2000, sp, log);
  ASSERT_NE(server, nullptr);
  uint32_t sent = 0;
  ASSERT_TRUE(
      client.sendBytes(reinterpret_cast<const unsigned char*>("hi"), 2, 1024, 1000, sent, sp, log));

  // Another thread's read holds the receive side, with the bytes waiting.
  std::atomic<bool> held{false}, release{false};
  std::thread reader([&] {
    Socket2::ReceiveClaim claim(server);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the bytes have arrived
  DataBuffer got;
  bool busy = false;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(server->lookForData(2048, 5000, &got, busy, sp, log));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_TRUE(busy);
  EXPECT_EQ(got.getSize(), 0u);
  EXPECT_EQ(server->readAhead().getViewSize(), 0u);
  release = true;
  reader.join();

  // Free again: the waiting bytes are read ahead; a second look finds them there.
  EXPECT_TRUE(server->lookForData(2048, 5000, &got, busy, sp, log));
  EXPECT_FALSE(busy);
  EXPECT_TRUE(got.equalsBytes("hi", 2));
  got.clear();
  EXPECT_TRUE(server->lookForData(2048, 5000, &got, busy, sp, log));
  EXPECT_EQ(got.getSize(), 0u);
  EXPECT_EQ(server->readAhead().getViewSize(), 2u);
  {
    // The reading thread's own look enters its claim.
    Socket2::ReceiveClaim claim(server);
    EXPECT_TRUE(server->lookForData(2048, 5000, nullptr, busy, sp, log));
    EXPECT_FALSE(busy);
  }
  server->decRefCount();
  listener->decRefCount();
}
