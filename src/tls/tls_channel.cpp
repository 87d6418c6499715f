/*
 * Connects the TLS engine to the library's streams and settings. The handshake methods turn the
 * text settings into an engine configuration, run the engine over a short-lived transport around
 * the stream, and write version, suite and session back to the settings. Afterwards sendData,
 * receiveData and pollPlaintext move application data through the same m_engine, which holds the
 * connection's state. renegotiate relies on the host and port that clientHandshake stored, so it
 * has to come after it.
 */
#include "tls/tls_channel.h"

#include <string>

#include "core/log_base.h"
#include "core/xstring.h"
#include "data/last_json_data.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"

namespace varnok {

namespace {

// The engine's transport over the connection's byte stream.
class StreamTransport : public TlsTransport {
 public:
  // Holds references only, so a transport must not outlive the stream and SocketParams it was
  // given; the channel's methods create one on the stack for each call.
  StreamTransport(ByteStream& s, SocketParams& sp) : m_s(s), m_sp(sp) {}
  // Straight into the engine's receive buffer, in pieces of up to 64 KiB.
  bool readSome(DataBuffer& out, uint32_t timeoutMs, LogBase& log) override {
    const uint32_t before = out.getSize();
    // out may already hold unread bytes, so progress is judged by growth: a receive that reports
    // success but adds nothing counts as a failure here.
    return m_s.streamReceive(out, 0x10000, timeoutMs, m_sp, log) && out.getSize() > before;
  }
  bool writeAll(const uint8_t* p, size_t n, uint32_t timeoutMs, LogBase& log) override {
    return m_s.streamSend(p, static_cast<uint32_t>(n), timeoutMs, m_sp, log);
  }
  // Leaves a mark in SocketParams, by which pollPlaintext tells a quiet connection from a broken
  // one.
  void timedOut() override { m_sp.m_timedOut = true; }

 private:
  ByteStream& m_s;
  SocketParams& m_sp;
};

// Reads only what has already arrived; writes (a KeyUpdate's answer) wait
// up to the given time.
class PollTransport : public StreamTransport {
 public:
  using StreamTransport::StreamTransport;
  bool readSome(DataBuffer& out, uint32_t, LogBase& log) override {
    // The engine's read timeout is ignored on purpose; the time given to the engine then limits
    // only what it writes.
    return StreamTransport::readSome(out, kPollOnce, log);
  }
};

std::string text(void (_clsTls::*get)(XString&), _clsTls& s) {
  XString x;
  (s.*get)(x);
  return x.getUtf8();
}

// Brings the spellings of a setting to one form: "TLS 1.2 or higher" becomes "tls12orhigher". The
// version names and cipher keywords tested below are therefore written in lower case without dots
// or blanks.
std::string normalized(const char* t) {
  std::string r;
  for (const char* p = t; *p; ++p) {
    char c = *p;
    if (c == ' ' || c == '.' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    r.push_back(c);
  }
  return r;
}

bool endsWith(std::string& s, const char* tail) {
  std::string t(tail);
  if (s.size() < t.size() || s.compare(s.size() - t.size(), t.size(), t) != 0) return false;
  // Removes the tail it found, so tlsVersionRange is left with the bare version name to compare.
  s.erase(s.size() - t.size());
  return true;
}

// TLS 1.0 and 1.1 are deprecated (RFC 8996): spoken only when SslProtocol
// names one of them, never by default or through "or higher" of an older one.
bool namesLegacyVersion(const std::string& proto) {
  std::string s = normalized(proto.c_str());
  return s.compare(0, 5, "tls10") == 0 || s.compare(0, 5, "tls11") == 0;
}

int clampedMinVersion(int v) {
  return v < 0x0303 ? 0x0303 : v;
}

TlsChannel* newChannel() {
  return new SChannelVarnok();
}

}  // namespace

bool tlsVersionRange(const char* sslProtocol, int& minVersion, int& maxVersion, bool& exact) {
  std::string s = normalized(sslProtocol ? sslProtocol : "");
  bool higher = endsWith(s, "orhigher");
  bool lowerOr = !higher && endsWith(s, "orlower");
  minVersion = 0x0301;
  maxVersion = 0x0304;
  exact = false;
  // Reached with any suffix already removed, so "SSL 3.0" alone and "SSL 3.0 or lower" are the
  // refused settings.
  if (s == "ssl30") return higher;  // "SSL 3.0 or higher" is the default
  int v = s == "tls10"   ? 0x0301
          : s == "tls11" ? 0x0302
          : s == "tls12" ? 0x0303
          : s == "tls13" ? 0x0304
                         : 0;
  // An empty or unknown name is not an error: it keeps the default range of 0x0301 to 0x0304,
  // whose lower end the callers then raise.
  if (!v) return true;
  // "TLS 1.1 or higher" gives 0x0302 to 0x0304, while plain "TLS 1.2" gives 0x0303 at both ends
  // with exact set. "Or lower" pins the range to the named version in the same way. Plain "TLS
  // 1.3" matches no branch and keeps the default range.
  if (higher) {
    minVersion = v;
  } else if (lowerOr) {
    minVersion = maxVersion = v;
    exact = true;
  } else if (v != 0x0304) {
    minVersion = maxVersion = v;
    exact = true;
  }
  return true;
}

bool SChannelVarnok::makeConfig(_clsTls& settings, const char* host, int port, TlsClientConfig& cfg,
                                SocketParams& sp, LogBase& log) {
  std::string proto = text(&_clsTls::get_SslProtocol, settings);
  if (!tlsVersionRange(proto.c_str(), cfg.minVersion, cfg.maxVersion, cfg.exactVersion)) {
    log.logError("SSL 3.0 is not supported: it is broken (RFC 7568).");
    sp.m_connectFailReason = 107;
    return false;
  }
  std::string sni = text(&_clsTls::get_SniHostname, settings);
  // An SNI name from the settings replaces the host both in the handshake and in the certificate
  // check, so the server must then prove that name and not the one connected to.
  cfg.sniHost = sni.empty() ? host : sni;
  cfg.verifyHost = cfg.sniHost;
  cfg.port = port;
  cfg.alpn = text(&_clsTls::get_AlpnProtocol, settings);
  cfg.pinSet = text(&_clsTls::get_TlsPinSet, settings);
  cfg.requireVerify = settings.get_RequireSslCertVerify();
  cfg.reqName = settings.certReqName();
  cfg.reqValue = settings.certReqValue();
  cfg.clientChain = settings.clientCertChain();
  cfg.allowedCiphers = text(&_clsTls::get_SslAllowedCiphers, settings);
  std::string ciphers = normalized(text(&_clsTls::get_SslAllowedCiphers, settings).c_str());
  // The cipher setting also carries the RSA size limit. When both keywords are present the smaller
  // limit wins, because rsa512 is looked for first; with neither, the configuration's own default
  // stays.
  if (ciphers.find("rsa512") != std::string::npos)
    cfg.minRsaBits = 512;
  else if (ciphers.find("rsa1024") != std::string::npos)
    cfg.minRsaBits = 1024;
  // The default range 0x0301 to 0x0304 becomes 0x0303 to 0x0304 here, whereas "TLS 1.0 or higher"
  // names an old version and keeps 0x0301.
  if (!namesLegacyVersion(proto)) cfg.minVersion = clampedMinVersion(cfg.minVersion);
  if (log.verboseTls()) {
    log.logData("tlsProtocol", proto.c_str());
    log.logData("sniHostname", cfg.sniHost.c_str());
  }
  return true;
}

bool SChannelVarnok::clientHandshake(ByteStream& io, const DataBuffer& leftover, const char* host,
                                     int port, _clsTls& settings, uint32_t idleMs, SocketParams& sp,
                                     LogBase& log) {
  LogContextExitor ctx(log, "tlsClientHandshake");
  // Cleared first, so a failed handshake does not leave the version and suite of an earlier
  // connection in the settings.
  settings.setNegotiatedTls("", "");
  TlsClientConfig cfg;
  if (!makeConfig(settings, host, port, cfg, sp, log)) return false;
  m_host = host;
  m_verifyHost = cfg.verifyHost;
  m_port = port;
  // The cast gives null when there is no saved session or it is of another type.
  cfg.resume = std::dynamic_pointer_cast<const TlsSession>(settings.tlsSession());
  // Bytes already read from the stream have to reach the engine before the transport reads more,
  // or the records would arrive out of order.
  m_engine.feedInput(leftover.getData(), leftover.getSize());
  StreamTransport t(io, sp);
  int reason = 0;
  if (!m_engine.clientHandshake(t, cfg, idleMs, reason, log)) {
    // An engine failure without a reason of its own is reported as 102. makeConfig has set its own
    // reason before it returns false.
    sp.m_connectFailReason = reason ? reason : 102;
    log.logDataInt("connectFailReason", sp.m_connectFailReason);
    return false;
  }
  settings.setNegotiatedTls(m_engine.versionName(), m_engine.suiteName());
  settings.setTlsSession(m_engine.sessionToSave(cfg.verifyHost, port));
  if (m_engine.resumed()) updateLastJsonBool(log, "tls.resumed", true);
  log.logData("tlsVersion", m_engine.versionName());
  log.logData("cipherSuite", m_engine.suiteName());
  updateLastJsonString(log, "tls.version", m_engine.versionName());
  updateLastJsonString(log, "tls.cipherSuite", m_engine.suiteName());
  if (!m_engine.alpnSelected().empty())
    updateLastJsonString(log, "tls.alpn", m_engine.alpnSelected().c_str());
  if (m_engine.clientCertSent() && cfg.clientChain) cfg.clientChain->recordJson(log, "tls");
  return true;
}

bool SChannelVarnok::serverHandshake(ByteStream& io, const TlsServerParams& params,
                                     _clsTls& settings, uint32_t idleMs, SocketParams& sp,
                                     LogBase& log) {
  LogContextExitor ctx(log, "tlsServerHandshake");
  settings.setNegotiatedTls("", "");
  TlsServerConfig cfg;
  cfg.chain = params.chain;
  cfg.acceptableCaDns = params.acceptableCaDns;
  std::string proto = text(&_clsTls::get_SslProtocol, settings);
  bool exact = false;
  if (!tlsVersionRange(proto.c_str(), cfg.minVersion, cfg.maxVersion, exact)) {
    log.logError("SSL 3.0 is not supported: it is broken (RFC 7568).");
    sp.m_connectFailReason = 117;
    return false;
  }
  // The server speaks up to TLS 1.2; TLS 1.0 and 1.1 only when the setting names them.
  if (cfg.maxVersion > 0x0303) cfg.maxVersion = 0x0303;
  if (!namesLegacyVersion(proto)) cfg.minVersion = clampedMinVersion(cfg.minVersion);
  cfg.allowedCiphers = text(&_clsTls::get_SslAllowedCiphers, settings);
  std::string ciphers = normalized(cfg.allowedCiphers.c_str());
  if (ciphers.find("rsa512") != std::string::npos)
    cfg.minRsaBits = 512;
  else if (ciphers.find("rsa1024") != std::string::npos)
    cfg.minRsaBits = 1024;
  StreamTransport t(io, sp);
  int reason = 0;
  if (!m_engine.serverHandshake(t, cfg, idleMs, reason, log)) {
    sp.m_connectFailReason = reason ? reason : 102;
    log.logDataInt("connectFailReason", sp.m_connectFailReason);
    return false;
  }
  settings.setNegotiatedTls(m_engine.versionName(), m_engine.suiteName());
  log.logData("tlsVersion", m_engine.versionName());
  log.logData("cipherSuite", m_engine.suiteName());
  updateLastJsonString(log, "tls.version", m_engine.versionName());
  updateLastJsonString(log, "tls.cipherSuite", m_engine.suiteName());
  return true;
}

bool SChannelVarnok::clientCertDer(int index, DataBuffer& out) const {
  const auto& certs = m_engine.clientCerts();
  // A bad index returns before out is cleared, so the caller's buffer stays as it was.
  if (index < 0 || static_cast<size_t>(index) >= certs.size()) return false;
  out.clear();
  return out.appendDb(certs[static_cast<size_t>(index)]->der());
}

bool SChannelVarnok::renegotiate(ByteStream& io, _clsTls& settings, uint32_t idleMs,
                                 SocketParams& sp, LogBase& log) {
  TlsClientConfig cfg;
  // The configuration is built anew, so settings changed since the handshake take effect. If the
  // engine fails, the negotiated version and suite in the settings are left alone and the reason
  // is only logged.
  if (!makeConfig(settings, m_host.c_str(), m_port, cfg, sp, log)) return false;
  StreamTransport t(io, sp);
  int reason = 0;
  if (!m_engine.renegotiate(t, cfg, idleMs, reason, log)) {
    if (reason) log.logDataInt("connectFailReason", reason);
    return false;
  }
  settings.setNegotiatedTls(m_engine.versionName(), m_engine.suiteName());
  return true;
}

bool SChannelVarnok::sendData(ByteStream& io, const unsigned char* p, uint32_t n, uint32_t idleMs,
                              SocketParams& sp, LogBase& log) {
  StreamTransport t(io, sp);
  const bool ok = m_engine.writeApplicationData(t, p, n, idleMs, log);
  // Runs after success and failure alike, which is why the result is kept in ok first.
  m_engine.releaseSendBuffer();
  return ok;
}

bool SChannelVarnok::receiveData(ByteStream& io, DataBuffer& out, uint32_t timeoutMs,
                                 SocketParams& sp, LogBase& log) {
  StreamTransport t(io, sp);
  const uint32_t before = out.getSize();
  // Has to be taken before the read: it tells a close that arrives during this call, a normal end,
  // from a read attempted after the close was already known, which is logged as an error.
  const bool closedBefore = m_engine.closeNotifyReceived();
  bool ok = m_engine.readApplicationData(t, out, timeoutMs, log);
  m_engine.releaseReceiveBuffer();
  // Data wins over everything else: if bytes arrived together with a close or an error, they are
  // delivered now and the end is left for the next call to report.
  if (out.getSize() != before) return true;
  if (m_engine.closeNotifyReceived()) {
    if (closedBefore) log.logError("Already received close-notify.");
    sp.m_tlsCloseNotify = true;
    sp.setConnectionClosed();
  }
  return ok;
}

bool SChannelVarnok::pollPlaintext(ByteStream& io, uint32_t sendMs, LogBase& log) {
  // An ended connection counts as readable, so that the caller goes on to read and learns of the
  // end.
  if (m_engine.hasPlaintext() || m_engine.ended()) return true;
  // A private SocketParams keeps the poll's time-out away from the caller's own state.
  SocketParams sp(nullptr);
  PollTransport t(io, sp);
  DataBuffer got;
  const bool ok = m_engine.readApplicationData(t, got, sendMs, log);
  m_engine.releaseReceiveBuffer();
  // Finding out whether there is plaintext means decrypting it, so what came out is given back to
  // the engine for a later read.
  if (got.getSize()) m_engine.keepPlaintext(got);
  // Nothing but a time-out of the poll means nothing to read yet.
  return ok || got.getSize() || m_engine.ended() || !sp.m_timedOut;
}

bool SChannelVarnok::sendCloseNotify(ByteStream& io, uint32_t timeoutMs, LogBase& log) {
  SocketParams sp(nullptr);
  StreamTransport t(io, sp);
  return m_engine.sendCloseNotify(t, timeoutMs, log);
}

void SChannelVarnok::takePendingInput(DataBuffer& out) {
  tls::Bytes rest = m_engine.takePendingInput();
  // Appends to out and does not clear it, unlike the two certificate getters.
  if (!rest.empty()) out.append(rest.data(), static_cast<uint32_t>(rest.size()));
}

void SChannelVarnok::versionName(StringBuffer& out) const {
  out.append(m_engine.versionName());
}

void SChannelVarnok::suiteName(StringBuffer& out) const {
  out.append(m_engine.suiteName());
}

bool SChannelVarnok::serverCertDer(int index, DataBuffer& out) const {
  const auto& certs = m_engine.serverCerts();
  if (index < 0 || static_cast<size_t>(index) >= certs.size()) return false;
  out.clear();
  return out.appendDb(certs[static_cast<size_t>(index)]->der());
}

void registerTlsEngine() {
  setTlsChannelFactory(&newChannel);
}

}  // namespace varnok
