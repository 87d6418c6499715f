// Plays arbitrary bytes as an SSH server's side of a connection over a
// memory stream: the identification lines, unencrypted packets, KEXINIT and
// its negotiation, the key-exchange reply with its host key and signature.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "net/byte_stream.h"
#include "net/socket_params.h"
#include "ssh/ssh_client.h"

namespace {

// The server's bytes, handed out in pieces; what the client sends is dropped.
class MemoryStream : public varnok::ByteStream {
 public:
  MemoryStream(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
  bool streamReceive(varnok::DataBuffer& out, uint32_t maxN, uint32_t, varnok::SocketParams& sp,
                     varnok::LogBase&) override {
    if (m_pos >= m_n) {
      sp.m_connectionClosed = true;
      return false;
    }
    // Small pieces reach the paths that wait for more of a packet.
    size_t k = m_n - m_pos;
    if (k > maxN) k = maxN;
    if (k > 1 + (m_pos % 97)) k = 1 + (m_pos % 97);
    out.append(m_p + m_pos, uint32_t(k));
    m_pos += k;
    return true;
  }
  bool streamSend(const unsigned char*, uint32_t, uint32_t, varnok::SocketParams&, varnok::LogBase&) override {
    return true;
  }
  bool streamReadable(varnok::LogBase&) override { return m_pos < m_n; }
  int streamWaitHandle() override { return -1; }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;
  MemoryStream stream(data, size);
  varnok::LogNull log;
  varnok::SocketParams sp(nullptr);
  varnok::SshConnectSettings s;
  s.connectTimeoutMs = 200;
  s.idleTimeoutMs = 200;
  s.expectedFingerprint = "SHA256:none";
  varnok::SshClient c;
  c.connectOverStream(&stream, "fuzz.test", 22, s, sp, log);
  return 0;
}
