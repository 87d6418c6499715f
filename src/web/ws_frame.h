// The WebSocket client's protocol engine (RFC 6455), apart from its public
// class: the frame reader with its message, fragment and UTF-8 state, the
// frame writer and the check of the server's handshake reply. The reader
// pulls bytes from a source, so unit and fuzz tests drive it without a
// socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/data_buffer.h"

namespace varnok {

// Incremental UTF-8 check: bytes may arrive split anywhere.
class WsUtf8Check {
 public:
  bool feed(const unsigned char* p, size_t n);
  bool complete() const { return m_need == 0; }
  void reset() { m_need = 0, m_lo = 0x80, m_hi = 0xBF; }

 private:
  int m_need = 0;
  unsigned char m_lo = 0x80, m_hi = 0xBF;  // range of the next continuation byte
};

bool wsUtf8Valid(const unsigned char* p, size_t n);
// Close codes a peer may send (RFC 6455 7.4).
bool wsCloseCodeValid(int code);

// Where the reader gets its bytes. read() gives 1..max bytes, or 0 on
// failure with the fail reason (1 timeout, 2 aborted, 3 closed or socket
// error) in `reason`.
class WsByteSource {
 public:
  virtual ~WsByteSource() = default;
  virtual size_t read(unsigned char* p, size_t max, int& reason) = 0;
};

struct WsFrameResult {
  bool fin = false;
  int opcode = 0;
  uint64_t length = 0;
  int failReason = 0;    // 0 success, else as ReadFrameFailReason
  int closeToSend = 0;   // a protocol error: the Close code to send before closing
  bool resumed = false;  // the read went on with a frame an earlier read left unfinished
  bool cut = false;      // the read failed inside a frame, which the next read goes on with
  std::string error;     // the logged reason of a failure
};

// Reads the frames of a server. A read that its source fails (a time-out, an
// abort) inside a frame keeps what it has of it: header bytes, length, and
// the payload so far (held apart from `data` until the frame is whole); the
// next readFrame goes on with that frame, so the rest of a payload is never
// read as frames of its own.
class WsFrameReader {
 public:
  // The largest frame or message accepted: a longer one is refused with 1009
  // from its header, before any of its payload is read.
  static constexpr uint64_t kMaxMessage = 64ull << 20;
  // Reads one frame: a data frame's payload is appended to `data` (bounded
  // to 2^32-1 bytes with what it already holds), a control frame's replaces
  // `control`. Memory grows as bytes arrive.
  bool readFrame(WsByteSource& src, DataBuffer& data, DataBuffer& control, WsFrameResult& r);
  void reset();
  bool inMessage() const { return m_inMessage; }
  // A frame is part-read: the next readFrame goes on with it.
  bool inFrame() const { return m_headGot || m_inPayload; }
  // Where a part-read frame stands, for the log ("3 of 4 header bytes").
  std::string progress() const;

 private:
  bool readHeader(WsByteSource& src, WsFrameResult& r);
  bool checkStart(WsFrameResult& r);
  bool checkLength(const DataBuffer& data, WsFrameResult& r);
  bool readPayload(WsByteSource& src, DataBuffer& dst, WsFrameResult& r);
  bool takeFrame(DataBuffer& data);
  bool sourceFailed(int reason, const char* what, WsFrameResult& r);
  bool fail(WsFrameResult& r, int closeCode, const char* why);
  void endFrame();

  // The frame being read.
  unsigned char m_head[10] = {};
  size_t m_headGot = 0, m_headNeed = 2;
  bool m_inPayload = false;
  bool m_fin = false;
  int m_opcode = 0;
  uint64_t m_length = 0, m_left = 0;
  DataBuffer m_partial;  // the data frame's payload so far
  DataBuffer m_control;  // a control frame's payload so far

  bool m_inMessage = false;
  bool m_textMessage = false;
  uint64_t m_messageBytes = 0;  // payload of the message so far
  WsUtf8Check m_utf8;
};

// Frame bytes: the header (with the masking key when masked) then the
// masked payload, appended to `out`.
void wsBuildFrame(bool fin, int opcode, const unsigned char* payload, size_t n, bool mask,
                  uint32_t maskKey, std::string& out);

struct WsHandshakeReply {
  int status = 0;
  bool hasAccept = false;
  std::string accept, upgrade, connection, extensions, protocol;
};

// The checks of a client on the server's reply (RFC 6455 4.1); false with
// the reason in `error` (and the expected Accept value in `expected`).
bool wsCheckHandshake(const WsHandshakeReply& reply, const std::string& clientKey,
                      const std::string& offeredExtensions, const std::string& offeredProtocols,
                      std::string& expected, std::string& error);

}  // namespace varnok
