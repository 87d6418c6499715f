// The seam between a connection and the SSH subsystem above this layer: a
// connection of type SSH channel sends, receives and closes through this
// interface, and a new transport comes from the factory that the SSH
// subsystem registers. Without one, every SSH operation fails with a logged
// reason.
#pragma once

#include <cstdint>

#include "core/varnok_object.h"

namespace varnok {

class ClsBase;
class DataBuffer;
class LogBase;
class SocketParams;
class StringBuffer;
class _clsTcp;

class SshTransport : public RefCountedObject {
 public:
  using Factory = SshTransport* (*)();

  // A new transport holding one reference (the caller's); null when no SSH
  // subsystem registered a factory or it could not make one.
  static SshTransport* createNewObject();
  static void registerFactory(Factory f);
  // A transport over the connection of a public SSH object (an Ssh), holding
  // one reference (the caller's); null with the reason logged.
  using BorrowFactory = SshTransport* (*)(ClsBase* owner, LogBase& log);
  static SshTransport* borrowFrom(ClsBase* owner, LogBase& log);
  static void registerBorrowFactory(BorrowFactory f);

  virtual void setHostPort(const char* host, int port) = 0;
  virtual void setIdleTimeoutMs(uint32_t ms) = 0;
  virtual void setKeepAliveIntervalMs(uint32_t ms) = 0;
  virtual void setTcpNoDelay(bool on, LogBase& log) = 0;
  // Opens the TCP connection (directly or through the settings' proxy) and
  // sets the SSH connection up.
  virtual bool connect(_clsTcp& settings, SocketParams& sp, LogBase& log) = 0;
  virtual bool sendIgnore(SocketParams& sp, LogBase& log) = 0;
  // Opens a direct-tcpip channel; channel receives the client channel number.
  virtual bool openDirectTcpip(const char* host, int port, uint32_t maxPacket, int& channel,
                               int& failCode, StringBuffer& failReason, bool& disconnected,
                               SocketParams& sp, LogBase& log) = 0;
  // Sends all n bytes as channel data; true when all were sent.
  virtual bool channelSend(int channel, const unsigned char* p, uint32_t n, uint32_t idleMs,
                           SocketParams& sp, LogBase& log) = 0;
  // Appends channel data to out; sets the connection-closed flag of sp on
  // EOF, CLOSE or a lost channel.
  virtual bool channelRead(int channel, DataBuffer& out, uint32_t timeoutMs, SocketParams& sp,
                           LogBase& log) = 0;
  // CHANNEL_CLOSE unless already sent, then waits for the peer's CLOSE.
  virtual bool closeChannel(int channel, bool& disconnected, SocketParams& sp, LogBase& log) = 0;
  // Data, EOF or CLOSE of the channel waiting to be read (whole packets
  // already received are taken in first, without waiting).
  virtual bool channelDataAvailable(int channel, SocketParams& sp, LogBase& log) = 0;
  // The socket a wait watches for the connection's data; -1 without one.
  virtual int waitHandle() = 0;
  virtual bool isConnected(LogBase& log) = 0;
  // Password authentication; failReason takes the codes of AuthFailReason.
  virtual bool authenticatePw(const char* login, const char* password, int& failReason, SocketParams& sp,
                              LogBase& log) = 0;
  // Public-key authentication with an SshKey object of the SSH subsystem.
  virtual bool authenticatePk(const char* login, ClsBase* key, int& failReason, SocketParams& sp,
                              LogBase& log) = 0;
  virtual bool sendDisconnect(SocketParams& sp, LogBase& log) = 0;
  virtual void endConnection(uint32_t maxWaitMs, LogBase& log) = 0;
};

}  // namespace varnok
