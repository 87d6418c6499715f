// The connection settings every connecting public class carries: SOCKS
// proxy, HTTP proxy (with the system proxy when asked) and TCP settings,
// and the TLS settings that are stored here until the TLS engine reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "certs/shared_cert_chain.h"
#include "core/cls_base.h"
#include "core/relaxed.h"
#include "core/string_buffer.h"
#include "core/xstring.h"

namespace varnok {

struct TcpConnectSettings;
class SystemCerts;

class TlsSessionData;

class _clsSocksClient {
 public:
  _clsSocksClient();
  virtual ~_clsSocksClient();

  int get_SocksPort() { return m_socksPort; }
  void put_SocksPort(int v) { m_socksPort = v; }
  int get_SocksVersion() { return m_socksVersion; }
  void put_SocksVersion(int v) { m_socksVersion = (v == 4 || v == 5) ? v : 0; }
  void get_SocksUsername(XString& out) { out.copyFromX(m_socksUsername); }
  void put_SocksUsername(XString& v) { m_socksUsername.copyFromX(v); }
  void get_SocksPassword(XString& out);
  void put_SocksPassword(XString& v);
  void get_SocksHostname(XString& out) { out.copyFromX(m_socksHostname); }
  void put_SocksHostname(XString& v) { m_socksHostname.copyFromX(v); }

  void getSocksHostnameAnsi(StringBuffer& out);
  void getSocksUsernameAnsi(StringBuffer& out);
  void getSocksPasswordAnsi(StringBuffer& out);
  void copySocksSettings(_clsSocksClient& other);

 protected:
  Relaxed<int> m_socksPort{1080};
  Relaxed<int> m_socksVersion{0};
  XString m_socksUsername;
  XString m_socksPassword;
  XString m_socksHostname;
};

class _clsHttpProxyClient {
 public:
  _clsHttpProxyClient();
  virtual ~_clsHttpProxyClient();

  void get_HttpProxyAuthMethod(XString& out) { out.copyFromX(m_authMethod); }
  void put_HttpProxyAuthMethod(XString& v) { m_authMethod.copyFromX(v); }
  void get_HttpProxyUsername(XString& out) { out.copyFromX(m_proxyUsername); }
  void put_HttpProxyUsername(XString& v) { m_proxyUsername.copyFromX(v); }
  void get_HttpProxyPassword(XString& out);
  void put_HttpProxyPassword(XString& v);
  void get_HttpProxyDomain(XString& out) { out.copyFromX(m_proxyDomain); }
  void put_HttpProxyDomain(XString& v) { m_proxyDomain.copyFromX(v); }
  void get_HttpProxyHostname(XString& out) { out.copyFromX(m_proxyHostname); }
  void put_HttpProxyHostname(XString& v);
  int get_HttpProxyPort() { return m_proxyPort; }
  void put_HttpProxyPort(int v) { m_proxyPort = v; }
  bool get_HttpProxyForHttp() { return m_httpProxyForHttp; }
  void put_HttpProxyForHttp(bool b) { m_httpProxyForHttp = b; }
  bool get_UseIEProxy() { return m_useIEProxy; }
  void put_UseIEProxy(bool b) { m_useIEProxy = b; }
  bool get_ProxyDirectTls() { return m_proxyDirectTls; }
  void put_ProxyDirectTls(bool b) { m_proxyDirectTls = b; }

  bool hasHttpProxy();
  bool isChallengeAuthMethod();
  void copyProxySettings(_clsHttpProxyClient& other);
  void setProxyFromHostPort(const char* hostPort);
  // The proxy to use: the own setting, else (with UseIEProxy) the system's
  // proxy for the scheme unless no_proxy names the target host.
  void getEffectiveHttpProxy(bool tls, const char* targetHost, StringBuffer& host, int& port,
                             LogBase& log);
  void getProxyPasswordUtf8(StringBuffer& out);

 protected:
  XString m_authMethod;
  XString m_proxyUsername;
  XString m_proxyPassword;
  XString m_proxyDomain;
  XString m_proxyHostname;
  Relaxed<bool> m_proxyDirectTls{false};
  Relaxed<int> m_proxyPort{80};
  Relaxed<bool> m_useIEProxy{false};
  Relaxed<bool> m_httpProxyForHttp{true};
};

class _clsTcp : public ClsBase, public _clsSocksClient, public _clsHttpProxyClient {
 public:
  _clsTcp();
  ~_clsTcp() override;

  int get_SoSndBuf() { return m_soSndBuf; }
  virtual void put_SoSndBuf(int v) {
    m_soSndBuf = v;
    m_sndBufSet = true;
  }
  int get_SoRcvBuf() { return m_soRcvBuf; }
  virtual void put_SoRcvBuf(int v) {
    m_soRcvBuf = v;
    m_rcvBufSet = true;
  }
  bool get_TcpNoDelay() { return m_tcpNoDelay; }
  virtual void put_TcpNoDelay(bool b) { m_tcpNoDelay = b; }
  int get_BandwidthThrottleUp() { return m_throttleUp; }
  virtual void put_BandwidthThrottleUp(int v) { m_throttleUp = v; }
  int get_BandwidthThrottleDown() { return m_throttleDown; }
  virtual void put_BandwidthThrottleDown(int v) { m_throttleDown = v; }
  void get_ClientIpAddress(XString& out) { out.setFromSbUtf8(m_clientIpAddress); }
  void put_ClientIpAddress(XString& v);
  int get_ClientPort() { return m_clientPort; }
  void put_ClientPort(int v) { m_clientPort = v; }
  int get_ConnectTimeout() { return static_cast<int>(m_connectTimeoutMs / 1000); }
  void put_ConnectTimeout(int secs) { m_connectTimeoutMs = static_cast<uint32_t>(secs) * 1000; }
  int get_ConnectTimeoutMs() { return static_cast<int>(m_connectTimeoutMs); }
  void put_ConnectTimeoutMs(int ms) { m_connectTimeoutMs = static_cast<uint32_t>(ms); }
  bool get_PreferIpv6() { return m_preferIpv6; }
  void put_PreferIpv6(bool b) { m_preferIpv6 = b; }
  int get_ConnectFailReason() { return m_connectFailReason; }

  void fillConnectSettings(TcpConnectSettings& out);
  // The buffer sizes to apply to a socket: 0 (the system's own sizing, which
  // tunes itself to the connection) until the application sets a value.
  int sndBufToApply() const { return m_sndBufSet ? m_soSndBuf : 0; }
  int rcvBufToApply() const { return m_rcvBufSet ? m_soRcvBuf : 0; }

 protected:
  Relaxed<int> m_soSndBuf{262144};
  Relaxed<int> m_soRcvBuf{4194304};
  Relaxed<bool> m_sndBufSet{false};
  Relaxed<bool> m_rcvBufSet{false};
  Relaxed<bool> m_tcpNoDelay{false};
  StringBuffer m_clientIpAddress;
  Relaxed<int> m_clientPort{0};
  Relaxed<uint32_t> m_connectTimeoutMs{30000};
  Relaxed<bool> m_preferIpv6{};
  Relaxed<int> m_throttleUp{0};
  Relaxed<int> m_throttleDown{0};
  Relaxed<int> m_connectFailReason{0};
};

// The TLS settings of a connecting class, kept until the TLS engine takes
// them at handshake time.
class _clsTls : public _clsTcp {
 public:
  _clsTls();
  ~_clsTls() override;

  void get_SslProtocol(XString& out) { out.setFromUtf8(m_sslProtocol.c_str()); }
  void put_SslProtocol(XString& v) { m_sslProtocol = v.getUtf8(); }
  void get_SslAllowedCiphers(XString& out) { out.setFromUtf8(m_allowedCiphers.c_str()); }
  void put_SslAllowedCiphers(XString& v) { m_allowedCiphers = v.getUtf8(); }
  void get_AlpnProtocol(XString& out) { out.setFromUtf8(m_alpn.c_str()); }
  void put_AlpnProtocol(XString& v) { m_alpn = v.getUtf8(); }
  void get_SniHostname(XString& out) { out.setFromUtf8(m_sni.c_str()); }
  void put_SniHostname(XString& v) { m_sni = v.getUtf8(); }
  void get_TlsPinSet(XString& out) { out.setFromUtf8(m_pinSet.c_str()); }
  void put_TlsPinSet(XString& v) { m_pinSet = v.getUtf8(); }
  bool get_RequireSslCertVerify() { return m_requireVerify; }
  void put_RequireSslCertVerify(bool b) { m_requireVerify = b; }
  void get_TlsVersion(XString& out) { out.setFromUtf8(m_tlsVersion.c_str()); }
  void get_TlsCipherSuite(XString& out) { out.setFromUtf8(m_tlsCipherSuite.c_str()); }
  void copyTlsSettings(_clsTls& other);
  // The requirement on the server certificate: a field name ("SAN",
  // "SubjectDN", "IssuerDN", "SubjectCN", "IssuerCN") and a pattern; an
  // empty name or value checks nothing.
  void setSslCertRequirement(XString& name, XString& value);
  const std::string& certReqName() const { return m_certReqName; }
  const std::string& certReqValue() const { return m_certReqValue; }
  // Written by the TLS engine after a handshake (empty texts after a failure).
  void setNegotiatedTls(const char* version, const char* suite);
  // The last TLS session kept for resumption (opaque to this layer).
  const std::shared_ptr<TlsSessionData>& tlsSession() const { return m_tlsSession; }
  void setTlsSession(std::shared_ptr<TlsSessionData> s) { m_tlsSession = std::move(s); }
  // The client certificate chain, leaf first (the leaf with its private
  // key); empty when none is set.
  const SharedCertChainPtr& clientCertChain() const { return m_clientChain; }
  void setClientCertChain(SharedCertChainPtr chain) { m_clientChain = std::move(chain); }
  // Builds and keeps the client chain of a certificate from its sources,
  // the root included unless the UncommonOptions name "TlsNoClientRootCert".
  // The previous chain goes first; false (no chain) with the reason logged.
  bool buildSslClientCertChain(const CertPtr& cert, SystemCerts& sources, LogBase& log);
  // The chain this side sends for its own certificate (client or server):
  // the caller's leaf first, then its issuers, the root too unless
  // UncommonOptions holds "TlsNoClientRootCert". A self-signed leaf is its own
  // chain.
  bool ownCertChain(const CertPtr& cert, SystemCerts& sources, std::vector<CertPtr>& chain,
                    LogBase& log);
  // The chain from PFX (DER) or PEM bytes: the first certificate with a
  // private key and its issuers in the same file. The previous chain goes
  // first; false (no chain) with the reason logged.
  bool loadSslClientCertChain(const DataBuffer& bytes, const char* password, LogBase& log);
  // The same from PEM text or the path of a PEM file, and from a PFX file;
  // no chain when the file cannot be read.
  bool loadSslClientCertPem(XString& pemDataOrPath, const char* password, LogBase& log);
  bool loadSslClientCertPfx(XString& pfxPath, const char* password, LogBase& log);

 protected:
  // UTF-8 texts: every connection object carries them, and an XString
  // holds a few hundred bytes even when empty.
  std::string m_sslProtocol = "DEFAULT";
  std::string m_allowedCiphers;
  std::string m_alpn;
  std::string m_sni;
  std::string m_pinSet;
  std::string m_certReqName;
  std::string m_certReqValue;
  // On by default: a server's chain and host name are checked unless turned off.
  Relaxed<bool> m_requireVerify{true};
  std::string m_tlsVersion;
  std::string m_tlsCipherSuite;
  std::shared_ptr<TlsSessionData> m_tlsSession;
  SharedCertChainPtr m_clientChain;
};

}  // namespace varnok
