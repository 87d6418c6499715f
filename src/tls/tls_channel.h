// The TLS channel of a connection: the engine driven over a connected
// socket, with the caller's TLS settings turned into a handshake config.
#pragma once

#include <string>

#include "net/tls_hook.h"
#include "tls/tls_protocol.h"

namespace varnok {

// Queries about the connection are answered from m_engine, while the calls that move bytes take
// the ByteStream as an argument. The object therefore holds the TLS state and the host it was made
// for, but not the stream, and the caller must pass the same stream for the whole life of one
// connection.
class SChannelVarnok : public TlsChannel {
 public:
  SChannelVarnok() = default;
  ~SChannelVarnok() override = default;

  bool clientHandshake(ByteStream& io, const DataBuffer& leftover, const char* host, int port,
                       _clsTls& settings, uint32_t idleMs, SocketParams& sp, LogBase& log) override;
  bool renegotiate(ByteStream& io, _clsTls& settings, uint32_t idleMs, SocketParams& sp,
                   LogBase& log) override;
  bool sendData(ByteStream& io, const unsigned char* p, uint32_t n, uint32_t idleMs,
                SocketParams& sp, LogBase& log) override;
  bool receiveData(ByteStream& io, DataBuffer& out, uint32_t timeoutMs, SocketParams& sp,
                   LogBase& log) override;
  bool hasBufferedData() const override { return m_engine.hasPendingInput(); }
  bool pollPlaintext(ByteStream& io, uint32_t sendMs, LogBase& log) override;
  bool sendCloseNotify(ByteStream& io, uint32_t timeoutMs, LogBase& log) override;
  bool closeNotifyReceived() const override { return m_engine.closeNotifyReceived(); }
  void takePendingInput(DataBuffer& out) override;
  void versionName(StringBuffer& out) const override;
  void suiteName(StringBuffer& out) const override;
  int numServerCerts() const override { return static_cast<int>(m_engine.serverCerts().size()); }
  bool serverCertDer(int index, DataBuffer& out) const override;

  bool serverHandshake(ByteStream& io, const TlsServerParams& params, _clsTls& settings,
                       uint32_t idleMs, SocketParams& sp, LogBase& log) override;
  int numClientCerts() const override { return static_cast<int>(m_engine.clientCerts().size()); }
  bool clientCertDer(int index, DataBuffer& out) const override;
  CertPtr ownCert() const override {
    // Null when the engine holds no chain of its own, so callers test the pointer before using it.
    return m_engine.ownChain() ? m_engine.ownChain()->leaf() : nullptr;
  }

  std::shared_ptr<TlsSessionData> currentSession() const override {
    // The session is labelled with the verify host and the port, because the engine offers a saved
    // session again only when both equal those of the new connection. Null until a handshake has
    // left something that can be resumed.
    return m_engine.sessionToSave(m_verifyHost, m_port);
  }

  // A reference into this object, valid only as long as the channel lives.
  TlsProtocol& engine() { return m_engine; }

 private:
  bool makeConfig(_clsTls& settings, const char* host, int port, TlsClientConfig& cfg,
                  SocketParams& sp, LogBase& log);

  TlsProtocol m_engine;
  std::string m_host;
  // Goes into saved sessions as their host, so it decides where they can be offered again.
  std::string m_verifyHost;
  int m_port = 0;
};

// The SslProtocol text as a version range; false for a setting this engine
// refuses (SSL 3.0).
bool tlsVersionRange(const char* sslProtocol, int& minVersion, int& maxVersion, bool& exact);

// Registers the TLS engine with the connection layer.
void registerTlsEngine();

}  // namespace varnok
