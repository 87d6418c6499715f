// The connection object under every protocol: one TCP connection reached
// directly or through a SOCKS or HTTP CONNECT proxy, with a read-ahead
// buffer of bytes received but not yet consumed, one sender and one
// receiver at a time, and the read-until-match source of the generic
// readers. TLS runs over the TCP socket or, inside an SSH tunnel, over the
// connection's channel (the type stays SSH then, with a TLS channel held).
// It is the byte stream of every kind (TLS included); the stream under TLS is
// a member of its own. Shared between clones by an atomic reference count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/crit_sec.h"
#include "core/data_buffer_view.h"
#include "core/string_buffer.h"
#include "core/varnok_object.h"
#include "fileio/read_until_match.h"
#include "net/byte_stream.h"
#include "net/varnok_socket.h"

namespace varnok {

class LogBase;
class SocketParams;
class SshTransport;
class TlsChannel;
struct TlsServerParams;
class _clsTcp;

class Socket2 : public RefCountedObject, public ReadUntilMatchSrc, public ByteStream {
 public:
  static constexpr uint32_t kStamp = 0xc001d00d;
  // Connection types.
  static constexpr int kPlainTcp = 1;
  static constexpr int kTls = 2;
  static constexpr int kSshChannel = 3;

  // A new object holding one reference (the caller's); null on failure.
  static Socket2* createNewSocket2();
  Socket2();
  ~Socket2() override;

  bool isValid() const { return m_stamp == kStamp; }

  bool socket2Connect(const char* host, int port, bool tls, _clsTcp& settings, uint32_t idleMs,
                      SocketParams& sp, LogBase& log);
  // Sends all bytes (one sender at a time). On plain TCP an idleMs of
  // kPollOnce sends what the socket takes now; `sent` tells how much.
  bool sendBytes(const unsigned char* p, uint32_t n, uint32_t chunk, uint32_t idleMs,
                 uint32_t& sent, SocketParams& sp, LogBase& log);
  // One network receive appended to out (the read-ahead buffer untouched).
  bool receiveBytes(DataBuffer& out, uint32_t maxN, uint32_t timeoutMs, SocketParams& sp,
                    LogBase& log);
  bool isConnected(LogBase& log);
  // isConnected for a thread other than the one using the connection: a
  // peer's close found here closes nothing (the user's next call does).
  bool peekConnected(LogBase& log);
  bool sockClose(uint32_t maxWaitMs, LogBase& log);
  bool bindAndListen(int port, int backlog, bool ipv6, const char* bindIp, bool reuseAddr,
                     SocketParams& sp, LogBase& log);
  // The first free port of [start, end]; -1 when none could be bound.
  int bindAndListenPortRange(int start, int end, int backlog, bool ipv6, const char* bindIp,
                             bool reuseAddr, SocketParams& sp, LogBase& log);
  Socket2* acceptNextConnectionHB(uint32_t maxWaitMs, SocketParams& sp, LogBase& log);
  // Data waiting in the read-ahead buffer or on the socket.
  bool pollDataAvailable(SocketParams& sp, LogBase& log);
  // Whether bytes can be read now, for a call that only looks: it never waits
  // for another thread's read. While one holds the receive side (a
  // ReceiveClaim, or a receive in progress) the answer is false at once, with
  // `busy` set. Otherwise bytes read ahead answer true; else a zero-time poll,
  // and when data waits, one receive of up to maxN bytes (timeoutMs) goes
  // into the read-ahead buffer (and is appended to `got` when given).
  bool lookForData(uint32_t maxN, uint32_t timeoutMs, DataBuffer* got, bool& busy, SocketParams& sp,
                   LogBase& log);

  // A counted reference with the receive side held, over the whole of one
  // read (its receives and its use of the read-ahead buffer), so that a look
  // from another thread answers at once rather than take bytes the read waits
  // for. Recursive: receives inside it enter again. A null connection holds
  // nothing.
  class ReceiveClaim {
   public:
    explicit ReceiveClaim(Socket2* s);
    ReceiveClaim(const ReceiveClaim&) = delete;
    ReceiveClaim& operator=(const ReceiveClaim&) = delete;

   private:
    // Taken before the lock and dropped after it.
    struct Ref {
      explicit Ref(Socket2* s);
      ~Ref();
      Socket2* s;
    } m_ref;
    CritSecExitor m_lock;
  };

  // SSH tunnel: the transport is a counted reference; several connection
  // objects may share one, each with its own channel.
  bool sshTunnel(const char* host, int port, _clsTcp& settings, LogBase& log, SocketParams& sp);
  bool sshOpenChannel(const char* host, int port, uint32_t maxPacket, SocketParams& sp,
                      LogBase& log);
  // Connect on a tunnel: a new direct-tcpip channel to host:port (the
  // previous one closed first), with TLS inside it when asked.
  bool connectThroughTunnel(const char* host, int port, bool tls, _clsTcp& settings,
                            SocketParams& sp, LogBase& log);
  bool sshCloseChannel(SocketParams& sp, LogBase& log);
  bool sshCloseTunnel(SocketParams& sp, LogBase& log);
  // Takes a new reference on t (nothing when null); the type becomes SSH.
  void setSshTransport(SshTransport* t, int channel);
  // Hands this object's reference to the caller; null when none.
  SshTransport* takeSshTransport();
  // Drops the reference without any message to the server.
  void dropSshTransport();
  // The last holder sends DISCONNECT and ends the transport's connection.
  void releaseSshTransport(SocketParams& sp, LogBase& log);
  Socket2* cloneForNewSshChannel(LogBase& log);
  SshTransport* sshTransport() const { return m_sshTransport; }
  int sshChannelNum() const { return m_sshChannelNum; }

  // TLS over this connection (socket2_tls.cpp). startTls runs the client
  // handshake over the connected socket; leftover bytes came before it.
  bool startTls(const char* host, int port, _clsTcp& settings, const DataBuffer& leftover,
                SocketParams& sp, LogBase& log);
  // The TLS server handshake over this accepted connection.
  bool startTlsServer(const TlsServerParams& params, _clsTcp& settings, SocketParams& sp,
                      LogBase& log);
  // Sends close_notify, waits briefly for the peer's, and goes back to plain TCP.
  bool stopTls(uint32_t maxWaitMs, SocketParams& sp, LogBase& log);
  bool renegotiateTls(_clsTcp& settings, SocketParams& sp, LogBase& log);
  TlsChannel* tlsChannel() const { return m_tls.get(); }
  bool isTls() const { return m_tls != nullptr; }

  DataBufferView& readAhead() { return m_readAhead; }
  VarnokSocket& tcp() { return m_tcp; }
  int64_t socketHandle() const { return m_tcp.getSocketHandle(); }
  int connectionType() const { return m_connType; }
  bool isSshTunnel() const { return m_connType == kSshChannel; }
  void setIdleTimeoutMs(uint32_t ms) { m_idleTimeoutMs = ms; }
  void setObjectId(int id) { m_objectId = id; }
  int objectId() const { return m_objectId; }
  void setTcpNoDelay(bool on, LogBase& log);
  bool setKeepAlive(bool on) { return m_tcp.setKeepAlive(on); }
  void setSoSndBuf(int n, LogBase& log) { m_tcp.setSendBufSize(n, log); }
  void setSoRcvBuf(int n, LogBase& log) { m_tcp.setRecvBufSize(n, log); }
  void setRateMonitoring(bool on) { m_tcp.m_rateMonitoring = on; }
  void setSendRateLimit(int bps) { m_tcp.setSendRateLimit(bps); }
  void setRecvRateLimit(int bps) { m_tcp.setRecvRateLimit(bps); }
  uint64_t receivedCount() const { return m_receivedCount; }
  void setReceivedCount(uint64_t n) { m_receivedCount = n; }

  // ReadUntilMatchSrc
  DataBufferView* rumGetBuffered() override { return &m_readAhead; }
  bool rumReceiveBytes(DataBuffer& out, uint32_t maxBytes, uint32_t timeoutMs, bool& endOfStream,
                       _vnIoParams& io, LogBase& log) override;
  bool rumIsConnected(LogBase& log) override { return isConnected(log); }

  // ByteStream: bytes read ahead first, then the connection (through TLS
  // when it is on).
  bool streamReceive(DataBuffer& out, uint32_t maxN, uint32_t timeoutMs, SocketParams& sp,
                     LogBase& log) override;
  bool streamSend(const unsigned char* p, uint32_t n, uint32_t timeoutMs, SocketParams& sp,
                  LogBase& log) override;
  bool streamReadable(LogBase& log) override;
  int streamWaitHandle() override;

 private:
  bool tlsReadable(LogBase& log);
  // The byte stream under TLS: the SSH channel for a tunnelled connection,
  // else the TCP socket.
  class RawStream : public ByteStream {
   public:
    explicit RawStream(Socket2& s) : m_s(s) {}
    bool streamReceive(DataBuffer& out, uint32_t maxN, uint32_t timeoutMs, SocketParams& sp,
                       LogBase& log) override;
    bool streamSend(const unsigned char* p, uint32_t n, uint32_t timeoutMs, SocketParams& sp,
                    LogBase& log) override;
    bool streamReadable(LogBase& log) override;
    int streamWaitHandle() override { return m_s.streamWaitHandle(); }

   private:
    Socket2& m_s;
  };

  bool sshChannelReady(LogBase& log) const;
  // close_notify over the channel, then the TLS layer is dropped (the
  // channel itself stays for the caller to close).
  void endTlsInTunnel(uint32_t maxWaitMs, LogBase& log);
  // A read failed for the peer's close_notify: ours answers it and the TCP
  // connection closes.
  void closeAfterPeerCloseNotify(LogBase& log);
  bool connectDirect(const char* host, int port, _clsTcp& settings, SocketParams& sp, LogBase& log);

  uint32_t m_stamp = kStamp;
  VarnokSocket m_tcp;
  DataBufferView m_readAhead;
  VarnokCritSec m_sendLock;
  VarnokCritSec m_recvLock;
  std::atomic<int> m_connType{kPlainTcp};  // read by peekConnected on another thread
  int m_objectId = 0;
  uint32_t m_idleTimeoutMs = 30000;
  StringBuffer m_hostname;
  int m_port = 0;
  bool m_proxiedConnect = false;
  bool m_tcpNoDelay = false;
  uint64_t m_receivedCount = 0;
  SshTransport* m_sshTransport = nullptr;
  // Read by a receive or send of another object (a clone) while a close ends
  // the channel.
  std::atomic<int> m_sshChannelNum{-1};
  std::unique_ptr<TlsChannel> m_tls;
  RawStream m_raw{*this};
};

}  // namespace varnok
