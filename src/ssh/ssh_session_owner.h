// The connect road shared by the public objects that own an SSH connection
// (Ssh, SFtp, SshTunnel): the connection through the socket layer or inside
// a channel of another Ssh object's connection, the owner's retries, the
// IGNORE that proves the connection, and the settings applied to the live
// connection. Each owner passes what its Part makes differ.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ssh/ssh_client.h"

namespace varnok {

class ClsSsh;
class LogBase;
class SshTransport;
class _clsTcp;

// A transport over another Ssh object's connection for SSH through SSH,
// taken under that object's lock alone (before the caller takes its own, so
// two objects connecting through each other never wait on each other): a
// counted reference the caller releases, or null when the object holds no
// connection (the caller then connects directly) or, with notLoggedIn set,
// a connection not yet authenticated (the caller fails).
SshTransport* sshLendForConnect(ClsSsh* through, bool& notLoggedIn);

// Holds a lent transport for the length of a connect.
class SshLentTransport {
 public:
  ~SshLentTransport();
  SshLentTransport(ClsSsh* through) : m_t(sshLendForConnect(through, m_notLoggedIn)) {}
  SshLentTransport(const SshLentTransport&) = delete;
  SshLentTransport& operator=(const SshLentTransport&) = delete;
  SshTransport* get() const { return m_t; }
  // False with the reason logged when the object is connected but not
  // logged in; true otherwise (with or without a transport).
  bool usable(ClsSsh* through, LogBase& log) const;

 private:
  bool m_notLoggedIn = false;
  SshTransport* m_t;
};

struct SshOwnerConnect {
  SshOwnerConnect(SshConnectSettings& s, _clsTcp& t) : settings(s), tcp(t) {}
  SshConnectSettings& settings;  // the owner's; a retry changes it for good
  _clsTcp& tcp;                  // connect time-out, proxies, socket options, throttles
  SshTransport* lent = nullptr;  // SSH through SSH
  std::shared_ptr<SshSessionLog> sessionLog;
  bool keepSessionLog = false;
  // The owner prefers a host-key algorithm other than RSA; after a server
  // hung up in the first direct exchange, preferRsa makes RSA the owner's
  // preference for good and the connect runs once more.
  bool prefersOtherThanRsa = false;
  std::function<void()> preferRsa;
  uint32_t idleMs = 30000;  // the live connection's idle time-out
  int throttleUp = 0, throttleDown = 0;
};

// Connects a new client into `client` with the owner's retries; false with
// the reason logged (the client stays for its disconnect code and reason).
bool sshOwnerConnect(std::unique_ptr<SshClient>& client, SshOwnerConnect& c,
                     const std::string& host, int port, LogBase& log);

}  // namespace varnok
