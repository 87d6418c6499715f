// The progress events of an Http request, seen by an event sink (Python
// callers never pass one, C++ callers do): the information events, percent
// done over the body, and an abort from the sink.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/progress_event.h"
#include "core/xstring.h"
#include "http/cls_http.h"

using namespace varnok;

namespace {

// Answers every request on its connections with one 200 of `body`.
class OneShotServer {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back. The
  // socket listens before the thread starts, so a client can connect before accept is reached. The
  // thread comes last because serve uses the body and the descriptor.
  explicit OneShotServer(std::string body) : m_body(std::move(body)) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    // The shutdown wakes an accept that is still waiting, for example when a test ended before
    // connecting. The join must follow, because destroying a running std::thread ends the program.
    m_thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/file"; }

 private:
  // Takes one connection, answers one request and returns, so a server object is good for a single
  // request.
  void serve() {
    int c = ::accept(m_fd, nullptr, nullptr);
    if (c < 0) return;
    std::string got;
    char buf[4096];
    // The request may arrive in several parts; the blank line marks its end, as a GET has no body.
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) +
                        "\r\nConnection: close\r\n\r\n" + m_body;
    for (size_t at = 0; at < reply.size();) {
      // send may take less than offered, so the loop goes on from there. When the client has
      // closed the connection, as in the abort test, MSG_NOSIGNAL turns the signal that would end
      // the process into an error that leaves the loop.
      ssize_t n = ::send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(c);
  }

  std::string m_body;
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
};

// Stores the events in the order of arrival for checking after the request. With abortAt at its
// default of -1 it never asks for an abort.
class Recorder : public ProgressEvent {
 public:
  void percentDone(int percent, bool* abort) override {
    percents.push_back(percent);
    if (abortAt >= 0 && percent >= abortAt && abort) *abort = true;
  }
  // Name and value are stored together, so the same index fits both lists. A null value becomes an
  // empty string, because std::string may not be built from null.
  void info(const char* name, const char* value) override {
    names.push_back(name);
    values.push_back(value ? value : "");
  }
  std::vector<int> percents;
  std::vector<std::string> names, values;
  int abortAt = -1;
};

}  // namespace

TEST(HttpProgress, InfoEventsAndPercentDoneOverTheBody) {
  OneShotServer srv(std::string(2 << 20, 'x'));
  ClsHttp* h = ClsHttp::createNewCls();
  XString url, out, login, pass;
  url.setFromUtf8(srv.url().c_str());
  login.setFromUtf8("user");
  pass.setFromUtf8("secret-password");
  h->put_Login(login);
  h->put_Password(pass);
  h->put_BasicAuth(true);
  Recorder r;
  ASSERT_TRUE(h->QuickGetStr(url, out, &r));
  EXPECT_EQ(out.getSizeUtf8(), 2u << 20);
  // The four events arrive in this order (others may come between them).
  std::vector<std::string> want = {"HttpRequestBegin", "RequestHeader", "ResponseHeader",
                                   "HttpStatusCode"};
  // next counts how many of the wanted events were met so far. An event that is not the next one
  // wanted is skipped, so additional events do no harm while a wrong order leaves next short of
  // the end.
  size_t next = 0;
  for (size_t i = 0; i < r.names.size() && next < want.size(); ++i) {
    if (r.names[i] != want[next]) continue;
    ++next;
    if (r.names[i] == "HttpRequestBegin") {
      EXPECT_EQ(r.values[i], "GET," + srv.url());
    } else if (r.names[i] == "HttpStatusCode") {
      EXPECT_EQ(r.values[i], "200");
    } else if (r.names[i] == "RequestHeader") {
      EXPECT_EQ(r.values[i].find("dXNlcjpzZWNyZXQtcGFzc3dvcmQ="), std::string::npos);
      // The sink receives the request header with its credentials replaced by ***, so a sink that
      // writes a log does not store them.
      EXPECT_NE(r.values[i].find("Authorization: ***"), std::string::npos);
    }
  }
  EXPECT_EQ(next, want.size());
  ASSERT_FALSE(r.percents.empty());
  EXPECT_EQ(r.percents.back(), 100);
  // Values may repeat but not go back, and the check above requires the last one to be 100.
  for (size_t i = 1; i < r.percents.size(); ++i) EXPECT_GE(r.percents[i], r.percents[i - 1]);
  h->decRefCount();
}

TEST(HttpProgress, TheSinkCanAbortTheBody) {
  OneShotServer srv(std::string(4 << 20, 'y'));
  ClsHttp* h = ClsHttp::createNewCls();
  XString url, out;
  url.setFromUtf8(srv.url().c_str());
  Recorder r;
  // The first report of 1 percent or more asks for the abort; 1 percent of this 4 MiB body is
  // about 42 KB, so most of it is still to come.
  r.abortAt = 1;
  // An abort makes the call itself fail, and the last recorded percentage shows that the transfer
  // did not run to its end.
  EXPECT_FALSE(h->QuickGetStr(url, out, &r));
  EXPECT_LT(r.percents.back(), 100);
  // The object is counted by references, so it is released through its count and not deleted.
  h->decRefCount();
}
