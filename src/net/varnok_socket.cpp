#include "net/varnok_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/progress_monitor.h"
#include "net/dns_cache.h"
#include "net/socket_params.h"
#include "platform/ticks.h"
#include "platform/win_socket.h"

namespace varnok {

namespace wsa = platform;

namespace {

struct ErrorText {
  int code;
  const char* text;
};

constexpr ErrorText kSocketErrors[] = {
    {10013, "WSAEACCES An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10022, "WSAEINVAL An invalid argument was supplied."},
    {10024, "WSAEMFILE No more socket descriptors are available."},
    {10035, "WSAEWOULDBLOCK The socket would block."},
    {10036, "WSAEINPROGRESS A blocking Windows Sockets 1.1 call is in progress, or the service provider is still processing a callback function."},
    {10041, "WSAEPROTOTYPE The specified protocol is the wrong type for this socket."},
    {10043, "WSAEPROTONOSUPPORT The specified protocol is not supported."},
    {10044, "WSAESOCKTNOSUPPORT The specified socket type is not supported in this address family."},
    {10047, "WSAEAFNOSUPPORT The specified address family is not supported."},
    {10048, "WSAEADDRINUSE Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10049, "WSAEADDRNOTAVAIL Cannot assign requested address."},
    {10050, "WSAENETDOWN The network subsystem or the associated service provider has failed."},
    {10051, "WSAENETUNREACH A socket operation was attempted to an unreachable network."},
    {10053, "WSAECONNABORTED An established connection was aborted by the software in your host machine."},
    {10054, "WSAECONNRESET An existing connection was forcibly closed by the remote host."},
    {10055, "WSAENOBUFS No buffer space is available. The socket cannot be created."},
    {10057, "WSAENOTCONN A request to send or receive data was disallowed because the socket is not connected."},
    {10060, "WSAETIMEDOUT A connection attempt failed because the connected party did not properly respond after a period of time, or established connection failed because connected host has failed to respond."},
    {10061, "WSAECONNREFUSED No connection could be made because the target machine actively refused it."},
    {10093, "WSANOTINITIALISED A successful WSAStartup must occur before using this function."},
    {10106, "WSAEPROVIDERFAILEDINIT The requested service provider could not be loaded or initialized."},
    {11001, "WSAHOST_NOT_FOUND No such host is known."},
    {11004, "WSANO_DATA The requested name is valid, but no data of the requested type was found."},
};

constexpr uint32_t kMaxBufSize = 8388608;
constexpr uint32_t kBulkChunk = 1048576;

// Raises a busy flag for the length of one transfer.
struct BusyGuard {
  std::atomic<bool>& flag;
  explicit BusyGuard(std::atomic<bool>& b) : flag(b) { flag = true; }
  ~BusyGuard() { flag = false; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
};

int roundBufSize(int n) {
  if (n <= 4095) return 0;
  if (static_cast<uint32_t>(n) > kMaxBufSize) return static_cast<int>(kMaxBufSize);
  return n - n % 4096;
}

}  // namespace

void logSocketError(int code, SocketParams* sp, LogBase& log) {
  if (sp) {
    sp->m_socketErrorKind = kSockErrOther;
    if (code == 10054) sp->m_socketErrorKind = kSockErrReset;
    if (code == 10053) sp->m_socketErrorKind = kSockErrAborted;
    if (code == 10035) sp->m_socketErrorKind = kSockErrWouldBlock;
  }
  if (code == 0) {
    if (log.verbose()) log.logInfo("No socket error. (errno=0)");
    return;
  }
  for (const ErrorText& e : kSocketErrors) {
    if (e.code != code) continue;
    log.logData("SocketError", e.text);
    if (code == 11004)
      log.logInfo("WSANO_DATA typically indicates a problem with DNS -- possibly a missing CNAME record for the host.");
    return;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "Error 0x%x", static_cast<unsigned>(code));
  log.logData("SocketError", buf);
  log.logError("Check to make sure the connection is not blocked by a firewall or anti-virus port filtering.");
}

int logLastSocketError(SocketParams* sp, LogBase& log) {
  int code = wsa::WSAGetLastError();
  logSocketError(code, sp, log);
  return code;
}

void logConnectFailReason(int reason, LogBase& log) {
  switch (reason) {
    case 1: log.logData("ConnectFailReason", "Empty hostname"); break;
    case 2: log.logData("ConnectFailReason", "DNS lookup failed"); break;
    case 3: log.logData("ConnectFailReason", "DNS timeout"); break;
    case 4: log.logData("ConnectFailReason", "App aborted in event callback"); break;
    case 5: log.logData("ConnectFailReason", "Internal error"); break;
    case 6:
      log.logData("ConnectFailReason", "Timeout");
      log.logError("A few possible causes for a connection timeout are:");
      log.logError("- The remote host is not reachable (perhaps a firewall is blocking the connection on the remote end).");
      log.logError("- Your ISP is blocking the outbound connection (this is common for SMTP port 25).");
      log.logError("- If your timeout is too short, then maybe the server is just too slow to accept the connection.");
      break;
    case 7:
      log.logData("ConnectFailReason", "Connection rejected");
      log.logError("A few possible causes for a connection being rejected are:");
      log.logError("- A firewall (software or hardware), such as Windows Firewall, is blocking the connection .");
      log.logError("- Nothing is listening at the remote host:port");
      break;
    case 104: log.logData("ConnectFailReason", "No server certificate"); break;
    case 106: log.logData("ConnectFailReason", "Server certificate validation failed"); break;
    case 108: log.logData("ConnectFailReason", "App-defined server certificate requirements failure"); break;
    default: log.logDataInt("ConnectFailReason", reason); break;
  }
}

bool normalizeHostname(StringBuffer& host, SocketParams& sp, LogBase& log) {
  host.trimWhitespace();
  host.replaceFirst("ftp://", "", false);
  host.replaceFirst("http://", "", false);
  host.replaceFirst("https://", "", false);
  host.replaceAll("/", "");
  host.trimWhitespace();
  const char* s = host.getString();
  if (std::strchr(s, ':') && !std::strchr(s, '.') && s[0] == '[') {
    host.replaceAll("[", "");
    host.replaceAll("]", "");
  }
  if (host.equalsNoCase("localhost")) {
    host.clear();
    host.append("127.0.0.1");
  }
  if (!host.getSize()) {
    sp.m_connectFailReason = 1;
    log.logError("Cannot connect, hostname is zero length");
    return false;
  }
  return true;
}

VarnokSocket::VarnokSocket() = default;

VarnokSocket::~VarnokSocket() {
  if (m_socket >= 0) {
    LogNull nolog;
    terminateConnection(false, 10, nolog);
  }
  // No call runs on a socket being destroyed: nothing is left to a use.
  for (const Retired& r : m_retired) finalClose(r.fd, nullptr);
  m_stamp = 0;
}

int VarnokSocket::enterUse() {
  std::lock_guard<std::mutex> g(m_handleLock);
  const int fd = m_socket;
  if (fd >= 0) ++m_uses;
  return fd;
}

void VarnokSocket::leaveUse(int fd) {
  std::unique_lock<std::mutex> g(m_handleLock);
  // A retired number is still open, so m_socket cannot have taken it again.
  if (fd == m_socket && m_uses > 0) {
    --m_uses;
    return;
  }
  auto it = std::find_if(m_retired.begin(), m_retired.end(),
                         [fd](const Retired& r) { return r.fd == fd; });
  if (it == m_retired.end() || --it->uses > 0) return;
  if (it->closerWaits) {
    // The close waiting beside this call closes the descriptor itself.
    m_usesLeft.notify_all();
    return;
  }
  m_retired.erase(it);
  // The last use of a retired number: this thread alone has it.
  g.unlock();
  finalClose(fd, nullptr);
}

void VarnokSocket::adoptHandle(int fd) {
  std::lock_guard<std::mutex> g(m_handleLock);
  m_socket = fd;
  m_uses = 0;
}

int VarnokSocket::releaseHandle() {
  int fd;
  {
    std::lock_guard<std::mutex> g(m_handleLock);
    fd = m_socket.exchange(-1);
    m_uses = 0;
  }
  m_connected = m_listening = m_finSent = false;
  return fd;
}

bool VarnokSocket::enterBusy(const std::atomic<bool>& busy, const char* busyText,
                             LogBase& log) const {
  if (busy) {
    log.logError(busyText);
    return false;
  }
  if (m_closing) {
    log.logError("Another thread is closing this socket.");
    return false;
  }
  return true;
}

bool VarnokSocket::checkSocketExists(LogBase& log) {
  if (m_socket >= 0) return true;
  log.logError("No socket exists..");
  return false;
}

// ---------------------------------------------------------------- connect

bool VarnokSocket::createSocket(int family, TcpConnectSettings& settings, LogBase& log) {
  closeSocketNoLog();
  // Non-blocking from the start: every connect waits by poll().
  int s = wsa::vnSocket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (s < 0) {
    logLastSocketError(nullptr, log);
    log.logError(family == AF_INET6 ? "Failed to create TCP socket (AF_INET6 / SOCK_STREAM)"
                                    : "Failed to create TCP socket (AF_INET / SOCK_STREAM)");
    return false;
  }
  adoptHandle(s);
  resetApplied();
  m_nonBlocking = true;
  m_addressFamily = family == AF_INET6 ? 23 : 2;
  setKeepAlive(true);
  if (settings.soSndBuf) setSendBufSize(settings.soSndBuf, log);
  if (settings.soRcvBuf) setRecvBufSize(settings.soRcvBuf, log);
  if (settings.clientIpAddress.getSize() || settings.clientPort) {
    log.logData("bindIpAddr", settings.clientIpAddress.getString());
    if (settings.clientPort) log.logDataInt("bindPort", settings.clientPort);
    if (!bindLocal(family, settings.clientIpAddress.getString(), settings.clientPort, log)) {
      log.logError("Failed to bind to local IP address");
      closeSocketNoLog();
      return false;
    }
  }
  return true;
}

bool VarnokSocket::bindLocal(int family, const char* ip, int port, LogBase& log) {
  sockaddr_storage ss{};
  uint32_t len = 0;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    a->sin6_addr = in6addr_any;
    if (ip && *ip && inet_pton(AF_INET6, ip, &a->sin6_addr) != 1) {
      log.logError("Invalid IPv6 bind address.");
      return false;
    }
    len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    if (ip && *ip && inet_pton(AF_INET, ip, &a->sin_addr) != 1) {
      log.logError("Invalid IPv4 bind address.");
      return false;
    }
    len = sizeof(sockaddr_in);
  }
  if (wsa::vnBind(m_socket, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    logLastSocketError(nullptr, log);
    return false;
  }
  return true;
}

bool VarnokSocket::connectSocket(const char* host, int port, TcpConnectSettings& settings,
                                 SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "connectSocket");
  if (log.verbose()) {
    log.logData("domainOrIpAddress", host ? host : "");
    log.logDataInt("port", port);
    log.logDataUint32("connectTimeoutMs", settings.connectTimeoutMs);
  }
  sp.initFlags();
  StringBuffer name;
  name.append(host ? host : "");
  if (!normalizeHostname(name, sp, log)) return false;
  m_remoteIpText.clear();
  ProgressMonitor* pm = sp.progressMonitor;
  if (pm) {
    StringBuffer info;
    info.append(name.getString());
    info.appendChar(':');
    info.appendInt(port);
    pm->reportInfo("SocketConnect", info.getString());
  }
  bool literal = isIpv4Literal(name.getString()) || isIpv6Literal(name.getString());
  StringBuffer cached;
  if (!literal && dnsCacheLookup(name.getString(), cached)) {
    log.logData("dnsCacheHit", cached.getString());
    name.clear();
    name.append(cached.getString());
  }
  bool local = name.equals("127.0.0.1");
  int family = local ? AF_INET : 0;
  std::vector<ResolvedAddr> addrs;
  bool aborted = false, timedOut = false;
  // A dotted IPv4 address is its own answer.
  ResolvedAddr direct;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&direct.addr);
  if (isIpv4Literal(name.getString()) && inet_pton(AF_INET, name.getString(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(port));
    direct.len = sizeof(sockaddr_in);
    direct.family = AF_INET;
    addrs.push_back(direct);
  } else if (!resolveHost(name.getString(), port, family, settings.connectTimeoutMs, pm, log, addrs,
                          aborted, timedOut)) {
    sp.m_nameLookupFailed = true;
    sp.m_aborted = aborted;
    sp.m_timedOut = timedOut;
    sp.m_connectFailReason = aborted ? 4 : (timedOut ? 3 : 2);
    log.logError("Domain to IP address resolution failed.");
    log.logData("hostname", name.getString());
    return false;
  }
  // One address is tried: of the preferred family when there is one.
  const ResolvedAddr* chosen = nullptr;
  int want1 = settings.preferIpv6 ? AF_INET6 : AF_INET;
  int want2 = settings.preferIpv6 ? AF_INET : AF_INET6;
  for (int want : {want1, want2}) {
    for (const ResolvedAddr& a : addrs)
      if (!chosen && a.family == want) chosen = &a;
    if (chosen) break;
    if (want == AF_INET && !settings.preferIpv6 && log.verbose())
      log.logInfo("No IPv4 address found, checking for IPv6...");
  }
  if (!chosen) {
    log.logError("No IPv4 or IPv6 addresses found.");
    sp.m_nameLookupFailed = true;
    sp.m_connectFailReason = 2;
    return false;
  }
  if (!connectChosen(*chosen, name.getString(), !literal, settings, sp, log)) {
    // With IPv6 preferred, an IPv6 address that refused is followed by the
    // host's IPv4 address when it has one (a time-out is not retried).
    const ResolvedAddr* v4 = nullptr;
    for (const ResolvedAddr& a : addrs)
      if (!v4 && a.family == AF_INET) v4 = &a;
    if (!settings.preferIpv6 || chosen->family != AF_INET6 || !v4 || sp.m_timedOut ||
        sp.m_aborted)
      return false;
    log.logInfo("Retrying with IPv4...");
    sp.initFlags();
    if (!connectChosen(*v4, name.getString(), !literal, settings, sp, log)) return false;
  }
  m_finSent = false;
  if (pm) {
    StringBuffer info;
    info.append(name.getString());
    info.appendChar(':');
    info.appendInt(port);
    pm->reportInfo("SocketConnected", info.getString());
  }
  return isValid();
}

bool VarnokSocket::connectChosen(const ResolvedAddr& a, const char* name, bool cache,
                                 TcpConnectSettings& settings, SocketParams& sp, LogBase& log) {
  int ignoredPort = 0;
  addrToText(reinterpret_cast<const sockaddr*>(&a.addr), m_remoteIpText, ignoredPort);
  if (log.verbose()) log.logData("ipAddress", m_remoteIpText.getString());
  if (cache) dnsCacheInsert(name, m_remoteIpText.getString());
  if (!createSocket(a.family, settings, log)) {
    sp.m_connectFailReason = 5;
    log.logError("Failed to create socket for connecting.");
    return false;
  }
  return connectAddress(&a.addr, a.len, a.family, settings, sp, log);
}

bool VarnokSocket::connectAddress(const void* addr, uint32_t len, int family,
                                  TcpConnectSettings& settings, SocketParams& sp, LogBase& log) {
  (void)family;
  if (m_socket < 0) {
    sp.m_connectFailReason = 5;
    log.logError("Cannot connect, invalid socket");
    return false;
  }
  uint32_t timeout = settings.connectTimeoutMs ? settings.connectTimeoutMs : kDefaultSendTimeoutMs;
  if (!m_nonBlocking) m_nonBlocking = wsa::vnSetNonBlocking(m_socket, true);
  if (wsa::vnConnect(m_socket, static_cast<const sockaddr*>(addr), len) != 0) {
    int err = wsa::WSAGetLastError();
    if (err != wsa::WSAEWOULDBLOCK) {
      sp.m_connectFailReason = 7;
      logSocketError(err, &sp, log);
      closeSocketNoLog();
      return false;
    }
    if (log.verbose()) {
      log.logInfo("Waiting for the connect to complete...");
      log.logDataUint32("connectTimeoutMs", timeout);
    }
    if (!waitWriteableSocket(timeout, false, true, sp, log)) {
      sp.m_connectFailReason = sp.m_aborted ? 4 : (sp.m_timedOut ? 6 : 7);
      sp.logSocketResults("failedWaitToConnect", log);
      closeSocketNoLog();
      return false;
    }
  }
  int soErr = 0;
  if (!wsa::getSocketError(m_socket, soErr)) {
    log.logError("Failed to get SO_ERROR on socket.");
  } else if (soErr) {
    log.logError("getsockopt indicates an error.");
    logSocketError(soErr, &sp, log);
    sp.m_connectFailReason = 7;
    closeSocketNoLog();
    return false;
  }
  m_connected = true;
  m_finSent = false;
  if (log.verbose()) {
    StringBuffer ip;
    int port = 0;
    if (getLocalAddress(ip, port, log)) {
      log.logData("myIP", ip.getString());
      log.logDataInt("myPort", port);
    }
    log.logInfo("socket connect successful.");
  }
  m_recvMon.resetPerformanceMon();
  m_sendMon.resetPerformanceMon();
  return true;
}

bool VarnokSocket::waitWriteableSocket(uint32_t timeoutMs, bool poll, bool forConnect,
                                       SocketParams& sp, LogBase& log) {
  // A failed connect shows as writable with an error; SO_ERROR decides.
  (void)forConnect;
  HandleUse use(*this);
  return waitWritableFd(use.fd(), timeoutMs, poll, sp, log);
}

bool VarnokSocket::waitWritableFd(int fd, uint32_t timeoutMs, bool poll, SocketParams& sp,
                                  LogBase& log) {
  sp.initFlags();
  if (poll) timeoutMs = 1;
  else if (!timeoutMs) timeoutMs = kDefaultSendTimeoutMs;
  if (fd < 0) {
    log.logError("invalid socket, not ready for writing.");
    sp.m_fatalError = true;
    return false;
  }
  const uint32_t slice = 50;
  uint32_t waited = 0;
  for (;;) {
    uint32_t t = poll ? 0 : (timeoutMs - waited < slice ? timeoutMs - waited : slice);
    bool failed = false;
    int rc = wsa::waitWritable(fd, static_cast<int>(t), failed);
    if (rc < 0) {
      log.logError("Socket select for writeable returned an error;");
      return true;
    }
    if (rc > 0) return true;
    if (poll) {
      sp.m_timedOut = true;
      return false;
    }
    waited += t;
    if (waited >= timeoutMs) {
      sp.m_timedOut = true;
      return false;
    }
    if (sp.abortCheck(log)) {
      sp.m_aborted = true;
      log.logError("socket write aborted by application..");
      return false;
    }
    if (m_socket != fd) {
      sp.m_fatalError = true;
      return false;
    }
  }
}

// ---------------------------------------------------------------- transfer

bool VarnokSocket::sendBytes(const unsigned char* p, uint32_t n, uint32_t chunkSize,
                             uint32_t idleMs, uint32_t& sent, SocketParams& sp, LogBase& log) {
  sp.initFlags();
  sent = 0;
  HandleUse use(*this);
  const int fd = use.fd();
  if (fd < 0) {
    log.logError("No socket exists for sending.");
    return false;
  }
  if (!enterBusy(m_sending, "Another thread is already sending on this socket.", log)) return false;
  BusyGuard guard(m_sending);
  if (!idleMs) idleMs = kDefaultSendTimeoutMs;
  if (!chunkSize) chunkSize = 16800;
  if (chunkSize < 1024) chunkSize = 1024;
  ProgressMonitor* pm = sp.progressMonitor;
  // The chunk size paces throttling and progress; with neither, larger
  // pieces save system calls.
  if (!m_sendThrottle.limit() && !(pm && pm->getProgressEvent()) && chunkSize < kBulkChunk)
    chunkSize = kBulkChunk;
  while (sent < n) {
    uint32_t k = n - sent < chunkSize ? n - sent : chunkSize;
    if (pm && pm->abortCheck(log)) {
      sp.m_aborted = true;
      log.logError("Socket SendBytes2 aborted by application. (1a)");
      return false;
    }
    if (m_sendThrottle.throttle(k, pm, log)) {
      sp.m_aborted = true;
      log.logError("Aborted by application while upload throttling (1b)");
      return false;
    }
    if (m_socket != fd) {
      // A close on another thread ended the connection: nothing more goes
      // out, and the close delivers what the system already took.
      log.logError("The socket was closed by another call.");
      sp.m_connectionClosed = true;
      return false;
    }
    long rc = wsa::vnSend(fd, p + sent, k);
    if (rc < 0) {
      int err = wsa::WSAGetLastError();
      if (err != wsa::WSAEWOULDBLOCK) {
        log.logError("Error sending on socket (1)");
        logSocketError(err, &sp, log);
        log.logDataUint32("send_size", k);
        if (err == wsa::WSAECONNRESET || err == wsa::WSAECONNABORTED) sp.m_connectionClosed = true;
        closeSocketNoLog();
        return false;
      }
      if (!waitWritableFd(fd, idleMs, idleMs == kPollOnce, sp, log)) {
        if (sp.m_aborted) log.logError("Socket send aborted by application");
        else if (sp.m_timedOut) {
          log.logDataUint32("idleTimeoutMs_wf", idleMs);
          log.logError("Socket send idle timeout");
        } else {
          log.logError("Socket send failed.");
        }
        return false;
      }
      continue;
    }
    if (m_rateMonitoring) m_sendMon.updatePerformance(static_cast<uint64_t>(rc), pm, log);
    sent += static_cast<uint32_t>(rc);
    if (pm && pm->consumeProgress(rc, log)) {
      sp.m_aborted = true;
      log.logError("Socket send aborted by application");
      return false;
    }
    if (rc == 0) sleepMs(1);
  }
  return true;
}

bool VarnokSocket::waitReadableSocket(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  HandleUse use(*this);
  return waitReadableFd(use.fd(), timeoutMs, sp, log);
}

bool VarnokSocket::waitReadableFd(int fd, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  bool poll = timeoutMs == kPollOnce;
  if (poll) timeoutMs = 1;
  sp.initFlags();
  if (fd < 0) {
    log.logError("Invalid socket.");
    sp.m_fatalError = true;
    return false;
  }
  if (!timeoutMs) timeoutMs = kDefaultRecvTimeoutMs;
  const uint32_t slice = 333;
  uint32_t waited = 0;
  bool first = true;
  for (;;) {
    uint32_t t = slice;
    if (first) t = t / 2 ? t / 2 : 1;
    if (t > timeoutMs - waited) t = timeoutMs - waited;
    if (poll) t = 0;
    first = false;
    int rc = wsa::waitReadable(fd, static_cast<int>(t));
    if (rc < 0) return false;
    if (rc > 0) return true;
    if (poll) {
      sp.m_timedOut = true;
      return false;
    }
    waited += t;
    if (waited + 1 >= timeoutMs) {
      sp.m_timedOut = true;
      return false;
    }
    if (sp.abortCheck(log)) {
      sp.m_aborted = true;
      log.logError("socket operation aborted by application");
      return false;
    }
    if (m_socket != fd) {
      sp.m_fatalError = true;
      return false;
    }
  }
}

bool VarnokSocket::pollReadable(SocketParams& sp, LogBase& log) {
  sp.initFlags();
  if (sp.abortCheck(log)) {
    sp.m_aborted = true;
    log.logError("Wait for data on socket aborted by app");
    return false;
  }
  HandleUse use(*this);
  if (use.fd() < 0) {
    log.logError("Cannot wait for socket data: not connected (invalid socket)");
    sp.m_fatalError = true;
    return false;
  }
  int rc = wsa::waitReadable(use.fd(), 0);
  if (rc > 0) return true;
  if (rc == 0) sp.m_timedOut = true;
  return false;
}

bool VarnokSocket::receiveBytes(DataBuffer& out, uint32_t maxN, uint32_t timeoutMs,
                                SocketParams& sp, LogBase& log) {
  sp.initFlags();
  HandleUse use(*this);
  const int fd = use.fd();
  if (fd < 0) {
    log.logError("This socket is not connected");
    sp.m_fatalError = true;
    m_connected = m_listening = false;
    return false;
  }
  if (!enterBusy(m_receiving, "Another thread is already receiving on this socket.", log))
    return false;
  BusyGuard guard(m_receiving);
  if (!maxN) return true;
  ProgressMonitor* pm = sp.progressMonitor;
  if (m_recvThrottle.limit() && m_recvThrottle.throttle(4096, pm, log)) {
    sp.m_aborted = true;
    log.logError("Aborted by application while download throttling (2)");
    return false;
  }
  if (maxN > 1048576) maxN = 1048576;
  bool poll = timeoutMs == kPollOnce;
  uint64_t want = static_cast<uint64_t>(out.getSize()) + maxN;
  if (want > out.getCapacity()) {
    // Grow geometrically so that a long run of receives stays linear.
    uint64_t grown = static_cast<uint64_t>(out.getCapacity()) * 2;
    if (grown > want && grown < 0xF0000000ull) want = grown;
  }
  if (want > 0xF0000000ull || !out.ensureBuffer(static_cast<uint32_t>(want))) {
    log.logError("Out of memory for receive buffer.");
    return false;
  }
  for (int attempt = 0;; ++attempt) {
    if (m_socket != fd) {
      // Another call closed the socket (its shutdown woke this one): what is
      // still queued stays unread, so the last use out tells the peer as a
      // plain close would (a reset when data is left).
      log.logError("The socket was closed by another call.");
      sp.m_connectionClosed = true;
      m_connected = false;
      return false;
    }
    long rc = wsa::vnRecv(fd, const_cast<unsigned char*>(out.getData()) + out.getSize(), maxN);
    if (rc > 0) {
      out.addToSize(static_cast<uint32_t>(rc));
      if (m_recvThrottle.limit()) m_recvThrottle.adjust(rc - 4096);
      if (m_rateMonitoring) m_recvMon.updatePerformance(static_cast<uint64_t>(rc), pm, log);
      if (pm) pm->consumeProgressNoHeartbeat(rc, log);
      return true;
    }
    if (rc == 0) {
      if (log.verbose()) {
        log.logDataUint32("maxToReceive", maxN);
        log.logError("Connection closed by peer.");
      }
      if (m_keepOpenAfterPeerEof) {
        sp.m_connectionClosed = true;
        return false;
      }
      passiveClose(log);
      sp.m_connectionClosed = true;
      return false;
    }
    int err = wsa::WSAGetLastError();
    if (err != wsa::WSAEWOULDBLOCK) {
      logSocketError(err, &sp, log);
      log.logDataUint32("maxToReceive", maxN);
      log.logError("Failed to receive data on the TCP socket");
      if (err == wsa::WSAECONNRESET || err == wsa::WSAECONNABORTED) sp.m_connectionClosed = true;
      sp.m_fatalError = true;
      m_connected = false;
      return false;
    }
    if (attempt > 0 || poll) {
      sp.m_timedOut = true;
      return false;
    }
    if (sp.checkAbort(&log)) {
      log.logError("Socket recv aborted by application");
      return false;
    }
    if (!waitReadableFd(fd, timeoutMs, sp, log)) {
      if (sp.m_aborted) log.logError("Socket recv aborted by application");
      else if (!sp.m_timedOut) log.logError("Socket recv failed.");
      return false;
    }
  }
}

bool VarnokSocket::isConnected(LogBase& log) {
  HandleUse use(*this);
  if (use.fd() < 0) m_connected = false;
  if (!m_connected || m_closing) return false;
  if (m_sending || m_receiving) return true;
  unsigned char b;
  long rc = ::recv(use.fd(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (rc > 0) return true;
  if (rc == 0) {
    passiveClose(log);
    return false;
  }
  int err = wsa::wsaFromErrno(errno);
  if (err == wsa::WSAEWOULDBLOCK) return true;
  LogContextExitor ctx(log, "isConnected_recv_peek");
  logSocketError(err, nullptr, log);
  return false;
}

bool VarnokSocket::peekConnected() const {
  std::lock_guard<std::mutex> g(m_handleLock);
  const int fd = m_socket;
  if (fd < 0 || !m_connected || m_closing) return false;
  if (m_sending || m_receiving) return true;
  unsigned char b;
  long rc = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (rc > 0) return true;
  if (rc == 0) return false;
  return wsa::wsaFromErrno(errno) == wsa::WSAEWOULDBLOCK;
}

bool VarnokSocket::connectionGone() {
  HandleUse use(*this);
  return use.fd() >= 0 && wsa::bytesUnacked(use.fd()) < 0;
}

// ---------------------------------------------------------------- server side

bool VarnokSocket::bindAndListen(int port, int backlog, bool ipv6, const char* bindIp,
                                 bool reuseAddr, SocketParams& sp, LogBase& log) {
  sp.initFlags();
  TcpConnectSettings none;
  none.soSndBuf = m_sendBufSize;
  none.soRcvBuf = m_recvBufSize;
  if (!createSocket(ipv6 ? AF_INET6 : AF_INET, none, log)) return false;
  if (ipv6) wsa::setV6Only(m_socket, true);
  setReuseAddr(reuseAddr);
  if (!bindLocal(ipv6 ? AF_INET6 : AF_INET, bindIp, port, log)) {
    log.logError("Failed to bind socket.");
    log.logDataInt("port", port);
    closeSocketNoLog();
    return false;
  }
  if (wsa::vnListen(m_socket, backlog > 0 ? backlog : 5) != 0) {
    logLastSocketError(&sp, log);
    log.logError("Failed to listen on socket.");
    closeSocketNoLog();
    return false;
  }
  wsa::vnSetNonBlocking(m_socket, true);
  m_listening = true;
  return true;
}

int VarnokSocket::boundPort() {
  StringBuffer ip;
  int port = 0;
  LogNull nolog;
  getLocalAddress(ip, port, nolog);
  return port;
}

std::unique_ptr<VarnokSocket> VarnokSocket::acceptConnection(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  sp.initFlags();
  if (m_socket < 0 || !m_listening) {
    log.logError("Not listening.");
    sp.m_fatalError = true;
    return nullptr;
  }
  if (timeoutMs && !waitReadableSocket(timeoutMs, sp, log)) {
    if (sp.m_timedOut) log.logError("Timeout waiting to accept connection.");
    return nullptr;
  }
  sockaddr_storage ss{};
  uint32_t len = sizeof ss;
  for (int tries = 0;; ++tries) {
    int c = wsa::vnAccept(m_socket, &ss, &len);
    if (c >= 0) {
      std::unique_ptr<VarnokSocket> s(new (std::nothrow) VarnokSocket());
      if (!s) {
        wsa::vnCloseSocket(c);
        return nullptr;
      }
      s->adoptHandle(c);
      s->resetApplied();
      s->m_addressFamily = ss.ss_family == AF_INET6 ? 23 : 2;
      s->m_connected = true;
      s->m_nonBlocking = wsa::vnSetNonBlocking(c, true);
      int port = 0;
      addrToText(reinterpret_cast<sockaddr*>(&ss), s->m_remoteIpText, port);
      return s;
    }
    int err = wsa::WSAGetLastError();
    // Another acceptor may have taken the connection between poll and accept.
    if (err == wsa::WSAEWOULDBLOCK && !timeoutMs && tries == 0) {
      if (!waitReadableSocket(0, sp, log)) return nullptr;
      continue;
    }
    if (err == wsa::WSAEWOULDBLOCK && tries < 3) {
      if (!waitReadableSocket(timeoutMs ? timeoutMs : 0, sp, log)) return nullptr;
      continue;
    }
    logSocketError(err, &sp, log);
    log.logError("Failed to accept connection.");
    return nullptr;
  }
}

// ---------------------------------------------------------------- options

void VarnokSocket::setSendBufSize(int n, LogBase& log) {
  if (!isValid()) {
    log.logError("Internal error: Socket object already deleted.");
    return;
  }
  int v = roundBufSize(n);
  if (!v) return;
  m_sendBufSize = v;
  HandleUse use(*this);
  if (use.fd() < 0 || v == m_appliedSndBuf) return;
  if (log.verbose()) {
    log.logInfo("Setting SO_SNDBUF size");
    log.logDataInt("sendBufSize", v);
  }
  if (wsa::setSendBuf(use.fd(), v)) m_appliedSndBuf = v;
}

void VarnokSocket::setRecvBufSize(int n, LogBase& log) {
  int v = roundBufSize(n);
  if (!v) return;
  m_recvBufSize = v;
  HandleUse use(*this);
  if (use.fd() < 0 || v == m_appliedRcvBuf) return;
  if (log.verbose()) {
    log.logInfo("Setting SO_RCVBUF size");
    log.logDataInt("recvBufSize", v);
  }
  if (wsa::setRecvBuf(use.fd(), v)) m_appliedRcvBuf = v;
}

void VarnokSocket::setTcpNoDelay(bool on, LogBase& log) {
  HandleUse use(*this);
  if (use.fd() < 0) return;
  if (log.verbose()) log.logInfo(on ? "Turning on TCP_NODELAY." : "Turning off TCP_NODELAY.");
  wsa::setTcpNoDelay(use.fd(), on);
}

bool VarnokSocket::setKeepAlive(bool on) {
  HandleUse use(*this);
  if (use.fd() < 0) return false;
  int want = on ? 1 : 0;
  if (m_keepAliveState != want && wsa::setKeepAlive(use.fd(), on, 119000, 29000))
    m_keepAliveState = want;
  return true;
}

void VarnokSocket::resetApplied() {
  m_appliedSndBuf = m_appliedRcvBuf = 0;
  m_keepAliveState = -1;
  m_nonBlocking = false;
}

bool VarnokSocket::setReuseAddr(bool on) { return m_socket >= 0 && wsa::setReuseAddr(m_socket, on); }

void VarnokSocket::logSocketOptions(LogBase& log) {
  // Four option reads per connection: only when the log asks for detail.
  if (!log.verbose()) return;
  HandleUse use(*this);
  const int fd = use.fd();
  if (fd < 0) return;
  LogContextExitor ctx(log, "socketOptions");
  int v = 0;
  if (wsa::getSendBuf(fd, v)) log.logDataInt("SO_SNDBUF", v);
  if (wsa::getRecvBuf(fd, v)) log.logDataInt("SO_RCVBUF", v);
  if (wsa::getTcpNoDelay(fd, v)) log.logDataInt("TCP_NODELAY", v);
  if (wsa::getKeepAlive(fd, v)) log.logDataInt("SO_KEEPALIVE", v);
}

bool VarnokSocket::getRemoteAddress(StringBuffer& ip, int& port) {
  ip.clear();
  port = 0;
  HandleUse use(*this);
  if (use.fd() < 0) return false;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(use.fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  addrToText(reinterpret_cast<sockaddr*>(&ss), ip, port);
  return true;
}

bool VarnokSocket::getLocalAddress(StringBuffer& ip, int& port, LogBase& log) {
  ip.clear();
  port = 0;
  HandleUse use(*this);
  if (use.fd() < 0) {
    log.logError("Cannot get socket name: INVALID_SOCKET.");
    return false;
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(use.fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    log.logError(m_addressFamily == 23 ? "Failed to getsockname ipv6" : "Failed to getsockname");
    logSocketError(wsa::wsaFromErrno(errno), nullptr, log);
    return false;
  }
  addrToText(reinterpret_cast<sockaddr*>(&ss), ip, port);
  return true;
}

// ---------------------------------------------------------------- closing

void VarnokSocket::closeSocketNoLog() {
  if (m_socket < 0 || m_closing.exchange(true)) return;
  closeHandle();
  m_connected = m_listening = m_finSent = false;
  m_closing = false;
}

// A peek on another thread (peekConnected) holds the same lock, so the
// descriptor it uses is not closed, nor its number reused, under it.
int VarnokSocket::closeHandle(CloseReport* r, uint32_t boundMs, bool waitForUses) {
  const uint32_t start = platform::GetTickCount();
  int fd;
  {
    std::unique_lock<std::mutex> g(m_handleLock);
    fd = m_socket.exchange(-1);
    if (fd < 0) return 0;
    if (m_uses && !waitForUses) {
      // A call uses it (perhaps on another thread): the shutdown wakes it,
      // and the last use out closes the descriptor.
      wsa::vnShutdown(fd, false);
      m_retired.push_back({fd, m_uses, false});
      m_uses = 0;
      return 0;
    }
    if (m_uses) {
      // Another call holds the descriptor. The shutdown of reading wakes a
      // receive, which then finds the socket closed and takes nothing more; a
      // send finds it at its next piece or within its wait's next slice. Not
      // the shutdown of sending: with our end sent and reading shut, the
      // system resets the connection at the peer's next byte, losing what of
      // ours it has not taken. Once the calls are out the close drops and
      // closes here, as any close does; the wait for them is short, as they
      // are woken, and bounded.
      ::shutdown(fd, SHUT_RD);
      m_retired.push_back({fd, m_uses, true});
      m_uses = 0;
      auto mine = [this, fd] {
        return std::find_if(m_retired.begin(), m_retired.end(),
                            [fd](const Retired& e) { return e.fd == fd; });
      };
      const uint32_t waitMs = std::max(boundMs, kFinalCloseBoundMs);
      const bool out = m_usesLeft.wait_for(g, std::chrono::milliseconds(waitMs),
                                           [&] { return mine()->uses == 0; });
      auto it = mine();
      if (!out) {
        // Still held: the last use out closes it, and whether the peer
        // takes the rest is not seen from here.
        it->closerWaits = false;
        if (r) {
          const int n = wsa::dataUnacked(fd);
          r->notTaken = n > 0 ? n : lostToReset(fd, *r);
          r->stillHeld = true;
        }
        return 0;
      }
      m_retired.erase(it);
    }
  }
  // No one else has the number now: the close needs no lock. It spends what
  // is left of the wait, at least the time a near peer takes to acknowledge
  // our last segments.
  constexpr uint32_t kAckMs = 20;
  const uint32_t spent = platform::GetTickCount() - start;
  return finalClose(fd, r, std::max(boundMs > spent ? boundMs - spent : 0, kAckMs));
}

// A reset (the peer's, at its close with ours unread, or the system's at a
// byte that came for a closed connection) throws away what the peer had not
// taken: the close names those bytes too.
int VarnokSocket::lostToReset(int fd, CloseReport& r) {
  int n = wsa::unackedAtReset(fd);
  if (r.finQueued && n > 0) --n;
  r.reset = n > 0;
  return n;
}

namespace {
// What a drop of the readable bytes found at its end.
enum class DropEnd { kWouldBlock, kQueueShut, kPeerEnded };

// Reads and drops what is readable now, at most a megabyte (a peer that
// keeps sending is not followed for ever); `dropped` counts it. A 0 from recv
// after our own shutdown of reading only says the queue is empty
// (kQueueShut): the end is the peer's only when the connection's state says
// its FIN came.
DropEnd dropReadable(int fd, size_t& dropped) {
  unsigned char buf[16384];
  for (size_t total = 0; total < (1u << 20);) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return wsa::peerHasEnded(fd) ? DropEnd::kPeerEnded : DropEnd::kQueueShut;
    if (n < 0) return DropEnd::kWouldBlock;
    total += static_cast<size_t>(n);
    dropped += static_cast<size_t>(n);
  }
  return DropEnd::kWouldBlock;
}
}  // namespace

// Closes a descriptor no one else uses. A close with unread bytes makes the
// system reset the connection, and the reset throws away what we sent that
// the peer has not taken yet; so does any byte the peer sends after the
// close. So while some of ours is outstanding, what the peer sent that no
// call read is dropped as it comes, for a bounded time, until the peer has
// taken ours; at the bound the last drop comes just before the close, which
// then ends the connection with a FIN after every byte sent (the system goes
// on delivering them after the close, unless the peer sends again: the
// report names them then). Once the peer's end is read and nothing is
// unread, no byte can come that would reset: the close goes at once. With
// nothing of ours outstanding the close goes as it is: a reset then loses
// nothing, and it stops a peer that is still sending at once (else its send
// waits on our closed window until its own time-out).
int VarnokSocket::finalClose(int fd, CloseReport* r, uint32_t boundMs) {
  const uint32_t start = platform::GetTickCount();
  bool left = false;
  bool peerEnded = false;
  size_t dropped = 0;
  int unacked;
  while ((unacked = wsa::dataUnacked(fd)) > 0) {
    const DropEnd end = dropReadable(fd, dropped);
    if (end == DropEnd::kPeerEnded) {
      peerEnded = true;
      break;
    }
    const uint32_t elapsed = platform::GetTickCount() - start;
    if (elapsed >= boundMs) {
      left = wsa::bytesReadable(fd) > 0;
      break;
    }
    // After our shutdown of reading the descriptor reads as ended at once:
    // only a pause then waits for acknowledgements.
    const uint32_t pauseMs = std::min<uint32_t>(5, boundMs - elapsed);
    if (end == DropEnd::kWouldBlock)
      wsa::waitReadable(fd, static_cast<int>(pauseMs));
    else
      sleepMs(pauseMs);
  }
  // The drops emptied our window under a peer that was sending, and all of
  // ours is taken (our FIN went before): the close resets, as it would have
  // with those bytes unread, so the peer's send stops at once rather than
  // wait on a window no one opens.
  if (unacked <= 0 && dropped && !peerEnded) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  if (r) {
    r->unreadLeft = left;
    // The wait ended with bytes of ours not taken and the peer still able to
    // send: any byte it sends before it has taken them resets the connection
    // (and one that never reads never takes them), which the close cannot
    // foresee, so it names them.
    const int n = unacked > 0 && !peerEnded ? wsa::dataUnacked(fd) : 0;
    r->notTaken = n > 0 ? n : lostToReset(fd, *r);
  }
  return wsa::vnCloseSocket(fd);
}

bool VarnokSocket::sendFinOnly(LogBase& log) {
  LogContextExitor ctx(log, "sendFinOnly");
  if (m_socket < 0) return true;
  if (m_finSent) {
    log.logError("Already sent FIN.");
    return true;
  }
  m_finSent = true;
  HandleUse use(*this);
  if (wsa::vnShutdown(use.fd(), true) != 0 && !m_closing) {
    log.logError("error on socket shutdown(SD_SEND).");
    logLastSocketError(nullptr, log);
    closeSocketNoLog();
    return false;
  }
  return true;
}

bool VarnokSocket::passiveClose(LogBase& log) {
  if (m_socket < 0 || m_closing.exchange(true)) return true;
  LogContextExitor ctx(log, "passiveClose");
  bool ok = closeHandle() == 0;
  m_connected = m_listening = false;
  m_closing = false;
  if (log.verbose())
    log.logInfo(ok ? "Passive socket closing complete." : "Passive socket closing finished.");
  return ok;
}

bool VarnokSocket::waitForPeerClose(int fd, uint32_t maxMs) {
  if (fd < 0) return false;
  if (!maxMs || maxMs > 30000) maxMs = 30000;
  uint32_t start = platform::GetTickCount();
  unsigned char buf[32];
  for (;;) {
    uint32_t elapsed = platform::GetTickCount() - start;
    if (elapsed >= maxMs) return false;
    int rc = wsa::waitReadable(fd, static_cast<int>(maxMs - elapsed));
    if (rc <= 0) return false;
    long n = wsa::vnRecv(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0 && wsa::WSAGetLastError() != wsa::WSAEWOULDBLOCK) return false;
  }
}

bool VarnokSocket::claimClose(int fd, bool& othersInside) {
  std::lock_guard<std::mutex> g(m_handleLock);
  bool idle = false;
  if (!m_closing.compare_exchange_strong(idle, true)) return false;
  othersInside = m_socket != fd || m_uses > 1;
  return true;
}

bool VarnokSocket::terminateConnection(bool quick, uint32_t drainMs, LogBase& log, bool takeReads) {
  const uint32_t start = platform::GetTickCount();
  bool othersInside = false;
  int fd;
  {
    HandleUse use(*this);
    fd = use.fd();
    if (fd < 0 || !claimClose(fd, othersInside)) return true;
  }
  // From the claim on only this call closes the descriptor, so it stays open
  // without a use of its own; the close below then finds only other calls'.
  LogContextExitor ctx(log, "terminateConnection");
  bool clean = true;
  bool wasListening = m_listening;
  // The drain would take bytes from under a call that holds the socket: that
  // call keeps them, and the shutdown below wakes it instead.
  if (othersInside && !m_listening && log.verbose())
    log.logInfo("Another call is using the socket: it is shut down without draining.");
  CloseReport report;
  // A FIN sent before (sendFinOnly) went on a live connection.
  report.finQueued = m_finSent;
  if (!m_listening && !quick && !m_finSent && !othersInside) {
    m_finSent = true;
    // The system queues no FIN on a connection already reset.
    report.finQueued = wsa::bytesUnacked(fd) >= 0;
    // Held by another object too, the close waits only until the peer has
    // taken ours (the final close below); alone it drains until the peer's
    // end.
    clean = wsa::vnShutdown(fd, true) == 0 &&
            (!takeReads || waitForPeerClose(fd, drainMs));
  }
  // The drop of what the peer sends goes on for what is left of the caller's
  // wait (beside another call, once that call is out), so a close is not much
  // slower than the wait it was given.
  const uint32_t spent = platform::GetTickCount() - start;
  const uint32_t left = drainMs > spent ? drainMs - spent : 0;
  if (closeHandle(&report, left, true) != 0) {
    log.logError("error on closesocket.");
    clean = false;
  }
  if (report.notTaken > 0) {
    StringBuffer msg;
    msg.appendInt(report.notTaken);
    msg.append(" bytes sent were not taken by the peer");
    log.logError(msg.getString());
    log.logError(report.stillHeld
                     ? "A call on another thread held the connection past the wait: it closes "
                       "the connection when it ends, and the peer may not get the rest."
                 : report.reset
                     ? "The connection was reset before the peer had taken them."
                 : report.unreadLeft
                     ? "The peer kept sending up to the close: the connection is reset, losing "
                       "what it has not taken of ours."
                     : "The wait ended first: the system goes on delivering them, but a byte the "
                       "peer sends before it has taken them resets the connection, losing them.");
    clean = false;
  } else if (report.unreadLeft) {
    log.logInfo("The peer kept sending up to the close; it had taken all we sent.");
  }
  m_closing = false;
  if (log.verbose())
    log.logInfo(wasListening ? "Closed listen socket."
                             : (clean ? "Cleanly terminated TCP connection." : "Terminated TCP connection."));
  m_connected = m_listening = false;
  return report.notTaken == 0;
}

void VarnokSocket::takeOverSocket(VarnokSocket& other) {
  if (m_socket >= 0) {
    LogNull nolog;
    terminateConnection(false, 10, nolog);
  }
  adoptHandle(other.m_socket);
  m_appliedSndBuf = other.m_appliedSndBuf;
  m_appliedRcvBuf = other.m_appliedRcvBuf;
  m_keepAliveState = other.m_keepAliveState;
  m_nonBlocking = other.m_nonBlocking;
  m_connected = other.m_connected.load();
  m_listening = other.m_listening.load();
  m_addressFamily = other.m_addressFamily;
  m_remoteIpText.clear();
  m_remoteIpText.append(other.m_remoteIpText.getString());
  m_rateMonitoring = other.m_rateMonitoring;
  other.adoptHandle(-1);
  other.m_connected = other.m_finSent = other.m_listening = false;
}

}  // namespace varnok
