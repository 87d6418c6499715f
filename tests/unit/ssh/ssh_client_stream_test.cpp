// The client over a byte stream that a test holds in memory: the
// identification exchange reads from an empty input buffer first, lines
// before the identification are skipped, and a stream that ends, or never
// speaks SSH 2, fails the connect with its reason.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/data_buffer.h"
#include "core/logger.h"
#include "core/string_buffer.h"
#include "net/byte_stream.h"
#include "net/socket_params.h"
#include "ssh/ssh_client.h"

using namespace varnok;

namespace {

// Hands out the server's bytes in pieces, then reports the stream closed.
class ScriptedStream : public ByteStream {
 public:
  explicit ScriptedStream(std::string server, size_t piece) : m_server(std::move(server)), m_piece(piece) {}
  bool streamReceive(DataBuffer& out, uint32_t, uint32_t, SocketParams& sp, LogBase&) override {
    if (m_pos >= m_server.size()) {
      sp.m_connectionClosed = true;
      return false;
    }
    const size_t k = std::min(m_piece, m_server.size() - m_pos);
    out.append(m_server.data() + m_pos, uint32_t(k));
    m_pos += k;
    return true;
  }
  bool streamSend(const unsigned char* p, uint32_t n, uint32_t, SocketParams&, LogBase&) override {
    sent.append(reinterpret_cast<const char*>(p), n);
    return true;
  }
  bool streamReadable(LogBase&) override { return m_pos < m_server.size(); }
  int streamWaitHandle() override { return -1; }
  std::string sent;

 private:
  std::string m_server;
  size_t m_piece;
  size_t m_pos = 0;
};

// Sends the server's first `burst` bytes at once and the rest one at a time,
// each after a pause: a server whose every byte comes within the idle time-out.
class DripStream : public ByteStream {
 public:
  DripStream(std::string server, uint32_t pauseMs, size_t burst)
      : m_server(std::move(server)), m_pauseMs(pauseMs), m_burst(burst) {}
  bool streamReceive(DataBuffer& out, uint32_t, uint32_t timeoutMs, SocketParams& sp,
                     LogBase&) override {
    if (m_pos >= m_server.size()) {
      sp.m_connectionClosed = true;
      return false;
    }
    if (m_pos < m_burst) {
      out.append(m_server.data(), uint32_t(m_burst));
      m_pos = m_burst;
      return true;
    }
    if (timeoutMs == kPollOnce || timeoutMs < m_pauseMs) {
      if (timeoutMs != kPollOnce) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
      sp.m_timedOut = true;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(m_pauseMs));
    out.append(m_server.data() + m_pos++, 1);
    return true;
  }
  bool streamSend(const unsigned char*, uint32_t, uint32_t, SocketParams&, LogBase&) override {
    return true;
  }
  bool streamReadable(LogBase&) override { return false; }
  int streamWaitHandle() override { return -1; }

 private:
  std::string m_server;
  uint32_t m_pauseMs;
  size_t m_burst;
  size_t m_pos = 0;
};

std::string logText(_vnLogger& log) {
  StringBuffer sb;
  log.getText(sb);
  return sb.getString();
}

}  // namespace

TEST(SshClientStream, IdentificationFailures) {
  struct Case {
    std::string server;
    size_t piece;
    const char* reason;
  } cases[] = {
      {"", 1, "No identification received from the SSH server."},
      {"hello\r\nSSH-1.5-old\r\n", 3, "The server does not speak SSH protocol 2."},
      {std::string(9000, 'x'), 4096, "Identification line too long."},
      // The identification arrives, then the stream ends before KEXINIT.
      {"banner line\r\nSSH-2.0-test\r\n", 1, "The SSH server closed the connection."},
  };
  for (const Case& c : cases) {
    ScriptedStream stream(c.server, c.piece);
    _vnLogger log;
    SocketParams sp(nullptr);
    SshConnectSettings s;
    s.connectTimeoutMs = s.idleTimeoutMs = 100;
    SshClient client;
    EXPECT_FALSE(client.connectOverStream(&stream, "test", 22, s, sp, log)) << c.server;
    EXPECT_NE(logText(log).find(c.reason), std::string::npos) << logText(log);
    EXPECT_FALSE(client.isConnected());
    // Our identification went out first, whatever came back.
    EXPECT_EQ(stream.sent.rfind("SSH-2.0-varnok2\r\n", 0), 0u);
  }
}

TEST(SshClientStream, ExchangesTakeTheirTimeoutInTotal) {
  // A byte every 40 ms keeps a 300 ms idle wait alive for the 4 s the drip lasts.
  struct Case {
    std::string server;
    size_t burst;
    const char* reason;
  } cases[] = {
      {"SSH-2.0-" + std::string(100, 'x'), 0,
       "The SSH identification exchange took longer than its time-out in total."},
      // The identification at once, then a 1024-byte packet that never completes.
      {std::string("SSH-2.0-t\r\n\0\0\3\374", 15) + std::string(100, '\0'), 11,
       "The SSH key exchange took longer than its time-out in total."},
  };
  for (const Case& c : cases) {
    DripStream stream(c.server, 40, c.burst);
    _vnLogger log;
    SocketParams sp(nullptr);
    SshConnectSettings s;
    s.connectTimeoutMs = s.idleTimeoutMs = 300;
    SshClient client;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.connectOverStream(&stream, "test", 22, s, sp, log));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_LT(ms, 1000) << c.reason;
    EXPECT_NE(logText(log).find(c.reason), std::string::npos) << logText(log);
  }
}
