// The byte stream a TLS channel runs over: a TCP socket, or a forwarded
// channel of an SSH connection. The TLS engine reads and writes records only
// through this interface, so it does not care which one carries them.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;
class SocketParams;

class TlsByteStream {
 public:
  virtual ~TlsByteStream() = default;
  // Appends what arrives (at most about maxN bytes) to out; false on time-out,
  // close or error, which sp then tells apart.
  virtual bool streamReceive(DataBuffer& out, uint32_t maxN, uint32_t timeoutMs, SocketParams& sp,
                             LogBase& log) = 0;
  // Sends all n bytes; false when not all could be sent.
  virtual bool streamSend(const unsigned char* p, uint32_t n, uint32_t timeoutMs, SocketParams& sp,
                          LogBase& log) = 0;
};

}  // namespace varnok
