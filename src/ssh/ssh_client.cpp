/*
 * Runs the client side of SSH protocol 2: version lines, key exchange, and the sealing, opening,
 * compressing and dispatching of packets. connect, connectOverSocket and connectOverStream meet in
 * startSession, which swaps version lines and then calls runKex. Afterwards sendPayload is the way
 * out and nextMessage the way in, and either can start a new key exchange in mid-call. m_inPos
 * marks how far m_in has been consumed, m_inKex tells both directions that an exchange is running,
 * and a null m_stream means the connection is closed.
 */
#include "ssh/ssh_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "compress/varnok_deflate.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/prng.h"
#include "crypto/random.h"
#include "crypto/secure_wipe.h"
#include "data/last_json_data.h"
#include "net/byte_stream.h"
#include "net/socket2.h"
#include "net/tcp_settings.h"
#include "platform/ticks.h"
#include "platform/win_socket.h"
#include "pubkey/curve25519.h"
#include "pubkey/ecc_key.h"
#include "pubkey/p256.h"
#include "pubkey/varnok_dh.h"
#include "ssh/ssh_host_key.h"
#include "ssh/ssh_wire_io.h"

namespace varnok {

namespace {

// 1 GiB, counted over both directions together; sendPayload starts a new key exchange once it is
// exceeded.
constexpr uint64_t kRekeyBytes = 1ull << 30;
constexpr size_t kReadChunk = 256 * 1024;
// How long a close waits for the peer's end of the TCP connection (0 would
// mean the socket layer's 30 s).
constexpr uint32_t kCloseDrainMs = 20;

// Numbers 30 and 31 are reused by the different exchange methods: 30 opens an ECDH or plain DH
// exchange and also serves as the old group-exchange request, and 31 is either a reply or the
// group. Only the negotiated method tells which meaning applies.
enum : uint8_t {
  kMsgDisconnect = 1,
  kMsgIgnore = 2,
  kMsgUnimplemented = 3,
  kMsgDebug = 4,
  kMsgServiceRequest = 5,
  kMsgExtInfo = 7,
  kMsgKexInit = 20,
  kMsgNewKeys = 21,
  kMsgKexEcdhInit = 30,
  kMsgKexEcdhReply = 31,
  kMsgKexGexGroup = 31,
  kMsgKexGexInit = 32,
  kMsgKexGexReply = 33,
  kMsgKexGexRequest = 34,
  kMsgGlobalRequest = 80,
  kMsgRequestFailure = 82,
};

// The default offers leave out what RFC 8758 (RC4), RFC 9142 (group1) and
// current practice retire; those go out only when a setting names them.
const char* const kKexOffer =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-"
    "sha2-nistp521,"
    "diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,diffie-hellman-group14-sha256,"
    "diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1";
// These names are signals to the server, not methods. They travel in the key-exchange list, so
// negotiate must refuse them as a result.
const char* const kKexMarkers = "ext-info-c,kex-strict-c-v00@openssh.com";
const char* const kHostKeyOffer =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-"
    "256,ssh-rsa";
const char* const kCipherOffer =
    "chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,aes128-gcm@openssh.com,aes256-"
    "gcm@openssh.com,"
    "aes128-cbc,aes192-cbc,aes256-cbc,twofish256-cbc,twofish128-cbc";
const char* const kMacOffer =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,"
    "hmac-sha1-etm@openssh.com,hmac-sha1,hmac-ripemd160";
// Retired algorithms a setting can bring back.
const char* const kLegacyKex = "diffie-hellman-group1-sha1";
const char* const kLegacyHostKey = "ssh-dss";
const char* const kLegacyMacs[] = {"hmac-sha1-96", "hmac-md5"};


// The host-key list with the preferred algorithm first (ssh-dss only when
// preferred).
std::string hostKeyOffer(const std::string& preferred) {
  std::string all = kHostKeyOffer;
  if (preferred == kLegacyHostKey) all.append(",").append(kLegacyHostKey);
  if (preferred.empty() || !sshNameListHas(all, preferred)) return all;
  // With rsa-sha2-512 preferred, the list becomes rsa-sha2-512,ssh-ed25519 and so on, and the loop
  // leaves out the second rsa-sha2-512. A preferred name that is not in the list has already
  // returned the default order.
  std::string out = preferred;
  std::string_view rest = all;
  while (!rest.empty()) {
    const size_t c = rest.find(',');
    std::string_view name = rest.substr(0, c);
    if (name != preferred) out.append(",").append(name);
    if (c == std::string_view::npos) break;
    rest.remove_prefix(c + 1);
  }
  return out;
}

// 30 to 49 is the range reserved for messages of the exchange method itself. Their sender and
// meaning depend on the method, so they are grouped here and told apart in the exchange functions.
bool isKexMessage(uint8_t t) { return t == kMsgKexInit || t == kMsgNewKeys || (t >= 30 && t <= 49); }

}  // namespace

SshClient::SshClient() : m_sessionLog(std::make_shared<SshSessionLog>()) {}

SshClient::~SshClient() { close(); }

// Can be called repeatedly, since the pointers are cleared on the first pass. It sends no SSH
// disconnect message; that is sendDisconnect's job and must happen earlier. m_sock is null for a
// connection over a plain stream, and then the stream is merely forgotten, not closed.
void SshClient::close() {
  if (m_sock) {
    LogNull quiet;
    m_sock->sockClose(kCloseDrainMs, quiet);
    m_sock->decRefCount();
  }
  m_sock = nullptr;
  m_stream = nullptr;
  m_disconnected = true;
}

// Returns false in every case, so that a caller can log, close and fail in one return statement.
// Views into the input and the stream pointer must not be used after it.
bool SshClient::failConnection(const char* why, LogBase& log) {
  log.logError(why);
  close();
  return false;
}

// Zero or a negative rate means no limit. The values are kept even without a socket, and
// connectOverSocket applies them when one arrives.
void SshClient::setBandwidthThrottle(int upBytesPerSec, int downBytesPerSec) {
  m_throttleUp = upBytesPerSec > 0 ? upBytesPerSec : 0;
  m_throttleDown = downBytesPerSec > 0 ? downBytesPerSec : 0;
  if (!m_sock) return;
  m_sock->setSendRateLimit(m_throttleUp);
  m_sock->setRecvRateLimit(m_throttleDown);
}

void SshClient::setSocketOption(SocketOption option, int value, LogBase& log) {
  if (!m_sock || m_disconnected) return;
  // The buffer sizes are read back for the log because the system may grant another size than
  // requested; Linux, for example, doubles the value.
  const int fd = m_sock->streamWaitHandle();
  int now = value;
  switch (option) {
    case kOptTcpNoDelay:
      m_sock->setTcpNoDelay(value != 0, log);
      log.logDataInt("TCP_NODELAY", value != 0);
      return;
    case kOptRcvBuf:
      m_sock->setSoRcvBuf(value, log);
      if (fd >= 0) platform::getRecvBuf(fd, now);
      log.logDataInt("SO_RCVBUF", now);
      return;
    case kOptSndBuf:
      m_sock->setSoSndBuf(value, log);
      if (fd >= 0) platform::getSendBuf(fd, now);
      log.logDataInt("SO_SNDBUF", now);
      return;
  }
}

// ---------------------------------------------------------------- stream

bool SshClient::inputReadable(LogBase& log) {
  if (!m_stream) return false;
  // Bytes already moved into m_in count as readable. Asking the stream alone would report nothing
  // while a complete packet is waiting in the buffer.
  return m_inPos < m_in.getSize() || m_stream->streamReadable(log);
}

uint32_t SshClient::exchangeWait(uint32_t timeoutMs) const {
  // Outside an exchange, or for a caller that only polls, the time-out passes through unchanged.
  // Otherwise it is cut to what the whole exchange has left: a 30 s wait with 4 s left becomes 4
  // s, so a server sending slowly cannot stretch the exchange packet by packet.
  if (!m_exchange || !m_exchange->deadline.limited() || !timeoutMs || timeoutMs == kPollOnce)
    return timeoutMs;
  // Once the time is used up only what has arrived is taken.
  if (m_exchange->deadline.passed()) return kPollOnce;
  const uint32_t left = m_exchange->deadline.leftMs();
  return left < timeoutMs ? left : timeoutMs;
}

void SshClient::logExchangePassed(LogBase& log) {
  if (!m_exchange || !m_exchange->deadline.passed()) return;
  log.logError(
      (std::string("The SSH ") + m_exchange->name + " took longer than its time-out in total.")
          .c_str());
  log.logDataUint32("timeoutMs", m_exchange->deadline.timeoutMs());
}

bool SshClient::fillInput(size_t need, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  // Reads until at least need unconsumed bytes are buffered. False with the stream still set means
  // a time-out or an abort; false with a null stream means the connection ended.
  if (!m_stream) return false;
  timeoutMs = exchangeWait(timeoutMs);
  // Consumed bytes are dropped only when nothing else is left or more than 256 KiB have piled up,
  // which avoids moving the rest for each packet. This shifts the buffer, so pointers and views
  // into m_in are invalid after any call of this method.
  if (m_inPos > 0 && (m_inPos == m_in.getSize() || m_inPos > kReadChunk)) {
    m_in.removeHead(m_inPos);
    m_inPos = 0;
  }
  const uint64_t start = platform::GetTickCount64();
  bool polled = false;  // the last look found the time used up
  while (m_in.getSize() - m_inPos < need) {
    // A zero time-out, or one used up, still takes what the stream holds.
    const uint64_t elapsed = platform::GetTickCount64() - start;
    // When the time runs out, one more look is taken without waiting, so data that arrived at the
    // last moment is not reported as a time-out.
    const bool lastLook = !timeoutMs || timeoutMs == kPollOnce || elapsed >= timeoutMs;
    if (lastLook && polled) {
      sp.m_timedOut = true;
      logExchangePassed(log);
      return false;
    }
    const uint32_t wait = lastLook ? kPollOnce : uint32_t(timeoutMs - elapsed);
    polled = lastLook;
    // The stream appends straight into the input buffer.
    if (m_stream->streamReceive(m_in, kReadChunk, wait, sp, log)) {
      // Data came in, so another look is allowed even if the time is up; a packet whose parts are
      // already waiting can be completed this way.
      polled = false;
      continue;
    }
    if (sp.m_aborted) {
      log.logError("Aborted by application.");
      return false;
    }
    // The time-out flag is believed only if neither closed nor failed is set beside it. Otherwise
    // a broken connection would be treated as merely slow and kept open.
    if (sp.m_timedOut && !sp.m_connectionClosed && !sp.m_fatalError) {
      if (lastLook) {
        logExchangePassed(log);
        return false;
      }
      continue;
    }
    log.logError("The SSH server closed the connection.");
    close();
    return false;
  }
  return true;
}

bool SshClient::writeAll(const uint8_t* p, size_t n, SocketParams& sp, LogBase& log) {
  if (!m_stream) return false;
  // A session without an idle limit of its own still gets 30 s for a send, so that a peer that
  // stops reading cannot block it forever.
  const uint32_t idle = m_idleMs ? m_idleMs : 30000;
  if (m_stream->streamSend(p, uint32_t(n), idle, sp, log)) return true;
  if (sp.m_aborted) {
    log.logError("Aborted by application.");
    return false;
  }
  return failConnection("Failed to send on the SSH connection.", log);
}

bool SshClient::identExchange(SocketParams& sp, LogBase& log) {
  m_clientIdent = m_settings.clientIdent;
  // A setting of MyApp goes out as SSH-2.0-MyApp. The line is kept without its CR LF because both
  // version lines enter the exchange hash in that form; keeping the line end would make the
  // host-key signature fail.
  if (m_clientIdent.rfind("SSH-2.0-", 0) != 0) m_clientIdent = "SSH-2.0-" + m_clientIdent;
  const std::string line = m_clientIdent + "\r\n";
  if (!writeAll(reinterpret_cast<const uint8_t*>(line.data()), line.size(), sp, log)) return false;
  m_sessionLog->line("TRAN> ", m_clientIdent);
  // The server may send other lines before its identification.
  const uint32_t waitMs =
      m_settings.identTimeoutMs ? m_settings.identTimeoutMs : m_settings.connectTimeoutMs;
  Exchange ident(*this, waitMs, "identification exchange");
  // Both limits guard against a server that never identifies itself: at most 1024 lines are looked
  // at, and a line still without an end after more than 8192 bytes fails.
  for (int lines = 0; lines < 1024; ++lines) {
    const unsigned char* nl = nullptr;
    // The size test comes first so that memchr is not run on an empty buffer. The search restarts
    // from m_inPos after each fill, because fillInput may have moved the data.
    while (m_in.getSize() == m_inPos ||
           !(nl = static_cast<const unsigned char*>(
                 std::memchr(m_in.getData() + m_inPos, '\n', m_in.getSize() - m_inPos)))) {
      if (m_in.getSize() - m_inPos > 8192)
        return failConnection("Identification line too long.", log);
      if (!fillInput(m_in.getSize() - m_inPos + 1, waitMs, sp, log))
        return failConnection("No identification received from the SSH server.", log);
    }
    const uint32_t eol = uint32_t(nl - m_in.getData());
    std::string l(reinterpret_cast<const char*>(m_in.getData()) + m_inPos, eol - m_inPos);
    m_inPos = eol + 1;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.rfind("SSH-", 0) != 0) continue;
    // 1.99 is how a server announces that it speaks version 2 besides the older protocol, so it is
    // accepted like 2.0.
    if (l.rfind("SSH-2.0-", 0) != 0 && l.rfind("SSH-1.99-", 0) != 0)
      return failConnection("The server does not speak SSH protocol 2.", log);
    m_serverIdent = l;
    m_sessionLog->line("TRAN< ", l);
    log.logData("serverIdentifier", l.c_str());
    return true;
  }
  return failConnection("No identification received from the SSH server.", log);
}

// ---------------------------------------------------------------- packets

bool SshClient::sendPayload(const std::string& payload, SocketParams& sp, LogBase& log) {
  if (!m_stream) return false;
  // Messages from 50 up belong to login and channels, and only these trigger the renewal of keys.
  // The m_inKex test is needed because runKex sends its own packets through here and would
  // otherwise start itself again.
  if (!m_inKex && !payload.empty() && uint8_t(payload[0]) >= 50 && m_bytesSinceKex > kRekeyBytes) {
    if (!runKex(nullptr, sp, log)) return false;
  }
  std::string out;
  out.reserve(payload.size() + 64);
  // Compression comes before encryption, as encrypted bytes no longer compress. A failure closes
  // the connection because the running zlib stream could no longer match the server's.
  if (compressionOn(m_compOut)) {
    std::string z;
    if (!compressPayload(payload, z, log)) return failConnection("Compression failed.", log);
    m_out.seal(z, out);
  } else {
    m_out.seal(payload, out);
  }
  // The sealed size is counted, with padding and MAC, as the incoming side does in readPacketView.
  m_bytesSinceKex += out.size();
  if (m_sessionLog->kept()) m_sessionLog->line("TRAN> ", sshMessageName(uint8_t(payload[0])));
  if (writeAll(reinterpret_cast<const uint8_t*>(out.data()), out.size(), sp, log)) return true;
  m_sessionLog->line("TRAN* ", "Failed to send.");
  return false;
}

bool SshClient::readPacket(std::string& payload, uint32_t timeoutMs, bool& timedOut,
                           SocketParams& sp, LogBase& log) {
  // Copies the packet out of the input buffer. The key exchange needs that, because it keeps
  // messages across further reads.
  std::string_view v;
  if (!readPacketView(v, timeoutMs, timedOut, sp, log)) return false;
  payload.assign(v);
  return true;
}

bool SshClient::readPacketView(std::string_view& payload, uint32_t timeoutMs, bool& timedOut,
                               SocketParams& sp, LogBase& log) {
  timedOut = false;
  for (;;) {
    if (!m_stream) return false;
    const char* err = nullptr;
    // An empty buffer may have no storage yet; the cipher is given a valid pointer.
    static uint8_t nothing = 0;
    uint8_t* at = m_in.getSize() > m_inPos ? m_in.getData() + m_inPos : &nothing;
    size_t off = 0, len = 0;
    // Decrypted where it lies in the input buffer: the view stays valid until
    // the next read of the stream.
    const long used = m_inCipher.openInPlace(at, m_in.getSize() - m_inPos, off, len, err);
    // Three outcomes: a negative value is a broken packet and ends the connection, a positive one
    // is the number of bytes consumed, and zero means the packet is not complete yet and more
    // input is needed.
    if (used < 0) return failConnection(err, log);
    if (used > 0) {
      m_inPos += uint32_t(used);
      m_bytesSinceKex += size_t(used);
      payload = std::string_view(reinterpret_cast<const char*>(at) + off, len);
      if (compressionOn(m_compIn)) {
        // Decompressed data cannot stay in place, so the view then points to m_inflated, which the
        // next compressed packet overwrites.
        m_inflated.assign(payload);
        if (!decompressPayload(m_inflated, log)) return false;
        payload = m_inflated;
      }
      // Each message starts with its type byte, and callers read payload[0] without a check of
      // their own. This test is what allows that.
      if (payload.empty()) return failConnection("Empty SSH packet.", log);
      if (m_sessionLog->kept()) {
        const uint8_t t = uint8_t(payload[0]);
        m_sessionLog->line("TRAN< ", t == 93 ? std::string("WINDOW_ADJUST") : sshMessageName(t));
      }
      return true;
    }
    if (!fillInput(m_in.getSize() - m_inPos + 1, timeoutMs, sp, log)) {
      // A time-out is reported only while the stream is still there and nobody aborted, so callers
      // may try again after it but not after a closed connection.
      timedOut = m_stream != nullptr && !sp.m_aborted;
      return false;
    }
  }
}

bool SshClient::readMessage(std::string& payload, uint32_t timeoutMs, bool& timedOut,
                            SocketParams& sp, LogBase& log) {
  std::string_view v;
  if (!nextMessage(v, payload, timeoutMs, timedOut, sp, log)) return false;
  // For a held message the view already refers to payload, which was passed as the holding string;
  // assigning it again would be pointless. A fresh one lies in a connection buffer and has to be
  // copied.
  if (v.data() != payload.data()) payload.assign(v);
  return true;
}

bool SshClient::nextMessage(std::string_view& payload, std::string& hold, uint32_t timeoutMs,
                            bool& timedOut, SocketParams& sp, LogBase& log) {
  timedOut = false;
  // The limit covers the whole call. Ignored and debug messages do not restart the clock, so a
  // server sending only these cannot keep the caller waiting.
  const uint64_t deadline = platform::GetTickCount64() + timeoutMs;
  for (;;) {
    // Messages held back during a key exchange come first, through the
    // same handling as fresh ones.
    if (!m_inKex && !m_held.empty()) {
      // The text is swapped into the caller's string before the queue entry goes, so the returned
      // view has storage that outlives pop_front.
      hold.swap(m_held.front());
      m_held.pop_front();
      payload = hold;
    } else {
      const uint64_t now = platform::GetTickCount64();
      const uint32_t left = now >= deadline ? 0 : uint32_t(deadline - now);
      if (!readPacketView(payload, left, timedOut, sp, log)) return false;
    }
    const int step = transportMessage(payload, sp, log);
    if (step < 0) return false;
    if (step > 0) return true;
  }
}

int SshClient::transportMessage(std::string_view payload, SocketParams& sp, LogBase& log) {
  // Handles what belongs to the transport layer. Returns -1 when the connection or the exchange
  // failed, 0 when the message is dealt with, and 1 when it is meant for the caller, such as login
  // and channel messages.
  SshReader r(payload);
  const uint8_t t = r.byte();
  switch (t) {
    case kMsgDisconnect: {
      m_disconnectCode = int(r.u32());
      m_disconnectReason = std::string(r.str());
      m_sessionLog->line("TRAN* Reason: ", m_disconnectReason);
      log.logError("Received SSH disconnect.");
      log.logDataInt("disconnectCode", m_disconnectCode);
      log.logData("disconnectReason", m_disconnectReason.c_str());
      close();
      return -1;
    }
    case kMsgIgnore:
    case kMsgDebug:
      return 0;
    case kMsgUnimplemented:
      log.logError("The server did not understand a message.");
      return 0;
    case kMsgExtInfo: {
      m_peerExtInfo = true;
      const uint32_t n = r.u32();
      // The count comes from the server, so the loop also stops at the first failed read. A huge
      // count in a short message therefore ends at the end of the data.
      for (uint32_t i = 0; i < n && r.ok(); ++i) {
        const std::string_view name = r.str();
        const std::string_view value = r.str();
        if (r.ok() && name == "server-sig-algs") {
          m_serverSigAlgs.assign(value);
          m_haveServerSigAlgs = true;
          log.logData("serverSigAlgs", m_serverSigAlgs.c_str());
        }
      }
      return 0;
    }
    case kMsgKexInit: {
      // The exchange reads on, past the buffer the view points into.
      const std::string peer(payload);
      return runKex(&peer, sp, log) ? 0 : -1;
    }
    case kMsgGlobalRequest: {
      // The request's name is skipped: every global request is declined, but one that asks for a
      // reply must get it, or the server would keep waiting.
      r.str();
      if (r.boolean()) {
        SshWriter w;
        w.byte(kMsgRequestFailure);
        if (!sendPayload(w.b, sp, log)) return -1;
      }
      return 0;
    }
    default:
      // Reaching this with an exchange message means no exchange is running, since runKex reads
      // its own. NEWKEYS or a reply at this point cannot be honoured, so the connection ends.
      if (!isKexMessage(t)) return 1;
      failConnection("Unexpected key-exchange message.", log);
      return -1;
  }
}

bool SshClient::compressPayload(const std::string& payload, std::string& out, LogBase& log) {
  DataBuffer in, z;
  in.append(payload.data(), uint32_t(payload.size()));
  // One zlib stream runs through all packets until the next NEWKEYS. Its start is written to the
  // same output, so it leaves with the first packet; each chunk is flushed so that the server can
  // decode a packet without waiting for the next.
  if (!m_zOut) {
    m_zOut = std::make_unique<VarnokDeflate>();
    if (!m_zOut->beginZlibCompress(z, log)) return false;
  }
  if (!m_zOut->compressFlushChunk(in, false, z, log, nullptr)) return false;
  out.assign(reinterpret_cast<const char*>(z.getData()), z.getSize());
  return true;
}

bool SshClient::decompressPayload(std::string& payload, LogBase& log) {
  DataBuffer out;
  bool ok;
  if (!m_zIn) {
    m_zIn = std::make_unique<VarnokDeflate>();
    ok = m_zIn->beginDecompress(true, payload.data(), uint32_t(payload.size()), out, log, nullptr);
  } else {
    ok = m_zIn->moreDecompressBytes(payload.data(), uint32_t(payload.size()), out, log, nullptr);
  }
  if (!ok) return failConnection("Decompression failed.", log);
  // Checked on the inflated size, because a small compressed packet can expand to many times its
  // length.
  if (out.getSize() > kSshMaxPacket) return failConnection("A decompressed packet exceeds the limit.", log);
  payload.assign(reinterpret_cast<const char*>(out.getData()), out.getSize());
  return true;
}

// ---------------------------------------------------------------- connect

void SshClient::beginConnect(const std::string& host, int port, const SshConnectSettings& s) {
  // Ends any earlier connection before its settings are replaced. connect reaches this twice, once
  // itself and once through connectOverSocket, which does no harm as nothing is attached in
  // between.
  close();
  m_settings = s;
  // Zero means no limit was set; 21600000 ms, that is 6 hours, then stands in, because the key
  // exchange also uses m_idleMs as its total time.
  m_idleMs = s.idleTimeoutMs ? s.idleTimeoutMs : 21600000;
  m_host = host;
  m_port = port;
  m_in.clear();
  m_inPos = 0;
  m_retryWithCompression = m_retryToggleGex = m_closedDuringKex = false;
}

namespace {

// Restores a setting of the caller's object when the connect is done.
struct ProxyForHttpRestore {
  _clsTcp& tcp;
  bool saved;
  ~ProxyForHttpRestore() { tcp.put_HttpProxyForHttp(saved); }
};

}  // namespace

bool SshClient::connect(const std::string& host, int port, const SshConnectSettings& s,
                        _clsTcp& tcp, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(&log, "sshConnect");
  beginConnect(host, port, s);
  Socket2* sock = Socket2::createNewSocket2();
  if (!sock) {
    log.logError("Out of memory.");
    return false;
  }
  // An HTTP proxy carries SSH only by CONNECT, never as a plain HTTP request.
  ProxyForHttpRestore restore{tcp, tcp.get_HttpProxyForHttp()};
  tcp.put_HttpProxyForHttp(false);
  // Opening the TCP connection falls back to 30 s instead of the 6 hours used later for the
  // session.
  const uint32_t idleMs = s.idleTimeoutMs ? s.idleTimeoutMs : 30000;
  if (!sock->socket2Connect(host.c_str(), port, false, tcp, idleMs, sp, log)) {
    sock->decRefCount();
    log.logError("Failed to connect to the SSH server.");
    return false;
  }
  // connectOverSocket takes a reference of its own, so the one from creation is dropped here
  // whether it worked or not. After success m_sock keeps the socket alive.
  const bool ok = connectOverSocket(sock, host, port, s, sp, log);
  sock->decRefCount();
  return ok;
}

bool SshClient::connectOverSocket(Socket2* sock, const std::string& host, int port,
                                  const SshConnectSettings& s, SocketParams& sp, LogBase& log) {
  if (!sock) return false;
  sock->incRefCount();
  beginConnect(host, port, s);
  m_sock = sock;
  m_stream = sock;
  // Limits chosen before the connection existed take effect here, ahead of the first byte sent.
  if (m_throttleUp || m_throttleDown) setBandwidthThrottle(m_throttleUp, m_throttleDown);
  m_disconnected = false;
  return startSession(sp, log);
}

bool SshClient::connectOverStream(ByteStream* stream, const std::string& host, int port,
                                  const SshConnectSettings& s, SocketParams& sp, LogBase& log) {
  if (!stream) return false;
  beginConnect(host, port, s);
  // The stream is not owned and must outlive the connection. m_sock stays null, so rate limits and
  // socket options have no effect on this kind of connection.
  m_stream = stream;
  m_disconnected = false;
  return startSession(sp, log);
}

bool SshClient::startSession(SocketParams& sp, LogBase& log) {
  // Nothing of an earlier session may carry over: an old session id would spoil the derived keys,
  // and old channels or held messages would be taken for new ones.
  m_compOut.clear();
  m_compIn.clear();
  m_zOut.reset();
  m_zIn.reset();
  m_firstKex = true;
  m_strict = false;
  m_haveServerSigAlgs = false;
  m_serverSigAlgs.clear();
  m_authenticated = false;
  m_userauthService = false;
  m_sessionId.clear();
  m_hostKeyBlob.clear();
  m_fingerprint.clear();
  // Both counters start at zero because runKex, under strict rules, checks that exactly one packet
  // came in before it goes on.
  m_out.seq = m_inCipher.seq = 0;
  m_channels.clear();
  m_held.clear();
  m_sessionLog->clear();
  m_sessionLog->line("TRAN* ", "Established TCP/IP connection with SSH server");
  if (!identExchange(sp, log)) return false;
  // A time-out or an abort leaves the stream open, so the half-negotiated connection is closed
  // here explicitly.
  if (!runKex(nullptr, sp, log)) {
    close();
    return false;
  }
  return true;
}

void SshClient::sendDisconnect(SocketParams& sp, LogBase& log) {
  // Only tells the server; the result of the send is ignored and the connection stays open until
  // close is called.
  if (!isConnected()) return;
  SshWriter w;
  w.byte(kMsgDisconnect).u32(11).str("disconnect").str("");
  sendPayload(w.b, sp, log);
}

bool SshClient::sendIgnore(SocketParams& sp, LogBase& log) {
  SshWriter w;
  w.byte(kMsgIgnore).str("");
  return sendPayload(w.b, sp, log);
}

bool SshClient::rekey(SocketParams& sp, LogBase& log) {
  if (!isConnected()) {
    log.logError("Not connected to an SSH server.");
    return false;
  }
  return runKex(nullptr, sp, log);
}

// ---------------------------------------------------------------- key exchange

std::string SshClient::buildKexInit() const {
  // The ten lists have a fixed order: key exchange, host key, then cipher, MAC and compression,
  // each for sending and receiving, and two empty language lists. The caller keeps the returned
  // bytes, because the exchange hash covers the message exactly as sent.
  SshWriter w;
  w.byte(kMsgKexInit);
  uint8_t cookie[16];
  randomFill(16, cookie);
  w.raw(std::string_view(reinterpret_cast<char*>(cookie), 16));
  // A forced cipher replaces the whole offer for both directions, so a server without it fails the
  // negotiation instead of falling back.
  const std::string ciphers = m_settings.forceCipher.empty() ? kCipherOffer : m_settings.forceCipher;
  std::string kex = kKexOffer;
  if (m_settings.legacyKex) kex.append(",").append(kLegacyKex);
  kex.append(",").append(kKexMarkers);
  std::string macs = kMacOffer;
  for (const char* m : kLegacyMacs)
    if (sshNameListHas(m_settings.legacyMacs, m)) macs.append(",").append(m);
  w.str(kex).str(hostKeyOffer(m_settings.hostKeyAlg));
  const char* comp = m_settings.enableCompression ? "zlib@openssh.com,zlib,none" : "none";
  w.str(ciphers).str(ciphers).str(macs).str(macs).str(comp).str(comp).str("").str("");
  // False says that no guessed exchange packet follows, so the server has nothing to skip.
  w.boolean(false).u32(0);
  return w.b;
}

bool SshClient::negotiate(const std::string& peer, SocketParams& sp, LogBase& log) {
  SshReader r(peer);
  r.byte();
  for (int i = 0; i < 16; ++i) r.byte();
  std::string_view lists[10];
  for (auto& l : lists) l = r.str();
  if (m_sessionLog->kept()) {
    static const char* const kListLabels[8] = {"Key Algorithms: ", "Host Key Algorithms: ",
                                               "Out Encryption: ", "In Encryption: ",
                                               "Out MAC: ",        "In MAC: ",
                                               "Out Compress: ",   "In Compress: "};
    for (int i = 0; i < 8; ++i)
      m_sessionLog->line(std::string("TRAN* ") + kListLabels[i], lists[i]);
  }
  const bool guessFollows = r.boolean();
  r.u32();
  if (!r.ok()) return failConnection("Malformed KEXINIT from the server.", log);
  // Our own lists are read back from the message that was sent, so the choice rests on what the
  // server saw, even if settings changed since. The 16 bytes skipped in both messages are the
  // random cookie.
  SshReader ours(m_ourKexInit);
  ours.byte();
  for (int i = 0; i < 16; ++i) ours.byte();
  std::string_view mine[10];
  for (auto& l : mine) l = ours.str();
  // Set in the first exchange only and kept for the whole connection; later exchanges follow the
  // same numbering rule without asking again.
  if (m_firstKex) m_strict = sshNameListHas(lists[0], "kex-strict-s-v00@openssh.com");
  std::string kex = sshNegotiate(mine[0], lists[0]);
  // A marker found in both lists would win if no real method matched. Clearing it turns that case
  // into the proper error below.
  if (kex == "ext-info-c" || kex == "kex-strict-c-v00@openssh.com") kex.clear();
  m_alg[kAlgKex] = kex;
  m_alg[kAlgHostKey] = sshNegotiate(mine[1], lists[1]);
  m_alg[kAlgCipherOut] = sshNegotiate(mine[2], lists[2]);
  m_alg[kAlgCipherIn] = sshNegotiate(mine[3], lists[3]);
  // An AEAD cipher authenticates its own packets, so it takes no MAC. The empty name is then not
  // an error, which is why the MAC check below asks about the cipher again.
  m_alg[kAlgMacOut] = SshPacketCipher::isAead(m_alg[kAlgCipherOut]) ? "" : sshNegotiate(mine[4], lists[4]);
  m_alg[kAlgMacIn] = SshPacketCipher::isAead(m_alg[kAlgCipherIn]) ? "" : sshNegotiate(mine[5], lists[5]);
  const std::string compOut = sshNegotiate(mine[6], lists[6]);
  const std::string compIn = sshNegotiate(mine[7], lists[7]);
  // Only noted for now. runKex makes these current at NEWKEYS, separately for each direction, as
  // packets before that still use the old compression.
  m_nextCompOut = compOut == "none" ? "" : compOut;
  m_nextCompIn = compIn == "none" ? "" : compIn;
  struct {
    const char* what;
    bool missing;
  } checks[] = {
      {"No common key exchange algorithm.", kex.empty()},
      {"No common host key algorithm.", m_alg[kAlgHostKey].empty()},
      {"No common cipher.", m_alg[kAlgCipherOut].empty() || m_alg[kAlgCipherIn].empty()},
      {"No common MAC algorithm.",
       (!SshPacketCipher::isAead(m_alg[kAlgCipherOut]) && m_alg[kAlgMacOut].empty()) ||
           (!SshPacketCipher::isAead(m_alg[kAlgCipherIn]) && m_alg[kAlgMacIn].empty())},
      {"No common compression.", compOut.empty() || compIn.empty()},
  };
  if ((compOut.empty() || compIn.empty()) && !m_settings.enableCompression)
    m_retryWithCompression = true;
  for (const auto& c : checks) {
    if (!c.missing) continue;
    log.logError(c.what);
    log.logData("serverAlgorithms", std::string(lists[0]).append(" / ").append(lists[2]).c_str());
    return failConnection("Algorithm negotiation failed.", log);
  }
  // A guessed first exchange packet that used other algorithms is skipped.
  if (guessFollows && (sshNegotiate(mine[0], lists[0]) != std::string(lists[0].substr(0, lists[0].find(','))) ||
                       m_alg[kAlgHostKey] != std::string(lists[1].substr(0, lists[1].find(','))))) {
    // The server guesses with its first key-exchange and host-key names. If it lists a,b and b was
    // agreed, its guess was made for a and is useless, so that one packet is read and dropped;
    // otherwise it would be taken for the reply.
    std::string skip;
    bool to;
    if (!readPacket(skip, m_idleMs, to, sp, log)) return false;
  }
  for (const std::string* a : {&kex, &m_alg[kAlgHostKey], &m_alg[kAlgMacOut], &m_alg[kAlgMacIn]})
    if (*a == kLegacyKex || *a == kLegacyHostKey || *a == kLegacyMacs[0] || *a == kLegacyMacs[1])
      log.logInfo(("Using the retired algorithm " + *a + " named by a setting.").c_str());
  log.logData("kexAlg", kex.c_str());
  log.logData("hostKeyAlg", m_alg[kAlgHostKey].c_str());
  log.logData("outgoingCipher", m_alg[kAlgCipherOut].c_str());
  log.logData("incomingCipher", m_alg[kAlgCipherIn].c_str());
  updateLastJsonString(log, "keyExchangeAlg", kex.c_str());
  updateLastJsonString(log, "hostKeyAlg", m_alg[kAlgHostKey].c_str());
  updateLastJsonString(log, "outgoingCryptAlg", m_alg[kAlgCipherOut].c_str());
  updateLastJsonString(log, "incomingCryptAlg", m_alg[kAlgCipherIn].c_str());
  updateLastJsonString(log, "outgoingMacAlg", m_alg[kAlgMacOut].c_str());
  updateLastJsonString(log, "incomingMacAlg", m_alg[kAlgMacIn].c_str());
  updateLastJsonString(log, "outgoingCompression", compOut.c_str());
  updateLastJsonString(log, "incomingCompression", compIn.c_str());
  updateLastJsonString(log, "serverVersion", m_serverIdent.c_str());
  return true;
}

int SshClient::kexHashId() const {
  // The ending decides for SHA-1, so diffie-hellman-group14-sha1 gives SHA-1. The nistp names do
  // not contain their hash and are matched in full; what remains, such as curve25519-sha256 or
  // ecdh-sha2-nistp256, uses SHA-256.
  const std::string& kex = m_alg[kAlgKex];
  if (kex.size() > 5 && kex.compare(kex.size() - 5, 5, "-sha1") == 0) return kHashSha1;
  if (kex.find("sha512") != std::string::npos || kex == "ecdh-sha2-nistp521") return kHashSha512;
  if (kex == "ecdh-sha2-nistp384") return kHashSha384;
  return kHashSha256;
}

std::string SshClient::deriveKey(const std::string& kMpint, const uint8_t* h, size_t hLen, char letter,
                                 size_t need) const {
  // The first block hashes the shared secret, the exchange hash, the letter and the session id.
  // The letter is what makes the six values differ although the other input is the same.
  HashState hs;
  hs.init(kexHashId());
  const size_t dl = hs.digestLen();
  std::string out;
  uint8_t d[64];
  hs.update(kMpint.data(), kMpint.size());
  hs.update(h, hLen);
  hs.update(&letter, 1);
  hs.update(m_sessionId.data(), m_sessionId.size());
  hs.final(d);
  out.assign(reinterpret_cast<char*>(d), dl);
  // Longer keys are extended by hashing the secret, the exchange hash and all output so far. With
  // SHA-256 and 48 bytes needed, the first block gives 32, one round makes 64, and resize cuts it
  // to 48. A need of 0 gives an empty string.
  while (out.size() < need) {
    hs.update(kMpint.data(), kMpint.size());
    hs.update(h, hLen);
    hs.update(out.data(), out.size());
    hs.final(d);
    out.append(reinterpret_cast<char*>(d), dl);
  }
  secureWipe(d, sizeof d);
  out.resize(need);
  return out;
}

void SshClient::deriveKeys(const std::string& kMpint, const uint8_t* h, size_t hLen, LogBase& log) {
  // Letters A, C and E are the IV, cipher key and MAC key for sending, and B, D and F those for
  // receiving. The results go into m_nextOut and m_nextIn and wait there, since current traffic
  // stays under the old keys until NEWKEYS.
  size_t keyOut = 0, ivOut = 0, keyIn = 0, ivIn = 0, macOut = 0, macIn = 0;
  SshPacketCipher::cipherSizes(m_alg[kAlgCipherOut], keyOut, ivOut);
  SshPacketCipher::cipherSizes(m_alg[kAlgCipherIn], keyIn, ivIn);
  SshPacketCipher::macKeyLen(m_alg[kAlgMacOut], macOut);
  SshPacketCipher::macKeyLen(m_alg[kAlgMacIn], macIn);
  std::string ivC = deriveKey(kMpint, h, hLen, 'A', ivOut), ivS = deriveKey(kMpint, h, hLen, 'B', ivIn);
  std::string kC = deriveKey(kMpint, h, hLen, 'C', keyOut), kS = deriveKey(kMpint, h, hLen, 'D', keyIn);
  std::string mC = deriveKey(kMpint, h, hLen, 'E', macOut), mS = deriveKey(kMpint, h, hLen, 'F', macIn);
  if (!m_nextOut.setup(m_alg[kAlgCipherOut], m_alg[kAlgMacOut], kC, ivC, mC) ||
      !m_nextIn.setup(m_alg[kAlgCipherIn], m_alg[kAlgMacIn], kS, ivS, mS))
    log.logError("Failed to set up the session keys.");
  for (std::string* s : {&ivC, &ivS, &kC, &kS, &mC, &mS}) secureWipe(s->data(), s->size());
}

bool SshClient::runKex(const std::string* peerKexInit, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(&log, "keyExchange");
  // From our KEXINIT to the server's NEWKEYS.
  Exchange exchange(*this, m_idleMs, "key exchange");
  // Set before our KEXINIT goes out: from here sendPayload starts no second exchange and
  // nextMessage leaves held messages alone. KexDone clears it on every early return.
  m_inKex = true;
  struct KexDone {
    bool& flag;
    ~KexDone() { flag = false; }
  } done{m_inKex};
  m_ourKexInit = buildKexInit();
  if (!sendPayload(m_ourKexInit, sp, log)) return false;
  // Waits for the next exchange message; others are held for later (after
  // the first exchange under strict rules they end the connection).
  KexReader nextKexMessage = [&](std::string& msg) -> bool {
    for (;;) {
      bool to = false;
      if (!readPacket(msg, m_idleMs, to, sp, log)) {
        if (to) log.logError("Timed out waiting for the key exchange.");
        // A first exchange that breaks off after the algorithms were agreed
        // is retried with the other group-exchange request form.
        if (m_firstKex && !m_peerKexInit.empty()) m_retryToggleGex = true;
        if (m_firstKex && !to) m_closedDuringKex = true;
        return false;
      }
      const uint8_t t = uint8_t(msg[0]);
      // NEWKEYS and method messages are passed on without a check of their order; each caller
      // compares the type with the one it expects.
      if (isKexMessage(t)) return true;
      if (m_firstKex && m_strict)
        return failConnection("Unexpected message during the first key exchange.", log);
      if (t == kMsgIgnore || t == kMsgDebug) continue;
      if (t == kMsgDisconnect) {
        SshReader r(msg);
        r.byte();
        m_disconnectCode = int(r.u32());
        m_disconnectReason = std::string(r.str());
        return failConnection("Received SSH disconnect during the key exchange.", log);
      }
      if (m_firstKex) return failConnection("Unexpected message during the first key exchange.", log);
      // During a renewal the server may still send channel data that was under way before it saw
      // our KEXINIT. It is queued in order, and nextMessage delivers it after the exchange.
      m_held.push_back(msg);
    }
  };
  if (peerKexInit) {
    // The server began this exchange and its KEXINIT has been read already, so only our side was
    // still to be sent. Waiting for another one would time out.
    m_peerKexInit = *peerKexInit;
  } else {
    m_peerKexInit.clear();
    std::string peer;
    if (!nextKexMessage(peer)) return false;
    m_peerKexInit.swap(peer);
    if (uint8_t(m_peerKexInit[0]) != kMsgKexInit) return failConnection("Expected KEXINIT.", log);
  }
  if (!negotiate(m_peerKexInit, sp, log)) return false;
  // The count is 1 when KEXINIT was the only packet received. A higher one means that something,
  // perhaps an ignored message, came before strictness was known.
  if (m_firstKex && m_strict && m_inCipher.seq != 1)
    return failConnection("KEXINIT was not the first message under strict key exchange.", log);
  if (m_firstKex && m_strict) log.logInfo("Strict key exchange in effect.");

  KexOutcome kx;
  const std::string& kex = m_alg[kAlgKex];
  bool exchanged;
  if (kex.rfind("curve25519", 0) == 0 || kex == "ecdh-sha2-nistp256")
    exchanged = ecdhExchange(kx, nextKexMessage, sp, log);
  else if (kex == "ecdh-sha2-nistp384" || kex == "ecdh-sha2-nistp521")
    exchanged = ecdhCurveExchange(kx, kex == "ecdh-sha2-nistp384" ? "secp384r1" : "secp521r1",
                                  nextKexMessage, sp, log);
  else if (kex.find("group-exchange") != std::string::npos)
    exchanged = dhExchange(kx, true, nextKexMessage, sp, log);
  else
    exchanged = dhExchange(kx, false, nextKexMessage, sp, log);
  if (!exchanged) return false;
  const std::string& hostKey = kx.hostKey;
  const std::string& sig = kx.sig;
  SshWriter& k = kx.k;
  SshWriter& hw = kx.hashInput;
  HashState hs;
  hs.init(kexHashId());
  uint8_t h[64];
  hs.update(hw.b.data(), hw.b.size());
  hs.final(h);
  const size_t hLen = hs.digestLen();
  secureWipe(hw.b.data(), hw.b.size());

  // The signature over the exchange hash proves that the server holds the host key and took part
  // in this very exchange. Only then is it worth asking whether the key is trusted.
  if (!verifyHostKey(hostKey, sig, h, hLen, log)) return failConnection("Host key verification failed.", log);
  if (m_firstKex) {
    if (!checkKnownHost(hostKey, log)) {
      close();
      return false;
    }
    m_hostKeyBlob = hostKey;
    // The first exchange hash is the session id for the life of the connection. It must be stored
    // before deriveKeys, which mixes it into each key.
    m_sessionId.assign(reinterpret_cast<char*>(h), hLen);
  } else if (hostKey != m_hostKeyBlob) {
    // A renewal must come from the same server, so the key is compared with the one accepted at
    // the start and not checked for trust again.
    return failConnection("host key changed", log);
  }
  deriveKeys(k.b, h, hLen, log);
  secureWipe(k.b.data(), k.b.size());

  SshWriter nk;
  nk.byte(kMsgNewKeys);
  // NEWKEYS itself still goes out under the old keys; the very next packet uses the new ones.
  // Switching before this line would leave the server unable to read it.
  if (!sendPayload(nk.b, sp, log)) return false;
  // The running number is saved around the key change and put back, as numbering normally
  // continues over an exchange. Under strict rules it restarts at 0 instead, in both directions.
  const uint32_t outSeq = m_out.seq;
  m_out.takeKeysFrom(m_nextOut);
  // Every NEWKEYS starts the compression streams afresh, as the peer does.
  m_zOut.reset();
  m_compOut = m_nextCompOut;
  m_out.seq = m_strict ? 0 : outSeq;
  std::string newKeys;
  if (!nextKexMessage(newKeys)) return false;
  if (uint8_t(newKeys[0]) != kMsgNewKeys) return failConnection("Expected NEWKEYS.", log);
  const uint32_t inSeq = m_inCipher.seq;
  // The receiving side changes only once the server's NEWKEYS has been read, because everything up
  // to and including it is still under the old keys.
  m_inCipher.takeKeysFrom(m_nextIn);
  m_zIn.reset();
  m_compIn = m_nextCompIn;
  m_inCipher.seq = m_strict ? 0 : inSeq;
  m_sessionLog->line("TRAN* ", "SSH Key Exchange Success.");
  m_firstKex = false;
  m_bytesSinceKex = 0;
  // Cleared by hand since the guard acts only on return, and the window updates sent next are
  // ordinary traffic.
  m_inKex = false;
  flushWindowAdjusts(sp, log);
  return m_stream != nullptr;
}

bool SshClient::ecdhExchange(KexOutcome& kx, const KexReader& next, SocketParams& sp,
                             LogBase& log) {
  const bool x25519 = m_alg[kAlgKex].rfind("curve25519", 0) == 0;
  // Sized for the larger case: an X25519 public value has 32 bytes, an uncompressed P-256 point
  // 65.
  uint8_t priv[32], pub[65];
  size_t pubLen = 32;
  if (x25519) {
    randomFill(32, priv);
    uint8_t copy[32];
    x25519PublicKey(priv, pub, copy);
    secureWipe(copy, 32);
  } else {
    // Draws another random number whenever the last one gives no point that can be encoded.
    do randomFill(32, priv);
    while (!p256::encodePoint(pub, p256::baseMult(priv)));
    pubLen = 65;
  }
  SshWriter init;
  init.byte(kMsgKexEcdhInit).str(pub, pubLen);
  if (!sendPayload(init.b, sp, log)) return false;
  std::string reply;
  if (!next(reply)) return false;
  SshReader r(reply);
  if (r.byte() != kMsgKexEcdhReply) return failConnection("Expected the key exchange reply.", log);
  kx.hostKey = std::string(r.str());
  const std::string peerPub(r.str());
  kx.sig = std::string(r.str());
  if (!r.ok()) return failConnection("Malformed key exchange reply.", log);
  uint8_t secret[32];
  bool agreed;
  if (x25519) {
    agreed = peerPub.size() == 32 &&
             x25519SharedSecret(priv, reinterpret_cast<const uint8_t*>(peerPub.data()), secret);
    // Collects the bits of all bytes and stays zero only if the secret is all zeros. A peer value
    // of small order produces that for any private key, so such a secret is refused.
    uint8_t zero = 0;
    for (uint8_t b : secret) zero |= b;
    agreed = agreed && zero != 0;
  } else {
    agreed = p256::ecdh(secret, priv, reinterpret_cast<const uint8_t*>(peerPub.data()), peerPub.size());
  }
  secureWipe(priv, sizeof priv);
  if (!agreed) return failConnection("Invalid key exchange value from the server.", log);
  kx.k.mpintUnsigned(secret, 32);
  secureWipe(secret, sizeof secret);
  // The order is fixed by the protocol: both version lines, both KEXINIT messages, the host key,
  // the two public values, ours first, and the secret. The secret is added raw because its mpint
  // form already carries a length; any difference from the server's input makes the signature
  // check fail.
  kx.hashInput.str(m_clientIdent).str(m_serverIdent).str(m_ourKexInit).str(m_peerKexInit).str(kx.hostKey);
  kx.hashInput.str(pub, pubLen).str(peerPub).raw(kx.k.b);
  return true;
}

// ECDH over P-384 or P-521 (RFC 5656) with a fresh key per exchange.
bool SshClient::ecdhCurveExchange(KexOutcome& kx, const char* curve, const KexReader& next,
                                  SocketParams& sp, LogBase& log) {
  // The private key exists for this exchange only and is cleared as soon as the secret is
  // computed, so later access to this process does not reveal old sessions through it.
  _vnEccKey ours;
  _vnPrngFortuna prng;
  DataBuffer pub;
  if (!ours.generateNewKey_ecc(curve, prng, log) || !ours.getPublicPointX963(pub))
    return failConnection("Failed to make the key exchange key.", log);
  SshWriter init;
  init.byte(kMsgKexEcdhInit).str(pub.getData(), pub.getSize());
  if (!sendPayload(init.b, sp, log)) return false;
  std::string reply;
  if (!next(reply)) return false;
  SshReader r(reply);
  if (r.byte() != kMsgKexEcdhReply) return failConnection("Expected the key exchange reply.", log);
  kx.hostKey = std::string(r.str());
  const std::string peerPub(r.str());
  kx.sig = std::string(r.str());
  if (!r.ok()) return failConnection("Malformed key exchange reply.", log);
  // The peer's point must lie on the curve (checked by the loader).
  _vnEccKey peer;
  DataBuffer secret;
  LogNull quiet;
  const bool agreed =
      peer.loadSshPubKey(curve, reinterpret_cast<const unsigned char*>(peerPub.data()), uint32_t(peerPub.size()),
                         quiet) &&
      ours.sharedSecret(peer, secret, quiet);
  ours.clearEccKey();
  if (!agreed) return failConnection("Invalid key exchange value from the server.", log);
  kx.k.mpintUnsigned(secret.getData(), secret.getSize());
  secret.secureClear();
  kx.hashInput.str(m_clientIdent).str(m_serverIdent).str(m_ourKexInit).str(m_peerKexInit).str(kx.hostKey);
  kx.hashInput.str(pub.getData(), pub.getSize()).str(peerPub).raw(kx.k.b);
  return true;
}

namespace {

std::string bignumBytes(const VarnokBignum& v) {
  DataBuffer db;
  v.toBytes(db);
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

}  // namespace

bool SshClient::dhExchange(KexOutcome& kx, bool groupExchange, const KexReader& next,
                           SocketParams& sp, LogBase& log) {
  const std::string& kex = m_alg[kAlgKex];
  VarnokDh dh;
  // Limits in bits; the wanted size is a request, and the server may choose any prime between the
  // other two.
  constexpr uint32_t kGexMin = 2048, kGexWant = 3072, kGexMax = 8192;
  std::string pBytes, gBytes;
  if (groupExchange) {
    SshWriter req;
    // The old request names only the wanted size (RFC 4419, message 30).
    if (m_settings.useOldGexRequest)
      req.byte(kMsgKexEcdhInit).u32(kGexWant);
    else
      req.byte(kMsgKexGexRequest).u32(kGexMin).u32(kGexWant).u32(kGexMax);
    if (!sendPayload(req.b, sp, log)) return false;
    std::string group;
    if (!next(group)) return false;
    SshReader gr(group);
    if (gr.byte() != kMsgKexGexGroup) return failConnection("Expected the group-exchange group.", log);
    // Kept as received because the group is part of the exchange hash, in addition to the numbers
    // built from it.
    pBytes = std::string(gr.mpintUnsigned());
    gBytes = std::string(gr.mpintUnsigned());
    if (!gr.ok()) return failConnection("Malformed group-exchange group.", log);
    VarnokBignum p, g;
    p.fromBytes(reinterpret_cast<const unsigned char*>(pBytes.data()), uint32_t(pBytes.size()));
    g.fromBytes(reinterpret_cast<const unsigned char*>(gBytes.data()), uint32_t(gBytes.size()));
    log.logDataUint32("gexPrimeBits", p.bitCount());
    // Small groups are refused whatever the server offers.
    if (p.bitCount() < kGexMin || p.bitCount() > kGexMax || g.bitCount() < 2)
      return failConnection("The server's group-exchange prime is out of range.", log);
    if (!dh.setPGBignum(p, g)) return failConnection("Bad group-exchange group.", log);
  } else {
    // The dash in group1- matters: without it the names of group14, group16 and group18 would
    // match as well. The last value is left for group18.
    const int index = kex.find("group1-") != std::string::npos    ? 2
                      : kex.find("group14") != std::string::npos ? 4
                      : kex.find("group16") != std::string::npos ? 6
                                                                  : 8;
    if (!dh.useKnownPrime(index)) return failConnection("Failed to set up the group.", log);
    pBytes = bignumBytes(dh.p);
    gBytes = bignumBytes(dh.g);
  }
  if (!dh.createE(512, log)) return failConnection("Failed to create the exchange value.", log);
  const std::string e = bignumBytes(dh.e);
  SshWriter init;
  // A fixed group uses messages 30 and 31 for the two public values. With a negotiated group those
  // numbers were spent on the request and the group, so 32 and 33 are used.
  init.byte(groupExchange ? kMsgKexGexInit : kMsgKexEcdhInit).mpintUnsigned(
      reinterpret_cast<const uint8_t*>(e.data()), e.size());
  if (!sendPayload(init.b, sp, log)) return false;
  std::string reply;
  if (!next(reply)) return false;
  SshReader r(reply);
  if (r.byte() != (groupExchange ? kMsgKexGexReply : kMsgKexEcdhReply))
    return failConnection("Expected the key exchange reply.", log);
  kx.hostKey = std::string(r.str());
  const std::string f(r.mpintUnsigned());
  kx.sig = std::string(r.str());
  if (!r.ok()) return failConnection("Malformed key exchange reply.", log);
  VarnokBignum fb;
  fb.fromBytes(reinterpret_cast<const unsigned char*>(f.data()), uint32_t(f.size()));
  if (!dh.computeK(fb, log)) return failConnection("Invalid key exchange value from the server.", log);
  std::string kBytes = bignumBytes(dh.k);
  kx.k.mpintUnsigned(reinterpret_cast<const uint8_t*>(kBytes.data()), kBytes.size());
  secureWipe(kBytes.data(), kBytes.size());
  SshWriter& hw = kx.hashInput;
  hw.str(m_clientIdent).str(m_serverIdent).str(m_ourKexInit).str(m_peerKexInit).str(kx.hostKey);
  // The hash must repeat the request in the form it was sent: one size for the old request, three
  // for the new one. The group follows, so a prime altered on the way breaks the signature.
  if (groupExchange) {
    if (m_settings.useOldGexRequest)
      hw.u32(kGexWant);
    else
      hw.u32(kGexMin).u32(kGexWant).u32(kGexMax);
    hw.mpintUnsigned(reinterpret_cast<const uint8_t*>(pBytes.data()), pBytes.size());
    hw.mpintUnsigned(reinterpret_cast<const uint8_t*>(gBytes.data()), gBytes.size());
  }
  hw.mpintUnsigned(reinterpret_cast<const uint8_t*>(e.data()), e.size());
  hw.mpintUnsigned(reinterpret_cast<const uint8_t*>(f.data()), f.size());
  hw.raw(kx.k.b);
  return true;
}

bool SshClient::verifyHostKey(const std::string& hostKey, const std::string& sig, const uint8_t* h, size_t hLen,
                              LogBase& log) {
  std::string fingerprint;
  if (!sshVerifyHostKeySignature(m_alg[kAlgHostKey], hostKey, sig, h, hLen, fingerprint, log)) return false;
  // Stored only after the signature was accepted, so a failed check leaves the previous value in
  // place.
  m_fingerprint = fingerprint;
  return true;
}

bool SshClient::checkKnownHost(const std::string& hostKey, LogBase& log) {
  // Uses the name and port given to connect, also when the connection runs over a stream or a
  // channel. runKex calls this in the first exchange only and closes the connection if the answer
  // is no.
  return sshCheckHostKeyTrusted(m_host, m_port, hostKey, m_settings.expectedFingerprint, log);
}

}  // namespace varnok
