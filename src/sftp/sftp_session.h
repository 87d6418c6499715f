// The SFTP packet layer over one "sftp" subsystem channel: framing (length,
// type, request id), the request-id counter, reassembly of packets from the
// channel's data and the waits for them. The channel's data is taken by one
// call of the transport that also grants the window back; nothing else
// touches the channel's buffers. ClsSFtp builds the request bodies and reads
// the replies through this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sftp/sftp_wire.h"

namespace varnok {

class LogBase;
class SshClient;
class SshSessionLog;

class SftpSession {
 public:
  // Outcomes of readPacket.
  enum ReadResult { kPacket = 1, kFailed = 0, kBadLength = -1, kLost = -2 };

  void attach(SshClient* client, uint32_t channel, std::shared_ptr<SshSessionLog> sessionLog);
  // Forgets the channel and every buffered byte (the client is not touched).
  void reset();
  uint32_t channel() const { return m_channel; }
  bool attached() const;

  // FXP_INIT with the version offered (it has no request id).
  bool sendInit(uint32_t version, LogBase& log);
  // One request: length, type, a new id and the body; id receives the id.
  bool sendPacket(uint8_t type, const std::string& body, uint32_t& id, LogBase& log);
  // The next whole packet within idleMs: kFailed on time-out (timedOut()
  // then true) or the channel's end, kBadLength for a length out of bounds
  // (badLength()), kLost when the connection failed.
  ReadResult readPacket(std::string& pkt, uint32_t idleMs, LogBase& log);
  // Sends a request and reads until the reply with its id (replies to
  // earlier requests that gave up waiting are skipped).
  ReadResult request(uint8_t type, const std::string& body, std::string& reply, uint8_t& replyType,
                     uint32_t idleMs, LogBase& log);
  bool timedOut() const { return m_timedOut; }
  uint32_t badLength() const { return m_stream.badLength(); }

 private:
  SshClient* m_client = nullptr;
  uint32_t m_channel = 0;
  uint32_t m_requestId = 1;
  SftpPacketStream m_stream;
  std::shared_ptr<SshSessionLog> m_sessionLog;
  bool m_timedOut = false;
};

}  // namespace varnok
