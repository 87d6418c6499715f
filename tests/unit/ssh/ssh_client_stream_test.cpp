// The client over a byte stream that a test holds in memory: the
// identification exchange reads from an empty input buffer first, lines
// before the identification are skipped, and a stream that ends, or never
// speaks SSH 2, fails the connect with its reason.
#include <gtest/gtest.h>

#include <string>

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
