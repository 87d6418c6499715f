#include "ssh/ssh_connect.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"

namespace varnok {

namespace {

bool needsSocketLayer(_clsTcp& tcp) {
  XString bindIp;
  tcp.get_ClientIpAddress(bindIp);
  return tcp.get_SocksVersion() != 0 || tcp.hasHttpProxy() || !bindIp.isEmpty() || tcp.get_ClientPort() != 0 ||
         tcp.get_UseIEProxy() || tcp.get_PreferIpv6() || tcp.sndBufToApply() != 0 || tcp.rcvBufToApply() != 0;
}

// Restores a setting of the caller's object when the connect is done.
struct ProxyForHttpRestore {
  _clsTcp& tcp;
  bool saved;
  ~ProxyForHttpRestore() { tcp.put_HttpProxyForHttp(saved); }
};

}  // namespace

// One connect: TCP (directly or through the socket layer), identification
// exchange and the first key exchange.
static bool connectOnce(SshClient& client, const std::string& host, int port, SshConnectSettings s,
                        _clsTcp& tcp, LogBase& log) {
  const int ms = tcp.get_ConnectTimeoutMs();
  s.connectTimeoutMs = ms > 0 ? uint32_t(ms) : 30000;
  s.tcpNoDelay = tcp.get_TcpNoDelay();
  if (!needsSocketLayer(tcp)) return client.connect(host, port, s, log);

  LogContextExitor ctx(&log, "sshConnectViaSocketLayer");
  Socket2* sock = Socket2::createNewSocket2();
  if (!sock) {
    log.logError("Out of memory.");
    return false;
  }
  // An HTTP proxy carries SSH only by CONNECT, never as a plain HTTP request.
  ProxyForHttpRestore restore{tcp, tcp.get_HttpProxyForHttp()};
  tcp.put_HttpProxyForHttp(false);
  SocketParams sp(nullptr);
  const uint32_t idleMs = s.idleTimeoutMs ? s.idleTimeoutMs : 30000;
  bool ok = sock->socket2Connect(host.c_str(), port, false, tcp, idleMs, sp, log);
  DataBuffer ahead;
  int fd = ok ? sock->detachTcpHandle(ahead) : -1;
  sock->decRefCount();
  if (!ok) return false;
  if (fd < 0) {
    log.logError("The connection to the SSH server is not a plain TCP connection.");
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int one = s.tcpNoDelay ? 1 : 0;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string early(reinterpret_cast<const char*>(ahead.getData()), ahead.getSize());
  return client.connectOverFd(fd, host, port, s, log, early);
}

bool sshConnectWith(SshClient& client, const std::string& host, int port, SshConnectSettings s,
                    _clsTcp& tcp, LogBase& log) {
  XString opts;
  tcp.get_UncommonOptions(opts);
  if (opts.containsSubstringUtf8("KEX_DH_GEX_REQUEST_OLD")) s.useOldGexRequest = true;
  if (connectOnce(client, host, port, s, tcp, log)) return true;
  if (client.retryWithCompression() && !s.enableCompression) {
    LogContextExitor ctx(&log, "retryWithCompression");
    log.logInfo("The server requires compression; connecting again with compression allowed.");
    s.enableCompression = true;
    if (connectOnce(client, host, port, s, tcp, log)) return true;
  }
  if (!client.retryToggleGex()) return false;
  LogContextExitor ctx(&log, "retryToggleGex");
  log.logInfo("The key exchange failed; connecting again with the other group-exchange request.");
  s.useOldGexRequest = !s.useOldGexRequest;
  return connectOnce(client, host, port, s, tcp, log);
}

SshConnectRetry sshConnectRetryAfter(const SshClient* client, bool direct, bool prefersOtherThanRsa,
                                     bool lostAfterIgnore, bool compression, LogBase& log) {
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
