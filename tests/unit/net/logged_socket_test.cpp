// The session-log file of the HTTP and POP3 connection object: direction
// markers, the bytes as they passed, and credentials masked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/log_base.h"
#include "core/xstring.h"
#include "net/logged_socket2.h"
#include "net/held_log_file.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"

using namespace varnok;

TEST(LoggedSocket, MarkersBytesAndMaskedCredentials) {
  LogNull log;
  Socket2* listener = Socket2::createNewSocket2();
  SocketParams lsp(nullptr);
  ASSERT_TRUE(listener->bindAndListen(0, 5, false, "127.0.0.1", true, lsp, log));
  int port = listener->tcp().boundPort();
  std::thread server([&] {
    SocketParams sp(nullptr);
    LogNull l;
    Socket2* c = listener->acceptNextConnectionHB(5000, sp, l);
    if (!c) return;
    DataBuffer req;
    while (req.getSize() < 4 || !req.endsWithStr("\r\n\r\n")) {
      if (!c->receiveBytes(req, 4096, 5000, sp, l)) break;
    }
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    uint32_t sent = 0;
    c->sendBytes(reinterpret_cast<const unsigned char*>(reply), sizeof reply - 1, 1024, 5000, sent, sp, l);
    c->sockClose(200, l);
    c->decRefCount();
  });
  char path[] = "/tmp/varnok-session-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  LoggedSocket2 ls;
  XString p;
  p.setFromUtf8(path);
  ls.setSessionLogFilename(p);
  // The file is written through the log the running call holds.
  HeldLogFile held;
  held.open(path);
  ls.holdSessionLog(&held);
  _clsTcp settings;
  SocketParams sp(nullptr);
  ASSERT_TRUE(ls.connect("127.0.0.1", port, false, settings, 5000, sp, log));
  const char req[] = "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: NTLM TlRMTVNTUAADAAAAsecret\r\n"
                     "Cookie: session=abc123\r\n\r\n";
  ASSERT_TRUE(ls.sendBytes(reinterpret_cast<const unsigned char*>(req), sizeof req - 1, 5000, log, sp));
  DataBuffer head, body;
  ASSERT_TRUE(ls.receiveUntilMatchDb("\r\n\r\n", nullptr, head, 5000, sp, log));
  ASSERT_TRUE(ls.readNToDb(5, body, 5000, sp, log));
  EXPECT_TRUE(body.equalsBytes("hello", 5));
  server.join();
  ls.sockClose(100, log);
  listener->decRefCount();
  ls.holdSessionLog(nullptr);
  held.end();
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  unlink(path);
  EXPECT_EQ(text.find("\r\n---- Sending ----\r\nGET / HTTP/1.1\r\nHost: x\r\nAuthorization: ****\r\n"
                      "Cookie: ****\r\n\r\n\r\n---- Received ----\r\nHTTP/1.1 200 OK\r\n"),
            0u)
      << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("abc123"), std::string::npos);
  EXPECT_NE(text.find("hello"), std::string::npos);
}
