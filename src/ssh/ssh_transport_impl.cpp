// The SSH connection behind the SshTransport seam of the socket layer: a
// Socket tunnelled through SSH sends and receives through one channel of it.
#include <mutex>
#include <new>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "net/socket_params.h"
#include "net/ssh_transport.h"
#include "net/tcp_settings.h"
#include "ssh/cls_ssh_key.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_connect.h"
#include "ssh/ssh_transport_impl.h"
#include "ssh/ssh_wire_io.h"

namespace varnok {

namespace {

class SshClientTransport : public SshTransport {
 public:
  void setHostPort(const char* host, int port) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_host = host ? host : "";
    m_port = port ? port : 22;
  }
  void setIdleTimeoutMs(uint32_t ms) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_settings.idleTimeoutMs = ms ? ms : 30000;
    m_client.setIdleTimeoutMs(m_settings.idleTimeoutMs);
  }
  void setKeepAliveIntervalMs(uint32_t) override {}
  void setTcpNoDelay(bool on, LogBase&) override { m_settings.tcpNoDelay = on; }

  bool connect(_clsTcp& settings, SocketParams&, LogBase& log) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The host key must be known (known_hosts), as for every SSH connect;
    // the owner's proxy and socket settings carry the TCP connection.
    const bool noDelay = m_settings.tcpNoDelay;
    SshConnectSettings s = m_settings;
    const bool ok = sshConnectWith(m_client, m_host, m_port, s, settings, log);
    m_settings.tcpNoDelay = noDelay;
    return ok;
  }
  bool sendIgnore(SocketParams&, LogBase& log) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_client.sendIgnore(log);
  }
  bool openDirectTcpip(const char* host, int port, uint32_t maxPacket, int& channel, int& failCode,
                       StringBuffer& failReason, bool& disconnected, SocketParams&, LogBase& log) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    SshWriter extra;
    extra.str(host ? host : "").u32(uint32_t(port)).str("127.0.0.1").u32(0);
    std::string reason;
    const uint32_t ch = m_client.openChannel("direct-tcpip", extra.b, maxPacket, failCode, reason, log);
    failReason.setString(reason.c_str());
    disconnected = !m_client.isConnected();
    channel = ch ? int(ch) : -1;
    return ch != 0;
  }
  bool channelSend(int channel, const unsigned char* p, uint32_t n, uint32_t, SocketParams& sp,
                   LogBase& log) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const bool ok = m_client.channelSend(uint32_t(channel), p, n, log);
    if (!ok && !m_client.isConnected()) sp.setConnectionClosed();
    return ok;
  }
  bool channelRead(int channel, DataBuffer& out, uint32_t timeoutMs, SocketParams& sp, LogBase& log) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    SshChannel* c = m_client.channel(uint32_t(channel));
    if (c && c->data.empty() && !c->eofReceived && !c->closeReceived) {
      m_client.pollChannel(uint32_t(channel), timeoutMs ? timeoutMs : 30000, log);
      c = m_client.channel(uint32_t(channel));
    }
    if (!c) {
      sp.setConnectionClosed();
      return false;
    }
    if (!c->data.empty()) {
      out.append(c->data.data(), uint32_t(c->data.size()));
      c->data.clear();
      m_client.consumeClientWindow(uint32_t(channel), log);
      return true;
    }
    if (c->eofReceived || c->closeReceived || !m_client.isConnected()) {
      sp.m_sshChannelEof = c->eofReceived;
      sp.m_sshChannelClosed = c->closeReceived;
      sp.setConnectionClosed();
      return false;
    }
    sp.setTimedOut();
    return false;
  }
  bool closeChannel(int channel, bool& disconnected, SocketParams&, LogBase& log) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    bool ok = m_client.channelSendClose(uint32_t(channel), log);
    if (ok) m_client.readToClose(uint32_t(channel), 2000, log);
    m_client.releaseChannel(uint32_t(channel));
    disconnected = !m_client.isConnected();
    return ok;
  }
  bool channelDataAvailable(int channel, SocketParams&, LogBase&) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    SshChannel* c = m_client.channel(uint32_t(channel));
    return c && !c->data.empty();
  }
  bool isConnected(LogBase&) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_client.isConnected();
  }
  bool authenticatePw(const char* login, const char* password, int& failReason, SocketParams&,
                      LogBase& log) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_client.authPassword(login ? login : "", password ? password : "", failReason, log);
  }
  bool authenticatePk(const char* login, ClsBase* key, int& failReason, SocketParams&, LogBase& log) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    auto* k = dynamic_cast<ClsSshKey*>(key);
    if (!k) {
      log.logError("The key must be an SshKey object.");
      failReason = kAuthBadKey;
      return false;
    }
    return sshAuthenticateWithKey(m_client, login ? login : "", *k, failReason, log);
  }
  bool sendDisconnect(SocketParams&, LogBase& log) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_client.sendDisconnect(log);
    return true;
  }
  void endConnection(uint32_t, LogBase&) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_client.close();
  }

 private:
  std::recursive_mutex m_lock;
  SshClient m_client;
  SshConnectSettings m_settings;
  std::string m_host;
  int m_port = 22;
};

// The seam hands the caller a transport that already holds its reference.
SshTransport* makeTransport() {
  SshTransport* t = new (std::nothrow) SshClientTransport();
  if (t) t->incRefCount();
  return t;
}

}  // namespace

void registerSshTransport() { SshTransport::registerFactory(&makeTransport); }

}  // namespace varnok
