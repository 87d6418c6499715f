#include "ssh/cls_ssh_tunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/secure_wipe.h"
#include "ssh/cls_ssh_key.h"
#include "ssh/ssh_socks_server.h"
#include "ssh/ssh_wire_io.h"

namespace varnok {

namespace {

constexpr size_t kReadPiece = 32768;
constexpr int kSocksWaitMs = 5000;

bool sendAllFd(int fd, const char* p, size_t n) {
  while (n) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

}  // namespace

ClsSshTunnel* ClsSshTunnel::createNewCls() { return new (std::nothrow) ClsSshTunnel(); }

ClsSshTunnel::ClsSshTunnel() = default;

ClsSshTunnel::~ClsSshTunnel() {
  stopThread();
  if (m_client) m_client->close();
}

int ClsSshTunnel::get_AuthFailReason() { return m_authFailReason; }
int ClsSshTunnel::get_ConnectTimeoutMs() { return int(m_settings.connectTimeoutMs); }
void ClsSshTunnel::put_ConnectTimeoutMs(int v) { m_settings.connectTimeoutMs = v < 0 ? 0 : uint32_t(v); }
void ClsSshTunnel::get_DestHostname(XString& out) { out.setFromUtf8(m_destHost.c_str()); }
void ClsSshTunnel::put_DestHostname(XString& v) { m_destHost = v.getUtf8(); }
int ClsSshTunnel::get_DestPort() { return m_destPort; }
bool ClsSshTunnel::get_DynamicPortForwarding() { return m_dynamic; }
void ClsSshTunnel::put_DynamicPortForwarding(bool v) { m_dynamic = v; }
void ClsSshTunnel::get_SocksUsername(XString& out) { out.setFromUtf8(m_socksUser.c_str()); }
void ClsSshTunnel::put_SocksUsername(XString& v) { m_socksUser = v.getUtf8(); }
void ClsSshTunnel::get_SocksPassword(XString& out) { out.setFromUtf8(m_socksPassword.c_str()); }
void ClsSshTunnel::put_SocksPassword(XString& v) {
  secureWipe(m_socksPassword.data(), m_socksPassword.size());
  m_socksPassword = v.getUtf8();
}
void ClsSshTunnel::put_DestPort(int v) { m_destPort = v; }
void ClsSshTunnel::get_HostKeyFingerprint(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_hostKeyFingerprint.getUtf8());
}
void ClsSshTunnel::put_HostKeyFingerprint(XString& v) {
  CritSecExitor lock(this);
  m_hostKeyFingerprint.setFromUtf8(v.getUtf8());
  m_settings.expectedFingerprint = v.getUtf8();
}
int ClsSshTunnel::get_IdleTimeoutMs() { return int(m_settings.idleTimeoutMs); }
void ClsSshTunnel::put_IdleTimeoutMs(int v) { m_settings.idleTimeoutMs = v < 0 ? 0 : uint32_t(v); }
bool ClsSshTunnel::get_IsAccepting() { return m_thread.joinable() && !m_stop; }
void ClsSshTunnel::get_ListenBindIpAddress(XString& out) { out.setFromUtf8(m_bindIp.c_str()); }
void ClsSshTunnel::put_ListenBindIpAddress(XString& v) { m_bindIp = v.getUtf8(); }
int ClsSshTunnel::get_ListenPort() { return m_listenPort; }

bool ClsSshTunnel::Connect(XString& hostname, int port) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Connect");
  stopThread();
  std::lock_guard<std::mutex> g(m_sshLock);
  m_client = std::make_unique<SshClient>();
  m_authFailReason = 0;
  const bool ok = m_client->connect(hostname.getUtf8(), port ? port : 22, m_settings, m_log);
  m_hostKeyFingerprint.setFromUtf8(ok ? m_client->hostKeyFingerprint().c_str() : m_settings.expectedFingerprint.c_str());
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshTunnel::AuthenticatePw(XString& login, XString& password) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AuthenticatePw");
  std::lock_guard<std::mutex> g(m_sshLock);
  m_authFailReason = 1;
  bool ok = m_client && m_client->isConnected();
  if (!ok) m_log.logError("Not connected to an SSH server.");
  if (ok) {
    std::string pw = password.getUtf8();
    ok = m_client->authPassword(login.getUtf8(), pw, m_authFailReason, m_log);
    secureWipe(pw.data(), pw.size());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshTunnel::AuthenticatePk(XString& username, ClsSshKey* key) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AuthenticatePk");
  std::lock_guard<std::mutex> g(m_sshLock);
  m_authFailReason = 1;
  bool ok = m_client && m_client->isConnected() && key;
  if (!ok) m_log.logError("Not connected to an SSH server.");
  if (ok) ok = sshAuthenticateWithKey(*m_client, username.getUtf8(), *key, m_authFailReason, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshTunnel::BeginAccepting(int listenPort) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "BeginAccepting");
  stopThread();
  bool ok = m_client && m_client->authenticated();
  if (!ok) m_log.logError("The SSH connection is not authenticated.");
  if (ok && !m_dynamic && (m_destHost.empty() || m_destPort <= 0)) {
    m_log.logError("DestHostname and DestPort must be set.");
    ok = false;
  }
  if (ok) {
    // An empty bind address listens on the loopback interface only.
    const std::string ip = m_bindIp.empty() ? "127.0.0.1" : m_bindIp;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(listenPort));
    ok = inet_pton(AF_INET, ip.c_str(), &a.sin_addr) == 1;
    m_listenFd = ok ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    int one = 1;
    if (m_listenFd >= 0) setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ok = m_listenFd >= 0 && ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
         ::listen(m_listenFd, 64) == 0;
    if (ok) {
      socklen_t len = sizeof a;
      getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&a), &len);
      m_listenPort = ntohs(a.sin_port);
      m_log.logDataInt("listenPort", m_listenPort);
      m_stop = false;
      m_thread = std::thread(&ClsSshTunnel::forwardLoop, this);
    } else {
      m_log.logError("Failed to listen on the local port.");
      if (m_listenFd >= 0) ::close(m_listenFd);
      m_listenFd = -1;
    }
  }
  logSuccessFailure(ok);
  return ok;
}

void ClsSshTunnel::stopThread() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listenFd >= 0) ::close(m_listenFd);
  m_listenFd = -1;
}

bool ClsSshTunnel::StopAccepting(bool) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "StopAccepting");
  stopThread();
  logSuccessFailure(true);
  return true;
}

bool ClsSshTunnel::DisconnectAllClients(bool waitForThreads) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DisconnectAllClients");
  m_dropClients = true;
  for (int i = 0; waitForThreads && m_dropClients && m_thread.joinable() && i < 200; ++i) usleep(10000);
  logSuccessFailure(true);
  return true;
}

bool ClsSshTunnel::CloseTunnel(bool) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CloseTunnel");
  stopThread();
  std::lock_guard<std::mutex> g(m_sshLock);
  if (m_client) {
    m_client->sendDisconnect(m_log);
    m_client->close();
  }
  logSuccessFailure(true);
  return true;
}

bool ClsSshTunnel::StartKeyboardAuth(XString& login, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "StartKeyboardAuth");
  std::lock_guard<std::mutex> g(m_sshLock);
  std::string xml;
  const bool ok = m_client && m_client->kbdStart(login.getUtf8(), xml, m_log);
  out.setFromUtf8(xml.c_str());
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshTunnel::ContinueKeyboardAuth(XString& response, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ContinueKeyboardAuth");
  std::lock_guard<std::mutex> g(m_sshLock);
  std::string xml;
  const bool ok = m_client && m_client->kbdContinue({response.getUtf8()}, xml, m_log);
  out.setFromUtf8(xml.c_str());
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshTunnel::GetCurrentState(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetCurrentState");
  out.clear();
  m_log.logError("The tunnel state XML is not built yet.");
  logSuccessFailure(false);
  return false;
}

bool ClsSshTunnel::ConnectThroughSsh(ClsBase*, XString&, int) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConnectThroughSsh");
  m_log.logError("SSH inside an SSH channel is not built yet.");
  logSuccessFailure(false);
  return false;
}

bool ClsSshTunnel::AuthenticatePwPk(XString&, XString&, ClsSshKey*) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AuthenticatePwPk");
  m_log.logError("Password-and-key authentication is not built yet.");
  logSuccessFailure(false);
  return false;
}

bool ClsSshTunnel::IsSshConnected() {
  std::lock_guard<std::mutex> g(m_sshLock);
  return m_client && m_client->isConnected();
}

// ---------------------------------------------------------------- forwarding

void ClsSshTunnel::acceptNew() {
  pollfd pf{m_listenFd, POLLIN, 0};
  while (::poll(&pf, 1, 0) == 1) {
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string host = m_destHost;
    int port = m_destPort;
    SocksRequest req;
    auto rd = [fd](uint8_t* p, size_t n) {
      while (n) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, kSocksWaitMs) != 1) return false;
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
      }
      return true;
    };
    auto wr = [fd](const uint8_t* p, size_t n) { return sendAllFd(fd, reinterpret_cast<const char*>(p), n); };
    if (m_dynamic) {
      if (!socksReadRequest(rd, wr, m_socksUser, m_socksPassword, req)) {
        ::close(fd);
        continue;
      }
      host = req.host;
      port = req.port;
    }
    SshWriter extra;
    extra.str(host).u32(uint32_t(port)).str("127.0.0.1").u32(0);
    int code = 0;
    std::string reason;
    LogNull quiet;
    uint32_t ch;
    {
      std::lock_guard<std::mutex> g(m_sshLock);
      ch = m_client->openChannel("direct-tcpip", extra.b, 32768, code, reason, quiet);
    }
    // The SOCKS reply waits for the channel's answer.
    if (m_dynamic) socksReply(wr, req, ch != 0);
    if (!ch) {
      ::close(fd);
      continue;
    }
    Client c;
    c.fd = fd;
    c.channel = ch;
    m_clients.push_back(c);
  }
}

void ClsSshTunnel::dropClient(Client& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
  std::lock_guard<std::mutex> g(m_sshLock);
  LogNull quiet;
  if (SshChannel* ch = m_client->channel(c.channel); ch && !ch->closeSent) m_client->channelSendClose(c.channel, quiet);
  m_client->releaseChannel(c.channel);
}

// Passes what the channel holds to the local side; false once the client is done.
bool ClsSshTunnel::pumpClient(Client& c) {
  LogNull quiet;
  SshChannel* ch = m_client->channel(c.channel);
  if (!ch) return false;
  if (!ch->data.empty()) {
    if (!sendAllFd(c.fd, ch->data.data(), ch->data.size())) return false;
    ch->data.clear();
    m_client->consumeClientWindow(c.channel, quiet);
  }
  ch->ext.clear();
  if (ch->eofReceived && !c.remoteEof) {
    ::shutdown(c.fd, SHUT_WR);
    c.remoteEof = true;
  }
  if (c.localEof && c.remoteEof && !ch->closeSent) m_client->channelSendClose(c.channel, quiet);
  return !ch->closeReceived;
}

void ClsSshTunnel::forwardLoop() {
  std::vector<char> buf(kReadPiece);
  LogNull quiet;
  while (!m_stop) {
    if (m_dropClients) {
      for (Client& c : m_clients) dropClient(c);
      m_clients.clear();
      m_dropClients = false;
    }
    // One wait over the listener, every client and the SSH connection.
    std::vector<pollfd> fds;
    for (const Client& c : m_clients) fds.push_back({c.fd, short(c.localEof ? 0 : POLLIN), 0});
    fds.push_back({m_listenFd, POLLIN, 0});
    fds.push_back({m_client->socketFd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 20);
    const size_t polled = m_clients.size();
    if (fds[polled].revents & POLLIN) acceptNew();
    for (size_t i = 0; i < polled; ++i) {
      Client& c = m_clients[i];
      if (c.localEof || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Up to a few pieces per wake-up, so one busy client cannot starve the rest.
      for (int piece = 0; piece < 8; ++piece) {
        const ssize_t k = ::recv(c.fd, buf.data(), buf.size(), piece ? MSG_DONTWAIT : 0);
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        std::lock_guard<std::mutex> g(m_sshLock);
        if (k > 0) {
          m_client->channelSend(c.channel, reinterpret_cast<const uint8_t*>(buf.data()), size_t(k), quiet);
          continue;
        }
        // Half-close: the local side's end becomes the channel's EOF.
        c.localEof = true;
        m_client->channelSendEof(c.channel, quiet);
        break;
      }
    }
    {
      std::lock_guard<std::mutex> g(m_sshLock);
      if (!m_client->isConnected()) {
        for (Client& c : m_clients) {
          if (c.fd >= 0) ::close(c.fd);
          c.fd = -1;
        }
        m_clients.clear();
      } else {
        // Everything that has arrived, without waiting.
        for (int n = 0; n < 256 && m_client->waitForAnyChannel(0, quiet) > 0; ++n) {
        }
      }
    }
    for (size_t i = m_clients.size(); i-- > 0;) {
      bool alive;
      {
        std::lock_guard<std::mutex> g(m_sshLock);
        alive = pumpClient(m_clients[i]);
      }
      if (!alive) {
        dropClient(m_clients[i]);
        m_clients.erase(m_clients.begin() + long(i));
      }
    }
    if (!m_client->isConnected()) usleep(20000);
  }
  for (Client& c : m_clients) dropClient(c);
  m_clients.clear();
}

}  // namespace varnok
