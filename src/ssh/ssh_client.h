// One SSH-2 client connection: TCP, identification exchange, binary
// packets, key exchange with host-key verification, user authentication and
// the channel table. Single-threaded: every call runs under its owner's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/ssh_packet.h"
#include "ssh/ssh_wire_io.h"

namespace varnok {

class LogBase;
class VarnokDeflate;

// The fail reasons of authentication, as the public objects show them.
enum SshAuthFail {
  kAuthOk = 0,
  kAuthIo = 1,
  kAuthBadKey = 2,
  kAuthNoMethod = 3,
  kAuthProtocol = 4,
  kAuthRefused = 5,
  kAuthPasswordChange = 7,
};

struct SshChannel {
  uint32_t local = 0;
  uint32_t remote = 0;
  uint64_t remoteWindow = 0;
  uint32_t remoteMaxPacket = 0;
  uint64_t localWindow = 0;    // what the peer may still send
  uint32_t adjustPending = 0;  // consumed bytes not yet granted back
  std::string type;
  std::string data;
  std::string ext;
  bool openConfirmed = false;
  bool openFailed = false;
  bool eofReceived = false;
  bool closeReceived = false;
  bool eofSent = false;
  bool closeSent = false;
  bool exitStatusReceived = false;
  int exitStatus = 0;
  std::string exitSignal;
  int repliesPending = 0;
  bool lastReplyOk = false;
};

// Settings a connect takes from its owner.
struct SshConnectSettings {
  std::string clientIdent = "SSH-2.0-varnok2";
  std::string forceCipher;
  std::string hostKeyAlg;              // preferred host-key algorithm, first when offered
  std::string expectedFingerprint;     // own form or "SHA256:..." of ssh-keygen -l
  uint32_t connectTimeoutMs = 30000;
  uint32_t idleTimeoutMs = 30000;
  bool tcpNoDelay = true;
  bool enableCompression = false;  // offer zlib@openssh.com and zlib
  bool useOldGexRequest = false;   // group exchange asks with the old one-number request
};

// A byte stream that carries a connection in place of its TCP socket (an
// SSH connection run inside a channel of another one).
class SshByteCarrier {
 public:
  virtual ~SshByteCarrier() = default;
  // Up to n bytes into p: their count, 0 when nothing came within the
  // time-out, -1 when the stream has ended.
  virtual long read(char* p, size_t n, uint32_t timeoutMs, LogBase& log) = 0;
  virtual bool write(const uint8_t* p, size_t n, LogBase& log) = 0;
};

// The name of an SSH message number in logs and the session log
// ("CHANNEL_DATA"); other numbers as their decimal digits.
std::string sshMessageName(int type);

// The session log of a connection: the messages sent ("TRAN> "), received
// ("TRAN< ") and events ("TRAN* "), one line each. It has its own lock, so
// an owner can read it while another thread runs a call on the connection.
class SshSessionLog {
 public:
  // Appends prefix, text and CR LF when the log is kept. A run of
  // CHANNEL_DATA lines folds into one "CHANNEL_DATA..." line.
  void line(std::string_view prefix, std::string_view text);
  void clear();
  std::string text() const;
  bool kept() const { return m_keep.load(std::memory_order_relaxed); }
  void setKept(bool v) { m_keep.store(v, std::memory_order_relaxed); }

 private:
  std::atomic<bool> m_keep{false};
  mutable std::mutex m_mu;
  std::string m_text;
};

class SshClient {
 public:
  SshClient();
  ~SshClient();
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  // TCP connect, identification exchange, first key exchange and the
  // host-key check; false with the reason logged.
  bool connect(const std::string& host, int port, const SshConnectSettings& s, LogBase& log);
  // The same over a connected stream socket the client then owns (used to
  // run the client over a socket pair).
  // `early` holds bytes already read from the socket (after a proxy's reply).
  bool connectOverFd(int fd, const std::string& host, int port, const SshConnectSettings& s, LogBase& log,
                     const std::string& early = std::string());
  // The same over a carrier the client then owns.
  bool connectOverCarrier(std::unique_ptr<SshByteCarrier> carrier, const std::string& host, int port,
                          const SshConnectSettings& s, LogBase& log);
  bool isConnected() const { return m_fd >= 0 && !m_disconnected; }
  // The connection's socket, for callers that wait on it with others.
  int socketFd() const { return m_fd; }
  // True when the connection runs over a carrier (its socketFd is a placeholder).
  bool overCarrier() const { return m_carrier != nullptr; }
  // Sets an int socket option (SO_RCVBUF, SO_SNDBUF at SOL_SOCKET; TCP_NODELAY
  // at IPPROTO_TCP) on the live connection; the option in effect is logged.
  void setSocketOption(int option, int value, LogBase& log);
  void close();
  void sendDisconnect(LogBase& log);
  bool rekey(LogBase& log);
  bool sendIgnore(LogBase& log);

  // ---- authentication ----
  bool authNone(const std::string& user, std::string& methods, LogBase& log);
  bool authPassword(const std::string& user, const std::string& password, int& failReason, LogBase& log);
  // Public-key authentication; alg is the signature algorithm, blob the
  // public-key blob, sign makes the signature blob over the given data.
  using Signer = bool (*)(void* ctx, const std::string& data, std::string& sigBlob, LogBase& log);
  // With a password given, a server that wants it after the key (partial
  // success, or any refusal when keyOrPassword is set) gets it; only a
  // final USERAUTH_SUCCESS authenticates.
  bool authPublicKey(const std::string& user, const std::string& alg, const std::string& blob, Signer sign,
                     void* ctx, int& failReason, LogBase& log, const std::string* password = nullptr,
                     bool keyOrPassword = false);
  bool authenticated() const { return m_authenticated; }
  // The interactive keyboard-interactive dialogue: xml gets the prompts as
  // an infoRequest document or the result text; true while it goes on or
  // on success.
  bool kbdStart(const std::string& user, std::string& xml, LogBase& log);
  bool kbdContinue(const std::vector<std::string>& answers, std::string& xml, LogBase& log);

  // ---- channels ----
  // Opens a channel; the local number, or 0 with failCode/failReason set.
  uint32_t openChannel(const std::string& type, const std::string& extra, uint32_t maxPacket,
                       int& failCode, std::string& failReason, LogBase& log);
  // A channel request; with wantReply waits for SUCCESS or FAILURE.
  bool channelRequest(uint32_t ch, const std::string& name, bool wantReply, const std::string& extra,
                      LogBase& log);
  bool channelSend(uint32_t ch, const uint8_t* p, size_t n, LogBase& log);
  bool channelSendEof(uint32_t ch, LogBase& log);
  bool channelSendClose(uint32_t ch, LogBase& log);
  // Reads messages until the channel has data, or its EOF or CLOSE, or the
  // time-out passes (false only on a connection error).
  bool pollChannel(uint32_t ch, uint32_t timeoutMs, LogBase& log);
  // Reads until the channel is closed by the peer.
  bool readToClose(uint32_t ch, uint32_t idleMs, LogBase& log);
  // Reads one message for any channel: its number, -1 when nothing came in
  // time, -2 on a connection error.
  int waitForAnyChannel(uint32_t timeoutMs, LogBase& log);
  SshChannel* channel(uint32_t ch);
  void releaseChannel(uint32_t ch);
  // Grants the peer window for consumed data; called after taking data.
  void consumeClientWindow(uint32_t ch, LogBase& log);
  int numOpenChannels() const;
  const std::map<uint32_t, std::unique_ptr<SshChannel>>& channels() const { return m_channels; }

  // ---- connection facts ----
  const std::string& serverIdent() const { return m_serverIdent; }
  const std::string& hostKeyFingerprint() const { return m_fingerprint; }
  const std::string& hostKeyBlob() const { return m_hostKeyBlob; }
  const std::string& banner() const { return m_banner; }
  bool passwordChangeRequested() const { return m_pwChange; }
  int disconnectCode() const { return m_disconnectCode; }
  const std::string& disconnectReason() const { return m_disconnectReason; }
  const std::string& negotiated(int i) const { return m_alg[i]; }
  bool strictKex() const { return m_strict; }
  void setIdleTimeoutMs(uint32_t ms) { m_idleMs = ms; }
  // Rate limits of the connection's bytes in each direction, in bytes per
  // second; 0 for none.
  void setBandwidthThrottle(int upBytesPerSec, int downBytesPerSec) {
    m_throttleUp = upBytesPerSec > 0 ? uint32_t(upBytesPerSec) : 0;
    m_throttleDown = downBytesPerSec > 0 ? uint32_t(downBytesPerSec) : 0;
  }
  // The session log this connection writes; an owner shares its own so the
  // text outlives the connection.
  SshSessionLog& sessionLog() { return *m_sessionLog; }
  void setSessionLog(std::shared_ptr<SshSessionLog> l) {
    if (l) m_sessionLog = std::move(l);
  }
  // Outcomes of the last failed connect that its retries read: no
  // compression could be agreed while none was offered, a key-exchange
  // step failed, and the server closed the connection during the first
  // exchange.
  bool retryWithCompression() const { return m_retryWithCompression; }
  bool retryToggleGex() const { return m_retryToggleGex; }
  bool closedDuringKex() const { return m_closedDuringKex; }
  // The settings of the last connect, as its retries left them.
  const SshConnectSettings& settings() const { return m_settings; }

  enum { kAlgKex, kAlgHostKey, kAlgCipherOut, kAlgCipherIn, kAlgMacOut, kAlgMacIn, kAlgCount };

 private:
  // ---- socket ----
  bool tcpConnect(const std::string& host, int port, uint32_t timeoutMs, bool noDelay, LogBase& log);
  bool fillInput(size_t need, uint32_t timeoutMs, LogBase& log);
  bool writeAll(const uint8_t* p, size_t n, LogBase& log);
  // Waits until n more bytes keep the direction within its rate limit.
  static void pace(uint32_t rate, double& nextFreeMs, size_t n);
  bool identExchange(LogBase& log);
  void beginConnect(const std::string& host, int port, const SshConnectSettings& s);
  bool startSession(LogBase& log);
  bool ensureUserauthService(LogBase& log);
  // The next reply to a USERAUTH_REQUEST (banners are kept aside): a
  // FAILURE, SUCCESS or type-60 message; false on a connection error.
  bool readAuthReply(std::string& msg, LogBase& log);
  bool kbdResponse(bool isFinal, std::string& xml, LogBase& log);
  bool authSecondPassword(const std::string& user, const std::string& password, int& failReason, LogBase& log);
  bool sendInfoResponse(const std::vector<std::string>& answers, LogBase& log);
  // Keyboard-interactive answering every prompt with the password.
  bool kbdWithPassword(const std::string& user, const std::string& password, int& failReason, LogBase& log);

  // ---- packets ----
  bool sendPayload(const std::string& payload, LogBase& log);
  // The next packet's payload; false on error or time-out (timedOut set).
  bool readPacket(std::string& payload, uint32_t timeoutMs, bool& timedOut, LogBase& log);
  // The next message above the transport layer: transport messages are
  // handled here, a KEXINIT runs the key exchange.
  bool readMessage(std::string& payload, uint32_t timeoutMs, bool& timedOut, LogBase& log);
  bool failConnection(const char* why, LogBase& log);
  // Compression of one direction: "zlib" from NEWKEYS on, "zlib@openssh.com"
  // once authenticated.
  bool compressionOn(const std::string& name) const {
    return name == "zlib" || (name == "zlib@openssh.com" && m_authenticated);
  }
  bool compressPayload(const std::string& payload, std::string& out, LogBase& log);
  bool decompressPayload(std::string& payload, LogBase& log);

  // ---- key exchange ----
  struct KexOutcome {
    std::string hostKey, sig;
    SshWriter k;          // the shared secret as an mpint
    SshWriter hashInput;  // what the exchange hash covers
  };
  using KexReader = std::function<bool(std::string&)>;
  bool ecdhExchange(KexOutcome& kx, const KexReader& next, LogBase& log);
  bool ecdhCurveExchange(KexOutcome& kx, const char* curve, const KexReader& next, LogBase& log);
  bool dhExchange(KexOutcome& kx, bool groupExchange, const KexReader& next, LogBase& log);
  std::string buildKexInit() const;
  bool runKex(const std::string* peerKexInit, LogBase& log);
  bool negotiate(const std::string& peerKexInit, LogBase& log);
  bool verifyHostKey(const std::string& hostKey, const std::string& sig, const uint8_t* h, size_t hLen,
                     LogBase& log);
  bool checkKnownHost(const std::string& hostKey, LogBase& log);
  void deriveKeys(const std::string& kMpint, const uint8_t* h, size_t hLen, LogBase& log);
  std::string deriveKey(const std::string& kMpint, const uint8_t* h, size_t hLen, char letter,
                        size_t need) const;
  int kexHashId() const;

  // ---- dispatch ----
  bool dispatchChannelMessage(const std::string& msg, LogBase& log);
  bool waitForChannel(uint32_t ch, uint32_t timeoutMs, bool (*done)(const SshChannel&), LogBase& log);
  void flushWindowAdjusts(LogBase& log);

  int m_fd = -1;  // with a carrier: a placeholder descriptor that is never read
  std::unique_ptr<SshByteCarrier> m_carrier;
  std::string m_host;
  int m_port = 22;
  SshConnectSettings m_settings;
  uint32_t m_idleMs = 30000;
  std::string m_in;   // received, not yet decrypted bytes
  size_t m_inPos = 0;
  std::string m_clientIdent, m_serverIdent;
  std::string m_ourKexInit;
  std::string m_peerKexInit;
  std::string m_alg[kAlgCount];
  std::string m_sessionId;
  std::string m_hostKeyBlob;
  std::string m_fingerprint;
  std::string m_banner;
  SshPacketCipher m_out, m_inCipher;
  SshPacketCipher m_nextOut, m_nextIn;
  bool m_inKex = false;
  bool m_firstKex = true;
  bool m_strict = false;
  bool m_peerExtInfo = false;
  bool m_disconnected = false;
  bool m_authenticated = false;
  bool m_userauthService = false;
  bool m_pwChange = false;
  int m_disconnectCode = 0;
  std::string m_disconnectReason;
  uint64_t m_bytesSinceKex = 0;
  std::deque<std::string> m_held;
  uint32_t m_lastDispatched = 0;
  std::string m_compOut, m_compIn, m_nextCompOut, m_nextCompIn;
  std::unique_ptr<VarnokDeflate> m_zOut, m_zIn;  // messages that arrived during a key exchange
  std::map<uint32_t, std::unique_ptr<SshChannel>> m_channels;
  std::shared_ptr<SshSessionLog> m_sessionLog;
  uint32_t m_throttleUp = 0, m_throttleDown = 0;
  double m_upFreeMs = 0, m_downFreeMs = 0;
  bool m_retryWithCompression = false;
  bool m_retryToggleGex = false;
  bool m_closedDuringKex = false;
};

}  // namespace varnok
