// One socket object cloned from several threads at once: every clone gets an
// object id of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "net/cls_socket.h"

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
