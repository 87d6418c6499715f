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

#include "core/data_buffer.h"
#include "net/reply_deadline.h"
#include "net/socket_params.h"
#include "ssh/ssh_channel_bytes.h"
#include "ssh/ssh_packet.h"
#include "ssh/ssh_wire_io.h"

namespace varnok {

class ByteStream;
class LogBase;
class Socket2;
class VarnokDeflate;
class _clsTcp;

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
  // The window is granted back as the owner drops data it passed on
  // (dropChannelData), not as data arrives: the peer can then have no more
  // than one window of data waiting here.
  bool windowOnTake = false;
  std::string type;
  SshChannelBytes data;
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
  uint64_t arrivals = 0;  // counts data, EOF, CLOSE and exit messages received
  uint64_t waitMark = 0;  // arrivals when the current read began
};

// Settings a connect takes from its owner.
struct SshConnectSettings {
  std::string clientIdent = "SSH-2.0-varnok2";
  std::string forceCipher;
  std::string hostKeyAlg;              // preferred host-key algorithm, first when offered
  std::string expectedFingerprint;     // own form or "SHA256:..." of ssh-keygen -l
  uint32_t connectTimeoutMs = 30000;
  uint32_t idleTimeoutMs = 30000;
  // How long the server's identification line may take; 0: connectTimeoutMs.
  // A Socket's tunnel waits its read idle time here, as in the rest of its handshake.
  uint32_t identTimeoutMs = 0;
  bool enableCompression = false;  // offer zlib@openssh.com and zlib
  bool useOldGexRequest = false;   // group exchange asks with the old one-number request
  // Retired algorithms offered last, only when UncommonOptions names them:
  // diffie-hellman-group1-sha1, and the MACs hmac-sha1-96 and hmac-md5.
  bool legacyKex = false;
  std::string legacyMacs;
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

  // The TCP connection through the socket layer (name cache, SOCKS or HTTP
  // CONNECT proxy, local address, buffers, TCP_NODELAY and throttles of the
  // settings), identification exchange, first key exchange and the host-key
  // check; false with the reason logged.
  bool connect(const std::string& host, int port, const SshConnectSettings& s, _clsTcp& tcp,
               SocketParams& sp, LogBase& log);
  // The same over a connected socket (an SSH channel of another connection,
  // for SSH through SSH); the client takes a reference on it.
  bool connectOverSocket(Socket2* sock, const std::string& host, int port,
                         const SshConnectSettings& s, SocketParams& sp, LogBase& log);
  // The same over any byte stream the caller keeps alive (a memory stream in
  // tests).
  bool connectOverStream(ByteStream* stream, const std::string& host, int port,
                         const SshConnectSettings& s, SocketParams& sp, LogBase& log);
  bool isConnected() const { return m_stream != nullptr && !m_disconnected; }
  // The connection's socket, for waits over it and other streams; null
  // without one.
  Socket2* socket() const { return m_sock; }
  // True when a read would not wait: bytes are buffered in the client or on
  // its stream.
  bool inputReadable(LogBase& log);
  // Sets a socket option on the live connection through the socket layer;
  // the option in effect is logged.
  enum SocketOption { kOptTcpNoDelay, kOptRcvBuf, kOptSndBuf };
  void setSocketOption(SocketOption option, int value, LogBase& log);
  void close();
  void sendDisconnect(SocketParams& sp, LogBase& log);
  bool rekey(SocketParams& sp, LogBase& log);
  bool sendIgnore(SocketParams& sp, LogBase& log);

  // ---- authentication ----
  bool authNone(const std::string& user, std::string& methods, SocketParams& sp, LogBase& log);
  bool authPassword(const std::string& user, const std::string& password, int& failReason,
                    SocketParams& sp, LogBase& log);
  // Public-key authentication; alg is the signature algorithm, blob the
  // public-key blob, sign makes the signature blob over the given data.
  using Signer = bool (*)(void* ctx, const std::string& data, std::string& sigBlob, LogBase& log);
  // With a password given, a server that wants it after the key (partial
  // success, or any refusal when keyOrPassword is set) gets it; only a
  // final USERAUTH_SUCCESS authenticates.
  bool authPublicKey(const std::string& user, const std::string& alg, const std::string& blob,
                     Signer sign, void* ctx, int& failReason, SocketParams& sp, LogBase& log,
                     const std::string* password = nullptr, bool keyOrPassword = false);
  bool authenticated() const { return m_authenticated; }
  // The server's "server-sig-algs" of EXT_INFO (RFC 8308); has... false when
  // the server sent none.
  bool hasServerSigAlgs() const { return m_haveServerSigAlgs; }
  // Asks for the ssh-userauth service once. A server's EXT_INFO comes before
  // its SERVICE_ACCEPT, so server-sig-algs is known when this returns.
  bool ensureUserauthService(SocketParams& sp, LogBase& log);
  const std::string& serverSigAlgs() const { return m_serverSigAlgs; }
  // The last public-key attempt was refused outright (not a partial success).
  bool lastKeyRefused() const { return m_lastKeyRefused; }
  // The interactive keyboard-interactive dialogue: xml gets the prompts as
  // an infoRequest document or the result text; true while it goes on or
  // on success.
  bool kbdStart(const std::string& user, std::string& xml, SocketParams& sp, LogBase& log);
  bool kbdContinue(const std::vector<std::string>& answers, std::string& xml, SocketParams& sp,
                   LogBase& log);

  // ---- channels ----
  // Opens a channel; the local number, or 0 with failCode/failReason set.
  uint32_t openChannel(const std::string& type, const std::string& extra, uint32_t maxPacket,
                       int& failCode, std::string& failReason, SocketParams& sp, LogBase& log);
  // A channel request; with wantReply waits for SUCCESS or FAILURE.
  bool channelRequest(uint32_t ch, const std::string& name, bool wantReply,
                      const std::string& extra, SocketParams& sp, LogBase& log);
  bool channelSend(uint32_t ch, const uint8_t* p, size_t n, SocketParams& sp, LogBase& log);
  bool channelSendEof(uint32_t ch, SocketParams& sp, LogBase& log);
  bool channelSendClose(uint32_t ch, SocketParams& sp, LogBase& log);
  // Reads messages until the channel has data, or its EOF or CLOSE, or the
  // time-out passes (false only on a connection error).
  bool pollChannel(uint32_t ch, uint32_t timeoutMs, SocketParams& sp, LogBase& log);
  // One read of a channel: the whole packets already received and what the
  // socket holds now are dispatched first; when nothing new came for the
  // channel (data, EOF, CLOSE, exit status), waits up to timeoutMs (0: poll
  // only) for it. True when something arrived or the channel has ended;
  // false on time-out (timedOut set), abort, a lost connection or an
  // unknown channel.
  bool readChannelData(uint32_t ch, uint32_t timeoutMs, bool& timedOut, SocketParams& sp,
                       LogBase& log);
  // Reads until the channel is closed by the peer: each wait lasts at most
  // idleMs, and with totalMs not 0 the whole loop at most totalMs from its
  // start.
  bool readToClose(uint32_t ch, uint32_t idleMs, SocketParams& sp, LogBase& log,
                   uint32_t totalMs = 0);
  // Reads one message for any channel: its number, -1 when nothing came in
  // time, -2 on a connection error.
  int waitForAnyChannel(uint32_t timeoutMs, SocketParams& sp, LogBase& log);
  SshChannel* channel(uint32_t ch);
  void releaseChannel(uint32_t ch);
  // Grants the peer window for consumed data; called after taking data.
  void consumeClientWindow(uint32_t ch, SocketParams& sp, LogBase& log);
  // Moves the channel's received data to the end of out and grants the
  // window for it; false when there was none.
  bool takeChannelData(uint32_t ch, std::string& out, SocketParams& sp, LogBase& log);
  // Hands what the channel holds to sink(const char*, size_t), then grants
  // the window back; false when it holds nothing.
  template <class Sink>
  bool takeChannelDataTo(uint32_t ch, Sink&& sink, SocketParams& sp, LogBase& log) {
    SshChannel* c = channel(ch);
    if (!c || c->data.empty()) return false;
    sink(c->data.data(), c->data.size());
    c->data.clear();
    consumeClientWindow(ch, sp, log);
    return true;
  }
  // Moves at most n bytes of what the channel holds to sink(const char*,
  // size_t) -> bool, keeping the rest for the next read, and grants the
  // window back: the count moved (0 when it held nothing), -1 when the sink
  // failed.
  template <class Sink>
  int64_t channelReadNToOutput(uint32_t ch, uint64_t n, Sink&& sink, SocketParams& sp,
                               LogBase& log) {
    SshChannel* c = channel(ch);
    if (!c || c->data.empty() || n == 0) return 0;
    const size_t k = n < c->data.size() ? size_t(n) : c->data.size();
    const bool ok = sink(c->data.data(), k);
    if (k == c->data.size())
      c->data.clear();
    else
      c->data.eraseHead(k);
    consumeClientWindow(ch, sp, log);
    return ok ? int64_t(k) : -1;
  }
  // Drops the first n bytes the channel holds (its owner passed them on)
  // and grants the window for them.
  void dropChannelData(uint32_t ch, size_t n, SocketParams& sp, LogBase& log);
  // Everything the channel holds to `out` (an empty `out` takes the block).
  bool takeChannelData(uint32_t ch, DataBuffer& out, SocketParams& sp, LogBase& log);
  // Keeps at most the last `keep` bytes of the channel's stderr data.
  void trimChannelStderr(uint32_t ch, size_t keep);
  // Moves the channel's stderr data to out (replacing what out held).
  void takeChannelStderr(uint32_t ch, std::string& out);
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
  // second (the socket layer's throttles); 0 for none.
  void setBandwidthThrottle(int upBytesPerSec, int downBytesPerSec);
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
  // ---- stream ----
  // Receives until at least need unconsumed bytes are buffered; false on
  // time-out (the stream's time-out flag raised), abort or a lost connection.
  bool fillInput(size_t need, uint32_t timeoutMs, SocketParams& sp, LogBase& log);
  // An exchange that ends within its time-out in total (the identification,
  // a key exchange): while one is under way every wait for input takes at
  // most what is left of it, so a server that sends a byte now and then
  // cannot hold it longer. Made on the stack; the one before it returns after.
  struct Exchange {
    Exchange(SshClient& c, uint32_t totalMs, const char* what)
        : client(c), outer(c.m_exchange), deadline(totalMs), name(what) {
      c.m_exchange = this;
    }
    ~Exchange() { client.m_exchange = outer; }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    SshClient& client;
    Exchange* outer;
    ReplyDeadline deadline;
    const char* name;
  };
  // The wait a read of the exchange under way may take, and the log line
  // once that exchange has used its time.
  uint32_t exchangeWait(uint32_t timeoutMs) const;
  void logExchangePassed(LogBase& log);
  bool writeAll(const uint8_t* p, size_t n, SocketParams& sp, LogBase& log);
  bool identExchange(SocketParams& sp, LogBase& log);
  void beginConnect(const std::string& host, int port, const SshConnectSettings& s);
  bool startSession(SocketParams& sp, LogBase& log);
  // The next reply to a USERAUTH_REQUEST (banners are kept aside): a
  // FAILURE, SUCCESS or type-60 message; false on a connection error.
  bool readAuthReply(std::string& msg, SocketParams& sp, LogBase& log);
  bool kbdResponse(bool isFinal, std::string& xml, SocketParams& sp, LogBase& log);
  bool authSecondPassword(const std::string& user, const std::string& password, int& failReason,
                          SocketParams& sp, LogBase& log);
  bool sendInfoResponse(const std::vector<std::string>& answers, SocketParams& sp, LogBase& log);
  // Keyboard-interactive answering every prompt with the password.
  bool kbdWithPassword(const std::string& user, const std::string& password, int& failReason,
                       SocketParams& sp, LogBase& log);

  // ---- packets ----
  bool sendPayload(const std::string& payload, SocketParams& sp, LogBase& log);
  // The next packet's payload; false on error or time-out (timedOut set).
  bool readPacket(std::string& payload, uint32_t timeoutMs, bool& timedOut, SocketParams& sp,
                  LogBase& log);
  // The same as a view, decrypted in the input buffer (or the inflated
  // payload): valid until the next read.
  bool readPacketView(std::string_view& payload, uint32_t timeoutMs, bool& timedOut,
                      SocketParams& sp, LogBase& log);
  // The next message above the transport layer: transport messages are
  // handled here, a KEXINIT runs the key exchange.
  bool readMessage(std::string& payload, uint32_t timeoutMs, bool& timedOut, SocketParams& sp,
                   LogBase& log);
  // The same as a view: into the input buffer, or into `hold` for a message
  // held back during a key exchange.
  bool nextMessage(std::string_view& payload, std::string& hold, uint32_t timeoutMs, bool& timedOut,
                   SocketParams& sp, LogBase& log);
  // A transport-layer message handled here (0), one for the caller (1), or
  // the connection failed (-1).
  int transportMessage(std::string_view payload, SocketParams& sp, LogBase& log);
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
  bool ecdhExchange(KexOutcome& kx, const KexReader& next, SocketParams& sp, LogBase& log);
  bool ecdhCurveExchange(KexOutcome& kx, const char* curve, const KexReader& next, SocketParams& sp,
                         LogBase& log);
  bool dhExchange(KexOutcome& kx, bool groupExchange, const KexReader& next, SocketParams& sp,
                  LogBase& log);
  std::string buildKexInit() const;
  bool runKex(const std::string* peerKexInit, SocketParams& sp, LogBase& log);
  bool negotiate(const std::string& peerKexInit, SocketParams& sp, LogBase& log);
  bool verifyHostKey(const std::string& hostKey, const std::string& sig, const uint8_t* h, size_t hLen,
                     LogBase& log);
  bool checkKnownHost(const std::string& hostKey, LogBase& log);
  void deriveKeys(const std::string& kMpint, const uint8_t* h, size_t hLen, LogBase& log);
  std::string deriveKey(const std::string& kMpint, const uint8_t* h, size_t hLen, char letter,
                        size_t need) const;
  int kexHashId() const;

  // ---- dispatch ----
  bool dispatchChannelMessage(std::string_view msg, SocketParams& sp, LogBase& log);
  // Reads the next message and dispatches it, channel data straight from
  // the input buffer into the channel's.
  bool readAndDispatch(uint32_t timeoutMs, bool& timedOut, SocketParams& sp, LogBase& log);
  bool waitForChannel(uint32_t ch, uint32_t timeoutMs, bool (*done)(const SshChannel&),
                      SocketParams& sp, LogBase& log);
  // Dispatches the whole packets already buffered and what the stream holds
  // now, up to a gathering limit; false when the connection was lost.
  bool dispatchAvailable(uint32_t ch, SocketParams& sp, LogBase& log);
  void flushWindowAdjusts(SocketParams& sp, LogBase& log);

  Socket2* m_sock = nullptr;       // counted; null over a caller's stream
  ByteStream* m_stream = nullptr;  // the stream all bytes go through
  std::string m_host;
  int m_port = 22;
  SshConnectSettings m_settings;
  uint32_t m_idleMs = 30000;
  Exchange* m_exchange = nullptr;
  DataBuffer m_in;  // received bytes, decrypted in place up to m_inPos
  std::string m_inflated;  // the last decompressed payload
  uint32_t m_inPos = 0;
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
  bool m_haveServerSigAlgs = false;
  std::string m_serverSigAlgs;
  bool m_lastKeyRefused = false;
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
  int m_throttleUp = 0, m_throttleDown = 0;
  bool m_retryWithCompression = false;
  bool m_retryToggleGex = false;
  bool m_closedDuringKex = false;
};

}  // namespace varnok
