// The TLS members of Socket: upgrading a plain connection and going back,
// renegotiation, the certificates of a connection, the TLS server's setup
// and the client certificate.
#include <cstring>

#include "certs/certificate.h"
#include "certs/cls_cert.h"
#include "certs/sig_verify.h"
#include "certs/system_certs.h"
#include "core/log_base.h"
#include "net/cls_socket.h"
#include "net/socket2.h"
#include "net/socket_frame.h"
#include "net/socket_params.h"
#include "net/tls_hook.h"

namespace varnok {

namespace {

// Opens the log of a TLS member: lock, cleared log, context.
class TlsMemberFrame {
 public:
  TlsMemberFrame(ClsBase& obj, LogBase& log, const char* name)
      : m_lock(&obj), m_ctx(clear(log), name) {}

 private:
  static LogBase& clear(LogBase& log) {
    log.clearLog();
    return log;
  }
  CritSecExitor m_lock;
  LogContextExitor m_ctx;
};

}  // namespace

bool ClsSocket::ConvertToSsl(ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ConvertToSsl(nullptr));
  Frame f(*this, "ConvertToSsl", true);
  if (!f.enter()) return f.done(false);
  LogBase& log = f.log();
  if (!m_inner) {
    log.logError("No connection is established");
    m_receiveFailReason = 2;
    return f.done(false);
  }
  if (!m_inner->isConnected(log)) {
    log.logError("No connection is established (2)");
    m_receiveFailReason = 2;
    return f.done(false);
  }
  if (m_inner->isTls()) {
    log.logError("The connection is already TLS.");
    return f.done(false);
  }
  InnerUse use(*this);
  SocketParams sp(nullptr);
  // Bytes that arrived after the plain exchange belong to the handshake.
  DataBuffer leftover;
  leftover.appendView(m_inner->readAhead());
  m_inner->readAhead().clear();
  bool ok = m_inner->startTls(m_lastConnectedHost.c_str(), m_lastConnectPort, *this, leftover, sp, log);
  if (!ok) {
    setReceiveFailReason(sp);
    m_connectFailReason = sp.m_connectFailReason;
  }
  return f.done(ok);
}

bool ClsSocket::ConvertFromSsl(ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ConvertFromSsl(nullptr));
  Frame f(*this, "ConvertFromSsl", true);
  if (!f.enter()) return f.done(false);
  LogBase& log = f.log();
  if (!m_inner) {
    log.logError("No connection is established");
    return f.done(false);
  }
  if (!m_inner->isTls()) {
    log.logError("Not a TLS connection.");
    return f.done(false);
  }
  InnerUse use(*this);
  SocketParams sp(nullptr);
  bool ok = m_inner->stopTls(readIdle(), sp, log);
  setNegotiatedTls("", "");
  return f.done(ok);
}

bool ClsSocket::TlsRenegotiate(ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(TlsRenegotiate(nullptr));
  Frame f(*this, "TlsRenegotiate", false);
  LogBase& log = f.log();
  if (!m_inner) {
    log.logError("No connection is established");
    m_sendFailReason = 2;
    return f.done(false);
  }
  if (!m_inner->isTls()) {
    log.logError("This is not a TLS connection.");
    return f.done(false);
  }
  if (!f.enter()) return f.done(false);
  if (m_keepSessionLog) record("Renegotiate", reinterpret_cast<const unsigned char*>("-"), 1);
  InnerUse use(*this);
  SocketParams sp(nullptr);
  bool ok = m_inner->renegotiateTls(*this, sp, log);
  if (!ok) {
    setSendFailReason(sp);
    releaseIfDisconnected(sp, log);
  }
  return f.done(ok);
}

ClsCert* ClsSocket::certResult(const char* context, bool server) {
  TlsMemberFrame f(*this, m_log, context);
  m_lastMethodFailed = false;
  ClsCert* result = nullptr;
  TlsChannel* ch = m_inner && m_inner->isTls() ? m_inner->tlsChannel() : nullptr;
  if (!server) {
    // Our own certificate: the accepted connection's, else the one InitSslServer took.
    CertPtr own = ch ? ch->ownCert() : nullptr;
    if (!own && m_serverChain) own = m_serverChain->leaf();
    if (own)
      result = ClsCert::createFromCert(own, m_log);
    else
      m_log.logError(m_inner ? "This connection holds no certificate of its own." : "No socket.");
  } else if (!m_inner) {
    m_log.logError("No socket, must call InitSslServer first.");
  } else if (!ch) {
    m_log.logError("Connection is not SSL/TLS.");
  } else {
    DataBuffer der;
    if (ch->serverCertDer(0, der)) {
      CertPtr cert = certCreateFromDer(der.getData(), der.getSize(), nullptr, m_log);
      if (cert) result = ClsCert::createFromCert(cert, m_log);
    } else {
      m_log.logError("The server sent no certificate.");
    }
  }
  m_lastMethodFailed = result == nullptr;
  logSuccessFailure(result != nullptr);
  return result;
}

ClsCert* ClsSocket::GetSslServerCert() {
  VARNOK_SOCKET_FORWARD(GetSslServerCert());
  return certResult("GetSslServerCert", true);
}

ClsCert* ClsSocket::GetMyCert() {
  VARNOK_SOCKET_FORWARD(GetMyCert());
  return certResult("GetMyCert", false);
}

int ClsSocket::get_NumReceivedClientCerts() {
  VARNOK_SOCKET_FORWARD(get_NumReceivedClientCerts());
  TlsMemberFrame f(*this, m_log, "NumReceivedClientCerts");
  if (!m_inner) {
    m_log.logError("No socket.");
    return 0;
  }
  TlsChannel* ch = m_inner->isTls() ? m_inner->tlsChannel() : nullptr;
  return ch ? ch->numClientCerts() : 0;
}

ClsCert* ClsSocket::GetReceivedClientCert(int index) {
  VARNOK_SOCKET_FORWARD(GetReceivedClientCert(index));
  TlsMemberFrame f(*this, m_log, "GetReceivedClientCert");
  m_lastMethodFailed = false;
  m_log.logDataInt("index", index);
  ClsCert* result = nullptr;
  TlsChannel* ch = m_inner && m_inner->isTls() ? m_inner->tlsChannel() : nullptr;
  DataBuffer der;
  if (!m_inner) {
    m_log.logError("No socket.");
  } else if (!ch || !ch->clientCertDer(index, der)) {
    m_log.logError("Certificate not available in TlsCertificates object.");
  } else {
    CertPtr cert = certCreateFromDer(der.getData(), der.getSize(), nullptr, m_log);
    if (cert) result = ClsCert::createFromCert(cert, m_log);
  }
  m_lastMethodFailed = result == nullptr;
  logSuccessFailure(result != nullptr);
  return result;
}

bool ClsSocket::InitSslServer(ClsCert* cert) {
  VARNOK_SOCKET_FORWARD(InitSslServer(cert));
  CritSecPairExitor both(this, cert);
  TlsMemberFrame f(*this, m_log, "InitSslServer");
  m_lastMethodFailed = false;
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  if (!c) {
    m_serverReady = false;
    return missingFeature("No certificate.", true);
  }
  int keyType = spkiKind(c->x509().spki()) == SpkiKind::kEc ? 2 : 1;
  m_log.logDataInt("certKeyType", keyType);
  m_log.logDataInt("bHasPrivKeyInMemory", c->hasPrivateKey() ? 1 : 0);
  if (m_inner && !m_inner->isConnected(m_log) && !m_listenPort) releaseInner();
  if (!m_inner) {
    m_log.logInfo("Creating internal socket...");
    if (!ensureSocket(m_log)) return missingFeature("Failed.", true);
  }
  if (m_inner->isConnected(m_log)) {
    m_log.logInfo("Socket is already connected.");
  } else {
    m_log.logInfo("Socket not yet connected.");
    m_ssl = true;
  }
  std::vector<CertPtr> chain;
  if (!ownCertChain(c, *cert->getSources(), chain, m_log)) {
    m_serverReady = false;
    m_serverChain.reset();
    return missingFeature("Unable to build server certificate chain.", true);
  }
  if (!c->hasPrivateKey() && !c->keyProvInfo()) {
    m_serverReady = false;
    m_serverChain.reset();
    return missingFeature("The server certificate has no private key.", true);
  }
  m_log.logDataInt("serverCertChainLen", static_cast<int>(chain.size()));
  m_serverChain = std::make_shared<SharedCertChain>(std::move(chain));
  m_serverCaDns = m_caDns;
  m_log.logDataInt("numAcceptableCAs", static_cast<int>(m_serverCaDns.size()));
  for (const std::string& dn : m_serverCaDns) m_log.logData("acceptableCA_DN", dn.c_str());
  m_serverReady = true;
  logSuccessFailure(true);
  return true;
}

bool ClsSocket::SetSslClientCert(ClsCert* cert) {
  CritSecPairExitor both(this, cert);
  TlsMemberFrame f(*this, m_log, "SetSslClientCert");
  m_lastMethodFailed = false;
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  bool ok = false;
  if (!c) {
    setClientCertChain(nullptr);
    m_log.logError("No certificate.");
  } else {
    ok = buildSslClientCertChain(c, *cert->getSources(), m_log);
  }
  m_lastMethodFailed = !ok;
  logSuccessFailure(ok);
  return ok;
}

// PEM text, or the path of a PEM file, with the password of its keys.
bool ClsSocket::SetSslClientCertPem(XString& pemDataOrPath, XString& password) {
  TlsMemberFrame f(*this, m_log, "SetSslClientCertPem");
  bool ok = loadSslClientCertPem(pemDataOrPath, password.getUtf8(), m_log);
  m_lastMethodFailed = !ok;
  logSuccessFailure(ok);
  return ok;
}

bool ClsSocket::SetSslClientCertPfx(XString& pfxPath, XString& password) {
  TlsMemberFrame f(*this, m_log, "SetSslClientCertPfx");
  bool ok = loadSslClientCertPfx(pfxPath, password.getUtf8(), m_log);
  m_lastMethodFailed = !ok;
  logSuccessFailure(ok);
  return ok;
}

// The requirement the server certificate of later handshakes must meet.
void ClsSocket::SetSslCertRequirement(XString& name, XString& value) {
  TlsMemberFrame f(*this, m_log, "SetSslCertRequirement");
  setSslCertRequirement(name, value);
}

}  // namespace varnok
