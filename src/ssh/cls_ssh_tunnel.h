// The SSH tunnel object behind the Python type SshTunnel: one SSH
// connection, a listening socket on the local side, and a forwarding thread
// that carries every accepted connection through a direct-tcpip channel to
// DestHostname:DestPort.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cls_base.h"
#include "core/varnok_log.h"
#include "net/tcp_settings.h"
#include "core/xstring.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_login_members.h"

namespace varnok {

class DataBuffer;
class Socket2;
class SshLentTransport;
class SshTransport;

class ClsSshKey;
class ClsSecureString;
class ClsSsh;
class ClsTask;

// The connection settings of the mix-in (proxies, socket options, connect
// time-out) apply to the connection to the SSH server.
class ClsSshTunnel : public _clsTcp, public SshLoginMembers<ClsSshTunnel> {
 public:
  static ClsSshTunnel* createNewCls();
  ClsSshTunnel();
  ~ClsSshTunnel() override;

  int get_AuthFailReason();
  void get_DestHostname(XString& out);
  void put_DestHostname(XString& v);
  int get_DestPort();
  bool get_DynamicPortForwarding();
  void put_DynamicPortForwarding(bool v);
  // The credentials SOCKS clients of dynamic forwarding must present.
  void get_InboundSocksUsername(XString& out);
  void put_InboundSocksUsername(XString& v);
  void get_InboundSocksPassword(XString& out);
  void put_InboundSocksPassword(XString& v);
  // Kept and returned; the tunnel does not use them.
  void get_OutboundBindIpAddress(XString& out) { out.setFromUtf8(m_outboundBindIp.c_str()); }
  void put_OutboundBindIpAddress(XString& v) { m_outboundBindIp = v.getUtf8(); }
  int get_OutboundBindPort() { return m_outboundBindPort; }
  void put_OutboundBindPort(int v) { m_outboundBindPort = v; }
  // The listener's and the forwarding thread's line logs.
  void get_AcceptLog(XString& out) { logText(m_acceptLog, out); }
  void put_AcceptLog(XString& v) { resetLog(m_acceptLog, v); }
  void get_AcceptLogPath(XString& out) { logPath(m_acceptLog, out); }
  void put_AcceptLogPath(XString& v) { m_acceptLog.setLogFilePath(v.getUtf8()); }
  bool get_KeepAcceptLog() { return m_keepAcceptLog; }
  void put_KeepAcceptLog(bool v) {
    m_keepAcceptLog = v;
    m_acceptLog.setKeepText(v);
  }
  void get_TunnelLog(XString& out) { logText(m_tunnelLog, out); }
  void put_TunnelLog(XString& v) { resetLog(m_tunnelLog, v); }
  void get_TunnelLogPath(XString& out) { logPath(m_tunnelLog, out); }
  void put_TunnelLogPath(XString& v) { m_tunnelLog.setLogFilePath(v.getUtf8()); }
  bool get_KeepTunnelLog() { return m_keepTunnelLog; }
  void put_KeepTunnelLog(bool v) {
    m_keepTunnelLog = v;
    m_tunnelLog.setKeepText(v);
  }
  void put_DestPort(int v);
  void get_HostKeyFingerprint(XString& out);
  void put_HostKeyFingerprint(XString& v);
  int get_IdleTimeoutMs();
  void put_IdleTimeoutMs(int v);
  bool get_IsAccepting();
  void get_ListenBindIpAddress(XString& out);
  void put_ListenBindIpAddress(XString& v);
  int get_ListenPort();

  bool Connect(XString& hostname, int port);
  bool BeginAccepting(int listenPort);
  bool StopAccepting(bool waitForThread);
  bool CloseTunnel(bool waitForThreads);
  bool DisconnectAllClients(bool waitForThreads);
  bool IsSshConnected();
  bool StartKeyboardAuth(XString& login, XString& out);
  bool ContinueKeyboardAuth(XString& response, XString& out);
  bool GetCurrentState(XString& out);
  ClsSshTunnel* LoadTaskCaller(ClsTask* task);
  // Connects inside a channel of an Ssh object's connection.
  bool ConnectThroughSsh(ClsBase* ssh, XString& hostname, int port);

 private:
  bool connectTo(const char* method, ClsSsh* through, const SshLentTransport* lent,
                 XString& hostname, int port);
  friend class SshLoginMembers<ClsSshTunnel>;
  LogBase& loginLog() { return m_log; }
  bool refuseLogin(const char* method);
  struct Client {
    Socket2* sock = nullptr;  // counted; the local side
    uint32_t channel = 0;
    bool localEof = false;   // the local side shut its write half
    bool remoteEof = false;  // the channel's EOF was passed on
    std::string destHost;
    int destPort = 0;
    uint64_t createdMs = 0, lastRcvMs = 0, lastSndMs = 0;  // 0: never
    uint64_t rcvBytes = 0, sndBytes = 0;                    // from and to the local client
    uint64_t stalledSinceMs = 0;  // data waits for the local side since; 0: none waits
  };
  static void logText(VarnokLog& log, XString& out);
  static void resetLog(VarnokLog& log, XString& first);
  static void logPath(VarnokLog& log, XString& out);
  bool authenticatePassword(const char* method, const std::string& login, const std::string& password);
  bool authenticateKey(const char* method, const std::string& login, ClsSshKey* key, const std::string* password);
  void forwardLoop();
  void acceptNew();
  bool pumpClient(Client& c);
  bool passToLocal(Client& c, SshChannel& ch);
  uint32_t sendRoom(const Client& c);
  void readLocal(Client& c, DataBuffer& buf);
  void closeLocal(Client& c);
  void dropClient(Client& c);
  void stopThread();

  std::unique_ptr<SshClient> m_client;
  std::mutex m_sshLock;  // serialises the forwarding thread and the methods
  SshConnectSettings m_settings;
  int m_authFailReason = 0;
  std::string m_destHost;
  int m_destPort = 0;
  bool m_dynamic = false;
  std::string m_socksUser, m_socksPassword;  // inbound SOCKS credentials
  std::string m_outboundBindIp;
  int m_outboundBindPort = 0;
  VarnokLog m_acceptLog, m_tunnelLog;
  bool m_keepAcceptLog = false, m_keepTunnelLog = false;
  std::atomic<uint64_t> m_rcvByteCount{0}, m_sndByteCount{0};  // from and to the SSH server
  std::mutex m_clientsLock;  // changes of m_clients and their counters; read by GetCurrentState
  std::string m_bindIp;
  XString m_hostKeyFingerprint;
  Socket2* m_listener = nullptr;    // counted; while accepting
  uint32_t m_ignoreIntervalMs = 0;  // keep-alive IGNORE messages; 0 for none
  uint64_t m_lastSendMs = 0;
  int m_listenPort = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_dropClients{false};
  std::vector<Client> m_clients;  // owned by the forwarding thread
};

}  // namespace varnok
