/*
 * Runs the SFTP packet exchanges over a channel reached through SftpChannelIo. Requests are framed
 * and numbered by sendPacket; replies come back through readNext, which cuts packets out of
 * m_stream and refills it from the channel. Single exchanges match replies by request id in
 * request(), while pipelined reads and writes keep several requests open and collect the replies
 * themselves. The stream, the id counter and the last outcome are shared by all exchanges, so one
 * exchange has to finish before the next starts.
 */
#include "sftp/sftp_session.h"

#include <algorithm>
#include <map>

#include "core/log_base.h"
#include "platform/ticks.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_wire_io.h"

namespace varnok {

namespace {

// The server's error output is not part of the SFTP stream; it is kept bounded.
constexpr size_t kStderrKept = 65536;

// The "sftp" subsystem channel of an SSH connection.
class SshSftpChannel : public SftpChannelIo {
 public:
  // The client is borrowed, not owned, and must outlive this object. The channel is looked up by
  // number on each use rather than held as a pointer.
  SshSftpChannel(SshClient* client, uint32_t channel) : m_client(client), m_channel(channel) {}
  bool open() const override { return m_client && m_client->channel(m_channel); }
  bool send(const char* p, size_t n, SocketParams& sp, LogBase& log) override {
    return m_client->channelSend(m_channel, reinterpret_cast<const uint8_t*>(p), n, sp, log);
  }
  bool take(SftpPacketStream& to, SocketParams& sp, LogBase& log) override {
    if (m_client->takeChannelDataTo(
            m_channel, [&to](const char* p, size_t n) { to.append(p, n); }, sp, log))
      return true;
    // Reached only when no data was there. readNext gets here before each wait, so error output is
    // trimmed regularly even when the server sends nothing else.
    m_client->trimChannelStderr(m_channel, kStderrKept);
    return false;
  }
  bool ended(LogBase& log) override {
    SshChannel* c = m_client->channel(m_channel);
    if (!c) {
      log.logError("Cannot read SFTP packets, no connection.");
      return true;
    }
    // readNext asks this only after take() came back empty, so data that arrived ahead of the EOF
    // is still delivered.
    if (!c->eofReceived && !c->closeReceived) return false;
    if (c->eofReceived) log.logInfo("Received EOF..");
    if (c->closeReceived) log.logInfo("Received Close");
    return true;
  }
  bool wait(uint32_t ms, bool& timedOut, SocketParams& sp, LogBase& log) override {
    timedOut = false;
    // Running out of time counts as success here; readNext then checks its own clock. False is
    // left for a lost connection.
    return m_client->readChannelData(m_channel, ms, timedOut, sp, log) || timedOut;
  }

 private:
  SshClient* m_client;
  uint32_t m_channel;
};

// The range one READ asked for. A DATA reply carries only the request id, so the offset has to be
// remembered here.
struct ReadSlot {
  uint64_t offset;
  uint32_t length;
};

}  // namespace

bool sftpReplyStatus(const std::string& reply, uint32_t& code, std::string& msg) {
  code = 0;
  msg.clear();
  // Nine bytes come before the code: length (4), type (1) and request id (4).
  if (reply.size() < 9) return false;
  SshReader r(reply.data() + 9, reply.size() - 9);
  code = r.u32();
  if (!r.ok()) return false;
  msg = std::string(r.str());
  return true;
}

void sftpLogStatus(LogBase& log, const char* requestName, const std::string& reply) {
  LogContextExitor ctx(log, "StatusResponseFromServer");
  log.logData("Request", requestName);
  uint32_t code = 0;
  std::string msg;
  if (!sftpReplyStatus(reply, code, msg)) {
    log.logError("Failed to parse status response.");
    return;
  }
  LogContextExitor inner(log, "InformationReceivedFromServer");
  log.logDataUint32("StatusCode", code);
  log.logData("StatusMessage", msg.c_str());
  // A code without a known name is logged by number alone.
  if (const char* n = fxStatusName(code)) log.logData("fx_status", n);
}

void SftpSession::attach(SshClient* client, uint32_t channel,
                         std::shared_ptr<SshSessionLog> sessionLog) {
  // A null client leaves no channel object, so attached() is false and sends are refused.
  attachIo(client ? std::make_unique<SshSftpChannel>(client, channel) : nullptr, channel,
           std::move(sessionLog));
}

void SftpSession::attachIo(std::unique_ptr<SftpChannelIo> io, uint32_t channel,
                           std::shared_ptr<SshSessionLog> sessionLog) {
  m_io = std::move(io);
  m_channel = channel;
  m_sessionLog = std::move(sessionLog);
  // Bytes left from an earlier channel would be framed as the start of the new one's first packet.
  // The request counter and the handles carry on.
  m_stream.clear();
  m_timedOut = false;
  m_lastRead = kPacket;
}

void SftpSession::reset() {
  m_io.reset();
  m_channel = 0;
  m_stream.clear();
  m_timedOut = false;
  m_lastRead = kPacket;
}

bool SftpSession::attached() const {
  // Channel number 0 stands for "none", so it never counts as attached.
  return m_io && m_channel && m_io->open();
}

bool SftpSession::sendInit(uint32_t version, SocketParams& sp, LogBase& log) {
  if (!attached()) return false;
  SshWriter init;
  // The length 5 covers the type byte and the four-byte version.
  init.u32(5).byte(kFxpInit).u32(version);
  if (m_sessionLog) m_sessionLog->line("SFTP> Sending ", fxpMessageName(kFxpInit));
  return m_io->send(init.b.data(), init.b.size(), sp, log);
}

bool SftpSession::sendPacket(uint8_t type, const std::string& body, uint32_t& id, SocketParams& sp,
                             LogBase& log) {
  if (!attached()) return false;
  id = m_requestId++;
  SshWriter w;
  w.b.reserve(body.size() + 9);
  // The length field counts type and id but not itself: a 20-byte body gives length 25 and 29
  // bytes on the wire.
  w.u32(uint32_t(body.size() + 5)).byte(type).u32(id).raw(body);
  // READ requests are left out of the session log; a pipelined download sends one for every chunk.
  if (type != kFxpRead && m_sessionLog) m_sessionLog->line("SFTP> Sending ", fxpMessageName(type));
  if (!m_io->send(w.b.data(), w.b.size(), sp, log)) {
    log.logError("Send Failed.");
    if (m_sessionLog) m_sessionLog->line("SFTP! ", "Send Failed.");
    return false;
  }
  return true;
}

SftpSession::ReadResult SftpSession::readPacket(std::string& pkt, uint32_t idleMs, SocketParams& sp,
                                                LogBase& log) {
  m_lastRead = readNext(pkt, idleMs, sp, log);
  return m_lastRead;
}

SftpSession::ReadResult SftpSession::readNext(std::string& pkt, uint32_t idleMs, SocketParams& sp,
                                              LogBase& log) {
  // The clock starts once per call and isn't moved by arriving data. With idleMs 30000 and 12000
  // ms gone, the next wait lasts at most 18000 ms.
  const uint64_t start = platform::GetTickCount64();
  m_timedOut = false;
  for (;;) {
    std::string_view v;
    const int got = m_stream.next(v);
    if (got == 1) {
      pkt.assign(v.data(), v.size());
      // The packet still holds its length field, so the type is the byte at index 4.
      if (pkt.size() > 4 && m_sessionLog && m_sessionLog->kept())
        m_sessionLog->line("SFTP< Received ", fxpMessageName(uint8_t(pkt[4])));
      return kPacket;
    }
    if (got < 0) return kBadLength;
    if (!m_io) {
      log.logError("Cannot read SFTP packets, no connection.");
      return kFailed;
    }
    // New bytes may complete a packet, so framing is tried again before the end of the channel or
    // the time is looked at.
    if (m_io->take(m_stream, sp, log)) continue;
    if (m_io->ended(log)) return kFailed;
    const uint64_t elapsed = platform::GetTickCount64() - start;
    if (elapsed >= idleMs) {
      log.logError("SSH read timed out (IdleTimeoutMs).");
      m_timedOut = true;
      return kFailed;
    }
    bool to = false;
    if (!m_io->wait(uint32_t(idleMs - elapsed), to, sp, log)) return kLost;
  }
}

SftpSession::ReadResult SftpSession::request(uint8_t type, const std::string& body,
                                             std::string& reply, uint8_t& replyType,
                                             uint32_t idleMs, SocketParams& sp, LogBase& log) {
  uint32_t id = 0;
  replyType = 0;
  // Set before sending, so that after a failed send lastRead() doesn't report the outcome of an
  // older read.
  m_lastRead = kPacket;
  if (!sendPacket(type, body, id, sp, log)) return kFailed;
  for (;;) {
    // Each skipped reply starts a fresh idleMs for the next one.
    const ReadResult r = readPacket(reply, idleMs, sp, log);
    if (r != kPacket) return r;
    if (reply.size() < 9) {
      log.logDataUint32("msgSize", uint32_t(reply.size()));
      log.logError("Incoming message size is too small.");
      return kFailed;
    }
    SshReader rd(reply);
    rd.u32();
    replyType = rd.byte();
    const uint32_t rid = rd.u32();
    if (rid == id) return kPacket;
    // A reply to an earlier request that gave up waiting: skip it.
    log.logDataUint32("staleReplyId", rid);
  }
}

bool SftpSession::readReply(std::string& pkt, uint32_t idleMs, SocketParams& sp, LogBase& log) {
  if (readPacket(pkt, idleMs, sp, log) == kPacket) return true;
  log.logError("Failed to read expected SFTP packet.");
  return false;
}

bool SftpSession::pipelinedRead(const std::string& handle, uint64_t offset, int64_t count,
                                uint64_t sizeHint, const ReadSink& sink, bool& eof, uint32_t idleMs,
                                SocketParams& sp, LogBase& log) {
  eof = false;
  m_lastRead = kPacket;
  // With no count the end is out of reach, so only an EOF from the server can complete the read.
  const uint64_t end = count < 0 ? UINT64_MAX : offset + uint64_t(count);
  // nextReq is the next offset to ask for, deliverPos the next one the sink must get, and eofAt
  // the lowest offset at which the server reported the end.
  uint64_t nextReq = offset, deliverPos = offset, eofAt = UINT64_MAX;
  std::map<uint32_t, ReadSlot> inFlight;
  std::map<uint64_t, std::string> early;
  bool failed = false;
  std::string pkt;
  auto sendRead = [&](uint64_t at, uint32_t len) {
    SshWriter body;
    body.str(handle).u64(at).u32(len);
    uint32_t id = 0;
    if (!sendPacket(kFxpRead, body.b, id, sp, log)) return false;
    inFlight[id] = ReadSlot{at, len};
    return true;
  };
  for (;;) {
    // After a failure nothing new is sent from here, but the loop goes on until the open requests
    // are answered, so their replies don't spill into the next exchange.
    while (!failed && inFlight.size() < kReadsInFlight && nextReq < end && nextReq < eofAt) {
      // With a known size, one request past it asks for the EOF; more go
      // out only if the file turns out longer.
      if (nextReq > sizeHint && !inFlight.empty()) break;
      // A count of 100000 from offset 0 gives requests of 65536 and 34464 bytes.
      const uint32_t len = uint32_t(std::min<uint64_t>(kReadChunk, end - nextReq));
      if (!sendRead(nextReq, len)) return false;
      nextReq += len;
    }
    if (inFlight.empty()) break;
    if (!readReply(pkt, idleMs, sp, log)) return false;
    if (pkt.size() < 9) {
      log.logError("Incoming message size is too small.");
      return false;
    }
    SshReader r(pkt);
    r.u32();
    const uint8_t type = r.byte();
    const uint32_t id = r.u32();
    auto it = inFlight.find(id);
    if (it == inFlight.end()) {
      log.logError("Reply to a request that was not sent.");
      log.logDataUint32("requestId", id);
      return false;
    }
    const ReadSlot slot = it->second;
    inFlight.erase(it);
    if (type == kFxpStatus) {
      uint32_t code = 0;
      std::string msg;
      sftpReplyStatus(pkt, code, msg);
      if (code == kFxEof) {
        // Several requests past the end may each get EOF, in any order; the lowest offset is the
        // real end.
        eofAt = std::min(eofAt, slot.offset);
        continue;
      }
      if (!failed) sftpLogStatus(log, "FXP_READ", pkt);
      failed = true;
      continue;
    }
    if (type != kFxpData) {
      log.logError("Unexpected reply to FXP_READ.");
      log.logData("fxpMsgType", fxpMessageName(type));
      failed = true;
      continue;
    }
    std::string_view data = r.str();
    // More data than asked for would overlap the range of the next slot.
    if (!r.ok() || data.size() > slot.length) {
      log.logError("Malformed or oversized SSH_FXP_DATA reply.");
      failed = true;
      continue;
    }
    if (failed) continue;
    if (data.size() < slot.length) {
      // A short reply mid-file: ask again for the rest of the slot.
      if (data.empty()) {
        log.logError("Empty SSH_FXP_DATA reply.");
        failed = true;
        continue;
      }
      // Takes the place of the slot just erased, so the limit on open requests holds. For a
      // 100000-byte file read without a count, the slot at 65536 brings 34464 bytes; this asks for
      // the other 31072 at 100000, and the server answers EOF there.
      if (!sendRead(slot.offset + data.size(), uint32_t(slot.length - data.size()))) return false;
    }
    if (slot.offset == deliverPos) {
      if (!sink(data)) {
        log.logError("Failed to store received data.");
        failed = true;
        continue;
      }
      deliverPos += data.size();
      // The piece just delivered may close a gap. If 65536 arrived before 0, it waited in early;
      // once 0 is stored, deliverPos is 65536 and the waiting piece follows. The loop stops at the
      // next gap.
      for (auto e = early.begin(); e != early.end() && e->first == deliverPos; e = early.begin()) {
        if (!sink(std::string_view(e->second))) {
          failed = true;
          break;
        }
        deliverPos += e->second.size();
        early.erase(e);
      }
    } else {
      // Copied, because data points into pkt, which the next reply overwrites.
      early.emplace(slot.offset, std::string(data));
    }
  }
  if (failed) return false;
  if (!early.empty()) {
    log.logError("The server sent data beyond the end of the file or left a gap.");
    return false;
  }
  if (eofAt != UINT64_MAX) {
    // The bytes delivered must reach exactly to the reported end; otherwise a piece before it is
    // missing.
    if (deliverPos != eofAt) {
      log.logError("The server reported end of file before all data arrived.");
      return false;
    }
    eof = true;
    return true;
  }
  // Without an EOF, success means the whole count arrived. A range ending exactly at the file's
  // end leaves eof false, since nothing past it was asked for.
  return deliverPos == end;
}

bool SftpSession::pipelinedWrite(const std::string& handle, uint64_t offset, size_t chunkMax,
                                 const WriteSource& source, uint64_t& sent, uint32_t idleMs,
                                 SocketParams& sp, LogBase& log) {
  m_lastRead = kPacket;
  size_t inFlight = 0;
  bool more = true, failed = false;
  uint64_t at = offset;
  std::string chunk, pkt;
  for (;;) {
    while (more && !failed && inFlight < kWritesInFlight) {
      chunk.clear();
      // A failing source stops new requests, but replies to those already sent are still read
      // below.
      if (!source(chunk, chunkMax)) {
        log.logError("Failed to read the data to upload.");
        failed = true;
        break;
      }
      if (chunk.empty()) {
        more = false;
        break;
      }
      SshWriter body;
      // The 16 bytes are two four-byte string lengths and the eight-byte offset.
      body.b.reserve(handle.size() + chunk.size() + 16);
      body.str(handle).u64(at).str(chunk);
      uint32_t id = 0;
      if (!sendPacket(kFxpWrite, body.b, id, sp, log)) return false;
      at += chunk.size();
      // Added to the caller's value, which isn't reset here, and counted on sending, before the
      // server confirms.
      sent += chunk.size();
      ++inFlight;
    }
    if (inFlight == 0) break;
    if (!readReply(pkt, idleMs, sp, log)) return false;
    // Replies are counted, not matched by id, so their order doesn't matter.
    --inFlight;
    // Thirteen bytes are the nine of the header plus the status code.
    if (pkt.size() < 13 || pkt[4] != char(kFxpStatus)) {
      log.logError("Unexpected reply to FXP_WRITE.");
      failed = true;
      continue;
    }
    uint32_t code = 0;
    std::string msg;
    sftpReplyStatus(pkt, code, msg);
    if (code != kFxOk) {
      // Only the first error is logged; later ones usually follow from it.
      if (!failed) sftpLogStatus(log, "FXP_WRITE", pkt);
      failed = true;
    }
  }
  return !failed;
}

SftpSession::AttrResult SftpSession::requestAttrs(uint8_t type, const std::string& body,
                                                  int version, SFtpFileAttr& a, std::string& reply,
                                                  uint32_t idleMs, SocketParams& sp, LogBase& log) {
  uint8_t replyType = 0;
  if (request(type, body, reply, replyType, idleMs, sp, log) != kPacket) {
    log.logError("Failed to read expected SFTP packet.");
    return kRequestFailed;
  }
  if (replyType == kFxpStatus) return kStatus;
  // request() returned kPacket, so at least nine bytes are there and the subtraction can't wrap.
  SshReader r(reply.data() + 9, reply.size() - 9);
  if (replyType != kFxpAttrs || !a.read(r, version)) return kBadReply;
  return kAttrs;
}

bool SftpSession::readDir(const std::string& handle, int version, std::vector<SFtpName>& out,
                          uint32_t idleMs, SocketParams& sp, LogBase& log) {
  SshWriter body;
  // The body holds only the handle and is reused; each round gets a new id, and the server
  // continues the listing where it stopped.
  body.str(handle);
  for (;;) {
    std::string reply;
    uint8_t type = 0;
    if (request(kFxpReaddir, body.b, reply, type, idleMs, sp, log) != kPacket) {
      log.logError("Failed to read expected SFTP packet.");
      return false;
    }
    if (type == kFxpStatus) {
      uint32_t code = 0;
      std::string msg;
      sftpReplyStatus(reply, code, msg);
      // EOF is the normal end of a listing, not an error.
      if (code == kFxEof) return true;
      sftpLogStatus(log, "FXP_READDIR", reply);
      return false;
    }
    SshReader r(reply.data() + 9, reply.size() - 9);
    std::vector<SFtpName> names;
    std::string err;
    if (type != kFxpName || !parseSftpNames(r, version, names, err)) {
      log.logError(err.empty() ? "Unexpected reply to FXP_READDIR." : err.c_str());
      return false;
    }
    // A reply without names also ends the listing, which keeps a server that never sends EOF from
    // holding the loop forever.
    if (names.empty()) return true;
    // Names from earlier rounds stay in out even if a later round fails.
    for (SFtpName& n : names) out.push_back(std::move(n));
  }
}

}  // namespace varnok
