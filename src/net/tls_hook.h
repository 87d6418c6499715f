// The seam between the connection layer and the TLS engine, which sits in a
// higher layer: the engine registers a factory of TLS channels, and a
// connection object drives its channel through this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "certs/shared_cert_chain.h"
#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "net/byte_stream.h"

namespace varnok {

class LogBase;
class SocketParams;
class _clsTls;

// A saved TLS session; only the engine knows what it holds.
class TlsSessionData {
 public:
  virtual ~TlsSessionData() = default;
};

// What a TLS server handshake is given by the listening object.
struct TlsServerParams {
  SharedCertChainPtr chain;
  std::vector<std::string> acceptableCaDns;
};

class TlsChannel {
 public:
  virtual ~TlsChannel() = default;
  // The client handshake over a connected stream (a socket or an SSH
  // channel); bytes already received (after a proxy's reply) come first. Sets
  // sp.m_connectFailReason on failure.
  virtual bool clientHandshake(ByteStream& io, const DataBuffer& leftover, const char* host,
                               int port, _clsTls& settings, uint32_t idleMs, SocketParams& sp,
                               LogBase& log) = 0;
  // A new handshake on the open connection with the same settings.
  virtual bool renegotiate(ByteStream& io, _clsTls& settings, uint32_t idleMs, SocketParams& sp,
                           LogBase& log) = 0;
  virtual bool sendData(ByteStream& io, const unsigned char* p, uint32_t n, uint32_t idleMs,
                        SocketParams& sp, LogBase& log) = 0;
  // Appends the next plaintext; false on time-out, close or error.
  virtual bool receiveData(ByteStream& io, DataBuffer& out, uint32_t timeoutMs, SocketParams& sp,
                           LogBase& log) = 0;
  // Plaintext or record bytes already buffered inside the channel.
  virtual bool hasBufferedData() const = 0;
  // Takes what has arrived without waiting for more: records that carry no
  // data (TLS 1.3 tickets, key updates) are handled and plaintext is kept for
  // the next receive. True when a receive would not wait: plaintext is
  // waiting, or the connection has ended or failed.
  virtual bool pollPlaintext(ByteStream& io, uint32_t sendMs, LogBase& log) = 0;
  virtual bool sendCloseNotify(ByteStream& io, uint32_t timeoutMs, LogBase& log) = 0;
  virtual bool closeNotifyReceived() const = 0;
  // Bytes after the peer's close_notify: plain data once TLS has ended.
  virtual void takePendingInput(DataBuffer& out) = 0;
  virtual void versionName(StringBuffer& out) const = 0;
  virtual void suiteName(StringBuffer& out) const = 0;
  virtual int numServerCerts() const = 0;
  virtual bool serverCertDer(int index, DataBuffer& out) const = 0;
  // The server handshake over an accepted connection.
  virtual bool serverHandshake(ByteStream& io, const TlsServerParams& params, _clsTls& settings,
                               uint32_t idleMs, SocketParams& sp, LogBase& log) = 0;
  // At a server: the certificates the client sent, and its own leaf.
  virtual int numClientCerts() const = 0;
  virtual bool clientCertDer(int index, DataBuffer& out) const = 0;
  virtual CertPtr ownCert() const = 0;
  // The session this client connection can be resumed with now (TLS 1.3
  // tickets arrive after the handshake); null when there is none.
  virtual std::shared_ptr<TlsSessionData> currentSession() const { return nullptr; }
};

using TlsChannelFactory = TlsChannel* (*)();

// Set once by the TLS engine; later calls replace it.
void setTlsChannelFactory(TlsChannelFactory f);
// Null when no TLS engine is registered.
std::unique_ptr<TlsChannel> createTlsChannel();

}  // namespace varnok
