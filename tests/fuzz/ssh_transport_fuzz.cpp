// The SSH client past its key exchange: a harness plays the server over a
// memory stream (a fixed ed25519 host key, curve25519-sha256, aes128-ctr with
// hmac-sha2-256-etm@openssh.com, strict key exchange) through NEWKEYS, then
// seals the fuzz bytes as packets, so EXT_INFO, authentication replies,
// keyboard-interactive info requests, channel messages, window adjusts and
// a new KEXINIT reach the client's dispatch. The first byte picks what the
// login the client tries (password, keyboard-interactive or "none"); then
// it opens channels, sends and reads on them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "net/byte_stream.h"
#include "net/socket_params.h"
#include "pubkey/curve25519.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_host_key.h"
#include "ssh/ssh_packet.h"
#include "ssh/ssh_wire_io.h"

namespace {

using varnok::SshPacketCipher;
using varnok::SshReader;
using varnok::SshWriter;

const char* const kServerIdent = "SSH-2.0-FuzzServer";
const uint8_t kHostSeed[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kServerEphemeral[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4,
                                      3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8};

std::string hostKeyBlob() {
  uint8_t pub[32], priv[32];
  varnok::ed25519PublicFromSeed(kHostSeed, pub, priv);
  SshWriter w;
  w.str("ssh-ed25519").str(pub, 32);
  return w.b;
}

std::string sha256(const std::string& a) {
  varnok::HashState hs;
  hs.init(varnok::kHashSha256);
  hs.update(a.data(), a.size());
  uint8_t d[32];
  hs.final(d);
  return std::string(reinterpret_cast<char*>(d), 32);
}

// RFC 4253 section 7.2 with SHA-256.
std::string deriveKey(const std::string& k, const std::string& h, char letter, size_t need) {
  std::string out = sha256(k + h + letter + h);
  while (out.size() < need) out += sha256(k + h + out);
  out.resize(need);
  return out;
}

// The server side: answers the client's bytes as they are sent, and after
// NEWKEYS hands out the fuzz input sealed as packets.
class ServerStream : public varnok::ByteStream {
 public:
  ServerStream(const uint8_t* p, size_t n) : m_fuzz(p), m_fuzzLen(n) {
    m_toClient = std::string(kServerIdent) + "\r\n";
  }

  bool streamReceive(varnok::DataBuffer& out, uint32_t maxN, uint32_t, varnok::SocketParams& sp,
                     varnok::LogBase&) override {
    if (m_sent >= m_toClient.size()) sealNextFuzzPacket();
    if (m_sent >= m_toClient.size()) {
      sp.m_connectionClosed = true;
      return false;
    }
    size_t k = m_toClient.size() - m_sent;
    if (k > maxN) k = maxN;
    out.append(m_toClient.data() + m_sent, uint32_t(k));
    m_sent += k;
    return true;
  }
  bool streamSend(const unsigned char* p, uint32_t n, uint32_t, varnok::SocketParams&,
                  varnok::LogBase&) override {
    m_fromClient.append(reinterpret_cast<const char*>(p), n);
    takeClientBytes();
    return true;
  }
  bool streamReadable(varnok::LogBase&) override {
    return m_sent < m_toClient.size() || m_fuzzPos < m_fuzzLen;
  }
  int streamWaitHandle() override { return -1; }

 private:
  void sendPlain(const std::string& payload) { m_plainOut.seal(payload, m_toClient); }

  // The client's identification, then its packets: KEXINIT, ECDH_INIT,
  // NEWKEYS; what it sends afterwards is read and dropped.
  void takeClientBytes() {
    if (!m_haveIdent) {
      const size_t nl = m_fromClient.find('\n');
      if (nl == std::string::npos) return;
      m_clientIdent = m_fromClient.substr(0, nl);
      if (!m_clientIdent.empty() && m_clientIdent.back() == '\r') m_clientIdent.pop_back();
      m_fromClient.erase(0, nl + 1);
      m_haveIdent = true;
    }
    for (;;) {
      std::string payload;
      const char* err = nullptr;
      SshPacketCipher& in = m_keyed ? m_keyedIn : m_plainIn;
      const long used = in.open(reinterpret_cast<const uint8_t*>(m_fromClient.data()),
                                m_fromClient.size(), payload, err);
      if (used <= 0) return;
      m_fromClient.erase(0, size_t(used));
      if (!payload.empty()) onClientPacket(payload);
    }
  }

  void onClientPacket(const std::string& payload) {
    const uint8_t t = uint8_t(payload[0]);
    if (t == 90) {
      // CHANNEL_OPEN: the client's number for the channel (from a process-wide counter).
      SshReader r(payload);
      r.byte();
      r.str();
      const uint32_t num = r.u32();
      if (r.ok()) m_lastClientChannel = num;
      return;
    }
    if (t == 20 && m_clientKexInit.empty()) {
      m_clientKexInit = payload;
      SshWriter w;
      w.byte(20);
      for (int i = 0; i < 16; ++i) w.byte(uint8_t(i));
      w.str("curve25519-sha256,kex-strict-s-v00@openssh.com").str("ssh-ed25519");
      w.str("aes128-ctr").str("aes128-ctr");
      w.str("hmac-sha2-256-etm@openssh.com").str("hmac-sha2-256-etm@openssh.com");
      w.str("none").str("none").str("").str("").boolean(false).u32(0);
      m_serverKexInit = w.b;
      sendPlain(m_serverKexInit);
    } else if (t == 30 && !m_clientKexInit.empty() && !m_keyed) {
      SshReader r(payload);
      r.byte();
      const std::string_view clientPub = r.str();
      if (!r.ok() || clientPub.size() != 32) return;
      uint8_t serverPub[32], copy[32], secret[32];
      varnok::x25519PublicKey(kServerEphemeral, serverPub, copy);
      varnok::x25519SharedSecret(kServerEphemeral,
                                 reinterpret_cast<const uint8_t*>(clientPub.data()), secret);
      SshWriter k;
      k.mpintUnsigned(secret, 32);
      const std::string blob = hostKeyBlob();
      SshWriter hi;
      hi.str(m_clientIdent).str(kServerIdent).str(m_clientKexInit).str(m_serverKexInit).str(blob);
      hi.str(clientPub).str(serverPub, 32).raw(k.b);
      const std::string h = sha256(hi.b);
      uint8_t pub[32], priv[32], sig[64];
      varnok::ed25519PublicFromSeed(kHostSeed, pub, priv);
      varnok::ed25519SignDetached(sig, reinterpret_cast<const uint8_t*>(h.data()), h.size(),
                                  kHostSeed, pub);
      SshWriter sigBlob;
      sigBlob.str("ssh-ed25519").str(sig, 64);
      SshWriter reply;
      reply.byte(31).str(blob).str(serverPub, 32).str(sigBlob.b);
      sendPlain(reply.b);
      sendPlain(std::string(1, char(21)));
      // Server to client: IV 'B', key 'D', MAC key 'F'; client to server: 'A', 'C', 'E'.
      m_keyedOut.setup("aes128-ctr", "hmac-sha2-256-etm@openssh.com", deriveKey(k.b, h, 'D', 16),
                       deriveKey(k.b, h, 'B', 16), deriveKey(k.b, h, 'F', 32));
      m_nextIn.setup("aes128-ctr", "hmac-sha2-256-etm@openssh.com", deriveKey(k.b, h, 'C', 16),
                     deriveKey(k.b, h, 'A', 16), deriveKey(k.b, h, 'E', 32));
      // Strict key exchange: the sequence numbers start again after NEWKEYS.
      m_keyedOut.seq = 0;
      m_nextIn.seq = 0;
      m_serverNewKeysSent = true;
    } else if (t == 21 && m_serverNewKeysSent && !m_keyed) {
      m_keyedIn.takeKeysFrom(m_nextIn);
      m_keyedIn.seq = 0;
      m_keyed = true;
    }
  }

  // The fuzz bytes as packets: a 2-byte length (at most what remains), then
  // that many payload bytes.
  void sealNextFuzzPacket() {
    if (!m_serverNewKeysSent || m_fuzzPos >= m_fuzzLen) return;
    size_t n = 1;
    if (m_fuzzPos + 2 <= m_fuzzLen) {
      n = (size_t(m_fuzz[m_fuzzPos]) << 8 | m_fuzz[m_fuzzPos + 1]) % 4096 + 1;
      m_fuzzPos += 2;
    }
    if (n > m_fuzzLen - m_fuzzPos) n = m_fuzzLen - m_fuzzPos;
    if (!n) return;
    std::string payload(reinterpret_cast<const char*>(m_fuzz + m_fuzzPos), n);
    m_fuzzPos += n;
    // Channel messages go to the client's latest channel, whatever number it has.
    const uint8_t t = uint8_t(payload[0]);
    if (t >= 91 && t <= 100 && payload.size() >= 5)
      for (int i = 0; i < 4; ++i) payload[1 + i] = char(m_lastClientChannel >> (24 - 8 * i));
    m_keyedOut.seal(payload, m_toClient);
  }

  const uint8_t* m_fuzz;
  size_t m_fuzzLen;
  size_t m_fuzzPos = 0;
  std::string m_toClient;
  size_t m_sent = 0;
  std::string m_fromClient;
  bool m_haveIdent = false;
  std::string m_clientIdent, m_clientKexInit, m_serverKexInit;
  SshPacketCipher m_plainOut, m_plainIn, m_keyedOut, m_keyedIn, m_nextIn;
  bool m_serverNewKeysSent = false;
  bool m_keyed = false;
  uint32_t m_lastClientChannel = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t mode = data[0] % 3;
  ServerStream stream(data + 1, size - 1);
  varnok::LogNull log;
  varnok::SocketParams sp(nullptr);
  varnok::SshConnectSettings s;
  s.connectTimeoutMs = 50;
  s.idleTimeoutMs = 50;
  s.expectedFingerprint = varnok::sshKeyBlobSha256Fingerprint(hostKeyBlob());
  varnok::SshClient c;
  if (!c.connectOverStream(&stream, "fuzz.test", 22, s, sp, log)) return 0;
  c.setIdleTimeoutMs(50);
  int fail = 0;
  if (mode == 0) {
    c.authPassword("user", "password", fail, sp, log);
  } else if (mode == 1) {
    std::string xml;
    if (c.kbdStart("user", xml, sp, log)) c.kbdContinue({"answer"}, xml, sp, log);
  } else {
    std::string methods;
    c.authNone("user", methods, sp, log);
  }
  // Channels: an open, a request, data both ways and reads until the input ends.
  for (int round = 0; round < 4 && c.isConnected(); ++round) {
    int code = 0;
    std::string reason;
    const uint32_t ch = c.openChannel("session", "", 32768, code, reason, sp, log);
    if (!ch) {
      c.waitForAnyChannel(0, sp, log);
      continue;
    }
    SshWriter extra;
    extra.str("true");
    c.channelRequest(ch, "exec", true, extra.b, sp, log);
    const uint8_t bytes[64] = {};
    c.channelSend(ch, bytes, sizeof bytes, sp, log);
    bool timedOut = false;
    for (int n = 0; n < 64 && c.isConnected() && c.readChannelData(ch, 0, timedOut, sp, log); ++n) {
      std::string got;
      c.takeChannelData(ch, got, sp, log);
      const varnok::SshChannel* x = c.channel(ch);
      if (!x || x->closeReceived) break;
    }
    c.readToClose(ch, 20, sp, log, 50);
    c.releaseChannel(ch);
  }
  return 0;
}
