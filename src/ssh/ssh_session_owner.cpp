#include "ssh/ssh_session_owner.h"

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "net/socket_params.h"
#include "net/ssh_transport.h"
#include "net/tcp_settings.h"
#include "ssh/cls_ssh.h"
#include "ssh/ssh_connect.h"
#include "ssh/ssh_transport_impl.h"

namespace varnok {

SshTransport* sshLendForConnect(ClsSsh* through, bool& notLoggedIn) {
  notLoggedIn = false;
  if (!through) return nullptr;
  {
    CritSecExitor lock(through);
    SshClient* c = through->client();
    if (!c || !c->isConnected()) return nullptr;
    notLoggedIn = !c->authenticated();
    if (notLoggedIn) return nullptr;
  }
  LogNull quiet;
  return lendSshTransport(through, quiet);
}

bool SshLentTransport::usable(ClsSsh* through, LogBase& log) const {
  if (m_notLoggedIn) {
    log.logError("The Ssh object must be connected and authenticated.");
    return false;
  }
  if (through && !m_t)
    log.logInfo("The given Ssh object holds no connection; connecting directly.");
  return true;
}

SshLentTransport::~SshLentTransport() {
  if (m_t) m_t->decRefCount();
}

namespace {

// One attempt and the IGNORE that proves the connection; the compression
// the connect settled on is kept for the next one.
bool connectOnce(std::unique_ptr<SshClient>& client, SshOwnerConnect& c, const std::string& host,
                 int port, bool& lostAfterIgnore, LogBase& log) {
  LogContextExitor ctx(log, "connectInner");
  lostAfterIgnore = false;
  if (client) client->close();
  client = std::make_unique<SshClient>();
  if (c.sessionLog) {
    client->setSessionLog(c.sessionLog);
    c.sessionLog->setKept(c.keepSessionLog);
  }
  SocketParams sp(nullptr);
  bool ok;
  if (c.lent) {
    SshConnectSettings s = c.settings;
    const int ms = c.tcp.get_ConnectTimeoutMs();
    s.connectTimeoutMs = ms > 0 ? uint32_t(ms) : 30000;
    ok = sshConnectThrough(c.lent, *client, host, port, s, sp, log);
  } else {
    ok = sshConnectWith(*client, host, port, c.settings, c.tcp, sp, log);
  }
  if (!ok) return false;
  c.settings.enableCompression = client->settings().enableCompression;
  ok = client->sendIgnore(sp, log);
  if (!client->isConnected()) {
    log.logError("Lost connection after sending IGNORE.");
    lostAfterIgnore = true;
    return false;
  }
  if (!ok) return false;
  client->setIdleTimeoutMs(c.idleMs);
  if (c.throttleUp || c.throttleDown) {
    client->setBandwidthThrottle(c.throttleUp, c.throttleDown);
    log.logDataInt("BandwidthThrottleUp", c.throttleUp);
    log.logDataInt("BandwidthThrottleDown", c.throttleDown);
  }
  log.logData("serverIdentifier", client->serverIdent().c_str());
  return true;
}

}  // namespace

bool sshOwnerConnect(std::unique_ptr<SshClient>& client, SshOwnerConnect& c,
                     const std::string& host, int port, LogBase& log) {
  bool lostAfterIgnore = false;
  if (connectOnce(client, c, host, port, lostAfterIgnore, log)) return true;
  if (log.abortCurrent()) return false;
  const SshConnectRetry retry =
      sshConnectRetryAfter(client.get(), c.lent == nullptr, c.prefersOtherThanRsa, lostAfterIgnore,
                           c.settings.enableCompression, log);
  if (retry == SshConnectRetry::None) return false;
  if (retry == SshConnectRetry::WithRsa && c.preferRsa) c.preferRsa();
  if (retry == SshConnectRetry::WithoutCompression) c.settings.enableCompression = false;
  return connectOnce(client, c, host, port, lostAfterIgnore, log);
}

}  // namespace varnok
