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
#include "core/xstring.h"
#include "ssh/ssh_client.h"

namespace varnok {

class ClsSshKey;

class ClsSshTunnel : public ClsBase {
 public:
  static ClsSshTunnel* createNewCls();
  ClsSshTunnel();
  ~ClsSshTunnel() override;

  int get_AuthFailReason();
  int get_ConnectTimeoutMs();
  void put_ConnectTimeoutMs(int v);
  void get_DestHostname(XString& out);
  void put_DestHostname(XString& v);
  int get_DestPort();
  bool get_DynamicPortForwarding();
  void put_DynamicPortForwarding(bool v);
  void get_SocksUsername(XString& out);
  void put_SocksUsername(XString& v);
  void get_SocksPassword(XString& out);
  void put_SocksPassword(XString& v);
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
  bool AuthenticatePw(XString& login, XString& password);
  bool AuthenticatePk(XString& username, ClsSshKey* key);
  bool BeginAccepting(int listenPort);
  bool StopAccepting(bool waitForThread);
  bool CloseTunnel(bool waitForThreads);
  bool DisconnectAllClients(bool waitForThreads);
  bool IsSshConnected();
  bool StartKeyboardAuth(XString& login, XString& out);
  bool ContinueKeyboardAuth(XString& response, XString& out);
  // Wait for parts not built yet (fail with the reason).
  bool GetCurrentState(XString& out);
  bool ConnectThroughSsh(ClsBase* ssh, XString& hostname, int port);
  bool AuthenticatePwPk(XString& username, XString& password, ClsSshKey* key);

 private:
  struct Client {
    int fd = -1;
    uint32_t channel = 0;
    bool localEof = false;   // the local side shut its write half
    bool remoteEof = false;  // the channel's EOF was passed on
  };
  void forwardLoop();
  void acceptNew();
  bool pumpClient(Client& c);
  void dropClient(Client& c);
  void stopThread();

  std::unique_ptr<SshClient> m_client;
  std::mutex m_sshLock;  // serialises the forwarding thread and the methods
  SshConnectSettings m_settings;
  int m_authFailReason = 0;
  std::string m_destHost;
  int m_destPort = 0;
  bool m_dynamic = false;
  std::string m_socksUser, m_socksPassword;
  std::string m_bindIp;
  XString m_hostKeyFingerprint;
  int m_listenFd = -1;
  int m_listenPort = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_dropClients{false};
  std::vector<Client> m_clients;  // owned by the forwarding thread
};

}  // namespace varnok
