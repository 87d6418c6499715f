#include "ssh/cls_ssh_tunnel.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/data_buffer_view.h"
#include "core/log_base.h"
#include "crypto/secure_wipe.h"
#include "data/cls_secure_string.h"
#include "net/byte_stream.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "ssh/cls_ssh.h"
#include "ssh/cls_ssh_key.h"
#include "ssh/ssh_connect.h"
#include "ssh/ssh_session_owner.h"
#include "ssh/ssh_socks_server.h"
#include "ssh/ssh_wire_io.h"
#include "platform/ticks.h"

namespace varnok {

namespace {

constexpr size_t kReadPiece = 32768;
// How long a close waits for the peer's end of the TCP connection (0 would
// mean the socket layer's 30 s).
constexpr uint32_t kCloseDrainMs = 20;
constexpr uint32_t kKeepAliveIgnoreMs = 20000;
constexpr int kSocksWaitMs = 5000;


// An attribute of the state XML: name="value", the value escaped.
void attr(std::string& out, const char* name, const std::string& value) {
  out += ' ';
  out += name;
  out += "=\"";
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  out += '"';
}
void attr(std::string& out, const char* name, uint64_t v) { attr(out, name, std::to_string(v)); }
void flag(std::string& out, const char* name, bool v) { attr(out, name, v ? "1" : "0"); }
std::string secondsAgo(uint64_t now, uint64_t then) {
  return then ? std::to_string((now - then) / 1000) : std::string("never");
}

// How long a local client may take none of the data waiting for it before
// it is dropped.
constexpr uint32_t kLocalSendWaitMs = 30000;

bool sendAll(Socket2& s, const void* p, size_t n, LogBase& log) {
  SocketParams sp(nullptr);
  uint32_t sent = 0;
  return s.sendBytes(static_cast<const unsigned char*>(p), uint32_t(n), 0x10000, kLocalSendWaitMs,
                     sent, sp, log);
}

// Reads exactly n bytes of a SOCKS request; bytes read beyond them go back
// to the socket's read-ahead.
bool readExactly(Socket2& s, uint8_t* p, size_t n, LogBase& log) {
  while (n) {
    DataBufferView& ahead = s.readAhead();
    if (ahead.getViewSize()) {
      const uint32_t k = std::min<uint32_t>(uint32_t(n), ahead.getViewSize());
      if (!ahead.takeNBytes(k, p)) return false;
      p += k;
      n -= k;
      continue;
    }
    DataBuffer got;
    SocketParams sp(nullptr);
    if (!s.receiveBytes(got, 4096, kSocksWaitMs, sp, log)) return false;
    ahead.appendDb(got);
  }
  return true;
}

}  // namespace

ClsSshTunnel* ClsSshTunnel::createNewCls() { return new (std::nothrow) ClsSshTunnel(); }

ClsSshTunnel::ClsSshTunnel() {
  m_classId = 37;
  m_tcpNoDelay = true;
  m_soRcvBuf = m_soSndBuf = 0;  // 0: not set, the system sizes the buffers
}

void ClsSshTunnel::logText(VarnokLog& log, XString& out) {
  StringBuffer sb;
  log.appendText(sb);
  out.setFromUtf8(sb.getString());
}

void ClsSshTunnel::resetLog(VarnokLog& log, XString& first) {
  StringBuffer sb;
  sb.append(first.getUtf8());
  sb.trimWhitespace();
  log.clearText(sb.getString());
}

void ClsSshTunnel::logPath(VarnokLog& log, XString& out) {
  StringBuffer sb;
  log.getLogFilePath(sb);
  out.setFromUtf8(sb.getString());
}

ClsSshTunnel::~ClsSshTunnel() {
  stopThread();
  if (m_client) m_client->close();
}

int ClsSshTunnel::get_AuthFailReason() { return m_authFailReason; }
void ClsSshTunnel::get_DestHostname(XString& out) { out.setFromUtf8(m_destHost.c_str()); }
void ClsSshTunnel::put_DestHostname(XString& v) { m_destHost = v.getUtf8(); }
int ClsSshTunnel::get_DestPort() { return m_destPort; }
bool ClsSshTunnel::get_DynamicPortForwarding() { return m_dynamic; }
void ClsSshTunnel::put_DynamicPortForwarding(bool v) { m_dynamic = v; }
void ClsSshTunnel::get_InboundSocksUsername(XString& out) { out.setFromUtf8(m_socksUser.c_str()); }
void ClsSshTunnel::put_InboundSocksUsername(XString& v) { m_socksUser = v.getUtf8(); }
void ClsSshTunnel::get_InboundSocksPassword(XString& out) { out.setFromUtf8(m_socksPassword.c_str()); }
void ClsSshTunnel::put_InboundSocksPassword(XString& v) {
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
  return connectTo("Connect", nullptr, nullptr, hostname, port);
}

bool ClsSshTunnel::ConnectThroughSsh(ClsBase* ssh, XString& hostname, int port) {
  auto* through = dynamic_cast<ClsSsh*>(ssh);
  if (!through) {
    CritSecExitor lock(this);
    LogContextExitor ctx(this, "ConnectThroughSsh");
    m_log.logError("The first argument must be an Ssh object.");
    logSuccessFailure(false);
    return false;
  }
  // The other object's transport is taken before this object's lock.
  SshLentTransport lent(through);
  return connectTo("ConnectThroughSsh", through, &lent, hostname, port);
}

bool ClsSshTunnel::connectTo(const char* method, ClsSsh* through, const SshLentTransport* lent,
                             XString& hostname, int port) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  stopThread();
  std::lock_guard<std::mutex> g(m_sshLock);
  m_authFailReason = 0;
  if (lent && !lent->usable(through, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  SshOwnerConnect c(m_settings, *this);
  c.lent = lent ? lent->get() : nullptr;
  c.idleMs = m_settings.idleTimeoutMs ? m_settings.idleTimeoutMs : 21600000;
  const bool ok = sshOwnerConnect(m_client, c, hostname.getUtf8(), port ? port : 22, m_log);
  m_hostKeyFingerprint.setFromUtf8(ok ? m_client->hostKeyFingerprint().c_str() : m_settings.expectedFingerprint.c_str());
  // Keep-alive IGNORE messages every 20 s, unless UncommonOptions turns them off.
  XString opts;
  get_UncommonOptions(opts);
  m_ignoreIntervalMs =
      opts.containsSubstringNoCaseUtf8("NoKeepAliveIgnoreMsg") ? 0 : kKeepAliveIgnoreMs;
  m_lastSendMs = platform::GetTickCount64();
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshTunnel::authenticatePassword(const char* method, const std::string& login,
                                        const std::string& password) {
  LogContextExitor ctx(this, method);
  std::lock_guard<std::mutex> g(m_sshLock);
  SocketParams sp(nullptr);
  m_authFailReason = 1;
  bool ok = m_client && m_client->isConnected();
  if (!ok) m_log.logError("Not connected to an SSH server.");
  if (ok) ok = m_client->authPassword(login, password, m_authFailReason, sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshTunnel::authenticateKey(const char* method, const std::string& login, ClsSshKey* key,
                                   const std::string* password) {
  LogContextExitor ctx(this, method);
  std::lock_guard<std::mutex> g(m_sshLock);
  SocketParams sp(nullptr);
  m_authFailReason = 1;
  bool ok = m_client && m_client->isConnected();
  if (!ok) m_log.logError("Not connected to an SSH server.");
  if (ok && !key) {
    m_authFailReason = 2;
    ok = false;
  }
  if (ok)
    ok = sshAuthenticateWithKey(*m_client, login, *key, m_authFailReason, sp, m_log, password);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshTunnel::refuseLogin(const char* method) {
  LogContextExitor ctx(this, method);
  m_authFailReason = 1;
  logSuccessFailure(false);
  return false;
}

ClsSshTunnel* ClsSshTunnel::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(37) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsSshTunnel*>(caller);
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
    m_listener = Socket2::createNewSocket2();
    SocketParams sp(nullptr);
    ok =
        m_listener && m_listener->bindAndListen(listenPort, 64, false, ip.c_str(), true, sp, m_log);
    if (ok) {
      m_listenPort = m_listener->tcp().boundPort();
      m_log.logDataInt("listenPort", m_listenPort);
      m_stop = false;
      m_acceptLog.clearText("Listen thread started");
      m_acceptLog.logDataInt("listenPort", m_listenPort);
      m_tunnelLog.clearText("SSH tunnel thread started");
      m_rcvByteCount = 0;
      m_sndByteCount = 0;
      m_thread = std::thread(&ClsSshTunnel::forwardLoop, this);
    } else {
      m_log.logError("Failed to listen on the local port.");
      if (m_listener) m_listener->decRefCount();
      m_listener = nullptr;
    }
  }
  logSuccessFailure(ok);
  return ok;
}

void ClsSshTunnel::stopThread() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listener) {
    LogNull quiet;
    m_listener->sockClose(kCloseDrainMs, quiet);
    m_listener->decRefCount();
  }
  m_listener = nullptr;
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
  SocketParams sp(nullptr);
  stopThread();
  std::lock_guard<std::mutex> g(m_sshLock);
  if (m_client) {
    m_client->sendDisconnect(sp, m_log);
    m_client->close();
  }
  logSuccessFailure(true);
  return true;
}

bool ClsSshTunnel::StartKeyboardAuth(XString& login, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "StartKeyboardAuth");
  std::lock_guard<std::mutex> g(m_sshLock);
  SocketParams sp(nullptr);
  std::string xml;
  const bool ok = m_client && m_client->kbdStart(login.getUtf8(), xml, sp, m_log);
  out.setFromUtf8(xml.c_str());
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshTunnel::ContinueKeyboardAuth(XString& response, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ContinueKeyboardAuth");
  std::lock_guard<std::mutex> g(m_sshLock);
  SocketParams sp(nullptr);
  std::string xml;
  const bool ok = m_client && m_client->kbdContinue({response.getUtf8()}, xml, sp, m_log);
  out.setFromUtf8(xml.c_str());
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshTunnel::GetCurrentState(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetCurrentState");
  std::string x = "<CurrentState><tunnelManager ";
  attr(x, "rcvByteCount", m_rcvByteCount.load());
  attr(x, "sndByteCount", m_sndByteCount.load());
  flag(x, "threadRunning", m_thread.joinable() && !m_stop);
  flag(x, "dynamicPortForwarding", m_dynamic);
  if (!m_dynamic) {
    attr(x, "staticDestHost", m_destHost);
    attr(x, "staticDestPort", uint64_t(m_destPort < 0 ? 0 : m_destPort));
  }
  x += '>';
  {
    std::lock_guard<std::mutex> g(m_sshLock);
    if (!m_client || !m_client->isConnected()) {
      x += "<sshTransport />";
    } else {
      std::string open, closed;
      int numOpen = 0, numClosed = 0;
      for (const auto& [num, c] : m_client->channels()) {
        std::string e = "<channel";
        attr(e, "num", num);
        flag(e, "receivedEof", c->eofReceived);
        flag(e, "receivedClose", c->closeReceived);
        flag(e, "sentEof", c->eofSent);
        flag(e, "sentClose", c->closeSent);
        flag(e, "receivedExitStatus", c->exitStatusReceived);
        attr(e, "exitStatus", std::to_string(c->exitStatus));
        attr(e, "channelType", c->type.substr(0, 120));
        attr(e, "svrChannelNum", c->remote);
        attr(e, "serverMaxPacketSize", c->remoteMaxPacket);
        attr(e, "clientWinSize", c->localWindow);
        attr(e, "serverWinSize", c->remoteWindow);
        if (!c->data.empty()) attr(e, "dataPickupSz", c->data.size());
        if (!c->ext.empty()) attr(e, "exDataPickupSz", c->ext.size());
        e += " />";
        if (c->closeReceived || c->closeSent) {
          closed += e;
          ++numClosed;
        } else {
          open += e;
          ++numOpen;
        }
      }
      auto list = [&x](const char* name, int n, const std::string& items) {
        x += '<';
        x += name;
        attr(x, "count", uint64_t(n));
        if (n) x += ">" + items + "</" + name + ">";
        else x += " />";
      };
      list("openChannels", numOpen, open);
      list("closedChannels", numClosed, closed);
    }
  }
  x += "</tunnelManager>";
  {
    std::lock_guard<std::mutex> g(m_clientsLock);
    const uint64_t now = platform::GetTickCount64();
    x += "<clients";
    attr(x, "count", m_clients.size());
    x += '>';
    for (const Client& c : m_clients) {
      x += "<client";
      attr(x, "destIp", c.destHost);
      attr(x, "destPort", uint64_t(c.destPort < 0 ? 0 : c.destPort));
      attr(x, "sshChannelNum", c.channel);
      flag(x, "sentClose", false);
      flag(x, "receivedClose", false);
      flag(x, "receivedEof", c.remoteEof);
      flag(x, "threadRunning", true);
      flag(x, "hasPendingToServer", false);
      flag(x, "hasPendingToClient", false);
      attr(x, "numSecondsOld", (now - c.createdMs) / 1000);
      attr(x, "rcvNumSecAgo", secondsAgo(now, c.lastRcvMs));
      attr(x, "sndNumSecAgo", secondsAgo(now, c.lastSndMs));
      attr(x, "rcvByteCount", c.rcvBytes);
      attr(x, "sndByteCount", c.sndBytes);
      x += " />";
    }
    x += "</clients>";
  }
  x += "</CurrentState>";
  out.setFromUtf8(x.c_str());
  logSuccessFailure(true);
  return true;
}

bool ClsSshTunnel::IsSshConnected() {
  std::lock_guard<std::mutex> g(m_sshLock);
  return m_client && m_client->isConnected();
}

// ---------------------------------------------------------------- forwarding

void ClsSshTunnel::acceptNew() {
  LogNull quiet;
  while (m_listener->streamReadable(quiet)) {
    SocketParams sp(nullptr);
    Socket2* sock = m_listener->acceptNextConnectionHB(0, sp, quiet);
    if (!sock) return;
    if (m_tcpNoDelay) sock->setTcpNoDelay(true, quiet);
    // The local side's half-close becomes the channel's EOF; the way back stays open.
    sock->tcp().m_keepOpenAfterPeerEof = true;
    m_acceptLog.logInfo("Accepted new client connection.");
    std::string host = m_destHost;
    int port = m_destPort;
    SocksRequest req;
    auto rd = [sock, &quiet](uint8_t* p, size_t n) { return readExactly(*sock, p, n, quiet); };
    auto wr = [sock, &quiet](const uint8_t* p, size_t n) { return sendAll(*sock, p, n, quiet); };
    if (m_dynamic) {
      if (!socksReadRequest(rd, wr, m_socksUser, m_socksPassword, req)) {
        m_tunnelLog.logError("Unsuccessful SOCKS5 handshake.");
        sock->sockClose(kCloseDrainMs, quiet);
        sock->decRefCount();
        continue;
      }
      host = req.host;
      port = req.port;
    }
    SshWriter extra;
    extra.str(host).u32(uint32_t(port)).str("127.0.0.1").u32(0);
    int code = 0;
    std::string reason;
    uint32_t ch;
    {
      std::lock_guard<std::mutex> g(m_sshLock);
      ch = m_client->openChannel("direct-tcpip", extra.b, 32768, code, reason, sp, quiet);
      // Set before the channel's first data is read: the open returns on its
      // confirmation.
      if (ch) m_client->channel(ch)->windowOnTake = true;
    }
    // The SOCKS reply waits for the channel's answer.
    if (m_dynamic) socksReply(wr, req, ch != 0);
    m_tunnelLog.logData("destIP", host.c_str());
    m_tunnelLog.logDataInt("destPort", port);
    if (!ch) {
      m_tunnelLog.logError("failed to open direct-tcp SSH channel");
      sock->sockClose(kCloseDrainMs, quiet);
      sock->decRefCount();
      continue;
    }
    m_tunnelLog.logInfo("Opened new SSH channel.");
    Client c;
    c.sock = sock;
    c.channel = ch;
    c.destHost = host;
    c.destPort = port;
    c.createdMs = platform::GetTickCount64();
    std::lock_guard<std::mutex> g(m_clientsLock);
    m_clients.push_back(std::move(c));
    m_tunnelLog.logDataInt("numClients", int(m_clients.size()));
  }
}

void ClsSshTunnel::closeLocal(Client& c) {
  if (!c.sock) return;
  LogNull quiet;
  c.sock->sockClose(kCloseDrainMs, quiet);
  c.sock->decRefCount();
  c.sock = nullptr;
}

void ClsSshTunnel::dropClient(Client& c) {
  SocketParams sp(nullptr);
  closeLocal(c);
  std::lock_guard<std::mutex> g(m_sshLock);
  LogNull quiet;
  if (SshChannel* ch = m_client->channel(c.channel); ch && !ch->closeSent)
    m_client->channelSendClose(c.channel, sp, quiet);
  m_client->releaseChannel(c.channel);
}

// Passes what the channel holds to the local side; false once the client is done.
bool ClsSshTunnel::pumpClient(Client& c) {
  SocketParams sp(nullptr);
  LogNull quiet;
  SshChannel* ch = m_client->channel(c.channel);
  if (!ch || !c.sock) return false;
  if (!ch->data.empty() && !passToLocal(c, *ch)) return false;
  ch->ext.clear();
  if (ch->data.empty() && ch->eofReceived && !c.remoteEof) {
    c.sock->tcp().sendFinOnly(quiet);
    c.remoteEof = true;
  }
  if (c.localEof && c.remoteEof && !ch->closeSent) m_client->channelSendClose(c.channel, sp, quiet);
  return !(ch->closeReceived && ch->data.empty());
}

// Sends the local side as much of the channel's data as its socket takes now,
// so a client that does not read holds up no other; the rest stays in the
// channel, whose window is granted back only as data is passed on. False
// when the socket failed or took nothing for kLocalSendWaitMs.
bool ClsSshTunnel::passToLocal(Client& c, SshChannel& ch) {
  SocketParams sp(nullptr);
  LogNull quiet;
  uint32_t sent = 0;
  const bool all = c.sock->sendBytes(reinterpret_cast<const unsigned char*>(ch.data.data()),
                                     uint32_t(ch.data.size()), 0x10000, kPollOnce, sent, sp, quiet);
  if (!all && !sp.m_timedOut) return false;
  const uint64_t now = platform::GetTickCount64();
  if (sent) {
    m_rcvByteCount += sent;
    {
      std::lock_guard<std::mutex> g(m_clientsLock);
      c.sndBytes += sent;
      c.lastSndMs = now;
    }
    SocketParams grant(nullptr);
    m_client->dropChannelData(c.channel, sent, grant, quiet);
  }
  if (all) c.stalledSinceMs = 0;
  else if (sent || !c.stalledSinceMs) c.stalledSinceMs = now;
  return all || now - c.stalledSinceMs < kLocalSendWaitMs;
}

// How much the channel takes from the local side now without a wait for its
// window; 0 while the window is shut or the channel is closing.
uint32_t ClsSshTunnel::sendRoom(const Client& c) {
  const SshChannel* ch = m_client->channel(c.channel);
  if (!ch || !ch->openConfirmed || ch->closeSent || ch->closeReceived) return 0;
  return uint32_t(std::min<uint64_t>(ch->remoteWindow, kReadPiece));
}

// What a local client sent, as much as its channel's window takes, up to a
// few pieces per wake-up so one busy client cannot starve the rest; its end
// becomes the channel's EOF.
void ClsSshTunnel::readLocal(Client& c, DataBuffer& buf) {
  LogNull quiet;
  for (int piece = 0; piece < 8 && !c.localEof; ++piece) {
    uint32_t room;
    {
      std::lock_guard<std::mutex> g(m_sshLock);
      room = sendRoom(c);
    }
    if (!room) return;
    buf.clear();
    SocketParams sp(nullptr);
    const bool got = c.sock->streamReceive(buf, room, kPollOnce, sp, quiet);
    if (!got && sp.m_timedOut && !sp.m_connectionClosed && !sp.m_fatalError) return;
    // The read-ahead can hold more than the window takes: the rest goes back.
    if (got && buf.getSize() > room) {
      c.sock->readAhead().append(buf.getData() + room, buf.getSize() - room);
      buf.setSize(room);
    }
    std::lock_guard<std::mutex> g(m_sshLock);
    if (got && buf.getSize()) {
      if (!m_client->channelSend(c.channel, buf.getData(), buf.getSize(), sp, quiet))
        m_tunnelLog.logError("Failed to send data through the SSH tunnel.");
      m_sndByteCount += buf.getSize();
      std::lock_guard<std::mutex> cg(m_clientsLock);
      c.rcvBytes += buf.getSize();
      c.lastRcvMs = platform::GetTickCount64();
      continue;
    }
    if (got) continue;
    // Half-close: the local side's end becomes the channel's EOF.
    c.localEof = true;
    m_client->channelSendEof(c.channel, sp, quiet);
  }
}

void ClsSshTunnel::forwardLoop() {
  DataBuffer buf;
  LogNull quiet;
  std::vector<ByteStream*> streams;
  std::unique_ptr<bool[]> ready, forWrite;
  while (!m_stop) {
    // The loop's own block, fresh each round (no caller waits on it).
    SocketParams sp(nullptr);
    if (m_dropClients) {
      for (Client& c : m_clients) dropClient(c);
      std::lock_guard<std::mutex> g(m_clientsLock);
      m_clients.clear();
      m_dropClients = false;
    }
    bool connected;
    {
      std::lock_guard<std::mutex> g(m_sshLock);
      connected = m_client->isConnected();
      // Whole packets already received, and what the socket holds, first.
      for (int n = 0; connected && n < 256 && m_client->waitForAnyChannel(0, sp, quiet) > 0; ++n) {
      }
      if (connected && m_ignoreIntervalMs && platform::GetTickCount64() - m_lastSendMs >= m_ignoreIntervalMs) {
        m_client->sendIgnore(sp, quiet);
        m_lastSendMs = platform::GetTickCount64();
      }
      connected = m_client->isConnected();
      if (!connected) {
        std::lock_guard<std::mutex> cg(m_clientsLock);
        if (!m_clients.empty()) m_tunnelLog.logInfo("Socket connection with SSH server closed");
        for (Client& c : m_clients) closeLocal(c);
        m_clients.clear();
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
        std::lock_guard<std::mutex> g(m_clientsLock);
        m_clients.erase(m_clients.begin() + long(i));
      }
    }
    // One wait over every client, the listener and the SSH connection: a
    // client's input while its channel has window, and room on its socket
    // while data waits for it (entries after the SSH connection's).
    streams.clear();
    {
      std::lock_guard<std::mutex> g(m_sshLock);
      for (const Client& c : m_clients) streams.push_back(!c.localEof && sendRoom(c) ? c.sock : nullptr);
      streams.push_back(m_listener);
      streams.push_back(connected ? m_client->socket() : nullptr);
      for (const Client& c : m_clients)
        if (const SshChannel* ch = m_client->channel(c.channel); ch && !ch->data.empty())
          streams.push_back(c.sock);
    }
    const size_t polled = m_clients.size();
    ready.reset(new bool[streams.size()]());
    forWrite.reset(new bool[streams.size()]());
    std::fill(forWrite.get() + polled + 2, forWrite.get() + streams.size(), true);
    waitStreams(streams.data(), forWrite.get(), streams.size(), ready.get(), 20, sp, quiet);
    if (ready[polled]) acceptNew();
    for (size_t i = 0; i < polled; ++i)
      if (ready[i] && !m_clients[i].localEof && m_clients[i].sock) readLocal(m_clients[i], buf);
    if (!connected) usleep(20000);
  }
  for (Client& c : m_clients) dropClient(c);
  {
    std::lock_guard<std::mutex> g(m_clientsLock);
    m_clients.clear();
  }
  m_tunnelLog.logInfo("closed all client connections.");
  m_tunnelLog.logInfo("exiting tunnel manager thread...");
  m_acceptLog.logInfo("Background listen thread stopping... (3)");
}

}  // namespace varnok
