// The SFTP packet layer over one "sftp" subsystem channel: framing (length,
// type, request id), the request-id counter, reassembly of packets from the
// channel's data and the waits for them, and the exchanges built on packets
// alone: pipelined reads and writes, attribute requests and directory reads.
// The channel's data is taken by one call of the transport that also grants
// the window back; nothing else touches the channel's buffers. ClsSFtp
// builds the request bodies of everything else and reads the replies
// through this.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/sftp_wire.h"

namespace varnok {

class LogBase;
class SshClient;
class SocketParams;
class SshSessionLog;

// What the packet layer needs of its channel: the SSH transport's channel in
// use, a scripted peer under test.
class SftpChannelIo {
 public:
  virtual ~SftpChannelIo() = default;
  virtual bool open() const = 0;
  virtual bool send(const char* p, size_t n, SocketParams& sp, LogBase& log) = 0;
  // Appends what the channel holds to `to`; false when it holds nothing.
  virtual bool take(SftpPacketStream& to, SocketParams& sp, LogBase& log) = 0;
  // True once the peer sent EOF or CLOSE (logged), or the channel is gone.
  virtual bool ended(LogBase& log) = 0;
  // Waits up to ms for more data; false when the connection is lost, with
  // timedOut set when the wait only ran out.
  virtual bool wait(uint32_t ms, bool& timedOut, SocketParams& sp, LogBase& log) = 0;
};

// The state kept for one open remote handle.
struct SftpLastRead {
  bool eofReached = false;
  uint32_t lastReadNumBytes = 0;
  uint64_t nextReadIdx = 0;
  uint64_t nextWriteOffset = 0;
  bool lastReadFailed = false;
  std::string dirPath;  // for a directory handle
};

// The code and message of a STATUS reply (whole packet); false when short.
bool sftpReplyStatus(const std::string& reply, uint32_t& code, std::string& msg);
// Logs a STATUS reply to the named request.
void sftpLogStatus(LogBase& log, const char* requestName, const std::string& reply);

class SftpSession {
 public:
  // Outcomes of readPacket.
  enum ReadResult { kPacket = 1, kFailed = 0, kBadLength = -1, kLost = -2 };
  // Outcomes of an attribute request.
  enum AttrResult { kAttrs = 1, kStatus = 0, kRequestFailed = -1, kBadReply = -2 };

  // Bytes per READ request and requests kept in flight.
  static constexpr uint32_t kReadChunk = 65536;
  static constexpr size_t kReadsInFlight = 32;
  static constexpr size_t kWritesInFlight = 32;

  void attach(SshClient* client, uint32_t channel, std::shared_ptr<SshSessionLog> sessionLog);
  void attachIo(std::unique_ptr<SftpChannelIo> io, uint32_t channel,
                std::shared_ptr<SshSessionLog> sessionLog);
  // The open handles by their hex form (kept across a reset, as the
  // caller's handle strings are).
  std::map<std::string, SftpLastRead>& handles() { return m_handles; }

  // Forgets the channel and every buffered byte (the client is not touched).
  void reset();
  uint32_t channel() const { return m_channel; }
  bool attached() const;

  // FXP_INIT with the version offered (it has no request id).
  bool sendInit(uint32_t version, SocketParams& sp, LogBase& log);
  // One request: length, type, a new id and the body; id receives the id.
  bool sendPacket(uint8_t type, const std::string& body, uint32_t& id, SocketParams& sp,
                  LogBase& log);
  // The next whole packet within idleMs: kFailed on time-out (timedOut()
  // then true) or the channel's end, kBadLength for a length out of bounds
  // (badLength()), kLost when the connection failed.
  ReadResult readPacket(std::string& pkt, uint32_t idleMs, SocketParams& sp, LogBase& log);
  // Sends a request and reads until the reply with its id (replies to
  // earlier requests that gave up waiting are skipped).
  ReadResult request(uint8_t type, const std::string& body, std::string& reply, uint8_t& replyType,
                     uint32_t idleMs, SocketParams& sp, LogBase& log);
  bool timedOut() const { return m_timedOut; }
  uint32_t badLength() const { return m_stream.badLength(); }
  // The outcome of the last packet read (after a failed exchange: why).
  ReadResult lastRead() const { return m_lastRead; }

  // Reads [offset, offset+count) of an open handle (count < 0: to the end)
  // with READ requests kept in flight; replies may come in any order and
  // sink gets every piece in file order. A short DATA reply is followed by
  // a READ of the gap; any error status but EOF fails. sizeHint, when
  // known, keeps requests from going far past the end. eof is set when the
  // file ended.
  using ReadSink = std::function<bool(std::string_view)>;
  bool pipelinedRead(const std::string& handle, uint64_t offset, int64_t count, uint64_t sizeHint,
                     const ReadSink& sink, bool& eof, uint32_t idleMs, SocketParams& sp,
                     LogBase& log);
  // Writes what source gives (up to chunkMax bytes a call; nothing: the end)
  // at offset with WRITE requests kept in flight; every reply is read, and
  // any error status fails the whole write. sent counts the bytes sent.
  using WriteSource = std::function<bool(std::string&, size_t)>;
  bool pipelinedWrite(const std::string& handle, uint64_t offset, size_t chunkMax,
                      const WriteSource& source, uint64_t& sent, uint32_t idleMs, SocketParams& sp,
                      LogBase& log);
  // STAT, LSTAT or FSTAT (body built by the caller): kAttrs with a read,
  // kStatus with the STATUS reply in reply.
  AttrResult requestAttrs(uint8_t type, const std::string& body, int version, SFtpFileAttr& a,
                          std::string& reply, uint32_t idleMs, SocketParams& sp, LogBase& log);
  // READDIR until EOF; the names are appended as the server sent them.
  bool readDir(const std::string& handle, int version, std::vector<SFtpName>& out, uint32_t idleMs,
               SocketParams& sp, LogBase& log);

 private:
  ReadResult readNext(std::string& pkt, uint32_t idleMs, SocketParams& sp, LogBase& log);
  // readPacket for the exchanges: false, logged, when no packet came.
  bool readReply(std::string& pkt, uint32_t idleMs, SocketParams& sp, LogBase& log);

  std::unique_ptr<SftpChannelIo> m_io;
  std::map<std::string, SftpLastRead> m_handles;
  uint32_t m_channel = 0;
  uint32_t m_requestId = 1;
  SftpPacketStream m_stream;
  std::shared_ptr<SshSessionLog> m_sessionLog;
  bool m_timedOut = false;
  ReadResult m_lastRead = kPacket;
};

}  // namespace varnok
