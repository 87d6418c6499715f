// The owner of one TCP socket handle (IPv4 or IPv6): connect with time-out
// and the connect-fail reasons, send and receive with idle time-outs,
// throttles and rate monitors, listen and accept, options, closing, and the
// Winsock error texts of the log.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "net/bandwidth.h"
#include "net/byte_stream.h"

namespace varnok {

class LogBase;
class SocketParams;
struct ResolvedAddr;

// What a connect reads of the owner's connection settings.
struct TcpConnectSettings {
  uint32_t connectTimeoutMs = 30000;
  bool preferIpv6 = false;
  StringBuffer clientIpAddress;
  int clientPort = 0;
  int soSndBuf = 262144;
  int soRcvBuf = 4194304;
};

constexpr uint32_t kDefaultRecvTimeoutMs = 201600000;
constexpr uint32_t kDefaultSendTimeoutMs = 21600000;

void logSocketError(int code, SocketParams* sp, LogBase& log);
int logLastSocketError(SocketParams* sp, LogBase& log);
void logConnectFailReason(int reason, LogBase& log);

class VarnokSocket {
 public:
  static constexpr uint32_t kStamp = 0x4901fb2a;

  VarnokSocket();
  virtual ~VarnokSocket();
  VarnokSocket(const VarnokSocket&) = delete;
  VarnokSocket& operator=(const VarnokSocket&) = delete;

  // ---- connect ----
  bool connectSocket(const char* host, int port, TcpConnectSettings& settings, SocketParams& sp,
                     LogBase& log);

  // ---- transfer ----
  // Sends all n bytes in chunks, waiting up to idleMs for room each time
  // (kPollOnce: no wait, false with sp's time-out flag once the socket is
  // full); `sent` tells how many went out.
  bool sendBytes(const unsigned char* p, uint32_t n, uint32_t chunkSize, uint32_t idleMs,
                 uint32_t& sent, SocketParams& sp, LogBase& log);
  // One receive of at most maxN bytes appended to out; waits up to
  // timeoutMs (kPollOnce: no wait) for the first byte.
  bool receiveBytes(DataBuffer& out, uint32_t maxN, uint32_t timeoutMs, SocketParams& sp,
                    LogBase& log);
  bool waitReadableSocket(uint32_t timeoutMs, SocketParams& sp, LogBase& log);
  bool pollReadable(SocketParams& sp, LogBase& log);
  bool waitWriteableSocket(uint32_t timeoutMs, bool poll, bool forConnect, SocketParams& sp,
                           LogBase& log);
  bool isConnected(LogBase& log);
  // The same test for another thread than the socket's user: it closes
  // nothing, so a method using the socket meanwhile keeps it.
  bool peekConnected() const;
  // The connection has ended at the system (a reset, or both ends closed):
  // nothing more can be sent on it.
  bool connectionGone();

  // ---- server side ----
  bool bindAndListen(int port, int backlog, bool ipv6, const char* bindIp, bool reuseAddr,
                     SocketParams& sp, LogBase& log);
  // The bound port (after a bind to port 0, the one the system chose).
  int boundPort();
  // Waits up to timeoutMs for a connection; the accepted socket, or null.
  std::unique_ptr<VarnokSocket> acceptConnection(uint32_t timeoutMs, SocketParams& sp,
                                                 LogBase& log);

  // ---- options and state ----
  void setSendBufSize(int n, LogBase& log);
  void setRecvBufSize(int n, LogBase& log);
  void setTcpNoDelay(bool on, LogBase& log);
  bool setKeepAlive(bool on);
  bool setReuseAddr(bool on);
  void logSocketOptions(LogBase& log);
  bool getRemoteAddress(StringBuffer& ip, int& port);
  bool getLocalAddress(StringBuffer& ip, int& port, LogBase& log);
  // Not quick: sends FIN and, within drainMs, drains until the peer's end
  // (takeReads) or only until the peer has acknowledged what was sent. False
  // when the close ended with bytes of ours the peer had not taken while it
  // kept sending (the system resets such a connection, losing them), with
  // "N bytes sent were not taken by the peer" in the log.
  bool terminateConnection(bool quick, uint32_t drainMs, LogBase& log, bool takeReads = true);
  bool passiveClose(LogBase& log);
  bool sendFinOnly(LogBase& log);
  void closeSocketNoLog();
  bool isInvalid() const { return m_socket < 0; }
  int64_t getSocketHandle() const { return m_socket; }
  int handle() const { return m_socket; }
  // Gives up the socket without closing it: the caller owns the handle.
  int releaseHandle();
  bool checkSocketExists(LogBase& log);
  void takeOverSocket(VarnokSocket& other);
  bool isValid() const { return m_stamp == kStamp; }

  void setSendRateLimit(int bps) { m_sendThrottle.setLimit(bps); }
  void setRecvRateLimit(int bps) { m_recvThrottle.setLimit(bps); }

  int m_addressFamily = 2;
  // Read without the owner's lock by peekConnected (a connection check on
  // another thread) and set by whichever side meets the end, so atomic, as
  // are m_socket and the busy flags.
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_listening{false};
  std::atomic<bool> m_finSent{false};
  bool m_rateMonitoring = false;
  // The peer's end of data leaves the socket open, so that bytes can still
  // be sent (a forwarded connection that the local side half-closed).
  bool m_keepOpenAfterPeerEof = false;
  PerformanceMon m_recvMon{2};
  PerformanceMon m_sendMon{1};
  StringBuffer m_remoteIpText;

 private:
  bool connectChosen(const ResolvedAddr& a, const char* name, bool cache,
                     TcpConnectSettings& settings, SocketParams& sp, LogBase& log);
  bool connectAddress(const void* addr, uint32_t len, int family, TcpConnectSettings& settings,
                      SocketParams& sp, LogBase& log);
  bool createSocket(int family, TcpConnectSettings& settings, LogBase& log);
  bool bindLocal(int family, const char* ip, int port, LogBase& log);
  bool waitForPeerClose(int fd, uint32_t maxMs);
  bool waitReadableFd(int fd, uint32_t timeoutMs, SocketParams& sp, LogBase& log);
  bool waitWritableFd(int fd, uint32_t timeoutMs, bool poll, SocketParams& sp, LogBase& log);

  // One call's use of the descriptor. While a use of it lasts, a close (by
  // a failure on the other side, the peer's end or the owner) only shuts the
  // connection down, which wakes the call, and the last use out closes it:
  // no call works on a number that was closed, or reused, under it. Every
  // later call finds m_socket -1. fd() is -1 when there was no socket.
  class HandleUse {
   public:
    explicit HandleUse(VarnokSocket& s) : m_s(s), m_fd(s.enterUse()) {}
    ~HandleUse() {
      if (m_fd >= 0) m_s.leaveUse(m_fd);
    }
    HandleUse(const HandleUse&) = delete;
    HandleUse& operator=(const HandleUse&) = delete;
    int fd() const { return m_fd; }

   private:
    VarnokSocket& m_s;
    const int m_fd;
  };
  int enterUse();
  void leaveUse(int fd);
  // Makes fd the socket's descriptor, with no use of it yet.
  void adoptHandle(int fd);
  // What a close found at the descriptor's close.
  struct CloseReport {
    // Bytes came in after the last drop, so the close resets.
    bool unreadLeft = false;
    // Bytes of ours not acknowledged when the wait ended before the peer's
    // end (a byte the peer sends before it takes them resets the
    // connection), or when a call on another thread kept the descriptor
    // past the wait.
    int notTaken = 0;
    // The call on another thread was still inside at the end of the wait.
    bool stillHeld = false;
    // In: our FIN was queued before the close found the connection reset, so
    // the count the system keeps then holds one place for it.
    bool finQueued = false;
    // The bytes named were lost to a reset.
    bool reset = false;
  };
  // The close of a descriptor no one else uses; unread bytes are dropped
  // first while the peer has not taken all we sent, for at most boundMs (a
  // close with a wait of its caller's spends what is left of that wait), and
  // not at all once the peer's end is read with nothing left unread.
  static constexpr uint32_t kFinalCloseBoundMs = 200;
  static int finalClose(int fd, CloseReport* r, uint32_t boundMs = kFinalCloseBoundMs);
  // What of ours a reset of fd threw away (0 when it is not reset).
  static int lostToReset(int fd, CloseReport& r);
  // Ends m_socket (set to -1 first): closed at once when no call uses it.
  // Else shut down and left to the last use; with waitForUses (a close
  // of the owner's, beside another call) the calls are woken, and once they
  // are out the close goes on here with what is left of boundMs. The system
  // call's result; *r as finalClose sets it.
  int closeHandle(CloseReport* r = nullptr, uint32_t boundMs = kFinalCloseBoundMs,
                  bool waitForUses = false);
  // Marks a close of fd in progress (false when another close is): from
  // here no transfer starts. othersInside: another call holds the socket.
  bool claimClose(int fd, bool& othersInside);
  // Refuses a second sender or receiver and any transfer during a close.
  bool enterBusy(const std::atomic<bool>& busy, const char* busyText, LogBase& log) const;

  // What the current handle already has, so that settings are not applied twice.
  void resetApplied();
  int m_appliedSndBuf = 0;
  int m_appliedRcvBuf = 0;
  int m_keepAliveState = -1;
  bool m_nonBlocking = false;

  std::atomic<int> m_socket{-1};
  // A peek against the close of m_socket; guards the use counts.
  mutable std::mutex m_handleLock;
  int m_uses = 0;  // of m_socket
  // Descriptors shut down while in use, each closed by its last use out.
  struct Retired {
    int fd;
    int uses;
    // A close waits for the uses to leave and then closes it itself.
    bool closerWaits;
  };
  std::vector<Retired> m_retired;
  std::condition_variable m_usesLeft;
  uint32_t m_stamp = kStamp;
  std::atomic<bool> m_sending{false};
  std::atomic<bool> m_receiving{false};
  std::atomic<bool> m_closing{false};
  // 0: the system's own sizing, until a size is set.
  int m_sendBufSize = 0;
  int m_recvBufSize = 0;
  BandwidthThrottle m_sendThrottle;
  BandwidthThrottle m_recvThrottle;
};

// Normalises a connect host: trims, drops "ftp://", "http://", "https://"
// and slashes, unbrackets an IPv6 literal, maps "localhost" to 127.0.0.1.
bool normalizeHostname(StringBuffer& host, SocketParams& sp, LogBase& log);

}  // namespace varnok
