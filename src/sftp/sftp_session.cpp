#include "sftp/sftp_session.h"


#include "core/log_base.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_wire_io.h"
#include "platform/ticks.h"

namespace varnok {

namespace {


// The server's error output is not part of the SFTP stream; it is kept bounded.
constexpr size_t kStderrKept = 65536;

}  // namespace

void SftpSession::attach(SshClient* client, uint32_t channel,
                         std::shared_ptr<SshSessionLog> sessionLog) {
  m_client = client;
  m_channel = channel;
  m_sessionLog = std::move(sessionLog);
  m_stream.clear();
  m_timedOut = false;
}

void SftpSession::reset() {
  m_client = nullptr;
  m_channel = 0;
  m_stream.clear();
  m_timedOut = false;
}

bool SftpSession::attached() const {
  return m_client && m_channel && m_client->channel(m_channel);
}

bool SftpSession::sendInit(uint32_t version, LogBase& log) {
  if (!attached()) return false;
  SshWriter init;
  init.u32(5).byte(kFxpInit).u32(version);
  if (m_sessionLog) m_sessionLog->line("SFTP> Sending ", fxpMessageName(kFxpInit));
  return m_client->channelSend(m_channel, reinterpret_cast<const uint8_t*>(init.b.data()),
                               init.b.size(), log);
}

bool SftpSession::sendPacket(uint8_t type, const std::string& body, uint32_t& id, LogBase& log) {
  if (!attached()) return false;
  id = m_requestId++;
  SshWriter w;
  w.b.reserve(body.size() + 9);
  w.u32(uint32_t(body.size() + 5)).byte(type).u32(id).raw(body);
  if (type != kFxpRead && m_sessionLog) m_sessionLog->line("SFTP> Sending ", fxpMessageName(type));
  if (!m_client->channelSend(m_channel, reinterpret_cast<const uint8_t*>(w.b.data()), w.b.size(),
                             log)) {
    log.logError("Send Failed.");
    if (m_sessionLog) m_sessionLog->line("SFTP! ", "Send Failed.");
    return false;
  }
  return true;
}

SftpSession::ReadResult SftpSession::readPacket(std::string& pkt, uint32_t idleMs, LogBase& log) {
  const uint64_t start = platform::GetTickCount64();
  m_timedOut = false;
  std::string chunk;
  for (;;) {
    std::string_view v;
    const int got = m_stream.next(v);
    if (got == 1) {
      pkt.assign(v.data(), v.size());
      if (pkt.size() > 4 && m_sessionLog && m_sessionLog->kept())
        m_sessionLog->line("SFTP< Received ", fxpMessageName(uint8_t(pkt[4])));
      return kPacket;
    }
    if (got < 0) return kBadLength;
    SshChannel* c = m_client ? m_client->channel(m_channel) : nullptr;
    if (!c) {
      log.logError("Cannot read SFTP packets, no connection.");
      return kFailed;
    }
    chunk.clear();
    if (m_client->takeChannelData(m_channel, chunk, log)) {
      m_stream.append(chunk.data(), chunk.size());
      continue;
    }
    m_client->trimChannelStderr(m_channel, kStderrKept);
    if (c->eofReceived || c->closeReceived) {
      if (c->eofReceived) log.logInfo("Received EOF..");
      if (c->closeReceived) log.logInfo("Received Close");
      return kFailed;
    }
    const uint64_t elapsed = platform::GetTickCount64() - start;
    if (elapsed >= idleMs) {
      log.logError("SSH read timed out (IdleTimeoutMs).");
      m_timedOut = true;
      return kFailed;
    }
    bool to = false;
    if (!m_client->readChannelData(m_channel, uint32_t(idleMs - elapsed), to, log) && !to)
      return kLost;
  }
}

SftpSession::ReadResult SftpSession::request(uint8_t type, const std::string& body,
                                             std::string& reply, uint8_t& replyType,
                                             uint32_t idleMs, LogBase& log) {
  uint32_t id = 0;
  replyType = 0;
  if (!sendPacket(type, body, id, log)) return kFailed;
  for (;;) {
    const ReadResult r = readPacket(reply, idleMs, log);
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

}  // namespace varnok
