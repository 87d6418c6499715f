// The SSH connection behind the SshTransport seam of the socket layer: a
// Socket tunnelled through SSH sends and receives through one channel of it.
// A transport either owns its connection (SshOpenTunnel) or borrows the one
// of an Ssh object (UseSsh), whose lock then guards every use.
#include "ssh/ssh_transport_impl.h"

#include <mutex>
#include <new>
#include <string>

#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "net/byte_stream.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/ssh_transport.h"
#include "net/tcp_settings.h"
#include "ssh/cls_ssh.h"
#include "ssh/cls_ssh_key.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_connect.h"
#include "ssh/ssh_wire_io.h"
#include "platform/ticks.h"

namespace varnok {

namespace {


class ClientTransport : public SshTransport {
 public:
  bool sendIgnore(SocketParams& sp, LogBase& log) override {
    Use u(*this, sp);
    return u.c && u.c->sendIgnore(u.inner, log);
  }
  bool openDirectTcpip(const char* host, int port, uint32_t maxPacket, int& channel, int& failCode,
                       StringBuffer& failReason, bool& disconnected, SocketParams& sp,
                       LogBase& log) override {
    Use u(*this, sp);
    channel = -1;
    disconnected = !u.c || !u.c->isConnected();
    if (disconnected) return noConnection(log);
    SshWriter extra;
    extra.str(host ? host : "").u32(uint32_t(port)).str("127.0.0.1").u32(0);
    std::string reason;
    const uint32_t ch =
        u.c->openChannel("direct-tcpip", extra.b, maxPacket, failCode, reason, u.inner, log);
    failReason.setString(reason.c_str());
    disconnected = !u.c->isConnected();
    channel = ch ? int(ch) : -1;
    return ch != 0;
  }
  bool channelSend(int channel, const unsigned char* p, uint32_t n, uint32_t, SocketParams& sp,
                   LogBase& log) override {
    Use u(*this, sp);
    const bool ok = u.c && u.c->channelSend(uint32_t(channel), p, n, u.inner, log);
    if (!ok && (!u.c || !u.c->isConnected())) sp.setConnectionClosed();
    return ok;
  }
  // Data already received first; then the connection is read in short
  // slices, each under the lock, so a lent connection stays usable by its
  // owner while this waits.
  bool channelRead(int channel, DataBuffer& out, uint32_t timeoutMs, SocketParams& sp, LogBase& log) override {
    const bool poll = timeoutMs == kPollOnce;
    if (!timeoutMs) timeoutMs = 30000;
    const uint64_t start = platform::GetTickCount64();
    for (bool first = true;; first = false) {
      Use u(*this, sp);
      SshChannel* c = u.c ? u.c->channel(uint32_t(channel)) : nullptr;
      if (!c) {
        sp.setConnectionClosed();
        return false;
      }
      if (c->data.empty() && !c->eofReceived && !c->closeReceived && u.c->isConnected()) {
        const uint64_t elapsed = platform::GetTickCount64() - start;
        const uint32_t left = poll || elapsed >= timeoutMs ? 0 : uint32_t(timeoutMs - elapsed);
        if (!first && !left) {
          sp.setTimedOut();
          return false;
        }
        u.c->pollChannel(uint32_t(channel), left < kReadSliceMs ? left : kReadSliceMs, u.inner,
                         log);
        c = u.c->channel(uint32_t(channel));
        if (!c) {
          sp.setConnectionClosed();
          return false;
        }
      }
      if (!c->data.empty()) {
        u.c->takeChannelData(uint32_t(channel), out, u.inner, log);
        return true;
      }
      if (c->eofReceived || c->closeReceived || !u.c->isConnected()) {
        sp.m_sshChannelEof = c->eofReceived;
        sp.m_sshChannelClosed = c->closeReceived;
        sp.setConnectionClosed();
        return false;
      }
      if (u.inner.m_aborted) return false;
    }
  }
  bool closeChannel(int channel, bool& disconnected, SocketParams& sp, LogBase& log) override {
    Use u(*this, sp);
    disconnected = !u.c;
    if (!u.c) return false;
    bool ok = u.c->channelSendClose(uint32_t(channel), u.inner, log);
    if (ok) u.c->readToClose(uint32_t(channel), 2000, u.inner, log);
    u.c->releaseChannel(uint32_t(channel));
    disconnected = !u.c->isConnected();
    return ok;
  }
  // Whole packets already received are dispatched first, without waiting.
  bool channelDataAvailable(int channel, SocketParams& sp, LogBase& log) override {
    Use u(*this, sp);
    SshChannel* c = u.c ? u.c->channel(uint32_t(channel)) : nullptr;
    if (c && c->data.empty() && u.c->isConnected()) {
      u.c->pollChannel(uint32_t(channel), 0, u.inner, log);
      c = u.c->channel(uint32_t(channel));
    }
    return c && (!c->data.empty() || c->eofReceived || c->closeReceived);
  }
  int waitHandle() override {
    SocketParams sp(nullptr);
    Use u(*this, sp);
    Socket2* s = u.c ? u.c->socket() : nullptr;
    return s ? s->streamWaitHandle() : -1;
  }
  bool isConnected(LogBase&) override {
    SocketParams sp(nullptr);
    Use u(*this, sp);
    return u.c && u.c->isConnected();
  }
  bool authenticatePw(const char* login, const char* password, int& failReason, SocketParams& sp,
                      LogBase& log) override {
    Use u(*this, sp);
    failReason = kAuthIo;
    if (!u.c) return noConnection(log);
    return u.c->authPassword(login ? login : "", password ? password : "", failReason, u.inner,
                             log);
  }
  bool authenticatePk(const char* login, ClsBase* key, int& failReason, SocketParams& sp,
                      LogBase& log) override {
    Use u(*this, sp);
    failReason = kAuthIo;
    if (!u.c) return noConnection(log);
    auto* k = dynamic_cast<ClsSshKey*>(key);
    if (!k) {
      log.logError("The key must be an SshKey object.");
      failReason = kAuthBadKey;
      return false;
    }
    return sshAuthenticateWithKey(*u.c, login ? login : "", *k, failReason, u.inner, log);
  }

 protected:
  static constexpr uint32_t kReadSliceMs = 50;
  // Holds the connection's lock for one operation; the connection's own
  // reads run with the call's progress monitor but flags of their own (a
  // wait inside that timed out is no time-out of the call), and an abort
  // is passed back. c is null without a connection.
  struct Use {
    Use(ClientTransport& t, SocketParams& sp) : t(t), caller(sp), inner(sp.progressMonitor) {
      c = t.lockClient();
    }
    ~Use() {
      if (inner.m_aborted) caller.m_aborted = true;
      t.unlockClient();
    }
    ClientTransport& t;
    SocketParams& caller;
    SocketParams inner;
    SshClient* c = nullptr;
  };
  virtual SshClient* lockClient() = 0;
  virtual void unlockClient() = 0;
  static bool noConnection(LogBase& log) {
    log.logError("The SSH connection is gone.");
    return false;
  }
};

// A connection of the transport's own, made by connect().
class OwnTransport : public ClientTransport {
 public:
  void setHostPort(const char* host, int port) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_host = host ? host : "";
    m_port = port ? port : 22;
  }
  void setIdleTimeoutMs(uint32_t ms) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_settings.idleTimeoutMs = ms ? ms : 30000;
    m_settings.identTimeoutMs = m_settings.idleTimeoutMs;
    m_client.setIdleTimeoutMs(m_settings.idleTimeoutMs);
  }
  void setKeepAliveIntervalMs(uint32_t) override {}
  void setTcpNoDelay(bool on, LogBase& log) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (on && m_client.socket()) m_client.socket()->setTcpNoDelay(true, log);
  }
  bool connect(_clsTcp& settings, SocketParams& sp, LogBase& log) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The host key must be known (known_hosts), as for every SSH connect;
    // the owner's proxy and socket settings carry the TCP connection.
    return sshConnectWith(m_client, m_host, m_port, m_settings, settings, sp, log);
  }
  bool sendDisconnect(SocketParams& sp, LogBase& log) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    SocketParams own(sp.progressMonitor);
    m_client.sendDisconnect(own, log);
    return true;
  }
  void endConnection(uint32_t, LogBase&) override {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_client.close();
  }

 protected:
  SshClient* lockClient() override {
    m_lock.lock();
    return &m_client;
  }
  void unlockClient() override { m_lock.unlock(); }

 private:
  std::recursive_mutex m_lock;
  SshClient m_client;
  SshConnectSettings m_settings;
  std::string m_host;
  int m_port = 22;
};

// The connection of an Ssh object, which stays alive while this holds its
// reference. The Ssh object owns the connection: the last holder of this
// transport leaves it open, and a Connect on the Ssh object moves the
// borrowers to the new connection.
class BorrowedTransport : public ClientTransport {
 public:
  explicit BorrowedTransport(ClsSsh* ssh) : m_ssh(ssh) { m_ssh->incRefCount(); }
  ~BorrowedTransport() override { m_ssh->decRefCount(); }

  void setHostPort(const char*, int) override {}
  void setIdleTimeoutMs(uint32_t) override {}
  void setKeepAliveIntervalMs(uint32_t) override {}
  void setTcpNoDelay(bool, LogBase&) override {}
  bool connect(_clsTcp&, SocketParams&, LogBase& log) override {
    log.logError("A borrowed SSH connection is connected by its Ssh object.");
    return false;
  }
  bool sendDisconnect(SocketParams&, LogBase&) override { return true; }
  void endConnection(uint32_t, LogBase&) override {}

 protected:
  SshClient* lockClient() override {
    m_ssh->enterCriticalSection();
    return m_ssh->client();
  }
  void unlockClient() override { m_ssh->leaveCriticalSection(); }

 private:
  ClsSsh* m_ssh;
};

// The seam hands the caller a transport that already holds its reference.
SshTransport* makeTransport() {
  SshTransport* t = new (std::nothrow) OwnTransport();
  if (t) t->incRefCount();
  return t;
}

SshTransport* borrowTransport(ClsBase* owner, LogBase& log) {
  auto* ssh = dynamic_cast<ClsSsh*>(owner);
  if (!ssh) {
    log.logError("The argument must be an Ssh object.");
    return nullptr;
  }
  SshTransport* t = lendSshTransport(ssh, log);
  // The borrower reads channel data and its extended data apart.
  if (t) ssh->put_StderrToStdout(false);
  return t;
}

}  // namespace

SshTransport* lendSshTransport(ClsSsh* ssh, LogBase& log) {
  CritSecExitor lock(ssh);
  if (!ssh->client() || !ssh->client()->isConnected()) {
    log.logError("No SSH transport exists (the SSH object was not connected to an SSH server).");
    return nullptr;
  }
  SshTransport* t = new (std::nothrow) BorrowedTransport(ssh);
  if (!t) return nullptr;
  t->incRefCount();
  return t;
}

void registerSshTransport() {
  SshTransport::registerFactory(&makeTransport);
  SshTransport::registerBorrowFactory(&borrowTransport);
}

}  // namespace varnok
