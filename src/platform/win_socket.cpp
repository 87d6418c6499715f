/*
 * Runs Linux socket calls and turns their errno failures into Winsock numbers kept per thread. A
 * failing wrapper usually goes through setFromErrno(), which stores the translated code for
 * WSAGetLastError() and yields the -1 that the wrapper returns or turns into false. Waits go
 * through poll() with a bounded time-out, and an interrupted wait looks like a time-out, so
 * callers that need to wait longer must loop. The TCP state queries at the end read the kernel's
 * tcp_info and queue counts and report failure through their return value alone, leaving the
 * stored error as it was.
 */
#include "platform/win_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace varnok::platform {

namespace {

// A successful call does not reset this, so the value is meaningful only straight after a failure
// on the same thread.
thread_local int t_lastSocketError = 0;

// Has to run straight after the failing call, before anything else can overwrite errno.
int setFromErrno() {
  t_lastSocketError = wsaFromErrno(errno);
  return -1;
}

constexpr short kReadEvents = POLLIN | POLLPRI;
// poll() reports these without being asked, so they are only tested in revents and not requested
// in events.
constexpr short kTrouble = POLLERR | POLLHUP | POLLNVAL;

int pollOne(int s, short events, int timeoutMs, short& revents) {
  pollfd p{s, events, 0};
  for (;;) {
    // A negative time-out becomes 0, a check without waiting, whereas poll() itself would take it
    // as a wait without end.
    int rc = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (rc >= 0) {
      revents = p.revents;
      return rc;
    }
    // A signal ends the wait early; the caller's slice loop waits again.
    if (errno == EINTR) {
      revents = 0;
      return 0;
    }
    return setFromErrno();
  }
}

}  // namespace

int wsaFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    // Where both names are the same number, a second case label for it would not compile.
    case EAGAIN:
#endif
    case EWOULDBLOCK:
    // EINPROGRESS joins EWOULDBLOCK because Winsock reports a pending non-blocking connect that
    // way.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN: return WSAEHOSTUNREACH;
    // For example ENOENT, which is 2 on Linux, comes out as 20002.
    default: return 20000 + err;
  }
}

int wsaFromGaiError(int gaiErr) {
  switch (gaiErr) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
    case EAI_MEMORY: return WSAENOBUFS;
    // The real cause is in errno here, so call this right after getaddrinfo(), before errno can
    // change.
    case EAI_SYSTEM: return wsaFromErrno(errno);
    default: return WSANO_RECOVERY;
  }
}

int WSAGetLastError() { return t_lastSocketError; }
void WSASetLastError(int code) { t_lastSocketError = code; }

int vnSocket(int family, int type, int protocol) {
  int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (s < 0) return setFromErrno();
  return s;
}

int vnCloseSocket(int s) {
  if (s < 0) return 0;
  // Not retried on EINTR: Linux has released the descriptor by then, and its number may already
  // belong to a socket opened by another thread.
  return ::close(s) == 0 ? 0 : setFromErrno();
}

bool vnSetNonBlocking(int s, bool on) {
  int flags = ::fcntl(s, F_GETFL, 0);
  // setFromErrno() returns -1, so comparing it with 0 records the error and gives false in one
  // expression. The other bool wrappers use the same form.
  if (flags < 0) return setFromErrno() == 0;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(s, F_SETFL, flags) == 0 || setFromErrno() == 0;
}

int vnConnect(int s, const sockaddr* addr, uint32_t len) {
  if (::connect(s, addr, len) == 0) return 0;
  return setFromErrno();
}

long vnSend(int s, const void* p, size_t n) {
  for (;;) {
    // The count may be less than n, so the caller has to send the rest itself. Only EINTR is
    // retried; a full buffer on a non-blocking socket returns -1 with WSAEWOULDBLOCK.
    ssize_t rc = ::send(s, p, n, MSG_NOSIGNAL);
    if (rc >= 0) return rc;
    if (errno != EINTR) return setFromErrno();
  }
}

long vnRecv(int s, void* p, size_t n) {
  for (;;) {
    ssize_t rc = ::recv(s, p, n, 0);
    if (rc >= 0) return rc;
    if (errno != EINTR) return setFromErrno();
  }
}

int vnShutdown(int s, bool sendOnly) {
  return ::shutdown(s, sendOnly ? SHUT_WR : SHUT_RDWR) == 0 ? 0 : setFromErrno();
}

int vnBind(int s, const sockaddr* addr, uint32_t len) {
  return ::bind(s, addr, len) == 0 ? 0 : setFromErrno();
}

int vnListen(int s, int backlog) { return ::listen(s, backlog) == 0 ? 0 : setFromErrno(); }

int vnAccept(int s, void* addr, uint32_t* len) {
  // The length is worked on as a copy, so *len changes only when a connection was accepted.
  socklen_t l = len ? *len : 0;
  for (;;) {
    int c = ::accept4(s, static_cast<sockaddr*>(addr), len ? &l : nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      if (len) *len = l;
      return c;
    }
    if (errno != EINTR) return setFromErrno();
  }
}

int waitReadable(int s, int timeoutMs) {
  short rev = 0;
  int rc = pollOne(s, kReadEvents, timeoutMs, rev);
  if (rc <= 0) return rc;
  // An error or hang-up counts as ready, so that the caller goes on to recv() and learns of it
  // there instead of waiting again.
  return (rev & (kReadEvents | kTrouble)) ? 1 : 0;
}

int waitWritable(int s, int timeoutMs, bool& failed) {
  failed = false;
  short rev = 0;
  int rc = pollOne(s, POLLOUT, timeoutMs, rev);
  if (rc <= 0) return rc;
  // The result is still 1 in this case, so a caller waiting for a connect must test failed before
  // taking the connection as made; getSocketError() gives the reason.
  failed = (rev & kTrouble) != 0;
  return 1;
}

namespace {

// One poll over n sockets; events(i) gives what entry i waits for.
template <class Events>
int pollWith(const int* fds, int n, Events events, int timeoutMs, bool* ready) {
  std::vector<pollfd> p(static_cast<size_t>(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) p[i] = pollfd{fds[i], events(i), 0};
  int rc = ::poll(p.data(), p.size(), timeoutMs < 0 ? 0 : timeoutMs);
  if (rc < 0) {
    // No revents bit is set after an interrupted wait, so the loop below marks every entry as not
    // ready and the result is 0. After a real failure ready[] is left unwritten.
    if (errno == EINTR) rc = 0;
    else return setFromErrno();
  }
  int count = 0;
  for (int i = 0; i < n; ++i) {
    // poll() skips negative descriptors, so unused slots may hold kInvalidSocket and come out as
    // not ready.
    ready[i] = (p[i].revents & (events(i) | kTrouble)) != 0 && fds[i] >= 0;
    if (ready[i]) ++count;
  }
  return count;
}

}  // namespace

int pollMany(const int* fds, int n, bool forWrite, int timeoutMs, bool* ready) {
  const short events = forWrite ? POLLOUT : kReadEvents;
  return pollWith(fds, n, [events](int) { return events; }, timeoutMs, ready);
}

int pollEach(const int* fds, const bool* forWrite, int n, int timeoutMs, bool* ready) {
  return pollWith(
      fds, n, [forWrite](int i) { return forWrite[i] ? short(POLLOUT) : kReadEvents; }, timeoutMs,
      ready);
}

bool vnSetIntOption(int s, int level, int name, int value) {
  return ::setsockopt(s, level, name, &value, sizeof value) == 0 || setFromErrno() == 0;
}

bool vnGetIntOption(int s, int level, int name, int& value) {
  socklen_t len = sizeof value;
  return ::getsockopt(s, level, name, &value, &len) == 0 || setFromErrno() == 0;
}

bool setTcpNoDelay(int s, bool on) { return vnSetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on); }

bool setKeepAlive(int s, bool on, int idleMs, int intervalMs) {
  if (on) {
    // Linux takes whole seconds and refuses 0, so 2500 ms becomes 2 and 500 ms is raised to 1.
    vnSetIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE, idleMs / 1000 > 0 ? idleMs / 1000 : 1);
    vnSetIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, intervalMs / 1000 > 0 ? intervalMs / 1000 : 1);
  }
  // Only this switch decides the result; a failure to set the two times is not returned.
  return vnSetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, on);
}

bool setReuseAddr(int s, bool on) { return vnSetIntOption(s, SOL_SOCKET, SO_REUSEADDR, on); }
bool setSendBuf(int s, int n) { return vnSetIntOption(s, SOL_SOCKET, SO_SNDBUF, n); }
bool setRecvBuf(int s, int n) { return vnSetIntOption(s, SOL_SOCKET, SO_RCVBUF, n); }
// Linux doubles the size it is given for its own bookkeeping, so setting 65536 normally reads back
// as 131072. The receive buffer behaves the same way.
bool getSendBuf(int s, int& n) { return vnGetIntOption(s, SOL_SOCKET, SO_SNDBUF, n); }
bool getRecvBuf(int s, int& n) { return vnGetIntOption(s, SOL_SOCKET, SO_RCVBUF, n); }
bool getTcpNoDelay(int s, int& v) { return vnGetIntOption(s, IPPROTO_TCP, TCP_NODELAY, v); }
bool getKeepAlive(int s, int& v) { return vnGetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, v); }
bool setV6Only(int s, bool on) { return vnSetIntOption(s, IPPROTO_IPV6, IPV6_V6ONLY, on); }

bool getSocketError(int s, int& wsa) {
  int err = 0;
  // Reading SO_ERROR also clears it, so a pending error is delivered once and a second call gives
  // 0.
  if (!vnGetIntOption(s, SOL_SOCKET, SO_ERROR, err)) return false;
  wsa = wsaFromErrno(err);
  return true;
}

int bytesReadable(int s) {
  int n = 0;
  if (::ioctl(s, FIONREAD, &n) != 0) return -1;
  return n;
}

namespace {
// The unacknowledged bytes and the connection's state; -1 as bytesUnacked.
int unackedAndState(int s, int& state) {
  // A reset connection keeps its count of unacknowledged bytes: it has none
  // left to wait for.
  tcp_info info{};
  socklen_t len = sizeof info;
  // A socket that was never connected is in the CLOSE state too, and so also gives -1.
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_state == TCP_CLOSE)
    return -1;
  state = info.tcpi_state;
  int n = 0;
  if (::ioctl(s, SIOCOUTQ, &n) != 0) return -1;
  return n;
}
}  // namespace

int bytesUnacked(int s) {
  int state = 0;
  return unackedAndState(s, state);
}

int dataUnacked(int s) {
  int state = 0;
  const int n = unackedAndState(s, state);
  // In these states our FIN is queued or sent and not yet acknowledged: it
  // takes one place in the count.
  const bool finOut = state == TCP_FIN_WAIT1 || state == TCP_CLOSING || state == TCP_LAST_ACK;
  // With 100 data bytes and the FIN outstanding the count is 101 and the result 100. The n > 0
  // test keeps 0 and the failure value -1 unchanged.
  return finOut && n > 0 ? n - 1 : n;
}

int unackedAtReset(int s) {
  tcp_info info{};
  socklen_t len = sizeof info;
  // The reverse of the test in unackedAndState(): only a connection in CLOSE has a count to report
  // here.
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_state != TCP_CLOSE)
    return 0;
  int n = 0;
  if (::ioctl(s, SIOCOUTQ, &n) != 0) return 0;
  return n > 0 ? n : 0;
}

bool peerHasEnded(int s) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
  // The states a connection reaches only after the peer's FIN (or its
  // reset) came in; a socket still open whose both ends closed is CLOSE.
  switch (info.tcpi_state) {
    // A socket that was never connected is in this state as well, so ask only about one that has
    // been connected.
    case TCP_CLOSE:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
    case TCP_TIME_WAIT:
      return true;
    default:
      return false;
  }
}

}  // namespace varnok::platform
