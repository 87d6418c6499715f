// One TLS connection's engine: the record layer (AEAD records of TLS 1.2
// and 1.3), the client handshake of TLS 1.2 (ECDHE) and TLS 1.3 (with
// HelloRetryRequest), application data and the close exchange. Bytes move
// through a TlsTransport, so the engine runs over a socket, a tunnel or a
// test buffer alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "certs/shared_cert_chain.h"
#include "certs/varnok_x509.h"
#include "core/data_buffer.h"
#include "net/reply_deadline.h"
#include "net/tls_hook.h"
#include "tls/tls_crypto.h"

namespace varnok {

class LogBase;
class VarnokDh;

class TlsTransport {
 public:
  virtual ~TlsTransport() = default;
  // Appends at least one byte; false on time-out, close or error.
  virtual bool readSome(DataBuffer& out, uint32_t timeoutMs, LogBase& log) = 0;
  virtual bool writeAll(const uint8_t* p, size_t n, uint32_t timeoutMs, LogBase& log) = 0;
  // The call's time ran out before a read: recorded where the caller looks.
  virtual void timedOut() {}
};

// The transport of one handshake: each read waits at most what is left of
// the handshake's time-out, so a peer that sends a byte now and then cannot
// hold the handshake past it (a time-out of 0 sets no limit).
class TlsHandshakeTransport : public TlsTransport {
 public:
  TlsHandshakeTransport(TlsTransport& t, uint32_t totalMs) : m_t(t), m_deadline(totalMs) {}
  bool readSome(DataBuffer& out, uint32_t timeoutMs, LogBase& log) override;
  bool writeAll(const uint8_t* p, size_t n, uint32_t timeoutMs, LogBase& log) override {
    return m_t.writeAll(p, n, timeoutMs, log);
  }
  void timedOut() override { m_t.timedOut(); }

 private:
  void logPassed(LogBase& log);
  TlsTransport& m_t;
  ReplyDeadline m_deadline;
  bool m_logged = false;
};

// A session kept after a verified handshake, for resumption with the same
// host and port: TLS 1.2 by session id, or TLS 1.3 by a ticket the server
// sent (RFC 8446 4.6.1), offered as a pre-shared key.
struct TlsSession : public TlsSessionData {
  std::string host;
  int port = 0;
  tls::Bytes id;
  uint16_t version = 0;
  uint16_t suite = 0;
  bool ems = false;
  tls::Secret master;
  std::vector<X509Ptr> certs;
  // TLS 1.3 (version 0x0304): the ticket, its pre-shared key and age data.
  tls::Bytes ticket;
  tls::Secret psk;
  int hashId = 0;
  uint32_t ageAdd = 0;
  uint32_t lifetimeSecs = 0;
  uint64_t receivedMs = 0;
};

// What a client handshake is asked to do.
struct TlsClientConfig {
  std::shared_ptr<const TlsSession> resume;
  int port = 0;
  std::string sniHost;     // sent as server_name unless it is an IP address or empty
  std::string verifyHost;  // the name the leaf must carry
  std::string alpn;        // comma-separated protocol names, or empty
  std::string pinSet;      // TlsPinSet
  int minVersion = 0x0303;
  int maxVersion = 0x0304;
  bool exactVersion = false;
  bool requireVerify = true;
  int minRsaBits = 2048;
  std::string reqName, reqValue;  // the requirement on the server certificate
  std::string allowedCiphers;     // SslAllowedCiphers
  // Sent when the server asks for a certificate: leaf first, the leaf with
  // its private key.
  SharedCertChainPtr clientChain;
};

// What a server handshake is given: its chain and the CAs whose client
// certificates it asks for.
struct TlsServerConfig {
  SharedCertChainPtr chain;
  // Names of the CAs sent in the CertificateRequest; when not empty a
  // client certificate chain to one of them is required.
  std::vector<std::string> acceptableCaDns;
  int minVersion = 0x0303;
  int maxVersion = 0x0303;
  int minRsaBits = 2048;
  // SslAllowedCiphers: its items, in order, choose the suite.
  std::string allowedCiphers;
};

class TlsProtocol {
 public:
  // Record limits: plaintext fragments, and the largest record accepted.
  static constexpr size_t kMaxFragment = 16384;
  static constexpr size_t kMaxRecord = 16384 + 2048;
  // Records sealed per socket write when sending application data.
  static constexpr size_t kRecordsPerWrite = 4;
  static constexpr size_t kMaxHandshakeMessage = 256 * 1024;
  // The handshake messages of one handshake together.
  static constexpr size_t kMaxHandshakeBytes = 1024 * 1024;
  // Floods read through before the connection is refused.
  static constexpr int kMaxWarningAlerts = 5;
  static constexpr int kMaxEmptyRecords = 32;
  static constexpr int kMaxDhPrimeBits = 8192;

  TlsProtocol();
  ~TlsProtocol();
  TlsProtocol(const TlsProtocol&) = delete;
  TlsProtocol& operator=(const TlsProtocol&) = delete;

  // failReason gets one of the engine's connect-fail reasons on failure.
  bool clientHandshake(TlsTransport& t, const TlsClientConfig& cfg, uint32_t timeoutMs,
                       int& failReason, LogBase& log);
  // The server handshake (TLS 1.2) over an accepted connection.
  bool serverHandshake(TlsTransport& t, const TlsServerConfig& cfg, uint32_t timeoutMs,
                       int& failReason, LogBase& log);
  bool isServer() const { return m_server; }
  // The certificates a client sent to this server, leaf first.
  const std::vector<X509Ptr>& clientCerts() const { return m_clientCerts; }
  // The server's own chain after serverHandshake.
  const SharedCertChainPtr& ownChain() const { return m_ownChain; }
  // A new TLS 1.2 handshake inside the connection (RFC 5746 secure
  // renegotiation only); application data that arrives meanwhile is kept.
  bool renegotiate(TlsTransport& t, const TlsClientConfig& cfg, uint32_t timeoutMs, int& failReason,
                   LogBase& log);
  bool writeApplicationData(TlsTransport& t, const uint8_t* p, size_t n, uint32_t timeoutMs,
                            LogBase& log);
  // Appends the plaintext of the next application-data records (at least
  // one byte on success). False with closeNotifyReceived() after the peer's close.
  bool readApplicationData(TlsTransport& t, DataBuffer& out, uint32_t timeoutMs, LogBase& log);
  bool sendCloseNotify(TlsTransport& t, uint32_t timeoutMs, LogBase& log);
  // Give back the receive buffer when nothing is left in it, and the send
  // buffer (the channel calls them at the end of each receive and send).
  void releaseReceiveBuffer();
  void releaseSendBuffer();

  bool handshakeDone() const { return m_handshakeDone; }
  bool closeNotifyReceived() const { return m_closeNotifyReceived; }
  // Bytes received but not yet turned into plaintext.
  bool hasPendingInput() const { return m_in.getSize() > m_inPos || !m_appIn.empty(); }
  // Plaintext read ahead of the caller, given back by the next read.
  void keepPlaintext(const DataBuffer& d) {
    m_appIn.insert(m_appIn.end(), d.getData(), d.getData() + d.getSize());
  }
  bool hasPlaintext() const { return !m_appIn.empty(); }
  bool ended() const { return m_fatal || m_closeNotifyReceived || !m_handshakeDone; }
  // The received bytes not yet read as records, handed over and forgotten.
  tls::Bytes takePendingInput() {
    tls::Bytes r(m_in.getData() + m_inPos, m_in.getData() + m_in.getSize());
    m_in.clear();
    m_inPos = 0;
    return r;
  }
  uint16_t version() const { return m_version; }
  uint16_t suiteCode() const { return m_suite; }
  const char* versionName() const;
  const char* suiteName() const;
  const std::string& alpnSelected() const { return m_alpnSelected; }
  // The server's certificates as sent, leaf first.
  const std::vector<X509Ptr>& serverCerts() const { return m_serverCerts; }
  bool resumed() const { return m_resumed; }
  // Whether the last client handshake sent a certificate chain.
  bool clientCertSent() const { return m_clientCertSent; }
  // The session of a finished TLS 1.2 handshake, null when there is none to keep.
  std::shared_ptr<TlsSession> sessionToSave(const std::string& host, int port) const;

  // Parsers of the server's messages, reachable for fuzzing: each takes a
  // handshake message body (without the 4-byte header).
  bool parseServerHello(const uint8_t* p, size_t n, LogBase& log);
  bool parseCertificateMsg(const uint8_t* p, size_t n, bool tls13, LogBase& log);
  bool parseEncryptedExtensions(const uint8_t* p, size_t n, LogBase& log);
  bool parseServerKeyExchange(const uint8_t* p, size_t n, LogBase& log);
  bool parseCertificateRequest(const uint8_t* p, size_t n, bool tls13, LogBase& log);
  // The server side's parsers of the client's messages.
  bool parseClientHello(const uint8_t* p, size_t n, LogBase& log);
  // The extensions and ALPN names the parsers take as offered (set by each
  // ClientHello this engine builds).
  void offerForParsing(const std::vector<uint16_t>& exts, const std::vector<std::string>& alpn) {
    m_offeredExts = exts;
    m_offeredAlpn = alpn;
  }
  bool parseClientCertificate(const uint8_t* p, size_t n, LogBase& log);
  // Recovers the premaster of an RSA ClientKeyExchange body without a
  // branch on the decrypted value: a bad block gives a random premaster.
  static bool rsaPremaster(const DataBuffer& keyDer, const uint8_t* p, size_t n,
                           uint16_t clientVersion, tls::Secret& pms, LogBase& log);
  // The suite the parsers assume (a ServerKeyExchange's form depends on it).
  void selectSuiteForParsing(uint16_t code) { m_suite = code; }
  // Feeds raw bytes to the record reader, as if they came from the peer.
  void feedInput(const uint8_t* p, size_t n) { m_in.append(p, static_cast<uint32_t>(n)); }

  struct Direction {
    tls::Aead aead;
    // The suites with a MAC (AES-CBC or 3DES-CBC with HMAC, RC4): made
    // only for them, since it is larger than the rest of the direction.
    std::unique_ptr<tls::CbcCipher> cbc;
    bool isCbc = false;
    uint8_t iv[12] = {};
    size_t ivLen = 0;
    uint64_t seq = 0;
    bool active = false;
    bool tls13 = false;
    tls::Secret secret;  // TLS 1.3 traffic secret (for KeyUpdate)
    void reset();
  };

 private:
  struct ServerHello {
    uint16_t legacyVersion = 0;
    uint8_t random[32] = {};
    tls::Bytes sessionId;
    uint16_t suite = 0;
    uint16_t selectedVersion = 0;
    uint16_t keyShareGroup = 0;
    tls::Bytes keyShare;
    tls::Bytes cookie;
    bool isHelloRetry = false;
    bool ems = false;
    bool renegInfo = false;
    tls::Bytes renegData;
    std::string alpn;
    bool pskSelected = false;
    uint16_t pskIdentity = 0;
    std::vector<uint16_t> extTypes;  // in the order received
  };

  struct ClientHello {
    uint16_t legacyVersion = 0;
    uint8_t random[32] = {};
    tls::Bytes sessionId;
    std::vector<uint16_t> suites;
    bool nullCompression = false;
    bool scsv = false;
    bool renegInfo = false;
    tls::Bytes renegData;
    bool ems = false;
    bool pointFormats = false;
    bool sigAlgsPresent = false;
    std::vector<uint16_t> groups;
    std::vector<uint16_t> sigAlgs;
    std::vector<uint16_t> versions;
  };

  // ---- record layer ----
  bool readRecord(TlsTransport& t, uint32_t timeoutMs, uint8_t& type, tls::Bytes& body,
                  LogBase& log);
  bool extractRecord(uint8_t& type, tls::Bytes& body, bool& haveRecord, LogBase& log);
  bool writeRecord(TlsTransport& t, uint8_t type, const uint8_t* p, size_t n, uint32_t timeoutMs,
                   LogBase& log);
  // With m_sendLock held; queued controls go first unless this is one.
  bool writeRecordLocked(TlsTransport& t, uint8_t type, const uint8_t* p, size_t n,
                         uint32_t timeoutMs, LogBase& log, bool controlsFirst = true);
  // After the handshake a sender thread and a receiver thread may share the
  // engine: every record then goes out under m_sendLock. What the receiving
  // side has to send (an alert, the answer to a KeyUpdate) is queued as a
  // control record: sent at once when the lock is free, else by the thread
  // holding it before its next records, so a receiver never waits on a
  // blocked send and never writes beside one.
  struct Control {
    uint8_t type = 0;
    uint8_t len = 0;
    uint8_t body[5] = {};
    bool updateWriteKey = false;  // a KeyUpdate: the write key moves on after it
  };
  static Control warningAlert(uint8_t desc);
  bool queueControl(TlsTransport& t, const Control& c, uint32_t timeoutMs, LogBase& log);
  bool drainControls(TlsTransport& t, uint32_t timeoutMs, LogBase& log);
  bool sendControlsLocked(TlsTransport& t, uint32_t timeoutMs, LogBase& log);
  void protectRecord(uint8_t type, const uint8_t* p, size_t n, tls::Bytes& out);
  // dest, when given, has room for the record's protected length: an AEAD
  // record is decrypted there instead of in place.
  bool takeRecord(uint8_t& type, const uint8_t*& content, size_t& contentLen, bool& haveRecord,
                  LogBase& log, uint8_t* dest = nullptr);
  void releaseConsumedInput();
  void releaseHandshakeState();
  bool unprotectRecord(uint8_t& type, const uint8_t* hdr, uint8_t*& p, size_t& n, uint8_t* dest,
                       LogBase& log);
  void sendAlert(TlsTransport& t, uint8_t desc, LogBase& log);
  bool flushOut(TlsTransport& t, uint32_t timeoutMs, LogBase& log);
  bool handleAlert(TlsTransport& t, const tls::Bytes& body, LogBase& log);
  bool countEmptyRecord(uint8_t type, size_t contentLen, LogBase& log);
  // other: a record that is not application data waits at the head.
  bool readBurst(TlsTransport& t, DataBuffer& out, uint32_t timeoutMs, bool& other, LogBase& log);
  bool setDirection(Direction& d, bool tls13, const uint8_t* key, size_t keyLen, const uint8_t* iv,
                    size_t ivLen);

  // ---- handshake messages ----
  bool nextHandshakeMessage(TlsTransport& t, uint32_t timeoutMs, uint8_t& type, tls::Bytes& msg,
                            LogBase& log);
  bool sendHandshake(TlsTransport& t, uint8_t type, const tls::Bytes& body, uint32_t timeoutMs,
                     LogBase& log);
  bool transcriptHash(uint8_t* out) const;
  size_t handshakeHash12(uint8_t* out) const;
  bool prf(const tls::Secret& secret, const char* label, const uint8_t* seed, size_t seedLen,
           size_t outLen, tls::Secret& out) const;
  bool masterSecret12(const tls::Secret& pms);

  // ---- client ----
  void buildClientHello(const TlsClientConfig& cfg, tls::Bytes& body);
  bool makeKeyShare(uint16_t group, tls::Bytes& pub);
  bool sharedSecret(uint16_t group, const tls::Bytes& peer, tls::Secret& out);
  bool client13(TlsTransport& t, const TlsClientConfig& cfg, uint32_t ms, int& reason,
                LogBase& log);
  bool client12(TlsTransport& t, const TlsClientConfig& cfg, uint32_t ms, int& reason,
                LogBase& log);
  // The next handshake message, which must be of type `want`; any other
  // draws unexpected_message.
  bool expectMessage(TlsTransport& t, uint32_t ms, uint8_t want, uint8_t& type, tls::Bytes& msg,
                     int& reason, LogBase& log);
  void unexpectedMessage(TlsTransport& t, uint8_t type, int& reason, LogBase& log);
  // Sends the alert that fits a refused chain.
  bool checkServerCertificates(TlsTransport& t, const TlsClientConfig& cfg, int& reason,
                               LogBase& log);
  struct Keys12 {
    tls::Secret block;
    size_t macLen = 0, keyLen = 0, ivLen = 0;
  };
  bool keys12(Keys12& k, int& reason);
  bool installKeys12(Direction& d, const Keys12& k, bool clientWrite);
  bool sendFinished12(TlsTransport& t, const Keys12& k, uint32_t ms, int& reason, LogBase& log);
  bool readFinished12(TlsTransport& t, const Keys12& k, uint32_t ms, int& reason, LogBase& log);
  bool resume12(TlsTransport& t, const TlsClientConfig& cfg, uint32_t ms, int& reason,
                LogBase& log);
  bool install13(Direction& d, const tls::Secret& secret);
  bool finished13(const tls::Secret& base, uint8_t* out);
  bool handlePostHandshake(TlsTransport& t, const tls::Bytes& msg, uint32_t ms, LogBase& log);
  bool drainPostHandshake(TlsTransport& t, uint32_t timeoutMs, LogBase& log);
  bool applicationSecretsDerived13(const tls::Secret& master, LogBase& log);

  // ---- server ----
  bool server12(TlsTransport& t, const TlsServerConfig& cfg, uint32_t ms, int& reason,
                LogBase& log);
  bool chooseServerSuite(const TlsServerConfig& cfg, LogBase& log);
  bool sendServerFlight(TlsTransport& t, const TlsServerConfig& cfg, uint32_t ms, int& reason,
                        LogBase& log);
  bool readClientFlight(TlsTransport& t, const TlsServerConfig& cfg, uint32_t ms, int& reason,
                        LogBase& log);
  bool readChangeCipherSpec(TlsTransport& t, uint32_t ms, LogBase& log);
  // Reads the peer's Finished, compares its verify data with `expect` in
  // constant time and adds it to the transcript; `who` ("server" or
  // "client") names the peer in the log. Reasons 109 and 116.
  bool readPeerFinished(TlsTransport& t, uint32_t ms, const uint8_t* expect, size_t len,
                        const char* who, int& reason, LogBase& log);
  bool parseCertList(const uint8_t* p, size_t n, bool tls13, std::vector<X509Ptr>& out,
                     LogBase& log);
  bool m_server = false;
  ClientHello m_ch;
  std::vector<X509Ptr> m_clientCerts;
  SharedCertChainPtr m_ownChain;
  uint16_t m_serverGroup = 0;
  std::unique_ptr<VarnokDh> m_serverDh;  // the server's DHE key

  DataBuffer m_in;            // received bytes; those before m_inPos are consumed
  tls::Bytes m_cbcBody;       // a CBC record's content while its protection is removed
  uint8_t m_recordAlert = 0;  // the alert a refused record draws
  uint8_t m_parseAlert = 0;   // the alert a refused server message draws
  std::vector<uint16_t> m_offeredExts;
  std::vector<std::string> m_offeredAlpn;
  // False, with the alert set, for an answer to an extension not offered.
  bool extensionOffered(uint16_t type, const char* where, LogBase& log);
  bool alpnOffered(const std::string& name, LogBase& log);
  int m_warnRun = 0;       // warning alerts in a row
  int m_emptyRun = 0;      // empty records in a row
  size_t m_hsBytesIn = 0;  // handshake message bytes of this handshake
  size_t m_inPos = 0;
  tls::Bytes m_wbuf;  // the records of one socket write (under m_sendLock)
  std::mutex m_sendLock;
  std::mutex m_controlLock;  // guards m_controls
  std::vector<Control> m_controls;
  std::atomic<bool> m_controlsPending{false};
  tls::Bytes m_out;    // handshake records gathered for one write
  tls::Bytes m_hsIn;   // handshake bytes not yet taken as messages
  tls::Bytes m_appIn;  // application data that arrived while a handshake message was sought
  tls::Bytes m_transcript;
  Direction m_read, m_write;
  bool m_handshakeDone = false;
  // Set by one thread while another sends or receives.
  std::atomic<bool> m_closeNotifyReceived{false};
  std::atomic<bool> m_closeNotifySent{false};
  std::atomic<bool> m_fatal{false};
  uint16_t m_version = 0;
  uint16_t m_suite = 0;
  int m_hashId = 0;
  uint8_t m_clientRandom[32] = {};
  ServerHello m_sh;
  tls::Bytes m_sessionId;
  tls::Bytes m_cookie;
  std::vector<uint16_t> m_offeredSuites;
  // Own ephemeral keys by group (X25519, P-256), and their public halves.
  tls::Secret m_x25519Priv, m_p256Priv;
  tls::Bytes m_x25519Pub, m_p256Pub;
  uint16_t m_sharedGroup = 0;
  std::vector<X509Ptr> m_serverCerts;
  // ServerKeyExchange (TLS 1.2)
  uint16_t m_skeGroup = 0;
  tls::Bytes m_skePoint, m_skeParams, m_skeSig;
  tls::Bytes m_dhP, m_dhG;  // DHE: the group; m_skePoint holds the server's value
  bool clientKeyExchange12(TlsTransport& t, const TlsClientConfig& cfg, int kx, tls::Secret& pms,
                           uint32_t ms, int& reason, LogBase& log);
  uint16_t m_skeScheme = 0;
  bool m_certRequested = false;
  bool m_clientCertSent = false;
  std::vector<uint16_t> m_peerSigAlgs;  // of the CertificateRequest
  bool sendClientCertificate(TlsTransport& t, const TlsClientConfig& cfg, bool tls13, uint32_t ms,
                             int& reason, LogBase& log);
  bool sendCertificateVerify(TlsTransport& t, const Certificate& leaf, bool tls13, bool asServer,
                             uint32_t ms, int& reason, LogBase& log);
  tls::Bytes m_certRequestContext;
  tls::Secret m_master;
  std::shared_ptr<const TlsSession> m_resume;
  bool m_resumed = false;
  // TLS 1.3 resumption: the ticket offered, the binder's place in the
  // ClientHello, the resumption master secret and the last ticket received.
  std::shared_ptr<const TlsSession> m_resume13;
  size_t m_binderListOffset = 0;
  tls::Secret m_resMaster13;
  std::shared_ptr<TlsSession> m_ticket13;
  bool fillPskBinder(tls::Bytes& clientHello);
  bool serverAuth13(TlsTransport& t, const TlsClientConfig& cfg, uint32_t ms, int& reason,
                    LogBase& log);
  bool clientFinish13(TlsTransport& t, const TlsClientConfig& cfg, uint32_t ms,
                      const tls::Secret& master, const tls::Secret& cHs, bool ccsSent, int& reason,
                      LogBase& log);
  bool takeNewSessionTicket(const tls::Bytes& msg);
  bool m_reneg = false;
  tls::Secret m_resumptionBase;
  std::string m_alpnSelected;
  bool m_peerSecureReneg = false;
  tls::Bytes m_clientVerifyData, m_serverVerifyData;
};

}  // namespace varnok
