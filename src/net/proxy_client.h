// SOCKS4, SOCKS5 and HTTP CONNECT proxy clients. Each handshake runs over a
// ProxyChannel: a socket in use, or bytes in memory for tests. Replies are
// read exactly to their end; whatever the peer sent beyond them is kept for
// the connection's read-ahead so that nothing of the target's stream is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "net/reply_deadline.h"

namespace varnok {

class LogBase;
class SocketParams;
class VarnokSocket;
class _clsTcp;

class ProxyChannel {
 public:
  virtual ~ProxyChannel() = default;
  virtual bool sendAll(const unsigned char* p, uint32_t n, SocketParams& sp, LogBase& log) = 0;
  // Exactly n bytes appended to out.
  bool recvExact(uint32_t n, DataBuffer& out, SocketParams& sp, LogBase& log);
  // Up to and including the empty line that ends an HTTP header.
  bool recvHeader(StringBuffer& out, SocketParams& sp, LogBase& log);
  // One line up to CRLF (the CRLF removed).
  bool recvLine(StringBuffer& out, SocketParams& sp, LogBase& log);
  // The bytes received beyond what the handshake read.
  DataBuffer& leftover() { return m_pending; }

 protected:
  // One receive appended to out; false when nothing more can come.
  virtual bool recvSome(DataBuffer& out, SocketParams& sp, LogBase& log) = 0;

 private:
  bool fill(uint32_t need, SocketParams& sp, LogBase& log);
  DataBuffer m_pending;
};

// The channel over a connected socket. Each reply (what comes after a
// send) takes the time-out in total, not only per wait, so a proxy that
// sends a byte now and then cannot hold the connect past it.
class SocketProxyChannel : public ProxyChannel {
 public:
  SocketProxyChannel(VarnokSocket& s, uint32_t timeoutMs)
      : m_sock(s), m_timeoutMs(timeoutMs), m_reply(timeoutMs) {}
  bool sendAll(const unsigned char* p, uint32_t n, SocketParams& sp, LogBase& log) override;

 protected:
  bool recvSome(DataBuffer& out, SocketParams& sp, LogBase& log) override;

 private:
  VarnokSocket& m_sock;
  uint32_t m_timeoutMs;
  ReplyDeadline m_reply;
};

// A channel that replays fixed reply bytes and swallows what is sent.
class MemoryProxyChannel : public ProxyChannel {
 public:
  MemoryProxyChannel(const unsigned char* p, uint32_t n) { m_reply.append(p, n); }
  bool sendAll(const unsigned char* p, uint32_t n, SocketParams&, LogBase&) override {
    return m_sent.append(p, n);
  }
  DataBuffer& sent() { return m_sent; }

 protected:
  bool recvSome(DataBuffer& out, SocketParams& sp, LogBase& log) override;

 private:
  DataBuffer m_reply;
  DataBuffer m_sent;
  uint32_t m_pos = 0;
};

// The request and reply halves of the handshakes (the socket is already
// connected to the proxy).
bool socks4Handshake(ProxyChannel& ch, const unsigned char ip[4], int port, const char* user,
                     SocketParams& sp, LogBase& log);
bool socks5Handshake(ProxyChannel& ch, const char* target, int port, const char* user,
                     const char* password, StringBuffer& boundAddr, int& boundPort,
                     SocketParams& sp, LogBase& log);

// The parsed head of an HTTP proxy response.
struct ProxyResponse {
  int status = 0;
  StringBuffer firstLine;
  bool chunked = false;
  int64_t contentLength = 0;
  bool offersBasic = false;
  bool offersNtlm = false;
  StringBuffer ntlmChallenge;
};
bool parseProxyResponseHeader(const StringBuffer& header, ProxyResponse& out);
// Reads and discards the body the response announces.
bool skipProxyResponseBody(ProxyChannel& ch, const ProxyResponse& r, SocketParams& sp,
                           LogBase& log);
// The traffic text for a log: the values of credential and cookie header
// fields shown as " ****", and the content of password and security-token
// elements as "****" (one the text cuts off, to its end).
void maskAuthHeaders(const StringBuffer& in, StringBuffer& out);
// Where the first password or security-token element still open at the
// text's end starts (its tag or name may be cut off too); npos when none.
size_t openSecretElementAt(const std::string& text);

// The whole proxy connects over a socket, with the owner's settings.
bool socks4Connect(VarnokSocket& s, const char* host, int port, uint32_t timeoutMs, _clsTcp& settings,
                   DataBuffer& leftover, SocketParams& sp, LogBase& log);
bool socks5Connect(VarnokSocket& s, const char* host, int port, uint32_t timeoutMs, _clsTcp& settings,
                   DataBuffer& leftover, SocketParams& sp, LogBase& log);
bool httpProxyConnect(bool tls, VarnokSocket& s, const char* host, int port, uint32_t timeoutMs,
                      _clsTcp& settings, DataBuffer& leftover, SocketParams& sp, LogBase& log);

}  // namespace varnok
