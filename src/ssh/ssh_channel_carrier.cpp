/*
 * Lets one SSH connection run inside a channel of another. sshConnectThrough opens the channel
 * under the outer object's lock, then hands a carrier to the inner client, whose reads and writes
 * become channel traffic. The carrier looks the client and channel up again on each call, since
 * the outer object may have disconnected in between.
 */
#include "ssh/ssh_channel_carrier.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "ssh/cls_ssh.h"
#include "ssh/ssh_wire_io.h"

namespace varnok {

namespace {

uint64_t nowMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The channel as the inner connection's byte stream. Holds a reference on the
// outer object; each call takes its lock only for a short slice, so the outer
// object stays usable meanwhile.
class SshChannelCarrier : public SshByteCarrier {
 public:
  SshChannelCarrier(ClsSsh* ssh, uint32_t channel) : m_ssh(ssh), m_channel(channel) { m_ssh->incRefCount(); }
  // The inner scope gives the lock back before decRefCount, which may destroy the object that
  // holds it.
  ~SshChannelCarrier() override {
    {
      CritSecExitor lock(m_ssh);
      if (SshClient* c = m_ssh->client()) {
        LogNull quiet;
        c->channelSendClose(m_channel, quiet);
        c->releaseChannel(m_channel);
      }
    }
    m_ssh->decRefCount();
  }

  // Returns the bytes copied, 0 when the time is up, or -1 when the channel or connection has
  // ended. With 120 ms and no traffic it waits 50, 50 and about 20 ms, releasing the lock between
  // slices.
  long read(char* p, size_t n, uint32_t timeoutMs, LogBase& log) override {
    const uint64_t deadline = nowMs() + timeoutMs;
    // The outer connection is read at least once, also with no time to wait.
    bool polled = false;
    for (;;) {
      CritSecExitor lock(m_ssh);
      SshClient* c = m_ssh->client();
      SshChannel* ch = c && c->isConnected() ? c->channel(m_channel) : nullptr;
      if (!ch) return -1;
      // Buffered data is served before the end flags are looked at, so bytes that arrived ahead of
      // an EOF are still delivered.
      if (!ch->data.empty()) {
        const size_t k = std::min(n, ch->data.size());
        std::memcpy(p, ch->data.data(), k);
        ch->data.erase(0, k);
        c->consumeClientWindow(m_channel, log);
        return long(k);
      }
      if (ch->eofReceived || ch->closeReceived) return -1;
      const uint64_t now = nowMs();
      if (now >= deadline && polled) return 0;
      polled = true;
      const uint32_t wait = now >= deadline ? 0 : uint32_t(std::min<uint64_t>(deadline - now, 50));
      if (c->waitForAnyChannel(wait, log) == -2) return -1;
    }
  }

  bool write(const uint8_t* p, size_t n, LogBase& log) override {
    CritSecExitor lock(m_ssh);
    SshClient* c = m_ssh->client();
    return c && c->channelSend(m_channel, p, n, log);
  }

 private:
  ClsSsh* m_ssh;
  uint32_t m_channel;
};

}  // namespace

bool sshConnectThrough(ClsSsh* outer, SshClient& inner, const std::string& host, int port,
                       const SshConnectSettings& s, LogBase& log) {
  if (!outer) {
    log.logError("An Ssh object is required.");
    return false;
  }
  uint32_t channel = 0;
  {
    CritSecExitor lock(outer);
    SshClient* c = outer->client();
    if (!c || !c->isConnected() || !c->authenticated()) {
      log.logError("The Ssh object must be connected and authenticated.");
      return false;
    }
    SshWriter extra;
    // Target host and port come first, then the originator's address and port, in the order a
    // direct-tcpip open requires.
    extra.str(host).u32(uint32_t(port)).str("127.0.0.1").u32(0);
    int failCode = 0;
    std::string failReason;
    channel = c->openChannel("direct-tcpip", extra.b, 32768, failCode, failReason, log);
    if (!channel) {
      log.logError("Failed to open a direct-tcpip channel to the SSH server.");
      return false;
    }
  }
  return inner.connectOverCarrier(std::make_unique<SshChannelCarrier>(outer, channel), host, port, s, log);
}

}  // namespace varnok
