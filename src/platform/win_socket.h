// The socket calls the engine was written against, over BSD sockets: Winsock
// error numbers (mapped from errno), waits by poll() so that descriptors of
// any number can be watched, sends that never raise SIGPIPE, and the option
// helpers of the Winsock names.
#pragma once

#include <cstddef>
#include <cstdint>

struct sockaddr;

namespace varnok::platform {

constexpr int kInvalidSocket = -1;

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// The Winsock number of an errno value (0 stays 0; unknown values keep
// their errno number offset into an unused range so they stay visible).
int wsaFromErrno(int err);
// The Winsock number of a getaddrinfo() failure.
int wsaFromGaiError(int gaiErr);

// The calling thread's last socket error, in Winsock numbers.
int WSAGetLastError();
void WSASetLastError(int code);

// socket() with close-on-exec; kInvalidSocket with the last error set.
int vnSocket(int family, int type, int protocol);
int vnCloseSocket(int s);
bool vnSetNonBlocking(int s, bool on);
// connect(): 0, or -1 with the last error set (WSAEWOULDBLOCK while a
// non-blocking connect is under way).
int vnConnect(int s, const sockaddr* addr, uint32_t len);
// send() without SIGPIPE; the count, or -1 with the last error set.
long vnSend(int s, const void* p, size_t n);
// recv(); the count (0 when the peer has closed), or -1 with the last error.
long vnRecv(int s, void* p, size_t n);
int vnShutdown(int s, bool sendOnly);
int vnBind(int s, const sockaddr* addr, uint32_t len);
int vnListen(int s, int backlog);
// accept() with close-on-exec; kInvalidSocket with the last error set.
int vnAccept(int s, void* addr, uint32_t* len);

// Waits until the socket is readable (or has an error or hang-up):
// 1 ready, 0 time-out, -1 poll failure (last error set).
int waitReadable(int s, int timeoutMs);
// Waits until writable: 1 ready, 0 time-out, -1 poll failure; `failed` is
// set when the socket reports an error or hang-up (a refused connect).
int waitWritable(int s, int timeoutMs, bool& failed);
// Readiness of many sockets at once: sets ready[i] for each readable (or
// writable) entry; the number ready, 0 on time-out, -1 on failure.
int pollMany(const int* fds, int n, bool forWrite, int timeoutMs, bool* ready);
// The same with a direction per entry: forWrite[i] waits for room to write
// on fds[i], else for input.
int pollEach(const int* fds, const bool* forWrite, int n, int timeoutMs, bool* ready);

bool vnSetIntOption(int s, int level, int name, int value);
bool vnGetIntOption(int s, int level, int name, int& value);
bool setTcpNoDelay(int s, bool on);
// SO_KEEPALIVE; switching on also sets the idle time and probe interval.
bool setKeepAlive(int s, bool on, int idleMs, int intervalMs);
bool setReuseAddr(int s, bool on);
bool setSendBuf(int s, int n);
bool setRecvBuf(int s, int n);
bool getSendBuf(int s, int& n);
bool getRecvBuf(int s, int& n);
bool getTcpNoDelay(int s, int& v);
bool getKeepAlive(int s, int& v);
// IPV6_V6ONLY, which the original platform's IPv6 listeners have set.
bool setV6Only(int s, bool on);
// SO_ERROR in Winsock numbers; false when it cannot be read.
bool getSocketError(int s, int& wsa);
// Bytes waiting to be read, or -1.
int bytesReadable(int s);
// Bytes sent and not yet acknowledged by the peer (the FIN counts); -1 when
// it cannot be read or the connection was reset.
int bytesUnacked(int s);
// bytesUnacked without the FIN: the data the peer has not taken yet.
int dataUnacked(int s);
// Of a reset connection, what the peer had not acknowledged when the reset
// came (the system keeps the count; a queued FIN counts); 0 for one that is
// not reset, or when it cannot be read.
int unackedAtReset(int s);
// The peer's FIN (or its reset) has come in. After a shutdown of our own read side a recv
// returns 0 once the queue is empty, which says nothing of the peer.
bool peerHasEnded(int s);

}  // namespace varnok::platform
