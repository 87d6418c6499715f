// Read-until-match receiving: reading a connection or a stream by count or
// up to a delimiter. A ReadUntilMatchSrc keeps a buffer of bytes it received
// but nobody consumed; every function here serves from that buffer first,
// then receives more, and puts back whatever it received beyond the
// request, so nothing is lost between calls and a delimiter split across two
// receives is still found.
//
// Time-outs: 0 means 21,600,000 ms (6 hours); 0xABCD0123 passes 0 to the
// source (a poll); any other value is passed on as it is.
#pragma once

#include <cstdint>

namespace varnok {

class ClsStream;
class DataBuffer;
class DataBufferView;
class LogBase;
class StringBuffer;
class _vnIoParams;

class ReadUntilMatchSrc {
 public:
  ReadUntilMatchSrc() = default;
  virtual ~ReadUntilMatchSrc() = default;
  ReadUntilMatchSrc(const ReadUntilMatchSrc&) = delete;
  ReadUntilMatchSrc& operator=(const ReadUntilMatchSrc&) = delete;

  // The received, unconsumed bytes, or null.
  virtual DataBufferView* rumGetBuffered() { return nullptr; }
  // Appends what arrives within the time-out (about maxBytes at most) and
  // sets endOfStream once the peer has finished sending.
  virtual bool rumReceiveBytes(DataBuffer& /*out*/, uint32_t /*maxBytes*/, uint32_t /*timeoutMs*/,
                               bool& endOfStream, _vnIoParams& /*io*/, LogBase& /*log*/) {
    endOfStream = false;
    return false;
  }
  virtual bool rumIsConnected(LogBase& /*log*/) { return false; }
};

constexpr uint32_t kRumPollTimeout = 0xABCD0123;
constexpr uint32_t kRumDefaultTimeout = 21600000;

// Exactly n bytes appended to out.
bool rumReceiveN(ReadUntilMatchSrc& src, uint32_t n, DataBuffer& out, uint32_t recvSize,
                 uint32_t timeoutMs, _vnIoParams& io, LogBase& log);
// Exactly n bytes written to the sink of a stream.
bool rumReceiveNToStream(ReadUntilMatchSrc& src, uint64_t n, ClsStream& sink, uint32_t recvSize,
                         uint32_t timeoutMs, _vnIoParams& io, LogBase& log);
// Everything up to the end of the data, written to the sink of a stream.
bool rumReceiveToEndToStream(ReadUntilMatchSrc& src, ClsStream& sink, uint32_t recvSize,
                             uint32_t timeoutMs, _vnIoParams& io, LogBase& log);
// Everything up to the end of the data, appended to out.
bool rumReceiveToEnd(ReadUntilMatchSrc& src, DataBuffer& out, uint32_t recvSize, uint32_t timeoutMs,
                     _vnIoParams& io, LogBase& log);
// The buffered bytes, or else one receive, appended to out.
bool rumReceiveMore(ReadUntilMatchSrc& src, DataBuffer& out, uint32_t recvSize, uint32_t timeoutMs,
                    _vnIoParams& io, LogBase& log);
// Replaces out with everything up to and including the first match (match2
// may be null). On false, out holds all the bytes received: when the data
// ended first (ended true) they are handed to the caller; otherwise they
// are also kept in the source's buffer for the next call.
bool rumReceiveUntilMatchDb(ReadUntilMatchSrc& src, const unsigned char* match1, uint32_t len1,
                            const unsigned char* match2, uint32_t len2, DataBuffer& out,
                            uint32_t recvSize, uint32_t timeoutMs, bool& ended, _vnIoParams& io,
                            LogBase& log);
bool rumReceiveUntilMatchSb(ReadUntilMatchSrc& src, const StringBuffer& match, StringBuffer& out,
                            uint32_t recvSize, uint32_t timeoutMs, bool& ended, _vnIoParams& io,
                            LogBase& log);

}  // namespace varnok
