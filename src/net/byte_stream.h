// The byte stream under every protocol engine that frames its own records
// (TLS, SSH, the tunnel pumps): a TCP connection, one reached through a
// SOCKS or HTTP CONNECT proxy, TLS over either, or a forwarded channel of an
// SSH connection. Engines read and write only through this interface, so the
// carrier makes no difference to them; SocketParams brings the call's abort,
// heartbeat and result flags to every wait.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;
class SocketParams;

// Receive time-out meaning: poll once, do not wait.
constexpr uint32_t kPollOnce = 0xabcd0123;

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Appends what arrives (at most about maxN bytes) to out, waiting up to
  // timeoutMs for the first byte (kPollOnce: no wait); false on time-out,
  // close, abort or error, which sp then tells apart.
  virtual bool streamReceive(DataBuffer& out, uint32_t maxN, uint32_t timeoutMs, SocketParams& sp,
                             LogBase& log) = 0;
  // What has arrived, without waiting.
  bool streamReceivePoll(DataBuffer& out, uint32_t maxN, SocketParams& sp, LogBase& log) {
    return streamReceive(out, maxN, kPollOnce, sp, log);
  }
  // Sends all n bytes; false when not all could be sent.
  virtual bool streamSend(const unsigned char* p, uint32_t n, uint32_t timeoutMs, SocketParams& sp,
                          LogBase& log) = 0;
  // True when a receive would not wait: bytes are buffered above the socket
  // (read-ahead, TLS records, channel data), the socket has some, or the
  // stream has ended.
  virtual bool streamReadable(LogBase& log) = 0;
  // The system handle a wait watches for this stream (for an SSH channel, the
  // socket of its connection); -1 when there is none.
  virtual int streamWaitHandle() = 0;
};

// Waits up to timeoutMs (kPollOnce: not at all) until one of the n streams is
// readable and marks each readable one in ready. Streams already readable end
// the wait at once. The count ready; 0 when the time ran out (sp's time-out
// flag raised) or the call was aborted (sp's abort flag); -1 when no stream
// has a handle or the system wait failed.
int waitStreamsReadable(ByteStream* const* streams, size_t n, bool* ready, uint32_t timeoutMs,
                        SocketParams& sp, LogBase& log);
// The same where forWrite[i] makes entry i wait for room to send on its
// handle instead (null forWrite: every entry waits to read).
int waitStreams(ByteStream* const* streams, const bool* forWrite, size_t n, bool* ready,
                uint32_t timeoutMs, SocketParams& sp, LogBase& log);

}  // namespace varnok
