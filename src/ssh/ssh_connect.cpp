/*
 * Runs the connect for an SSH client and decides when a failed attempt earns another.
 * sshConnectWith turns the TCP object's options into SSH settings, then makes up to three
 * attempts, guided by what the client reports after a failure. sshConnectThrough runs a client's
 * connect over a channel of another SSH connection, with a single attempt. sshConnectRetryAfter
 * only picks and logs a retry; connecting again is left to its caller.
 */
#include "ssh/ssh_connect.h"

#include "core/log_base.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/ssh_transport.h"
#include "net/tcp_settings.h"

namespace varnok {

namespace {
constexpr uint32_t kThroughMaxPacket = 32768;
}  // namespace

// One connect: TCP through the socket layer, identification exchange and
// the first key exchange.
static bool connectOnce(SshClient& client, const std::string& host, int port, SshConnectSettings s,
                        _clsTcp& tcp, SocketParams& sp, LogBase& log) {
  const int ms = tcp.get_ConnectTimeoutMs();
  // Zero or a negative time-out becomes 30000 ms, so the cast to unsigned never sees a negative
  // number.
  s.connectTimeoutMs = ms > 0 ? uint32_t(ms) : 30000;
  return client.connect(host, port, s, tcp, sp, log);
}

bool sshConnectWith(SshClient& client, const std::string& host, int port, SshConnectSettings s,
                    _clsTcp& tcp, SocketParams& sp, LogBase& log) {
  XString opts;
  tcp.get_UncommonOptions(opts);
  // The option can only turn this flag on, so a value set by the caller survives; legacyKex and
  // legacyMacs are overwritten from the options.
  if (opts.containsSubstringUtf8("KEX_DH_GEX_REQUEST_OLD")) s.useOldGexRequest = true;
  s.legacyKex = opts.containsSubstringNoCaseUtf8("diffie-hellman-group1-sha1");
  s.legacyMacs.clear();
  // With both names present the list becomes "hmac-sha1-96,hmac-md5"; with neither it stays empty.
  for (const char* mac : {"hmac-sha1-96", "hmac-md5"})
    if (opts.containsSubstringNoCaseUtf8(mac))
      s.legacyMacs.append(s.legacyMacs.empty() ? "" : ",").append(mac);
  if (connectOnce(client, host, port, s, tcp, sp, log)) return true;
  if (client.retryWithCompression() && !s.enableCompression) {
    LogContextExitor ctx(&log, "retryWithCompression");
    log.logInfo("The server requires compression; connecting again with compression allowed.");
    s.enableCompression = true;
    if (connectOnce(client, host, port, s, tcp, sp, log)) return true;
  }
  if (!client.retryToggleGex()) return false;
  LogContextExitor ctx(&log, "retryToggleGex");
  log.logInfo("The key exchange failed; connecting again with the other group-exchange request.");
  // If the compression retry ran, s still has enableCompression set, so this last attempt carries
  // both changes.
  s.useOldGexRequest = !s.useOldGexRequest;
  return connectOnce(client, host, port, s, tcp, sp, log);
}

bool sshConnectThrough(SshTransport* outer, SshClient& inner, const std::string& host, int port,
                       const SshConnectSettings& s, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(&log, "sshConnectThroughSsh");
  if (!outer) {
    log.logError("An Ssh object is required.");
    return false;
  }
  Socket2* sock = Socket2::createNewSocket2();
  if (!sock) {
    log.logError("Out of memory.");
    return false;
  }
  sock->setSshTransport(outer, -1);
  bool ok = sock->sshOpenChannel(host.c_str(), port, kThroughMaxPacket, sp, log);
  if (!ok) log.logError("Failed to open a direct-tcpip channel to the SSH server.");
  if (ok) ok = inner.connectOverSocket(sock, host, port, s, sp, log);
  // Gives up the reference held by this function, whether the connect succeeded or not.
  sock->decRefCount();
  return ok;
}

SshConnectRetry sshConnectRetryAfter(const SshClient* client, bool direct, bool prefersOtherThanRsa,
                                     bool lostAfterIgnore, bool compression, LogBase& log) {
  // This test comes first, so it wins when both retries would apply; a null client rules it out.
  if (direct && prefersOtherThanRsa && client && client->closedDuringKex()) {
    log.logInfo(
        "The server closed the connection during the key exchange; retrying with an RSA host key.");
    return SshConnectRetry::WithRsa;
  }
  if (lostAfterIgnore && compression) {
    log.logInfo("The connection was lost after the first message; retrying without compression.");
    return SshConnectRetry::WithoutCompression;
  }
  return SshConnectRetry::None;
}

}  // namespace varnok
