// The byte pipe under an engine that frames its own records (the TLS engine,
// the SSH transport): exact-count reads, line reads, sends and socket
// options over either a socket it owns or an inner connection object (a
// channel of a tunnel). A use count keeps the carrier alive while an
// operation runs on another thread.
#pragma once

#include <cstdint>
#include <memory>

#include "core/data_buffer.h"
#include "core/varnok_object.h"
#include "net/varnok_socket.h"

namespace varnok {

class LogBase;
class ProgressMonitor;
class Socket2;
class SocketParams;
class StringBuffer;

class TlsEndpoint : public UseCountedObject {
 public:
  TlsEndpoint();
  ~TlsEndpoint() override;
  TlsEndpoint(const TlsEndpoint&) = delete;
  TlsEndpoint& operator=(const TlsEndpoint&) = delete;

  // The own socket, created on first use when there is no inner carrier.
  VarnokSocket* getSocket();
  void setInnerSocket2(Socket2* s);
  // The inner carrier with its reference; the endpoint forgets it.
  Socket2* takeInnerSocket2();
  bool hasInnerSocket2() const { return m_inner != nullptr; }
  // Waits (up to about 10 s) until no operation runs, then drops both carriers.
  void clearEndpoint();

  bool getLocalAddress(StringBuffer& ip, int& port, LogBase& log);
  bool getRemoteAddress(StringBuffer& ip, int& port);
  bool isConnected(LogBase& log);
  bool isSocketInvalid();
  bool setKeepAlive(bool on);
  void setTcpNoDelay(bool on, LogBase& log);
  void setSendRateLimit(int bps);
  void setRecvRateLimit(int bps);
  bool sendFinOnly(LogBase& log);
  bool terminateEndpoint(uint32_t ms, LogBase& log, bool quick);
  bool pollDataAvailable(SocketParams& sp, LogBase& log);

  bool sendBytes(const unsigned char* p, uint32_t n, uint32_t chunk, uint32_t ms, uint32_t& sent,
                 LogBase& log, SocketParams& sp);
  // Exactly n bytes appended to out (what came before a failure stays).
  bool receiveN(uint32_t n, DataBuffer& out, bool poll, uint32_t ms, SocketParams& sp, LogBase& log,
                uint32_t& received);
  // Bytes up to and including a line feed, appended to out.
  bool readLine(DataBuffer& out, uint32_t ms, LogBase& log, SocketParams& sp);

 private:
  class Use;
  bool readExactInner(uint32_t n, DataBuffer& out, bool poll, uint32_t ms, SocketParams& sp,
                      LogBase& log);

  DataBuffer m_carry;
  Socket2* m_inner = nullptr;
  std::unique_ptr<VarnokSocket> m_own;
};

}  // namespace varnok
